// The controller library loader and the console interrupt: running the
// package's installer, loading and binding the library, unloading it, and the
// SIGINT disposition, on the simulated host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "FileText.h"
#include "FreshStorageContext.h"
#include "KoraUtil.h"
#include "ProcessTree.h"
#include "TestMachine.h"
#include "VoskLog.h"
#include "signalHandler.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

class KoraLoader : public ::testing::Test {
  protected:
    void SetUp() override {
        machine.writeFile("voskdebuglog", "");
        openVoskLog();
    }
    void TearDown() override {
        if (koraLibrary().module != nullptr) {
            machine.host().FreeLibrary(koraLibrary().module);
        }
        closeVoskLog();
    }

    std::string log() const { return machine.readFile("VOSK_DBG.log"); }
    std::string processes() { return fileText(machine.machine().path("processes.log")); }
    void recordInstalled() {
        machine.setLocalMachineText(kKoraRegistryKey, kKoraVersionValue, "1.0");
    }
    void placeLibrary() {
        std::filesystem::copy_file(CPLDRIX_SIM_LIBRARY,
                                   machine.machine().systemDirectory() + "/tavipm64.dll");
    }
    // An installer that records its verb and ends with `status`.
    void writeInstaller(int status) {
        machine.writeFile("korainst.bat", "echo \"$1\" >> \"$(dirname \"$0\")/verbs.txt\"\nexit " +
                                              std::to_string(status) + "\n");
        std::filesystem::create_directories(machine.packageDir() / "kora");
    }

    TestMachine machine;
    FreshStorageContext context;
};

TEST_F(KoraLoader, ProcessExitCodeIsTheResult) {
    machine.writeFile("job.bat", "exit 7\n");
    std::string command = "\"" + (machine.packageDir() / "job.bat").string() + "\" a";
    EXPECT_EQ(runProcessAndWait(nullptr, command.c_str(), false), 7u);
    EXPECT_THAT(processes(), HasSubstr("hidden\t"));
    EXPECT_EQ(runProcessAndWait("C:\\", command.c_str(), true), 7u);
    EXPECT_THAT(processes(), HasSubstr("shown\tC:\\\t"));
}

TEST_F(KoraLoader, ProgramThatCannotStartGivesTheSystemError) {
    std::string command = "\"" + (machine.packageDir() / "missing.bat").string() + "\" install";
    EXPECT_EQ(runProcessAndWait(nullptr, command.c_str(), false), host::ERROR_FILE_NOT_FOUND);
}

// The wait ends before the process does (its five minutes are up): the
// process has no exit code yet, which counts as failure.
TEST_F(KoraLoader, ProcessStillRunningAfterTheWaitCountsAsFailed) {
    machine.writeFile("slow.bat", "sleep 2\n");
    machine.host().faults().fail("WaitForSingleObject", 1, host::ERROR_INVALID_HANDLE);
    std::string command = "\"" + (machine.packageDir() / "slow.bat").string() + "\"";
    EXPECT_EQ(runProcessAndWait(nullptr, command.c_str(), false), host::STILL_ACTIVE);
    EXPECT_EQ(machine.host().faults().fired("WaitForSingleObject"), 1u);
}

// A start that fails without giving a reason must not read as an installer
// that ran and succeeded.
TEST_F(KoraLoader, FailedStartWithoutAReasonIsStillAFailure) {
    machine.writeFile("job.bat", "exit 0\n");
    machine.host().faults().fail("CreateProcessA", 1, host::ERROR_SUCCESS);
    std::string command = "\"" + (machine.packageDir() / "job.bat").string() + "\"";
    EXPECT_NE(runProcessAndWait(nullptr, command.c_str(), false), 0u);
    EXPECT_EQ(machine.host().faults().fired("CreateProcessA"), 1u);

    writeInstaller(0);
    machine.host().faults().fail("CreateProcessA", 2, host::ERROR_SUCCESS);
    EXPECT_EQ(loadKoraLib(), 1);
    EXPECT_THAT(log(), HasSubstr("Error! Unable to execute korainst install"));
    EXPECT_THAT(log(), Not(HasSubstr("korainst install successful")));
}

