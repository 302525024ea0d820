// The batch copy behind CompleteCopyFile: the update manifest ("update.xml")
// that tells the controller what to do with a filled drop box, and the
// filling of one batch from the staging list. Everything here works on a
// directory path (the drop box's mount point, ending in a backslash) and a
// text stream, so it runs against any local directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <ostream>
#include <string>

#include "FileRecord.h"

class secureKavel;

// Bytes of the drop box never planned for payload: the manifest and the
// file system's own records.
constexpr std::uint32_t DROP_BOX_RESERVE = 0x100000;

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

void addConfigHeader(std::ostream& manifest);
void addConfigFooter(std::ostream& manifest);
// Writes one manifest entry; the source element comes from the record's
// source when `useSource` is set (a chunk) and from its destination
// otherwise. False when the entry could not be written.
[[nodiscard]] bool AddCfgEntry(std::ostream& manifest, FileRecord record, bool useSource);
// Copies a host file into the drop box (mode 1 to its destination path,
// mode 9 into the root) or makes a directory there (mode 8), creating the
// intermediate directories. 0 when done, -1 when not.
[[nodiscard]] int doCopy(const std::string& root, const std::string& destination,
                         const std::string& source, int mode);
// Fills one batch from `index` on and hands back where the next one starts.
[[nodiscard]] bool populateDynPart(secureKavel& session, const std::string& root,
                                   std::ostream& manifest, std::size_t& index,
                                   std::uint32_t dropBoxSize);
// The same for any staging list of the session (its phases, StagingPhase).
[[nodiscard]] bool fillBatch(std::list<FileRecord>& list, const std::string& root,
                             std::ostream& manifest, std::size_t& index, std::uint32_t dropBoxSize);
