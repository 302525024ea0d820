// -u as a user runs it: the image staged in KAV022 with the wrapper manifest
// and the task record, the task applied by the controller at the next reboot,
// and every way the update can fail, each with its document and the host left
// as it was (registry, nothing attached, no drop box, no stray files).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FileText.h"
#include "HostRegistry.h"
#include "RunLogs.h"
#include "Scenario.h"
#include "SimTool.h"
#include "UpdateRun.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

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

const std::string kImage = std::string("cpld_") + kStaged + ".jbc";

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
         // their own.
         const std::string secureCopy = "SecureKAVELUpdate";
         EXPECT_THAT(copyRequests(w),
                     ElementsAre("CreateDynamicPartition", "AttachPartitions", "DetachPartitions",
                                 secureCopy, secureCopy, secureCopy, secureCopy, secureCopy,
                                 "DeleteDynamicPartition", "AttachPartitions", "DetachPartitions",
                                 "CreateDynamicPartition", "AttachPartitions", "DetachPartitions",
                                 secureCopy, secureCopy, secureCopy, secureCopy, secureCopy,
                                 "DeleteDynamicPartition"));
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

// --- failures ---------------------------------------------------------------

// How far an update got before it failed.
enum class Reach {
    kNothingWritten,
    kManifestsWritten,  // the two files for the firmware are in the package folder
    kDropBox,           // the controller was asked for the drop box
    kCopyApplied,       // the controller carried the copy out; nothing armed
};

struct FaultCase {
    std::string name{};
    std::string rules{};                             // controller scenario
    std::vector<std::string> controller{};           // a cpldrix-sim set
    std::string component = "1234";                  // componentID of the package
    std::function<void(const Workspace&)> change{};  // of the package, after it is written
    int status = 24;
    std::string message = kCopyMessage;
    std::string documentId = "1234";  // componentID and version in the document
    std::string documentVersion = kInstalled;
    std::vector<std::string> log{};  // component log lines, in order
    Reach reach = Reach::kNothingWritten;
    bool onWine = false;
};

const std::vector<FaultCase> kFaults = {
    {.name = "NoPayloadFolder",
     .change = [](const Workspace& w) { fs::remove_all(w.package() / "payload"); },
     .log = {"StartCopyFile done successfully", "Entering Pelvane::mkFileList",
             "Could not create handle to get files in Payload Directory", "No files in Payload",
             kCopyMessage},
     .onWine = true},
    {.name = "PayloadOfFoldersOnly",
     .change =
         [](const Workspace& w) {
             fs::create_directories(w.package() / "payload" / "old");
             fs::rename(w.package() / "payload" / kImage, w.package() / "payload" / "old" / kImage);
         },
     .log = {"Payload not found", "No files in Payload", kCopyMessage}},
    {.name = "NoPackageDescription",
     .change = [](const Workspace& w) { fs::remove(w.package() / "package.xml"); },
     .status = 63,
     .message = kStorageMessage,
     .documentId = "",
     .log = {"Could not parse file ", "Error reading package.xml", kStorageMessage}},
    // Of the eight instructions the session can refuse only those of host
    // files: here the image, beyond the 2 GB a staging record can describe.
    {.name = "InstructionRefused",
     .change =
         [](const Workspace& w) {
             std::ofstream(w.package() / "payload" / kImage, std::ios::binary | std::ios::trunc);
             fs::resize_file(w.package() / "payload" / kImage, 2147483648ull);
         },
     .status = 9,
     .message = kRefusedMessage,
     .log = {"FileList constructed successfully", "Could not AddFiles to FileList",
             kRefusedMessage},
     .reach = Reach::kManifestsWritten},
    {.name = "StorageNotReady",
     .controller = {"access-state", "1"},
     .status = 63,
     .message = kStorageMessage,
     .documentId = "",
     .documentVersion = "",
     .log = {"Could not init Secure Kavel", "Entering Pelvane::update",
             "CPLD RIX VOSK Initialization failed", kStorageMessage}},
    {.name = "VersionReadFailed",
     .rules = "CPLDVersion fail 1\n",
     .status = 15,
     .message = kVersionMessage,
     .documentId = "",
     .documentVersion = "",
     .log = {"VOSK initialized successfully",
             " IPMI command: TAVIPMOEMGetCPLDVersion failed: status:", kVersionMessage}},
    // A componentID that climbs out of the package folder: nothing written.
    {.name = "ComponentIdLeavingItsFolder",
     .component = "..\\evil",
     .documentId = "..\\evil",
     .log = {"Retrieved Component ID: ..\\evil from package.xml",
             "Component ID ..\\evil cannot name a file or a storage folder", "No files in Payload",
             kCopyMessage},
     .onWine = true},
    // Each step of the copy on the controller.
    {.name = "DropBoxNotCreated",
     .rules = "CreateDynamicPartition completion 4\n",
     .log = {"Files added to Payload List successfully", "CompleteCopyFile Error : 14",
             kCopyMessage},
     .reach = Reach::kDropBox},
    {.name = "DropBoxNotAttached",
     .rules = "AttachPartitions@1 completion 4\n",
     .log = {"CompleteCopyFile Error : 14", kCopyMessage},
     .reach = Reach::kDropBox},
    {.name = "SecureCopyRefused",
     .rules = "SecureKAVELUpdate@5 completion 4\n",
     .log = {"CompleteCopyFile Error : 24", kCopyMessage},
     .reach = Reach::kDropBox},
    {.name = "DropBoxNotDeleted",
     .rules = "DeleteDynamicPartition completion 4\n",
     .log = {"CompleteCopyFile Error : 25", kCopyMessage},
     .reach = Reach::kCopyApplied},
    {.name = "CopyReadBackDiffers",
     .rules = "SecureKAVELUpdate damage cpld_\n",
     .log = {"CompleteCopyFile Error : 47", kCopyMessage},
     .reach = Reach::kCopyApplied},
};

