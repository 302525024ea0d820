// The registry of a simulated machine prepared from the test's own process:
// reg.exe add commands applied to the machine's registry file the way
// cpldrix-sim reg add applies them (a key created with its parents, a value
// set on it), in one locked change of the file. A case that prepares a dozen
// keys and values thus starts no process for them; under the sanitizers each
// cpldrix-sim process costs a tenth of a second of processor time.
// e2e HostRegistry.PreparedInProcessAsCpldrixSimWritesIt checks that the
// file comes out byte for byte as the same commands through cpldrix-sim give.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/types.h"
#include "registry_store.h"

namespace simregistry {

// The forms the preparations use: {"add", KEY, "/f"} and {"add", KEY, "/v",
// NAME, "/t", REG_SZ|REG_DWORD, "/d", DATA, "/f"}, KEY under HKLM or HKCU.
struct Addition {
    std::string key;  // with its root spelled out, as the registry file has it
    std::optional<simhost::RegistryValue> value;
};

inline std::optional<Addition> additionOf(const std::vector<std::string>& command) {
    if (command.size() < 3 || command[0] != "add" || command.back() != "/f") {
        return std::nullopt;
    }
    Addition out;
    const std::string& key = command[1];
    if (key.rfind("HKLM\\", 0) == 0) {
        out.key = "HKEY_LOCAL_MACHINE" + key.substr(4);
    } else if (key.rfind("HKCU\\", 0) == 0) {
        out.key = "HKEY_CURRENT_USER" + key.substr(4);
    } else {
        return std::nullopt;
    }
    if (command.size() == 3) {
        return out;
    }
    if (command.size() != 9 || command[2] != "/v" || command[4] != "/t" || command[6] != "/d") {
        return std::nullopt;
    }
    simhost::RegistryValue value;
    value.name = command[3];
    const std::string& data = command[7];
    if (command[5] == "REG_SZ") {
        value.type = host::REG_SZ;
        value.data.assign(data.begin(), data.end());
        value.data.push_back(0);
    } else if (command[5] == "REG_DWORD") {
        char* end = nullptr;
        const unsigned long long number = std::strtoull(data.c_str(), &end, 0);
        if (data.empty() || *end != '\0') {
            return std::nullopt;
        }
        value.type = host::REG_DWORD;
        for (unsigned i = 0; i < 4; ++i) {
            value.data.push_back(static_cast<host::Byte>(number >> (8 * i)));
        }
    } else {
        return std::nullopt;
    }
    out.value = value;
    return out;
}

// Applies `commands` in order to the registry file; false, with the file
// untouched, when one of them is of another form (its caller runs those
// through cpldrix-sim reg) or the file cannot be changed.
inline bool addToRegistry(const std::string& registryFile,
                          const std::vector<std::vector<std::string>>& commands) {
    std::vector<Addition> additions;
    for (const auto& command : commands) {
        std::optional<Addition> addition = additionOf(command);
        if (!addition) {
            return false;
        }
        additions.push_back(*addition);
    }
    return simhost::updateRegistryFile(registryFile, [&](simhost::RegistryStore& store) {
        for (const Addition& addition : additions) {
            simhost::RegistryKey& key = store.create(addition.key, false);
            if (addition.value) {
                key.setValue(*addition.value);
            }
        }
        return true;
    });
}

}  // namespace simregistry
