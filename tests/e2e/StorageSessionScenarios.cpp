// The storage session seen from outside: what the controller receives when a
// run opens and ends a session, the storage log's dumps, the registry after
// the run, and the update refused by controllers whose storage is unusable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "HostRegistry.h"
#include "RunLogs.h"
#include "Scenario.h"
#include "SimTool.h"
#include "UpdateRun.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A machine with a healthy controller and the package cpldrix-sim writes for
// the build under test; `controller` are extra `set` arguments.
void prepare(const Workspace& w, const std::vector<std::vector<std::string>>& controller = {}) {
    ASSERT_NO_FATAL_FAILURE(startController(w));
    for (const auto& setting : controller) {
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), setting.begin(), setting.end());
        ASSERT_EQ(sim(w, args).exitStatus, 0);
    }
    writePackage(w);
}

// The controller saw exactly one session: started with the extended start,
// every slot's name read, every slot detached, ended.
void healthySession(const Workspace& w, const std::vector<RunResult>& r) {
    EXPECT_EQ(r[0].exitStatus, 0);
    EXPECT_EQ(r[0].standardOutput, "\n");
    EXPECT_THAT(
        requestNames(w),
        ElementsAre("Presence", "TAVIPMGetSystemInfoParameter", "Presence", "AccessState",
                    "BeginKAVELSessionExtended", "Getpartitionindexinfo", "GetPartitionInfo",
                    "GetPartitionInfo", "GetPartitionInfo", "GetPartitionInfo", "GetPartitionInfo",
                    "GetPartitionInfo", "GetPartitionInfo", "GetPartitionInfo", "DetachPartitions",
                    "EndKAVELSession"));
    std::vector<std::string> expectedInfo;
    std::string handle;
    for (const auto& [name, bytes] : requests(w)) {
        if (name == "BeginKAVELSessionExtended") {
            // Flag 2 and the timeout 1200 (0x04b0).
            EXPECT_EQ(bytes, "c0 a2 12 02 b0 04 00 00");
        } else if (name == "Getpartitionindexinfo") {
            handle = bytes.substr(9, 5);
        } else if (name == "GetPartitionInfo") {
            expectedInfo.push_back(bytes);
        } else if (name == "DetachPartitions") {
            EXPECT_EQ(bytes, "c0 a2 06 " + handle + " 00 ff 00 00 00 ff 00 00");
        } else if (name == "EndKAVELSession") {
            EXPECT_EQ(bytes, "c0 a2 01 " + handle + " 00 00");
        }
    }
    ASSERT_EQ(expectedInfo.size(), 8u);
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(expectedInfo[slot],
                  "c0 a2 04 " + handle + " 00 0" + std::to_string(slot) + " 00 00");
    }

    // The storage log: dumps of every request and response, in its line format.
    const std::string log = logFile(w, "VOSK_DBG.log");
    EXPECT_THAT(log, HasSubstr(": Debug message logging started.\n"));
    EXPECT_THAT(log, HasSubstr(":   IPMIRequest[ 0xc0 0xad 0x00 0x00]\n"));
    EXPECT_THAT(log, HasSubstr(": BeginKAVELSessionExtended IPMIRequest[ 0xc0 0xa2 0x12 0x02 "
                               "0xb0 0x04 0x00 0x00]\n"));
    EXPECT_THAT(log, HasSubstr(": DetachPartitions IPMIRequest[ 0xc0 0xa2 0x06"));
    EXPECT_THAT(log, HasSubstr(" 0x00 0xff 0x00 0x00 0x00 0xff 0x00 0x00]\n"));
    EXPECT_THAT(log, HasSubstr(": Session started successfully using BeginKAVELSessionExtended "
                               "command\n"));
    EXPECT_THAT(log, HasSubstr(": EndKavelSession succeeded\n"));
    const std::regex dumpLine(
        R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\] : \.\.\\\.\.\\common\\source\\IPMIRequest:\d+:  IPMIResponse\[( 0x[0-9a-f]{2})+\])");
    int responses = 0;
    for (const std::string& line : lines(log)) {
        if (line.find("IPMIResponse[") != std::string::npos &&
            line.find("PollKavelCmdComplete") == std::string::npos) {
            EXPECT_TRUE(std::regex_match(line, dumpLine)) << line;
            ++responses;
        }
    }
    EXPECT_EQ(responses, 15);  // every request but the generation call
    expectRegistryAsBefore(w);
}

void updateRefused(const Workspace& w, const std::vector<RunResult>& r, const char* reason) {
    EXPECT_EQ(r[0].exitStatus, 0);
    EXPECT_THAT(r[0].standardOutput, HasSubstr("<Message id=\"63\">"));
    EXPECT_THAT(r[0].standardOutput, HasSubstr("<RebootRequired>1</RebootRequired>"));
    const std::string log = componentLog(w);
    EXPECT_THAT(log, HasSubstr(std::string(":") + reason + "\n"));
    EXPECT_THAT(log, HasSubstr(":CPLD RIX VOSK Initialization failed\n"));
    EXPECT_THAT(log, Not(HasSubstr("VOSK initialized successfully")));
    // The inventory does not depend on the session.
    EXPECT_THAT(r[1].standardOutput, HasSubstr("version=\"1.0.5\""));
    EXPECT_THAT(r[1].standardOutput, HasSubstr("<Message id=\"0\">"));
    expectRegistryAsBefore(w);
}

const std::vector<Scenario> kStorageSessionScenarios = {
    {"HealthySessionOnAMachineWithoutAutoplayValues",
     [](const Workspace& w) {
         prepare(w);
         prepareRegistry(w, false);
     },
     {{"-x", "-d"}},
     healthySession,
     true},
    {"HealthySessionOnAMachineWithEveryAutoplayValue",
     [](const Workspace& w) {
         prepare(w);
         prepareRegistry(w, true);
     },
     {{"-x", "-d"}},
     healthySession,
     false},
    {"DisabledStorageRefusesTheUpdate",
     [](const Workspace& w) {
         prepare(w, {{"access-state", "1"}});
         prepareRegistry(w, false);
     },
     {{"-u", "-d"}, {"-i"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         updateRefused(w, r, "Could not init Secure Kavel");
         // No session was started: nothing to end.
         EXPECT_THAT(requestNames(w), Not(::testing::Contains("BeginKAVELSessionExtended")));
         EXPECT_THAT(requestNames(w), Not(::testing::Contains("EndKAVELSession")));
     },
     true},
    {"ReducedStorageRefusesTheUpdate",
     [](const Workspace& w) {
         prepare(w, {{"presence-kind", "1"}});
         prepareRegistry(w, false);
     },
     {{"-u", "-d"}, {"-i"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         updateRefused(w, r, "Full Kavel System not found");
         // Each run opened its session all the same, and ended it.
         std::vector<std::string> names = requestNames(w);
         EXPECT_EQ(std::count(names.begin(), names.end(), "BeginKAVELSessionExtended"), 2);
         EXPECT_EQ(std::count(names.begin(), names.end(), "EndKAVELSession"), 2);
     },
     false},
};

}  // namespace

CPLDRIX_SCENARIO_SUITE(StorageSession, kStorageSessionScenarios);
