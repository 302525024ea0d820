// Seam headers first: <windows.h> defines macros with the seam's constant names.
#include "host/digest.h"

#include <windows.h>
#include <bcrypt.h>

namespace host {

struct Md5Digest::Context {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
};

Md5Digest::Md5Digest() : context_(std::make_unique<Context>()) {
    context_->ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&context_->algorithm,
                                                              BCRYPT_MD5_ALGORITHM, nullptr, 0)) &&
                   BCRYPT_SUCCESS(BCryptCreateHash(context_->algorithm, &context_->hash, nullptr, 0,
                                                   nullptr, 0, 0));
}

Md5Digest::~Md5Digest() {
    if (context_->hash) {
        BCryptDestroyHash(context_->hash);
    }
    if (context_->algorithm) {
        BCryptCloseAlgorithmProvider(context_->algorithm, 0);
    }
}

void Md5Digest::add(const void* data, std::size_t size) {
    context_->ok = context_->ok && BCRYPT_SUCCESS(BCryptHashData(
                                       context_->hash, static_cast<PUCHAR>(const_cast<void*>(data)),
                                       static_cast<ULONG>(size), 0));
}

std::optional<std::array<unsigned char, 16>> Md5Digest::finish() {
    std::array<unsigned char, 16> digest;
    if (!context_->ok || !BCRYPT_SUCCESS(BCryptFinishHash(context_->hash, digest.data(),
                                                          static_cast<ULONG>(digest.size()), 0))) {
        return std::nullopt;
    }
    context_->ok = false;
    return digest;
}

}  // namespace host
