// Processes, libraries, directory searches and the registry: one-to-one
// forwarding to Win32. Seam headers first (see types.h).
#include "win32_host.h"

#include <windows.h>

#include <cstring>

namespace win32host {
namespace {

// Turns a seam handle back into a Win32 HANDLE by reinterpreting the same bits, with no table or
// lookup. A handle that seam() produced comes back here exactly as Win32 first returned it.
HANDLE native(host::Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}
host::Handle seam(HANDLE handle) {
    return reinterpret_cast<host::Handle>(handle);
}
HKEY native(host::HKey key) {
    return reinterpret_cast<HKEY>(key);
}

// Copies only the attributes, the two size halves and the name. The file times and the short name
// are dropped. The full size is (nFileSizeHigh << 32) | nFileSizeLow; for example, high 1 and low
// 0 gives 4 GiB.
void toSeam(const WIN32_FIND_DATAA& in, host::FindData* out) {
    out->dwFileAttributes = in.dwFileAttributes;
    out->nFileSizeHigh = in.nFileSizeHigh;
    out->nFileSizeLow = in.nFileSizeLow;
    // The whole buffer is copied, including the terminator and any bytes after it. This check
    // turns a seam buffer of a different length into a compile error rather than an overrun or a
    // truncated name.
    static_assert(sizeof out->cFileName == sizeof in.cFileName);
    std::memcpy(out->cFileName, in.cFileName, sizeof out->cFileName);
}

}  // namespace

// The search fills a zeroed local record. The caller's record is written only when a match was
// found and data is non-null, so on failure *data keeps its old content. The returned handle
// drives FindNextFileA and FindClose.
host::Handle Win32Host::FindFirstFileA(const char* pattern, host::FindData* data) {
    WIN32_FIND_DATAA found{};
    HANDLE search = ::FindFirstFileA(pattern, &found);
    if (search != INVALID_HANDLE_VALUE && data != nullptr) {
        toSeam(found, data);
    }
    return seam(search);  // INVALID_HANDLE_VALUE has the same value on both sides
}

// Non-zero means another entry was found. When the entries run out, the result is zero, *data is
// left untouched, and GetLastError reports ERROR_NO_MORE_FILES.
host::Bool Win32Host::FindNextFileA(host::Handle search, host::FindData* data) {
    WIN32_FIND_DATAA found{};
    BOOL ok = ::FindNextFileA(native(search), &found);
    if (ok && data != nullptr) {
        toSeam(found, data);
    }
    return ok;
}

host::Bool Win32Host::FindClose(host::Handle search) {
    return ::FindClose(native(search));
}

// The outputs land in locals first. *result and *disposition are written only on ERROR_SUCCESS, so
// result must be non-null whenever the call can succeed, while disposition may be null. Failure
// comes back as the returned status code, not through GetLastError.
host::Long Win32Host::RegCreateKeyExA(host::HKey key, const char* subKey, host::Dword reserved,
                                      char* keyClass, host::Dword options, host::Dword samDesired,
                                      void* securityAttributes, host::HKey* result,
                                      host::Dword* disposition) {
    HKEY created = nullptr;
    DWORD how = 0;
    LONG status =
        ::RegCreateKeyExA(native(key), subKey, reserved, keyClass, options, samDesired,
                          static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), &created, &how);
    if (status == ERROR_SUCCESS) {
        *result = reinterpret_cast<host::HKey>(created);
        if (disposition != nullptr) {
            *disposition = how;
        }
    }
    return status;
}

host::Long Win32Host::RegSetValueExA(host::HKey key, const char* valueName, host::Dword reserved,
                                     host::Dword type, const host::Byte* data,
                                     host::Dword dataSize) {
    return ::RegSetValueExA(native(key), valueName, reserved, type, data, dataSize);
}

host::Long Win32Host::RegDeleteValueA(host::HKey key, const char* valueName) {
    return ::RegDeleteValueA(native(key), valueName);
}

host::Long Win32Host::RegDeleteKeyExA(host::HKey key, const char* subKey, host::Dword samDesired,
                                      host::Dword reserved) {
    return ::RegDeleteKeyExA(native(key), subKey, samDesired, reserved);
}

