// Time. Seam headers first (see types.h).
#include "win32_host.h"

#include <windows.h>

#include <ctime>

namespace win32host {

void Win32Host::Sleep(host::Dword milliseconds) {
    ::Sleep(milliseconds);
}

host::Qword Win32Host::GetTickCount64() {
    return ::GetTickCount64();
}

std::time_t Win32Host::currentTime() {
    return std::time(nullptr);
}

bool Win32Host::localTime(std::time_t t, std::tm* out) {
    return ::localtime_s(out, &t) == 0;
}

}  // namespace win32host
