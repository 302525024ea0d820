// -i against the controller simulator: a package made by cpldrix-sim, the
// package's own installer, and the version the controller holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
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
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

const char* const kComponentId = "27781";

// A machine with a controller holding CPLD version `version`, and in the
// package folder the package cpldrix-sim writes for the build under test.
void preparePackage(const Workspace& w, const std::string& version,
                    const std::vector<std::string>& extra = {}) {
    ASSERT_NO_FATAL_FAILURE(startController(w));
    ASSERT_EQ(sim(w, {"set", "cpld-version", version}).exitStatus, 0);
    std::vector<std::string> options = {"--component-id", kComponentId};
    options.insert(options.end(), extra.begin(), extra.end());
    writePackage(w, options);
}

// The package folder as the program sees it: Z: is the POSIX root, in the
// simulated machine as under Wine.
std::string windowsPackagePath(const Workspace& w) {
    std::string path = "Z:" + w.package().string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The catalogue's text for `code` in the package under test.
std::string catalogueText(const Workspace& w, int code) {
    std::smatch match;
    const std::string catalogue = w.readFile("ErrorCodes.xml");
    const std::regex entry("CodeNo=\"" + std::to_string(code) + "\" Discription=\"([^\"]*)\"");
    return std::regex_search(catalogue, match, entry) ? match[1].str() : "";
}

// `id` as the document spells it.
std::string inventoryDocument(const std::string& version, int status, const std::string& message,
                              const std::string& id = kComponentId) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SVMInventory lang=\"en\">") +
           "<Device  componentID=\"" + id +
           "\" display=\"CPLD\"><Application componentType=\"FRMW\" version=\"" + version +
           "\" display=\"CPLD Firmware \"><SPStatus result=\"" + (status == 0 ? "true" : "false") +
           "\"><Message id=\"" + std::to_string(status) + "\">" + message +
           "</Message></SPStatus>\t</Application></Device></SVMInventory>\n";
}

// "install 0", "uninstall 0" ...: the package installer's own record of its
// runs (in the controller's folder on the simulated machine, beside the batch
// file under Wine).
std::vector<std::string> installerRuns(const Workspace& w) {
    return lines(w.build() == Build::kWine
                     ? w.readFile("korainst.log")
                     : fileText(w.machine() / "controller" / "installer.log"));
}

// Requests for the CPLD version the controller received.
int versionRequests(const Workspace& w) {
    int count = 0;
    for (const auto& request : requests(w)) {
        if (request.first == "TAVIPMOEMGetCPLDVersion") {
            ++count;
        }
    }
    return count;
}

// Whether the registry of the machine under test holds the library's version.
bool koraVersionRecorded(const Workspace& w) {
    const std::vector<std::string> query = {"reg", "query", kKoraKey, "/v", "Version"};
    if (w.build() == Build::kWine) {
        std::vector<std::string> argv = {CPLDRIX_WINE_ENV, "wine"};
        argv.insert(argv.end(), query.begin(), query.end());
        return runProcess(argv, w.root(), {}, w.root(), "wine-reg").exitStatus == 0;
    }
    std::vector<std::string> args(query.begin() + 1, query.end());
    args.insert(args.begin(), "reg");
    return sim(w, args).exitStatus == 0;
}

void installedVersionIsReported(const Workspace& w, const std::vector<RunResult>& r) {
    EXPECT_EQ(r[0].exitStatus, 0);
    EXPECT_EQ(r[0].standardOutput, inventoryDocument("2.0.17", 0, catalogueText(w, 0)));
    EXPECT_THAT(installerRuns(w), ElementsAre("install 0", "uninstall 0"));
    EXPECT_FALSE(koraVersionRecorded(w));
    EXPECT_EQ(versionRequests(w), 1);
    if (w.build() == Build::kLinux) {
        EXPECT_THAT(fileText(w.machine() / "controller" / "requests.log"),
                    HasSubstr("\t>\tTAVIPMOEMGetCPLDVersion\targs 00 timeout 1000\n"));
        // Both runs of the installer go through the command processor,
        // hidden, without a console window, in a group of their own, and
        // with no stream of the program's.
        const std::string cwd = windowsPackagePath(w);
        const std::string installer = "hidden\t" + cwd +
                                      "\t\"C:\\Windows\\System32\\cmd.exe\" /d /s /c \"\"" + cwd +
                                      "\\korainst.bat\" ";
        const std::string streams = "\"\tno-window new-group stdin=NUL stdout=NUL stderr=NUL";
        EXPECT_THAT(
            lines(fileText(w.machine() / "processes.log")),
            ElementsAre(installer + "install" + streams, installer + "uninstall" + streams));
    }
}

