// MD5 digests (RFC 1321) as 32 lowercase hexadecimal digits, of a file read
// through the host seam or of a text. The digest itself comes from the
// platform's library (host/digest.h), never from code of our own.
#pragma once

#include <string>

class Md5Hasher {
  public:
    // The digest of the file's bytes, or "-1" when it cannot be opened.
    [[nodiscard]] std::string hashFile(const std::string& path) const;
    [[nodiscard]] std::string hashString(const std::string& text) const;
};
