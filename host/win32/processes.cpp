// Processes, libraries and waiting on handles: one-to-one forwarding to Win32.
// Seam headers first (see types.h).
#include "win32_host.h"

#include "native.h"

namespace win32host {

// info must be non-null. Only dwFlags and wShowWindow are copied out of the process's own start-up
// record, so every other field of the caller's host::StartupInfo keeps whatever it held before.
void Win32Host::GetStartupInfoA(host::StartupInfo* info) {
    STARTUPINFOA native{};
    // Win32 requires cb to hold the structure's size before GetStartupInfoA fills it in.
    native.cb = sizeof native;
    ::GetStartupInfoA(&native);
    info->dwFlags = native.dwFlags;
    info->wShowWindow = native.wShowWindow;
}

host::Bool Win32Host::CreateProcessA(const char* applicationName, char* commandLine,
                                     void* processAttributes, void* threadAttributes,
                                     host::Bool inheritHandles, host::Dword creationFlags,
                                     void* environment, const char* currentDirectory,
                                     host::StartupInfo* startupInfo,
                                     host::ProcessInformation* processInformation) {
    // The parent's own start-up record, with the fields the caller chose.
    STARTUPINFOA start{};
    start.cb = sizeof start;
    ::GetStartupInfoA(&start);
    // With no startupInfo the child gets the parent's own start-up record unchanged. Otherwise
    // five fields are overridden. The three standard handles only take effect when dwFlags carries
    // STARTF_USESTDHANDLES.
    if (startupInfo != nullptr) {
        start.dwFlags = startupInfo->dwFlags;
        start.wShowWindow = startupInfo->wShowWindow;
        start.hStdInput = native(startupInfo->hStdInput);
        start.hStdOutput = native(startupInfo->hStdOutput);
        start.hStdError = native(startupInfo->hStdError);
    }
    PROCESS_INFORMATION info{};
    BOOL ok = ::CreateProcessA(applicationName, commandLine,
                               static_cast<LPSECURITY_ATTRIBUTES>(processAttributes),
                               static_cast<LPSECURITY_ATTRIBUTES>(threadAttributes), inheritHandles,
                               creationFlags, environment, currentDirectory, &start, &info);
    // The caller's record is written only on success, and processInformation may be null. The
    // returned process and thread handles belong to the caller, who must close both with
    // CloseHandle.
    if (ok && processInformation != nullptr) {
        processInformation->hProcess = seam(info.hProcess);
        processInformation->hThread = seam(info.hThread);
        processInformation->dwProcessId = info.dwProcessId;
        processInformation->dwThreadId = info.dwThreadId;
    }
    return ok;
}

// exitCode must be non-null and is written only when the call succeeds. A process that is still
// running reports STILL_ACTIVE (259) rather than a real exit code.
host::Bool Win32Host::GetExitCodeProcess(host::Handle process, host::Dword* exitCode) {
    DWORD code = 0;
    BOOL ok = ::GetExitCodeProcess(native(process), &code);
    if (ok) {
        *exitCode = code;
    }
    return ok;
}

// Returns the Win32 wait result unchanged: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
host::Dword Win32Host::WaitForSingleObject(host::Handle handle, host::Dword milliseconds) {
    return ::WaitForSingleObject(native(handle), milliseconds);
}

host::Bool Win32Host::CloseHandle(host::Handle handle) {
    return ::CloseHandle(native(handle));
}

host::Bool Win32Host::TerminateProcess(host::Handle process, unsigned exitCode) {
    return ::TerminateProcess(native(process), exitCode);
}

// Returns the thread's previous suspend count, or 0xFFFFFFFF on failure. For example, 1 means the
// thread was suspended and now runs.
host::Dword Win32Host::ResumeThread(host::Handle thread) {
    return ::ResumeThread(native(thread));
}

// A failed creation comes back as a null seam handle, with the reason in the last error.
host::Handle Win32Host::CreateJobObjectA(void* securityAttributes, const char* name) {
    return seam(::CreateJobObjectA(static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), name));
}

host::Bool Win32Host::AssignProcessToJobObject(host::Handle job, host::Handle process) {
    return ::AssignProcessToJobObject(native(job), native(process));
}

host::Bool Win32Host::TerminateJobObject(host::Handle job, unsigned exitCode) {
    return ::TerminateJobObject(native(job), exitCode);
}

// Only the limit flags are the caller's; every other limit stays unset.
host::Bool Win32Host::SetInformationJobObject(host::Handle job, int infoClass, void* info,
                                              host::Dword infoLength) {
    // Any other info class, a null info, or a length even one byte short of
    // host::JobObjectExtendedLimit fails before the job is touched. That failure sets the last
    // error just as a Win32 failure would.
    if (infoClass != host::JobObjectExtendedLimitInformation || info == nullptr ||
        infoLength < sizeof(host::JobObjectExtendedLimit)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The caller's buffer is only read for LimitFlags. Win32 receives this native structure and
    // its native size, so the seam type's layout never has to match
    // JOBOBJECT_EXTENDED_LIMIT_INFORMATION.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        static_cast<const host::JobObjectExtendedLimit*>(info)->LimitFlags;
    return ::SetInformationJobObject(native(job), JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits);
}

// Null on failure. The cast is written inline because native.h has no seam() overload for HMODULE.
host::Module Win32Host::LoadLibraryA(const char* fileName) {
    return reinterpret_cast<host::Module>(::LoadLibraryA(fileName));
}

// Win32 reserves the file argument, and it must be null.
host::Module Win32Host::LoadLibraryExA(const char* fileName, host::Handle file, host::Dword flags) {
    return reinterpret_cast<host::Module>(::LoadLibraryExA(fileName, native(file), flags));
}

host::Bool Win32Host::SetDefaultDllDirectories(host::Dword directoryFlags) {
    return ::SetDefaultDllDirectories(directoryFlags);
}

// Null when the module exports no such name.
host::ProcAddress Win32Host::GetProcAddress(host::Module module, const char* name) {
    return reinterpret_cast<host::ProcAddress>(::GetProcAddress(native(module), name));
}

host::Bool Win32Host::FreeLibrary(host::Module module) {
    return ::FreeLibrary(native(module));
}

// On success returns the length without the terminator. When size is too small it returns the
// required size including the terminator, and 0 on failure.
host::Dword Win32Host::GetSystemDirectoryA(char* buffer, host::Dword size) {
    return ::GetSystemDirectoryA(buffer, size);
}

// Returns the previous error mode, so a caller can restore it afterwards.
unsigned Win32Host::SetErrorMode(unsigned mode) {
    return ::SetErrorMode(mode);
}

}  // namespace win32host
