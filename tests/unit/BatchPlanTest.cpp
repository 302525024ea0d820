// The planning of the batches of the copy into the drop box, without a
// machine: where a batch ends, how a file larger than the drop box goes in
// chunks, and how many batches a list takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "BatchPlan.h"
#include "CopyMode.h"
#include "DropBoxSizes.h"

namespace {

FileRecord entry(int mode, std::uint32_t size) {
    FileRecord r;
    r.mode = mode;
    r.fileSize = static_cast<std::int32_t>(size);
    return r;
}

TEST(BatchPlan, StepOfOneEntry) {
    FileRecord split = entry(filecopy, kPayload + 100);
    split.copyState = (1 << 6) | kSplitInProgress;
    split.bytesCopied = kPayload;
    struct Case {
        const char* what;
        FileRecord entry;
        bool first;
        std::uint32_t remaining;
        BatchStep step;
        std::uint32_t chunkSize;
    } cases[] = {
        {"a file that fits goes whole", entry(filecopy, 100 * 1024), false,
         DROP_BOX_RESERVE + 100 * 1024, BatchStep::kWhole, 0},
        {"one byte more than is left ends the batch", entry(filecopy, 100 * 1024 + 1), false,
         DROP_BOX_RESERVE + 100 * 1024, BatchStep::kEndBatch, 0},
        {"a whole payload fits an empty box", entry(filecopy, kPayload), true, kDropBoxSize,
         BatchStep::kWhole, 0},
        {"one byte more goes in chunks", entry(filecopy, kPayload + 1), true, kDropBoxSize,
         BatchStep::kChunk, kPayload},
        {"a full chunk after other entries waits", entry(filecopy, 2 * kPayload), false,
         kDropBoxSize - 1, BatchStep::kEndBatch, kPayload},
        {"a full chunk after entries without size goes", entry(filecopy, 2 * kPayload), false,
         kDropBoxSize, BatchStep::kChunk, kPayload},
        {"the rest of a split file", split, true, kDropBoxSize, BatchStep::kChunk, 100},
        {"entries that are not copied never end a batch", entry(ssib, 4 * kDropBoxSize), false, 0,
         BatchStep::kWhole, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t chunkSize = 12345;
        EXPECT_EQ(planEntry(c.entry, c.first, c.remaining, kDropBoxSize, chunkSize), c.step);
        EXPECT_EQ(chunkSize, c.chunkSize);
    }
}

TEST(BatchPlan, BatchesOfAList) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::uint32_t>> entries;  // mode, size
        std::size_t index;
        std::uint32_t dropBoxSize;
        unsigned batches;
    } cases[] = {
        {"an empty list", {}, 0, kDropBoxSize, 0},
        {"a batch ends at the file that does not fit",
         {{filecopy, 120 * 1024}, {filecopy, 120 * 1024}, {filecopy, 120 * 1024}},
         0,
         kDropBoxSize,
         2},
        {"from an index on",
         {{filecopy, 120 * 1024}, {filecopy, 120 * 1024}, {filecopy, 1}},
         2,
         kDropBoxSize,
         1},
        {"two and a half payloads in three chunks",
         {{filecopy, kPayload * 5 / 2}},
         0,
         kDropBoxSize,
         3},
        {"a full file, then two chunks",
         {{filecopy, kPayload}, {filecopy, kPayload + 1}},
         0,
         kDropBoxSize,
         3},
        {"a chunk waits for a batch of its own",
         {{dirmake, 0}, {filecopy, 10 * 1024}, {filecopy, 2 * kPayload}},
         0,
         kDropBoxSize,
         3},
        {"a chunk shares a batch with entries without size",
         {{dirmake, 0}, {filecopy, 2 * kPayload}},
         0,
         kDropBoxSize,
         2},
        {"nothing fits after a task file larger than the box",
         {{ssib, kDropBoxSize + 4096}, {filecopy, 1024}},
         0,
         kDropBoxSize,
         2},
        {"a box without payload space stops at the failing batch",
         {{filecopy, 1}},
         0,
         DROP_BOX_RESERVE,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::list<FileRecord> list;
        for (auto [mode, size] : c.entries) {
            list.push_back(entry(mode, size));
        }
        EXPECT_EQ(plannedBatches(list, c.index, c.dropBoxSize), c.batches);
    }
}

}  // namespace
