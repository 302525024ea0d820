// The two files an update leaves for the controller's firmware, which runs
// them at the next reboot: the wrapper manifest "[id].xml" and the task record
// "ssibinput.xml". The controller reads them byte for byte, so the texts are
// fixed here, one line each, with the component identifier inserted verbatim.
#pragma once

#include <string>
#include <vector>

#include "FileEntry.h"

// The wrapper manifest for component `componentId` (no XML declaration).
std::string wrapperManifestText(const std::string& componentId);

// The task record: one CPLD task that runs the firmware wrapper on the
// manifest the update stages at frmw:\[id]\[id].xml.
std::string taskRecordText(const std::string& componentId);

// The eight instructions of an update in the order they go to the controller.
// A wrapper manifest on the controller arms every task that names it, an
// earlier run's included, so it is taken off before anything in current/
// changes and put back only once current/ has been read back and matched.
struct StagingPlan {
    // Make the component's folder, take its wrapper manifest off, then the
    // two generations and the files of current/: all read back.
    std::vector<FileEntry> payload;
    // The wrapper manifest and the task record, in a final batch.
    std::vector<FileEntry> arming;
    // Takes the wrapper manifest off again when that batch fails after it
    // was sent.
    std::vector<FileEntry> disarming;
};

// The plan for the eight instructions of mkFileList, in their order there.
// The wrapper manifest is taken off by copying the package description over
// it and deleting that copy in the same batch: the delete then never meets
// an absent file, whatever an earlier run left, and should anything read the
// file between the two, a package description arms nothing.
StagingPlan armLast(const std::vector<FileEntry>& instructions);

// Whether `componentId` can name the manifest file "[id].xml" in the package
// folder and the folder kav022/[id] of the component on the controller, and
// nothing else, and can stand as it is in both manifests and the task's
// command line: not empty, no path separator, drive colon, "..", lone ".",
// wildcard or other character a Windows file name cannot hold, no white
// space, "&" or "'", no control character, no device name, not the form of
// a short (8.3) name ("ERRORC~1"), and short enough for "[id].xml" to be one
// file name. (Which files of the package "[id].xml" may not be is
// PackageFiles's.)
[[nodiscard]] bool componentIdNamesOneFolder(const std::string& componentId);

// `text` with control characters written as \xNN, so that a line of the
// component log stays one line whatever the text holds.
std::string printableForLog(const std::string& text);
