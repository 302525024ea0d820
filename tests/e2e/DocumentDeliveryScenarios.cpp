// The result document reaches its caller whole, or the caller learns why not
// before anything changes: an -o destination that cannot take it, a WinPE
// system drive without its log folder, standard streams closed at start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FileText.h"
#include "HostRegistry.h"
#include "Scenario.h"
#include "SimTool.h"
#include "UpdateRun.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace {

const std::string kWinPEKey = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\WinPE";

// Standard error holds exactly `line` (under Wine the virtual display may
// add its own lines).
void standardErrorSays(const Workspace& w, const RunResult& run, const std::string& line) {
    if (w.build() == Build::kLinux) {
        EXPECT_EQ(run.standardError, line + "\n");
    } else {
        EXPECT_THAT(run.standardError, HasSubstr(line + "\n"));
    }
}

struct DestinationCase {
    std::string name;
    std::string option;
    std::string said;  // the line on standard error
    std::function<void(const Workspace&)> prepare{};
    std::string kept{};  // a file of the package that must keep its bytes
};

// Every one is refused before the run lock, the logs, the registry or the
// controller are touched: the update is not staged without its document.
const std::vector<DestinationCase> kUnusableDestinations = {
    {"NoName", "-o", "-o names no output file: use -o=<output filename>"},
    {"MissingFolder", "-o=missing\\doc.xml", "Could not open file missing\\doc.xml for writing"},
    {"Folder", "-o=payload", "Could not open file payload for writing"},
    {"ReadOnlyFile", "-o=old.xml", "Could not open file old.xml for writing",
     [](const Workspace& w) {
         w.writeFile("old.xml", "an earlier document");
         fs::permissions(w.package() / "old.xml", fs::perms::owner_read | fs::perms::group_read);
     }},
    // The package's own files, however the name reaches them: the document
    // would replace the description, the catalogue or the image.
    {"PackageDescription",
     "-o=package.xml",
     "-o=package.xml names package.xml of the package: use another output file",
     {},
     "package.xml"},
    {"CatalogueInAnotherCase",
     "-o=payload\\..\\ERRORCODES.XML",
     "-o=payload\\..\\ERRORCODES.XML names ErrorCodes.xml of the package: use another output "
     "file",
     {},
     "ErrorCodes.xml"},
    {"Image",
     "-o=payload/" + kImage,
     "-o=payload/" + kImage + " names payload\\" + kImage +
         " of the package: use another output file",
     {},
     "payload/" + kImage},
    {"NewFileInThePayload", "-o=payload/result.xml",
     "-o=payload/result.xml names payload\\result.xml of the package: use another output file"},
};

std::vector<Scenario> destinationScenarios() {
    std::vector<Scenario> table;
    for (const DestinationCase& c : kUnusableDestinations) {
        table.push_back({"Unusable" + c.name,
                         [c](const Workspace& w) {
                             prepareUpdate(w);
                             if (c.prepare) {
                                 c.prepare(w);
                             }
                             if (!c.kept.empty()) {
                                 fs::copy_file(w.package() / c.kept, w.root() / "kept");
                             }
                             keepPackageFiles(w);
                         },
                         {{"-u", "-d", c.option}},
                         [c](const Workspace& w, const std::vector<RunResult>& r) {
                             EXPECT_EQ(r[0].exitStatus, 254);
                             EXPECT_THAT(r[0].standardOutput, IsEmpty());
                             standardErrorSays(w, r[0], c.said);
                             // Not even the logs of -d: the package folder as it was.
                             EXPECT_EQ(filesBelow(w.package()), packageFilesBefore(w));
                             expectRegistryAsBefore(w);
                             EXPECT_THAT(requestNames(w), IsEmpty());
                             EXPECT_THAT(registeredTasks(w), IsEmpty());
                             if (c.name == "ReadOnlyFile") {
                                 EXPECT_EQ(w.readFile("old.xml"), "an earlier document");
                             }
                             if (!c.kept.empty()) {
                                 EXPECT_EQ(w.readFile(c.kept), fileText(w.root() / "kept"));
                             }
                         },
                         true});
    }
    return table;
}

