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
#include <vector>

#include "desktop.h"
#include "fault_plan.h"
#include "handle_table.h"
#include "host/host.h"
#include "machine.h"
#include "security_model.h"

namespace simhost {

// Set once the process is being ended after a close, log-off or shut-down
// event (console.cpp): from then on the virtual clock stands still. A real
// process is ended a moment after its handler returns, while a wait of
// minutes is still under way; on the virtual clock that wait would pass at
// once and the run would go on to its end before the process is gone.
bool processEnding();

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
    // See MachineInfo::otherProcessChanceMs.
    void setOtherProcessChance(host::Dword milliseconds) { otherProcessChance_ = milliseconds; }
    host::Qword virtualMillisecondsSlept() const { return slept_.load(); }
    // The folders SetDefaultDllDirectories left for loads by bare name; 0
    // while the process keeps the default search order.
    host::Dword defaultDllDirectories() const { return defaultDllDirectories_.load(); }
    // The critical-error dialogs this process would have put up, one line
    // each (also appended to the machine's dialogs.txt): a real host shows
    // them on the desktop and blocks the call until someone answers.
    std::vector<std::string> criticalErrorDialogs() const;
    void setConsole(std::ostream* out, std::ostream* err);
    // The account this process runs as; an elevated administrator unless set.
    void setAccount(Account account) { account_ = account; }
    Account account() const { return account_; }
    // Makes `sid` the owner of an existing file or folder, as a file another
    // account made or took over.
    bool setFileOwner(const std::string& windowsPath, const std::string& sid);
    // Overrides a variable for this process only (nullopt: unset).
    void setEnvironment(const std::string& name, std::optional<std::string> value);

    // Files
    host::Dword GetCurrentDirectoryA(host::Dword bufferLength, char* buffer) override;
    host::Bool SetCurrentDirectoryA(const char* path) override;
    host::Dword GetFileAttributesA(const char* path) override;
    host::Bool CreateDirectoryA(const char* path, void* securityAttributes) override;
    host::Bool DeleteFileA(const char* path) override;
    host::Bool MoveFileExA(const char* existing, const char* newName, host::Dword flags) override;
    host::Handle FindFirstFileA(const char* pattern, host::FindData* data) override;
    host::Bool FindNextFileA(host::Handle search, host::FindData* data) override;
    host::Bool FindClose(host::Handle search) override;
    std::unique_ptr<std::streambuf> openFileBuffer(const std::string& path, host::OpenMode mode,
                                                   host::TextMode text) override;
    host::CopyOutcome copyFileRange(const std::string& source, std::uint64_t offset,
                                    std::uint64_t limit, const std::string& target,
                                    std::uint64_t& copied) override;

    // Security (security.cpp)
    host::Bool ConvertStringSecurityDescriptorToSecurityDescriptorA(const char* text,
                                                                    host::Dword revision,
                                                                    void** descriptor,
                                                                    host::Dword* size) override;
    host::Dword GetNamedSecurityInfoA(const char* objectName, int objectType,
                                      host::Dword securityInfo, void** owner, void** group,
                                      void** dacl, void** sacl, void** descriptor) override;
    host::Bool IsWellKnownSid(void* sid, int wellKnownSidType) override;
    host::Bool CreateWellKnownSid(int wellKnownSidType, void* domainSid, void* sid,
                                  host::Dword* size) override;
    host::Bool EqualSid(void* sid1, void* sid2) override;
    host::Handle GetCurrentProcess() override;
    host::Bool OpenProcessToken(host::Handle process, host::Dword desiredAccess,
                                host::Handle* token) override;
    host::Bool GetTokenInformation(host::Handle token, int infoClass, void* info,
                                   host::Dword length, host::Dword* returnLength) override;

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
    host::Bool TerminateProcess(host::Handle process, unsigned exitCode) override;
    host::Dword ResumeThread(host::Handle thread) override;
    host::Handle CreateJobObjectA(void* securityAttributes, const char* name) override;
    host::Bool AssignProcessToJobObject(host::Handle job, host::Handle process) override;
    host::Bool TerminateJobObject(host::Handle job, unsigned exitCode) override;
    host::Bool SetInformationJobObject(host::Handle job, int infoClass, void* info,
                                       host::Dword infoLength) override;
    host::Module LoadLibraryA(const char* fileName) override;
    host::Module LoadLibraryExA(const char* fileName, host::Handle file,
                                host::Dword flags) override;
    host::Bool SetDefaultDllDirectories(host::Dword directoryFlags) override;
    host::ProcAddress GetProcAddress(host::Module module, const char* name) override;
    host::Bool FreeLibrary(host::Module module) override;
    host::Dword GetSystemDirectoryA(char* buffer, host::Dword size) override;
    unsigned SetErrorMode(unsigned mode) override;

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
    host::Bool finalFile(const char* path, host::FinalFile* file) override;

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
    // The owner of a file or folder (by its POSIX path), and its record:
    // the machine's owners.txt lists those not owned by the Administrators.
    std::string fileOwner(const std::string& posixPath) const;
    void recordFileOwner(const std::string& posixPath, const std::string& sid);
    void moveFileOwner(const std::string& from, const std::string& to);
    // The descriptor a caller's security attributes carry, if any.
    static const SimDescriptor* descriptorOf(const void* securityAttributes);
    // Whether a write to the file or folder at `posixPath` is refused by the
    // removable-disk deny-write policy: it lies on a removable drive while the
    // policy's value is set in the machine's registry (files.cpp).
    bool removableWritesDenied(const std::string& posixPath) const;