// The package's installer, made to print on both streams as installers do
// (a copy's report, an error, and under Wine the command processor's echo of
// each command), around the real one.
void makeInstallerNoisy(const Workspace& w) {
    if (w.build() == Build::kWine) {
        fs::rename(w.package() / "korainst.bat", w.package() / "korainst-real.bat");
        w.writeFile("korainst.bat",
                    "echo         1 file(s) copied.\r\n"
                    "echo Access is denied. 1>&2\r\n"
                    "call \"%~dp0korainst-real.bat\" %*\r\n"
                    "@exit /b %errorlevel%\r\n");
        return;
    }
    fs::rename(w.package() / "korainst.bat", w.package() / "korainst-real.sh");
    w.writeFile("korainst.bat",
                "echo '        1 file(s) copied.'\necho 'Access is denied.' >&2\n"
                "exec sh \"$(dirname \"$0\")/korainst-real.sh\" \"$@\"\n");
}

// Under Wine the cases share the run's few prefixes, and with them the system
// folder and the registry record of the library (each case holds its prefix
// alone while it runs):
// cases that leave the library installed on purpose, or need doubles of it,
// run on the simulated machine only.
const std::vector<Scenario> kInventoryScenarios = {
    {"InstalledVersionIsReported",
     [](const Workspace& w) { preparePackage(w, "2.0.17"); },
     {{"-i"}},
     installedVersionIsReported,
     true},
    // The document on standard output is the one a quiet installer gives,
    // byte for byte; what the installer printed is in the storage log when
    // that is on, and nowhere else.
    {"InstallerOutputStaysOutOfTheDocument",
     [](const Workspace& w) {
         preparePackage(w, "2.0.17");
         makeInstallerNoisy(w);
     },
     {{"-i"}, {"-i", "-d"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         for (const RunResult& run : r) {
             EXPECT_EQ(run.exitStatus, 0);
             EXPECT_EQ(run.standardOutput, inventoryDocument("2.0.17", 0, catalogueText(w, 0)));
             EXPECT_THAT(run.standardError, Not(HasSubstr("Access is denied.")));
         }
         EXPECT_THAT(installerRuns(w),
                     ElementsAre("install 0", "uninstall 0", "install 0", "uninstall 0"));
         const std::string log = logFile(w, "VOSK_DBG.log");
         EXPECT_THAT(log, HasSubstr("1 file(s) copied."));
         EXPECT_THAT(log, HasSubstr("Access is denied."));
         EXPECT_THAT(log, HasSubstr(": korainst uninstall successful"));
     },
     true},
    {"PreinstalledLibraryIsLeftInPlace",
     [](const Workspace& w) {
         preparePackage(w, "2.0.17");
         // Installed before the run, by the package's own installer.
         RunResult install =
             runProcess({"/bin/sh", "korainst.bat", "install"}, w.package(),
                        {"CPLDRIX_MACHINE=" + w.machine().string()}, w.root(), "preinstall");
         ASSERT_EQ(install.exitStatus, 0);
     },
     {{"-i"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].standardOutput, inventoryDocument("2.0.17", 0, catalogueText(w, 0)));
         EXPECT_THAT(installerRuns(w), ElementsAre("install 0"));
         EXPECT_FALSE(fs::exists(w.machine() / "processes.log"));
         EXPECT_TRUE(koraVersionRecorded(w));
     },
     false},
    // A componentID holding markup and a line end (as package.xml escapes
    // them) is reported as a reader gets it back, in a well-formed document
    // with the run's own status, never as markup of its own.
    {"ComponentIdHoldingMarkup",
     [](const Workspace& w) {
         preparePackage(w, "2.0.17");
         std::string package = w.readFile("package.xml");
         const std::string id = std::string("componentID=\"") + kComponentId + "\"";
         ASSERT_NE(package.find(id), std::string::npos);
         package.replace(package.find(id), id.size(),
                         "componentID=\"1&quot;&gt;&lt;SPStatus result=&quot;true&quot;/&gt;&amp;"
                         "&#10;2\"");
         w.writeFile("package.xml", package);
     },
     {{"-i"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].exitStatus, 0);
         EXPECT_EQ(r[0].standardOutput,
                   inventoryDocument("2.0.17", 0, catalogueText(w, 0),
                                     "1&quot;>&lt;SPStatus result=&quot;true&quot;/>&amp;&#10;2"));
     },
     true},
    {"HighBytesPrintNegative",
     [](const Workspace& w) { preparePackage(w, "128.128.128"); },
     {{"-i"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].standardOutput,
                   inventoryDocument("-128.-128.-128", 0, catalogueText(w, 0)));
     },
     false},
    {"MissingPackageDescription",
     [](const Workspace& w) {
         preparePackage(w, "2.0.17");
         fs::remove(w.package() / "package.xml");
     },
     {{"-i", "-d"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].exitStatus, 0);
         const std::string out = r[0].standardOutput;
         EXPECT_THAT(out, HasSubstr("<Device  componentID=\"\" display=\"CPLD\">"));
         EXPECT_THAT(out, HasSubstr("version=\"\""));
         EXPECT_THAT(out, HasSubstr("<SPStatus result=\"false\"><Message id=\"58\">" +
                                    catalogueText(w, 58) + "</Message>"));
         const std::string log = componentLog(w);
         EXPECT_THAT(
             log, HasSubstr(":Could not parse file " + windowsPackagePath(w) + "\\package.xml\n"));
         EXPECT_THAT(log, Not(HasSubstr("KORA")));
         EXPECT_EQ(versionRequests(w), 0);
     },
     true},
    {"NoInstallerAndNoRecordFails",
     [](const Workspace& w) {
         preparePackage(w, "2.0.17");
         fs::remove(w.package() / "korainst.bat");
     },
     {{"-i", "-d"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].exitStatus, 0);
         EXPECT_EQ(r[0].standardOutput, inventoryDocument("", 15, catalogueText(w, 15)));
         EXPECT_THAT(componentLog(w), HasSubstr(":Install KORA failed\n"));
         EXPECT_EQ(versionRequests(w), 0);
     },
     false},
    {"ControllerRefusesTheVersion",
     [](const Workspace& w) {
         preparePackage(w, "2.0.17");
         w.writeFile("refuse.txt", "CPLDVersion fail 5\n");
         ASSERT_EQ(sim(w, {"scenario", (w.package() / "refuse.txt").string()}).exitStatus, 0);
     },
     {{"-i", "-d"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].standardOutput, inventoryDocument("", 15, catalogueText(w, 15)));
         EXPECT_THAT(componentLog(w),
                     HasSubstr(": IPMI command: TAVIPMOEMGetCPLDVersion failed: status:\n"));
         EXPECT_EQ(versionRequests(w), 1);
         EXPECT_THAT(installerRuns(w), ElementsAre("install 0", "uninstall 0"));
         EXPECT_FALSE(koraVersionRecorded(w));
     },
     false},
    {"LibraryWithoutVersionFunction",
     [](const Workspace& w) {
         preparePackage(w, "2.0.17", {"--library", CPLDRIX_SIM_LIBRARY_WITHOUT_CPLD_VERSION});
     },
     {{"-i", "-d"}},
     [](const Workspace& w, const std::vector<RunResult>& r) {
         EXPECT_EQ(r[0].standardOutput, inventoryDocument("", 15, catalogueText(w, 15)));
         const std::string log = componentLog(w);
         EXPECT_THAT(log, HasSubstr(":failed to get function TAVIPMOEMGetCPLDVersion\n"));
         EXPECT_THAT(log, HasSubstr(": IPMI command: TAVIPMOEMGetCPLDVersion failed: status:\n"));
         EXPECT_EQ(versionRequests(w), 0);
         EXPECT_THAT(installerRuns(w), ElementsAre("install 0", "uninstall 0"));
     },
     false},
};

