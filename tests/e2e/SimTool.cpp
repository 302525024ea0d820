#include "SimTool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "FileText.h"
#include "RunLogs.h"
#include "commands.h"
#include "machine.h"

namespace fs = std::filesystem;

namespace {

// The commands that only prepare a case's machine and package. They run in
// this process, with cpldrix-sim's own code: a process each would cost a
// start of the program under test's build, a sanitizer's among them, several
// times per case, and check nothing more (the tool's own tests run them as
// processes). In this process the same sanitizers watch them.
bool preparesTheMachine(const std::string& command) {
    return command == "init" || command == "set" || command == "scenario" || command == "package";
}

// Runs cpldrix-sim's command in this process as the program would run it: on
// the case's machine, in the case's folder, its output captured. What the
// process had (machine variable, folder, streams) is restored after.
RunResult simInProcess(const Workspace& w, const std::vector<std::string>& args) {
    const char* previousMachine = std::getenv("CPLDRIX_MACHINE");
    const std::optional<std::string> machineBefore =
        previousMachine ? std::optional<std::string>(previousMachine) : std::nullopt;
    const fs::path folderBefore = fs::current_path();
    ::setenv("CPLDRIX_MACHINE", w.machine().c_str(), 1);
    fs::current_path(w.root());

    std::ostringstream out;
    std::ostringstream err;
    std::streambuf* const outBefore = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const errBefore = std::cerr.rdbuf(err.rdbuf());
    simtool::Args commandArgs(args.begin() + 1, args.end());
    if (args.front() == "package") {
        // The package's installer runs cpldrix-sim, not this test program.
        commandArgs.insert(commandArgs.end(), {"--tool", CPLDRIX_SIM_BIN});
    }
    RunResult result;
    result.exitStatus = simtool::findCommand(args.front())(commandArgs);
    std::cerr.rdbuf(errBefore);
    std::cout.rdbuf(outBefore);

    fs::current_path(folderBefore);
    if (machineBefore) {
        ::setenv("CPLDRIX_MACHINE", machineBefore->c_str(), 1);
    } else {
        ::unsetenv("CPLDRIX_MACHINE");
    }
    result.standardOutput = out.str();
    result.standardError = err.str();
    // Beside the other runs' output, as a process's would be.
    std::ofstream(w.root() / ("sim-" + args.front() + ".stdout")) << result.standardOutput;
    std::ofstream(w.root() / ("sim-" + args.front() + ".stderr")) << result.standardError;
    return result;
}

}  // namespace

RunResult sim(const Workspace& w, const std::vector<std::string>& args) {
    if (preparesTheMachine(args.front())) {
        return simInProcess(w, args);
    }
    std::vector<std::string> argv = {CPLDRIX_SIM_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, w.root(), {"CPLDRIX_MACHINE=" + w.machine().string()}, w.root(),
                      "sim-" + args.front());
}

void startController(const Workspace& w) {
    ASSERT_EQ(sim(w, {"init"}).exitStatus, 0);
    simhost::Machine machine(w.machine().string());
    simhost::MachineInfo info = machine.info();
    info.virtualClock = true;
    ASSERT_TRUE(machine.setInfo(info));
}

void writePackage(const Workspace& w, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"package", w.package().string()};
    args.insert(args.end(), options.begin(), options.end());
    if (w.build() == Build::kWine) {
        args.push_back("--windows");
    }
    ASSERT_EQ(sim(w, args).exitStatus, 0);
}

std::vector<std::pair<std::string, std::string>> requests(const Workspace& w) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& line : lines(fileText(w.machine() / "controller" / "requests.log"))) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        if (fields.size() >= 4 && fields[1] == ">") {
            out.emplace_back(fields[2], fields[3]);
        }
    }
    return out;
}
