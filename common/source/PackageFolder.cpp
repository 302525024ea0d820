#include "PackageFolder.h"

#include <vector>

#include "host/host.h"

namespace {

// Room for the longest path the system hands out with the -A functions and
// more: a current directory longer than this reads as unreadable.
constexpr host::Dword kFolderBuffer = 2048;

}  // namespace

std::string packageFolder() {
    std::vector<char> buffer(kFolderBuffer, '\0');
    const host::Dword length = host::get().GetCurrentDirectoryA(kFolderBuffer, buffer.data());
    if (length == 0 || length >= kFolderBuffer) {
        return std::string();
    }
    return std::string(buffer.data(), length);
}

std::string packageFolderPath(const std::string& name) {
    const std::string folder = packageFolder();
    return folder.empty() ? std::string() : folder + "\\" + name;
}
