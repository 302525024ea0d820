// Runs that meet on one host: an inventory started while an update runs waits
// for it and both end as if alone; a run that waits past its bound changes
// nothing; a standard user who holds the lock's old name holds back nothing;
// an installer that outlives its wait does not outlive the run; and a
// document that cannot be written in full never exits 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FileText.h"
#include "HostRegistry.h"
#include "ProcessTree.h"
#include "RunLockNamespace.h"
#include "RunLogs.h"
#include "Scenario.h"
#include "SimTool.h"
#include "UpdateRun.h"
#include "sim_host.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// The name every run used to lock on, which any account can make.
const char* const kGlobalRunLock = "Global\\cpldrix.run";
const char* const kSuccessMessage = "The operation completed successfully.";
const char* const kStorageMessage = "The controller's storage is not available for an update.";
const char* const kVersionMessage =
    "The installed CPLD version could not be read from the controller.";

std::string document(const std::string& root, const std::string& space, const std::string& id,
                     const std::string& version, int status, const std::string& message,
                     const std::string& tail) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + root + " lang=\"en\"><Device" + space +
           "componentID=\"" + id + "\" display=\"CPLD\"><Application componentType=\"FRMW\" " +
           "version=\"" + version + "\" display=\"CPLD Firmware \"><SPStatus result=\"" +
           (status == 0 ? "true" : "false") + "\"><Message id=\"" + std::to_string(status) + "\">" +
           message + "</Message></SPStatus>\t</Application></Device>" + tail + "</" + root + ">";
}

std::string execution(const std::string& id, const std::string& version, int status,
                      const std::string& message) {
    return document("SVMExecution", " ", id, version, status, message,
                    "<RebootRequired>1</RebootRequired>");
}

std::string inventory(const std::string& id, const std::string& version, int status,
                      const std::string& message) {
    return document("SVMInventory", "  ", id, version, status, message, "");
}

// A healthy controller at CPLD 2.0.17 and the package of 2.0.18, the registry
// as a Windows machine has it (kept for expectRegistryAsBefore).
void prepareHost(const Workspace& w) {
    ASSERT_NO_FATAL_FAILURE(startController(w));
    ASSERT_EQ(sim(w, {"set", "cpld-version", "2.0.17"}).exitStatus, 0);
    writePackage(w);
    prepareRegistry(w, false);
}

// The controller's session requests in order: each session ends before the
// next one begins.
std::vector<std::string> sessionRequests(const Workspace& w) {
    std::vector<std::string> names;
    for (const auto& request : requests(w)) {
        if (request.first == "BeginKAVELSessionExtended" || request.first == "EndKAVELSession") {
            names.push_back(request.first);
        }
    }
    return names;
}

class RunOverlap : public ::testing::TestWithParam<Build> {
  protected:
    void SetUp() override { CPLDRIX_SKIP_WITHOUT_WINE(GetParam()); }
};

// The update is held by its controller at the start of its session, so it
// holds the host; the inventory starts then, and the update goes on only once
// the inventory says it waits: the two overlap on every machine, however fast
// or slow. The inventory waits, then runs as if alone.
TEST_P(RunOverlap, InventoryStartedDuringAnUpdateWaitsForIt) {
    const Build build = GetParam();
    Workspace w("RunOverlap", build == Build::kWine ? "Wine" : "Linux", build);
    ASSERT_NO_FATAL_FAILURE(prepareHost(w));
    const std::filesystem::path controller = w.machine() / "controller";
    std::ofstream(w.root() / "scenario.txt") << "BeginKAVELSessionExtended@1 hold release\n";
    ASSERT_EQ(sim(w, {"scenario", (w.root() / "scenario.txt").string()}).exitStatus, 0);
    // The inventory's wait on the held lock gets all the real time it needs.
    simhost::Machine machine(w.machine().string());
    simhost::MachineInfo info = machine.info();
    info.otherProcessChanceMs = 600000;
    ASSERT_TRUE(machine.setInfo(info));

    RunResult update, second;
    std::atomic<bool> updateEnded{false}, inventoryEnded{false};
    std::thread first([&] {
        update = w.run(build, {"-u", "-o=update.xml"}, "update");
        updateEnded = true;
    });
    const bool updateHeld =
        waitFor([&] { return updateEnded || std::filesystem::exists(controller / "release.held"); },
                600) &&
        !updateEnded;
    std::thread inventoryRun([&] {
        second = w.run(build, {"-i", "-d", "-o=inventory.xml"}, "inventory");
        inventoryEnded = true;
    });
    const bool inventoryWaits =
        waitFor(
            [&] {
                return inventoryEnded ||
                       fileText(w.root() / "inventory.stderr").find("waiting up to 60 minutes") !=
                           std::string::npos;
            },
            600) &&
        !inventoryEnded;
    std::ofstream(controller / "release") << "go\n";
    first.join();
    inventoryRun.join();
    ASSERT_TRUE(updateHeld) << "the update never reached its session";
    ASSERT_TRUE(inventoryWaits) << "the inventory never said it waits";

    EXPECT_EQ(update.exitStatus, 0);
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_EQ(w.readFile("update.xml"),
              execution("1234", "2.0.17", 0, kSuccessMessage) + lineEnd(w));
    EXPECT_EQ(w.readFile("inventory.xml"),
              inventory("1234", "2.0.17", 0, kSuccessMessage) + lineEnd(w));
    expectRegistryAsBefore(w);
    EXPECT_THAT(sessionRequests(w),
                ::testing::ElementsAre("BeginKAVELSessionExtended", "EndKAVELSession",
                                       "BeginKAVELSessionExtended", "EndKAVELSession"));
    const std::string log = componentLog(w);
    EXPECT_THAT(log, ::testing::ContainsRegex(
                         "\\.\\.\\\\\\.\\.\\\\src\\\\CPLDMain:[0-9]+:Waited [0-9]+ ms for "
                         "another run of the program to end\n"));
}