// An installer still running after its five minutes is ended with what it
// started: nothing of it acts after the loader has moved on.
TEST_F(KoraLoader, InstallerPastItsWaitIsEndedWithItsWholeTree) {
    // The installer hangs for good: its real-time chance only has to cover
    // the start of a shell script, many times over.
    machine.host().setOtherProcessChance(2000);
    machine.writeFile("korainst.bat", kHangingInstallerWithChild);
    std::filesystem::create_directories(machine.packageDir() / "kora");
    const host::Qword before = machine.host().virtualMillisecondsSlept();

    EXPECT_EQ(loadKoraLib(), 1);
    EXPECT_GE(machine.host().virtualMillisecondsSlept() - before, 300000u);
    EXPECT_EQ(machine.readFile("started.txt"), "started\n");
    EXPECT_THAT(log(), HasSubstr("..\\..\\common\\source\\KoraUtil:"));
    EXPECT_THAT(log(), HasSubstr("Process did not end within 300000 ms, ended it with every "
                                 "process it started: \""));
    EXPECT_THAT(log(), HasSubstr("Error! Unable to execute korainst install"));

    expectInstallerTreeEnded(machine.packageDir());
}

TEST_F(KoraLoader, UnreadableExitCodeGivesTheSystemError) {
    machine.writeFile("job.bat", "exit 0\n");
    machine.host().faults().fail("GetExitCodeProcess", 1, host::ERROR_ACCESS_DENIED);
    std::string command = "\"" + (machine.packageDir() / "job.bat").string() + "\"";
    EXPECT_EQ(runProcessAndWait(nullptr, command.c_str(), false), host::ERROR_ACCESS_DENIED);
    EXPECT_EQ(machine.host().faults().fired("GetExitCodeProcess"), 1u);
}

TEST_F(KoraLoader, InstallerFilesAreBothNeeded) {
    machine.writeFile("korainst.bat", "exit 0\n");
    EXPECT_EQ(loadKoraLib(), 3);
    std::filesystem::remove(machine.packageDir() / "korainst.bat");
    std::filesystem::create_directories(machine.packageDir() / "kora");
    EXPECT_EQ(loadKoraLib(), 3);
    EXPECT_THAT(processes(), IsEmpty());
    EXPECT_THAT(log(), HasSubstr(": Error! Unable to execute korainst install\n"));
}

TEST_F(KoraLoader, InstallsLoadsAndLaterUninstalls) {
    writeInstaller(0);
    placeLibrary();
    EXPECT_EQ(loadKoraLib(), 0);
    EXPECT_NE(koraLibrary().command, nullptr);
    EXPECT_FALSE(koraLibrary().koraPreinstalled);
    EXPECT_EQ(UnInstallIPMI(), 0);
    EXPECT_EQ(machine.readFile("verbs.txt"), "install\nuninstall\n");
    std::string text = log();
    EXPECT_THAT(text, HasSubstr(": ..\\..\\common\\source\\KoraUtil:"));
    EXPECT_THAT(text, HasSubstr(": KORA not present, installing...\n"));
    EXPECT_THAT(text, HasSubstr(": korainst install successful\n"));
    EXPECT_THAT(text, HasSubstr(": tavipm32 library load successful\n"));
    EXPECT_THAT(text, HasSubstr(": tavipm32 unloaded successfully\n"));
    EXPECT_THAT(text, HasSubstr(": korainst uninstall successful\n"));
}

