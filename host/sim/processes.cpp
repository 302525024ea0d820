// Processes and libraries of the simulated host.
//
// A command line is split the Windows way; its program is resolved like any
// Windows path. Batch files (".bat", ".cmd") run under the POSIX shell, so a
// package's installer for the simulated machine is a shell script under its
// Windows name. Every start is recorded in the machine's "processes.log"
// (shown or hidden, working directory, command line) for tests to read.
//
// A process started suspended waits before it executes its program until its
// thread is resumed. A job is a set of process groups: a process assigned to
// one while still suspended becomes the leader of its own group, which
// everything it starts joins, and ending the job kills those groups.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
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

    // Ends the process (a whole group for a job's leader); a later exit code
    // reads `exitCode`.
    bool kill(bool group, host::Dword exitCode) {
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
};

class ProcessObject : public SimObject {
  public:
    explicit ProcessObject(std::shared_ptr<ProcessState> state) : state(std::move(state)) {}
    host::Dword wait(host::Dword milliseconds) override { return state->wait(milliseconds); }
    bool endedElsewhere() const override { return true; }
    std::shared_ptr<ProcessState> state;
    bool inJob = false;
};

class ThreadObject : public SimObject {
  public:
    explicit ThreadObject(std::shared_ptr<ProcessState> state) : state(std::move(state)) {}
    host::Dword wait(host::Dword milliseconds) override { return state->wait(milliseconds); }
    bool endedElsewhere() const override { return true; }
    std::shared_ptr<ProcessState> state;
};

class JobObject : public SimObject {
  public:
    std::mutex mutex;
    std::vector<std::shared_ptr<ProcessState>> leaders;
};

struct LoadedLibrary {
    void* handle;
};

}  // namespace

void SimHost::GetStartupInfoA(host::StartupInfo* info) {
    if (info != nullptr) {
        *info = host::StartupInfo();
    }
}

host::Bool SimHost::CreateProcessA(const char* applicationName, char* commandLine, void*, void*,
                                   host::Bool, host::Dword creationFlags, void*,
                                   const char* currentDirectory, host::StartupInfo* startupInfo,
                                   host::ProcessInformation* processInformation) {
    if (injectFault("CreateProcessA")) {
        return 0;
    }
    std::string line = commandLine ? commandLine : "";
    std::vector<std::string> args = splitCommandLine(line);
    std::string program = applicationName ? applicationName : (args.empty() ? "" : args[0]);
    std::string programPath = resolve(program);
    if (programPath.empty() || !isRegularFile(programPath)) {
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
    if (endsWithNoCase(programPath, ".bat") || endsWithNoCase(programPath, ".cmd")) {
        argv.push_back("/bin/sh");
    }
    argv.push_back(programPath);
    argv.insert(argv.end(), args.begin() + (args.empty() ? 0 : 1), args.end());

    bool shown = startupInfo && (startupInfo->dwFlags & host::STARTF_USESHOWWINDOW) &&
                 startupInfo->wShowWindow != host::SW_HIDE;
    {
        std::ofstream log(machine_.path("processes.log"), std::ios::app);
        char cwd[4096] = {};
        GetCurrentDirectoryA(sizeof cwd, cwd);
        log << (shown ? "shown" : "hidden") << "\t"
            << (currentDirectory && *currentDirectory ? currentDirectory : cwd) << "\t" << line
            << "\n";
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
        processInformation->hThread = handles_.add(std::make_shared<ThreadObject>(state));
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
    if (virtualClock_ && object->endedElsewhere() && milliseconds != host::INFINITE) {
        host::Dword result = object->wait(std::min<host::Dword>(milliseconds, otherProcessChance_));
        if (result == host::WAIT_TIMEOUT) {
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
    auto object = handles_.getAs<ThreadObject>(thread);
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

// A bare name is looked for in the system directory, then the current
// directory, then PATH; a name with a path is resolved as given.
host::Module SimHost::LoadLibraryA(const char* fileName) {
    if (injectFault("LoadLibraryA")) {
        return nullptr;
    }
    std::string name = fileName ? fileName : "";
    std::vector<std::string> candidates;
    if (name.find_first_of("\\/:") != std::string::npos) {
        candidates.push_back(resolve(name));
    } else if (!name.empty()) {
        candidates.push_back(resolve(std::string(kSystemDirectory) + "\\" + name));
        candidates.push_back(name);
        if (const char* path = std::getenv("PATH")) {
            std::string dirs = path;
            size_t start = 0;
            while (start <= dirs.size()) {
                size_t end = dirs.find(':', start);
                std::string dir = dirs.substr(start, end - start);
                if (!dir.empty()) {
                    candidates.push_back(dir + "/" + name);
                }
                if (end == std::string::npos) {
                    break;
                }
                start = end + 1;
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