// --- a library planted outside the system directory -----------------------

// Where another account left a file named tavipm64.dll (a copy of the
// package's own library, which would answer with the controller's version).
enum class Planted { kPackageFolder, kOnPath, kBesideTheProgram };

// The package's installer replaced by one that fails, or by one that says it
// worked and installs nothing: either way the system directory holds no
// library, and no version may be read.
void replaceInstaller(const Workspace& w, bool fails) {
    if (w.build() == Build::kWine) {
        w.writeFile("korainst.bat", std::string("@echo %1>> korainst.log\r\n@exit /b ") +
                                        (fails ? "1" : "0") + "\r\n");
        return;
    }
    w.writeFile("korainst.bat",
                std::string("echo \"$1\" >> korainst.log\nexit ") + (fails ? "1" : "0") + "\n");
}

// The folder the case plants the library in, beside the package folder.
fs::path plantedFolder(const Workspace& w, Planted where) {
    switch (where) {
        case Planted::kPackageFolder:
            return w.package();
        case Planted::kOnPath:
            return w.root() / "on-path";
        case Planted::kBesideTheProgram:
            return w.root() / "beside";
    }
    return {};
}

void plantLibrary(const Workspace& w, Planted where) {
    const fs::path folder = plantedFolder(w, where);
    fs::create_directories(folder);
    std::error_code copied;
    fs::copy_file(w.package() / "kora" / "tavipm64.dll", folder / "tavipm64.dll", copied);
    ASSERT_FALSE(copied) << copied.message();
}

