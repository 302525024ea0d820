#include "CWindowsImpl.h"

#include <vector>

#include "BoundedProcess.h"
#include "CDebugLogger.h"
#include "KoraUtil.h"
#include "PackageFolder.h"
#include "VoskLog.h"
#include "host/host.h"
#include "host/scoped.h"

bool koraWasInstalled = false;

namespace {

const char* const kCWindowsImplTag = "..\\..\\src\\CWindowsImpl";
const char* const kInstaller = "korainst.bat";
// The installer gets five minutes; one that takes longer is ended.
const host::Dword kInstallerTimeoutMs = 300000;

// Runs "<package folder>\korainst.bat" with `verb`; 0 when it was started, as
// executeCommand reports. Its output goes to the storage log when that is on,
// never into the document on standard output. `exitCode` gets what the
// batch file ended with (the system's code when it cannot be read).
int runInstaller(const char* verb, host::Dword* exitCode = nullptr) {
    const std::string script = packageFolder() + "\\" + kInstaller;
    const BoundedRun run =
        runBatchBounded(script, verb, nullptr, voskLogPath(), kInstallerTimeoutMs);
    if (!run.started) {
        return static_cast<int>(run.startError);
    }
    if (run.timedOut) {
        CDebugLogger::getInstance()->logMessage(
            kCWindowsImplTag, __LINE__,
            timeOutReport(run, kInstallerTimeoutMs,
                          batchCommandLine(commandProcessorPath(), script, verb)));
    }
    if (exitCode != nullptr) {
        *exitCode = run.exitCodeRead ? run.exitCode : run.exitCodeError;
    }
    return 0;
}

}  // namespace

// One record check for both paths that install the library (KoraUtil).
std::string readKoraVersion() {
    return koraRecordedVersion();
}

bool isKoraInstalled() {
    return !readKoraVersion().empty();
}

int CWindowsImpl::installKora() {
    koraWasInstalled = isKoraInstalled();
    if (koraWasInstalled) {
        return 0;
    }
    // An installer that ran and failed put in nothing this run can count on,
    // so the version is not read with whatever a load would find.
    host::Dword exitCode = 0;
    if (runInstaller("install", &exitCode) != 0) {
        return 1;
    }
    if (exitCode != 0) {
        CDebugLogger::getInstance()->logMessage(
            kCWindowsImplTag, __LINE__,
            "korainst install failed with exit code " + std::to_string(exitCode));
        return 1;
    }
    return 0;
}

int CWindowsImpl::uninstallKora() {
    // A library that was there before the run belongs to someone else.
    if (koraWasInstalled) {
        return 0;
    }
    return runInstaller("uninstall") != 0 ? 1 : 0;
}

// Only the system directory is searched, for the library and for what it
// imports: the folders of the standard search order (the program's, the
// current one, PATH) can be written by accounts other than the one running.
host::Module CWindowsImpl::loadLibrary(const std::string& fileName) {
    return host::get().LoadLibraryExA(fileName.c_str(), nullptr,
                                      host::LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void CWindowsImpl::freeLibrary(host::Module module) {
    if (module != nullptr) {
        (void)host::get().FreeLibrary(module);  // the caller has nothing to do about a failure
    }
}

host::ProcAddress CWindowsImpl::getProcAddress(host::Module module, const std::string& name) {
    if (module == nullptr || name.empty()) {
        return nullptr;
    }
    return host::get().GetProcAddress(module, name.c_str());
}

int CWindowsImpl::executeCommand(const std::string& commandLine, bool showWindow,
                                 const int* timeoutMs) {
    const host::Dword wait = (timeoutMs == nullptr || *timeoutMs < 0)
                                 ? host::INFINITE
                                 : static_cast<host::Dword>(*timeoutMs);
    const BoundedRun run = runBounded(commandLine, nullptr, showWindow, wait);
    if (!run.started) {
        // 0 means "started" to the caller; runBounded never reports a failed
        // start as 0.
        return static_cast<int>(run.startError);
    }
    // The wait only bounds how long the caller is held up; the command's
    // outcome is for the caller to find out by other means. One that is
    // still running then is ended, so it cannot act after the caller moved on.
    if (run.timedOut) {
        CDebugLogger::getInstance()->logMessage(kCWindowsImplTag, __LINE__,
                                                timeOutReport(run, wait, commandLine));
    }
    return 0;
}

void CWindowsImpl::sleepSeconds(int seconds) {
    host::get().Sleep(seconds > 0 ? static_cast<host::Dword>(seconds) * 1000 : 0);
}

std::string CWindowsImpl::getCurrentDir() {
    return packageFolder() + "\\";
}

bool CWindowsImpl::setCurrentDir(const std::string& path) {
    return host::get().SetCurrentDirectoryA(path.c_str()) != 0;
}

std::vector<std::string> CWindowsImpl::listDirectory(const std::string& directory) {
    host::Host& os = host::get();
    const std::string pattern = directory.empty() ? ".\\*.*" : directory + "\\*.*";
    std::vector<std::string> entries;
    host::FindData found;
    // The entries are read before the release; a failed release changes none.
    host::ScopedFind search(os.FindFirstFileA(pattern.c_str(), &found));
    if (!search) {
        return entries;
    }
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") {
            entries.push_back(directory + "\\" + name);
        }
    } while (os.FindNextFileA(search.get(), &found));
    return entries;
}

bool CWindowsImpl::fileExistsInCurrentDir(const std::string& fileName) {
    return host::get().openFileBuffer(getCurrentDir() + fileName, host::OpenMode::kRead,
                                      host::TextMode::kBinary) != nullptr;
}
