// Runs the program as a separate process, the way the package's installer
// does: in a package folder, against a simulated machine (Linux build) or in
// the suite's Wine prefix (Windows build). Every run's files stay in its own
// folder under the build tree, so a failed case can be inspected.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct RunResult {
    int exitStatus = -1;  // as the shell sees it: 255 for -1, 254 for -2
    std::string standardOutput;
    std::string standardError;
};

enum class Build { kLinux, kWine };

class Workspace {
  public:
    // A clean folder for one case: <runs>/<suite>/<name>/{package,machine}.
    // `build` is the program the case is prepared for.
    Workspace(const std::string& suite, const std::string& name, Build build = Build::kLinux);

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& package() const { return package_; }
    const std::filesystem::path& machine() const { return machine_; }
    Build build() const { return build_; }

    void writeFile(const std::string& relative, const std::string& content) const;
    std::string readFile(const std::string& relative) const;
    bool exists(const std::string& relative) const;

    // Runs cpldrix (or cpldrix.exe under Wine) with `args` in the package folder.
    // `label` names its output files (default: the build), so that runs at
    // the same time keep theirs apart; `launcher` comes before the program's
    // path (the Linux build only).
    RunResult run(Build build, const std::vector<std::string>& args, const std::string& label = "",
                  const std::vector<std::string>& launcher = {}) const;
    // Starts the same without waiting for it: its process id (a group of its
    // own, so that a test can end it with everything it started), or -1.
    pid_t start(Build build, const std::vector<std::string>& args,
                const std::string& label = "") const;

  private:
    std::vector<std::string> commandLine(Build build, const std::vector<std::string>& args,
                                         const std::vector<std::string>& launcher) const;
    std::vector<std::string> environment() const;

    std::filesystem::path root_;
    std::filesystem::path package_;
    std::filesystem::path machine_;
    Build build_;
};

// Starts `argv` in `directory` with extra environment entries, in a process
// group of its own; stdout and stderr go to files in `logDirectory` named
// after `label`. The process id, or -1.
pid_t startProcess(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                   const std::vector<std::string>& environment,
                   const std::filesystem::path& logDirectory, const std::string& label);

// Runs `argv` as startProcess does and waits for it.
RunResult runProcess(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                     const std::vector<std::string>& environment,
                     const std::filesystem::path& logDirectory, const std::string& label);

// Whether the Windows build and Wine are there to run.
bool wineAvailable();

// Ends the calling test or set-up when `build` is the Windows one and Wine or
// the Windows build is missing: skipped, or failed where the suite requires
// both (scripts/test builds both presets and sets CPLDRIX_REQUIRE_WINE, so a
// missing Windows build fails there instead of passing quietly).
#define CPLDRIX_SKIP_WITHOUT_WINE(build)                            \
    do {                                                            \
        if ((build) == Build::kWine && !wineAvailable()) {          \
            if (std::getenv("CPLDRIX_REQUIRE_WINE") != nullptr) {   \
                FAIL() << "the Windows build or Wine is missing";   \
            }                                                       \
            GTEST_SKIP() << "the Windows build or Wine is missing"; \
        }                                                           \
    } while (false)

// Waits up to `seconds` for `ready` (a program started without waiting has
// got somewhere); whether it came true.
bool waitFor(const std::function<bool()>& ready, int seconds);

// The same for a program started without waiting (`pid`, not yet reaped),
// but no longer than it runs: a run that ends short of the awaited point
// fails its test at once instead of after the whole wait. The caller still
// reaps it.
bool waitWhileRunning(pid_t pid, const std::function<bool()>& ready, int seconds);
