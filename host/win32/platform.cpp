// The platform's own host on Windows: the real API.
#include "win32_host.h"

namespace host {

Host& platformHost() {
    static win32host::Win32Host instance;
    return instance;
}

}  // namespace host
