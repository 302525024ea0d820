// The two files an update leaves for the controller's firmware, which runs
// them at the next reboot: the wrapper manifest "[id].xml" and the task record
// "ssibinput.xml". The controller reads them byte for byte, so the texts are
// fixed here, one line each, with the component identifier inserted verbatim.
#pragma once

#include <string>

// The wrapper manifest for component `componentId` (no XML declaration).
std::string wrapperManifestText(const std::string& componentId);

// The task record: one CPLD task that runs the firmware wrapper on the
// manifest the update stages at frmw:\[id]\[id].xml.
std::string taskRecordText(const std::string& componentId);

// Whether `componentId` can name the manifest file "[id].xml" in the package
// folder and the folder kav022/[id] of the component on the controller, and
// nothing else, and can stand as it is in both manifests and the task's
// command line: not empty, no path separator, drive colon, "..", lone ".",
// wildcard or other character a Windows file name cannot hold, no white
// space, "&" or "'", no control character, no device name, and short enough
// for "[id].xml" to be one file name.
[[nodiscard]] bool componentIdNamesOneFolder(const std::string& componentId);

// `text` with control characters written as \xNN, so that a line of the
// component log stays one line whatever the text holds.
std::string printableForLog(const std::string& text);
