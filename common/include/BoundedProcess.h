// Runs a command line as a process and waits for it a bounded time. A process
// that outlives its wait is ended together with every process it started (a
// job holds the whole tree), so an installer that hangs cannot go on to
// install or uninstall after the program has moved on. The job also ends
// whatever of the tree still runs once the wait is over, or once this
// program ends, however it ends. Used by the library loader and the platform
// layer; each logs the outcome in its own log.
#pragma once

#include <functional>
#include <string>

#include "host/types.h"

struct BoundedRun {
    bool started = false;
    // Why the start failed; never 0 when the process did not start.
    host::Dword startError = 0;
    // The job that would hold the tree could not be made (the error), so a
    // time-out ends the process alone.
    host::Dword jobError = 0;
    // The job could not be told to end the tree with its last handle (the
    // error): a tree left running when this program ends goes on.
    host::Dword killOnCloseError = 0;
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

// Runs the batch file `script` with `arguments` through the command
// processor (ComSpec; a batch file is no program of its own) in
// `workingDirectory`, and waits at most `timeoutMs`. Nothing it prints
// reaches this program's standard output, which may be carrying the result
// document: its standard output and error are appended to `outputFile`, or go
// to the null device when that is empty or cannot be opened, and it reads
// its input from the null device. It runs hidden, without a console window
// and in a process group of its own, so that no console event meant for
// this program reaches it. `whileWaiting`, when given, is called every
// fraction of a second while the batch runs and once when the wait is over,
// so that the caller can record what the batch has done so far.
[[nodiscard]] BoundedRun runBatchBounded(const std::string& script, const std::string& arguments,
                                         const char* workingDirectory,
                                         const std::string& outputFile, host::Dword timeoutMs,
                                         const std::function<void()>& whileWaiting = {});

// `"<ComSpec>" /d /s /c ""<script>" <arguments>"`: without the processor's
// AutoRun commands, the quotation marks around the script kept.
std::string batchCommandLine(const std::string& commandProcessor, const std::string& script,
                             const std::string& arguments);

// The command processor: ComSpec, or cmd.exe in the system folder when that
// is not set.
std::string commandProcessorPath();

// The exit code every process of a tree ended after its wait gets.
constexpr host::Dword kEndedAfterTimeOut = host::ERROR_TIMEOUT;

// The log line for a run that timed out: what was ended, or why it was not.
std::string timeOutReport(const BoundedRun& run, host::Dword timeoutMs,
                          const std::string& commandLine);
