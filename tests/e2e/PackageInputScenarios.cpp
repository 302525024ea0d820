// -u on packages whose payload folder or componentID a copy tool, a file
// manager or a hostile hand has made: only the image is ever staged, and
// what cannot be carried to the controller as it stands is refused before
// anything is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FileText.h"
#include "RunLogs.h"
#include "Scenario.h"
#include "SimTool.h"
#include "UpdateRun.h"

using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// Hidden and system files carry their DOS attributes where Wine keeps them,
// so the same package serves both builds.
void setDosAttributes(const fs::path& path, const char* bits) {
    ASSERT_EQ(::setxattr(path.c_str(), "user.DOSATTRIB", bits, std::strlen(bits), 0), 0) << path;
}

// What a payload folder may hold besides the image, none of which may ever
// reach the controller: the image's own bytes under names that are no image,
// a file of another type, an empty image, hidden and system files, a FIFO
// (which a reading program waits on for ever) and links leading out of the
// package to a file of the system and to a device. The links only for the
// Linux build: Wine lists a POSIX link as the file it leads to, without the
// reparse point Windows shows for a link or junction, so under Wine it is no
// link at all but a second image.
void fillWithNonImages(const Workspace& w) {
    const fs::path payload = w.package() / "payload";
    const std::string image = w.readFile("payload/" + kImage);
    w.writeFile("payload/.DS_Store", image);
    w.writeFile("payload/Readme.txt", image);
    w.writeFile("payload/._" + kImage, image);
    w.writeFile("payload/empty.jbc", "");
    w.writeFile("payload/hidden.jbc", image);
    setDosAttributes(payload / "hidden.jbc", "0x2");
    w.writeFile("payload/system.jbc", image);
    setDosAttributes(payload / "system.jbc", "0x4");
    ASSERT_EQ(::mkfifo((payload / "pipe.jbc").c_str(), 0644), 0);
    if (w.build() == Build::kLinux) {
        fs::create_symlink("/etc/passwd", payload / "passwd.jbc");
        fs::create_symlink("/dev/zero", payload / "zero.jbc");
    }
}

// Nothing was written or asked of the controller's storage: the package
// folder holds what it held and the logs, no drop box was asked for.
void nothingWritten(const Workspace& w, const RunResult& run, const std::string& id, int status,
                    const std::vector<std::string>& log) {
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, executionDocument(id, kInstalled, status, kCopyMessage));
    logHasInOrder(w, log);
    hostAsBefore(w, false, id);
    const std::vector<std::string> names = requestNames(w);
    EXPECT_EQ(std::count(names.begin(), names.end(), "CreateDynamicPartition"), 0);
    EXPECT_TRUE(registeredTasks(w).empty());
}

struct InputCase {
    std::string name;
    std::string component = "1234";  // as package.xml spells it
    std::function<void(const Workspace&)> change{};
    std::string documentId = "1234";  // as the document spells it
    std::vector<std::string> log{};
    bool onWine = false;
};

const std::vector<InputCase> kRefused = {
    {.name = "NothingButNonImages",
     .change =
         [](const Workspace& w) {
             fillWithNonImages(w);
             fs::remove(w.package() / "payload" / kImage);
         },
     .log = {"Payload not found", "No files in Payload", kCopyMessage},
     .onWine = true},
    // The task's command line splits on white space; "&" makes manifests the
    // controller refuses; no identifier names no folder at all.
    {.name = "ComponentIdWithASpace",
     .component = "a b",
     .documentId = "a b",
     .log = {"Component ID a b cannot name a file or a storage folder", "No files in Payload"}},
    {.name = "ComponentIdWithATrailingSpace",
     .component = "abc ",
     .documentId = "abc ",
     .log = {"Component ID abc  cannot name a file or a storage folder", "No files in Payload"}},
    {.name = "ComponentIdWithAnAmpersand",
     .component = "a&amp;b",
     .documentId = "a&amp;b",
     .log = {"Component ID a&b cannot name a file or a storage folder", "No files in Payload"},
     .onWine = true},
    {.name = "NoComponentId",
     .change =
         [](const Workspace& w) {
             std::string package = w.readFile("package.xml");
             const std::size_t from = package.find("<SupportedDevices");
             const std::size_t to = package.find("</SupportedDevices>");
             ASSERT_NE(to, std::string::npos);
             package.erase(from, to + std::strlen("</SupportedDevices>") - from);
             w.writeFile("package.xml", package);
         },
     .documentId = "",
     .log = {"Component ID is empty: package.xml names no device to update",
             "No files in Payload"}},
    // update.xml carries names exactly as they are.
    {.name = "ImageNameWithMarkup",
     .change =
         [](const Workspace& w) {
             fs::rename(w.package() / "payload" / kImage, w.package() / "payload" / "cpld&1.jbc");
         },
     .log = {"Image file name cpld&1.jbc cannot be written into the update manifest",
             "No files in Payload"},
     .onWine = true},
};

std::vector<Scenario> refusedScenarios() {
    std::vector<Scenario> table;
    for (const InputCase& c : kRefused) {
        table.push_back({c.name,
                         [c](const Workspace& w) {
                             prepareUpdate(w, "", {}, c.component);
                             if (c.change) {
                                 c.change(w);
                             }
                             keepPackageFiles(w);
                         },
                         {{"-u", "-d"}},
                         [c](const Workspace& w, const std::vector<RunResult>& r) {
                             nothingWritten(w, r[0], c.documentId, 24, c.log);
                         },
                         c.onWine});
    }
    return table;
}

const std::vector<Scenario> kStagedScenarios = {
    // Among everything else, the image alone goes to the controller.
    {"ImageAmongNonImages",
     [](const Workspace& w) {
         prepareUpdate(w);
         fillWithNonImages(w);
     },
     {{"-u", "-d"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         imageStaged(w, r[0], kImage);
         EXPECT_EQ(filesBelow(firmwarePartition(w) / "1234" / "current"),
                   (std::set<std::string>{"package.xml", kImage}));
     },
     true},
};

const std::vector<Scenario> kRefusedScenarios = refusedScenarios();

}  // namespace

CPLDRIX_SCENARIO_SUITE(PackageInputRefused, kRefusedScenarios);
CPLDRIX_SCENARIO_SUITE(PackageInputStaged, kStagedScenarios);
