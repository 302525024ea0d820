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

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

const char* const kInstalled = "2.0.17";
const char* const kStaged = "2.0.18";

// The messages of the package cpldrix-sim writes.
const char* const kSuccessMessage = "The operation completed successfully.";
const char* const kRefusedMessage = "A file of the update could not be queued for the controller.";
const char* const kVersionMessage =
    "The installed CPLD version could not be read from the controller.";
const char* const kCopyMessage =
    "The update files could not be copied to the controller's storage.";
const char* const kStorageMessage = "The controller's storage is not available for an update.";

std::string executionDocument(const std::string& id, const std::string& version, int status,
                              const std::string& message) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SVMExecution lang=\"en\"><Device "
           "componentID=\"" +
           id + "\" display=\"CPLD\"><Application componentType=\"FRMW\" version=\"" + version +
           "\" display=\"CPLD Firmware \"><SPStatus result=\"" + (status == 0 ? "true" : "false") +
           "\"><Message id=\"" + std::to_string(status) + "\">" + message +
           "</Message></SPStatus>\t</Application></Device><RebootRequired>1</RebootRequired>"
           "</SVMExecution>\n";
}

std::string inventoryVersion(const std::string& version) {
    return "<Application componentType=\"FRMW\" version=\"" + version + "\"";
}

// The two files for the controller's firmware, as the firmware reads them.
std::string wrapperManifest(const std::string& id) {
    return "<Wrapper name=\"CPLD\" filePathName=\"FmpUpdateWrapper.efi\" "
           "digitalSignature=\"false\" timeout=\"300\" ><SupportedDevices><Device "
           "componentID=\"" +
           id +
           "\" impactsTPMmeasurements=\"true\" fieldservice=\"forced\" ><FmpInfo vendorcode=\"\" "
           "vendorcodetype=\"UINT32\" FileExtension=\".jbc\" "
           "fmpGUID=\"B77ACD42-04B9-4404-8B77-A02DAA872880\"/></Device></SupportedDevices>"
           "<Inventory supported=\"true\" source=\"Device\" /><Update supported=\"true\" "
           "rollback=\"true\" validationNeeded=\"true\" /></Wrapper>";
}

std::string taskRecord(const std::string& id) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><SSIB><Record type=\"0\" blockid=\"6\" "
           "reboot_required=\"2\" reboot_type=\"0\" timeout=\"300\" returncode=\"0\" "
           "retrycount=\"0\" cmd=\"FmpUpdateWrapper.efi /u frmw:\\" +
           id + "\\" + id +
           ".xml ramfs:\\output.xml\" category=\"CPLD\" taskName=\"CPLD\" /></SSIB>";
}

// Text mode: the Windows build ends the line with CR LF.
std::string lineEnd(const Workspace& w) {
    return w.build() == Build::kWine ? "\r\n" : "\n";
}

fs::path controllerFolder(const Workspace& w) {
    return w.machine() / "controller";
}

fs::path firmwarePartition(const Workspace& w) {
    return controllerFolder(w) / "partitions" / "KAV022";
}

// Every file below `folder`, as paths relative to it.
std::set<std::string> filesBelow(const fs::path& folder) {
    std::set<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory()) {
            files.insert(fs::relative(it->path(), folder).generic_string());
        }
    }
    return files;
}

std::vector<std::string> registeredTasks(const Workspace& w) {
    std::vector<std::string> tasks;
    for (const std::string& file : filesBelow(controllerFolder(w) / "tasks")) {
        tasks.push_back(fileText(controllerFolder(w) / "tasks" / file));
    }
    return tasks;
}

std::vector<std::string> requestNames(const Workspace& w) {
    std::vector<std::string> names;
    for (const auto& request : requests(w)) {
        names.push_back(request.first);
    }
    return names;
}

void writeLines(const fs::path& file, const std::set<std::string>& lines) {
    std::ofstream out(file, std::ios::binary);
    for (const std::string& line : lines) {
        out << line << "\n";
    }
}

std::set<std::string> readLines(const fs::path& file) {
    std::set<std::string> out;
    for (const std::string& line : lines(fileText(file))) {
        out.insert(line);
    }
    return out;
}

// A healthy controller with CPLD 2.0.17, the package of image 2.0.18 for the
// build under test, the registry as a Windows machine has it; `rules` is a
// controller scenario, `component` the package's componentID. What the host
// holds before the run is kept for hostAsBefore.
void prepareUpdate(const Workspace& w, const std::string& rules = "",
                   const std::vector<std::string>& controller = {},
                   const std::string& component = "1234") {
    ASSERT_NO_FATAL_FAILURE(startController(w));
    ASSERT_EQ(sim(w, {"set", "cpld-version", kInstalled}).exitStatus, 0);
    if (!controller.empty()) {
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), controller.begin(), controller.end());
        ASSERT_EQ(sim(w, args).exitStatus, 0);
    }
    if (!rules.empty()) {
        std::ofstream(w.root() / "scenario.txt", std::ios::binary) << rules;
        ASSERT_EQ(sim(w, {"scenario", (w.root() / "scenario.txt").string()}).exitStatus, 0);
    }
    writePackage(w, {"--component-id", component});
    prepareRegistry(w, false);
}

// The package folder before the run, after the case changed it.
void keepPackageFiles(const Workspace& w) {
    writeLines(w.root() / "package-before.txt", filesBelow(w.package()));
    std::error_code ec;
    fs::copy_file(w.machine() / "drives.txt", w.root() / "drives-before.txt", ec);
}

