// Standard output, standard error and the console interrupt, through the C and
// C++ run-times; whether standard error is a console, through the console API.
#include "win32_host.h"

#include <windows.h>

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

// GetConsoleMode succeeds only on a console handle: standard error
// redirected to a file, a pipe or NUL has none.
bool Win32Host::standardErrorIsConsole() {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return error != nullptr && error != INVALID_HANDLE_VALUE && ::GetConsoleMode(error, &mode) != 0;
}

// A routine of the seam has the Win32 signature: WINAPI is the only
// calling convention on x64.
host::Bool Win32Host::SetConsoleCtrlHandler(HandlerRoutine routine, host::Bool add) {
    return ::SetConsoleCtrlHandler(reinterpret_cast<PHANDLER_ROUTINE>(routine), add);
}

}  // namespace win32host
