#include "UpdateRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "FileText.h"
#include "HostRegistry.h"
#include "RunLogs.h"
#include "SimTool.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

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

std::string versionAfterReboot(const Workspace& w) {
    const RunResult reboot = sim(w, {"reboot"});
    EXPECT_EQ(reboot.exitStatus, 0) << reboot.standardError;
    const std::string state = fileText(controllerFolder(w) / "state.txt");
    const std::string key = "\ncpld-version=";
    const size_t at = state.find(key);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no CPLD version in the controller's state";
        return "";
    }
    const size_t from = at + key.size();
    return state.substr(from, state.find('\n', from) - from);
}

std::vector<std::string> requestNames(const Workspace& w) {
    std::vector<std::string> names;
    for (const auto& request : requests(w)) {
        names.push_back(request.first);
    }
    return names;
}

namespace {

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

}  // namespace

// A healthy controller with CPLD 2.0.17, the package of image 2.0.18 for the
// build under test, the registry as a Windows machine has it; `rules` is a
// controller scenario, `component` the package's componentID. What the host
// holds before the run is kept for hostAsBefore.
void prepareUpdate(const Workspace& w, const std::string& rules,
                   const std::vector<std::string>& controller, const std::string& component,
                   RegistryStart registry) {
    ASSERT_NO_FATAL_FAILURE(startController(w));
    ASSERT_EQ(sim(w, {"set", "cpld-version", kInstalled}).exitStatus, 0);
    if (!controller.empty()) {
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), controller.begin(), controller.end());
        ASSERT_EQ(sim(w, args).exitStatus, 0);
    }
    if (!rules.empty()) {
        ASSERT_NO_FATAL_FAILURE(loadScenario(w, rules));
    }
    writePackage(w, {"--component-id", component});
    if (registry == RegistryStart::kSomeValues) {
        prepareRegistryWithSomeValues(w);
    } else {
        prepareRegistry(w, registry == RegistryStart::kEveryValue);
    }
}

void loadScenario(const Workspace& w, const std::string& rules) {
    std::ofstream(w.root() / "scenario.txt", std::ios::binary) << rules;
    ASSERT_EQ(sim(w, {"scenario", (w.root() / "scenario.txt").string()}).exitStatus, 0);
}

// The package folder before the run, after the case changed it.
void keepPackageFiles(const Workspace& w) {
    writeLines(w.root() / "package-before.txt", filesBelow(w.package()));
    std::error_code ec;
    fs::copy_file(w.machine() / "drives.txt", w.root() / "drives-before.txt", ec);
}

std::set<std::string> packageFilesBefore(const Workspace& w) {
    return readLines(w.root() / "package-before.txt");
}

fs::path systemDrive(const Workspace& w) {
    if (w.build() == Build::kLinux) {
        return w.machine() / "drives" / "C";
    }
    // The prefix is the one the case was given (tests/wine/wine-env): asked
    // of the script itself, so that both agree.
    const RunResult asked =
        runProcess({CPLDRIX_WINE_ENV, "--prefix"}, w.root(), {}, w.root(), "wine-prefix");
    std::string prefix = asked.standardOutput;
    while (!prefix.empty() && prefix.back() == '\n') {
        prefix.pop_back();
    }
    EXPECT_EQ(asked.exitStatus, 0);
    EXPECT_FALSE(prefix.empty());
    return fs::path(prefix) / "drive_c";
}

// The host as before the run: the registry byte for byte, no session, nothing
// attached, no drop box, the same drives, and in the package folder only the
// logs of -d and, when `manifests` is set, the two manifest files besides what
// was there.
void hostAsBefore(const Workspace& w, bool manifests, const std::string& id) {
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
    std::set<std::string> expected = packageFilesBefore(w);
    expected.insert({"CPLDRIX.log", "voskdebuglog", "VOSK_DBG.log"});
    if (w.build() == Build::kWine) {
        // The batch installer of the access library logs beside itself.
        expected.insert("korainst.log");
    }
    if (manifests) {
        expected.insert({id + ".xml", "ssibinput.xml"});
    }
    EXPECT_EQ(filesBelow(w.package()), expected);
}

// Standard error is not the console here: nothing of the program reaches it.
// (Under Wine the virtual display writes its own farewell there.)
void expectQuietStandardError(const Workspace& w, const RunResult& run) {
    if (w.build() == Build::kLinux) {
        EXPECT_EQ(run.standardError, "");
    } else {
        EXPECT_THAT(run.standardError, Not(HasSubstr("Update:")));
    }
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

const std::vector<std::string>& stagedLog() {
    static const std::vector<std::string> lines = {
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
    return lines;
}

// The update as it must end: the document, KAV022 holding the component's
// files, the task registered, the manifests in the package folder.
void imageStaged(const Workspace& w, const RunResult& run, const std::string& image) {
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, executionDocument("1234", kInstalled, 0, kSuccessMessage));
    expectQuietStandardError(w, run);
    logHasInOrder(w, stagedLog());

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
