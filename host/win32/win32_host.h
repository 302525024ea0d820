// The real host: each seam function forwards to the Win32 API of the same
// name. host/win32 is the only code of the program that includes <windows.h>.
#pragma once

#include "host/host.h"

namespace win32host {

// Holds no state of its own. Each override casts the opaque seam types to native ones at the call
// and hands back Win32's result. Failures leave their reason in the thread's last error, except
// for the registry calls and GetNamedSecurityInfoA, which return the error code.
class Win32Host : public host::Host {
  public:
    // bufferLength counts characters, including the terminator.
    host::Dword GetCurrentDirectoryA(host::Dword bufferLength, char* buffer) override;
    host::Bool SetCurrentDirectoryA(const char* path) override;
    host::Dword GetFileAttributesA(const char* path) override;
    host::Bool CreateDirectoryA(const char* path, void* securityAttributes) override;
    host::Bool DeleteFileA(const char* path) override;
    host::Bool MoveFileExA(const char* existing, const char* newName, host::Dword flags) override;
    // INVALID_HANDLE_VALUE when nothing matches. The handle feeds FindNextFileA until that fails
    // with ERROR_NO_MORE_FILES, and must then go to FindClose.
    host::Handle FindFirstFileA(const char* pattern, host::FindData* data) override;
    host::Bool FindNextFileA(host::Handle search, host::FindData* data) override;
    host::Bool FindClose(host::Handle search) override;
    // Null on failure, with the reason in the last error. The returned buffer owns the file and
    // closes it when destroyed.
    std::unique_ptr<std::streambuf> openFileBuffer(const std::string& path, host::OpenMode mode,
                                                   host::TextMode text) override;

    // Every registry member returns the Win32 status code, with ERROR_SUCCESS on success. An out
    // key is written only on success and must later go to RegCloseKey.
    host::Long RegOpenKeyExA(host::HKey key, const char* subKey, host::Dword options,
                             host::Dword samDesired, host::HKey* result) override;
    host::Long RegCreateKeyExA(host::HKey key, const char* subKey, host::Dword reserved,
                               char* keyClass, host::Dword options, host::Dword samDesired,
                               void* securityAttributes, host::HKey* result,
                               host::Dword* disposition) override;
    host::Long RegCloseKey(host::HKey key) override;
    // A null data with a non-null dataSize returns only the size the value needs.
    host::Long RegQueryValueExA(host::HKey key, const char* valueName, host::Dword* reserved,
                                host::Dword* type, host::Byte* data,
                                host::Dword* dataSize) override;
    host::Long RegSetValueExA(host::HKey key, const char* valueName, host::Dword reserved,
                              host::Dword type, const host::Byte* data,
                              host::Dword dataSize) override;
    host::Long RegDeleteValueA(host::HKey key, const char* valueName) override;
    host::Long RegDeleteKeyExA(host::HKey key, const char* subKey, host::Dword samDesired,
                               host::Dword reserved) override;
    // Enumeration runs by index from 0 until ERROR_NO_MORE_ITEMS. Deleting values while stepping
    // forward shifts the indices.
    host::Long RegEnumValueA(host::HKey key, host::Dword index, char* valueName,
                             host::Dword* valueNameSize, host::Dword* reserved, host::Dword* type,
                             host::Byte* data, host::Dword* dataSize) override;
    host::Long RegEnumKeyExA(host::HKey key, host::Dword index, char* name, host::Dword* nameSize,
                             host::Dword* reserved, char* keyClass, host::Dword* classSize,
                             void* lastWriteTime) override;

    // Fills only dwFlags and wShowWindow, and info must be non-null.
    void GetStartupInfoA(host::StartupInfo* info) override;
    // startupInfo may be null. Any field it does not carry comes from the parent's own start-up
    // record.
    host::Bool CreateProcessA(const char* applicationName, char* commandLine,
                              void* processAttributes, void* threadAttributes,
                              host::Bool inheritHandles, host::Dword creationFlags,
                              void* environment, const char* currentDirectory,
                              host::StartupInfo* startupInfo,
                              host::ProcessInformation* processInformation) override;
    // exitCode is written only when the call succeeds.
    host::Bool GetExitCodeProcess(host::Handle process, host::Dword* exitCode) override;
    host::Dword WaitForSingleObject(host::Handle handle, host::Dword milliseconds) override;
    host::Bool CloseHandle(host::Handle handle) override;
    host::Bool TerminateProcess(host::Handle process, unsigned exitCode) override;
    host::Dword ResumeThread(host::Handle thread) override;
    host::Handle CreateJobObjectA(void* securityAttributes, const char* name) override;
    host::Bool AssignProcessToJobObject(host::Handle job, host::Handle process) override;
    host::Bool TerminateJobObject(host::Handle job, unsigned exitCode) override;
    // Accepts only JobObjectExtendedLimitInformation, and reads nothing but LimitFlags from info.
    host::Bool SetInformationJobObject(host::Handle job, int infoClass, void* info,
                                       host::Dword infoLength) override;
    // Every Module result is null on failure and is released with FreeLibrary.
    host::Module LoadLibraryA(const char* fileName) override;
    host::Module LoadLibraryExA(const char* fileName, host::Handle file,
                                host::Dword flags) override;
    host::Bool SetDefaultDllDirectories(host::Dword directoryFlags) override;
    host::ProcAddress GetProcAddress(host::Module module, const char* name) override;
    host::Bool FreeLibrary(host::Module module) override;
    host::Dword GetSystemDirectoryA(char* buffer, host::Dword size) override;
    unsigned SetErrorMode(unsigned mode) override;