// The host as before the run: the registry byte for byte, no session, nothing
// attached, no drop box, the same drives, and in the package folder only the
// logs of -d and, when `manifests` is set, the two manifest files besides what
// was there.
void hostAsBefore(const Workspace& w, bool manifests, const std::string& id = "1234") {
    expectRegistryAsBefore(w);
    const std::string state = fileText(controllerFolder(w) / "state.txt");
    EXPECT_THAT(state, HasSubstr("\nsession.handle=0\n"));
    EXPECT_THAT(state, HasSubstr("\nattached.static=0\n"));
    EXPECT_THAT(state, HasSubstr("\nattached.dynamic=0\n"));
    EXPECT_THAT(state, Not(HasSubstr("\ndynamic.")));
    EXPECT_THAT(state, Not(HasSubstr("\nvolume.")));
    if (w.build() == Build::kLinux) {
        EXPECT_EQ(fileText(w.machine() / "drives.txt"), fileText(w.root() / "drives-before.txt"));
    }
    std::set<std::string> expected = readLines(w.root() / "package-before.txt");
    expected.insert({"CPLDRIX.log", "voskdebuglog", "VOSK_DBG.log"});
    if (manifests) {
        expected.insert({id + ".xml", "ssibinput.xml"});
    }
    EXPECT_EQ(filesBelow(w.package()), expected);
}

// Each line of `expected` is in the component log, in this order; a line
// that ends with a space is the beginning of a line.
void logHasInOrder(const Workspace& w, const std::vector<std::string>& expected) {
    const std::string log = componentLog(w);
    size_t at = 0;
    for (const std::string& line : expected) {
        const bool prefix = !line.empty() && line.back() == ' ';
        const size_t found = log.find(":" + line + (prefix ? "" : "\n"), at);
        EXPECT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line;
        if (found != std::string::npos) {
            at = found;
        }
    }
}

const std::vector<std::string> kStagedLog = {
    "Entering Pelvane::update",
    "VOSK initialized successfully",
    "Entering Pelvane::updateFirmware",
    "VOSK initialized successfully",
    "Retrieved Component ID: 1234 from package.xml",
    "StartCopyFile done successfully",
    "Entering Pelvane::mkFileList",
    "FileList constructed successfully",
    "Files added to Payload List successfully",
    "Payload copied and copy verified successfully",
    "Freed allocated memory",
    kSuccessMessage,
};

// The update as it must end: the document, KAV022 holding the component's
// files, the task registered, the manifests in the package folder.
void imageStaged(const Workspace& w, const RunResult& run, const std::string& image) {
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, executionDocument("1234", kInstalled, 0, kSuccessMessage));
    EXPECT_EQ(run.standardError, "");
    logHasInOrder(w, kStagedLog);

    const std::string manifest = wrapperManifest("1234") + lineEnd(w);
    const std::string task = taskRecord("1234") + lineEnd(w);
    EXPECT_EQ(w.readFile("1234.xml"), manifest);
    EXPECT_EQ(w.readFile("ssibinput.xml"), task);
    const fs::path kav022 = firmwarePartition(w);
    EXPECT_EQ(fileText(kav022 / "1234" / "1234.xml"), manifest);
    EXPECT_EQ(fileText(kav022 / "1234" / "current" / "package.xml"), w.readFile("package.xml"));
    EXPECT_EQ(fileText(kav022 / "1234" / "current" / image), w.readFile("payload/" + image));
    EXPECT_THAT(registeredTasks(w), Contains(task));
}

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
    kCopyApplied,       // the controller carried the copy out, task included
};

struct UpdateFault {
    std::string name;
    std::string rules;                             // controller scenario
    std::vector<std::string> controller;           // a cpldrix-sim set
    std::string component = "1234";                // componentID of the package
    std::function<void(const Workspace&)> change;  // of the package, after it is written
    int status = 24;
    std::string message = kCopyMessage;
    std::string documentId = "1234";  // componentID and version in the document
    std::string documentVersion = kInstalled;
    std::vector<std::string> log;  // component log lines, in order
    Reach reach = Reach::kNothingWritten;
    bool onWine = false;
};

const std::vector<UpdateFault> kFaults = {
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
     .rules = "SecureKAVELUpdate corrupt cpld_\n",
     .log = {"CompleteCopyFile Error : 47", kCopyMessage},
     .reach = Reach::kCopyApplied},
};

std::vector<Scenario> faultScenarios() {
    std::vector<Scenario> table;
    for (const UpdateFault& f : kFaults) {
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
                 EXPECT_EQ(r[0].standardError, "");
                 logHasInOrder(w, f.log);
                 // Failures leave the copy list open; nothing after the step.
                 EXPECT_THAT(componentLog(w), Not(HasSubstr(":Freed allocated memory\n")));
                 hostAsBefore(w, f.reach >= Reach::kManifestsWritten, f.component);
                 EXPECT_FALSE(fs::exists(w.root() / "evil.xml"));
                 const std::vector<std::string> names = requestNames(w);
                 EXPECT_EQ(std::count(names.begin(), names.end(), "CreateDynamicPartition") > 0,
                           f.reach >= Reach::kDropBox);
                 // A copy the controller carried out stays there, task included.
                 EXPECT_EQ(registeredTasks(w).size(), f.reach == Reach::kCopyApplied ? 1u : 0u);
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
