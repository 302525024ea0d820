/*
 * Maps a Windows path on the simulated machine to a POSIX one: the drive letter becomes that
 * drive's folder, backslashes become slashes, and an unknown drive gives an empty string.
 */
#include "windows_path.h"

#include <cctype>

namespace simtool {

std::string posixPathOf(const simhost::Machine& machine, const std::string& windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(windowsPath[0]))) {
        return std::string();
    }
    auto drive = machine.drive(windowsPath[0]);
    if (!drive) {
        return std::string();
    }
    std::string rest = windowsPath.substr(2);
    for (char& c : rest) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::string folder = drive->folder;
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    // With folder "/sim/c/", "C:foo" gives "/sim/c/foo" and "C:\x" gives "/sim/c/x".
    if (!rest.empty() && rest[0] != '/') {
        rest = "/" + rest;
    }
    std::string path = folder + rest;
    // A root folder "/" trims to empty, so "C:" alone still yields "/".
    return path.empty() ? "/" : path;
}

}  // namespace simtool
