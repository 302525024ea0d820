#include "StorageContext.h"

#include <atomic>

#include "secureKavel.h"

namespace {

std::atomic<StorageContext*> installedContext{nullptr};

StorageContext& processContext() {
    static StorageContext context;
    return context;
}

}  // namespace

StorageContext::StorageContext() {
    initKavelPartitionTable(partitions);
}

StorageContext& storageContext() {
    StorageContext* installed = installedContext.load();
    return installed != nullptr ? *installed : processContext();
}

StorageContext* installStorageContext(StorageContext* replacement) {
    return installedContext.exchange(replacement);
}

// The state each module keeps, in the installed context.

IpmiRequestBlock& ipmiCommandBlock() {
    return storageContext().commandBlock;
}

IpmiRequestBlock& ipmiStatusBlock() {
    return storageContext().statusBlock;
}

KavelPartition& KavelPartitionCatalogue::operator[](std::size_t number) const {
    return storageContext().partitions[number];
}

GenerationCache::operator std::int32_t() const {
    return storageContext().generation;
}

const GenerationCache& GenerationCache::operator=(std::int32_t generation) const {
    storageContext().generation = generation;
    return *this;
}

KoraLibrary& koraLibrary() {
    return storageContext().library;
}

SavedHostSettings& savedHostSettings() {
    return storageContext().savedSettings;
}

SessionJournalState& sessionJournalState() {
    return storageContext().journal;
}
