// The platform's MD5 computation behind md5.h: md5_openssl.cpp defines it
// over OpenSSL's EVP on Linux, md5_cng.cpp over CNG on Windows.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

namespace tavisim {

class Md5Digest {
  public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    void add(const void* data, std::size_t size);
    // The digest; nullopt when any step of the crypto library failed.
    std::optional<std::array<unsigned char, 16>> finish();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace tavisim
