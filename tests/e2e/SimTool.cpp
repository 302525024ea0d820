#include "SimTool.h"

#include <gtest/gtest.h>

#include <sstream>

#include "FileText.h"
#include "RunLogs.h"
#include "machine.h"

RunResult sim(const Workspace& w, const std::vector<std::string>& args) {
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
