// The update's progress line: on standard error when that is a terminal a
// person watches, and not a byte of it when standard error is a file or a
// pipe, as installers and scripts have it. Standard output is the same
// document either way.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "FileText.h"
#include "ProgramRun.h"
#include "SimTool.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct TerminalRun {
    int exitStatus = -1;
    std::string standardOutput;
    std::string terminal;  // what standard error showed
};

// Runs cpldrix with `args` in the package folder, standard output to a file
// and standard error either on a new pseudo-terminal or into a pipe.
TerminalRun runWithStandardError(const Workspace& w, const std::vector<std::string>& args,
                                 bool onTerminal) {
    TerminalRun result;
    int reader = -1;
    int writer = -1;
    if (onTerminal) {
        if (::openpty(&reader, &writer, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << errno;
            return result;
        }
    } else {
        int ends[2];
        if (::pipe(ends) != 0) {
            ADD_FAILURE() << "no pipe: " << errno;
            return result;
        }
        reader = ends[0];
        writer = ends[1];
    }
    const std::filesystem::path outFile = w.root() / (onTerminal ? "tty.stdout" : "pipe.stdout");
    const std::string machine = "CPLDRIX_MACHINE=" + w.machine().string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || ::chdir(w.package().c_str()) != 0) {
            ::_exit(127);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(writer, 2);
        ::close(reader);
        ::putenv(const_cast<char*>(machine.c_str()));
        std::vector<char*> argv = {const_cast<char*>(CPLDRIX_LINUX_BIN)};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(writer);
    // A terminal reports EIO once the last writer has gone, a pipe EOF.
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
        if (n > 0) {
            result.terminal.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(reader);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    result.standardOutput = fileText(outFile);
    return result;
}

class ProgressOnTheConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startController(workspace));
        writePackage(workspace);
    }
    Workspace workspace{"ProgressOnTheConsole",
                        ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(ProgressOnTheConsole, UpdateShowsItsStepsOnATerminal) {
    const TerminalRun run = runWithStandardError(workspace, {"-u"}, true);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_THAT(run.standardOutput, HasSubstr("<Message id=\"0\">"));
    // The terminal turns each line end into CR LF.
    for (const char* step :
         {"\rUpdate: storage session open", "\rUpdate: creating the drop box",
          "\rUpdate: copying batch 1 of 1, ", "\rUpdate: secure copy on the",
          "\rUpdate: verifying the copy", "\rUpdate: arming it for the next reboot"}) {
        EXPECT_THAT(run.terminal, HasSubstr(step));
    }
    EXPECT_THAT(run.terminal, HasSubstr("\rUpdate: staged, applied at the next reboot"));
    EXPECT_EQ(run.terminal.substr(run.terminal.size() - 2), "\r\n");
    EXPECT_EQ(run.terminal.find("\n"), run.terminal.size() - 1) << "one line";
}

TEST_F(ProgressOnTheConsole, FailedUpdateEndsTheLineWithTheFailure) {
    std::filesystem::remove_all(workspace.package() / "payload");
    const TerminalRun run = runWithStandardError(workspace, {"-u"}, true);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_THAT(run.standardOutput, HasSubstr("<Message id=\"24\">"));
    EXPECT_THAT(run.terminal, HasSubstr("\rUpdate: storage session open"));
    EXPECT_THAT(run.terminal, HasSubstr("\rUpdate: failed, see the document"));
    EXPECT_THAT(run.terminal, Not(HasSubstr("drop box")));
}

// Nothing on a pipe, and the same document on standard output.
TEST_F(ProgressOnTheConsole, NothingWhenStandardErrorIsAPipe) {
    const TerminalRun run = runWithStandardError(workspace, {"-u"}, false);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_THAT(run.standardOutput, HasSubstr("<Message id=\"0\">"));
    EXPECT_EQ(run.terminal, "");
}

// The inventory has no steps to show, even on a terminal.
TEST_F(ProgressOnTheConsole, InventoryShowsNothing) {
    const TerminalRun run = runWithStandardError(workspace, {"-i"}, true);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_THAT(run.standardOutput, HasSubstr("<SVMInventory"));
    EXPECT_EQ(run.terminal, "");
}

}  // namespace
