#include "host/digest.h"

#include <openssl/evp.h>

namespace host {

struct Md5Digest::Context {
    EVP_MD_CTX* evp = EVP_MD_CTX_new();
    bool ok = false;
};

Md5Digest::Md5Digest() : context_(std::make_unique<Context>()) {
    context_->ok = context_->evp && EVP_DigestInit_ex(context_->evp, EVP_md5(), nullptr) == 1;
}

Md5Digest::~Md5Digest() {
    EVP_MD_CTX_free(context_->evp);
}

void Md5Digest::add(const void* data, std::size_t size) {
    context_->ok = context_->ok && EVP_DigestUpdate(context_->evp, data, size) == 1;
}

std::optional<std::array<unsigned char, 16>> Md5Digest::finish() {
    std::array<unsigned char, 16> digest;
    if (!context_->ok || EVP_DigestFinal_ex(context_->evp, digest.data(), nullptr) != 1) {
        return std::nullopt;
    }
    context_->ok = false;
    return digest;
}

}  // namespace host