std::vector<Scenario> faultScenarios() {
    std::vector<Scenario> table;
    for (const FaultCase& f : kFaults) {
        table.push_back(
            {f.name,
             [f](const Workspace& w) {
                 prepareUpdate(w, f.rules, f.controller, f.component);
                 if (f.change) {
                     f.change(w);
                 }
                 keepPackageFiles(w);
             },
             {{"-u", "-d"}},
             [f](const Workspace& w, const std::vector<RunResult>& r) {
                 EXPECT_EQ(r[0].exitStatus, 0);
                 EXPECT_EQ(r[0].standardOutput,
                           executionDocument(f.documentId, f.documentVersion, f.status, f.message));
                 expectQuietStandardError(w, r[0]);
                 logHasInOrder(w, f.log);
                 // Failures leave the copy list open; nothing after the step.
                 EXPECT_THAT(componentLog(w), Not(HasSubstr(":Freed allocated memory\n")));
                 hostAsBefore(w, f.reach >= Reach::kManifestsWritten, f.component);
                 EXPECT_FALSE(fs::exists(w.root() / "evil.xml"));
                 const std::vector<std::string> names = requestNames(w);
                 EXPECT_EQ(std::count(names.begin(), names.end(), "CreateDynamicPartition") > 0,
                           f.reach >= Reach::kDropBox);
                 // A copy the controller carried out stays there, but the task
                 // and its wrapper manifest go only after a read-back that
                 // matched.
                 EXPECT_THAT(registeredTasks(w), IsEmpty());
                 EXPECT_FALSE(
                     fs::exists(firmwarePartition(w) / f.component / (f.component + ".xml")));
                 EXPECT_EQ(fs::exists(firmwarePartition(w) / f.component / "current"),
                           f.reach == Reach::kCopyApplied);
                 EXPECT_EQ(std::count(names.begin(), names.end(), "EndKAVELSession"),
                           f.name == "StorageNotReady" ? 0 : 1);
             },
             f.onWine});
    }
    return table;
}

const std::vector<Scenario> kUpdateFaultScenarios = faultScenarios();

}  // namespace

CPLDRIX_SCENARIO_SUITE(Update, kUpdateScenarios);
CPLDRIX_SCENARIO_SUITE(UpdateFault, kUpdateFaultScenarios);
