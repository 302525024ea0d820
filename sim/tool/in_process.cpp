#include "in_process.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

namespace simtool {

namespace {

// CPLDRIX_MACHINE set to `machine` while the object lives, the caller's
// value (or none) again afterwards.
class MachineVariable {
  public:
    explicit MachineVariable(const std::string& machine) {
        if (const char* const value = std::getenv("CPLDRIX_MACHINE")) {
            before_ = value;
        }
        ::setenv("CPLDRIX_MACHINE", machine.c_str(), 1);
    }
    ~MachineVariable() {
        if (before_) {
            ::setenv("CPLDRIX_MACHINE", before_->c_str(), 1);
        } else {
            ::unsetenv("CPLDRIX_MACHINE");
        }
    }
    MachineVariable(const MachineVariable&) = delete;
    MachineVariable& operator=(const MachineVariable&) = delete;

  private:
    std::optional<std::string> before_;
};

// The current folder `folder` while the object lives.
class CurrentFolder {
  public:
    explicit CurrentFolder(const std::filesystem::path& folder)
        : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~CurrentFolder() {
        std::error_code ignored;  // the caller's folder was there a moment ago
        std::filesystem::current_path(before_, ignored);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

  private:
    std::filesystem::path before_;
};

// What `stream` writes goes to `into` while the object lives.
class Captured {
  public:
    Captured(std::ostream& stream, std::ostringstream& into)
        : stream_(stream), before_(stream.rdbuf(into.rdbuf())) {}
    ~Captured() { stream_.rdbuf(before_); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

  private:
    std::ostream& stream_;
    std::streambuf* before_;
};

}  // namespace

Outcome runInProcess(const std::string& machine, const std::string& folder, const Args& args) {
    Outcome outcome;
    const Command command = args.empty() ? nullptr : findCommand(args.front());
    if (command == nullptr) {
        outcome.exitStatus = 2;
        outcome.standardError =
            "cpldrix-sim: unknown command '" + (args.empty() ? "" : args.front()) + "'\n";
        return outcome;
    }

    Args commandArgs(args.begin() + 1, args.end());
    // A package's installer calls cpldrix-sim. The package command names the
    // executable it runs in, which here is the caller's program: it is given
    // this build's cpldrix-sim instead, unless the caller chose one.
    if (args.front() == "package" &&
        std::find(commandArgs.begin(), commandArgs.end(), "--tool") == commandArgs.end()) {
        commandArgs.insert(commandArgs.end(), {"--tool", CPLDRIX_SIM_PROGRAM});
    }

    std::ostringstream out;
    std::ostringstream err;
    {
        // Set up in this order, given back in the reverse, also when the
        // command throws.
        const MachineVariable machineVariable(machine);
        const CurrentFolder currentFolder(folder);
        const Captured standardOutput(std::cout, out);
        const Captured standardError(std::cerr, err);
        outcome.exitStatus = command(commandArgs);
    }
    outcome.standardOutput = out.str();
    outcome.standardError = err.str();
    return outcome;
}

}  // namespace simtool
