// The session journal: what a run must put back, kept on disk while the run
// has the host changed. The storage session writes it before its first
// registry change, before the package's installer starts, and again when it
// knows its controller session; it removes it after its last restore. Each
// state is written whole to "session.journal.new", flushed through to the
// device and renamed over the journal, so at every moment the journal on disk
// is a whole one. A run that never
// reaches its end (killed, power lost, crashed) leaves the journal behind, and
// the next run replays it before it changes anything itself: the registry
// values as they were before the interrupted run, the folder-opening auto-play
// handler moved back, and the controller session the interrupted run left
// open ended by its handle.
//
// The journal lives in "<ProgramData>\cpldrix\session.journal" (without
// ProgramData: "<SystemDrive>\ProgramData\cpldrix\session.journal"). On a
// pre-installation environment ProgramData lies on the RAM drive, which a
// reboot empties together with the registry changes it describes. The lines
// it writes to the storage log carry the tag
// "..\..\common\source\SessionJournal".
//
// Only one run at a time may use the journal: a run that replayed the journal
// of a run still going would take that run's changes for its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "RegistryGuards.h"

struct SessionJournal {
    // The values the run saved, as far as it got: ErrorMode first, then the
    // five auto-play values (SavedHostSettings::errorModeSaved,
    // autoplaySaved), and the removable-disk policy while the read-back has
    // it set (removableDenyWriteSaved).
    SavedHostSettings settings;
    // Keys the run made or is about to make, outermost first: the session's
    // (HostChanges::created) and the removable-disk policy's
    // (HostChanges::removableCreated). Each is removed again once empty.
    std::vector<CreatedKey> createdKeys;
    std::vector<CreatedKey> removableCreatedKeys;
    // The run's own controller session, 0 while it has none.
    std::uint16_t sessionHandle = 0;
    // A session an interrupted run left open that is not ended yet, 0 none.
    std::uint16_t staleSessionHandle = 0;
    // The run's installer put the access library in (its version record was
    // seen, or the installer ended), so the run's end removes it again.
    bool libraryInstalled = false;
    // The run's installer started when the library was not installed; what
    // it put in was not seen yet. A library found later may be anybody's.
    bool libraryInstalling = false;
};

// Where the journal lives; empty when the host names no place for it.
std::string sessionJournalPath();

// The journal as text, and back; nullopt for a text that is not a whole
// journal (a torn or foreign file).
std::string formatSessionJournal(const SessionJournal& journal);
[[nodiscard]] std::optional<SessionJournal> parseSessionJournal(const std::string& text);

// The storage context's: what the journal carries besides the saved registry
// values of savedHostSettings().
struct SessionJournalState {
    std::uint16_t sessionHandle = 0;
    std::uint16_t staleSessionHandle = 0;
    // This run installed the access library, or took over one that an
    // interrupted run installed (libraryLeftInstalled), and removes it.
    bool libraryInstalled = false;
    bool libraryLeftInstalled = false;
    // This run's installer runs, or ran, on a host without the library.
    bool libraryInstalling = false;
};
SessionJournalState& sessionJournalState();

// Writes the journal anew from savedHostSettings(), the created keys of the
// host changes and sessionJournalState(), through to the device. False
// (logged) when it could not be written: the journal on disk is then the one
// before, and whatever this state would have recorded must not be changed.
[[nodiscard]] bool writeSessionJournal();

// The session's last step after its restores: removes the journal, or, when
// `openSession` is not 0 (its end failed) or the session an interrupted run
// left is still not ended, leaves one that only asks the next run to end
// that session.
void finishSessionJournal(std::uint16_t openSession);

// Run first, before any change: replays a journal an interrupted run left,
// logs what it repaired and removes it. The handle of a controller session
// left open goes to sessionJournalState().staleSessionHandle, for the
// session to end once the access library is loaded; an access library the
// interrupted run's installer put in sets libraryLeftInstalled, for this run
// to remove it at its end. One found installed after an installer that was
// interrupted before it was seen to put anything in is left alone: it may be
// an administrator's. An unreadable journal is logged, ignored and removed.
void repairInterruptedRun();