// A 32-bit installer of the library records it in the 32-bit registry view:
// the library is the machine's, so the package's installer is not run over it
// and its uninstaller does not take it away at the end.
TEST_F(KoraLoader, LibraryRecordedInThe32BitViewIsLeftAlone) {
    host::HKey key = nullptr;
    ASSERT_EQ(machine.host().RegCreateKeyExA(host::HKEY_LOCAL_MACHINE, kKoraRegistryKey, 0, nullptr,
                                             0, host::KEY_SET_VALUE | host::KEY_WOW64_32KEY,
                                             nullptr, &key, nullptr),
              host::ERROR_SUCCESS);
    const char version[] = "3.2.0";
    ASSERT_EQ(
        machine.host().RegSetValueExA(key, kKoraVersionValue, 0, host::REG_SZ,
                                      reinterpret_cast<const host::Byte*>(version), sizeof version),
        host::ERROR_SUCCESS);
    ASSERT_EQ(machine.host().RegCloseKey(key), host::ERROR_SUCCESS);
    writeInstaller(0);
    placeLibrary();
    EXPECT_EQ(loadKoraLib(), 0);
    EXPECT_TRUE(koraLibrary().koraPreinstalled);
    EXPECT_EQ(UnInstallIPMI(), 0);
    EXPECT_EQ(machine.readFile("verbs.txt"), "");
    EXPECT_THAT(log(), HasSubstr(": KORA was already installed\n"));
}

TEST_F(KoraLoader, SecondLoadChecksAgainButLoadsNothing) {
    recordInstalled();
    placeLibrary();
    ASSERT_EQ(loadKoraLib(), 0);
    host::Module first = koraLibrary().module;
    EXPECT_EQ(machine.host().faults().uses("LoadLibraryExA"), 1u);
    EXPECT_EQ(loadKoraLib(), 0);
    EXPECT_EQ(koraLibrary().module, first);
    EXPECT_EQ(machine.host().faults().uses("LoadLibraryExA"), 1u);
    EXPECT_EQ(machine.host().faults().uses("LoadLibraryA"), 0u);
    EXPECT_EQ(UnInstallIPMI(), 0);
    EXPECT_THAT(processes(), IsEmpty());
}

TEST_F(KoraLoader, UnknownSystemDirectoryIsLoggedAndTheLoadFails) {
    recordInstalled();
    placeLibrary();
    machine.host().faults().fail("GetSystemDirectoryA", 1, host::ERROR_ACCESS_DENIED);
    EXPECT_EQ(loadKoraLib(), 1);
    EXPECT_THAT(log(), HasSubstr(": GetSystemDirectory Failed\n"));
    EXPECT_THAT(log(), HasSubstr(": Error! Unable to load library tavipm32.dll\n"));
    EXPECT_EQ(machine.host().faults().fired("GetSystemDirectoryA"), 1u);
    // Not "\tavipm64.dll", the root of the current drive, nor any other.
    EXPECT_EQ(machine.host().faults().uses("LoadLibraryExA"), 0u);
    EXPECT_EQ(machine.host().faults().uses("LoadLibraryA"), 0u);
}

// Only the system directory's copy is the machine's: one in the package
// folder or on PATH is never loaded, whether the installer failed or put
// nothing into the system directory.
TEST_F(KoraLoader, LibraryOutsideTheSystemDirectoryIsNotLoaded) {
    const std::filesystem::path onPath = machine.root() / "on-path";
    std::filesystem::create_directories(onPath);
    for (const std::filesystem::path& folder : {machine.packageDir(), onPath}) {
        std::filesystem::copy_file(CPLDRIX_SIM_LIBRARY, folder / "tavipm64.dll");
    }
    const char* path = std::getenv("PATH");
    const std::string previousPath = path != nullptr ? path : "";
    ::setenv("PATH", (onPath.string() + ":" + previousPath).c_str(), 1);
    writeInstaller(1);
    const int failedInstall = loadKoraLib();
    const host::Module afterFailure = koraLibrary().module;
    writeInstaller(0);
    const int emptyInstall = loadKoraLib();
    ::setenv("PATH", previousPath.c_str(), 1);

    EXPECT_EQ(failedInstall, 1);
    EXPECT_EQ(afterFailure, nullptr);
    EXPECT_EQ(emptyInstall, 1);
    EXPECT_EQ(koraLibrary().module, nullptr);
    EXPECT_EQ(koraLibrary().command, nullptr);
    EXPECT_THAT(log(), HasSubstr(": Error! Unable to execute korainst install\n"));
    EXPECT_THAT(log(), HasSubstr(": Error! Unable to load library tavipm32.dll\n"));
}

