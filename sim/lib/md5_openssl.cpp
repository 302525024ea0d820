/*
 * Implements md5OfText and md5OfFile with OpenSSL's EVP digest interface. The local Md5 class owns
 * an EVP_MD_CTX through a unique_ptr with ContextFree as its deleter, so the context is freed on
 * every path. ok_ goes false at the first failed step, and hex then returns nullopt.
 */
#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

#include "md5.h"

namespace tavisim {
namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

class Md5 {
  public:
    Md5() : context_(EVP_MD_CTX_new()) {
        // EVP_MD_CTX_new can return null, which leaves ok_ false before any EVP call touches the
        // context.
        ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) == 1;
    }
    void add(const void* data, size_t size) {
        ok_ = ok_ && EVP_DigestUpdate(context_.get(), data, size) == 1;
    }
    std::optional<std::string> hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
            return std::nullopt;
        }
        static const char digits[] = "0123456789abcdef";
        std::string out;
        // length is what EVP_DigestFinal_ex wrote, 16 for MD5, giving 32 digits.
        for (unsigned i = 0; i < length; ++i) {
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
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
