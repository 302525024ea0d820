// Field replay beyond the fault table (UpdateFaultScenarios replays each of
// its classes): a log edited by hand is followed to the changed outcome, a
// program that leaves the log is reported with the request, both byte rows
// and the log lines around it, logs that cannot be replayed leave the
// machine as it was, and the Linux build's logs replayed with the Windows
// build make the same run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "FieldReplay.h"
#include "FileText.h"
#include "SimTool.h"
#include "UpdateRun.h"

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

// A successful update of the Linux build with -d; its logs collected.
fs::path fieldRun(const Workspace& w, const std::string& rules = "") {
    prepareUpdate(w, rules);
    keepPackageFiles(w);
    const RunResult run = w.run(Build::kLinux, {"-u", "-d"}, "field");
    EXPECT_EQ(run.standardOutput, executionDocument("1234", kInstalled, 0, kSuccessMessage));
    return collectLogs(w);
}

// The N-th (from 1) answer to a request named `name`: its completion code set
// to `code` (two hex digits), as an engineer would edit the log.
void editCompletion(const fs::path& log, const std::string& name, int n, const std::string& code) {
    std::string text = fileText(log);
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = text.find(name + " IPMIRequest[", at + 1);
        ASSERT_NE(at, std::string::npos);
    }
    const std::size_t response = text.find(" IPMIResponse[ 0xc4 0xa2 0x", at);
    ASSERT_NE(response, std::string::npos);
    text.replace(response + std::string(" IPMIResponse[ 0xc4 0xa2 0x").size(), 2, code);
    std::ofstream(log, std::ios::binary | std::ios::trunc) << text;
}

TEST(FieldReplay, HandEditedAnswerIsFollowedToItsOutcome) {
    Workspace field("FieldReplay", "HandEditedField");
    const fs::path logs = fieldRun(field);
    // The last hash part of the first secure copy, refused with OVERFLOW.
    ASSERT_NO_FATAL_FAILURE(editCompletion(logs / "VOSK_DBG.log", "SecureKAVELUpdate", 5, "04"));

    Workspace w("FieldReplay", "HandEditedReplay");
    ASSERT_NO_FATAL_FAILURE(prepareReplay(w, field));
    ASSERT_EQ(sim(w, {"replay", logs.string()}).exitStatus, 0);
    const RunResult run = w.run(Build::kLinux, {"-u", "-d"}, "replayed");
    EXPECT_EQ(run.standardOutput, executionDocument("1234", kInstalled, 24, kCopyMessage));
    EXPECT_THAT(fileText(w.package() / "CPLDRIX.log"), HasSubstr("CompleteCopyFile Error : 24"));
    // A refused copy changed nothing on the controller: the next reboot
    // keeps the installed version.
    EXPECT_THAT(registeredTasks(w), ::testing::IsEmpty());
    EXPECT_EQ(versionAfterReboot(w), kInstalled);
    // The failed copy takes the program off the logged path (no read-back):
    // the report says so.
    EXPECT_THAT(sim(w, {"replay", "--report"}).standardOutput, HasSubstr("differed from the log"));
}

