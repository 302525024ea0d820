// Paths of an update manifest. A storage path names a partition by its first
// component ("kav022/1234/current/x.jbc" is 1234/current/x.jbc in KAV022); a
// drop-box path is relative to the drop box root ("1234/current/x.jbc",
// "FileChunk0"). Neither may leave where it points into: absolute paths,
// drive letters, backslashes and "." or ".." components are refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavisim {

struct StoragePath {
    std::string partition;           // upper-case partition name, e.g. KAV022
    std::vector<std::string> parts;  // at least one component inside it
    std::string text;                // as written
};

std::optional<StoragePath> parseStoragePath(const std::string& text, std::string* error);
std::optional<std::vector<std::string>> parseDropBoxPath(const std::string& text,
                                                         std::string* error);

// Joins a folder and relative components with the platform's separator.
std::string joinPath(const std::string& folder, const std::vector<std::string>& parts);

}  // namespace tavisim