TEST_F(KoraLoader, MissingExportIsLoggedByName) {
    recordInstalled();
    placeLibrary();
    ASSERT_EQ(loadKoraLib(), 0);
    EXPECT_EQ(bindKoraFunction("TAVIPMNoSuchFunction"), nullptr);
    EXPECT_NE(bindKoraFunction(TAVIPM_FREE_GENERIC_NAME), nullptr);
    EXPECT_THAT(log(), HasSubstr(": Error! Unable to bind TAVIPMNoSuchFunction\n"));
}

TEST_F(KoraLoader, FailedUnloadAndFailedUninstallAreReported) {
    writeInstaller(0);
    placeLibrary();
    ASSERT_EQ(loadKoraLib(), 0);
    writeInstaller(4);
    machine.host().faults().fail("FreeLibrary", 1, host::ERROR_INVALID_HANDLE);
    EXPECT_EQ(UnInstallIPMI(), 1);
    EXPECT_THAT(log(), HasSubstr(": Error unloading tavipm32.dll\n"));
    EXPECT_THAT(log(), HasSubstr(": Error! Unable to execute korainst uninstall\n"));
    EXPECT_EQ(machine.host().faults().fired("FreeLibrary"), 1u);
}

// The installer's process as the system records it: the command processor
// running the batch file, hidden, in a group of its own without a console
// window, its output to `output` and its input from the null device.
std::string installerProcess(const std::string& folder, const char* verb,
                             const std::string& output) {
    return "hidden\t" + folder + "\t\"C:\\Windows\\System32\\cmd.exe\" /d /s /c \"\"" + folder +
           "\\korainst.bat\" " + verb + "\"\tno-window new-group stdin=NUL stdout=" + output +
           " stderr=" + output + "\n";
}

// Whatever the installer prints must stay out of standard output, which may
// be carrying the result document: into the storage log when that is on,
// else nowhere. The log's own lines after it still follow it whole.
TEST_F(KoraLoader, InstallerOutputGoesToTheStorageLogOrNowhere) {
    for (const bool logOn : {true, false}) {
        SCOPED_TRACE(logOn ? "storage log on" : "storage log off");
        context.renew();
        std::filesystem::remove(machine.machine().path("processes.log"));
        closeVoskLog();
        if (logOn) {
            openVoskLog();
        }
        machine.writeFile("korainst.bat",
                          "echo \"1 file(s) copied. ($1)\"\necho \"cannot ($1)\" >&2\nexit 0\n");
        std::filesystem::create_directories(machine.packageDir() / "kora");
        placeLibrary();
        ASSERT_EQ(loadKoraLib(), 0);
        ASSERT_EQ(UnInstallIPMI(), 0);
        std::filesystem::remove(machine.machine().systemDirectory() + "/tavipm64.dll");

        char folder[1024] = {};
        ASSERT_NE(machine.host().GetCurrentDirectoryA(sizeof folder, folder), 0u);
        const std::string output = logOn ? "VOSK_DBG.log" : "NUL";
        EXPECT_EQ(processes(), installerProcess(folder, "install", output) +
                                   installerProcess(folder, "uninstall", output));
        if (logOn) {
            EXPECT_THAT(log(), HasSubstr(": KORA not present, installing...\n1 file(s) copied. "
                                         "(install)\ncannot (install)\n["));
            EXPECT_THAT(log(), HasSubstr(": korainst install successful\n"));
            EXPECT_THAT(log(), HasSubstr("\n1 file(s) copied. (uninstall)\ncannot (uninstall)\n["));
        }
    }
}

