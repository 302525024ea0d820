// The simulated registry: keys with typed values in a human-readable file of
// the machine directory. Every change is a locked read-modify-write of the
// file, so the program, the package installer and cpldrix-sim see one registry.
#pragma once

#include <map>
#include <type_traits>
#include <string>
#include <vector>

#include "host/types.h"

namespace simhost {

struct RegistryValue {
    std::string name;
    host::Dword type = host::REG_NONE;
    std::vector<host::Byte> data;
};

struct RegistryKey {
    std::string path;  // full path with its root, e.g. HKEY_LOCAL_MACHINE\SOFTWARE\X
    bool isVolatile = false;
    std::vector<RegistryValue> values;  // in creation order

    RegistryValue* findValue(const std::string& name);
    void setValue(RegistryValue value);
    bool removeValue(const std::string& name);
};

class RegistryStore {
  public:
    // Parses the file text; unreadable lines are skipped.
    static RegistryStore parse(const std::string& text);
    std::string serialize() const;

    RegistryKey* find(const std::string& path);
    // Creates the key and any missing parents; `created` tells whether it is new.
    RegistryKey& create(const std::string& path, bool isVolatile, bool* created = nullptr);
    // Removes the key and everything below it; false when it does not exist.
    bool remove(const std::string& path);
    // Direct subkey names of `path`, in the store's (case-insensitive) order.
    std::vector<std::string> subkeys(const std::string& path) const;
    // Drops every volatile key, as a restart does.
    void dropVolatile();

    static std::string normalize(const std::string& path);  // case-folded key for lookups

  private:
    std::map<std::string, RegistryKey> keys_;  // by normalized path
};

// Runs `change` on the registry file under an exclusive lock and writes the
// result back when `change` returns true.
template <typename Change>
bool updateRegistryFile(const std::string& file, Change&& change);

bool loadRegistryFile(const std::string& file, RegistryStore* store);
bool lockedRegistryUpdate(const std::string& file, bool (*change)(RegistryStore&, void*),
                          void* context);

template <typename Change>
bool updateRegistryFile(const std::string& file, Change&& change) {
    return lockedRegistryUpdate(
        file,
        [](RegistryStore& store, void* context) {
            return (*static_cast<std::remove_reference_t<Change>*>(context))(store);
        },
        &change);
}

}  // namespace simhost
