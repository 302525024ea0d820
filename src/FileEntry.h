// One staging instruction of the CPLD driver: what the storage session is to
// do with which host file or storage path.
#pragma once

#include <string>

#include "CopyMode.h"

struct FileEntry {
    std::string source;       // host path (backslashes), storage path ("/"), or empty
    std::string destination;  // storage path, or empty
    CopyMode mode = filecopy;

    bool operator==(const FileEntry&) const = default;
};
