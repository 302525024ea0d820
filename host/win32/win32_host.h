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
    std::unique_ptr<std::streambuf> openFileBuffer(const std::string& path, host::OpenMode mode,
                                                   host::TextMode text) override;

    host::Long RegOpenKeyExA(host::HKey key, const char* subKey, host::Dword options,
                             host::Dword samDesired, host::HKey* result) override;
    host::Long RegCloseKey(host::HKey key) override;
    host::Long RegQueryValueExA(host::HKey key, const char* valueName, host::Dword* reserved,
                                host::Dword* type, host::Byte* data,
                                host::Dword* dataSize) override;

    host::Dword GetEnvironmentVariableA(const char* name, char* buffer,
                                        host::Dword size) override;
    host::Dword GetVersion() override;

    void Sleep(host::Dword milliseconds) override;
    host::Qword GetTickCount64() override;
    std::time_t currentTime() override;
    bool localTime(std::time_t t, std::tm* out) override;

    std::ostream& standardOutput() override;
    std::ostream& standardError() override;

    host::Dword GetLastError() override;
    void SetLastError(host::Dword error) override;
};

}  // namespace win32host
