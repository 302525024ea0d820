#include "SimTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FileText.h"
#include "RunLogs.h"
#include "in_process.h"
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

// Runs cpldrix-sim's command in this process, on the case's machine and in
// the case's folder, its output kept beside the other runs' output as a
// process's would be.
RunResult simInProcess(const Workspace& w, const std::vector<std::string>& args) {
    const simtool::Outcome outcome =
        simtool::runInProcess(w.machine().string(), w.root().string(), args);
    RunResult result;
    result.exitStatus = outcome.exitStatus;
    result.standardOutput = outcome.standardOutput;
    result.standardError = outcome.standardError;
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
