// An installer that hangs after starting a child of its own, which would write
// "late.txt" a second later, and what is left of both afterwards. Both note
// their process ids, so a test can tell that neither runs any more.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "FileText.h"

// Writes "started" first, so that a test can tell the script did run.
inline const char* const kHangingInstallerWithChild =
    "echo started > started.txt\n"
    "(sleep 1; echo late > late.txt) &\n"
    "echo $! > child.pid\n"
    "echo $$ > installer.pid\n"
    "sleep 600\n";

// Whether the process still runs: an ended one is gone or a zombie.
inline bool processRuns(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    if (!(stat >> pidField >> name >> state)) {
        return false;
    }
    return state != "Z" && state != "X";
}

// Neither the hanging installer run in `packageDir` nor its child runs any
// more, and the child's late file never appears (it would, a second after
// its start, had the child been left running).
inline void expectInstallerTreeEnded(const std::filesystem::path& packageDir) {
    const pid_t installer = std::stoi(fileText(packageDir / "installer.pid"));
    const pid_t child = std::stoi(fileText(packageDir / "child.pid"));
    EXPECT_FALSE(processRuns(installer));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(processRuns(child));
    EXPECT_FALSE(std::filesystem::exists(packageDir / "late.txt"));
}
