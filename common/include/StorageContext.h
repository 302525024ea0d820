// The storage library's session state in one place: the request blocks, the
// partition catalogue, the cached system generation, the loaded access
// library, the storage log, the registry values saved for the end and the
// journal's handles. The system runs one storage session per process, so a
// run has one context: the process's own, made on first use. A test installs
// a fresh one to start as a new process would, without knowing what is in it.
//
// The volume watcher and the console control handler use the context from
// threads of their own; what they share with the main thread (the log, the
// host changes) is guarded by the mutexes inside it. A context is installed
// only while no such thread runs.
#pragma once

#include <cstdint>

#include "IPMIRequest.h"
#include "KavelPartition.h"
#include "KoraUtil.h"
#include "RegistryGuards.h"
#include "SessionJournal.h"
#include "VoskLog.h"

struct StorageContext {
    // Everything as at the start of a process; the catalogue holds the
    // expected layout.
    StorageContext();
    StorageContext(const StorageContext&) = delete;
    StorageContext& operator=(const StorageContext&) = delete;

    // The block every command is sent in, and the status poll's own, so
    // that a pending command's block stays as it was.
    IpmiRequestBlock commandBlock;
    IpmiRequestBlock statusBlock;
    KavelPartition partitions[kKavelPartitionCount];
    // GetSystemGeneration's answer once openSession has it: 1 Halvik or
    // later, 0 earlier, -1 not known.
    std::int32_t generation = -1;
    KoraLibrary library;
    VoskLogState log;
    // Written by the session constructor's changes, read by its end.
    SavedHostSettings savedSettings;
    HostChanges hostChanges;
    SessionJournalState journal;
};

// The installed context, or the process's own when none is.
StorageContext& storageContext();

// Makes `replacement` the installed context (null: the process's own again)
// and returns the one installed before (null for the process's own). The
// caller keeps ownership of both.
StorageContext* installStorageContext(StorageContext* replacement);
