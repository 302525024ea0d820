// Which file of the package's "payload" folder is the CPLD image. The wrapper
// manifest declares the image type ".jbc", and the controller's firmware
// flashes whatever the update stages: so only a regular, non-empty file of
// that type that lies inside the package folder is ever taken, never what a
// copy tool or a file manager leaves beside it (".DS_Store", "._cpld.jbc",
// "Thumbs.db"), nor what a link leads to elsewhere.
#pragma once

#include <string>

#include "host/files.h"

// Whether the search entry `entry` may be the image by what the search shows:
// a name ending in ".jbc" (any case, as Windows compares names) that does not
// begin with "._", and no folder, device, hidden or system file. A link is
// listed with size 0 whatever it leads to, so only an entry that is no link
// must be non-empty here; what a link leads to is judged by
// finalFileIsImage.
[[nodiscard]] bool listedAsImage(const host::FindData& entry);

// Whether `file`, what a candidate finally leads to, is a non-empty file
// (no folder, no device) below `packageFolder`, the final path of the package
// folder.
[[nodiscard]] bool finalFileIsImage(const host::FinalFile& file, const std::string& packageFolder);

// Whether the file name `name` can be written into the controller's manifest
// "update.xml" as it stands: values go there exactly as they are, so a name
// holding "&", "<", ">", '"' or "'" would be read as something else.
[[nodiscard]] bool nameFitsManifest(const std::string& name);