INSTANTIATE_TEST_SUITE_P(Builds, RunOverlap, ::testing::Values(Build::kLinux, Build::kWine),
                         [](const auto& info) {
                             return info.param == Build::kWine ? "Wine" : "Linux";
                         });

// Another run holds the host past the hour the lock waits (here the test
// itself holds it, and the virtual clock makes the hour pass at once): the
// update and the inventory report that they could not run, and change
// nothing: no registry value, no installer, no controller request. Once the
// lock is free, the next update works.
TEST(RunLockBound, RunPastTheBoundChangesNothing) {
    Workspace w("RunLockBound", "RunPastTheBoundChangesNothing");
    ASSERT_NO_FATAL_FAILURE(prepareHost(w));
    simhost::Machine machine(w.machine().string());
    // The waits on the holder get a short real-time allowance; the default
    // comes back before the next run, whose installer (a real process) may
    // need far longer than that on a busy machine.
    const simhost::MachineInfo usual = machine.info();
    simhost::MachineInfo shortWaits = usual;
    shortWaits.otherProcessChanceMs = 300;
    ASSERT_TRUE(machine.setInfo(shortWaits));
    std::remove((w.machine() / "controller" / "requests.log").c_str());

    auto holder = std::make_unique<simhost::SimHost>(machine);
    auto lockNamespace = std::make_unique<RunLockNamespace>(*holder);
    host::Handle lock = lockNamespace->createLock(1);
    ASSERT_EQ(holder->GetLastError(), host::ERROR_SUCCESS);

    const RunResult update = w.run(Build::kLinux, {"-u", "-d"}, "update");
    const std::string updateLog = componentLog(w);
    const RunResult inventoryRun = w.run(Build::kLinux, {"-i"}, "inventory");

    EXPECT_EQ(update.exitStatus, 0);
    EXPECT_EQ(update.standardOutput, execution("", "", 63, kStorageMessage) + "\n");
    EXPECT_EQ(inventoryRun.exitStatus, 0);
    EXPECT_EQ(inventoryRun.standardOutput, inventory("1234", "", 15, kVersionMessage) + "\n");
    expectRegistryAsBefore(w);
    EXPECT_THAT(requests(w), IsEmpty());
    EXPECT_FALSE(std::ifstream(w.machine() / "processes.log").good());
    EXPECT_THAT(updateLog, HasSubstr(":Another run of the program still holds the run lock after "
                                     "3600000 ms; this run changes nothing on the host\n"));
    EXPECT_THAT(updateLog, HasSubstr(":The run lock's holder runs as SYSTEM or as a member of the "
                                     "Administrators group, the only accounts its namespace "
                                     "admits\n"));
    EXPECT_THAT(updateLog, HasSubstr(":Storage session not opened: another run holds the host\n"));
    EXPECT_THAT(updateLog, HasSubstr(":CPLD RIX VOSK Initialization failed\n"));

    EXPECT_TRUE(holder->ReleaseMutex(lock));
    EXPECT_TRUE(holder->CloseHandle(lock));
    ASSERT_TRUE(machine.setInfo(usual));
    const RunResult next = w.run(Build::kLinux, {"-u"}, "next");
    EXPECT_EQ(next.standardOutput, execution("1234", "2.0.17", 0, kSuccessMessage) + "\n");
    expectRegistryAsBefore(w);
}

