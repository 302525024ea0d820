#include "BoundedProcess.h"

#include <algorithm>
#include <functional>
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
// How often a watched run's caller looks at what the process has done so far.
constexpr host::Dword kWatchSliceMs = 200;

host::Dword lastErrorOr(host::Dword fallback) {
    const host::Dword error = host::get().GetLastError();
    return error != host::ERROR_SUCCESS ? error : fallback;
}

// How a process is started: with the parent's start-up record and handles
// inherited as they are, or with standard streams of its own.
struct StartRequest {
    const char* applicationName = nullptr;
    std::string commandLine;
    const char* workingDirectory = nullptr;
    bool show = false;
    host::Dword creationFlags = 0;
    // STARTF_USESTDHANDLES with these (inheritable) handles.
    bool ownStreams = false;
    host::Handle input = nullptr;
    host::Handle output = nullptr;
    host::Handle error = nullptr;
};

// The job that holds the tree, made to end the tree with its last handle: the
// handle is this process's only, so the tree goes when the wait is over or
// when this process ends, whatever ends it. Null when no job could be made.
host::Handle makeJob(BoundedRun& run) {
    host::Host& os = host::get();
    host::Handle job = os.CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) {
        run.jobError = lastErrorOr(kStartFailedWithoutError);
        return nullptr;
    }
    host::JobObjectExtendedLimit limit;
    limit.LimitFlags = host::JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!os.SetInformationJobObject(job, host::JobObjectExtendedLimitInformation, &limit,
                                    sizeof limit)) {
        run.killOnCloseError = lastErrorOr(kStartFailedWithoutError);
    }
    return job;
}

// Waits for the process at most `timeoutMs`, calling `whileWaiting` every
// `kWatchSliceMs` of it (and once more at the end) when it is given.
host::Dword waitWatching(host::Handle process, host::Dword timeoutMs,
                         const std::function<void()>& whileWaiting) {
    host::Host& os = host::get();
    if (!whileWaiting) {
        return os.WaitForSingleObject(process, timeoutMs);
    }
    host::Dword left = timeoutMs;
    for (;;) {
        const host::Dword slice =
            timeoutMs == host::INFINITE ? kWatchSliceMs : std::min(left, kWatchSliceMs);
        const host::Dword waited = os.WaitForSingleObject(process, slice);
        whileWaiting();
        if (waited != host::WAIT_TIMEOUT) {
            return waited;
        }
        if (timeoutMs != host::INFINITE) {
            left -= slice;
            if (left == 0) {
                return waited;
            }
        }
    }
}

