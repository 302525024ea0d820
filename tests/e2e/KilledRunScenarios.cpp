// An update killed while its session is open (SIGKILL: no destructor, no
// restore) and the run after it: the second run puts the host back as it was
// before the killed one, ends the session the killed run left open on the
// controller, and then stages the update as any run does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "FileText.h"
#include "HostRegistry.h"
#include "ProcessTree.h"
#include "RunLogs.h"
#include "SimTool.h"
#include "UpdateRun.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

fs::path journalFile(const Workspace& w) {
    return systemDrive(w) / "ProgramData" / "cpldrix" / "session.journal";
}

// The update killed while the drop box is attached and the program waits for
// its volume; then the next run.
void killedRunIsRepairedByTheNext(const std::string& name, bool values, Build build) {
    CPLDRIX_SKIP_WITHOUT_WINE(build);
    Workspace w("KilledRun", name, build);
    ASSERT_NO_FATAL_FAILURE(
        prepareUpdate(w, "AttachPartitions volume never\n", {}, "1234",
                      values ? RegistryStart::kEveryValue : RegistryStart::kNoValues));
    keepPackageFiles(w);
    const std::string before = fileText(w.root() / "registry-before.txt");

    const pid_t pid = w.start(build, {"-u", "-d"}, "killed");
    ASSERT_GT(pid, 0);
    const bool dropBoxAttached = waitWhileRunning(
        pid,
        [&] {
            const std::string state = fileText(controllerFolder(w) / "state.txt");
            return logFile(w, "VOSK_DBG.log").find("Kavel Session Handle(") != std::string::npos &&
                   state.find("\ndynamic.") != std::string::npos &&
                   state.find("\nattached.dynamic=0\n") == std::string::npos;
        },
        600);
    int status = 0;
    // A forced end: the program and every process it runs with (under Wine
    // the loader and its display) end at once, without a destructor. Only
    // its own process group: Wine cases of other tests share the prefix.
    ::kill(-pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(dropBoxAttached) << "the run never got its drop box attached";
    ASSERT_TRUE(WIFSIGNALED(status));

    // What the killed run left: the host changed, the session open.
    EXPECT_NE(registrySnapshot(w), before);
    EXPECT_THAT(fileText(controllerFolder(w) / "state.txt"),
                Not(HasSubstr("\nsession.handle=0\n")));
    EXPECT_TRUE(fs::exists(journalFile(w)));

    ASSERT_NO_FATAL_FAILURE(loadScenario(w, ""));
    const RunResult next = w.run(build, {"-u", "-d"});
    EXPECT_EQ(next.exitStatus, 0);
    EXPECT_THAT(next.standardOutput, HasSubstr("<Message id=\"0\">"));
    EXPECT_THAT(next.standardOutput, HasSubstr("version=\"" + std::string(kInstalled) + "\""));

    hostAsBefore(w, true);
    EXPECT_FALSE(fs::exists(journalFile(w)));

    const std::string log = logFile(w, "VOSK_DBG.log");
    EXPECT_THAT(log, HasSubstr("Session journal of an interrupted run found - repairing what it "
                               "left\n"));
    EXPECT_THAT(log, HasSubstr("Ended the session left open by an interrupted run\n"));
    // The repair comes before this run's own saves, so these see the
    // values of before the killed run.
    EXPECT_LT(log.find("repairing what it left"),
              log.find(values ? "ErrorModePopup Value found in registry"
                              : "ErrorModePopup Value not found."));

    const RunResult reboot = sim(w, {"reboot"});
    EXPECT_EQ(reboot.exitStatus, 0);
    EXPECT_THAT(reboot.standardOutput, HasSubstr("CPLD version " + std::string(kStaged)));
}

// Killed while the package's installer runs, after the installer has put
// the access library in: the installer and what it started end with the
// killed run, and the library is this run's to remove, so the next run takes
// it out again at its end, although it finds it installed.
TEST(KilledRun, DuringTheInstallerTheNextRunRemovesWhatItPutIn) {
    Workspace w("KilledRun", "DuringTheInstaller");
    ASSERT_NO_FATAL_FAILURE(prepareUpdate(w));
    // The installer does its work, then, while hang.txt is there, starts a
    // child, says so and stays. The child would write late.txt once the test
    // gives go.txt, which it does only after the run was killed.
    fs::rename(w.package() / "korainst.bat", w.package() / "korainst-real.sh");
    w.writeFile("korainst.bat",
                "#!/bin/sh\nhere=$(cd \"$(dirname \"$0\")\" && pwd)\n"
                "sh \"$here/korainst-real.sh\" \"$@\"; status=$?\n"
                "if [ \"$1\" = install ] && [ -e \"$here/hang.txt\" ]; then\n"
                "  cd \"$here\"\n" CPLDRIX_LATE_CHILD_AFTER_START "fi\nexit $status\n");
    fs::permissions(w.package() / "korainst.bat", fs::perms::owner_exec, fs::perm_options::add);
    keepPackageFiles(w);
    w.writeFile("hang.txt", "");

    const pid_t pid = w.start(Build::kLinux, {"-u", "-d"}, "killed");
    ASSERT_GT(pid, 0);
    // The run journals the library once its installer has put it in, while
    // the installer still runs.
    const bool installed = waitWhileRunning(
        pid,
        [&] {
            return !w.readFile("installer.pid").empty() &&
                   fileText(journalFile(w)).find("\nlibrary-installed\n") != std::string::npos;
        },
        600);
    // The program alone: what it started must end with it, not with a kill
    // of its whole group.
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(installed) << "the installer never got its library in";
    expectInstallerTreeEnded(w.package());
    for (const char* file : {"hang.txt", "go.txt", "child.pid", "installer.pid"}) {
        fs::remove(w.package() / file);
    }
    const fs::path library = w.machine() / "drives" / "C" / "Windows" / "System32" / "tavipm64.dll";
    EXPECT_TRUE(fs::exists(library));
    EXPECT_THAT(fileText(journalFile(w)), HasSubstr("\nlibrary-installed\n"));

    const RunResult next = w.run(Build::kLinux, {"-u", "-d"});
    EXPECT_THAT(next.standardOutput, HasSubstr("<Message id=\"0\">"));
    hostAsBefore(w, true);
    EXPECT_FALSE(fs::exists(library));
    EXPECT_EQ(fileText(controllerFolder(w) / "installer.log"), "install 0\nuninstall 0\n");
    EXPECT_THAT(logFile(w, "VOSK_DBG.log"),
                HasSubstr("Access library installed by the interrupted run is removed at the "
                          "end\n"));
}

// Killed while the package's installer runs but before it has put the
// library in; an administrator then installs the library. The next run finds
// it installed and leaves it so: only a library the killed run's installer
// was seen to put in is the next run's to remove.
TEST(KilledRun, BeforeTheInstallerInstalledTheNextRunKeepsTheAdministratorsLibrary) {
    Workspace w("KilledRun", "BeforeTheInstallerInstalled");
    ASSERT_NO_FATAL_FAILURE(prepareUpdate(w));
    // The installer stays before its work while hang.txt is there.
    fs::rename(w.package() / "korainst.bat", w.package() / "korainst-real.sh");
    w.writeFile("korainst.bat",
                "#!/bin/sh\nhere=$(cd \"$(dirname \"$0\")\" && pwd)\n"
                "if [ \"$1\" = install ] && [ -e \"$here/hang.txt\" ]; then\n"
                "  echo $$ > \"$here/installer.pid\"\n  sleep 600\nfi\n"
                "exec sh \"$here/korainst-real.sh\" \"$@\"\n");
    fs::permissions(w.package() / "korainst.bat", fs::perms::owner_exec, fs::perm_options::add);
    keepPackageFiles(w);
    w.writeFile("hang.txt", "");

    const pid_t pid = w.start(Build::kLinux, {"-u", "-d"}, "killed");
    ASSERT_GT(pid, 0);
    const bool installing = waitWhileRunning(
        pid, [&] { return !w.readFile("installer.pid").empty(); }, 600);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(installing) << "the installer never started";
    for (const char* file : {"hang.txt", "installer.pid"}) {
        fs::remove(w.package() / file);
    }
    const fs::path library = w.machine() / "drives" / "C" / "Windows" / "System32" / "tavipm64.dll";
    ASSERT_FALSE(fs::exists(library));
    const std::string journal = fileText(journalFile(w));
    EXPECT_THAT(journal, HasSubstr("\nlibrary-installing\n"));
    EXPECT_THAT(journal, Not(HasSubstr("\nlibrary-installed\n")));

    // The administrator's installation.
    ASSERT_EQ(sim(w, {"korainst", w.package().string(), "install"}).exitStatus, 0);
    ASSERT_TRUE(fs::exists(library));

    const RunResult next = w.run(Build::kLinux, {"-u", "-d"});
    EXPECT_THAT(next.standardOutput, HasSubstr("<Message id=\"0\">"));
    EXPECT_TRUE(fs::exists(library));
    EXPECT_EQ(fileText(controllerFolder(w) / "installer.log"), "install 0\n");
    EXPECT_FALSE(fs::exists(journalFile(w)));
    EXPECT_THAT(logFile(w, "VOSK_DBG.log"),
                HasSubstr("Access library installed since an interrupted install is kept, it may "
                          "not be the interrupted run's\n"));
    EXPECT_THAT(logFile(w, "VOSK_DBG.log"), HasSubstr("KORA was already installed\n"));

    const RunResult reboot = sim(w, {"reboot"});
    EXPECT_EQ(reboot.exitStatus, 0);
    EXPECT_THAT(reboot.standardOutput, HasSubstr("CPLD version " + std::string(kStaged)));
}

// A folder planted under the journal's name keeps the journal from being
// written: the run changes nothing on the host (no registry value, no
// library, no controller session) and is refused, -u with 63 and -i with 15.
// Once the folder is gone the runs go through again.
TEST(KilledRun, JournalThatCannotBeWrittenRefusesTheRun) {
    Workspace w("KilledRun", "JournalBlocked");
    ASSERT_NO_FATAL_FAILURE(prepareUpdate(w));
    keepPackageFiles(w);
    fs::create_directories(journalFile(w) / "planted");
    const std::string before = fileText(w.root() / "registry-before.txt");
    const fs::path library = w.machine() / "drives" / "C" / "Windows" / "System32" / "tavipm64.dll";

    struct Case {
        const char* option;
        const char* message;
    };
    const Case cases[] = {{"-u", "<Message id=\"63\">"}, {"-i", "<Message id=\"15\">"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const RunResult run = w.run(Build::kLinux, {c.option, "-d"});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_THAT(run.standardOutput, HasSubstr(c.message));
        EXPECT_EQ(registrySnapshot(w), before);
        EXPECT_FALSE(fs::exists(library));
        EXPECT_FALSE(fs::exists(controllerFolder(w) / "installer.log"));
        EXPECT_TRUE(fs::is_directory(journalFile(w) / "planted"));
        EXPECT_THAT(logFile(w, "VOSK_DBG.log"),
                    HasSubstr("Session journal cannot be written - the run is refused\n"));
    }
    EXPECT_THAT(logFile(w, "CPLDRIX.log"),
                HasSubstr("Version not read: the session journal cannot be written\n"));

    fs::remove_all(journalFile(w));
    const RunResult next = w.run(Build::kLinux, {"-u", "-d"});
    EXPECT_THAT(next.standardOutput, HasSubstr("<Message id=\"0\">"));
    hostAsBefore(w, true);
}

// The console closed while the program waits for its drop box: the system
// gives the program a few seconds and ends it; the host is put back before.
// A Ctrl+Break before that changes nothing.
TEST(KilledRun, ClosedConsoleLeavesTheHostAsItWas) {
    Workspace w("KilledRun", "ClosedConsole");
    ASSERT_NO_FATAL_FAILURE(
        prepareUpdate(w, "AttachPartitions volume never\n", {}, "1234", RegistryStart::kNoValues));
    keepPackageFiles(w);
    const std::string before = fileText(w.root() / "registry-before.txt");

    const pid_t pid = w.start(Build::kLinux, {"-u", "-d"}, "closed");
    ASSERT_GT(pid, 0);
    const auto logSays = [&](const char* text) {
        return waitWhileRunning(
            pid, [&] { return logFile(w, "VOSK_DBG.log").find(text) != std::string::npos; }, 600);
    };
    const bool waiting = logSays("Kavel Session Handle(");
    // The simulated console's Ctrl+Break, then its close.
    ::kill(pid, SIGQUIT);
    const bool breakIgnored = logSays("Console control event 1 ignored\n");
    ::kill(pid, SIGHUP);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(waiting) << "the run never got its session";
    EXPECT_TRUE(breakIgnored);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0x3A);  // STATUS_CONTROL_C_EXIT, as far as it fits

    // The registry as before, but for the access library the run installed:
    // its uninstaller may take minutes, more than the system allows, so the
    // next run removes it (the journal says so).
    std::string after = registrySnapshot(w);
    const std::string library = "\"Version\"=REG_SZ:\"1.0.0\"\n";
    ASSERT_NE(after.find(library), std::string::npos);
    after.erase(after.find(library), library.size());
    EXPECT_EQ(after, before);
    EXPECT_THAT(fileText(journalFile(w)), HasSubstr("\nlibrary-installed\n"));
    EXPECT_THAT(logFile(w, "VOSK_DBG.log"),
                HasSubstr("Console control event 2: putting the host back before the process "
                          "ends\n"));
}

TEST(KilledRun, MachineWithoutTheValuesGetsNoneLeftBehind) {
    killedRunIsRepairedByTheNext("WithoutValues", false, Build::kLinux);
}

TEST(KilledRun, MachineWithEveryValueGetsThemBack) {
    killedRunIsRepairedByTheNext("WithValues", true, Build::kLinux);
}

// Under Wine: the installer, a batch file that stays after its work and
// notes each turn of its wait in beat.txt, ends with the killed run, and the
// next run removes the library it put in.
TEST(KilledRunWine, DuringTheInstallerTheInstallerEndsWithTheRun) {
    CPLDRIX_SKIP_WITHOUT_WINE(Build::kWine);
    Workspace w("KilledRun", "WineDuringTheInstaller", Build::kWine);
    ASSERT_NO_FATAL_FAILURE(prepareUpdate(w));
    fs::rename(w.package() / "korainst.bat", w.package() / "korainst-real.bat");
    w.writeFile("korainst.bat",
                "@echo off\r\n"
                "call \"%~dp0korainst-real.bat\" %*\r\n"
                "set STATUS=%errorlevel%\r\n"
                "if not \"%~1\"==\"install\" exit /b %STATUS%\r\n"
                "echo started> \"%~dp0installed.txt\"\r\n"
                ":wait\r\n"
                "if exist \"%~dp0go.txt\" exit /b %STATUS%\r\n"
                "echo beat> \"%~dp0beat.txt\"\r\n"
                "goto wait\r\n");
    keepPackageFiles(w);

    const pid_t pid = w.start(Build::kWine, {"-u", "-d"}, "killed");
    ASSERT_GT(pid, 0);
    // The run journals the library once the installer has put it in.
    const bool installed = waitWhileRunning(
        pid,
        [&] {
            return w.exists("beat.txt") &&
                   fileText(journalFile(w)).find("\nlibrary-installed\n") != std::string::npos;
        },
        600);
    // The program alone, not its group: the installer must end with it.
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A running installer writes beat.txt again at once; one that is gone
    // leaves it gone. The system takes a moment to notice the end.
    const bool beatStopped = waitFor(
        [&] {
            fs::remove(w.package() / "beat.txt");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return !w.exists("beat.txt");
        },
        60);
    w.writeFile("go.txt", "");  // lets an installer that was not ended go
    ASSERT_TRUE(installed) << "the installer never got its library in";
    EXPECT_TRUE(beatStopped) << "the installer outlived the killed run";
    if (!beatStopped) {
        return;  // go.txt stays for the installer that was not ended
    }
    for (const char* file : {"go.txt", "beat.txt", "installed.txt"}) {
        fs::remove(w.package() / file);
    }

    const RunResult next = w.run(Build::kWine, {"-u", "-d"});
    EXPECT_THAT(next.standardOutput, HasSubstr("<Message id=\"0\">"));
    EXPECT_THAT(logFile(w, "VOSK_DBG.log"),
                HasSubstr("Access library installed by the interrupted run is removed at the "
                          "end\n"));
    EXPECT_FALSE(fs::exists(systemDrive(w) / "windows" / "system32" / "tavipm64.dll"))
        << "the library of the killed run is still installed";
}

TEST(KilledRunWine, MachineWithEveryValueGetsThemBack) {
    killedRunIsRepairedByTheNext("WineWithValues", true, Build::kWine);
}

}  // namespace
