// Seam headers first: <windows.h> defines macros with the seam's constant names.
#include "win32_host.h"

#include <windows.h>

namespace win32host {

// Only the standard info level is accepted; any other level, or a null data, fails with
// ERROR_INVALID_PARAMETER. Just attributes and size are copied, and timestamps are dropped. The
// size is high × 2^32 + low, so high 1 and low 0 is 4294967296 bytes.
host::Bool Win32Host::GetFileAttributesExA(const char* path, int infoLevel,
                                           host::FileAttributeData* data) {
    if (infoLevel != host::GetFileExInfoStandard || data == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WIN32_FILE_ATTRIBUTE_DATA native;
    if (!::GetFileAttributesExA(path, GetFileExInfoStandard, &native)) {
        return 0;
    }
    data->dwFileAttributes = native.dwFileAttributes;
    data->nFileSizeHigh = native.nFileSizeHigh;
    data->nFileSizeLow = native.nFileSizeLow;
    return 1;
}

}  // namespace win32host
