// Processes and libraries of the simulated host.
//
// A command line is split the Windows way; its program is resolved like any
// Windows path. Batch files (".bat", ".cmd") run under the POSIX shell, so a
// package's installer for the simulated machine is a shell script under its
// Windows name. The command processor (cmd.exe in the system folder, what
// ComSpec names) runs the command after its /c switch the same way. Every
// start is recorded in the machine's "processes.log" (shown or hidden,
// working directory, command line, and then the creation flags and standard
// handles that differ from the parent's) for tests to read.
//
// A process started suspended waits before it executes its program until its
// thread is resumed. A job is a set of process groups: a process assigned to
// one while still suspended becomes the leader of its own group, which
// everything it starts joins, and ending the job kills those groups. A job
// that ends its processes on close has a watcher process of its own, which
// kills the groups once the job's last handle is closed or the process
// holding it ends, however it ends.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "sim_host.h"
#include "sim_util.h"

namespace simhost {
namespace {

constexpr const char* kSystemDirectory = "C:\\Windows\\System32";

// Arguments of a Windows command line (quotes group, backslashes are literal).
std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::string current;
    bool inQuotes = false, started = false;
    for (char c : line) {
        if (c == '"') {
            inQuotes = !inQuotes;
            started = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (started) {
                args.push_back(current);
                current.clear();
                started = false;
            }
        } else {
            current += c;
            started = true;
        }
    }
    if (started) {
        args.push_back(current);
    }
    return args;
}

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           toLower(text.substr(text.size() - suffix.size())) == suffix;
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A started child; the process and thread handles both wait on it.
class ProcessState {
  public:
    // `resumeFd`: the pipe a suspended child waits on, -1 for a running one.
    ProcessState(pid_t pid, int resumeFd) : pid_(pid), resumeFd_(resumeFd) {}

    pid_t pid() const { return pid_; }

    // Lets a suspended child go on; the previous suspend count (0 or 1).
    host::Dword resume() {
        std::lock_guard lock(mutex_);
        if (resumeFd_ < 0) {
            return 0;
        }
        const char go = 1;
        bool written = ::write(resumeFd_, &go, 1) == 1;
        ::close(resumeFd_);
        resumeFd_ = -1;
        return written ? 1 : 0xFFFFFFFFu;
    }

    bool suspended() {
        std::lock_guard lock(mutex_);
        return resumeFd_ >= 0;
    }

    // Of the real time waits on the virtual clock give this process (see
    // MachineInfo::otherProcessChanceMs), what is left; and its spending.
    host::Dword chanceLeft(host::Dword chance) const {
        const host::Dword spent = chanceSpent_.load();
        return spent >= chance ? 0 : chance - spent;
    }
    void spendChance(host::Dword milliseconds) { chanceSpent_ += milliseconds; }

    // Ends the process (a whole group for a job's leader); a later exit code
    // reads `exitCode`. A process told to end gets a fresh chance to do so.
    bool kill(bool group, host::Dword exitCode) {
        chanceSpent_ = 0;
        std::lock_guard lock(mutex_);
        if (exited_ && !group) {
            return true;
        }
        if (!exited_) {
            killedWith_ = exitCode;
        }
        // A suspended child dies before it ever runs its program.
        int result = ::kill(group ? -pid_ : pid_, SIGKILL);
        return result == 0 || errno == ESRCH;
    }