// Each host::Dword pointer is reinterpreted as LPDWORD, which relies on the two sharing one
// layout. The name and data sizes are in/out: the caller passes the buffer capacity and gets back
// the length written. Index counts up from 0 until ERROR_NO_MORE_ITEMS.
host::Long Win32Host::RegEnumValueA(host::HKey key, host::Dword index, char* valueName,
                                    host::Dword* valueNameSize, host::Dword* reserved,
                                    host::Dword* type, host::Byte* data, host::Dword* dataSize) {
    return ::RegEnumValueA(native(key), index, valueName, reinterpret_cast<LPDWORD>(valueNameSize),
                           reinterpret_cast<LPDWORD>(reserved), reinterpret_cast<LPDWORD>(type),
                           data, reinterpret_cast<LPDWORD>(dataSize));
}

host::Long Win32Host::RegEnumKeyExA(host::HKey key, host::Dword index, char* name,
                                    host::Dword* nameSize, host::Dword* reserved, char* keyClass,
                                    host::Dword* classSize, void* lastWriteTime) {
    // lastWriteTime is an untyped pointer that Win32 fills as a FILETIME, so it must point at
    // eight writable bytes or be null.
    return ::RegEnumKeyExA(native(key), index, name, reinterpret_cast<LPDWORD>(nameSize),
                           reinterpret_cast<LPDWORD>(reserved), keyClass,
                           reinterpret_cast<LPDWORD>(classSize),
                           static_cast<PFILETIME>(lastWriteTime));
}

// The seam record receives only dwFlags and wShowWindow; every other start-up field of this
// process is discarded. cb is set before the call, as STARTUPINFOA requires.
void Win32Host::GetStartupInfoA(host::StartupInfo* info) {
    STARTUPINFOA native{};
    native.cb = sizeof native;
    ::GetStartupInfoA(&native);
    info->dwFlags = native.dwFlags;
    info->wShowWindow = native.wShowWindow;
}

// The child starts from this process's own start-up record. When startupInfo is non-null, its
// dwFlags and wShowWindow replace the parent's values; when it is null, the parent's record passes
// unchanged. commandLine stays mutable because CreateProcessA may write into it.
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
    if (startupInfo != nullptr) {
        start.dwFlags = startupInfo->dwFlags;
        start.wShowWindow = startupInfo->wShowWindow;
    }
    PROCESS_INFORMATION info{};
    BOOL ok = ::CreateProcessA(applicationName, commandLine,
                               static_cast<LPSECURITY_ATTRIBUTES>(processAttributes),
                               static_cast<LPSECURITY_ATTRIBUTES>(threadAttributes), inheritHandles,
                               creationFlags, environment, currentDirectory, &start, &info);
    // On success the child's process and thread handles are handed to the caller. They stay open
    // until each is passed to CloseHandle.
    if (ok && processInformation != nullptr) {
        processInformation->hProcess = seam(info.hProcess);
        processInformation->hThread = seam(info.hThread);
        processInformation->dwProcessId = info.dwProcessId;
        processInformation->dwThreadId = info.dwThreadId;
    }
    return ok;
}

// *exitCode is written only on success and must be non-null. While the process still runs, the
// code reads STILL_ACTIVE (259), so a caller waits with WaitForSingleObject before trusting it.
host::Bool Win32Host::GetExitCodeProcess(host::Handle process, host::Dword* exitCode) {
    DWORD code = 0;
    BOOL ok = ::GetExitCodeProcess(native(process), &code);
    if (ok) {
        *exitCode = code;
    }
    return ok;
}

// Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED unchanged. INFINITE as milliseconds waits
// without a limit.
host::Dword Win32Host::WaitForSingleObject(host::Handle handle, host::Dword milliseconds) {
    return ::WaitForSingleObject(native(handle), milliseconds);
}

host::Bool Win32Host::CloseHandle(host::Handle handle) {
    return ::CloseHandle(native(handle));
}

// A null module means the load failed. Each successful load raises the library's reference count
// and needs its own FreeLibrary.
host::Module Win32Host::LoadLibraryA(const char* fileName) {
    return reinterpret_cast<host::Module>(::LoadLibraryA(fileName));
}

// A null address means no export has that name in this module.
host::ProcAddress Win32Host::GetProcAddress(host::Module module, const char* name) {
    return reinterpret_cast<host::ProcAddress>(
        ::GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

host::Bool Win32Host::FreeLibrary(host::Module module) {
    return ::FreeLibrary(reinterpret_cast<HMODULE>(module));
}

// On success this returns the path length without its terminator. When the buffer is too small it
// returns the size needed including the terminator, and it returns 0 on failure.
host::Dword Win32Host::GetSystemDirectoryA(char* buffer, host::Dword size) {
    return ::GetSystemDirectoryA(buffer, size);
}

}  // namespace win32host
