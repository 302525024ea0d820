// Events, mutexes and threads. Waiting on any of them and closing their handles is
// WaitForSingleObject and CloseHandle of processes.h.
#pragma once

#include <cstddef>

#include "host/types.h"

namespace host {

using ThreadStartRoutine = Dword (*)(void* parameter);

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
};

}  // namespace host
