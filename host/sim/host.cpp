// The simulated host itself: construction, the last error, fault injection
// and the translation between Windows paths and the machine's folders.
#include "sim_host.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <iostream>

#include "sim_util.h"

namespace simhost {

thread_local host::Dword threadLastError = 0;

namespace {

bool isDriveSpec(const std::string& path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

}  // namespace

host::Dword win32ErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return host::ERROR_SUCCESS;
        case ENOENT:
            return host::ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return host::ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return host::ERROR_ACCESS_DENIED;
        case EEXIST:
            return host::ERROR_ALREADY_EXISTS;
        case ENOMEM:
            return host::ERROR_NOT_ENOUGH_MEMORY;
        case EBUSY:
            return host::ERROR_SHARING_VIOLATION;
        default:
            return host::ERROR_INVALID_PARAMETER;
    }
}

SimHost::SimHost(Machine machine)
    : machine_(std::move(machine)),
      virtualClock_(machine_.info().virtualClock),
      otherProcessChance_(machine_.info().otherProcessChanceMs),
      startTime_(std::time(nullptr)),
      out_(&std::cout),
      err_(&std::cerr) {}

SimHost::~SimHost() = default;

bool SimHost::injectFault(const char* function) {
    if (std::optional<host::Dword> error = faults_.take(function)) {
        threadLastError = *error;
        return true;
    }
    return false;
}

host::Dword SimHost::GetLastError() {
    return threadLastError;
}
host::Dword SimHost::lastError() {
    return threadLastError;
}
void SimHost::SetLastError(host::Dword error) {
    threadLastError = error;
}

std::string SimHost::resolve(const std::string& windowsPath) const {
    if (windowsPath.empty()) {
        return {};
    }
    if (windowsPath.rfind("\\\\", 0) == 0) {
        return {};  // device and network paths have no folder behind them
    }
    if (windowsPath[0] == '/') {
        return windowsPath;
    }
    if (isDriveSpec(windowsPath)) {
        std::optional<Drive> drive = machine_.drive(windowsPath[0]);
        if (!drive) {
            return {};
        }
        std::string rest = toSlashes(windowsPath.substr(2));
        std::string base = drive->folder == "/" ? "" : drive->folder;
        if (rest.empty() || rest[0] != '/') {
            rest = "/" + rest;
        }
        return base + rest;
    }
    if (windowsPath[0] == '\\') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            return {};
        }
        return resolve(toWindows(cwd).substr(0, 2) + windowsPath);
    }
    return toSlashes(windowsPath);  // relative to the current directory
}

std::string SimHost::toWindows(const std::string& posixPath) const {
    const Drive* best = nullptr;
    std::vector<Drive> drives = machine_.drives();
    for (const Drive& d : drives) {
        bool under =
            d.folder == "/" || posixPath == d.folder || posixPath.rfind(d.folder + "/", 0) == 0;
        if (under && (best == nullptr || d.folder.size() > best->folder.size())) {
            best = &d;
        }
    }
    if (best == nullptr) {
        return posixPath;
    }
    std::string rest = best->folder == "/" ? posixPath : posixPath.substr(best->folder.size());
    std::string windows = std::string(1, best->letter) + ":";
    for (char c : rest) {
        windows += c == '/' ? '\\' : c;
    }
    if (windows.size() == 2) {
        windows += '\\';
    }
    return windows;
}

}  // namespace simhost
