// The real host: each seam function forwards to the Win32 API of the same
// name. This is the only place that includes <windows.h>.
#pragma once

#include "host/host.h"

namespace win32host {

class Win32Host : public host::Host {
  public:
    host::Dword GetCurrentDirectoryA(host::Dword bufferLength, char* buffer) override;
    host::Bool SetCurrentDirectoryA(const char* path) override;
    host::Dword GetFileAttributesA(const char* path) override;
    host::Bool CreateDirectoryA(const char* path, void* securityAttributes) override;
    host::Bool DeleteFileA(const char* path) override;
    host::Handle FindFirstFileA(const char* pattern, host::FindData* data) override;
    host::Bool FindNextFileA(host::Handle search, host::FindData* data) override;
    host::Bool FindClose(host::Handle search) override;
    std::unique_ptr<std::streambuf> openFileBuffer(const std::string& path, host::OpenMode mode,
                                                   host::TextMode text) override;

    host::Long RegOpenKeyExA(host::HKey key, const char* subKey, host::Dword options,
                             host::Dword samDesired, host::HKey* result) override;
    host::Long RegCreateKeyExA(host::HKey key, const char* subKey, host::Dword reserved,
                               char* keyClass, host::Dword options, host::Dword samDesired,
                               void* securityAttributes, host::HKey* result,
                               host::Dword* disposition) override;
    host::Long RegCloseKey(host::HKey key) override;
    host::Long RegQueryValueExA(host::HKey key, const char* valueName, host::Dword* reserved,
                                host::Dword* type, host::Byte* data,
                                host::Dword* dataSize) override;
    host::Long RegSetValueExA(host::HKey key, const char* valueName, host::Dword reserved,
                              host::Dword type, const host::Byte* data,
                              host::Dword dataSize) override;
    host::Long RegDeleteValueA(host::HKey key, const char* valueName) override;
    host::Long RegDeleteKeyExA(host::HKey key, const char* subKey, host::Dword samDesired,
                               host::Dword reserved) override;
    host::Long RegEnumValueA(host::HKey key, host::Dword index, char* valueName,
                             host::Dword* valueNameSize, host::Dword* reserved, host::Dword* type,
                             host::Byte* data, host::Dword* dataSize) override;
    host::Long RegEnumKeyExA(host::HKey key, host::Dword index, char* name, host::Dword* nameSize,
                             host::Dword* reserved, char* keyClass, host::Dword* classSize,
                             void* lastWriteTime) override;

    void GetStartupInfoA(host::StartupInfo* info) override;
    host::Bool CreateProcessA(const char* applicationName, char* commandLine,
                              void* processAttributes, void* threadAttributes,
                              host::Bool inheritHandles, host::Dword creationFlags,
                              void* environment, const char* currentDirectory,
                              host::StartupInfo* startupInfo,
                              host::ProcessInformation* processInformation) override;
    host::Bool GetExitCodeProcess(host::Handle process, host::Dword* exitCode) override;
    host::Dword WaitForSingleObject(host::Handle handle, host::Dword milliseconds) override;
    host::Bool CloseHandle(host::Handle handle) override;
    host::Module LoadLibraryA(const char* fileName) override;
    host::ProcAddress GetProcAddress(host::Module module, const char* name) override;
    host::Bool FreeLibrary(host::Module module) override;
    host::Dword GetSystemDirectoryA(char* buffer, host::Dword size) override;

    host::Dword GetEnvironmentVariableA(const char* name, char* buffer, host::Dword size) override;
    host::Dword GetVersion() override;

    void Sleep(host::Dword milliseconds) override;
    host::Qword GetTickCount64() override;
    std::time_t currentTime() override;
    bool localTime(std::time_t t, std::tm* out) override;

    std::ostream& standardOutput() override;
    std::ostream& standardError() override;
    SignalHandler setSignalDisposition(int signal, SignalHandler handler) override;

    host::Dword GetLastError() override;
    void SetLastError(host::Dword error) override;

    // Files: size and attributes of a file
    host::Bool GetFileAttributesExA(const char* path, int infoLevel,
                                    host::FileAttributeData* data) override;
};

}  // namespace win32host
