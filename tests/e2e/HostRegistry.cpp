#include "HostRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "FileText.h"
#include "SimRegistry.h"
#include "SimTool.h"
#include "machine.h"

namespace fs = std::filesystem;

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

// A key as reg query names it in its answer: the root spelled out.
std::string shownKey(const std::string& key) {
    const size_t slash = key.find('\\');
    const std::string root = key.substr(0, slash);
    return (root == "HKCU" ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE") + key.substr(slash);
}

}  // namespace

// Runs reg.exe commands in the case's registry: cpldrix-sim's on the
// simulated machine, Wine's in the case's prefix (all in one batch file
// there: Wine hands cmd /c a line with its quotes escaped, which reg then
// takes as part of the key).
RunResult reg(const Workspace& w, const std::vector<std::vector<std::string>>& commands,
              const std::string& label) {
    if (w.build() == Build::kWine) {
        std::string batch = "@echo off\r\n";
        for (const auto& command : commands) {
            batch += "reg";
            for (const std::string& word : command) {
                batch += word.find(' ') != std::string::npos ? " \"" + word + "\"" : " " + word;
            }
            batch += "\r\n";
        }
        const fs::path file = w.root() / (label + ".bat");
        std::ofstream(file, std::ios::binary) << batch;
        std::string windowsPath = "Z:" + file.string();
        std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
        return runProcess({CPLDRIX_WINE_ENV, "wine", "cmd", "/c", windowsPath}, w.root(), {},
                          w.root(), label);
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
    std::vector<std::string> shown;
    for (const char* key :
         {kUserAutoplay, kUserPolicies, kMachinePolicies, kErrorMode, kHandlers}) {
        queries.push_back({"query", key, "/s"});
        shown.push_back(shownKey(key));
    }
    // Every key queried is there in a prepared registry (the cases prepare
    // them, and a run changes values, never keys; a key without values shows
    // as the start of its subkeys' names), so a snapshot without one of them
    // is a query that did not run, not the registry's state: on a
    // busy machine Wine's cmd has been seen to end a line with "Can't
    // recognize 'reg query ...'" and go on with the next. It is asked again;
    // a query that never answers fails the case with its error.
    RunResult query;
    for (int attempt = 0; attempt < 5; ++attempt) {
        query = reg(w, queries, "registry-snapshot");
        if (std::all_of(shown.begin(), shown.end(), [&](const std::string& key) {
                return query.standardOutput.find(key) != std::string::npos;
            })) {
            return query.standardOutput;
        }
    }
    ADD_FAILURE() << "reg query gave no whole snapshot (exit " << query.exitStatus
                  << "), standard error: " << query.standardError;
    return query.standardOutput;
}

namespace {

// Takes the snapshot kept for expectRegistryAsBefore once every value just
// added is visible: under load Wine's registry may not show a reg add to
// the next reg query at once.
void keepSnapshotOnceVisible(const Workspace& w,
                             const std::vector<std::vector<std::string>>& commands) {
    std::string snapshot = registrySnapshot(w);
    for (int attempt = 0; attempt < 40; ++attempt) {
        bool visible = true;
        for (const auto& command : commands) {
            for (size_t i = 0; i + 1 < command.size(); ++i) {
                if (command[i] == "/v" && snapshot.find(command[i + 1]) == std::string::npos) {
                    visible = false;
                }
            }
        }
        if (visible || w.build() != Build::kWine) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        snapshot = registrySnapshot(w);
    }
    std::ofstream(w.root() / "registry-before.txt", std::ios::binary) << snapshot;
}

// The keys the guards use, as a Windows machine has them, with the auto-play
// handler, and `values` added. The empty key of the library's version record
// is what its uninstaller leaves behind.
std::vector<std::vector<std::string>> preparationWith(
    const std::vector<std::vector<std::string>>& values) {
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
    commands.insert(commands.end(), values.begin(), values.end());
    return commands;
}

void prepareWith(const Workspace& w, const std::vector<std::vector<std::string>>& commands) {
    // On the simulated machine the test writes them itself, as cpldrix-sim
    // reg add would (SimRegistry.h): a dozen processes fewer for each case.
    if (w.build() != Build::kLinux ||
        !simregistry::addToRegistry(simhost::Machine(w.machine().string()).registryFile(),
                                    commands)) {
        reg(w, commands, "registry-prepare");
    }
    keepSnapshotOnceVisible(w, commands);
}

}  // namespace

std::vector<std::vector<std::string>> registryPreparation(RegistryValues values) {
    switch (values) {
        case RegistryValues::kEvery:
            return preparationWith({
                {"add", kUserAutoplay, "/v", "DisableAutoplay", "/t", "REG_DWORD", "/d", "0", "/f"},
                {"add", kUserPolicies, "/v", "NoDriveTypeAutoRun", "/t", "REG_DWORD", "/d", "145",
                 "/f"},
                {"add", kUserPolicies, "/v", "NoDriveAutoRun", "/t", "REG_DWORD", "/d", "4", "/f"},
                {"add", kMachinePolicies, "/v", "NoDriveTypeAutoRun", "/t", "REG_DWORD", "/d",
                 "149", "/f"},
                {"add", kMachinePolicies, "/v", "NoDriveAutoRun", "/t", "REG_DWORD", "/d", "8",
                 "/f"},
                {"add", kErrorMode, "/v", "ErrorMode", "/t", "REG_DWORD", "/d", "0", "/f"},
            });
        case RegistryValues::kSome:
            // The user's auto-play switch and the machine's drive-type mask
            // and error mode are set; the user's policies and the machine's
            // drive mask are not.
            return preparationWith({
                {"add", kUserAutoplay, "/v", "DisableAutoplay", "/t", "REG_DWORD", "/d", "1", "/f"},
                {"add", kMachinePolicies, "/v", "NoDriveTypeAutoRun", "/t", "REG_DWORD", "/d",
                 "145", "/f"},
                {"add", kErrorMode, "/v", "ErrorMode", "/t", "REG_DWORD", "/d", "2", "/f"},
            });
        case RegistryValues::kNone:
            break;
    }
    return preparationWith({});
}

// The keys the guards use, as a Windows machine has them, with the auto-play
// handler; `values` adds every value the guards save and restore. The
// snapshot afterwards is kept for expectRegistryAsBefore.
void prepareRegistry(const Workspace& w, bool values) {
    prepareWith(w, registryPreparation(values ? RegistryValues::kEvery : RegistryValues::kNone));
}

// The user's auto-play switch and the machine's drive-type mask and error
// mode are set; the user's policies and the machine's drive mask are not.
void prepareRegistryWithSomeValues(const Workspace& w) {
    prepareWith(w, registryPreparation(RegistryValues::kSome));
}

void expectRegistryAsBefore(const Workspace& w) {
    EXPECT_EQ(registrySnapshot(w), fileText(w.root() / "registry-before.txt"));
}
