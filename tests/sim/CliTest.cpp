// cpldrix-sim: setting facts, packages the program can use, the package
// installer, the simulated reg.exe and the reboot that installs the image.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <sstream>

#include "SimFixture.h"
#include "in_process.h"
#include "registry_store.h"

namespace fs = std::filesystem;

namespace simtest {
namespace {

class CliTest : public SimTest {};

const char* const kKoraKey =
    "HKLM\\SOFTWARE\\Ostrel Computer Corporation\\OstrelKORA\\CurrentVersion";

TEST_F(CliTest, SetRejectsBadValuesAndKeepsTheOldOnes) {
    EXPECT_EQ(runSim("set cpld-version 1.2"), 1);
    EXPECT_EQ(runSim("set cpld-version 1.2.300"), 1);
    EXPECT_EQ(runSim("set presence-kind x"), 1);
    EXPECT_EQ(runSim("set colour blue"), 2);
    EXPECT_EQ(runSim("set winpe 1"), 0);
    EXPECT_EQ(runSim("set windows-version 6.1.7601"), 0);
    EXPECT_TRUE(machine().info().winPE);
    EXPECT_EQ(machine().info().minor, 1u);
    std::string shown;
    ASSERT_EQ(runSim("show", &shown), 0);
    EXPECT_NE(shown.find("cpld-version 1.0.5"), std::string::npos) << shown;
}

TEST_F(CliTest, VirtualDiskComesAndGoesInTheDiskList) {
    const fs::path disks = fs::path(machine().path("disks.txt"));
    auto diskLines = [&] {
        std::vector<std::string> found;
        std::istringstream in(readFile(disks));
        for (std::string line; std::getline(in, line);) {
            if (line.find("VQDRIVE") != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    };
    ASSERT_EQ(runSim("set virtual-disk 1"), 0);
    ASSERT_EQ(runSim("set virtual-disk 1"), 0);
    auto listed = diskLines();
    ASSERT_EQ(listed.size(), 1u) << "listed once";
    EXPECT_GT(listed[0].find("VQDRIVE"), 0u) << "the name does not start with VQDRIVE";
    EXPECT_LT(listed[0].find("VQDRIVE"), listed[0].find('\t')) << "in the name, then the path";
    ASSERT_EQ(runSim("set virtual-disk 0"), 0);
    EXPECT_TRUE(diskLines().empty());
    EXPECT_EQ(runSim("set virtual-disk 2"), 1);
}

TEST_F(CliTest, SlotsGiveTheStaticLayout) {
    ASSERT_EQ(runSim("set slots KAV001,,KAV022"), 0);
    beginSession();
    Block index = storageRequest(3, 7, 13, {}, handle_);
    ASSERT_EQ(exchange(index), 0);
    EXPECT_EQ(responseBigEndian(index, 5), 0x0005);
    EXPECT_TRUE(fs::is_directory(partitionDir("KAV022")));
}

TEST_F(CliTest, PackageHasWhatTheProgramReads) {
    const fs::path pkg = root() / "pkg";
    ASSERT_EQ(runSim("package " + pkg.string() + " --component-id 28897"), 0);
    xmlDoc* doc = xmlReadFile((pkg / "package.xml").c_str(), nullptr, 0);
    ASSERT_NE(doc, nullptr);
    xmlNode* root = xmlDocGetRootElement(doc);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "SoftwareComponent");
    xmlChar* version = xmlGetProp(root, BAD_CAST "vendorVersion");
    EXPECT_STREQ(reinterpret_cast<const char*>(version), "1.0.6");
    xmlFree(version);
    xmlNode* devices = root->children;
    while (devices && !xmlStrEqual(devices->name, BAD_CAST "SupportedDevices")) {
        devices = devices->next;
    }
    ASSERT_NE(devices, nullptr);
    xmlNode* second = devices->children ? devices->children->next : nullptr;
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(second->name), "Device")
        << "the first Device is the second child node";
    xmlChar* id = xmlGetProp(second, BAD_CAST "componentID");
    EXPECT_STREQ(reinterpret_cast<const char*>(id), "28897");
    xmlFree(id);
    xmlFreeDoc(doc);

    std::string codes = readFile(pkg / "ErrorCodes.xml");
    for (const char* code : {"0", "9", "15", "24", "58", "63"}) {
        EXPECT_NE(codes.find(std::string("CodeNo=\"") + code + "\" Discription=\""),
                  std::string::npos)
            << code;
    }
    EXPECT_NE(readFile(pkg / "payload" / "cpld_1.0.6.jbc").find("version=1.0.6\n"),
              std::string::npos);
    EXPECT_EQ(readFile(pkg / "kora" / "tavipm64.dll"), readFile(TAVIPM_SIM_LIBRARY));
    EXPECT_TRUE(fs::exists(pkg / "korainst.bat"));
}

TEST_F(CliTest, InstallerPutsTheLibraryInPlaceAndTakesItAway) {
    const fs::path pkg = root() / "pkg";
    ASSERT_EQ(runSim("package " + pkg.string()), 0);
    const fs::path installed = machine().systemDirectory() + "/tavipm64.dll";
    std::string out;

    ASSERT_EQ(std::system(("/bin/sh " + (pkg / "korainst.bat").string() + " install").c_str()), 0);
    EXPECT_EQ(readFile(installed), readFile(pkg / "kora" / "tavipm64.dll"));
    ASSERT_EQ(runSim(std::string("reg query \"") + kKoraKey + "\" /v Version", &out), 0);
    EXPECT_NE(out.find("    Version    REG_SZ    "), std::string::npos) << out;

    ASSERT_EQ(std::system(("/bin/sh " + (pkg / "korainst.bat").string() + " uninstall").c_str()),
              0);
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_EQ(runSim(std::string("reg query \"") + kKoraKey + "\" /v Version", &out), 1);
    EXPECT_EQ(readFile(controllerDir() / "installer.log"), "install 0\nuninstall 0\n");
}

TEST_F(CliTest, RegBehavesLikeRegExe) {
    std::string out;
    ASSERT_EQ(runSim("reg add \"HKLM\\SOFTWARE\\T\" /v Count /t REG_DWORD /d 42 /f"), 0);
    ASSERT_EQ(runSim("reg add \"HKLM\\SOFTWARE\\T\\Sub\" /ve /d hello /f"), 0);
    ASSERT_EQ(runSim("reg query \"HKLM\\SOFTWARE\\T\" /s", &out), 0);
    EXPECT_NE(out.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\T\n    Count    REG_DWORD    0x2a\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    (Default)    REG_SZ    hello\n"), std::string::npos) << out;
    EXPECT_EQ(runSim("reg add \"HKLM\\SOFTWARE\\T\" /v Bad /t REG_DWORD /d many /f"), 1);
    ASSERT_EQ(runSim("reg delete \"HKLM\\SOFTWARE\\T\" /f"), 0);
    EXPECT_EQ(runSim("reg query \"HKLM\\SOFTWARE\\T\\Sub\""), 1) << "subkeys go with the key";
    EXPECT_EQ(runSim("reg delete \"HKLM\\SOFTWARE\\T\" /f"), 1);
}

TEST_F(CliTest, PathResolvesDrivesOfTheMachine) {
    std::string out;
    ASSERT_EQ(runSim("path \"C:\\Windows\\System32\"", &out), 0);
    EXPECT_EQ(out, machine().systemDirectory() + "\n");
    EXPECT_EQ(runSim("path \"Q:\\x\""), 1);
}

TEST_F(CliTest, RebootInstallsTheStagedImageAndForgetsVolatileKeys) {
    ASSERT_EQ(simhost::updateRegistryFile(machine().registryFile(),
                                          [](simhost::RegistryStore& s) {
                                              s.create("HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone", true);
                                              s.create("HKEY_LOCAL_MACHINE\\SOFTWARE\\Stays",
                                                       false);
                                              return true;
                                          }),
              true);
    beginSession();
    ASSERT_EQ(createDropBox(100), 0);
    ASSERT_EQ(attach(0, 1), 0);
    StagedUpdate update;
    update.image = "cpldrix demo CPLD image\nversion=3.1.4\nprogramming data";
    std::string manifest = update.writeTo(volumeFolder("SECUPD"));
    ASSERT_EQ(detach(0, 1), 0);
    ASSERT_EQ(secureUpdate(1, md5Hex(manifest)), 0);

    std::string out;
    ASSERT_EQ(runSim("reboot", &out), 0);
    EXPECT_NE(out.find("CPLD version 3.1.4"), std::string::npos) << out;
    int32_t status = 1;
    uint32_t size = 0;
    uint8_t* version = Library::simulator().cpldVersion(0, 1000, &size, &status);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ((std::array<uint8_t, 3>{version[0], version[1], version[2]}),
              (std::array<uint8_t, 3>{3, 1, 4}));
    EXPECT_FALSE(fs::exists(controllerDir() / "tasks" / "task-1.xml")) << "tasks run once";
    ASSERT_EQ(runSim("reg query \"HKLM\\SOFTWARE\\Gone\""), 1);
    ASSERT_EQ(runSim("reg query \"HKLM\\SOFTWARE\\Stays\""), 0);
    Block index = storageRequest(3, 7, 13, {}, handle_);
    EXPECT_EQ(exchange(index), 1) << "the reboot ended the session";
}

// The firmware installs the image whose name ends in the wrapper manifest's
// FileExtension byte for byte: the rule the program stages by, so a name it
// refuses is one the reboot would not install either.
class RebootImageName : public SimTest,
                        public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(RebootImageName, InstallsOnlyANameEndingInTheManifestsExtension) {
    const auto& [name, installed] = GetParam();
    beginSession();
    ASSERT_EQ(createDropBox(100), 0);
    ASSERT_EQ(attach(0, 1), 0);
    StagedUpdate update;
    update.image = "cpldrix demo CPLD image\nversion=3.1.4\nprogramming data";
    update.imageName = name;
    const std::string manifest = update.writeTo(volumeFolder("SECUPD"));
    ASSERT_EQ(detach(0, 1), 0);
    ASSERT_EQ(secureUpdate(1, md5Hex(manifest)), 0);

    std::string out;
    ASSERT_EQ(runSim("reboot", &out), 0);
    if (installed) {
        EXPECT_NE(out.find(std::string("installed 1234/current/") + name + ", CPLD version 3.1.4"),
                  std::string::npos)
            << out;
    } else {
        EXPECT_NE(out.find("failed: no .jbc image in 1234/current"), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, RebootImageName,
                         ::testing::Values(std::pair{"cpld.jbc", true},
                                           std::pair{"cpld.2.0.18.jbc", true},
                                           std::pair{"CPLD.JBC", false},
                                           std::pair{"cpld.Jbc", false},
                                           std::pair{"cpld.jbc.txt", false}),
                         [](const auto& info) {
                             std::string name;
                             for (char c : std::string(info.param.first)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST_F(CliTest, ScenarioCommandValidatesTheFile) {
    writeFile(root() / "bad.txt", "Presence explode\n");
    std::string out;
    EXPECT_EQ(runSim("scenario " + (root() / "bad.txt").string(), &out), 1);
    EXPECT_NE(out.find("line 1"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(controllerDir() / "scenario.txt"));
}

// The test programs run the tool's commands in their own process: what a
// command changes of that process is given back, also when it fails by
// throwing, and a package made there calls the real cpldrix-sim.
TEST_F(CliTest, CommandsInAnotherProcessLeaveItAsTheyFoundIt) {
    const char* const before = std::getenv("CPLDRIX_MACHINE");
    const std::string callersMachine = before ? before : "";
    const fs::path callersFolder = fs::current_path();
    const std::string machineDir = (root() / "another-machine").string();
    auto unchanged = [&](const std::string& when) {
        const char* const now = std::getenv("CPLDRIX_MACHINE");
        EXPECT_EQ(now ? now : "", callersMachine) << when;
        EXPECT_EQ(fs::current_path(), callersFolder) << when;
    };

    const simtool::Outcome made =
        simtool::runInProcess(machineDir, root().string(), {"package", "pkg"});
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    unchanged("after a package");
    EXPECT_NE(readFile(root() / "pkg" / "korainst.bat").find(CPLDRIX_SIM), std::string::npos)
        << "the installer calls this build's cpldrix-sim";

    EXPECT_THROW(simtool::runInProcess(machineDir, (root() / "no-such-folder").string(), {"init"}),
                 fs::filesystem_error);
    unchanged("after a command that could not start");

    const simtool::Outcome unknown = simtool::runInProcess(machineDir, root().string(), {"colour"});
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_NE(unknown.standardError.find("unknown command 'colour'"), std::string::npos);
}

}  // namespace
}  // namespace simtest
