#include <unistd.h>

#include <iostream>

#include "sim_host.h"

namespace simhost {

// Standard error captured by a test (setConsole) is no console, whatever
// file descriptor 2 is.
bool SimHost::standardErrorIsConsole() {
    return err_ == &std::cerr && ::isatty(STDERR_FILENO) == 1;
}

}  // namespace simhost
