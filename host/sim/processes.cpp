// Processes and libraries of the simulated host.
//
// A command line is split the Windows way; its program is resolved like any
// Windows path. Batch files (".bat", ".cmd") run under the POSIX shell, so a
// package's installer for the simulated machine is a shell script under its
// Windows name. Every start is recorded in the machine's "processes.log"
// (shown or hidden, working directory, command line) for tests to read.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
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
    explicit ProcessState(pid_t pid) : pid_(pid) {}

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
            exitCode_ = WIFEXITED(status) ? static_cast<host::Dword>(WEXITSTATUS(status))
                                          : 0xC0000005u;  // killed: report an abnormal end
        }
        return exited_;
    }

    pid_t pid_;
    std::mutex mutex_;
    bool exited_ = false;
    host::Dword exitCode_ = host::STILL_ACTIVE;
};

class ProcessObject : public SimObject {
  public:
    explicit ProcessObject(std::shared_ptr<ProcessState> state) : state(std::move(state)) {}
    host::Dword wait(host::Dword milliseconds) override { return state->wait(milliseconds); }
    std::shared_ptr<ProcessState> state;
};

class ThreadObject : public SimObject {
  public:
    explicit ThreadObject(std::shared_ptr<ProcessState> state) : state_(std::move(state)) {}
    host::Dword wait(host::Dword milliseconds) override { return state_->wait(milliseconds); }

  private:
    std::shared_ptr<ProcessState> state_;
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
                                   host::Bool, host::Dword, void*, const char* currentDirectory,
                                   host::StartupInfo* startupInfo,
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

    pid_t pid = ::fork();
    if (pid < 0) {
        SetLastError(win32ErrorFromErrno(errno));
        return 0;
    }
    if (pid == 0) {
        ::setenv("CPLDRIX_MACHINE", machineDir.c_str(), 1);
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
            ::_exit(267);
        }
        ::execv(cargv[0], cargv.data());
        ::_exit(193);  // ERROR_BAD_EXE_FORMAT
    }
    auto state = std::make_shared<ProcessState>(pid);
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

}  // namespace simhost
