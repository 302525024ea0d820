#include "Md5Hasher.h"

#include <cstdio>
#include <vector>

#include "host/digest.h"
#include "host/files.h"

namespace {

// Large reads: the same digest as small ones, at a fraction of the calls.
constexpr std::streamsize kReadBlock = 0x10000;

std::string hexDigits(host::Md5Digest& digest) {
    auto bytes = digest.finish();
    if (!bytes) {
        return "-1";
    }
    std::string text;
    char pair[3];
    for (unsigned char byte : *bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

}  // namespace

namespace {

std::string hashOpenFile(host::FileStream& file) {
    if (!file.is_open()) {
        return "-1";
    }
    host::Md5Digest digest;
    std::vector<char> block(kReadBlock);
    for (;;) {
        std::streamsize got = file.rdbuf()->sgetn(block.data(), kReadBlock);
        if (got <= 0) {
            break;
        }
        digest.add(block.data(), static_cast<std::size_t>(got));
    }
    return hexDigits(digest);
}

}  // namespace

std::string Md5Hasher::hashFile(const std::string& path) const {
    host::FileStream file(path, host::OpenMode::kRead, host::TextMode::kBinary);
    return hashOpenFile(file);
}

std::string Md5Hasher::hashHeldFile(const std::string& path, host::FileStream& file) const {
    (void)file.open(path, host::OpenMode::kReadDenyWrite, host::TextMode::kBinary);
    return hashOpenFile(file);
}

std::string Md5Hasher::hashString(const std::string& text) const {
    host::Md5Digest digest;
    digest.add(text.data(), text.size());
    return hexDigits(digest);
}
