#include "ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "FileText.h"
#include "machine.h"

namespace fs = std::filesystem;

namespace {

// Text-mode output of the Windows build ends lines with CR LF.
std::string withoutCarriageReturns(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

Workspace::Workspace(const std::string& suite, const std::string& name, Build build)
    : root_(fs::path(CPLDRIX_E2E_RUNS) / suite / name),
      package_(root_ / "package"),
      machine_(root_ / "machine"),
      build_(build) {
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::create_directories(package_);
    // Pauses of the program cost no time on the simulated machine; waits for
    // processes and volumes stay real.
    simhost::MachineInfo info;
    info.virtualClock = true;
    simhost::Machine(machine_.string()).reset(info);
}

void Workspace::writeFile(const std::string& relative, const std::string& content) const {
    fs::path path = package_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string Workspace::readFile(const std::string& relative) const {
    return fileText(package_ / relative);
}

bool Workspace::exists(const std::string& relative) const {
    return fs::exists(package_ / relative);
}

std::vector<std::string> Workspace::commandLine(Build build, const std::vector<std::string>& args,
                                                const std::vector<std::string>& launcher) const {
    std::vector<std::string> argv;
    if (build == Build::kWine) {
        argv = {CPLDRIX_WINE_ENV, "wine", CPLDRIX_WINDOWS_BIN};
    } else {
        argv = launcher;
        argv.push_back(CPLDRIX_LINUX_BIN);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<std::string> Workspace::environment() const {
    return {"CPLDRIX_MACHINE=" + machine_.string()};
}

namespace {

std::string outputLabel(Build build, const std::string& label) {
    return !label.empty() ? label : build == Build::kWine ? "wine" : "linux";
}

}  // namespace

RunResult Workspace::run(Build build, const std::vector<std::string>& args,
                         const std::string& label, const std::vector<std::string>& launcher) const {
    RunResult result = runProcess(commandLine(build, args, launcher), package_, environment(),
                                  root_, outputLabel(build, label));
    if (build == Build::kWine) {
        result.standardOutput = withoutCarriageReturns(result.standardOutput);
        result.standardError = withoutCarriageReturns(result.standardError);
    }
    return result;
}

pid_t Workspace::start(Build build, const std::vector<std::string>& args,
                       const std::string& label) const {
    return startProcess(commandLine(build, args, {}), package_, environment(), root_,
                        outputLabel(build, label));
}

pid_t startProcess(const std::vector<std::string>& argv, const fs::path& directory,
                   const std::vector<std::string>& environment, const fs::path& logDirectory,
                   const std::string& label) {
    const fs::path outFile = logDirectory / (label + ".stdout");
    const fs::path errFile = logDirectory / (label + ".stderr");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // Started as a shell starts a program: this test process may ignore
        // SIGPIPE (the simulated host's code runs in it), which a program
        // would otherwise inherit.
        ::signal(SIGPIPE, SIG_DFL);
        int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || ::chdir(directory.c_str()) != 0) {
            ::_exit(127);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const std::string& entry : environment) {
            ::putenv(const_cast<char*>(entry.c_str()));
        }
        std::vector<char*> cargv;
        for (const std::string& a : argv) {
            cargv.push_back(const_cast<char*>(a.c_str()));
        }
        cargv.push_back(nullptr);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    return pid;
}

RunResult runProcess(const std::vector<std::string>& argv, const fs::path& directory,
                     const std::vector<std::string>& environment, const fs::path& logDirectory,
                     const std::string& label) {
    RunResult result;
    const pid_t pid = startProcess(argv, directory, environment, logDirectory, label);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    result.standardOutput = fileText(logDirectory / (label + ".stdout"));
    result.standardError = fileText(logDirectory / (label + ".stderr"));
    return result;
}

bool wineAvailable() {
    return fs::exists(CPLDRIX_WINDOWS_BIN) && ::access("/usr/bin/wine", X_OK) == 0;
}

bool waitFor(const std::function<bool()>& ready, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

bool waitWhileRunning(pid_t pid, const std::function<bool()>& ready, int seconds) {
    bool reached = false;
    waitFor(
        [&] {
            // Whether it has ended first, then the point: what it did
            // before it ended is all there when it is seen to have ended.
            siginfo_t info{};
            const bool ended =
                ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid;
            reached = ready();
            return reached || ended;
        },
        seconds);
    return reached;
}
