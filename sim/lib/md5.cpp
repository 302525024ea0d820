/*
 * Computes MD5 digests as 32 lower-case hex digits through host::Md5Digest. md5OfText feeds a
 * whole string in one add, and md5OfFile streams a file in 64 KiB reads. Both pass the digest
 * object to hexOf, which yields nullopt when finish reports a failure of the crypto library.
 */
#include "md5.h"

#include <fstream>
#include <vector>

#include "host/digest.h"

namespace tavisim {
namespace {

std::optional<std::string> hexOf(host::Md5Digest& md5) {
    const std::optional<std::array<unsigned char, 16>> digest = md5.finish();
    if (!digest) {
        return std::nullopt;
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The high nibble comes first, so byte 0x3c becomes "3c"; the 16 bytes give 32 digits.
    for (unsigned char byte : *digest) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

}  // namespace

std::optional<std::string> md5OfText(const std::string& text) {
    host::Md5Digest md5;
    md5.add(text.data(), text.size());
    return hexOf(md5);
}

std::optional<std::string> md5OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    host::Md5Digest md5;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        md5.add(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return hexOf(md5);
}

}  // namespace tavisim
