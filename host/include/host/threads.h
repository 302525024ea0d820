// Events and threads. Waiting on either and closing their handles is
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
    // Ends a thread by force.
    [[nodiscard]] virtual Bool TerminateThread(Handle thread, Dword exitCode) = 0;
};

}  // namespace host