    host::Dword GetEnvironmentVariableA(const char* name, char* buffer, host::Dword size) override;
    // Packs the version into one value: major version in the lowest byte, minor in the next.
    host::Dword GetVersion() override;

    void Sleep(host::Dword milliseconds) override;
    // Does not wrap, unlike a 32-bit tick count.
    host::Qword GetTickCount64() override;
    std::time_t currentTime() override;
    // False when the conversion fails; out is then not to be used.
    bool localTime(std::time_t t, std::tm* out) override;

    std::ostream& standardOutput() override;
    std::ostream& standardError() override;
    // Returns the previous handler, or SIG_ERR on a rejected signal number.
    SignalHandler setSignalDisposition(int signal, SignalHandler handler) override;

    // The last error is per thread and later calls may overwrite it, so read it right after the
    // call that failed.
    host::Dword GetLastError() override;
    void SetLastError(host::Dword error) override;

    // Console: a console mode on the standard error handle.
    bool standardErrorIsConsole() override;
    // add 1 installs routine and 0 removes it. Several handlers may be installed at once.
    host::Bool SetConsoleCtrlHandler(HandlerRoutine routine, host::Bool add) override;

    // Devices, volumes, threads and windows (devices.cpp, volumes.cpp, threads.cpp,
    // window.cpp).
    host::HDevInfo SetupDiGetClassDevsExA(const host::Guid* classGuid, const char* enumerator,
                                          void* hwndParent, host::Dword flags,
                                          host::HDevInfo deviceInfoSet, const char* machineName,
                                          void* reserved) override;
    // memberIndex runs from 0 until the call fails with ERROR_NO_MORE_ITEMS. deviceInterfaceData
    // needs its cbSize set before the call.
    host::Bool SetupDiEnumDeviceInterfaces(
        host::HDevInfo deviceInfoSet, host::SpDevinfoData* deviceInfoData,
        const host::Guid* interfaceClassGuid, host::Dword memberIndex,
        host::SpDeviceInterfaceData* deviceInterfaceData) override;
    // Usually called twice: first with a null detail and size 0 to learn requiredSize, then with a
    // buffer of that size. The buffer's cbSize must be the fixed structure size, not the buffer
    // size.
    host::Bool SetupDiGetDeviceInterfaceDetailA(host::HDevInfo deviceInfoSet,
                                                host::SpDeviceInterfaceData* deviceInterfaceData,
                                                host::SpDeviceInterfaceDetailDataA* detail,
                                                host::Dword detailSize, host::Dword* requiredSize,
                                                host::SpDevinfoData* deviceInfoData) override;
    // A buffer that is too small fails with ERROR_INSUFFICIENT_BUFFER and sets requiredSize.
    host::Bool SetupDiGetDeviceRegistryPropertyA(host::HDevInfo deviceInfoSet,
                                                 host::SpDevinfoData* deviceInfoData,
                                                 host::Dword property,
                                                 host::Dword* propertyRegDataType,
                                                 host::Byte* buffer, host::Dword bufferSize,
                                                 host::Dword* requiredSize) override;
    host::Bool SetupDiDestroyDeviceInfoList(host::HDevInfo deviceInfoSet) override;
    void* LocalAlloc(unsigned flags, std::size_t bytes) override;
    // Returns null on success and the original pointer on failure. It also frees the descriptors
    // that ConvertStringSecurityDescriptorToSecurityDescriptorA allocates.
    void* LocalFree(void* memory) override;
    // Failure gives INVALID_HANDLE_VALUE, not null.
    host::Handle CreateFileA(const char* fileName, host::Dword desiredAccess, host::Dword shareMode,
                             void* securityAttributes, host::Dword creationDisposition,
                             host::Dword flagsAndAttributes, host::Handle templateFile) override;
    host::Bool FlushFileBuffers(host::Handle file) override;