// The run's version read failed, and the planted library was never asked.
void plantedLibraryIsNotLoaded(const Workspace& w, const std::vector<RunResult>& r,
                               bool installerFails) {
    EXPECT_EQ(r[0].exitStatus, 0);
    EXPECT_EQ(r[0].standardOutput, inventoryDocument("", 15, catalogueText(w, 15)));
    EXPECT_EQ(versionRequests(w), 0);
    const std::string log = componentLog(w);
    EXPECT_THAT(log, Not(HasSubstr("Library success")));
    if (installerFails) {
        EXPECT_THAT(log, HasSubstr(":korainst install failed with exit code 1\n"));
        EXPECT_THAT(log, HasSubstr(":Install KORA failed\n"));
    } else {
        EXPECT_THAT(log, HasSubstr(":Load KORA Library failed using absolute path\n"));
    }
}

// The program in a folder of its own (the library planted there is then
// beside it), or with a folder on PATH holding the library.
const std::vector<std::string> kBesideTheProgram = {
    "/bin/sh", "-c", "cp \"$0\" ../beside/cpldrix && exec ../beside/cpldrix \"$@\""};
const std::vector<std::string> kWithPlantedPath = {
    "/bin/sh", "-c", "PATH=\"$(cd ../on-path && pwd):$PATH\" exec \"$0\" \"$@\""};

std::vector<Scenario> plantedLibraryScenarios() {
    const struct {
        const char* name;
        Planted where;
        std::vector<std::string> launcher;
    } places[] = {
        {"InPackageFolder", Planted::kPackageFolder, {}},
        {"OnPath", Planted::kOnPath, kWithPlantedPath},
        {"BesideTheProgram", Planted::kBesideTheProgram, kBesideTheProgram},
    };
    std::vector<Scenario> scenarios;
    for (const auto& place : places) {
        for (const bool fails : {true, false}) {
            Scenario s{std::string(place.name) + (fails ? "InstallerFails" : "NothingInstalled"),
                       [where = place.where, fails](const Workspace& w) {
                           preparePackage(w, "2.0.17");
                           replaceInstaller(w, fails);
                           plantLibrary(w, where);
                       },
                       {{"-i", "-d"}},
                       [fails](const Workspace& w, const std::vector<RunResult>& r) {
                           plantedLibraryIsNotLoaded(w, r, fails);
                       },
                       false};
            s.launcher = place.launcher;
            scenarios.push_back(s);
        }
    }
    return scenarios;
}

const std::vector<Scenario> kPlantedLibraryScenarios = plantedLibraryScenarios();

}  // namespace

CPLDRIX_SCENARIO_SUITE(Inventory, kInventoryScenarios);
CPLDRIX_SCENARIO_SUITE(PlantedLibrary, kPlantedLibraryScenarios);

