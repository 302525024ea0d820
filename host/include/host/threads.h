// Events, mutexes, private object namespaces and threads. Waiting on any of
// them and closing their handles is WaitForSingleObject and CloseHandle of
// processes.h.
#pragma once

#include <cstddef>

#include "host/types.h"

namespace host {

using ThreadStartRoutine = Dword (*)(void* parameter);

// ClosePrivateNamespace: the namespace is taken out of the lookup at once.
constexpr Dword PRIVATE_NAMESPACE_FLAG_DESTROY = 0x00000001;

class Threads {
  public:
    virtual ~Threads() = default;

    // A named event is one object for every creator of the name: a second
    // create returns a handle on the existing event, last error
    // ERROR_ALREADY_EXISTS. Auto-reset (manualReset 0): one signal releases
    // one wait, a signal nobody waits for stays until the next wait.
    [[nodiscard]] virtual Handle CreateEventW(void* securityAttributes, Bool manualReset,
                                              Bool initialState, const wchar_t* name) = 0;
    [[nodiscard]] virtual Bool SetEvent(Handle event) = 0;

    [[nodiscard]] virtual Handle CreateThread(void* securityAttributes, std::size_t stackSize,
                                              ThreadStartRoutine start, void* parameter,
                                              Dword creationFlags, Dword* threadId) = 0;

    // A named mutex is one object for every process that creates the name: a
    // wait on it (WaitForSingleObject) takes it, WAIT_OBJECT_0, once no other
    // thread owns it; WAIT_ABANDONED_0 when its last owner ended without
    // releasing it, which takes it all the same. The owning thread may take it
    // again; each take needs its release. A handle from the same process's
    // earlier create of the name comes with ERROR_ALREADY_EXISTS.
    [[nodiscard]] virtual Handle CreateMutexA(void* securityAttributes, Bool initialOwner,
                                              const char* name) = 0;
    // An existing named mutex, with the access the caller asks for:
    // ERROR_FILE_NOT_FOUND when nobody has it open, ERROR_ACCESS_DENIED when
    // its access list does not grant the caller that access. CreateMutexA on
    // an existing mutex asks for every right (MUTEX_ALL_ACCESS) and fails the
    // same way.
    [[nodiscard]] virtual Handle OpenMutexA(Dword desiredAccess, Bool inheritHandle,
                                            const char* name) = 0;
    // Fails with ERROR_NOT_OWNER for a thread that does not own the mutex.
    [[nodiscard]] virtual Bool ReleaseMutex(Handle mutex) = 0;

    // A boundary descriptor: a block of this process's memory, not a kernel
    // handle, released with DeleteBoundaryDescriptor. Null on failure.
    [[nodiscard]] virtual Handle CreateBoundaryDescriptorW(const wchar_t* name, Dword flags) = 0;
    // Adds a SID the creator of a namespace must hold. The descriptor may
    // move: `boundaryDescriptor` receives its new address.
    [[nodiscard]] virtual Bool AddSIDToBoundaryDescriptor(Handle* boundaryDescriptor,
                                                          void* requiredSid) = 0;
    virtual void DeleteBoundaryDescriptor(Handle boundaryDescriptor) = 0;
    // A private namespace is one per alias and boundary on the machine,
    // across sessions. Only a caller whose token holds every SID of the
    // boundary may create it (else ERROR_ACCESS_DENIED); an existing one
    // fails the create with ERROR_ALREADY_EXISTS. Opening it is up to its
    // access list alone, not the boundary: ERROR_ACCESS_DENIED when the list
    // grants the caller nothing, ERROR_FILE_NOT_FOUND when nobody has it open.
    // While this process has it open, "<alias>\<name>" names an object in it,
    // apart from every object of that name elsewhere; with no namespace of
    // that alias open, such a name fails with ERROR_PATH_NOT_FOUND.
    [[nodiscard]] virtual Handle CreatePrivateNamespaceW(void* securityAttributes,
                                                         Handle boundaryDescriptor,
                                                         const wchar_t* aliasPrefix) = 0;
    [[nodiscard]] virtual Handle OpenPrivateNamespaceW(Handle boundaryDescriptor,
                                                       const wchar_t* aliasPrefix) = 0;
    // The namespace lives on while any process has it open; with
    // PRIVATE_NAMESPACE_FLAG_DESTROY the next create makes a new one beside
    // the objects of the old.
    [[nodiscard]] virtual Bool ClosePrivateNamespace(Handle privateNamespace, Dword flags) = 0;
};

}  // namespace host
