// The controller library loader: installs the maker's access library
// "tavipm64.dll" when the server lacks it (the package brings "kora" and
// "korainst.bat"), loads it from the system directory, binds its functions by
// name, and at the end of the session frees it and uninstalls it again when
// this run installed it. Log tag "..\..\common\source\KoraUtil".
#pragma once

#include <tavipm/tavipm.h>

#include <string>

#include "host/types.h"
#include "host/processes.h"

// State of the loaded library, kept in the storage context.
struct KoraLibrary {
    host::Module module = nullptr;
    PFN_TAVIPMCommand command = nullptr;  // bound at load time, used by the request layer
    bool koraPreinstalled = false;        // then UnInstallIPMI leaves the library installed
};

KoraLibrary& koraLibrary();

// The library's version record: the 64-bit registry view first, then the
// 32-bit one, where a 32-bit installer writes it; empty when neither holds one.
[[nodiscard]] std::string koraRecordedVersion();

// 0 ready; 1 install, load or binding failed; 3 installer files missing.
[[nodiscard]] int loadKoraLib();
// The named export of the loaded library, or null (logged).
[[nodiscard]] host::ProcAddress bindKoraFunction(const char* name);
// 0 done or nothing to do; 1 the uninstaller could not be run or failed.
[[nodiscard]] int UnInstallIPMI();
// The process's exit code, or the system error code (never 0) when it cannot
// be started or its exit code cannot be read. A process still running after
// 300000 ms yields STILL_ACTIVE, which counts as failure; it is ended with
// every process it started, and that is logged.
[[nodiscard]] host::Dword runProcessAndWait(const char* workingDirectory, const char* commandLine,
                                            bool show);

// The library's installed-version record under HKEY_LOCAL_MACHINE.
extern const char* const kKoraRegistryKey;
extern const char* const kKoraVersionValue;
