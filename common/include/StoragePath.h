// Paths of the controller's storage ("kav022/1234/a.bin": the partition's
// name, then the path inside it) as the drop box and the read-back see them.
#pragma once

#include <string>

// The part of a storage path after its first "/" (the whole path without one).
std::string afterPartition(const std::string& path);

// `path` with every "/" turned into "\".
std::string withBackslashes(std::string path);

// The file name of a host path: what follows its last backslash.
std::string fileNameOf(const std::string& path);
