/*
 * Splits slash-separated manifest paths into checked components. components refuses empty and
 * absolute paths, "." and "..", backslashes, colons and control characters, and drops empty
 * components. parseStoragePath takes the first component as an upper-cased partition name and
 * needs at least one more after it. parseDropBoxPath returns the components unchanged, and
 * joinPath places components under a host folder.
 */
#include "storage_path.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace tavisim {
namespace {

// Splits on "/" and checks every component; empty components are dropped.
std::optional<std::vector<std::string>> components(const std::string& text, std::string* error) {
    auto refuse = [&](const std::string& why) {
        *error = "'" + text + "': " + why;
        return std::nullopt;
    };
    if (text.empty()) {
        return refuse("empty path");
    }
    if (text[0] == '/') {
        return refuse("absolute path");
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // The loop runs one step past the last slash: when none is left, start jumps to size()+1 and
    // ends it. "a//b/" yields "a", "", "b", "" and keeps a and b.
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        std::string part =
            text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? text.size() + 1 : slash + 1;
        if (part.empty()) {
            continue;
        }
        if (part == "." || part == "..") {
            return refuse("'" + part + "' leaves the partition");
        }
        for (unsigned char c : part) {
            if (c == '\\' || c == ':' || c < 0x20) {
                return refuse("drive letters, backslashes and control characters are not allowed");
            }
        }
        parts.push_back(part);
    }
    if (parts.empty()) {
        return refuse("names nothing");
    }
    return parts;
}

}  // namespace

std::optional<StoragePath> parseStoragePath(const std::string& text, std::string* error) {
    auto parts = components(text, error);
    if (!parts) {
        return std::nullopt;
    }
    // "kav022" alone names only a partition and is refused. "kav022/x.jbc" gives KAV022 with parts
    // {x.jbc}, and later parts keep their case.
    if (parts->size() < 2) {
        *error = "'" + text + "': names no file or folder inside a partition";
        return std::nullopt;
    }
    StoragePath path;
    path.text = text;
    path.partition = parts->front();
    std::transform(path.partition.begin(), path.partition.end(), path.partition.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    path.parts.assign(parts->begin() + 1, parts->end());
    return path;
}

std::optional<std::vector<std::string>> parseDropBoxPath(const std::string& text,
                                                         std::string* error) {
    return components(text, error);
}

std::string joinPath(const std::string& folder, const std::vector<std::string>& parts) {
    std::filesystem::path path(folder);
    for (const std::string& part : parts) {
        path /= part;
    }
    return path.string();
}

}  // namespace tavisim
