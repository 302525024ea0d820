// Standard output, standard error and the console interrupt of the simulated
// host; tests can redirect the two streams.
#include <unistd.h>
#include <csignal>
#include <iostream>

#include "sim_host.h"

namespace simhost {

void SimHost::setConsole(std::ostream* out, std::ostream* err) {
    out_ = out ? out : &std::cout;
    err_ = err ? err : &std::cerr;
}

// The simulated machine's program is a real process: its disposition is real.
host::Console::SignalHandler SimHost::setSignalDisposition(int signal, SignalHandler handler) {
    if (injectFault("signal")) {
        return SIG_ERR;
    }
    return std::signal(signal, handler);
}

// Standard error captured by a test (setConsole) is no console, whatever
// file descriptor 2 is.
bool SimHost::standardErrorIsConsole() {
    return err_ == &std::cerr && ::isatty(STDERR_FILENO) == 1;
}

}  // namespace simhost
