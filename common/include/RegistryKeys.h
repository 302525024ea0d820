// Registry keys and values read, copied, put back and deleted whole through
// the host seam: the parts of the host registry guards (RegistryGuards.h)
// that do not log. The guards themselves log under the session's tag and
// stay in SecureKavel.cpp.
#pragma once

#include <string>
#include <vector>

#include "host/scoped.h"
#include "host/types.h"

// What the registry functions of the seam, and those below, return on success.
inline constexpr host::Long kRegistrySuccess = static_cast<host::Long>(host::ERROR_SUCCESS);

// One value as it was found before the run: whether it existed, and if so its
// type and bytes exactly, so that whatever was there (a DWORD of any value, a
// string, binary data) comes back as it was and a value that was not there is
// deleted again.
struct SavedValue {
    bool existed = false;
    host::Dword type = 0;
    std::vector<host::Byte> data;

    bool operator==(const SavedValue&) const = default;
};

// Opens `path`; `key` owns the key only when the open succeeds. ERROR_SUCCESS
// or the system error of the open.
host::Long openKey(host::HKey root, const char* path, host::Dword access, host::ScopedKey& key);

// Writes DWORD value `name`; true when it was written.
bool writeDword(host::HKey key, const char* name, host::Dword value);

// Whether `path` below `root` does not exist (in registry view `view`, 0 the
// program's own).
bool keyIsMissing(host::HKey root, const std::string& path, host::Dword view = 0);

// The levels of `path` below `root` that do not exist, outermost first: the
// keys a create of `path` would make.
std::vector<std::string> missingLevels(host::HKey root, const std::string& path,
                                       host::Dword view = 0);

// Whether the open `key` has neither values nor subkeys.
bool keyIsEmpty(host::HKey key);

// What became of a key a run made, asked to go once it is empty.
enum class EmptyKeyRemoval {
    kGone,     // not there (never made, or removed already)
    kInUse,    // it holds values or subkeys now: kept
    kRemoved,  // empty, and deleted
    kFailed,   // empty, but the delete failed
};
// Deletes the key at `path` below `root` (in registry view `view`) when it
// is empty.
EmptyKeyRemoval removeKeyIfEmpty(host::HKey root, const std::string& path, host::Dword view);

// Deletes `name` below `parent` with everything under it; ERROR_SUCCESS or the
// system error of the last delete.
host::Long deleteKeyTree(host::HKey parent, const char* name);

// Copies `source` with its values and subkeys to a new subkey `newName` of
// `destinationParent`; ERROR_SUCCESS or the system error that ended the copy.
[[nodiscard]] host::Long copyRegistryKey(host::HKey source, host::HKey destinationParent,
                                         const char* newName);

// Reads value `name` of the open `key` into `saved`, whatever its type and
// size; `saved.existed` tells whether it was there. True when it was read.
bool readSavedValue(host::HKey key, const char* name, SavedValue& saved);
// Puts `saved` back under `name`: its type and bytes, or no value at all when
// it did not exist. ERROR_SUCCESS (also for a value already absent) or the
// system error of the write or delete.
host::Long putBackSavedValue(host::HKey key, const char* name, const SavedValue& saved);
