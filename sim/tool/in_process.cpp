#include "in_process.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

namespace simtool {

Outcome runInProcess(const std::string& machine, const std::string& folder, const Args& args) {
    Outcome outcome;
    const Command command = args.empty() ? nullptr : findCommand(args.front());
    if (command == nullptr) {
        outcome.exitStatus = 2;
        outcome.standardError =
            "cpldrix-sim: unknown command '" + (args.empty() ? "" : args.front()) + "'\n";
        return outcome;
    }

    const char* const machineVariable = std::getenv("CPLDRIX_MACHINE");
    const std::optional<std::string> machineBefore =
        machineVariable ? std::optional<std::string>(machineVariable) : std::nullopt;
    const std::filesystem::path folderBefore = std::filesystem::current_path();
    ::setenv("CPLDRIX_MACHINE", machine.c_str(), 1);
    std::filesystem::current_path(folder);
    std::ostringstream out;
    std::ostringstream err;
    std::streambuf* const outBefore = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const errBefore = std::cerr.rdbuf(err.rdbuf());

    outcome.exitStatus = command(Args(args.begin() + 1, args.end()));

    // Released in the reverse order.
    std::cerr.rdbuf(errBefore);
    std::cout.rdbuf(outBefore);
    std::filesystem::current_path(folderBefore);
    if (machineBefore) {
        ::setenv("CPLDRIX_MACHINE", machineBefore->c_str(), 1);
    } else {
        ::unsetenv("CPLDRIX_MACHINE");
    }
    outcome.standardOutput = out.str();
    outcome.standardError = err.str();
    return outcome;
}

}  // namespace simtool