  private:
    host::Module loadLibrary(const char* fileName, host::Dword searchFlags);
    // A new handle for the key at `path`.
    host::HKey issueKeyHandle(const std::string& path);

    Machine machine_;
    FaultPlan faults_;
    std::atomic<Account> account_{Account::kAdministrator};
    std::atomic<bool> virtualClock_;
    std::atomic<host::Dword> otherProcessChance_;
    std::atomic<host::Qword> slept_{0};
    // The window station's activity when a wait last timed out on a quiet
    // machine (threads.cpp).
    std::atomic<std::uint64_t> quietSince_{~std::uint64_t{0}};
    std::time_t startTime_;
    std::ostream* out_;
    std::ostream* err_;

    HandleTable handles_;
    mutable std::mutex mutex_;
    std::map<std::uintptr_t, std::string> openKeys_;
    std::uintptr_t nextKey_ = 0x1000;
    std::map<std::string, std::optional<std::string>> environment_;
    // Named mutexes of this process, by the file that stands for them
    // (threads.cpp).
    std::map<std::string, std::weak_ptr<SimObject>> namedMutexes_;
    // The private namespaces this process has open (threads.cpp).
    std::vector<std::weak_ptr<SimObject>> openNamespaces_;
    // A handle for a namespace just opened (or null with `error` set for one
    // that could not be), kept among openNamespaces_.
    host::Handle issueNamespaceHandle(std::shared_ptr<SimObject> opened, host::Dword error);
    // The file in mutexes/ that stands for a mutex name, by the namespace its
    // prefix names; empty, with the last error, for a namespace this process
    // does not have open.
    std::string mutexFileName(const std::string& name);
    // The process's error mode (SetErrorMode) and the dialogs it let through.
    std::atomic<unsigned> errorMode_{0};
    std::atomic<host::Dword> defaultDllDirectories_{0};
    std::vector<std::string> dialogs_;
    // The volume devices (\\.\X:) open in this process, for the sharing
    // rules of CreateFileA (devices.cpp).
    std::vector<std::weak_ptr<SimObject>> openVolumes_;
    // The named mutex of this process or, failing that, of another one that
    // has it open; `create` makes it when none has. Null with the last error.
    std::shared_ptr<SimObject> openNamedMutex(const std::string& name, bool create,
                                              const std::string& dacl, bool& existed);

  protected:
    // Records the critical-error dialog a drive without a medium raises
    // unless the error mode fails such errors at once.
    void criticalErrorDialog(char letter);

  private:
  public:
    // Console: isatty on standard error, false while tests capture it.
    bool standardErrorIsConsole() override;
    // Console control events: a routine added by SetConsoleCtrlHandler runs on
    // a thread of its own. The host's own signals stand for the events: SIGINT
    // Ctrl+C, SIGQUIT Ctrl+Break, SIGHUP the console closed, SIGTERM the
    // system shutting down.
    host::Bool SetConsoleCtrlHandler(HandlerRoutine routine, host::Bool add) override;
    // Delivers `event` as the system does, on a new thread, and waits for the
    // routines to finish: whether the process would end now (it does not
    // here; the signals above do end it).
    bool deliverConsoleControl(host::Dword event);

    // Devices, volumes, threads and windows (devices.cpp, volumes.cpp,
    // threads.cpp, window.cpp; the window station in desktop.h).
  public:
    host::HDevInfo SetupDiGetClassDevsExA(const host::Guid* classGuid, const char* enumerator,
                                          void* hwndParent, host::Dword flags,
                                          host::HDevInfo deviceInfoSet, const char* machineName,
                                          void* reserved) override;
    host::Bool SetupDiEnumDeviceInterfaces(
        host::HDevInfo deviceInfoSet, host::SpDevinfoData* deviceInfoData,
        const host::Guid* interfaceClassGuid, host::Dword memberIndex,
        host::SpDeviceInterfaceData* deviceInterfaceData) override;
    host::Bool SetupDiGetDeviceInterfaceDetailA(host::HDevInfo deviceInfoSet,
                                                host::SpDeviceInterfaceData* deviceInterfaceData,
                                                host::SpDeviceInterfaceDetailDataA* detail,
                                                host::Dword detailSize, host::Dword* requiredSize,
                                                host::SpDevinfoData* deviceInfoData) override;
    host::Bool SetupDiGetDeviceRegistryPropertyA(host::HDevInfo deviceInfoSet,
                                                 host::SpDevinfoData* deviceInfoData,
                                                 host::Dword property,
                                                 host::Dword* propertyRegDataType,
                                                 host::Byte* buffer, host::Dword bufferSize,
                                                 host::Dword* requiredSize) override;
    host::Bool SetupDiDestroyDeviceInfoList(host::HDevInfo deviceInfoSet) override;
    void* LocalAlloc(unsigned flags, std::size_t bytes) override;
    void* LocalFree(void* memory) override;
    host::Handle CreateFileA(const char* fileName, host::Dword desiredAccess, host::Dword shareMode,
                             void* securityAttributes, host::Dword creationDisposition,
                             host::Dword flagsAndAttributes, host::Handle templateFile) override;
    host::Bool FlushFileBuffers(host::Handle file) override;
    host::Handle openFileHandle(const std::string& name, host::Dword desiredAccess,
                                void* securityAttributes, host::Dword creationDisposition);

