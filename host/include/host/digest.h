// MD5 (RFC 1321) from the platform's own library: CNG on Windows, OpenSSL's
// EVP interface on the simulated machine. The program never computes a digest
// itself; this is the only place it asks for one.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

namespace host {

class Md5Digest {
  public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    void add(const void* data, std::size_t size);
    // The 16 digest bytes; nothing when the library failed at any step.
    [[nodiscard]] std::optional<std::array<unsigned char, 16>> finish();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace host
