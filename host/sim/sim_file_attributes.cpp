/*
 * Answers GetFileAttributesExA for the simulated host. The Windows path is resolved to its POSIX
 * path and stat reports the entry; only the directory-or-normal attribute and the size are filled
 * in.
 */
#include <sys/stat.h>

#include <cerrno>

#include "sim_host.h"

namespace simhost {

host::Bool SimHost::GetFileAttributesExA(const char* path, int infoLevel,
                                         host::FileAttributeData* data) {
    if (injectFault("GetFileAttributesExA")) {
        return 0;
    }
    if (infoLevel != host::GetFileExInfoStandard || data == nullptr) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string resolved = resolve(path ? path : "");
    struct stat st;
    // A path that does not resolve (an unknown drive, a device or network path, a null path) fails
    // as path not found; a failed stat reports its errno mapped to a Win32 error.
    if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0) {
        SetLastError(resolved.empty() ? host::ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno));
        return 0;
    }
    const bool directory = S_ISDIR(st.st_mode);
    // Folders report size 0. A 5 GiB file (5368709120 bytes) splits into high 1 and low
    // 1073741824.
    const auto size = directory ? 0ULL : static_cast<unsigned long long>(st.st_size);
    data->dwFileAttributes =
        directory ? host::FILE_ATTRIBUTE_DIRECTORY : host::FILE_ATTRIBUTE_NORMAL;
    data->nFileSizeHigh = static_cast<host::Dword>(size >> 32);
    data->nFileSizeLow = static_cast<host::Dword>(size & 0xFFFFFFFFu);
    return 1;
}

}  // namespace simhost