    // Waits up to `milliseconds` (INFINITE: no limit) for the child to end.
    host::Dword wait(host::Dword milliseconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            if (poll(milliseconds == host::INFINITE)) {
                return host::WAIT_OBJECT_0;
            }
            if (milliseconds != host::INFINITE && std::chrono::steady_clock::now() >= deadline) {
                return host::WAIT_TIMEOUT;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    host::Dword exitCode() {
        poll(false);
        std::lock_guard lock(mutex_);
        return exited_ ? exitCode_ : host::STILL_ACTIVE;
    }

    ~ProcessState() {
        // A child still suspended sees the pipe close and ends without running.
        if (resumeFd_ >= 0) {
            ::close(resumeFd_);
        }
        // Reap a child nobody waited for, so it does not linger as a zombie.
        if (!exited_) {
            ::waitpid(pid_, nullptr, WNOHANG);
        }
    }

  private:
    bool poll(bool block) {
        std::lock_guard lock(mutex_);
        if (exited_) {
            return true;
        }
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (r == pid_) {
            exited_ = true;
            if (WIFEXITED(status)) {
                exitCode_ = static_cast<host::Dword>(WEXITSTATUS(status));
            } else {
                // Ended by TerminateProcess or its job, or else an abnormal end.
                exitCode_ = killedWith_ ? *killedWith_ : 0xC0000005u;
            }
        }
        return exited_;
    }

    pid_t pid_;
    int resumeFd_;
    std::mutex mutex_;
    bool exited_ = false;
    host::Dword exitCode_ = host::STILL_ACTIVE;
    std::optional<host::Dword> killedWith_;
    std::atomic<host::Dword> chanceSpent_{0};
};

class ProcessObject : public SimObject {
  public:
    explicit ProcessObject(std::shared_ptr<ProcessState> state) : state(std::move(state)) {}
    host::Dword wait(host::Dword milliseconds) override { return state->wait(milliseconds); }
    bool endedElsewhere() const override { return true; }
    host::Dword chanceLeft(host::Dword chance) const override { return state->chanceLeft(chance); }
    void spendChance(host::Dword milliseconds) override { state->spendChance(milliseconds); }
    std::shared_ptr<ProcessState> state;
    bool inJob = false;
};

class PrimaryThreadObject : public SimObject {
  public:
    explicit PrimaryThreadObject(std::shared_ptr<ProcessState> state) : state(std::move(state)) {}
    host::Dword wait(host::Dword milliseconds) override { return state->wait(milliseconds); }
    bool endedElsewhere() const override { return true; }
    host::Dword chanceLeft(host::Dword chance) const override { return state->chanceLeft(chance); }
    void spendChance(host::Dword milliseconds) override { state->spendChance(milliseconds); }
    std::shared_ptr<ProcessState> state;
};

class JobObject : public SimObject {
  public:
    ~JobObject() override {
        // The watcher sees the pipe close: the job's last handle is gone.
        if (watcher >= 0) {
            ::close(watcher);
        }
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<ProcessState>> leaders;
    // The write end of the pipe to the job's watcher process, -1 without one;
    // every group the job gets is sent down it.
    int watcher = -1;
};

// The watcher of a job that ends its processes on close: a process of its
// own (so that it outlives this one, however this one ends), detached from
// the terminal and its signals, holding nothing but the read end of `pipe`.
// It collects the process groups sent down the pipe and kills them all when
// the pipe closes. Returns the write end, or -1.
int startJobWatcher() {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    if (middle == 0) {
        // The watcher is the middle process's child, so that it is nobody's
        // to reap but the system's once the middle one has gone.
        if (::fork() != 0) {
            ::_exit(0);
        }
        ::setsid();
        for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) {
            ::signal(signal, SIG_IGN);
        }
        const int in = pipeFds[0];
        for (int fd = 0; fd < 1024; ++fd) {
            if (fd != in) {
                ::close(fd);
            }
        }
        pid_t groups[256];
        std::size_t count = 0;
        pid_t group = 0;
        while (::read(in, &group, sizeof group) == static_cast<ssize_t>(sizeof group)) {
            if (count < sizeof groups / sizeof groups[0]) {
                groups[count++] = group;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            ::kill(-groups[i], SIGKILL);
        }
        ::_exit(0);
    }
    ::close(pipeFds[0]);
    ::waitpid(middle, nullptr, 0);
    return pipeFds[1];
}

struct LoadedLibrary {
    void* handle;
};

}  // namespace

void SimHost::GetStartupInfoA(host::StartupInfo* info) {
    if (info != nullptr) {
        *info = host::StartupInfo();
    }
}

namespace {

// What a process reads the remainder of its command line as: the text after
// its first token.
std::string afterFirstToken(const std::string& line) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) {
        return {};
    }
    bool inQuotes = false;
    for (; i < line.size(); ++i) {
        if (line[i] == '"') {
            inQuotes = !inQuotes;
        } else if ((line[i] == ' ' || line[i] == '\t') && !inQuotes) {
            break;
        }
    }
    return line.substr(i);
}

// The command that `cmd.exe [switches] /c <command>` runs, with the
// processor's quote rule: with /s, or when the command holds more than two
// quotation marks, its first and last quotation marks are removed. Nullopt
// without /c (an interactive processor, which the simulated host lacks).
std::optional<std::string> commandProcessorCommand(const std::string& line) {
    std::string rest = afterFirstToken(line);
    bool stripQuotes = false;
    for (;;) {
        size_t start = rest.find_first_not_of(" \t");
        if (start == std::string::npos || rest[start] != '/') {
            return std::nullopt;
        }
        size_t end = rest.find_first_of(" \t", start);
        std::string option = toLower(rest.substr(start, end - start));
        rest = end == std::string::npos ? std::string() : rest.substr(end);
        if (option == "/s") {
            stripQuotes = true;
        } else if (option == "/c") {
            break;
        }
    }
    size_t start = rest.find_first_not_of(" \t");
    std::string command = start == std::string::npos ? std::string() : rest.substr(start);
    if (!command.empty() && command[0] == '"' &&
        (stripQuotes || std::count(command.begin(), command.end(), '"') > 2)) {
        size_t last = command.rfind('"');
        command = command.substr(1, last - 1) + command.substr(last + 1);
    }
    return command;
}

// A standard handle as the child gets it: the descriptor to give it, or -1
// (the child has none), and how the processes log names it.
struct ChildHandle {
    int fd = -1;
    std::string name = "none";
};

}  // namespace

host::Bool SimHost::CreateProcessA(const char* applicationName, char* commandLine, void*, void*,
                                   host::Bool inheritHandles, host::Dword creationFlags, void*,
                                   const char* currentDirectory, host::StartupInfo* startupInfo,
                                   host::ProcessInformation* processInformation) {
    if (injectFault("CreateProcessA")) {
        return 0;
    }
    std::string line = commandLine ? commandLine : "";
    std::vector<std::string> args = splitCommandLine(line);
    std::string program = applicationName ? applicationName : (args.empty() ? "" : args[0]);
    std::string programPath = resolve(program);
    const bool commandProcessor =
        !programPath.empty() && programPath == resolve(std::string(kSystemDirectory) + "\\cmd.exe");
    if (programPath.empty() || (!commandProcessor && !isRegularFile(programPath))) {
        SetLastError(programPath.empty() ? host::ERROR_PATH_NOT_FOUND : host::ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::string workDir;
    if (currentDirectory != nullptr && *currentDirectory != '\0') {
        workDir = resolve(currentDirectory);
        struct stat st;
        if (workDir.empty() || ::stat(workDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(host::ERROR_DIRECTORY_INVALID);
            return 0;
        }
    }

    std::vector<std::string> argv;
    if (commandProcessor) {
        std::optional<std::string> command = commandProcessorCommand(line);
        if (!command) {
            SetLastError(host::ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::vector<std::string> commandArgs = splitCommandLine(*command);
        std::string commandPath = commandArgs.empty() ? "" : resolve(commandArgs[0]);
        if (commandPath.empty() || !isRegularFile(commandPath)) {
            // The processor starts, reports the command it cannot find and
            // fails.
            argv = {"/bin/sh", "-c",
                    "echo 'The system cannot find the path specified.' >&2; exit 1"};
        } else {
            args = std::move(commandArgs);
            programPath = commandPath;
        }
    }
    if (argv.empty()) {
        if (endsWithNoCase(programPath, ".bat") || endsWithNoCase(programPath, ".cmd")) {
            argv.push_back("/bin/sh");
        }
        argv.push_back(programPath);
        argv.insert(argv.end(), args.begin() + (args.empty() ? 0 : 1), args.end());
    }

    // Standard handles reach the child only as inheritable handles that it
    // is allowed to inherit; any other leaves it without that stream.
    const bool ownHandles =
        startupInfo != nullptr && (startupInfo->dwFlags & host::STARTF_USESTDHANDLES) != 0;
    ChildHandle standard[3];
    std::vector<std::shared_ptr<FileObject>> keepOpen;
    if (ownHandles) {
        const host::Handle given[3] = {startupInfo->hStdInput, startupInfo->hStdOutput,
                                       startupInfo->hStdError};
        for (int i = 0; i < 3; ++i) {
            auto file = handles_.getAs<FileObject>(given[i]);
            if (file && file->inheritable && inheritHandles) {
                standard[i] = ChildHandle{file->fd, file->name};
                keepOpen.push_back(file);
            }
        }
    }
    const bool newGroup = (creationFlags & host::CREATE_NEW_PROCESS_GROUP) != 0;

    bool shown = startupInfo && (startupInfo->dwFlags & host::STARTF_USESHOWWINDOW) &&
                 startupInfo->wShowWindow != host::SW_HIDE;
    {
        std::ofstream log(machine_.path("processes.log"), std::ios::app);
        char cwd[4096] = {};
        GetCurrentDirectoryA(sizeof cwd, cwd);
        log << (shown ? "shown" : "hidden") << "\t"
            << (currentDirectory && *currentDirectory ? currentDirectory : cwd) << "\t" << line;
        std::string attributes;
        if ((creationFlags & host::CREATE_NO_WINDOW) != 0) {
            attributes += " no-window";
        }
        if (newGroup) {
            attributes += " new-group";
        }
        if (ownHandles) {
            attributes += " stdin=" + standard[0].name + " stdout=" + standard[1].name +
                          " stderr=" + standard[2].name;
        }
        if (!attributes.empty()) {
            log << "\t" << attributes.substr(1);
        }
        log << "\n";
    }

    std::vector<char*> cargv;
    for (std::string& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    std::string machineDir = machine_.directory();

    int resume[2] = {-1, -1};
    const bool suspended = (creationFlags & host::CREATE_SUSPENDED) != 0;
    if (suspended && ::pipe2(resume, O_CLOEXEC) != 0) {
        SetLastError(win32ErrorFromErrno(errno));
        return 0;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        SetLastError(win32ErrorFromErrno(errno));
        if (suspended) {
            ::close(resume[0]);
            ::close(resume[1]);
        }
        return 0;
    }
    if (pid == 0) {
        if (suspended) {
            ::close(resume[1]);
            char go = 0;
            // The parent went away or closed the process without resuming it.
            if (::read(resume[0], &go, 1) != 1) {
                ::_exit(1);
            }
        }
        if (newGroup) {
            ::setpgid(0, 0);
        }
        if (ownHandles) {
            // dup2 clears close-on-exec on the copy; a stream the child may
            // not have is closed, as a Windows child finds no handle there.
            for (int i = 0; i < 3; ++i) {
                if (standard[i].fd < 0 || ::dup2(standard[i].fd, i) < 0) {
                    ::close(i);
                }
            }
        }
        // The program starts as a freshly started one would: its parent's
        // disposition for closed pipes (platform.cpp) is not inherited.
        ::signal(SIGPIPE, SIG_DFL);
        ::setenv("CPLDRIX_MACHINE", machineDir.c_str(), 1);
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
            ::_exit(267);
        }
        ::execv(cargv[0], cargv.data());
        ::_exit(193);  // ERROR_BAD_EXE_FORMAT
    }
    if (suspended) {
        ::close(resume[0]);
    }
    auto state = std::make_shared<ProcessState>(pid, suspended ? resume[1] : -1);
    if (processInformation != nullptr) {
        processInformation->hProcess = handles_.add(std::make_shared<ProcessObject>(state));
        processInformation->hThread = handles_.add(std::make_shared<PrimaryThreadObject>(state));
        processInformation->dwProcessId = static_cast<host::Dword>(pid);
        processInformation->dwThreadId = static_cast<host::Dword>(pid);
    }
    return 1;
}

host::Bool SimHost::GetExitCodeProcess(host::Handle process, host::Dword* exitCode) {
    if (injectFault("GetExitCodeProcess")) {
        return 0;
    }
    auto object = handles_.getAs<ProcessObject>(process);
    if (!object || exitCode == nullptr) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    *exitCode = object->state->exitCode();
    return 1;
}

host::Dword SimHost::WaitForSingleObject(host::Handle handle, host::Dword milliseconds) {
    if (injectFault("WaitForSingleObject")) {
        return host::WAIT_FAILED;
    }
    auto object = handles_.get(handle);
    if (!object) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return host::WAIT_FAILED;
    }
    // Another process runs on real time: on the virtual clock it gets a real
    // chance, and a wait it does not satisfy then costs its whole time-out.
    // The chance is the process's, not the wait's: many short waits on it (a
    // caller that looks at something between them) share what one long wait
    // would have given.
    if (virtualClock_ && object->endedElsewhere() && milliseconds != host::INFINITE) {
        const host::Dword chance =
            std::min<host::Dword>(milliseconds, object->chanceLeft(otherProcessChance_));
        const auto start = std::chrono::steady_clock::now();
        host::Dword result = object->wait(chance);
        while (result == host::WAIT_TIMEOUT && processEnding()) {
            result = object->wait(10);
        }
        if (result == host::WAIT_TIMEOUT) {
            object->spendChance(
                static_cast<host::Dword>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count()));
            slept_ += milliseconds;
        }
        return result;
    }
    return object->wait(milliseconds);
}

host::Bool SimHost::CloseHandle(host::Handle handle) {
    if (injectFault("CloseHandle")) {
        return 0;
    }
    if (!handles_.close(handle)) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

host::Bool SimHost::TerminateProcess(host::Handle process, unsigned exitCode) {
    if (injectFault("TerminateProcess")) {
        return 0;
    }
    auto object = handles_.getAs<ProcessObject>(process);
    if (!object) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!object->state->kill(false, exitCode)) {
        SetLastError(win32ErrorFromErrno(errno));
        return 0;
    }
    return 1;
}

host::Dword SimHost::ResumeThread(host::Handle thread) {
    if (injectFault("ResumeThread")) {
        return 0xFFFFFFFFu;
    }
    auto object = handles_.getAs<PrimaryThreadObject>(thread);
    if (!object) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    host::Dword previous = object->state->resume();
    if (previous == 0xFFFFFFFFu) {
        SetLastError(host::ERROR_ACCESS_DENIED);
    }
    return previous;
}

host::Handle SimHost::CreateJobObjectA(void*, const char*) {
    if (injectFault("CreateJobObjectA")) {
        return nullptr;
    }
    return handles_.add(std::make_shared<JobObject>());
}

// Only a process that has not run yet can lead a group of its own: one that
// runs may have started others already, which would escape the job.
host::Bool SimHost::AssignProcessToJobObject(host::Handle job, host::Handle process) {
    if (injectFault("AssignProcessToJobObject")) {
        return 0;
    }
    auto jobObject = handles_.getAs<JobObject>(job);
    auto processObject = handles_.getAs<ProcessObject>(process);
    if (!jobObject || !processObject) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    const std::shared_ptr<ProcessState>& state = processObject->state;
    if (processObject->inJob || !state->suspended() || ::setpgid(state->pid(), state->pid()) != 0) {
        SetLastError(host::ERROR_ACCESS_DENIED);
        return 0;
    }
    processObject->inJob = true;
    std::lock_guard lock(jobObject->mutex);
    jobObject->leaders.push_back(state);
    if (jobObject->watcher >= 0) {
        const pid_t group = state->pid();
        if (::write(jobObject->watcher, &group, sizeof group) !=
            static_cast<ssize_t>(sizeof group)) {
            SetLastError(host::ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    return 1;
}

// Only the one limit the program sets is known here: its processes are ended
// with the job's last handle.
host::Bool SimHost::SetInformationJobObject(host::Handle job, int infoClass, void* info,
                                            host::Dword infoLength) {
    if (injectFault("SetInformationJobObject")) {
        return 0;
    }
    auto object = handles_.getAs<JobObject>(job);
    if (!object) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    if (infoClass != host::JobObjectExtendedLimitInformation || info == nullptr ||
        infoLength < sizeof(host::JobObjectExtendedLimit)) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return 0;
    }
    const host::Dword flags = static_cast<const host::JobObjectExtendedLimit*>(info)->LimitFlags;
    if ((flags & ~host::JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(object->mutex);
    if ((flags & host::JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0 && object->watcher < 0) {
        if (!object->leaders.empty()) {
            // Groups assigned before the watcher would escape it.
            SetLastError(host::ERROR_INVALID_PARAMETER);
            return 0;
        }
        object->watcher = startJobWatcher();
        if (object->watcher < 0) {
            SetLastError(win32ErrorFromErrno(errno));
            return 0;
        }
    }
    return 1;
}

host::Bool SimHost::TerminateJobObject(host::Handle job, unsigned exitCode) {
    if (injectFault("TerminateJobObject")) {
        return 0;
    }
    auto object = handles_.getAs<JobObject>(job);
    if (!object) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard lock(object->mutex);
    for (const std::shared_ptr<ProcessState>& leader : object->leaders) {
        if (!leader->kill(true, exitCode)) {
            SetLastError(win32ErrorFromErrno(errno));
            return 0;
        }
    }
    return 1;
}

namespace {

constexpr host::Dword kSearchApplicationDir = 0x00000200;
constexpr host::Dword kSearchUserDirs = 0x00000400;
constexpr host::Dword kSearchDefaultDirs = 0x00001000;
constexpr host::Dword kKnownSearchFlags = kSearchApplicationDir | kSearchUserDirs |
                                          host::LOAD_LIBRARY_SEARCH_SYSTEM32 | kSearchDefaultDirs;

// The folder of the running program, as POSIX path; empty when unknown.
std::string applicationDirectory() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string();
}

// The folders of the PATH variable, in order.
std::vector<std::string> pathDirectories() {
    std::vector<std::string> folders;
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return folders;
    }
    const std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            folders.push_back(dir);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return folders;
}

}  // namespace

// A name with a path is resolved as given. A bare name is looked for in
// `searchFlags`' folders (no folder is added with AddDllDirectory here, so
// the user folders are none); with 0, in the standard order: the program's
// folder, the system directory, the current directory, then PATH.
host::Module SimHost::loadLibrary(const char* fileName, host::Dword searchFlags) {
    std::string name = fileName ? fileName : "";
    std::vector<std::string> candidates;
    if (name.find_first_of("\\/:") != std::string::npos) {
        candidates.push_back(resolve(name));
    } else if (!name.empty()) {
        const bool standard = searchFlags == 0;
        const bool defaults = (searchFlags & kSearchDefaultDirs) != 0;
        const std::string program = applicationDirectory();
        if ((standard || defaults || (searchFlags & kSearchApplicationDir) != 0) &&
            !program.empty()) {
            candidates.push_back(program + "/" + name);
        }
        if (standard || defaults || (searchFlags & host::LOAD_LIBRARY_SEARCH_SYSTEM32) != 0) {
            candidates.push_back(resolve(std::string(kSystemDirectory) + "\\" + name));
        }
        if (standard) {
            candidates.push_back(name);
            for (const std::string& dir : pathDirectories()) {
                candidates.push_back(dir + "/" + name);
            }
        }
    }
    for (const std::string& candidate : candidates) {
        if (candidate.empty() || !isRegularFile(candidate)) {
            continue;
        }
        std::string absolute = candidate[0] == '/' ? candidate : "./" + candidate;
        if (void* handle = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return static_cast<host::Module>(handle);
        }
        SetLastError(host::ERROR_BAD_EXE_FORMAT);  // found but not loadable
        return nullptr;
    }
    SetLastError(host::ERROR_MOD_NOT_FOUND);
    return nullptr;
}

host::Module SimHost::LoadLibraryA(const char* fileName) {
    if (injectFault("LoadLibraryA")) {
        return nullptr;
    }
    return loadLibrary(fileName, defaultDllDirectories_.load());
}

host::Module SimHost::LoadLibraryExA(const char* fileName, host::Handle file, host::Dword flags) {
    if (injectFault("LoadLibraryExA")) {
        return nullptr;
    }
    // Only the search flags are modelled; the file handle is reserved.
    if (file != nullptr || (flags & ~kKnownSearchFlags) != 0) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return loadLibrary(fileName, flags != 0 ? flags : defaultDllDirectories_.load());
}

host::Bool SimHost::SetDefaultDllDirectories(host::Dword directoryFlags) {
    if (injectFault("SetDefaultDllDirectories")) {
        return 0;
    }
    if (directoryFlags == 0 || (directoryFlags & ~kKnownSearchFlags) != 0) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return 0;
    }
    defaultDllDirectories_ = directoryFlags;
    return 1;
}

host::ProcAddress SimHost::GetProcAddress(host::Module module, const char* name) {
    if (injectFault("GetProcAddress")) {
        return nullptr;
    }
    if (module == nullptr || name == nullptr) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = ::dlsym(module, name);
    if (symbol == nullptr) {
        SetLastError(host::ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<host::ProcAddress>(symbol);
}

host::Bool SimHost::FreeLibrary(host::Module module) {
    if (injectFault("FreeLibrary")) {
        return 0;
    }
    if (module == nullptr || ::dlclose(module) != 0) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

host::Dword SimHost::GetSystemDirectoryA(char* buffer, host::Dword size) {
    if (injectFault("GetSystemDirectoryA")) {
        return 0;
    }
    return copyOut(kSystemDirectory, buffer, size);
}

// Only this process's mode: nothing of the machine changes.
unsigned SimHost::SetErrorMode(unsigned mode) {
    return errorMode_.exchange(mode);
}

}  // namespace simhost
