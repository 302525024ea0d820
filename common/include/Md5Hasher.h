// MD5 digests (RFC 1321) as 32 lowercase hexadecimal digits, of a file read
// through the host seam or of a text. The digest itself comes from the
// platform's library (host/digest.h), never from code of our own.
#pragma once

#include <string>

namespace host {
class FileStream;
}

class Md5Hasher {
  public:
    // The digest of the file's bytes, or "-1" when it cannot be opened.
    [[nodiscard]] std::string hashFile(const std::string& path) const;
    // The same, read through `file`, which it opens so that nobody else may
    // write, delete or rename the file for as long as `file` stays open: the
    // digest stays the file's. "-1" when it cannot be opened so (someone has
    // it open for writing, too).
    [[nodiscard]] std::string hashHeldFile(const std::string& path, host::FileStream& file) const;
    [[nodiscard]] std::string hashString(const std::string& text) const;
};