// Under Wine the library is put in a folder that the program's PATH names
// (WINEPATH puts it before the prefix's own): with the installer failing, or
// saying it worked and installing nothing, the library is not loaded. The
// folder beside cpldrix.exe is the build's, shared by every case: that one
// runs on the simulated machine only.
TEST(PlantedLibraryWine, OnPathIsNotLoaded) {
    CPLDRIX_SKIP_WITHOUT_WINE(Build::kWine);
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "installer fails" : "nothing installed");
        Workspace w("PlantedLibraryWine", fails ? "OnPathInstallerFails" : "OnPathNothingInstalled",
                    Build::kWine);
        ASSERT_NO_FATAL_FAILURE(preparePackage(w, "2.0.17"));
        const fs::path systemLibrary = systemDrive(w) / "windows" / "system32" / "tavipm64.dll";
        ASSERT_FALSE(fs::exists(systemLibrary)) << "the case's prefix holds no library";
        replaceInstaller(w, fails);
        ASSERT_NO_FATAL_FAILURE(plantLibrary(w, Planted::kOnPath));
        std::string onPath = "Z:" + plantedFolder(w, Planted::kOnPath).string();
        std::replace(onPath.begin(), onPath.end(), '/', '\\');
        RunResult run = runProcess(
            {CPLDRIX_WINE_ENV, "wine", CPLDRIX_WINDOWS_BIN, "-i", "-d"}, w.package(),
            {"CPLDRIX_MACHINE=" + w.machine().string(), "WINEPATH=" + onPath}, w.root(), "wine");
        run.standardOutput.erase(
            std::remove(run.standardOutput.begin(), run.standardOutput.end(), '\r'),
            run.standardOutput.end());
        EXPECT_FALSE(fs::exists(systemLibrary));
        plantedLibraryIsNotLoaded(w, {run}, fails);
        EXPECT_THAT(w.readFile("korainst.log"), HasSubstr("install"));
    }
}

// A 32-bit installer of the customer's own recorded the access library in the
// 32-bit registry view (WOW6432Node) only: the run finds it there, uses the
// library as installed and neither installs over it nor removes it.
TEST(LibraryViewWine, RecordOnlyInThe32BitViewIsTheMachines) {
    CPLDRIX_SKIP_WITHOUT_WINE(Build::kWine);
    Workspace w("LibraryView", "RecordOnlyInThe32BitView", Build::kWine);
    ASSERT_NO_FATAL_FAILURE(preparePackage(w, "2.0.17"));
    const fs::path systemLibrary = systemDrive(w) / "windows" / "system32" / "tavipm64.dll";
    ASSERT_FALSE(fs::exists(systemLibrary)) << "the case's prefix holds no library between cases";
    // The record first: the case's prefix is made by its first Wine command.
    reg(w, {{"add", kKoraKey, "/v", "Version", "/t", "REG_SZ", "/d", "3.2.0", "/reg:32", "/f"}},
        "record-32");
    std::error_code copied;
    fs::copy_file(w.package() / "kora" / "tavipm64.dll", systemLibrary, copied);
    EXPECT_FALSE(copied) << copied.message();

    const RunResult run = w.run(Build::kWine, {"-i", "-d"});
    const std::string query =
        reg(w, {{"query", kKoraKey, "/v", "Version", "/reg:32"}}, "query-32").standardOutput;
    // The other Wine cases share the prefix: it goes back as it was.
    reg(w, {{"delete", "HKLM\\SOFTWARE\\Ostrel Computer Corporation", "/reg:32", "/f"}},
        "delete-32");
    const bool libraryStayed = fs::exists(systemLibrary);
    fs::remove(systemLibrary);

    EXPECT_EQ(run.standardOutput, inventoryDocument("2.0.17", 0, catalogueText(w, 0)));
    EXPECT_FALSE(fs::exists(w.package() / "korainst.log")) << "the installer ran";
    EXPECT_TRUE(libraryStayed);
    EXPECT_THAT(query, HasSubstr("3.2.0"));
    EXPECT_THAT(logFile(w, "VOSK_DBG.log"), HasSubstr(": KORA was already installed\n"));
}
