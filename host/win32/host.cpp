// The calling thread's last error. Seam headers first (see types.h).
#include "win32_host.h"

#include <windows.h>

namespace win32host {

host::Dword Win32Host::GetLastError() {
    return ::GetLastError();
}

void Win32Host::SetLastError(host::Dword error) {
    ::SetLastError(error);
}

}  // namespace win32host
