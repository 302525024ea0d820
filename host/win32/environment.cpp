// Environment variables and the Windows version. Seam headers first (see
// types.h).
#include "win32_host.h"

#include <windows.h>

namespace win32host {

host::Dword Win32Host::GetEnvironmentVariableA(const char* name, char* buffer, host::Dword size) {
    return ::GetEnvironmentVariableA(name, buffer, size);
}

host::Dword Win32Host::GetVersion() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return ::GetVersion();
#pragma GCC diagnostic pop
}

}  // namespace win32host
