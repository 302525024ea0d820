// MD5 digests (RFC 1321) as 32 lower-case hexadecimal digits, from the
// platform's crypto library (host/digest.h: OpenSSL's EVP on Linux, CNG on
// Windows), the same piece the program computes its digests with.
#pragma once

#include <optional>
#include <string>

namespace tavisim {

std::optional<std::string> md5OfText(const std::string& text);
std::optional<std::string> md5OfFile(const std::string& path);

}  // namespace tavisim
