// Host registry guards: while the storage session exists the host must neither
// pop up error dialogs nor start auto-play for the volumes the controller
// attaches. The session's constructor saves and changes a few values and moves
// the folder-opening auto-play handler aside; its destructor puts all of it
// back. Failures are only logged, under the session's tag
// "..\..\common\source\SecureKavel"; the code lives with the session, in
// SecureKavel.cpp, so a tag and line number lead to the call.
#pragma once

#include "host/types.h"

// 0xFFFFFFFF: the value did not exist before the run.
constexpr host::Dword kValueAbsent = 0xFFFFFFFF;

struct SavedHostSettings {
    host::Dword userDisableAutoplay = kValueAbsent;
    host::Dword userNoDriveTypeAutoRun = kValueAbsent;
    host::Dword userNoDriveAutoRun = kValueAbsent;
    host::Dword machineNoDriveTypeAutoRun = kValueAbsent;
    host::Dword machineNoDriveAutoRun = kValueAbsent;
    host::Dword errorMode = kValueAbsent;
};

// Process-wide: written by the constructor's operations, read by the destructor's.
SavedHostSettings& savedHostSettings();

void suppressErrorPopups();
void saveAutoplayDefaults();
void disableAutoplay();
void backupAutoplayHandler();
void restoreAutoplay();
void restoreAutoplayHandler();
void restoreErrorMode();

// Copies `source` with its values and subkeys to a new subkey `newName` of
// `destinationParent`; ERROR_SUCCESS or the system error that ended the copy.
[[nodiscard]] host::Long copyRegistryKey(host::HKey source, host::HKey destinationParent,
                                         const char* newName);

// Registry locations.
extern const char* const kUserAutoplayKey;      // HKCU: DisableAutoplay
extern const char* const kPoliciesExplorerKey;  // HKCU and HKLM: NoDriveTypeAutoRun, NoDriveAutoRun
extern const char* const kErrorModeKey;         // HKLM: ErrorMode
extern const char* const kAutoplayHandlersKey;  // HKLM: MSOpenFolder, MSOpenFolderBackup
