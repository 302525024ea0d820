// One entry of the storage session's staging list.
#pragma once

#include <cstdint>
#include <string>

struct FileRecord {
    std::int32_t order = 0;          // 1 for the first record after StartCopyFile, then 2, 3, ...
    std::int32_t mode = 0;           // a CopyMode value
    std::int32_t hashAlgorithm = 0;  // 1 MD5, 0 SHA1
    std::int32_t fileSize = 0;       // 0 for entries without a host file
    std::uint32_t bytesCopied = 0;   // of a file split into chunks
    std::uint16_t partitionNumber = 0;
    std::uint16_t copyState = 0;  // 0 pending, 1 done, low 6 bits 2 = split in progress
    std::string source;
    std::string destination;
    std::string hash;  // 32 lowercase hexadecimal digits, or empty
};
