#include "BatchPlan.h"

#include <algorithm>
#include <vector>

#include "CopyMode.h"

namespace {

constexpr std::uint32_t kMinimumPayload = 0x10000;
constexpr std::uint32_t kSizeGranule = 0x8000;

std::uint32_t saturatingSubtract(std::uint32_t from, std::uint32_t amount) {
    return from > amount ? from - amount : 0;
}

}  // namespace

bool isSplitInProgress(const FileRecord& entry) {
    return (entry.copyState & 0x3F) == kSplitInProgress;
}

std::uint32_t fileSizeOf(const FileRecord& entry) {
    return entry.fileSize > 0 ? static_cast<std::uint32_t>(entry.fileSize) : 0;
}

std::uint32_t dropBoxRequestSize(const std::list<FileRecord>& fileList, std::uint32_t maxSize) {
    std::uint64_t payload = 0;
    for (const FileRecord& entry : fileList) {
        if (entry.mode == filecopy || entry.mode == signedunzip) {
            payload += fileSizeOf(entry);
        }
    }
    payload = std::max<std::uint64_t>(payload, kMinimumPayload);
    payload = (payload + kSizeGranule - 1) / kSizeGranule * kSizeGranule;
    std::uint64_t size = payload + DROP_BOX_RESERVE;
    if (!fileList.empty() && fileList.front().mode == signedunzip) {
        size += 4ULL * DROP_BOX_RESERVE;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, maxSize));
}

std::uint32_t spaceAfter(const FileRecord& entry, std::uint32_t remaining) {
    return saturatingSubtract(remaining, fileSizeOf(entry));
}

BatchStep planEntry(const FileRecord& entry, bool first, std::uint32_t remaining,
                    std::uint32_t dropBoxSize, std::uint32_t& chunkSize) {
    chunkSize = 0;
    if (entry.mode != filecopy) {
        return BatchStep::kWhole;
    }
    const std::uint32_t payloadSpace = saturatingSubtract(dropBoxSize, DROP_BOX_RESERVE);
    const std::uint32_t available = saturatingSubtract(remaining, DROP_BOX_RESERVE);
    if (isSplitInProgress(entry) || fileSizeOf(entry) > payloadSpace) {
        chunkSize =
            std::min(saturatingSubtract(fileSizeOf(entry), entry.bytesCopied), payloadSpace);
        // A chunk never goes in truncated: after other entries have used
        // space it waits for the next batch.
        return !first && chunkSize > available ? BatchStep::kEndBatch : BatchStep::kChunk;
    }
    return fileSizeOf(entry) > available ? BatchStep::kEndBatch : BatchStep::kWhole;
}

unsigned plannedBatches(std::list<FileRecord> fileList, std::size_t index,
                        std::uint32_t dropBoxSize) {
    std::vector<FileRecord*> entries;
    for (FileRecord& entry : fileList) {
        entries.push_back(&entry);
    }
    unsigned batches = 0;
    while (index < entries.size()) {
        ++batches;
        std::uint32_t remaining = dropBoxSize;
        std::size_t i = index;
        for (; i < entries.size(); ++i) {
            FileRecord& entry = *entries[i];
            std::uint32_t chunkSize = 0;
            BatchStep step = planEntry(entry, i == index, remaining, dropBoxSize, chunkSize);
            if (step == BatchStep::kEndBatch) {
                break;
            }
            if (step == BatchStep::kChunk) {
                if (chunkSize == 0) {
                    return batches;  // the real batch fails here
                }
                entry.bytesCopied += chunkSize;
                entry.copyState = kSplitInProgress;
                if (entry.bytesCopied >= fileSizeOf(entry)) {
                    ++i;
                }
                break;
            }
            remaining = spaceAfter(entry, remaining);
        }
        index = i;
    }
    return batches;
}