BoundedRun runStarted(const StartRequest& request, host::Dword timeoutMs,
                      const std::function<void()>& whileWaiting = {}) {
    host::Host& os = host::get();
    BoundedRun run;

    // The job is made first, so that the process is in it before it runs and
    // nothing it starts escapes.
    host::ScopedHandle job(makeJob(run));

    host::StartupInfo startup;
    os.GetStartupInfoA(&startup);
    startup.dwFlags |= host::STARTF_USESHOWWINDOW;
    startup.wShowWindow = request.show ? host::SW_SHOW : host::SW_HIDE;
    if (request.ownStreams) {
        startup.dwFlags |= host::STARTF_USESTDHANDLES;
        startup.hStdInput = request.input;
        startup.hStdOutput = request.output;
        startup.hStdError = request.error;
    }
    // CreateProcessA may write into the command line.
    std::vector<char> line(request.commandLine.begin(), request.commandLine.end());
    line.push_back('\0');
    host::ProcessInformation process;
    const host::Dword flags = request.creationFlags | (job ? host::CREATE_SUSPENDED : 0);
    if (!os.CreateProcessA(request.applicationName, line.data(), nullptr, nullptr, 1, flags,
                           nullptr, request.workingDirectory, &startup, &process)) {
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

    const host::Dword waited = waitWatching(process.hProcess, timeoutMs, whileWaiting);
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

// Opens `path` as an inheritable handle: for appending, or the null device
// for reading and writing when `path` is empty.
host::ScopedHandle openInheritable(const std::string& path) {
    host::SecurityAttributes inherited;
    inherited.bInheritHandle = 1;
    const bool nullDevice = path.empty();
    host::Handle handle = host::get().CreateFileA(
        nullDevice ? "NUL" : path.c_str(),
        nullDevice ? host::GENERIC_READ | host::GENERIC_WRITE : host::FILE_APPEND_DATA,
        host::FILE_SHARE_READ | host::FILE_SHARE_WRITE, &inherited,
        nullDevice ? host::OPEN_EXISTING : host::OPEN_ALWAYS, host::FILE_ATTRIBUTE_NORMAL, nullptr);
    return host::ScopedHandle(handle == host::INVALID_HANDLE_VALUE ? nullptr : handle);
}

}  // namespace

BoundedRun runBounded(const std::string& commandLine, const char* workingDirectory, bool show,
                      host::Dword timeoutMs) {
    StartRequest request;
    request.commandLine = commandLine;
    request.workingDirectory = workingDirectory;
    request.show = show;
    return runStarted(request, timeoutMs);
}

std::string commandProcessorPath() {
    host::Host& os = host::get();
    std::vector<char> buffer(host::MAX_PATH + 1, '\0');
    host::Dword length = os.GetEnvironmentVariableA("ComSpec", buffer.data(),
                                                    static_cast<host::Dword>(buffer.size()));
    if (length >= buffer.size()) {
        buffer.assign(length + 1, '\0');
        length = os.GetEnvironmentVariableA("ComSpec", buffer.data(),
                                            static_cast<host::Dword>(buffer.size()));
    }
    if (length != 0 && length < buffer.size()) {
        return std::string(buffer.data(), length);
    }
    buffer.assign(host::MAX_PATH + 1, '\0');
    length = os.GetSystemDirectoryA(buffer.data(), static_cast<host::Dword>(buffer.size()));
    const std::string folder =
        length != 0 && length < buffer.size() ? std::string(buffer.data(), length) : "";
    return folder + "\\cmd.exe";
}

std::string batchCommandLine(const std::string& commandProcessor, const std::string& script,
                             const std::string& arguments) {
    // With /s the processor takes away exactly the outer pair of quotation
    // marks, whatever the rest holds, and the script's own pair stays.
    std::string line = "\"" + commandProcessor + "\" /d /s /c \"\"" + script + "\"";
    if (!arguments.empty()) {
        line += " " + arguments;
    }
    return line + "\"";
}

BoundedRun runBatchBounded(const std::string& script, const std::string& arguments,
                           const char* workingDirectory, const std::string& outputFile,
                           host::Dword timeoutMs, const std::function<void()>& whileWaiting) {
    // The processor would start and only then fail to find the script: a
    // script that is not there cannot be started, as with any program.
    if (host::get().GetFileAttributesA(script.c_str()) == host::INVALID_FILE_ATTRIBUTES) {
        BoundedRun run;
        run.startError = lastErrorOr(host::ERROR_FILE_NOT_FOUND);
        return run;
    }
    host::ScopedHandle nullDevice = openInheritable("");
    host::ScopedHandle output;
    if (!outputFile.empty()) {
        output = openInheritable(outputFile);
    }
    const std::string processor = commandProcessorPath();
    StartRequest request;
    request.applicationName = processor.c_str();
    request.commandLine = batchCommandLine(processor, script, arguments);
    request.workingDirectory = workingDirectory;
    request.creationFlags = host::CREATE_NO_WINDOW | host::CREATE_NEW_PROCESS_GROUP;
    request.ownStreams = true;
    request.input = nullDevice.get();
    request.output = output ? output.get() : nullDevice.get();
    request.error = request.output;
    // The handles are the child's own once it runs; this program's copies go
    // with the scope.
    return runStarted(request, timeoutMs, whileWaiting);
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
