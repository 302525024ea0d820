// -i inside the driver: the component identifier from "package.xml", the CPLD
// version through a stand-in for the access library, and the document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DriverMachine.h"
#include "FileText.h"
#include "Pelvane.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

// Registry key whose Version value marks the access library as already installed.
const char* const kKoraKey = "SOFTWARE\\Ostrel Computer Corporation\\OstrelKORA\\CurrentVersion";
// Installer double: it appends its first argument to installer.calls, so installerRuns() lists
// each install and uninstall in order.
const char* const kRecordingInstaller = "echo \"$1\" >> installer.calls\n";
// Logged for every failed version read, whatever the cause.
const char* const kVersionFailed = ": IPMI command: TAVIPMOEMGetCPLDVersion failed: status:\n";

class Inventory : public DriverMachine {
  protected:
    // Points the library double at a calls file under the machine root and clears the answer
    // variables, so no earlier test's answer carries over.
    void SetUp() override {
        DriverMachine::SetUp();
        ::setenv("TAVIPM_DOUBLE_CALLS", (machine.root() / "library.calls").c_str(), 1);
        ::unsetenv("TAVIPM_DOUBLE_STATUS");
        ::unsetenv("TAVIPM_DOUBLE_BYTES");
    }

    // Read through the host, so the expected parse-failure path matches the one the driver sees.
    std::string currentDirectory() {
        char buffer[1024] = {};
        machine.host().GetCurrentDirectoryA(sizeof buffer, buffer);
        return buffer;
    }
    // The access library as its installer leaves it: in the system directory.
    void placeLibrary() {
        // Creates the system directory first and overwrites any copy already there.
        fs::create_directories(machine.machine().systemDirectory());
        fs::copy_file(TAVIPM_DOUBLE_PATH, machine.machine().systemDirectory() + "/tavipm64.dll",
                      fs::copy_options::overwrite_existing);
    }
    // bytes are three decimal bytes separated by spaces, or "none"; status is the transport status
    // the double reports.
    void answer(const std::string& bytes, int status = 0) {
        ::setenv("TAVIPM_DOUBLE_BYTES", bytes.c_str(), 1);
        ::setenv("TAVIPM_DOUBLE_STATUS", std::to_string(status).c_str(), 1);
    }
    void markInstalled() { machine.setLocalMachineText(kKoraKey, "Version", "4.1.0"); }
    // Each line records one call into the double's version function, with its arguments.
    std::string libraryCalls() const { return fileText(machine.root() / "library.calls"); }
    // Arguments of the installer runs, in order.
    std::string installerRuns() const { return machine.readFile("installer.calls"); }
    // Calls made to a host function, as counted by the fault plan.
    unsigned uses(const char* function) { return machine.host().faults().uses(function); }
};

// --- package.xml --------------------------------------------------------

struct PackageCase {
    std::string name;
    std::optional<std::string> package;  // nullopt: no file
    // 0 on success and 58 on every failure shown here; 58 is "Bad package" in the catalogue below.
    int status;
    std::string logLine;      // "" when none is expected besides the entry line
    std::string componentId;  // expected afterwards (the record starts with "KEPT")
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& out, const PackageCase& c) {
    return out << c.name;
}

// The root always has vendorVersion and a Name child, so only the SupportedDevices markup differs
// between cases.
std::string softwareComponent(const std::string& devices) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<SoftwareComponent schemaVersion=\"1.0\" vendorVersion=\"2.1.0\">\n"
           "  <Name>CPLD</Name>\n" +
           devices + "</SoftwareComponent>\n";
}

const char* const kParseFailed = "Could not parse file ";
const char* const kNoVendorVersion = "vendorVersion attribute of SoftwareComponent not found";
const char* const kNoComponentId = "componentID attribute of Device in SupportedDevices not found";