// A run killed while it held the host, with another run waiting for it,
// leaves the lock abandoned: the next run takes it over, says so, and works.
TEST(RunLockBound, LockOfAKilledRunIsTakenOver) {
    Workspace w("RunLockBound", "LockOfAKilledRunIsTakenOver");
    ASSERT_NO_FATAL_FAILURE(prepareHost(w));
    simhost::SimHost waiting{simhost::Machine(w.machine().string())};
    RunLockNamespace waitingNamespace(waiting);
    {
        simhost::SimHost killed{simhost::Machine(w.machine().string())};
        RunLockNamespace killedNamespace(killed);
        ASSERT_NE(killedNamespace.createLock(1), nullptr);
        ASSERT_NE(waitingNamespace.createLock(0), nullptr);
    }
    const RunResult run = w.run(Build::kLinux, {"-i", "-d"});
    EXPECT_EQ(run.standardOutput, inventory("1234", "2.0.17", 0, kSuccessMessage) + "\n");
    EXPECT_THAT(componentLog(w),
                ::testing::ContainsRegex(":Waited 0 ms; an earlier run of the program ended "
                                         "without releasing the run lock, this run goes on\n"));
}

// A standard user made the lock's old global name first, lets nobody open
// it and holds it: the update takes its own lock, in the namespace no
// standard user can enter, and stages the image as if alone.
TEST(RunLockBound, StandardUserHoldingTheOldNameHoldsBackNoUpdate) {
    Workspace w("RunLockBound", "StandardUserHoldingTheOldNameHoldsBackNoUpdate");
    ASSERT_NO_FATAL_FAILURE(prepareHost(w));
    // The machine's usual real-time allowance stays: the update's installer
    // is a real process that must finish within it on a busy machine, and
    // an update held back would still give up once it has passed.
    simhost::Machine machine(w.machine().string());
    simhost::SimHost squatter(machine);
    squatter.setAccount(simhost::Account::kUser);
    void* denyAll = nullptr;
    ASSERT_TRUE(squatter.ConvertStringSecurityDescriptorToSecurityDescriptorA(
        "D:P", host::SDDL_REVISION_1, &denyAll, nullptr));
    host::SecurityAttributes attributes;
    attributes.lpSecurityDescriptor = denyAll;
    ASSERT_NE(squatter.CreateMutexA(&attributes, 1, kGlobalRunLock), nullptr);
    ASSERT_EQ(squatter.GetLastError(), host::ERROR_SUCCESS);
    (void)squatter.LocalFree(denyAll);

    const RunResult update = w.run(Build::kLinux, {"-u", "-d"}, "update");
    EXPECT_EQ(update.exitStatus, 0);
    EXPECT_EQ(update.standardOutput, execution("1234", "2.0.17", 0, kSuccessMessage) + "\n");
    EXPECT_THAT(update.standardError, Not(HasSubstr("waiting up to")));
    EXPECT_THAT(componentLog(w), Not(HasSubstr("run lock")));
    expectRegistryAsBefore(w);
    EXPECT_THAT(requests(w), Not(IsEmpty()));
}

// The package's installer hangs after starting a child that would install
// later: once the five minutes are up (at once on the virtual clock) both
// are ended, the update reports that the storage cannot be used, and
// nothing the child would have done happens after the run.
TEST(InstallerPastItsWait, IsEndedWithItsTreeBeforeTheRunGoesOn) {
    Workspace w("InstallerPastItsWait", "IsEndedWithItsTreeBeforeTheRunGoesOn");
    ASSERT_NO_FATAL_FAILURE(prepareHost(w));
    simhost::Machine machine(w.machine().string());
    simhost::MachineInfo info = machine.info();
    // The installer hangs for good: its real-time chance only has to cover
    // the start of a shell script, many times over.
    info.otherProcessChanceMs = 2000;
    ASSERT_TRUE(machine.setInfo(info));
    const std::string installer = w.readFile("korainst.bat");
    w.writeFile("korainst.bat",
                "#!/bin/sh\nif [ \"$1\" = install ]; then\n" CPLDRIX_LATE_CHILD "fi\n" + installer);

    const RunResult run = w.run(Build::kLinux, {"-u", "-d"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, execution("", "", 63, kStorageMessage) + "\n");
    EXPECT_THAT(logFile(w, "VOSK_DBG.log"),
                ::testing::ContainsRegex("KoraUtil:[0-9]+: Process did not end within 300000 ms, "
                                         "ended it with every process it started: \".*"
                                         "korainst.bat\" install\"\n"));
    expectRegistryAsBefore(w);
    expectInstallerTreeEnded(w.package());
}

// Standard output that cannot take the document is a document not delivered.
TEST(DocumentDelivery, FullStandardOutputExitsMinusTwo) {
    Workspace w("DocumentDelivery", "FullStandardOutputExitsMinusTwo");
    ASSERT_NO_FATAL_FAILURE(prepareHost(w));
    const std::string command = std::string("exec '") + CPLDRIX_LINUX_BIN + "' -i -d >/dev/full";
    const RunResult run = runProcess({"/bin/sh", "-c", command}, w.package(),
                                     {"CPLDRIX_MACHINE=" + w.machine().string()}, w.root(), "full");
    EXPECT_EQ(run.exitStatus, 254);
    EXPECT_THAT(componentLog(w), HasSubstr(":Could not write to standard output\n"));
    expectRegistryAsBefore(w);
}

}  // namespace
