#include "BoundedProcess.h"

#include <vector>

#include "host/host.h"
#include "host/scoped.h"

namespace {

// A failed start whose last error is 0 must still read as failed.
constexpr host::Dword kStartFailedWithoutError = 0xFFFFFFFF;
constexpr host::Dword kResumeFailed = 0xFFFFFFFF;
// How long the ended tree is given to go, so that nothing of it still runs
// when the caller goes on.
constexpr host::Dword kEndWaitMs = 10000;

host::Dword lastErrorOr(host::Dword fallback) {
    const host::Dword error = host::get().GetLastError();
    return error != host::ERROR_SUCCESS ? error : fallback;
}

}  // namespace

BoundedRun runBounded(const std::string& commandLine, const char* workingDirectory, bool show,
                      host::Dword timeoutMs) {
    host::Host& os = host::get();
    BoundedRun run;

    // The job is made first, so that the process is in it before it runs and
    // nothing it starts escapes.
    host::ScopedHandle job(os.CreateJobObjectA(nullptr, nullptr));
    if (!job) {
        run.jobError = lastErrorOr(kStartFailedWithoutError);
    }

    host::StartupInfo startup;
    os.GetStartupInfoA(&startup);
    startup.dwFlags |= host::STARTF_USESHOWWINDOW;
    startup.wShowWindow = show ? host::SW_SHOW : host::SW_HIDE;
    // CreateProcessA may write into the command line.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    host::ProcessInformation process;
    const host::Dword flags = job ? host::CREATE_SUSPENDED : 0;
    if (!os.CreateProcessA(nullptr, line.data(), nullptr, nullptr, 1, flags, nullptr,
                           workingDirectory, &startup, &process)) {
        run.startError = lastErrorOr(kStartFailedWithoutError);
        return run;
    }
    // Released once the outcome is read, the thread handle first.
    host::ScopedHandle processHandle(process.hProcess);
    host::ScopedHandle threadHandle(process.hThread);

    if (job) {
        if (!os.AssignProcessToJobObject(job.get(), process.hProcess)) {
            run.jobError = lastErrorOr(kStartFailedWithoutError);
            job.reset();
        }
        if (os.ResumeThread(process.hThread) == kResumeFailed) {
            // Never runs: it is ended here and counts as not started.
            run.startError = lastErrorOr(kStartFailedWithoutError);
            (void)(job ? os.TerminateJobObject(job.get(), kEndedAfterTimeOut)
                       : os.TerminateProcess(process.hProcess, kEndedAfterTimeOut));
            return run;
        }
    }
    run.started = true;

    const host::Dword waited = os.WaitForSingleObject(process.hProcess, timeoutMs);
    run.timedOut = waited != host::WAIT_OBJECT_0;
    // Read before anything is ended: a process still running reads
    // STILL_ACTIVE, which its caller counts as failure.
    run.exitCodeRead = os.GetExitCodeProcess(process.hProcess, &run.exitCode) != 0;
    if (!run.exitCodeRead) {
        run.exitCodeError = lastErrorOr(kStartFailedWithoutError);
    }
    if (run.timedOut) {
        run.ended = job ? os.TerminateJobObject(job.get(), kEndedAfterTimeOut) != 0
                        : os.TerminateProcess(process.hProcess, kEndedAfterTimeOut) != 0;
        if (run.ended) {
            (void)os.WaitForSingleObject(process.hProcess, kEndWaitMs);
        } else {
            run.endError = lastErrorOr(kStartFailedWithoutError);
        }
    }
    return run;
}

std::string timeOutReport(const BoundedRun& run, host::Dword timeoutMs,
                          const std::string& commandLine) {
    std::string report = "Process did not end within " + std::to_string(timeoutMs) + " ms, ";
    if (!run.ended) {
        report += "could not end it: error " + std::to_string(run.endError);
    } else if (run.jobError == 0) {
        report += "ended it with every process it started";
    } else {
        report += "ended it alone (no job: error " + std::to_string(run.jobError) + ")";
    }
    return report + ": " + commandLine;
}
