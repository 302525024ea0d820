// Small helpers shared by the simulated host's translation units.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "host/types.h"

namespace simhost {

// The calling thread's last error (GetLastError/SetLastError).
extern thread_local host::Dword threadLastError;

inline std::string toSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

inline std::string toLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Copies `text` into a caller's buffer with the Win32 length contract: the
// length without terminator when it fits, otherwise the size needed.
inline host::Dword copyOut(const std::string& text, char* buffer, host::Dword size) {
    if (buffer == nullptr || text.size() + 1 > size) {
        return static_cast<host::Dword>(text.size() + 1);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<host::Dword>(text.size());
}

}  // namespace simhost
