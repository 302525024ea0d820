// The planning of the copy into the drop box: which entries of a staging list
// go into which batch, given the drop box's size and the space a batch has
// left. A pure function of the list: it neither logs nor touches the host, so
// the batch copy (CompleteCopyFile) and its progress count use the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "FileRecord.h"

// Bytes of the drop box never planned for payload: the manifest and the
// file system's own records.
constexpr std::uint32_t DROP_BOX_RESERVE = 0x100000;

// FileRecord::copyState values: the entry is staged, or the low six bits of
// a file split into chunks (the chunk number above them).
constexpr std::uint16_t kCopyDone = 1;
constexpr std::uint16_t kSplitInProgress = 2;

// Whether some chunks of `entry` are staged and more are to come.
bool isSplitInProgress(const FileRecord& entry);
// The size of the host file of `entry`, 0 for an entry without one.
std::uint32_t fileSizeOf(const FileRecord& entry);

// The drop box to ask for: the filecopy payload rounded up to whole 32 KiB,
// at least 64 KiB, plus the reserve, at most `maxSize`. Sums saturate.
std::uint32_t dropBoxRequestSize(const std::list<FileRecord>& fileList, std::uint32_t maxSize);

// What a batch does with its entry at a position: copy it whole, copy its
// next chunk (and end the batch), or end the batch before it.
enum class BatchStep { kWhole, kChunk, kEndBatch };
// `remaining` is the drop box space the batch has not planned yet; `first`
// says the entry opens the batch. For kChunk, `chunkSize` is the size of the
// chunk to copy.
BatchStep planEntry(const FileRecord& entry, bool first, std::uint32_t remaining,
                    std::uint32_t dropBoxSize, std::uint32_t& chunkSize);
// `remaining` less the space `entry` takes, never below 0.
std::uint32_t spaceAfter(const FileRecord& entry, std::uint32_t remaining);
// How many batches the list takes from `index` on, counted by the same
// rules as populateDynPart.
unsigned plannedBatches(std::list<FileRecord> fileList, std::size_t index,
                        std::uint32_t dropBoxSize);
