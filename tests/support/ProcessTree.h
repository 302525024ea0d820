// An installer that hangs after starting a child of its own, and what is left
// of both afterwards. The child would write "late.txt" once the test has
// dropped "go.txt" into the folder: the test gives that signal only after the
// run has returned, so a child that outlived the run is caught by what it
// then does, however slow or fast the machine is. Both note their process
// ids, so a test can tell that neither runs any more.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "FileText.h"

// The child's part of a hanging installer script, and the installer's own
// hang (it never ends by itself).
#define CPLDRIX_LATE_CHILD                                                   \
    "(while [ ! -e go.txt ]; do sleep 0.05; done; echo late > late.txt) &\n" \
    "echo $! > child.pid\n"                                                  \
    "echo $$ > installer.pid\n"                                              \
    "sleep 600\n"

// The same for a script that has done its own work first: the child, then
// the hang (the process ids are written last, when both run).
#define CPLDRIX_LATE_CHILD_AFTER_START                                         \
    "  (while [ ! -e go.txt ]; do sleep 0.05; done; echo late > late.txt) &\n" \
    "  echo $! > child.pid\n"                                                  \
    "  echo $$ > installer.pid\n"                                              \
    "  sleep 600\n"

// Writes "started" first, so that a test can tell the script did run.
inline const char* const kHangingInstallerWithChild =
    "echo started > started.txt\n" CPLDRIX_LATE_CHILD;

// Whether the process still runs: an ended one is gone or a zombie.
inline bool processRuns(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    if (!(stat >> pidField >> name >> state)) {
        return false;
    }
    return state != "Z" && state != "X";
}

// Whether the process has ended within `seconds`: a process the run has just
// killed may take a moment to be reaped by the kernel.
inline bool processEnds(pid_t pid, int seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (processRuns(pid) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !processRuns(pid);
}

// Neither the hanging installer run in `packageDir` nor its child runs any
// more, and the child's late file never appears, not even once the signal it
// waits for is given.
inline void expectInstallerTreeEnded(const std::filesystem::path& packageDir) {
    ASSERT_TRUE(std::filesystem::exists(packageDir / "child.pid")) << "the installer never ran";
    const pid_t installer = std::stoi(fileText(packageDir / "installer.pid"));
    const pid_t child = std::stoi(fileText(packageDir / "child.pid"));
    EXPECT_TRUE(processEnds(installer));
    EXPECT_TRUE(processEnds(child));
    std::ofstream(packageDir / "go.txt") << "go\n";
    // A child still running would write within its next 50 ms poll; this
    // only gives such a fault its chance to show, nothing waits on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(std::filesystem::exists(packageDir / "late.txt"));
}
