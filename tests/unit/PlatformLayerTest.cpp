// The platform layer: the temporary installation of the access library,
// running commands, and the directory helpers, on the simulated host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CDebugLogger.h"
#include "CPlatform.h"
#include "CWindowsImpl.h"
#include "ProcessTree.h"
#include "TestMachine.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const char* const kKoraKey = "SOFTWARE\\Ostrel Computer Corporation\\OstrelKORA\\CurrentVersion";

// An installer that notes its argument, the way the package's installer is
// started: as a batch file named on the command line.
const char* const kRecordingInstaller = "echo \"$1\" >> installer.calls\n";

class PlatformLayer : public ::testing::Test {
  protected:
    std::string currentDirectory() {
        char buffer[1024] = {};
        machine.host().GetCurrentDirectoryA(sizeof buffer, buffer);
        return buffer;
    }
    // Lines of the machine's record of started processes.
    std::vector<std::string> processes() {
        std::ifstream in(machine.machine().path("processes.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // `view` KEY_WOW64_32KEY: as a 32-bit installer writes it.
    void setVersion(const host::Byte* data, host::Dword size, host::Dword type = host::REG_SZ,
                    host::Dword view = 0) {
        host::HKey key = nullptr;
        ASSERT_EQ(
            machine.host().RegCreateKeyExA(host::HKEY_LOCAL_MACHINE, kKoraKey, 0, nullptr, 0,
                                           host::KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
            host::ERROR_SUCCESS);
        if (data != nullptr) {
            ASSERT_EQ(machine.host().RegSetValueExA(key, "Version", 0, type, data, size),
                      host::ERROR_SUCCESS);
        }
        machine.host().RegCloseKey(key);
    }
    void setVersion(const std::string& text, host::Dword view = 0) {
        setVersion(reinterpret_cast<const host::Byte*>(text.c_str()),
                   static_cast<host::Dword>(text.size() + 1), host::REG_SZ, view);
    }

    TestMachine machine;
};

enum class Record { kNoKey, kKeyWithoutValue, kEmptyText, kZeroNumber, kText };

struct InstallCase {
    std::string name;
    Record record;
    bool installerRuns;
};

std::ostream& operator<<(std::ostream& out, const InstallCase& c) {
    return out << c.name;
}

class InstallCases : public PlatformLayer, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(InstallCases, InstallsAndUninstallsOnlyWhatWasMissing) {
    const InstallCase& c = GetParam();
    const host::Dword zero = 0;
    switch (c.record) {
        case Record::kNoKey:
            break;
        case Record::kKeyWithoutValue:
            setVersion(nullptr, 0);
            break;
        case Record::kEmptyText:
            setVersion("");
            break;
        case Record::kZeroNumber:
            setVersion(reinterpret_cast<const host::Byte*>(&zero), sizeof zero, host::REG_DWORD);
            break;
        case Record::kText:
            setVersion("4.1.0");
            break;
    }
    machine.writeFile("korainst.bat", kRecordingInstaller);

    EXPECT_EQ(isKoraInstalled(), !c.installerRuns);
    EXPECT_EQ(CPlatform::installKora(), 0);
    EXPECT_EQ(koraWasInstalled, !c.installerRuns);
    EXPECT_EQ(CPlatform::uninstallKora(), 0);

    // The batch file runs under the command processor, hidden, without a
    // console window, in a group of its own, with no stream of the program's.
    const std::string installer = "hidden\t" + currentDirectory() +
                                  "\t\"C:\\Windows\\System32\\cmd.exe\" /d /s /c \"\"" +
                                  currentDirectory() + "\\korainst.bat\" ";
    const std::string streams = "\"\tno-window new-group stdin=NUL stdout=NUL stderr=NUL";
    if (c.installerRuns) {
        EXPECT_THAT(processes(), ElementsAre(installer + "install" + streams,
                                             installer + "uninstall" + streams));
        EXPECT_EQ(machine.readFile("installer.calls"), "install\nuninstall\n");
    } else {
        EXPECT_THAT(processes(), IsEmpty());
        EXPECT_EQ(machine.readFile("installer.calls"), "");
    }
}

const InstallCase kInstallCases[] = {
    {"NoRegistryKey", Record::kNoKey, true},
    {"KeyWithoutVersion", Record::kKeyWithoutValue, true},
    {"EmptyVersion", Record::kEmptyText, true},
    {"NumberReadAsEmptyText", Record::kZeroNumber, true},
    {"VersionPresent", Record::kText, false},
};

INSTANTIATE_TEST_SUITE_P(All, InstallCases, ::testing::ValuesIn(kInstallCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(PlatformLayer, InstallerThatCannotStartIsReported) {
    EXPECT_EQ(CPlatform::installKora(), 1);
    EXPECT_FALSE(koraWasInstalled);
    EXPECT_EQ(CPlatform::uninstallKora(), 1);
    EXPECT_THAT(processes(), IsEmpty());
}

// An installer that ran and failed has installed nothing to rely on: its exit
// code is logged and the install reported as failed. The uninstall at the end
// still runs (the half an installer did is taken away) and is judged by its
// start alone.
TEST_F(PlatformLayer, InstallerExitCodeDecides) {
    CDebugLogger* logger = CDebugLogger::getInstance();
    logger->setDebug(true);
    ASSERT_EQ(logger->openDebugLog(), 0);
    for (const int code : {0, 1, 255}) {
        machine.writeFile("korainst.bat",
                          "echo \"$1\" >> installer.calls\nexit " + std::to_string(code) + "\n");
        EXPECT_EQ(CPlatform::installKora(), code == 0 ? 0 : 1) << code;
        EXPECT_EQ(CPlatform::uninstallKora(), 0) << code;
    }
    const std::string log = machine.readFile("CPLDRIX.log");
    logger->setDebug(false);
    logger->close();
    EXPECT_EQ(machine.readFile("installer.calls"),
              "install\nuninstall\ninstall\nuninstall\ninstall\nuninstall\n");
    EXPECT_EQ(log.find("exit code 0"), std::string::npos) << log;
    EXPECT_NE(log.find("..\\..\\src\\CWindowsImpl:"), std::string::npos) << log;
    EXPECT_NE(log.find(":korainst install failed with exit code 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find(":korainst install failed with exit code 255\n"), std::string::npos) << log;
}

// The library is looked for in the system directory only: a file of its name
// in the current directory or on PATH is not loaded.
TEST_F(PlatformLayer, LoadsFromTheSystemDirectoryOnly) {
    const std::filesystem::path onPath = machine.root() / "on-path";
    std::filesystem::create_directories(onPath);
    for (const std::filesystem::path& folder : {machine.packageDir(), onPath}) {
        std::filesystem::copy_file(CPLDRIX_SIM_LIBRARY, folder / "tavipm64.dll");
    }
    const char* path = std::getenv("PATH");
    const std::string previousPath = path != nullptr ? path : "";
    ::setenv("PATH", (onPath.string() + ":" + previousPath).c_str(), 1);
    const host::Module planted = CPlatform::loadLibrary("tavipm64.dll");
    const host::Dword plantedError = machine.host().GetLastError();

    std::filesystem::create_directories(machine.machine().systemDirectory());
    std::filesystem::copy_file(CPLDRIX_SIM_LIBRARY,
                               machine.machine().systemDirectory() + "/tavipm64.dll");
    const host::Module installed = CPlatform::loadLibrary("tavipm64.dll");
    ::setenv("PATH", previousPath.c_str(), 1);

    EXPECT_EQ(planted, nullptr);
    EXPECT_EQ(plantedError, host::ERROR_MOD_NOT_FOUND);
    EXPECT_NE(installed, nullptr);
    CPlatform::freeLibrary(installed);
    CPlatform::freeLibrary(planted);
}

TEST_F(PlatformLayer, ReadsTheVersionText) {
    EXPECT_EQ(readKoraVersion(), "");
    setVersion("4.1.0");
    EXPECT_EQ(readKoraVersion(), "4.1.0");
    // A value stored without a terminator still reads as that text alone.
    const std::string full(260, '7');
    setVersion(reinterpret_cast<const host::Byte*>(full.data()), 260, host::REG_BINARY);
    EXPECT_EQ(readKoraVersion(), full);
}

// A 32-bit installer of the library writes its record into the 32-bit
// registry view. A library recorded there is the machine's all the same: it is
// neither installed over nor removed at the end. The 64-bit record, where
// there is one, is the one read.
TEST_F(PlatformLayer, VersionRecordOfEitherRegistryViewCounts) {
    struct Case {
        const char* what;
        const char* record64;  // null: none
        const char* record32;
        const char* version;
    };
    const Case cases[] = {
        {"32-bit view only", nullptr, "3.2.0", "3.2.0"},
        {"both views", "4.1.0", "3.2.0", "4.1.0"},
        {"empty 64-bit record", "", "3.2.0", "3.2.0"},
    };
    machine.writeFile("korainst.bat", kRecordingInstaller);
    // In this order each case replaces what the one before it recorded.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.record64 != nullptr) {
            setVersion(c.record64);
        }
        setVersion(c.record32, host::KEY_WOW64_32KEY);
        EXPECT_EQ(readKoraVersion(), c.version);
        EXPECT_EQ(CPlatform::installKora(), 0);
        EXPECT_TRUE(koraWasInstalled);
        EXPECT_EQ(CPlatform::uninstallKora(), 0);
        EXPECT_THAT(processes(), IsEmpty());
    }
}

TEST_F(PlatformLayer, ExecuteCommandReportsAFailedStart) {
    const int timeout = 1000;
    EXPECT_EQ(CPlatform::executeCommand("\"missing.bat\" install", false, &timeout),
              static_cast<int>(host::ERROR_FILE_NOT_FOUND));
    machine.host().faults().fail("CreateProcessA", 2, host::ERROR_ACCESS_DENIED);
    machine.writeFile("run.bat", "exit 0\n");
    EXPECT_EQ(CPlatform::executeCommand("run.bat", false, &timeout),
              static_cast<int>(host::ERROR_ACCESS_DENIED));
    EXPECT_EQ(machine.host().faults().fired("CreateProcessA"), 1u);
}

TEST_F(PlatformLayer, ExecuteCommandShowsOrHidesTheWindow) {
    const int timeout = 10000;
    machine.writeFile("run.bat", "exit 0\n");
    EXPECT_EQ(CPlatform::executeCommand("run.bat shown", true, &timeout), 0);
    EXPECT_EQ(CPlatform::executeCommand("run.bat hidden", false, &timeout), 0);
    const std::string cwd = currentDirectory();
    EXPECT_THAT(processes(), ElementsAre("shown\t" + cwd + "\trun.bat shown",
                                         "hidden\t" + cwd + "\trun.bat hidden"));
}

TEST_F(PlatformLayer, ExecuteCommandWaitsForTheEndButNoLongerThanAllowed) {
    // Waits for a command that ends in time, whatever its own exit status.
    const int longEnough = 10000;
    machine.writeFile("slow.bat", "sleep 0.3; echo done > finished.txt; exit 3\n");
    EXPECT_EQ(CPlatform::executeCommand("slow.bat", false, &longEnough), 0);
    EXPECT_EQ(machine.readFile("finished.txt"), "done\n");

    // Gives up on one that takes longer, and ends it. The command waits for
    // a go.txt that nobody writes, for two minutes at most, then leaves
    // late.txt: a call that waited for its end would return only then, and
    // find it. No race of two equal times: the allowance is a fraction of a
    // second, the bound on the call many times that even on a busy machine.
    const int short_ = 200;
    machine.writeFile("hang.bat",
                      "i=0; while [ ! -e go.txt ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); "
                      "done; echo late > late.txt\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CPlatform::executeCommand("hang.bat", false, &short_), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(machine.readFile("late.txt"), "");
}

// The installer the inventory starts is bounded like the loader's: past its
// wait it is ended with what it started, and that goes into CPLDRIX.log.
TEST_F(PlatformLayer, InstallerPastItsWaitIsEndedWithItsWholeTree) {
    CDebugLogger* logger = CDebugLogger::getInstance();
    logger->setDebug(true);
    ASSERT_EQ(logger->openDebugLog(), 0);
    // The installer hangs for good: its real-time chance only has to cover
    // the start of a shell script, many times over.
    machine.host().setOtherProcessChance(2000);
    machine.writeFile("korainst.bat", kHangingInstallerWithChild);
    const host::Qword before = machine.host().virtualMillisecondsSlept();

    // An installer ended before it was done has not installed the library.
    EXPECT_EQ(CPlatform::installKora(), 1);
    const std::string log = machine.readFile("CPLDRIX.log");
    logger->setDebug(false);
    logger->close();

    EXPECT_GE(machine.host().virtualMillisecondsSlept() - before, 300000u);
    EXPECT_EQ(machine.readFile("started.txt"), "started\n");
    EXPECT_NE(log.find("..\\..\\src\\CWindowsImpl:"), std::string::npos) << log;
    EXPECT_NE(log.find(":Process did not end within 300000 ms, ended it with every process it "
                       "started: \""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(":korainst install failed with exit code "), std::string::npos) << log;
    expectInstallerTreeEnded(machine.packageDir());
}

// A start that fails without giving a reason still reads as not started.
TEST_F(PlatformLayer, FailedStartWithoutAReasonIsReported) {
    machine.writeFile("run.bat", "exit 0\n");
    machine.host().faults().fail("CreateProcessA", 1, host::ERROR_SUCCESS);
    const int timeout = 1000;
    EXPECT_NE(CPlatform::executeCommand("run.bat", false, &timeout), 0);
    EXPECT_EQ(machine.host().faults().fired("CreateProcessA"), 1u);
}

TEST_F(PlatformLayer, LibraryCallsSkipTheSystemForEmptyArguments) {
    EXPECT_EQ(CPlatform::getProcAddress(nullptr, "TAVIPMOEMGetCPLDVersion"), nullptr);
    host::Module notALibrary = reinterpret_cast<host::Module>(&machine);
    EXPECT_EQ(CPlatform::getProcAddress(notALibrary, ""), nullptr);
    CPlatform::freeLibrary(nullptr);
    EXPECT_EQ(machine.host().faults().uses("GetProcAddress"), 0u);
    EXPECT_EQ(machine.host().faults().uses("FreeLibrary"), 0u);
    EXPECT_EQ(CPlatform::loadLibrary("missing.dll"), nullptr);
}

TEST_F(PlatformLayer, ListsEntriesWithTheirFullPaths) {
    machine.writeFile("dir/a.txt", "a");
    std::filesystem::create_directories(machine.packageDir() / "dir" / "sub");
    const std::string dir = currentDirectory() + "\\dir";
    std::vector<std::string> entries = CPlatform::listDirectory(dir);
    std::sort(entries.begin(), entries.end());
    EXPECT_THAT(entries, ElementsAre(dir + "\\a.txt", dir + "\\sub"));

    EXPECT_THAT(CPlatform::listDirectory(currentDirectory() + "\\missing"), IsEmpty());

    // An empty argument searches the current directory; the entries are then
    // a backslash and the name.
    entries = CPlatform::listDirectory("");
    EXPECT_THAT(entries, ElementsAre("\\dir"));
}

TEST_F(PlatformLayer, CurrentDirectoryHelpers) {
    machine.writeFile("package.xml", "<x/>");
    EXPECT_EQ(CPlatform::getCurrentDir(), currentDirectory() + "\\");
    EXPECT_TRUE(CPlatform::fileExistsInCurrentDir("package.xml"));
    EXPECT_FALSE(CPlatform::fileExistsInCurrentDir("ErrorCodes.xml"));

    std::filesystem::create_directories(machine.packageDir() / "payload");
    EXPECT_FALSE(CPlatform::setCurrentDir(currentDirectory() + "\\missing"));
    ASSERT_TRUE(CPlatform::setCurrentDir(currentDirectory() + "\\payload"));
    EXPECT_FALSE(CPlatform::fileExistsInCurrentDir("package.xml"));
}

TEST_F(PlatformLayer, SleepsWholeSeconds) {
    CPlatform::sleepSeconds(3);
    EXPECT_EQ(machine.host().virtualMillisecondsSlept(), 3000u);
}

}  // namespace
