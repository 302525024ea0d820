// Host registry guards: while the storage session exists the host must neither
// pop up error dialogs nor start auto-play for the volumes the controller
// attaches. The session's constructor saves and changes a few values and moves
// the folder-opening auto-play handler aside; its destructor puts all of it
// back. Failures are only logged, under the session's tag
// "..\..\common\source\SecureKavel"; the code lives with the session, in
// SecureKavel.cpp, so a tag and line number lead to the call. The registry
// reads and writes that do not log are in RegistryKeys.cpp.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "RegistryKeys.h"  // SavedValue, and the reads and writes that do not log
#include "host/types.h"

struct SavedHostSettings {
    SavedValue userDisableAutoplay;
    SavedValue userNoDriveTypeAutoRun;
    SavedValue userNoDriveAutoRun;
    SavedValue machineNoDriveTypeAutoRun;
    SavedValue machineNoDriveAutoRun;
    SavedValue errorMode;
    // The removable-disk deny-write policy, saved by denyRemovableWrites for
    // the read-back window.
    SavedValue removableDenyWrite;
    // Which of them have been read so far: ErrorMode first, then the five
    // auto-play values together; the policy whenever the read-back sets it,
    // until allowRemovableWrites has put it back.
    bool errorModeSaved = false;
    bool autoplaySaved = false;
    bool removableDenyWriteSaved = false;

    bool operator==(const SavedHostSettings&) const = default;
};

// The storage context's: written by the constructor's operations, read by
// the destructor's.
SavedHostSettings& savedHostSettings();

// A key that did not exist before the run and that saveAutoplayDefaults
// created (volatile, as every key below it must then be): it is removed at the
// end once it is empty again, since until the next reboot nobody could
// create a lasting key below it.
struct CreatedKey {
    host::HKey root = nullptr;
    std::string path;
    // The registry view the key was made in (0: the program's own).
    host::Dword view = 0;

    bool operator==(const CreatedKey&) const = default;
};

// The session's changes to the host and their undoing, one at a time: the
// console control handler puts the host back on a thread of its own, maybe
// while the main thread is still changing the host or putting it back. The
// state of them, kept in the storage context, is guarded by `mutex`.
struct HostChanges {
    std::mutex mutex;
    bool putBack = false;
    // A state of the journal could not be written: nothing more is changed.
    bool unjournalled = false;
    std::vector<CreatedKey> created;  // outermost first
    // The keys denyRemovableWrites made, outermost first: they go with the
    // policy, not at the session's end.
    std::vector<CreatedKey> removableCreated;
};

// Starts a session's changes: nothing has been put back, no key created.
void beginHostChanges();
// Runs `change` unless the host has been put back already, or a journal
// state could not be written, after which nothing more is changed; true when
// it ran.
bool changeHost(void (*change)());
// The session constructor's changes, each through changeHost, in their
// order: first whatever an interrupted run left changed is put back, so that
// this run saves nothing of it as "the values before"; then pop-ups are
// suppressed, the auto-play values saved and, after a pause to settle,
// auto-play disabled and its folder-opening handler moved aside.
void changeHostForSession();
// The end's restores, once per session: the removable-disk policy when it is
// set, the auto-play values and ErrorMode when they were saved, the handler
// key, and then the keys the run created.
// A call while another thread restores returns when that one is done.
void putHostBack();
// False once a journal state could not be written: the run must then be
// refused, since nothing more may change.
bool hostChangesJournaled();
// Keys created so far, outermost first.
std::vector<CreatedKey> createdHostKeys();
// Removes the created keys that are empty, innermost first, and forgets them.
void removeCreatedKeys();

void suppressErrorPopups();
void saveAutoplayDefaults();
void disableAutoplay();
void backupAutoplayHandler();
void restoreAutoplay();
void restoreAutoplayHandler();
void restoreErrorMode();

// Sets the removable-disk deny-write policy for the read-back window, saved and journaled
// first like the other guarded values; false (logged) when it could not be set or journaled.
bool denyRemovableWrites();
// Puts the policy back as it was before denyRemovableWrites (the value, or its absence, and
// the keys it created); also part of putHostBack and of a killed run's repair.
void allowRemovableWrites();

// Registry locations.
extern const char* const kUserAutoplayKey;      // HKCU: DisableAutoplay
extern const char* const kPoliciesExplorerKey;  // HKCU and HKLM: NoDriveTypeAutoRun, NoDriveAutoRun
extern const char* const kErrorModeKey;         // HKLM: ErrorMode
extern const char* const kAutoplayHandlersKey;  // HKLM: MSOpenFolder, MSOpenFolderBackup
// HKLM, 64-bit view: Deny_Write, the removable disks' class of the removable
// storage access policies.
extern const char* const kRemovableDiskPolicyKey;
extern const char* const kRemovableDenyWriteValue;