// The identifier comes from the second child node of each SupportedDevices; with indentation, that
// node is the first Device, after a blank text node. A comment or another element in that place is
// skipped. The last SupportedDevices whose second child is a Device wins, and if none has one, the
// old value stays.
const PackageCase kPackageCases[] = {
    {"Indented",
     softwareComponent("  <SupportedDevices>\n"
                       "    <Device componentID=\"27781\" embedded=\"1\"/>\n"
                       "    <Device componentID=\"27782\"/>\n"
                       "  </SupportedDevices>\n"),
     0, "", "27781"},
    // Without the blank text the second child is the second Device.
    {"NotIndentedTakesSecondChild",
     softwareComponent("<SupportedDevices><Device componentID=\"A\"/>"
                       "<Device componentID=\"B\"/></SupportedDevices>"),
     0, "", "B"},
    {"LaterSupportedDevicesOverrides",
     softwareComponent("  <SupportedDevices>\n    <Device componentID=\"first\"/>\n"
                       "  </SupportedDevices>\n"
                       "  <SupportedDevices>\n    <Device componentID=\"second\"/>\n"
                       "  </SupportedDevices>\n"),
     0, "", "second"},
    {"SecondChildCommentIsPassedOver",
     softwareComponent("  <SupportedDevices>\n    <!-- CPLD -->\n"
                       "    <Device componentID=\"hidden\"/>\n  </SupportedDevices>\n"
                       "  <SupportedDevices>\n    <Device componentID=\"next\"/>\n"
                       "  </SupportedDevices>\n"),
     0, "", "next"},
    {"SecondChildOtherElementIsPassedOver",
     softwareComponent("  <SupportedDevices>\n    <Model/>\n    <Device/>\n"
                       "  </SupportedDevices>\n"),
     0, "", "KEPT"},
    {"SupportedDevicesWithSingleChild",
     softwareComponent("  <SupportedDevices><Device componentID=\"only\"/></SupportedDevices>\n"),
     0, "", "KEPT"},
    {"NoSupportedDevices", softwareComponent(""), 0, "", "KEPT"},
    {"OtherRootNeedsNoVendorVersion",
     "<Package>\n  <SupportedDevices>\n    <Device componentID=\"77\"/>\n"
     "  </SupportedDevices>\n</Package>\n",
     0, "", "77"},
    {"Missing", std::nullopt, 58, kParseFailed, "KEPT"},
    {"Empty", "", 58, kParseFailed, "KEPT"},
    {"NotWellFormed", "<SoftwareComponent vendorVersion=\"1\"><SupportedDevices>", 58, kParseFailed,
     "KEPT"},
    {"WithoutVendorVersion", "<SoftwareComponent><SupportedDevices/></SoftwareComponent>", 58,
     kNoVendorVersion, "KEPT"},
    {"EmptyVendorVersion", "<SoftwareComponent vendorVersion=\"\"/>", 58, kNoVendorVersion, "KEPT"},
    {"DeviceWithoutComponentId",
     softwareComponent("  <SupportedDevices>\n    <Device/>\n  </SupportedDevices>\n"), 58,
     kNoComponentId, "KEPT"},
    {"DeviceWithEmptyComponentId",
     softwareComponent("  <SupportedDevices>\n    <Device componentID=\"\"/>\n"
                       "  </SupportedDevices>\n"),
     58, kNoComponentId, "KEPT"},
};

class PackageCases : public Inventory, public ::testing::WithParamInterface<PackageCase> {};

