// -u as a user runs it: the image staged in KAV022 with the wrapper manifest
// and the task record, the task applied by the controller at the next reboot,
// with the host left as it was (registry, nothing attached, no drop box, no
// stray files). The ways an update can fail are UpdateFaultScenarios'.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "FileText.h"
#include "HostRegistry.h"
#include "RunLogs.h"
#include "Scenario.h"
#include "SimTool.h"
#include "UpdateRun.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

void rebootInstalls(const Workspace& w, const std::string& version) {
    const RunResult reboot = sim(w, {"reboot"});
    EXPECT_EQ(reboot.exitStatus, 0);
    EXPECT_THAT(reboot.standardOutput, HasSubstr("CPLD version " + version));
    const RunResult inventory = w.run(w.build(), {"-i"});
    EXPECT_EQ(inventory.exitStatus, 0);
    EXPECT_THAT(inventory.standardOutput, HasSubstr(inventoryVersion(version)));
    EXPECT_THAT(inventory.standardOutput, HasSubstr("<Message id=\"0\">"));
}

// The controller's requests of the copy, in order: the drop box, the
// partitions attached and detached, the secure copies.
std::vector<std::string> copyRequests(const Workspace& w) {
    std::vector<std::string> copy;
    for (const std::string& name : requestNames(w)) {
        if (name == "CreateDynamicPartition" || name == "DeleteDynamicPartition" ||
            name == "AttachPartitions" || name == "SecureKAVELUpdate" ||
            (name == "DetachPartitions" && !copy.empty())) {
            copy.push_back(name);
        }
    }
    return copy;
}

// What the controller carried out, update by update (updates.log without the
// drop-box listings).
std::vector<std::string> appliedEntries(const Workspace& w) {
    std::vector<std::string> entries;
    for (const std::string& line : lines(fileText(controllerFolder(w) / "updates.log"))) {
        if (line.find(": drop box:") == std::string::npos) {
            entries.push_back(line);
        }
    }
    return entries;
}

const std::vector<Scenario> kUpdateScenarios = {
    {"UpdateStagesTheImageForTheNextReboot",
     [](const Workspace& w) {
         prepareUpdate(w);
         keepPackageFiles(w);
     },
     {{"-u", "-d"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         imageStaged(w, r[0], kImage);
         EXPECT_EQ(registeredTasks(w).size(), 1u);
         hostAsBefore(w, true);
         // The wrapper manifest is taken off before current/ changes; it and
         // the task record go last, after the read-back, on a drop box of
         // their own, and are read back in turn before that drop box goes
         // (it would serve to take them back).
         const std::string secureCopy = "SecureKAVELUpdate";
         EXPECT_THAT(copyRequests(w),
                     ElementsAre("CreateDynamicPartition", "AttachPartitions", "DetachPartitions",
                                 secureCopy, secureCopy, secureCopy, secureCopy, secureCopy,
                                 "DeleteDynamicPartition", "AttachPartitions", "DetachPartitions",
                                 "CreateDynamicPartition", "AttachPartitions", "DetachPartitions",
                                 secureCopy, secureCopy, secureCopy, secureCopy, secureCopy,
                                 "AttachPartitions", "DetachPartitions", "DeleteDynamicPartition"));
         const std::string current = "kav022/1234/current";
         EXPECT_THAT(
             appliedEntries(w),
             ElementsAre(
                 "update 1: dirmake kav022/1234",
                 "update 1: filecopy 1234/1234.xml -> kav022/1234/1234.xml",
                 "update 1: filedelete kav022/1234/1234.xml",
                 "update 1: dirdelete kav022/1234/previous: not there",
                 "update 1: dirmove " + current +
                     " -> kav022/1234/previous: source missing, nothing to move",
                 "update 1: dirmake " + current,
                 "update 1: filecopy 1234/current/package.xml -> " + current + "/package.xml",
                 "update 1: filecopy 1234/current/" + kImage + " -> " + current + "/" + kImage,
                 "update 1: done", "update 2: filecopy 1234/1234.xml -> kav022/1234/1234.xml",
                 "update 2: ssib ssibinput.xml -> tasks/task-1.xml", "update 2: done"));
         rebootInstalls(w, kStaged);
         EXPECT_THAT(registeredTasks(w), IsEmpty());
     },
     true},
    // The first generation moves to previous/, the new one is current/.
    {"SecondUpdateKeepsTheFirstGenerationInPrevious",
     [](const Workspace& w) { prepareUpdate(w); },
     {{"-u"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         ASSERT_EQ(r[0].exitStatus, 0);
         ASSERT_THAT(r[0].standardOutput, HasSubstr("<Message id=\"0\">"));
         fs::remove(w.package() / "payload" / kImage);
         ASSERT_EQ(sim(w, {"package", w.package().string(), "--version", "2.0.19"}).exitStatus, 0);
         const RunResult second = w.run(w.build(), {"-u", "-d"});
         imageStaged(w, second, "cpld_2.0.19.jbc");
         const fs::path component = firmwarePartition(w) / "1234";
         EXPECT_EQ(filesBelow(component / "previous"),
                   (std::set<std::string>{"package.xml", kImage}));
         EXPECT_EQ(filesBelow(component / "current"),
                   (std::set<std::string>{"package.xml", "cpld_2.0.19.jbc"}));
         rebootInstalls(w, "2.0.19");
     },
     false},
};

}  // namespace

CPLDRIX_SCENARIO_SUITE(Update, kUpdateScenarios);
