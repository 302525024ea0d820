// An installer that hangs after starting a child of its own, which would write
// "late.txt" a second later, and what is left of both afterwards. Both note
// their process ids, so a test can tell that neither runs any more.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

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
