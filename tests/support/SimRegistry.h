// The registry of a simulated machine prepared from the test's own process:
// reg.exe add commands applied to the machine's registry file by the same code
// cpldrix-sim reg add runs (sim/tool/reg_args.h), in one locked change of the
// file. A case that prepares a dozen keys and values thus starts no process
// for them; under the sanitizers each cpldrix-sim process costs a tenth of a
// second of processor time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reg_args.h"

namespace simregistry {

// Applies `commands` ({"add", KEY, options...} each) in order to the registry
// file; false, with the file untouched, when one of them is not an add that
// reg.exe would take (its caller runs those through cpldrix-sim reg) or the
// file cannot be changed.
inline bool addToRegistry(const std::string& registryFile,
                          const std::vector<std::vector<std::string>>& commands) {
    std::vector<simtool::RegAddition> additions;
    for (const auto& command : commands) {
        std::optional<simtool::RegAddition> addition = simtool::regAddition(command);
        if (!addition) {
            return false;
        }
        additions.push_back(*addition);
    }
    return simtool::addToRegistryFile(registryFile, additions);
}

}  // namespace simregistry
