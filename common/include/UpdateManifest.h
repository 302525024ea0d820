// The text of the update manifest ("update.xml") that tells the controller
// what to do with a filled drop box: its opening and closing lines and one
// entry per staged record. Pure text: the batch copy (CompleteCopyFile)
// writes it into the manifest and logs under its own tag.
#pragma once

#include <string>

#include "FileRecord.h"

extern const char* const kUpdateManifestHeader;
extern const char* const kUpdateManifestFooter;

// One manifest entry for `record` into `text`; the source element comes from
// the record's source when `useSource` is set (a chunk) and from its
// destination otherwise. False, leaving `text` alone, for a mode that never
// goes into a manifest.
[[nodiscard]] bool updateManifestEntry(const FileRecord& record, bool useSource, std::string& text);
