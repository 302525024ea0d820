// Events, mutexes and threads.
// Seam headers first: <windows.h> defines macros with the seam's constant names.
#include "win32_host.h"

#include <windows.h>

#include <new>

namespace win32host {
namespace {

// The seam's start routine and its argument, handed to the new thread.
struct ThreadStart {
    // Heap record that carries the seam's routine across CreateThread, which passes only one
    // pointer. The new thread owns and frees it.
    host::ThreadStartRoutine start;
    void* parameter;
};

// The record is copied before it is deleted, because start and parameter are read after the heap
// copy is gone. This frees it before the routine runs, so a routine that never returns leaks
// nothing.
DWORD WINAPI runThread(void* argument) {
    ThreadStart start = *static_cast<ThreadStart*>(argument);
    delete static_cast<ThreadStart*>(argument);
    // The routine's return value becomes the thread's exit code.
    return start.start(start.parameter);
}

}  // namespace

host::Handle Win32Host::CreateEventW(void* securityAttributes, host::Bool manualReset,
                                     host::Bool initialState, const wchar_t* name) {
    // Null on failure. If a named event already exists, its handle is returned and the last error
    // is ERROR_ALREADY_EXISTS.
    return reinterpret_cast<host::Handle>(::CreateEventW(
        static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), manualReset, initialState, name));
}

host::Bool Win32Host::SetEvent(host::Handle event) {
    return ::SetEvent(reinterpret_cast<HANDLE>(event));
}

host::Handle Win32Host::CreateThread(void* securityAttributes, std::size_t stackSize,
                                     host::ThreadStartRoutine start, void* parameter,
                                     host::Dword creationFlags, host::Dword* threadId) {
    // Allocated without throwing, so running out of memory is reported like any Win32 failure: a
    // null handle plus a last error.
    auto* argument = new (std::nothrow) ThreadStart{start, parameter};
    if (argument == nullptr) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    DWORD id = 0;
    HANDLE thread = ::CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes),
                                   stackSize, runThread, argument, creationFlags, &id);
    // When no thread was created, nothing will ever run runThread to free the record, so it is
    // freed here. threadId is written only on success, and only when non-null.
    if (thread == nullptr) {
        delete argument;
    } else if (threadId != nullptr) {
        *threadId = id;
    }
    return reinterpret_cast<host::Handle>(thread);
}

host::Handle Win32Host::CreateMutexA(void* securityAttributes, host::Bool initialOwner,
                                     const char* name) {
    // As with events, an existing named mutex is opened and the last error is
    // ERROR_ALREADY_EXISTS.
    return reinterpret_cast<host::Handle>(
        ::CreateMutexA(static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), initialOwner, name));
}

host::Handle Win32Host::OpenMutexA(host::Dword desiredAccess, host::Bool inheritHandle,
                                   const char* name) {
    // Null when no mutex has that name or access is denied.
    return reinterpret_cast<host::Handle>(::OpenMutexA(desiredAccess, inheritHandle, name));
}

host::Bool Win32Host::ReleaseMutex(host::Handle mutex) {
    return ::ReleaseMutex(reinterpret_cast<HANDLE>(mutex));
}

host::Handle Win32Host::CreateBoundaryDescriptorW(const wchar_t* name, host::Dword flags) {
    return reinterpret_cast<host::Handle>(::CreateBoundaryDescriptorW(name, flags));
}

host::Bool Win32Host::AddSIDToBoundaryDescriptor(host::Handle* boundaryDescriptor,
                                                 void* requiredSid) {
    // Required because the descriptor is passed by pointer and Win32 may replace it while adding
    // the SID, so the seam's handle slot must have a HANDLE's size.
    static_assert(sizeof(host::Handle) == sizeof(HANDLE));
    return ::AddSIDToBoundaryDescriptor(reinterpret_cast<HANDLE*>(boundaryDescriptor),
                                        static_cast<PSID>(requiredSid));
}

void Win32Host::DeleteBoundaryDescriptor(host::Handle boundaryDescriptor) {
    ::DeleteBoundaryDescriptor(reinterpret_cast<HANDLE>(boundaryDescriptor));
}

host::Handle Win32Host::CreatePrivateNamespaceW(void* securityAttributes,
                                                host::Handle boundaryDescriptor,
                                                const wchar_t* aliasPrefix) {
    // The boundary descriptor must already hold its SIDs from AddSIDToBoundaryDescriptor. It is
    // deleted only after the namespace is created or opened.
    return reinterpret_cast<host::Handle>(
        ::CreatePrivateNamespaceW(static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes),
                                  reinterpret_cast<LPVOID>(boundaryDescriptor), aliasPrefix));
}

host::Handle Win32Host::OpenPrivateNamespaceW(host::Handle boundaryDescriptor,
                                              const wchar_t* aliasPrefix) {
    return reinterpret_cast<host::Handle>(
        ::OpenPrivateNamespaceW(reinterpret_cast<LPVOID>(boundaryDescriptor), aliasPrefix));
}

host::Bool Win32Host::ClosePrivateNamespace(host::Handle privateNamespace, host::Dword flags) {
    // ClosePrivateNamespace returns a BOOLEAN; it is mapped to exactly 1 or 0.
    return ::ClosePrivateNamespace(reinterpret_cast<HANDLE>(privateNamespace), flags) ? 1 : 0;
}

}  // namespace win32host
