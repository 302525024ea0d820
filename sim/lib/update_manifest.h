// "update.xml", the manifest a host leaves in the drop box for a secure
// update: a KAVEL_Update root holding File entries, each with a Mode and the
// paths that mode needs, applied in document order.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavisim {

enum class EntryMode {
    FileCopy,
    FileAppend,
    FileMove,
    DirMove,
    FileDelete,
    DirDelete,
    DirMake,
    Ssib
};

struct ManifestEntry {
    std::string order;
    EntryMode mode = EntryMode::FileCopy;
    std::string hash;
    std::string algorithm;
    std::string source;       // <Source>: a drop-box path
    std::string sourceKavel;  // <SourceKAVEL>: a storage path
    std::string destination;  // <Destination>: a storage path
};

std::string modeName(EntryMode mode);

// Reads and checks the manifest; nothing with the reason when it is not
// well-formed or an entry lacks what its mode needs.
std::optional<std::vector<ManifestEntry>> readManifest(const std::string& bytes,
                                                       std::string* error);

}  // namespace tavisim
