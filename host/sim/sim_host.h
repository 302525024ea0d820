// The simulated host: the Win32 contracts of the seam emulated over a machine
// directory (machine.h). Windows paths are resolved here: a drive letter to
// that drive's folder, backslashes to slashes, an absolute POSIX path as itself.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "fault_plan.h"
#include "handle_table.h"
#include "host/host.h"
#include "machine.h"

namespace simhost {

class SimHost : public host::Host {
  public:
    explicit SimHost(Machine machine);
    ~SimHost() override;

    Machine& machine() { return machine_; }
    FaultPlan& faults() { return faults_; }

    // Windows path -> POSIX path; empty when the drive does not exist.
    std::string resolve(const std::string& windowsPath) const;
    // POSIX path -> Windows path on the drive whose folder holds it.
    std::string toWindows(const std::string& posixPath) const;

    // Test controls.
    void useVirtualClock(bool on) { virtualClock_ = on; }
    host::Qword virtualMillisecondsSlept() const { return slept_.load(); }
    void setConsole(std::ostream* out, std::ostream* err);
    // Overrides a variable for this process only (nullopt: unset).
    void setEnvironment(const std::string& name, std::optional<std::string> value);

    // Files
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

    // Registry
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

    // Processes and libraries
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

    // Environment
    host::Dword GetEnvironmentVariableA(const char* name, char* buffer, host::Dword size) override;
    host::Dword GetVersion() override;

    // Clock
    void Sleep(host::Dword milliseconds) override;
    host::Qword GetTickCount64() override;
    std::time_t currentTime() override;
    bool localTime(std::time_t t, std::tm* out) override;

    // Console
    std::ostream& standardOutput() override { return *out_; }
    std::ostream& standardError() override { return *err_; }
    SignalHandler setSignalDisposition(int signal, SignalHandler handler) override;

    host::Dword GetLastError() override;
    void SetLastError(host::Dword error) override;

    // Files: size and attributes of a file
    host::Bool GetFileAttributesExA(const char* path, int infoLevel,
                                    host::FileAttributeData* data) override;

  protected:
    // Counts a use of `function`; true (with the last error set) when the
    // fault plan makes this use fail.
    bool injectFault(const char* function);
    static host::Dword lastError();
    // Full registry path of an open key or root; empty for an unknown handle.
    std::string keyPath(host::HKey key) const;
    // Path of `subKey` below an open key, in the view `samDesired` asks for.
    std::string subKeyPath(host::HKey key, const char* subKey, host::Dword samDesired) const;
    HandleTable& handles() { return handles_; }
    static std::string redirect32(const std::string& path);

  private:
    // A new handle for the key at `path`.
    host::HKey issueKeyHandle(const std::string& path);

    Machine machine_;
    FaultPlan faults_;
    std::atomic<bool> virtualClock_;
    std::atomic<host::Qword> slept_{0};
    std::time_t startTime_;
    std::ostream* out_;
    std::ostream* err_;

    HandleTable handles_;
    mutable std::mutex mutex_;
    std::map<std::uintptr_t, std::string> openKeys_;
    std::uintptr_t nextKey_ = 0x1000;
    std::map<std::string, std::optional<std::string>> environment_;
};

// Maps errno to the Win32 error code Windows reports for the same failure.
host::Dword win32ErrorFromErrno(int error);

}  // namespace simhost
