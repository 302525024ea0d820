// The batch copy behind CompleteCopyFile: the update manifest ("update.xml")
// that tells the controller what to do with a filled drop box, and the
// filling of one batch from the staging list. Everything here works on a
// directory path (the drop box's mount point, ending in a backslash) and a
// text stream, so it runs against any local directory. The planning of the
// batches (BatchPlan.h) and the manifest's text (UpdateManifest.h) live in
// files of their own, as they do not log; what logs under CompleteCopyFile's
// tag stays in CompleteCopyFile.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <ostream>
#include <string>

#include "BatchPlan.h"  // the batches the copy fills
#include "FileRecord.h"

class secureKavel;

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
