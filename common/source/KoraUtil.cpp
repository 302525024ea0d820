#include "KoraUtil.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "BoundedProcess.h"
#include "PackageFolder.h"
#include "SessionJournal.h"
#include "StorageContext.h"
#include "VoskLog.h"
#include "host/host.h"
#include "host/scoped.h"

const char* const kKoraRegistryKey =
    "SOFTWARE\\Ostrel Computer Corporation\\OstrelKORA\\CurrentVersion";
const char* const kKoraVersionValue = "Version";

namespace {

const char* const kKoraUtilTag = "..\\..\\common\\source\\KoraUtil";
constexpr host::Dword kScriptPathBuffer = 256;
constexpr host::Dword kSystemDirectoryBuffer = 32767;
constexpr host::Dword kProcessTimeoutMs = 300000;

// "<package folder>\korainst.bat", bounded like the system's buffer.
std::string installerScript() {
    char script[kScriptPathBuffer] = {};
    std::snprintf(script, sizeof script, "%s\\korainst.bat", packageFolder().c_str());
    return script;
}

// The outcome as runProcessAndWait gives it; a time-out is logged.
host::Dword runOutcome(const BoundedRun& run, const std::string& commandLine) {
    if (!run.started) {
        return run.startError;
    }
    if (run.timedOut) {
        voskDebugLog(kKoraUtilTag, __LINE__, timeOutReport(run, kProcessTimeoutMs, commandLine));
    }
    return run.exitCodeRead ? run.exitCode : run.exitCodeError;
}

bool pathExists(const std::string& path) {
    return host::get().GetFileAttributesA(path.c_str()) != host::INVALID_FILE_ATTRIBUTES;
}

// The version record in one registry view; empty when it cannot be read.
std::string koraVersionIn(host::Dword view) {
    host::Host& os = host::get();
    host::HKey opened = nullptr;
    if (os.RegOpenKeyExA(host::HKEY_LOCAL_MACHINE, kKoraRegistryKey, 0,
                         host::KEY_QUERY_VALUE | view, &opened) != host::ERROR_SUCCESS) {
        return {};
    }
    host::ScopedKey key(opened);
    // One byte more than the value may fill keeps the text terminated even
    // when the stored value has no terminator of its own.
    std::vector<host::Byte> buffer(261, 0);
    host::Dword size = 260;
    host::Dword type = 0;
    host::Long status =
        os.RegQueryValueExA(key.get(), kKoraVersionValue, nullptr, &type, buffer.data(), &size);
    key.reset();  // a read-only key: nothing to lose if closing fails
    if (status != host::ERROR_SUCCESS) {
        return {};  // a value that does not fit leaves the buffer undefined
    }
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

// A library recorded in either view is the machine's, not this run's to
// install over and remove.
bool koraInstalled() {
    return !koraRecordedVersion().empty();
}

// Journals that the library this run's installer is putting in is there,
// once its version record shows.
void noteInstalledLibrary() {
    SessionJournalState& journal = sessionJournalState();
    if (journal.libraryInstalled || !koraInstalled()) {
        return;
    }
    journal.libraryInstalled = true;
    if (!writeSessionJournal()) {
        journal.libraryInstalled = false;  // tried again on the next look
    }
}

// The installer's output goes to the storage log, never into the document
// on standard output.
host::Dword runInstaller(const char* verb, const std::function<void()>& whileRunning = {}) {
    const std::string script = installerScript();
    const std::string folder = packageFolder();
    if (folder.empty()) {
        voskDebugLog(kKoraUtilTag, __LINE__, "GetCurrentDirectory Failed");
    }
    const BoundedRun run = runBatchBounded(script, verb, folder.empty() ? nullptr : folder.c_str(),
                                           voskLogPath(), kProcessTimeoutMs, whileRunning);
    return runOutcome(run, batchCommandLine(commandProcessorPath(), script, verb));
}

}  // namespace

std::string koraRecordedVersion() {
    for (host::Dword view : {host::KEY_WOW64_64KEY, host::KEY_WOW64_32KEY}) {
        std::string version = koraVersionIn(view);
        if (!version.empty()) {
            return version;
        }
    }
    return {};
}

int loadKoraLib() {
    KoraLibrary& library = koraLibrary();
    std::string dir = packageFolder() + "\\";
    if (koraInstalled()) {
        voskDebugLog(kKoraUtilTag, __LINE__, "KORA was already installed");
        library.koraPreinstalled = true;
    } else {
        if (!pathExists(dir + "kora") || !pathExists(dir + "korainst.bat")) {
            voskDebugLog(kKoraUtilTag, __LINE__, "Error! Unable to execute korainst install");
            return 3;
        }
        voskDebugLog(kKoraUtilTag, __LINE__, "KORA not present, installing...");
        // Journalled before the installer starts: the library was not there.
        // What the installer puts in is journalled as soon as its version
        // record shows, while it still runs: a run killed after that leaves
        // a library the next run knows for this run's to remove; one killed
        // before it leaves a library (if one turns up) that may be anybody's.
        SessionJournalState& journal = sessionJournalState();
        journal.libraryInstalling = true;
        if (!writeSessionJournal()) {
            // Nothing is installed that the journal cannot record.
            journal.libraryInstalling = false;
            storageContext().hostChanges.unjournalled = true;
            voskDebugLog(kKoraUtilTag, __LINE__,
                         "Session journal cannot be written - the library is not installed");
            return 1;
        }
        const host::Dword installed = runInstaller("install", [] { noteInstalledLibrary(); });
        // Whatever the outcome, the run's end runs the uninstaller.
        if (!journal.libraryInstalled) {
            journal.libraryInstalled = true;
            (void)writeSessionJournal();  // logged; the journal says "installing"
        }
        if (installed != 0) {
            voskDebugLog(kKoraUtilTag, __LINE__, "Error! Unable to execute korainst install");
            return 1;
        }
        voskDebugLog(kKoraUtilTag, __LINE__, "korainst install successful");
    }

    if (library.module != nullptr) {
        return 0;
    }
    host::Host& h = host::get();
    std::vector<char> systemDirectory(kSystemDirectoryBuffer, '\0');
    host::Dword length = h.GetSystemDirectoryA(systemDirectory.data(), kSystemDirectoryBuffer);
    if (length == 0 || length >= kSystemDirectoryBuffer) {
        voskDebugLog(kKoraUtilTag, __LINE__, "GetSystemDirectory Failed");
    } else {
        // The system directory's copy alone, and what it imports from there
        // alone: "\tavipm64.dll" without it would be the current drive's
        // root, and the standard search order's folders (the program's, the
        // current one, PATH) can be written by other accounts.
        const std::string libraryPath = std::string(systemDirectory.data()) + "\\tavipm64.dll";
        library.module =
            h.LoadLibraryExA(libraryPath.c_str(), nullptr, host::LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    if (library.module == nullptr) {
        voskDebugLog(kKoraUtilTag, __LINE__, "Error! Unable to load library tavipm32.dll");
        return 1;
    }
    voskDebugLog(kKoraUtilTag, __LINE__, "tavipm32 library load successful");
    library.command = reinterpret_cast<PFN_TAVIPMCommand>(bindKoraFunction(TAVIPM_COMMAND_NAME));
    return library.command == nullptr ? 1 : 0;
}

host::ProcAddress bindKoraFunction(const char* name) {
    host::ProcAddress function = host::get().GetProcAddress(koraLibrary().module, name);
    if (function == nullptr) {
        voskDebugLog(kKoraUtilTag, __LINE__, std::string("Error! Unable to bind ") + name);
    }
    return function;
}

int UnInstallIPMI() {
    KoraLibrary& library = koraLibrary();
    bool unloaded = true;
    if (library.module != nullptr) {
        unloaded = host::get().FreeLibrary(library.module) != 0;
        if (unloaded) {
            // The freed code must never be called again, also by a later session.
            library.module = nullptr;
            library.command = nullptr;
        }
    }
    voskDebugLog(kKoraUtilTag, __LINE__,
                 unloaded ? "tavipm32 unloaded successfully" : "Error unloading tavipm32.dll");
    if (library.koraPreinstalled) {
        return 0;
    }
    if (runInstaller("uninstall") != 0) {
        voskDebugLog(kKoraUtilTag, __LINE__, "Error! Unable to execute korainst uninstall");
        return 1;
    }
    voskDebugLog(kKoraUtilTag, __LINE__, "korainst uninstall successful");
    return 0;
}

host::Dword runProcessAndWait(const char* workingDirectory, const char* commandLine, bool show) {
    std::string directory;
    if (workingDirectory != nullptr && *workingDirectory != '\0') {
        directory = workingDirectory;
    } else {
        directory = packageFolder();
        if (directory.empty()) {
            voskDebugLog(kKoraUtilTag, __LINE__, "GetCurrentDirectory Failed");
        }
    }
    const BoundedRun run = runBounded(commandLine, directory.empty() ? nullptr : directory.c_str(),
                                      show, kProcessTimeoutMs);
    return runOutcome(run, commandLine);
}