// A successful read of earlier.xml first sets the identifier to "KEPT", so each failing or
// skipping case shows that the earlier value is left in place.
TEST_P(PackageCases, StatusLogLineAndComponentId) {
    const PackageCase& c = GetParam();
    // A value left by an earlier read of the same run.
    machine.writeFile("earlier.xml",
                      "<P>\n  <SupportedDevices>\n    <Device componentID=\"KEPT\"/>\n"
                      "  </SupportedDevices>\n</P>\n");
    Pelvane driver;
    ASSERT_EQ(driver.getCompInfoFromFile("earlier.xml"), 0);
    if (c.package) {
        machine.writeFile("package.xml", *c.package);
    }
    EXPECT_EQ(driver.getCompInfoFromFile("package.xml"), c.status);
    EXPECT_EQ(driver.componentInfo().componentId, c.componentId);
    EXPECT_THAT(log(), HasSubstr(":Entering Pelvane::getCompInfoFromFile\n"));
    // The parse-failure line names the file as the current directory joined with a backslash, so
    // the expected text is built here rather than taken from the case.
    if (c.logLine == kParseFailed) {
        EXPECT_THAT(log(),
                    HasSubstr(":Could not parse file " + currentDirectory() + "\\package.xml\n"));
    } else if (!c.logLine.empty()) {
        EXPECT_THAT(log(), HasSubstr(":" + c.logLine + "\n"));
    }
    EXPECT_EQ(machine.standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(All, PackageCases, ::testing::ValuesIn(kPackageCases),
                         [](const auto& info) { return info.param.name; });

// The fault is set on the call after those already made, so only the read inside
// getCompInfoFromFile fails, and only once.
TEST_F(Inventory, PackageInUnreadableCurrentDirectory) {
    Pelvane driver;
    // The driver's storage session reads the current directory too.
    simhost::FaultPlan& faults = machine.host().faults();
    faults.fail("GetCurrentDirectoryA", faults.uses("GetCurrentDirectoryA") + 1,
                host::ERROR_ACCESS_DENIED);
    EXPECT_EQ(driver.getCompInfoFromFile("package.xml"), 58);
    EXPECT_THAT(log(), HasSubstr(":Could not get current working directory\n"));
    EXPECT_EQ(machine.host().faults().fired("GetCurrentDirectoryA"), 1u);
}

// --- the version read ----------------------------------------------------

struct VersionCase {
    std::string name;
    std::string bytes;
    std::string version;
};

std::ostream& operator<<(std::ostream& out, const VersionCase& c) {
    return out << c.name;
}

class VersionCases : public Inventory, public ::testing::WithParamInterface<VersionCase> {};

// The library is placed but not marked installed, so the driver runs the installer, loads by
// absolute path, reads, frees the library once and uninstalls.
TEST_P(VersionCases, InstallsReadsAndUninstalls) {
    placeLibrary();
    machine.writeFile("korainst.bat", kRecordingInstaller);
    answer(GetParam().bytes);
    Pelvane driver;
    EXPECT_EQ(driver.getCPLDVersion(), 0);
    EXPECT_EQ(driver.componentInfo().version, GetParam().version);
    // One call, with the arguments the controller expects and the status
    // preset to success.
    EXPECT_EQ(libraryCalls(), "0 1000 1 0\n");
    EXPECT_EQ(installerRuns(), "install\nuninstall\n");
    EXPECT_EQ(uses("FreeLibrary"), 1u);
    EXPECT_THAT(log(), HasSubstr(":Load KORA Library success using absolute path\n"));
    EXPECT_EQ(machine.standardError(), "");
}

// Each byte is read as signed: 128 gives -128 and 255 gives -1, so three bytes of 128 make the
// longest text.
const VersionCase kVersionCases[] = {
    {"Small", "1 2 3", "1.2.3"},
    {"Typical", "2 0 17", "2.0.17"},
    {"HighBitIsNegative", "128 0 255", "-128.0.-1"},
    // 14 characters: longer than the 11 the version once had room for.
    {"LongestText", "128 128 128", "-128.-128.-128"},
    {"LargestPositive", "127 127 127", "127.127.127"},
};

INSTANTIATE_TEST_SUITE_P(All, VersionCases, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return info.param.name; });

struct FailedReadCase {
    std::string name;
    std::string bytes;
    int status;
    bool missingFunction;
};

std::ostream& operator<<(std::ostream& out, const FailedReadCase& c) {
    return out << c.name;
}

class FailedReadCases : public Inventory, public ::testing::WithParamInterface<FailedReadCase> {};

// Whatever fails in the read, the library is freed once and the installer runs to install and then
// to uninstall. The result is 15, and the version stays empty.
TEST_P(FailedReadCases, ReportUnavailableAndStillCleanUp) {
    const FailedReadCase& c = GetParam();
    placeLibrary();
    machine.writeFile("korainst.bat", kRecordingInstaller);
    answer(c.bytes, c.status);
    if (c.missingFunction) {
        machine.host().faults().fail("GetProcAddress", 1, host::ERROR_PROC_NOT_FOUND);
    }
    Pelvane driver;
    EXPECT_EQ(driver.getCPLDVersion(), 15);
    EXPECT_EQ(driver.componentInfo().version, "");
    EXPECT_THAT(log(), HasSubstr(kVersionFailed));
    // The missing-function line appears exactly when GetProcAddress is failed.
    EXPECT_EQ(c.missingFunction,
              log().find(":failed to get function TAVIPMOEMGetCPLDVersion\n") != std::string::npos);
    // With the function missing, the double is never called.
    EXPECT_EQ(libraryCalls(), c.missingFunction ? "" : "0 1000 1 0\n");
    EXPECT_EQ(uses("FreeLibrary"), 1u);
    EXPECT_EQ(installerRuns(), "install\nuninstall\n");
    EXPECT_EQ(machine.host().faults().fired("GetProcAddress"), c.missingFunction ? 1u : 0u);
}

// A non-zero transport status, an answer without bytes (with or without a status) and a function
// that cannot be resolved all end the same way.
const FailedReadCase kFailedReadCases[] = {
    {"ControllerStatus", "2 0 17", 0xC3, false},
    {"NoBlock", "none", 0, false},
    {"NoBlockAndStatus", "none", 1, false},
    {"MissingFunction", "2 0 17", 0, true},
};

INSTANTIATE_TEST_SUITE_P(All, FailedReadCases, ::testing::ValuesIn(kFailedReadCases),
                         [](const auto& info) { return info.param.name; });

// With the Version value set, the library counts as installed: no installer is started, neither to
// install nor to uninstall, and the read still succeeds.
TEST_F(Inventory, PreinstalledLibraryIsNeitherInstalledNorUninstalled) {
    placeLibrary();
    markInstalled();
    machine.writeFile("korainst.bat", kRecordingInstaller);
    answer("3 1 4");
    Pelvane driver;
    EXPECT_EQ(driver.getCPLDVersion(), 0);
    EXPECT_EQ(driver.componentInfo().version, "3.1.4");
    EXPECT_EQ(installerRuns(), "");
    EXPECT_EQ(uses("CreateProcessA"), 0u);
}

// No korainst.bat is written and no answer is set.
TEST_F(Inventory, InstallerThatCannotStart) {
    placeLibrary();
    Pelvane driver;
    EXPECT_EQ(driver.getCPLDVersion(), 15);
    EXPECT_THAT(log(), HasSubstr(":Install KORA failed\n"));
    EXPECT_EQ(uses("LoadLibraryA") + uses("LoadLibraryExA"), 0u);
    // A batch file that is not there is not started, and nothing was
    // installed, so nothing is uninstalled.
    EXPECT_EQ(uses("CreateProcessA"), 0u);
    EXPECT_EQ(libraryCalls(), "");
}

// A file of the library's name outside the system directory may be anybody's:
// it is never loaded into the run, also when the installer failed or put
// nothing into the system directory. "package" is the current directory,
// "path" a folder on PATH.
struct PlantedCase {
    std::string name;
    // "package" or "path", as the comment above explains.
    std::string folder;
    // Script written as korainst.bat.
    std::string installer;
    std::string logLine;
};

std::ostream& operator<<(std::ostream& out, const PlantedCase& c) {
    return out << c.name;
}

class PlantedLibrary : public Inventory, public ::testing::WithParamInterface<PlantedCase> {
  protected:
    // PATH is restored only when plant changed it, and before the base teardown.
    void TearDown() override {
        if (previousPath_) {
            ::setenv("PATH", previousPath_->c_str(), 1);
        }
        Inventory::TearDown();
    }
    // The stand-in, answering 2.0.17, in `folder` and nowhere else.
    void plant(const std::string& folder) {
        fs::path where = machine.packageDir();
        if (folder == "path") {
            where = machine.root() / "on-path";
            fs::create_directories(where);
            const char* path = std::getenv("PATH");
            // Saved before the change, with an unset PATH kept as empty, so TearDown can put it
            // back.
            previousPath_ = path != nullptr ? path : "";
            ::setenv("PATH", (where.string() + ":" + *previousPath_).c_str(), 1);
        }
        fs::copy_file(TAVIPM_DOUBLE_PATH, where / "tavipm64.dll");
        answer("2 0 17");
    }

  private:
    std::optional<std::string> previousPath_;
};

// The double would answer 2.0.17 if it were loaded; an empty calls file and no "Library success"
// line show that it was not.
TEST_P(PlantedLibrary, IsNeverLoaded) {
    const PlantedCase& c = GetParam();
    plant(c.folder);
    machine.writeFile("korainst.bat", c.installer);
    Pelvane driver;
    EXPECT_EQ(driver.getCPLDVersion(), 15);
    EXPECT_EQ(driver.componentInfo().version, "");
    EXPECT_EQ(libraryCalls(), "");
    EXPECT_THAT(log(), HasSubstr(":" + c.logLine + "\n"));
    EXPECT_THAT(log(), Not(HasSubstr("Library success")));
}

// Two installers fail, and their exit codes are logged. The other two succeed but leave the system
// directory without the library, so the absolute-path load fails.
const PlantedCase kPlantedCases[] = {
    {"InPackageFolderInstallerFails", "package", "echo \"$1\" >> installer.calls; exit 1\n",
     "korainst install failed with exit code 1"},
    {"OnPathInstallerFails", "path", "echo \"$1\" >> installer.calls; exit 3\n",
     "korainst install failed with exit code 3"},
    // The installer says it worked but put nothing in the system directory.
    {"InPackageFolderNothingInstalled", "package", kRecordingInstaller,
     "Load KORA Library failed using absolute path"},
    {"OnPathNothingInstalled", "path", kRecordingInstaller,
     "Load KORA Library failed using absolute path"},
};

INSTANTIATE_TEST_SUITE_P(All, PlantedLibrary, ::testing::ValuesIn(kPlantedCases),
                         [](const auto& info) { return info.param.name; });

// A failed installer is reported and nothing is loaded; it is not uninstalled
// here (the storage session's end runs the uninstaller after a failed install).
TEST_F(Inventory, FailedInstallerEndsTheRead) {
    placeLibrary();
    machine.writeFile("korainst.bat", "echo \"$1\" >> installer.calls; exit 2\n");
    answer("2 0 17");
    Pelvane driver;
    // Exit code 2 ends the read before any load, so only "install" is recorded.
    EXPECT_EQ(driver.getCPLDVersion(), 15);
    EXPECT_THAT(log(), HasSubstr(":korainst install failed with exit code 2\n"));
    EXPECT_THAT(log(), HasSubstr(":Install KORA failed\n"));
    EXPECT_EQ(uses("LoadLibraryA") + uses("LoadLibraryExA"), 0u);
    EXPECT_EQ(installerRuns(), "install\n");
    EXPECT_EQ(libraryCalls(), "");
}

// Without the system directory's name nothing is loaded: "\tavipm64.dll"
// would be the root of the current drive.
TEST_F(Inventory, NoSystemDirectoryNoLoad) {
    placeLibrary();
    machine.writeFile("korainst.bat", kRecordingInstaller);
    machine.host().faults().fail("GetSystemDirectoryA", 1, host::ERROR_ACCESS_DENIED);
    Pelvane driver;
    EXPECT_EQ(driver.getCPLDVersion(), 15);
    EXPECT_THAT(log(), HasSubstr(":Load KORA Library failed using absolute path\n"));
    EXPECT_EQ(uses("LoadLibraryA") + uses("LoadLibraryExA"), 0u);
    // The install ran, so the uninstall still follows even though nothing was loaded.
    EXPECT_EQ(installerRuns(), "install\nuninstall\n");
}

TEST_F(Inventory, LibraryThatDoesNotLoadIsUninstalledAgain) {
    placeLibrary();
    machine.writeFile("korainst.bat", kRecordingInstaller);
    machine.host().faults().fail("LoadLibraryExA", 1, host::ERROR_BAD_EXE_FORMAT);
    Pelvane driver;
    EXPECT_EQ(driver.getCPLDVersion(), 15);
    EXPECT_THAT(log(), HasSubstr(":Load KORA Library failed using absolute path\n"));
    // Nothing was loaded, so there is nothing to free.
    EXPECT_EQ(uses("FreeLibrary"), 0u);
    EXPECT_EQ(libraryCalls(), "");
    // Installed by this run, so taken away again.
    EXPECT_EQ(installerRuns(), "install\nuninstall\n");
    EXPECT_EQ(machine.host().faults().fired("LoadLibraryExA"), 1u);
    // LoadLibraryExA fails once and is not tried again.
    EXPECT_EQ(uses("LoadLibraryExA"), 1u);
}

TEST_F(Inventory, UninstallerThatCannotStartFailsTheRead) {
    placeLibrary();
    // The installer removes itself, so the uninstaller cannot be started.
    machine.writeFile("korainst.bat", "echo \"$1\" >> installer.calls; rm -f \"$0\"\n");
    answer("2 0 17");
    Pelvane driver;
    EXPECT_EQ(driver.getCPLDVersion(), 15);
    // The uninstaller's failure goes to standard error only, not to the log, and the result is 15
    // even with an answer scripted.
    EXPECT_EQ(machine.standardError(), "Unistall of kora failed\n");
    EXPECT_THAT(log(), Not(HasSubstr("Unistall")));
    EXPECT_EQ(installerRuns(), "install\n");
}

// --- the document --------------------------------------------------------

const char* const kCatalogue =
    "<ErrorCodes>\n"
    "  <ErrorCode CodeNo=\"0\" Discription=\"Success\"/>\n"
    "  <ErrorCode CodeNo=\"15\" Discription=\"Controller unavailable\"/>\n"
    "  <ErrorCode CodeNo=\"58\" Discription=\"Bad package\"/>\n"
    "</ErrorCodes>\n";

// A package whose single Device gives the identifier 27781.
const char* const kPackage =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<SoftwareComponent vendorVersion=\"2.1.0\">\n"
    "  <SupportedDevices>\n"
    "    <Device componentID=\"27781\"/>\n"
    "  </SupportedDevices>\n"
    "</SoftwareComponent>\n";

// The exact text the driver must produce, down to the two spaces after "Device" and the tab before
// "</Application>". result is "true" or "false", and the message is the catalogue's Discription
// for the status.
std::string inventoryDocument(const std::string& id, const std::string& version,
                              const std::string& result, int status, const std::string& message) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SVMInventory lang=\"en\"><Device  "
           "componentID=\"" +
           id + "\" display=\"CPLD\"><Application componentType=\"FRMW\" version=\"" + version +
           "\" display=\"CPLD Firmware \"><SPStatus result=\"" + result + "\"><Message id=\"" +
           std::to_string(status) + "\">" + message +
           "</Message></SPStatus>\t</Application></Device></SVMInventory>";
}

