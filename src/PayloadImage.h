// Which file of the package's "payload" folder is the CPLD image. The wrapper
// manifest declares the image type FileExtension=".jbc", and the controller's
// firmware installs at the next reboot the file of current/ whose name ends
// in exactly that text: so the update stages one image, named so, or none.
// What a copy tool or a file manager leaves beside it (".DS_Store",
// "._cpld.jbc", "Thumbs.db") is never taken, nor what a link leads to
// outside the payload folder; two images are no image, since the run cannot
// tell which one was meant.
#pragma once

#include <string>
#include <vector>

#include "host/files.h"

// Whether the controller installs a file named `name`: the name ends in
// ".jbc" exactly as the wrapper manifest spells it (the firmware compares the
// bytes, so "CPLD.JBC" is no image to it) after at least one character.
[[nodiscard]] bool isImageName(const std::string& name);

// Whether the search entry `entry` is meant as an image by what the search
// shows: a name ending in ".jbc" in any case (so that a name the controller
// would not install is seen, and refused, rather than passed over) that does
// not begin with "._", and no folder, device, hidden or system file. A link
// is listed with size 0 whatever it leads to, so only an entry that is no
// link must be non-empty here; what a link leads to is judged by
// finalFileIsImage.
[[nodiscard]] bool listedAsImage(const host::FindData& entry);

// Whether `file`, what a link finally leads to, is an image the link may
// stand for: a non-empty file (no folder, device, hidden or system file)
// whose own name is an image name, below `payloadFolder`, the final path of
// the payload folder.
[[nodiscard]] bool finalFileIsImage(const host::FinalFile& file, const std::string& payloadFolder);

// Whether the file name `name` can be written into the controller's manifest
// "update.xml" as it stands: values go there exactly as they are, so a name
// holding "&", "<", ">", '"' or "'" would be read as something else.
[[nodiscard]] bool nameFitsManifest(const std::string& name);

// What the payload folder holds for the update.
struct PayloadSearch {
    bool started = false;  // the folder could be searched
    // The payload folder is a link or junction that does not lead to a folder
    // of the package (or where it leads cannot be told): nothing in it counts.
    bool leavesThePackage = false;
    // The entries meant as images (listedAsImage; a link only when it leads
    // to an image in the payload folder), in the order the search lists them.
    std::vector<std::string> images;
    // Links and junctions listed as images that lead anywhere else.
    std::vector<std::string> strayLinks;
};

// Searches `payload` (a whole path) of the package folder `packageFolder`.
// Only a link or junction has its final path asked for: a plain file is
// what its name says, and so a package on a volume whose final path has no
// drive-letter form (mounted in a folder, some network shares) still
// stages its image.
[[nodiscard]] PayloadSearch searchPayload(const std::string& payload,
                                          const std::string& packageFolder);
