/*
 * Implements md5OfText and md5OfFile with Windows CNG. The constructor of the local Md5 class
 * opens an MD5 algorithm provider and a hash object, add feeds data, and hex finishes the hash.
 * One ok_ flag goes false at the first failed CNG call; after that add does nothing and hex
 * returns nullopt.
 */
#include <windows.h>
#include <bcrypt.h>

#include <fstream>
#include <vector>

#include "md5.h"

namespace tavisim {
namespace {

class Md5 {
  public:
    Md5() {
        ok_ = BCRYPT_SUCCESS(
                  BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_MD5_ALGORITHM, nullptr, 0)) &&
              BCRYPT_SUCCESS(BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0));
    }
    // Handles are released in reverse order, the hash object before the provider it came from, and
    // either may be null when construction failed.
    ~Md5() {
        if (hash_) {
            BCryptDestroyHash(hash_);
        }
        if (algorithm_) {
            BCryptCloseAlgorithmProvider(algorithm_, 0);
        }
    }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void add(const void* data, size_t size) {
        ok_ = ok_ &&
              BCRYPT_SUCCESS(BCryptHashData(hash_, static_cast<PUCHAR>(const_cast<void*>(data)),
                                            static_cast<ULONG>(size), 0));
    }
    std::optional<std::string> hex() {
        UCHAR digest[16];
        if (!ok_ || !BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest, sizeof digest, 0))) {
            return std::nullopt;
        }
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (UCHAR byte : digest) {
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
        return out;
    }

  private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    bool ok_ = false;
};

}  // namespace

std::optional<std::string> md5OfText(const std::string& text) {
    Md5 md5;
    md5.add(text.data(), text.size());
    return md5.hex();
}

std::optional<std::string> md5OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    Md5 md5;
    std::vector<char> buffer(1 << 16);
    // The last read is short and sets eof and fail, which ends the loop after its gcount bytes are
    // hashed: a 100000-byte file goes in as 65536 then 34464 bytes. bad() then tells a read error
    // apart from end of file.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        md5.add(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return md5.hex();
}

}  // namespace tavisim
