// Standard output, standard error and the console interrupt.
#pragma once

#include <ostream>

#include "host/types.h"

namespace host {

class Console {
  public:
    virtual ~Console() = default;

    virtual std::ostream& standardOutput() = 0;
    virtual std::ostream& standardError() = 0;

    // As the C run-time's signal(): sets the disposition of `signal` (SIGINT,
    // SIG_IGN ... from <csignal>) and returns the previous one, or SIG_ERR.
    using SignalHandler = void (*)(int);
    [[nodiscard]] virtual SignalHandler setSignalDisposition(int signal, SignalHandler handler) = 0;

    // Whether standard error is an interactive console a person watches, not
    // a file or a pipe: only then may the program show transient progress
    // there.
    virtual bool standardErrorIsConsole() = 0;

    // As SetConsoleCtrlHandler: adds or removes a routine that the system
    // calls, on a thread of its own, with a console control event
    // (CTRL_..._EVENT). Routines run from the last added on until one
    // returns non-zero; when none does, the process ends. After a close,
    // log-off or shut-down event the process ends whatever they return, and
    // if a routine takes longer than the few seconds the system allows it is
    // ended while it runs.
    using HandlerRoutine = Bool (*)(Dword ctrlType);
    [[nodiscard]] virtual Bool SetConsoleCtrlHandler(HandlerRoutine routine, Bool add) = 0;
};

}  // namespace host