    host::Handle FindFirstVolumeA(char* volumeName, host::Dword bufferLength) override;
    host::Bool FindVolumeClose(host::Handle search) override;
    host::Dword GetLogicalDriveStringsA(host::Dword bufferLength, char* buffer) override;
    unsigned GetDriveTypeA(const char* rootPathName) override;
    host::Bool GetVolumeInformationA(const char* rootPathName, char* volumeNameBuffer,
                                     host::Dword volumeNameSize, host::Dword* volumeSerialNumber,
                                     host::Dword* maximumComponentLength,
                                     host::Dword* fileSystemFlags, char* fileSystemNameBuffer,
                                     host::Dword fileSystemNameSize) override;
    host::Bool GetDiskFreeSpaceExA(const char* directoryName,
                                   host::Qword* freeBytesAvailableToCaller,
                                   host::Qword* totalNumberOfBytes,
                                   host::Qword* totalNumberOfFreeBytes) override;

    host::Handle CreateEventW(void* securityAttributes, host::Bool manualReset,
                              host::Bool initialState, const wchar_t* name) override;
    host::Bool SetEvent(host::Handle event) override;
    host::Handle CreateThread(void* securityAttributes, std::size_t stackSize,
                              host::ThreadStartRoutine start, void* parameter,
                              host::Dword creationFlags, host::Dword* threadId) override;
    host::Handle CreateMutexA(void* securityAttributes, host::Bool initialOwner,
                              const char* name) override;
    host::Handle OpenMutexA(host::Dword desiredAccess, host::Bool inheritHandle,
                            const char* name) override;
    host::Bool ReleaseMutex(host::Handle mutex) override;
    host::Handle CreateBoundaryDescriptorW(const wchar_t* name, host::Dword flags) override;
    host::Bool AddSIDToBoundaryDescriptor(host::Handle* boundaryDescriptor,
                                          void* requiredSid) override;
    void DeleteBoundaryDescriptor(host::Handle boundaryDescriptor) override;
    host::Handle CreatePrivateNamespaceW(void* securityAttributes, host::Handle boundaryDescriptor,
                                         const wchar_t* aliasPrefix) override;
    host::Handle OpenPrivateNamespaceW(host::Handle boundaryDescriptor,
                                       const wchar_t* aliasPrefix) override;
    host::Bool ClosePrivateNamespace(host::Handle privateNamespace, host::Dword flags) override;

    host::Module GetModuleHandleA(const char* moduleName) override;
    host::Atom RegisterClassExA(const host::WndClassExA* windowClass) override;
    host::Bool UnregisterClassA(const char* className, host::Module instance) override;
    host::Hwnd CreateWindowExA(host::Dword exStyle, const char* className, const char* windowName,
                               host::Dword style, int x, int y, int width, int height,
                               host::Hwnd parent, void* menu, host::Module instance,
                               void* param) override;
    host::Bool ShowWindow(host::Hwnd window, int showCommand) override;
    host::Bool UpdateWindow(host::Hwnd window) override;
    host::Bool DestroyWindow(host::Hwnd window) override;
    host::Bool GetMessageA(host::Msg* message, host::Hwnd window, unsigned filterMin,
                           unsigned filterMax) override;
    host::Bool TranslateMessage(const host::Msg* message) override;
    host::LResult DispatchMessageA(const host::Msg* message) override;
    host::Bool PostMessageA(host::Hwnd window, unsigned message, host::WParam wParam,
                            host::LParam lParam) override;
    void PostQuitMessage(int exitCode) override;
    host::LResult DefWindowProcA(host::Hwnd window, unsigned message, host::WParam wParam,
                                 host::LParam lParam) override;
    host::HDevNotify RegisterDeviceNotificationA(void* recipient, void* filter,
                                                 host::Dword flags) override;
    host::Bool UnregisterDeviceNotification(host::HDevNotify notification) override;

    // The window station of this machine (created on first use).
    Desktop& desktop();
    // WaitForSingleObject on an event or a thread, on the real or the virtual
    // clock (see desktop.h).
    host::Dword waitOn(Waitable& object, host::Dword milliseconds);

  private:
    // Declared last: the window station and its watch of the machine
    // directory end before anything else of the host.
    std::once_flag desktopOnce_;
    std::shared_ptr<Desktop> desktop_;
};

// Maps errno to the Win32 error code Windows reports for the same failure.
host::Dword win32ErrorFromErrno(int error);

}  // namespace simhost