TEST(FieldReplay, ProgramThatLeavesTheLogIsReportedWhereItDid) {
    Workspace field("FieldReplay", "LeftField");
    const fs::path logs = fieldRun(field);
    // Another package: its drop box is sized for a larger image.
    Workspace w("FieldReplay", "LeftReplay");
    ASSERT_NO_FATAL_FAILURE(prepareReplay(w, field));
    fs::resize_file(w.package() / "payload" / (std::string("cpld_") + kStaged + ".jbc"), 3 << 20);
    ASSERT_EQ(sim(w, {"replay", logs.string()}).exitStatus, 0);
    const RunResult run = w.run(Build::kLinux, {"-u", "-d"}, "replayed");
    // From there the controller answers for itself, so the run goes on.
    EXPECT_EQ(run.standardOutput, executionDocument("1234", kInstalled, 0, kSuccessMessage));

    const std::string report = sim(w, {"replay", "--report"}).standardOutput;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        report, m,
        std::regex("the program's request ([0-9]+) differed from the log \\(log line ([0-9]+), "
                   "CreateDynamicPartition\\)")))
        << report;
    EXPECT_THAT(report, HasSubstr("followed: " + std::to_string(std::stoi(m[1]) - 1) + " of "));
    // Both byte rows differ in the size only (bytes 5 and 6).
    EXPECT_THAT(report, HasSubstr("  logged: 0xc0 0xa2 0x07 0x1a 0x00 0x22 0x00 0x53"));
    EXPECT_THAT(report, MatchesRegex("(.|\n)*  actual: 0xc0 0xa2 0x07 0x1a 0x00 0x[0-9a-f]{2} "
                                     "0x[0-9a-f]{2} 0x53(.|\n)*"));
    EXPECT_THAT(report, Not(HasSubstr("actual: 0xc0 0xa2 0x07 0x1a 0x00 0x22 0x00 ")));
    // The logged request's line, marked among its neighbours.
    EXPECT_THAT(report, HasSubstr("> " + std::string(m[2]) + ": ["));
    EXPECT_THAT(report, HasSubstr("CreateDynamicPartition IPMIRequest["));
}

TEST(FieldReplay, LogsThatCannotBeReplayedLeaveTheMachineAsItWas) {
    Workspace field("FieldReplay", "UnreplayableField");
    const fs::path logs = fieldRun(field);
    const std::string whole = fileText(logs / "VOSK_DBG.log");
    std::string withoutDumps;
    std::istringstream in(whole);
    for (std::string line; std::getline(in, line);) {
        if (line.find("IPMIRequest") == std::string::npos &&
            line.find("IPMIResponse") == std::string::npos) {
            withoutDumps += line + "\n";
        }
    }
    struct Case {
        std::string name;
        std::string content;  // of VOSK_DBG.log; empty: no file at all
        std::string why;
    };
    const std::vector<Case> cases = {
        {"NoRequestDumps", withoutDumps, "holds no controller requests"},
        {"CutOff", whole.substr(0, whole.size() / 2), "cut off"},
        {"Foreign", field.readFile("package.xml"), "is not a storage log"},
        {"Missing", "", "cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w("FieldReplay", "Unreplayable" + c.name);
        ASSERT_NO_FATAL_FAILURE(prepareReplay(w, field));
        const fs::path given = w.root() / "given";
        fs::create_directories(given);
        if (!c.content.empty()) {
            std::ofstream(given / "VOSK_DBG.log", std::ios::binary) << c.content;
        }
        const auto before = filesBelow(controllerFolder(w));
        const std::string state = fileText(controllerFolder(w) / "state.txt");
        const RunResult r = sim(w, {"replay", given.string()});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_THAT(r.standardError, MatchesRegex("cpldrix-sim: cannot replay [^\n]*\n"));
        EXPECT_THAT(r.standardError, HasSubstr(c.why));
        EXPECT_EQ(filesBelow(controllerFolder(w)), before);
        EXPECT_EQ(fileText(controllerFolder(w) / "state.txt"), state);
    }
}

// The Linux build's logs, replayed with the Windows build under Wine: a
// clean update, and one whose requests were retried and whose secure copy
// ran in the background.
TEST(FieldReplayWine, LinuxLogsReplayedWithTheWindowsBuild) {
    CPLDRIX_SKIP_WITHOUT_WINE(Build::kWine);
    for (const std::string& rules :
         {std::string(), std::string("GetPartitionInfo@3 transport 3 3 0\n"
                                     "SecureKAVELUpdate@5 pending 2 0\n")}) {
        SCOPED_TRACE(rules);
        Workspace field("FieldReplayWine", rules.empty() ? "CleanField" : "RetriedField");
        prepareUpdate(field, rules);
        keepPackageFiles(field);
        const RunResult run = field.run(Build::kLinux, {"-u", "-d"}, "field");
        ASSERT_NO_FATAL_FAILURE(expectReplayReproduces(field, run, Build::kWine, requests(field)));
    }
}

}  // namespace
