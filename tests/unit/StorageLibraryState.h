// The storage library keeps process-wide state (the loaded access library, the
// two request blocks, the generation cache, the saved registry values and the
// partition catalogue), as one run of the program needs. Tests that run many
// sessions in one process put it back to its start-up contents first.
#pragma once

#include "IPMIRequest.h"
#include "KavelPartition.h"
#include "KoraUtil.h"
#include "RegistryGuards.h"
#include "SessionJournal.h"
#include "secureKavel.h"

inline void resetStorageLibraryState() {
    koraLibrary() = KoraLibrary{};
    ipmiCommandBlock().clear();
    ipmiStatusBlock().clear();
    generationCache = -1;
    savedHostSettings() = SavedHostSettings{};
    beginHostChanges();
    sessionJournalState() = SessionJournalState{};
    initKavelPartitionTable();
}

// The session constructor's host changes and its destructor's restores, in
// their order, without a session around them.
inline void changeHostSettings() {
    suppressErrorPopups();
    saveAutoplayDefaults();
    disableAutoplay();
    backupAutoplayHandler();
}
inline void restoreHostSettings() {
    restoreAutoplay();
    restoreAutoplayHandler();
    restoreErrorMode();
}
