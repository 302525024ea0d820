// reg add|delete|query arguments as Windows' reg.exe takes them (the subset
// the package installer uses), and what an add puts in the registry. Shared
// by cpldrix-sim reg and the tests that prepare a simulated machine's
// registry from their own process, so that both write the same file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "registry_store.h"

namespace simtool {

struct RegArgs {
    std::string key;                   // with its root spelled out
    std::optional<std::string> value;  // /v NAME, /ve gives ""
    bool allValues = false;            // /va
    bool recursive = false;            // /s
    std::string type = "REG_SZ";
    std::string data;
};

// `args` are OPERATION KEY [options]; false when reg.exe would not take them.
bool parseRegArgs(const std::vector<std::string>& args, RegArgs* r);

// The value named by /v or /ve with /t and /d; none when the data does not
// fit the type.
std::optional<simhost::RegistryValue> regValue(const RegArgs& r);

// A key that `reg add` creates (with its parents), and the value it sets.
struct RegAddition {
    std::string key;
    std::optional<simhost::RegistryValue> value;
};

// What `reg add` with `args` (add KEY [options]) puts in the registry; none
// when it is not an add or reg.exe would refuse it.
std::optional<RegAddition> regAddition(const std::vector<std::string>& args);

// The additions in order, in one locked change of the registry file.
bool addToRegistryFile(const std::string& registryFile, const std::vector<RegAddition>& additions);

}  // namespace simtool