// The command processor is the one the environment names, else the system's.
TEST_F(KoraLoader, InstallerRunsUnderTheNamedCommandProcessor) {
    writeInstaller(0);
    machine.host().setEnvironment("ComSpec", "C:\\Tools\\shell.exe");
    EXPECT_EQ(loadKoraLib(), 1);
    EXPECT_THAT(processes(), IsEmpty());  // no such program: never started
    EXPECT_THAT(log(), HasSubstr(": Error! Unable to execute korainst install\n"));

    machine.host().setEnvironment("ComSpec", std::nullopt);
    placeLibrary();
    EXPECT_EQ(loadKoraLib(), 0);
    EXPECT_THAT(processes(), HasSubstr("\t\"C:\\Windows\\System32\\cmd.exe\" /d /s /c \"\""));
    EXPECT_EQ(machine.readFile("verbs.txt"), "install\n");
}

// What the installer leaves running when it ends is ended with it: nothing of
// it acts after the loader has moved on.
TEST_F(KoraLoader, InstallerLeavesNothingRunning) {
    machine.writeFile("korainst.bat",
                      "(while [ ! -e go.txt ]; do sleep 0.05; done; echo late > late.txt) &\n"
                      "echo $! > child.pid\nexit 0\n");
    std::filesystem::create_directories(machine.packageDir() / "kora");
    placeLibrary();
    ASSERT_EQ(loadKoraLib(), 0);

    ASSERT_TRUE(std::filesystem::exists(machine.packageDir() / "child.pid"));
    EXPECT_TRUE(processEnds(std::stoi(machine.readFile("child.pid"))));
    machine.writeFile("go.txt", "go\n");
    // A child still running would write within its next 50 ms poll; this
    // only gives such a fault its chance to show, nothing waits on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(std::filesystem::exists(machine.packageDir() / "late.txt"));
}

class ConsoleInterrupt : public ::testing::Test {
  protected:
    void TearDown() override { std::signal(SIGINT, SIG_DFL); }
    TestMachine machine;
};

TEST_F(ConsoleInterrupt, IsIgnoredFromThenOn) {
    std::signal(SIGINT, SIG_DFL);
    EXPECT_TRUE(CSignalHandler().setupSignalHandlers());
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_IGN);
}

TEST_F(ConsoleInterrupt, FailureIsLogged) {
    machine.writeFile("voskdebuglog", "");
    openVoskLog();
    machine.host().faults().fail("signal", 1, host::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(CSignalHandler().setupSignalHandlers());
    closeVoskLog();
    std::string log = machine.readFile("VOSK_DBG.log");
    EXPECT_THAT(log, HasSubstr(": ..\\..\\common\\source\\signalHandler:"));
    EXPECT_THAT(log, HasSubstr(": Inside CSignalHandler::setupSignalHandlers()\n"));
    EXPECT_THAT(log, HasSubstr(": CSignalHandler::setupSignalHandlers() : signal is failed\n"));
    EXPECT_EQ(machine.host().faults().fired("signal"), 1u);
}

struct ControlCase {
    const char* name;
    host::Dword event;
    bool processEnds;
};

// Ctrl+C and Ctrl+Break are ignored; a closed console, a log-off or a
// shut-down end the process, and the host is put back before.
TEST_F(ConsoleInterrupt, ControlEventsAreIgnoredOrPutTheHostBackFirst) {
    static std::atomic<int> restores{0};
    ASSERT_TRUE(CSignalHandler().setupConsoleControlHandler([] { ++restores; }));
    const ControlCase cases[] = {
        {"Ctrl+C", host::CTRL_C_EVENT, false},
        {"Ctrl+Break", host::CTRL_BREAK_EVENT, false},
        {"console closed", host::CTRL_CLOSE_EVENT, true},
        {"log-off", host::CTRL_LOGOFF_EVENT, true},
        {"shut-down", host::CTRL_SHUTDOWN_EVENT, true},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        restores = 0;
        EXPECT_EQ(machine.host().deliverConsoleControl(c.event), c.processEnds);
        EXPECT_EQ(restores.load(), c.processEnds ? 1 : 0);
    }
    CSignalHandler().setupConsoleControlHandler(nullptr);
}

}  // namespace