    // Volume searches start here and must end with FindVolumeClose.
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
    // start and parameter reach the new thread through a heap record that the thread frees. The
    // returned handle must be closed by the caller.
    host::Handle CreateThread(void* securityAttributes, std::size_t stackSize,
                              host::ThreadStartRoutine start, void* parameter,
                              host::Dword creationFlags, host::Dword* threadId) override;
    host::Handle CreateMutexA(void* securityAttributes, host::Bool initialOwner,
                              const char* name) override;
    host::Handle OpenMutexA(host::Dword desiredAccess, host::Bool inheritHandle,
                            const char* name) override;
    host::Bool ReleaseMutex(host::Handle mutex) override;
    // Call order: create the descriptor, add SIDs, create or open the namespace, close the
    // namespace, then delete the descriptor.
    host::Handle CreateBoundaryDescriptorW(const wchar_t* name, host::Dword flags) override;
    host::Bool AddSIDToBoundaryDescriptor(host::Handle* boundaryDescriptor,
                                          void* requiredSid) override;
    void DeleteBoundaryDescriptor(host::Handle boundaryDescriptor) override;
    host::Handle CreatePrivateNamespaceW(void* securityAttributes, host::Handle boundaryDescriptor,
                                         const wchar_t* aliasPrefix) override;
    host::Handle OpenPrivateNamespaceW(host::Handle boundaryDescriptor,
                                       const wchar_t* aliasPrefix) override;
    // flags may ask for the namespace to be destroyed as well as closed.
    host::Bool ClosePrivateNamespace(host::Handle privateNamespace, host::Dword flags) override;

    host::Bool ConvertStringSecurityDescriptorToSecurityDescriptorA(const char* text,
                                                                    host::Dword revision,
                                                                    void** descriptor,
                                                                    host::Dword* size) override;
    // Returns an error code, not a Bool. The pointers returned point into the descriptor, which
    // must be freed with LocalFree.
    host::Dword GetNamedSecurityInfoA(const char* objectName, int objectType,
                                      host::Dword securityInfo, void** owner, void** group,
                                      void** dacl, void** sacl, void** descriptor) override;
    host::Bool IsWellKnownSid(void* sid, int wellKnownSidType) override;
    host::Bool CreateWellKnownSid(int wellKnownSidType, void* domainSid, void* sid,
                                  host::Dword* size) override;
    host::Bool EqualSid(void* sid1, void* sid2) override;
    // Returns a pseudo-handle that needs no closing.
    host::Handle GetCurrentProcess() override;
    host::Bool OpenProcessToken(host::Handle process, host::Dword desiredAccess,
                                host::Handle* token) override;
    // Fails when length is too small, reporting the needed size in returnLength.
    host::Bool GetTokenInformation(host::Handle token, int infoClass, void* info,
                                   host::Dword length, host::Dword* returnLength) override;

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
    // Returns 0 on WM_QUIT and -1 on error, so a loop must not treat every non-zero result as a
    // message.
    host::Bool GetMessageA(host::Msg* message, host::Hwnd window, unsigned filterMin,
                           unsigned filterMax) override;
    // A message loop calls TranslateMessage then DispatchMessageA for each message that
    // GetMessageA returns.
    host::Bool TranslateMessage(const host::Msg* message) override;
    host::LResult DispatchMessageA(const host::Msg* message) override;
    host::Bool PostMessageA(host::Hwnd window, unsigned message, host::WParam wParam,
                            host::LParam lParam) override;
    // Posts WM_QUIT, which ends a GetMessageA loop with exitCode as the message's wParam.
    void PostQuitMessage(int exitCode) override;
    host::LResult DefWindowProcA(host::Hwnd window, unsigned message, host::WParam wParam,
                                 host::LParam lParam) override;
    // Null on failure. A non-null notification must be passed to UnregisterDeviceNotification
    // before its recipient goes away.
    host::HDevNotify RegisterDeviceNotificationA(void* recipient, void* filter,
                                                 host::Dword flags) override;
    host::Bool UnregisterDeviceNotification(host::HDevNotify notification) override;

    // Files: size and attributes of a file
    host::Bool GetFileAttributesExA(const char* path, int infoLevel,
                                    host::FileAttributeData* data) override;
    host::Bool finalFile(const char* path, host::FinalFile* file) override;
};

}  // namespace win32host
