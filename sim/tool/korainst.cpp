// korainst: the access library's installer on the simulated machine. The
// package's korainst.bat (package/korainst.sh) hands its verb to this command,
// so that one process finds the machine's drives, copies the library and
// changes the registry: the program runs the installer before and after
// every update, and a script calling cpldrix-sim once per step made three
// processes of each run.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "commands.h"
#include "controller_access.h"
#include "reg_args.h"
#include "windows_path.h"

namespace simtool {
namespace {

namespace fs = std::filesystem;

const char* const kSystemFolder = "C:\\Windows\\System32";
const char* const kLibrary = "tavipm64.dll";
const char* const kVersionKey =
    "HKLM\\SOFTWARE\\Ostrel Computer Corporation\\OstrelKORA\\CurrentVersion";
const char* const kVersionValue = "Version";

// The POSIX folder of System32 on the machine; empty (and said) without one.
std::string systemFolder() {
    std::string folder = posixPathOf(currentMachine(), kSystemFolder);
    if (folder.empty()) {
        std::cerr << "cpldrix-sim: no drive for " << kSystemFolder << "\n";
    }
    return folder;
}

// Copies kora/tavipm64.dll of the package into System32 and records the
// library's version; the version is recorded only once the library is there.
int install(const fs::path& packageDir) {
    const std::string system = systemFolder();
    if (system.empty()) {
        return 1;
    }
    std::error_code ec;
    fs::copy_file(packageDir / "kora" / kLibrary, fs::path(system) / kLibrary,
                  fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::cerr << "korainst: cannot copy " << (packageDir / "kora" / kLibrary).string() << " to "
                  << system << ": " << ec.message() << "\n";
        return 1;
    }
    const std::optional<RegAddition> version =
        regAddition({"add", kVersionKey, "/v", kVersionValue, "/t", "REG_SZ", "/d", "1.0.0", "/f"});
    return version && addToRegistryFile(currentMachine().registryFile(), {*version}) ? 0 : 1;
}

// Removes the library (gone already is fine) and its version record; fails
// when there was no record to remove.
int uninstall() {
    const std::string system = systemFolder();
    if (system.empty()) {
        return 1;
    }
    std::error_code ec;
    fs::remove(fs::path(system) / kLibrary, ec);
    if (ec) {
        std::cerr << "korainst: cannot remove " << (fs::path(system) / kLibrary).string() << ": "
                  << ec.message() << "\n";
        return 1;
    }
    // The key as reg delete reads it (its root spelled out), as install's
    // reg add does.
    RegArgs version;
    if (!parseRegArgs({"delete", kVersionKey, "/v", kVersionValue, "/f"}, &version)) {
        return 1;
    }
    bool found = false;
    simhost::updateRegistryFile(currentMachine().registryFile(),
                                [&](simhost::RegistryStore& store) {
                                    simhost::RegistryKey* key = store.find(version.key);
                                    found = key != nullptr && key->removeValue(*version.value);
                                    return found;
                                });
    return found ? 0 : 1;
}

// installer.log in the controller's folder: one "<verb> <exit status>" line
// per run, also for a verb the installer does not know.
void logRun(const std::string& verb, int status) {
    const fs::path folder = currentStore().directory();
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::ofstream log(folder / "installer.log", std::ios::app | std::ios::binary);
    log << verb << " " << status << "\n";
}

}  // namespace

int korainstCommand(const Args& args) {
    if (args.size() != 2) {
        std::cerr << "usage: cpldrix-sim korainst PACKAGE_DIR install|uninstall\n";
        return 2;
    }
    const fs::path packageDir = args[0];
    const std::string& verb = args[1];
    int status = 2;
    if (verb == "install") {
        status = install(packageDir);
    } else if (verb == "uninstall") {
        status = uninstall();
    } else {
        std::cerr << "usage: korainst.bat install|uninstall\n";
    }
    logRun(verb, status);
    return status;
}

}  // namespace simtool