TEST_F(Inventory, ReportsTheInstalledVersion) {
    placeLibrary();
    machine.writeFile("korainst.bat", kRecordingInstaller);
    machine.writeFile("package.xml", kPackage);
    machine.writeFile("ErrorCodes.xml", kCatalogue);
    answer("2 0 17");
    Pelvane driver;
    // Identifier from the package, version from the double, and status 0 with its catalogue text.
    EXPECT_EQ(driver.inventory(), inventoryDocument("27781", "2.0.17", "true", 0, "Success"));
    EXPECT_THAT(log(), HasSubstr(":Entering Pelvane::inventory\n"));
}

TEST_F(Inventory, UnusablePackageLeavesTheControllerAlone) {
    placeLibrary();
    machine.writeFile("korainst.bat", kRecordingInstaller);
    machine.writeFile("ErrorCodes.xml", kCatalogue);
    Pelvane driver;
    // Without package.xml, the read stops at 58: no installer runs, nothing is loaded and the
    // double is never called.
    EXPECT_EQ(driver.inventory(), inventoryDocument("", "", "false", 58, "Bad package"));
    EXPECT_EQ(uses("CreateProcessA"), 0u);
    EXPECT_EQ(uses("LoadLibraryA") + uses("LoadLibraryExA"), 0u);
    EXPECT_EQ(libraryCalls(), "");
}

TEST_F(Inventory, FailedReadKeepsTheDocumentWhole) {
    machine.writeFile("package.xml", kPackage);
    machine.writeFile("ErrorCodes.xml", kCatalogue);
    // With no library and no installer, the version read fails with 15, yet the document still
    // carries the identifier from the package, with an empty version.
    Pelvane driver;
    EXPECT_EQ(driver.inventory(),
              inventoryDocument("27781", "", "false", 15, "Controller unavailable"));
}

TEST_F(Inventory, SuccessWithoutCatalogueEntryStillReadsTrue) {
    placeLibrary();
    machine.writeFile("korainst.bat", kRecordingInstaller);
    machine.writeFile("package.xml", kPackage);
    // The catalogue has no entry for 0, so the message falls back to "Unknown Error Code" while
    // result stays "true".
    machine.writeFile("ErrorCodes.xml", "<ErrorCodes/>");
    answer("1 2 3");
    Pelvane driver;
    EXPECT_EQ(driver.inventory(),
              inventoryDocument("27781", "1.2.3", "true", 0, "Unknown Error Code"));
}

}  // namespace
