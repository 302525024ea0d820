// The command line, the exit statuses, the -o file and the component log, seen
// from outside the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Scenario.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

const std::string kUsage =
    "========================================================================\n"
    "Firmware Update Program\n"
    "========================================================================\n"
    "\n"
    "Usage: -h\n"
    "\tProvides detailed help information\n"
    "\n"
    "Usage: -i [-o=<output filename>] [-d]\n"
    "\tProvides inventory information of all identified devices.\n"
    "\t-o Specifies the output filename.\n"
    "\t-d Specifies to create a debug log file. The default \n"
    "\t filename is CPLDRIX.log in the current folder.\n"
    "\n"
    "Usage: -u [-o=<output filename>] [-d]\n"
    "\tDownloads the firmware to all devices which are compatible with\n"
    "\tthe image file.\n"
    "\t-o Specifies the output filename.\n"
    "\t-d Specifies to create a debug log file. The default \n"
    "\t filename is CPLDRIX.log in the current folder.\n"
    "===========================================================================\n";

void bareLineEnd(const Workspace&, const std::vector<RunResult>& r) {
    EXPECT_EQ(r[0].exitStatus, 0);
    EXPECT_EQ(r[0].standardOutput, "\n");
}

void inventoryThenExecution(const Workspace&, const std::vector<RunResult>& r) {
    EXPECT_EQ(r[0].exitStatus, 0);
    const std::string& out = r[0].standardOutput;
    EXPECT_THAT(out, StartsWith(kDeclaration + "<SVMInventory lang=\"en\">"));
    EXPECT_THAT(out, HasSubstr("</SVMInventory>" + kDeclaration + "<SVMExecution lang=\"en\">"));
    EXPECT_THAT(out, EndsWith("<RebootRequired>1</RebootRequired></SVMExecution>\n"));
}

const std::vector<Scenario> kCommandLineScenarios = {
    {"NoArgumentsPrintsUsage",
     nullptr,
     {{}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].exitStatus, 255);
         EXPECT_EQ(r[0].standardOutput, "Print Usage\n" + kUsage + "\n");
         EXPECT_FALSE(w.exists("CPLDRIX.log"));
     },
     true},
    {"UnknownOptionWritesBareLineEnd", nullptr, {{"-x"}}, bareLineEnd, true},
    {"LongAndSlashFormsAreUnknown", nullptr, {{"-inventory", "/i", "--u"}}, bareLineEnd, false},
    {"OutputNameKeepsEqualsSigns",
     nullptr,
     {{"-o=a=b.xml", "-i"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].exitStatus, 0);
         EXPECT_THAT(r[0].standardOutput, IsEmpty());
         ASSERT_TRUE(w.exists("a=b.xml"));
         EXPECT_THAT(w.readFile("a=b.xml"), StartsWith(kDeclaration + "<SVMInventory"));
     },
     true},
    {"LaterOutputOptionWins",
     nullptr,
     {{"-o=x.xml", "-o=y.xml", "-i"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].exitStatus, 0);
         EXPECT_FALSE(w.exists("x.xml"));
         EXPECT_TRUE(w.exists("y.xml"));
     },
     false},
    // Found out before anything changes, the debug log included.
    {"OutputWithoutNameFails",
     nullptr,
     {{"-o", "-i", "-d"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].exitStatus, 254);
         EXPECT_THAT(r[0].standardOutput, IsEmpty());
         EXPECT_THAT(r[0].standardError,
                     HasSubstr("-o names no output file: use -o=<output filename>\n"));
         EXPECT_FALSE(w.exists("CPLDRIX.log"));
     },
     true},
    // Z: is the whole file system on both builds: a device that takes nothing.
    {"OutputToAFullDeviceFails",
     nullptr,
     {{"-o=Z:\\dev\\full", "-i", "-d"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].exitStatus, 254);
         EXPECT_THAT(r[0].standardOutput, IsEmpty());
         EXPECT_THAT(w.readFile("CPLDRIX.log"), HasSubstr(":Could not write file Z:\\dev\\full"));
         // A write that fails after the operation is said where the caller looks.
         EXPECT_THAT(r[0].standardError, HasSubstr("Could not write file Z:\\dev\\full\n"));
     },
     true},
    {"InventoryThenExecution", nullptr, {{"-i", "-u"}}, inventoryThenExecution, true},
    {"InventoryRunsFirstWhateverTheOrder", nullptr, {{"-U", "-I"}}, inventoryThenExecution, false},
    {"ValueOfAnotherOptionIsIgnored",
     nullptr,
     {{"-i=abc"}},
     [](const Workspace&, const std::vector<RunResult>& r) {
         EXPECT_THAT(r[0].standardOutput, StartsWith(kDeclaration + "<SVMInventory"));
         EXPECT_THAT(r[0].standardOutput, Not(HasSubstr("SVMExecution")));
     },
     false},
    {"DebugLogIsTruncatedByTheNextRun",
     nullptr,
     {{"-d", "-i"}, {"-d", "-x"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[1].exitStatus, 0);
         ASSERT_TRUE(w.exists("voskdebuglog"));
         EXPECT_THAT(w.readFile("voskdebuglog"), IsEmpty());
         EXPECT_THAT(w.readFile("CPLDRIX.log"), Not(HasSubstr("Entering Pelvane::inventory")));
     },
     true},
    {"DebugLogLinesReadTagLineMessage",
     nullptr,
     {{"-d", "-i", "-u"}},
     [](const Workspace& w, const std::vector<RunResult>&) {
         std::string log = w.readFile("CPLDRIX.log");
         EXPECT_TRUE(allLinesAreComponentLines(log)) << log;
         EXPECT_THAT(log, HasSubstr("..\\..\\src\\Pelvane:"));
         EXPECT_THAT(log, HasSubstr(":Entering Pelvane::inventory"));
     },
     true},
    {"NoLogFilesWithoutDebug",
     nullptr,
     {{"-i"}},
     [](const Workspace& w, const std::vector<RunResult>&) {
         EXPECT_FALSE(w.exists("CPLDRIX.log"));
         EXPECT_FALSE(w.exists("voskdebuglog"));
         EXPECT_FALSE(w.exists("VOSK_DBG.log"));
     },
     false},
    {"HelpPrintsUsage",
     nullptr,
     {{"-h"}},
     [](const Workspace&, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].exitStatus, 0);
         EXPECT_EQ(r[0].standardOutput, kUsage + "\n");
     },
     false},
};

}  // namespace

CPLDRIX_SCENARIO_SUITE(CommandLine, kCommandLineScenarios);
