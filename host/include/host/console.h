// Standard output, standard error and the console interrupt.
#pragma once

#include <ostream>

namespace host {

class Console {
  public:
    virtual ~Console() = default;

    virtual std::ostream& standardOutput() = 0;
    virtual std::ostream& standardError() = 0;

    // As the C run-time's signal(): sets the disposition of `signal` (SIGINT,
    // SIG_IGN ... from <csignal>) and returns the previous one, or SIG_ERR.
    using SignalHandler = void (*)(int);
    virtual SignalHandler setSignalDisposition(int signal, SignalHandler handler) = 0;

    // Whether standard error is an interactive console a person watches, not
    // a file or a pipe: only then may the program show transient progress
    // there.
    virtual bool standardErrorIsConsole() = 0;
};

}  // namespace host
