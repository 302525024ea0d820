// Runs a command line as a process and waits for it a bounded time. A process
// that outlives its wait is ended together with every process it started (a
// job holds the whole tree), so an installer that hangs cannot go on to
// install or uninstall after the program has moved on. Used by the library
// loader and the platform layer; each logs the outcome in its own log.
#pragma once

#include <string>

#include "host/types.h"

struct BoundedRun {
    bool started = false;
    // Why the start failed; never 0 when the process did not start.
    host::Dword startError = 0;
    // The job that would hold the tree could not be made (the error), so a
    // time-out ends the process alone.
    host::Dword jobError = 0;
    // The process had not ended when the wait was over (or the wait failed).
    bool timedOut = false;
    // After a time-out: ended with its tree (or alone without a job), or the
    // error that kept it from being ended.
    bool ended = false;
    host::Dword endError = 0;
    // The exit code read when the wait was over (STILL_ACTIVE for a process
    // that had not ended), or the error that kept it from being read.
    bool exitCodeRead = false;
    host::Dword exitCode = 0;
    host::Dword exitCodeError = 0;
};

// Starts `commandLine` (the system resolves its first token) with the
// parent's start-up record, its window shown or hidden, handles inherited,
// in `workingDirectory` (null: the caller's), and waits at most `timeoutMs`
// (INFINITE: without bound).
[[nodiscard]] BoundedRun runBounded(const std::string& commandLine, const char* workingDirectory,
                                    bool show, host::Dword timeoutMs);

// The exit code every process of a tree ended after its wait gets.
constexpr host::Dword kEndedAfterTimeOut = host::ERROR_TIMEOUT;

// The log line for a run that timed out: what was ended, or why it was not.
std::string timeOutReport(const BoundedRun& run, host::Dword timeoutMs,
                          const std::string& commandLine);
