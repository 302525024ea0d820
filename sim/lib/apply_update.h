// Carries out a checked manifest on the controller's partitions, all or
// nothing: every path is checked first, the entries are applied to staged
// twins of the partitions they touch, and only a run without failure replaces
// the partitions (and registers its tasks). A twin shares its files with the
// partition (hard links): an append grows the shared file, with an undo record
// that cuts it back should the batch not commit (ControllerStore::
// rollBackAppends), and only a change elsewhere in a file (a scenario's damage)
// copies that file first. So a batch costs what it writes, not the size of the
// partitions or of the files it grows.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store.h"
#include "update_manifest.h"

namespace tavisim {

struct UpdateInput {
    std::string dropBox;               // folder of the announced drop box
    std::set<std::string> partitions;  // names of the static partitions
    std::set<std::string> attached;    // those attached to the host right now
    // Scenario faults, for the first copied file whose destination contains
    // the text: `corrupt` damages its piece in the drop box before the
    // digests are checked (the update is refused), `damage` the copy the
    // update wrote (the controller does not notice).
    std::optional<std::string> corrupt;
    std::optional<std::string> damage;
    unsigned firstTask = 1;  // number of the first task record registered
};

struct UpdateResult {
    bool ok = false;
    std::string error;
    std::vector<std::string> log;    // one line per entry
    std::vector<std::string> tasks;  // task record files registered, under tasks/
    // Bytes copied to keep the partitions' old state: the files the batch
    // changed in place other than by appending (or every file it touches,
    // where the file system has no links).
    std::uintmax_t bytesKept = 0;
};

UpdateResult applyUpdate(const ControllerStore& store, const std::vector<ManifestEntry>& entries,
                         const UpdateInput& input);

}  // namespace tavisim
