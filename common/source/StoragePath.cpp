#include "StoragePath.h"

#include <algorithm>

std::string afterPartition(const std::string& path) {
    std::size_t slash = path.find('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withBackslashes(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string fileNameOf(const std::string& path) {
    std::size_t backslash = path.rfind('\\');
    return backslash == std::string::npos ? path : path.substr(backslash + 1);
}