const std::vector<Scenario> kOtherScenarios = {
    // A RAM drive without "\OSTREL": the folder is made, the WinPE log is
    // there, and standard output holds the document and nothing else.
    {"WinPEWithoutLogFolder",
     [](const Workspace& w) {
         prepareUpdate(w);
         fs::remove_all(systemDrive(w) / "OSTREL");
         if (w.build() == Build::kLinux) {
             ASSERT_EQ(sim(w, {"set", "winpe", "1"}).exitStatus, 0);
         } else {
             reg(w, {{"add", kWinPEKey, "/f"}}, "winpe-on");
         }
     },
     {{"-i"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         const fs::path logs = systemDrive(w) / "OSTREL" / "RIXDebugLogs";
         std::string log;
         if (fs::is_directory(logs) && fs::directory_iterator(logs) != fs::directory_iterator()) {
             log = fileText(fs::directory_iterator(logs)->path());
         }
         if (w.build() == Build::kWine) {
             // The suite's other Wine cases share the prefix.
             reg(w, {{"delete", kWinPEKey, "/f"}}, "winpe-off");
             fs::remove_all(systemDrive(w) / "OSTREL");
         }
         EXPECT_EQ(r[0].exitStatus, 0);
         EXPECT_THAT(r[0].standardOutput, StartsWith(kDeclaration + "<SVMInventory"));
         EXPECT_THAT(r[0].standardError, Not(HasSubstr("failed to create directory")));
         EXPECT_THAT(log, HasSubstr("Debug message logging started for WINPE ."));
     },
     true},
    // Standard streams closed by the caller: the document goes nowhere
    // (never into a file the run opens in their place) and the run is whole.
    {"ClosedStandardStreams",
     [](const Workspace& w) { prepareUpdate(w); },
     {{"-i", "-d"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].exitStatus, 0);
         EXPECT_THAT(w.readFile("CPLDRIX.log"), HasSubstr(":Entering Pelvane::inventory\n"));
         for (const fs::path& folder : {w.machine(), w.package()}) {
             for (const std::string& file : filesBelow(folder)) {
                 const fs::path path = folder / file;
                 if (fs::is_regular_file(path)) {
                     EXPECT_THAT(fileText(path), Not(HasSubstr("<SVMInventory"))) << path;
                 }
             }
         }
     },
     false,
     {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&- >&- 2>&-"}},
    // cpldrix -u | true: standard output is a pipe whose reader has gone
    // (here before the run starts, so that no timing decides). The write
    // fails as on Windows: -2 with its line, and the host is put back as
    // after any run; the update itself was staged.
    {"ClosedPipe",
     [](const Workspace& w) {
         prepareUpdate(w);
         keepPackageFiles(w);
     },
     {{"-u", "-d"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].exitStatus, 254);
         EXPECT_EQ(r[0].standardError, "Could not write to standard output\n");
         EXPECT_THAT(w.readFile("CPLDRIX.log"), HasSubstr(":Could not write to standard output\n"));
         hostAsBefore(w, true);
         const std::vector<std::string> names = requestNames(w);
         EXPECT_EQ(std::count(names.begin(), names.end(), "EndKAVELSession"), 1);
         EXPECT_EQ(versionAfterReboot(w), kStaged);
     },
     false,
     {"/bin/bash", "-c", "exec 3> >(:); wait $!; exec \"$0\" \"$@\" >&3 3>&-"}},
};

const std::vector<Scenario> kDestinationScenarios = destinationScenarios();

}  // namespace

CPLDRIX_SCENARIO_SUITE(DocumentDestination, kDestinationScenarios);
CPLDRIX_SCENARIO_SUITE(DocumentReach, kOtherScenarios);
