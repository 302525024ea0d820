// Standard output, standard error and the console interrupt, through the C and
// C++ run-times.
#include "win32_host.h"

#include <csignal>
#include <iostream>

namespace win32host {

std::ostream& Win32Host::standardOutput() {
    return std::cout;
}

std::ostream& Win32Host::standardError() {
    return std::cerr;
}

host::Console::SignalHandler Win32Host::setSignalDisposition(int signal, SignalHandler handler) {
    return std::signal(signal, handler);
}

}  // namespace win32host
