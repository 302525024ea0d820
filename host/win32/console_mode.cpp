// Whether standard error is a console: seam headers first (see types.h).
#include "win32_host.h"

#include <windows.h>

namespace win32host {

// GetConsoleMode succeeds only on a console handle: standard error
// redirected to a file, a pipe or NUL has none.
bool Win32Host::standardErrorIsConsole() {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return error != nullptr && error != INVALID_HANDLE_VALUE && ::GetConsoleMode(error, &mode) != 0;
}

}  // namespace win32host
