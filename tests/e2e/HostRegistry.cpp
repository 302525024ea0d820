#include "HostRegistry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "FileText.h"
#include "SimTool.h"

namespace {

const char* const kUserAutoplay =
    "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";
const char* const kUserPolicies =
    "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char* const kMachinePolicies =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char* const kErrorMode = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Windows";
const char* const kHandlers =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\Handlers";
const char* const kKoraKey =
    "HKLM\\SOFTWARE\\Ostrel Computer Corporation\\OstrelKORA\\CurrentVersion";

}  // namespace

// Runs reg.exe commands in the case's registry: cpldrix-sim's on the
// simulated machine, Wine's in the suite's prefix (all in one cmd there).
RunResult reg(const Workspace& w, const std::vector<std::vector<std::string>>& commands,
              const std::string& label) {
    if (w.build() == Build::kWine) {
        std::string line;
        for (const auto& command : commands) {
            line += (line.empty() ? "reg" : " & reg");
            for (const std::string& word : command) {
                line += word.find(' ') != std::string::npos ? " \"" + word + "\"" : " " + word;
            }
        }
        return runProcess({CPLDRIX_WINE_ENV, "wine", "cmd", "/c", line}, w.root(), {}, w.root(),
                          label);
    }
    RunResult last;
    for (const auto& command : commands) {
        std::vector<std::string> args = {"reg"};
        args.insert(args.end(), command.begin(), command.end());
        last = sim(w, args);
        EXPECT_EQ(last.exitStatus, 0) << args[1] << " " << args[2];
    }
    return last;
}

// Everything the run may change in the registry, as text.
std::string registrySnapshot(const Workspace& w) {
    if (w.build() == Build::kLinux) {
        return fileText(w.machine() / "registry.txt");
    }
    std::vector<std::vector<std::string>> queries;
    for (const char* key :
         {kUserAutoplay, kUserPolicies, kMachinePolicies, kErrorMode, kHandlers}) {
        queries.push_back({"query", key, "/s"});
    }
    return reg(w, queries, "registry-snapshot").standardOutput;
}

// The keys the guards use, as a Windows machine has them, with the auto-play
// handler; `values` adds every value the guards save and restore. The empty
// key of the library's version record is what its uninstaller leaves behind.
void prepareRegistry(const Workspace& w, bool values) {
    std::vector<std::vector<std::string>> commands = {
        {"add", kUserAutoplay, "/f"},
        {"add", kUserPolicies, "/f"},
        {"add", kMachinePolicies, "/f"},
        {"add", kErrorMode, "/f"},
        {"add", kKoraKey, "/f"},
        {"add", std::string(kHandlers) + "\\MSOpenFolder", "/v", "Action", "/t", "REG_SZ", "/d",
         "Open folder to view files", "/f"},
        {"add", std::string(kHandlers) + "\\MSOpenFolder", "/v", "Provider", "/t", "REG_SZ", "/d",
         "File Explorer", "/f"},
    };
    if (values) {
        const std::vector<std::vector<std::string>> set = {
            {"add", kUserAutoplay, "/v", "DisableAutoplay", "/t", "REG_DWORD", "/d", "0", "/f"},
            {"add", kUserPolicies, "/v", "NoDriveTypeAutoRun", "/t", "REG_DWORD", "/d", "145",
             "/f"},
            {"add", kUserPolicies, "/v", "NoDriveAutoRun", "/t", "REG_DWORD", "/d", "4", "/f"},
            {"add", kMachinePolicies, "/v", "NoDriveTypeAutoRun", "/t", "REG_DWORD", "/d", "149",
             "/f"},
            {"add", kMachinePolicies, "/v", "NoDriveAutoRun", "/t", "REG_DWORD", "/d", "8", "/f"},
            {"add", kErrorMode, "/v", "ErrorMode", "/t", "REG_DWORD", "/d", "0", "/f"},
        };
        commands.insert(commands.end(), set.begin(), set.end());
    }
    reg(w, commands, "registry-prepare");
    std::ofstream(w.root() / "registry-before.txt", std::ios::binary) << registrySnapshot(w);
}

void expectRegistryAsBefore(const Workspace& w) {
    EXPECT_EQ(registrySnapshot(w), fileText(w.root() / "registry-before.txt"));
}
