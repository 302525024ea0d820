// An update run as the update cases prepare and check it: a controller with
// CPLD 2.0.17 and the package of image 2.0.18, the documents and manifests a
// run must leave, and the host as it was before a run.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ProgramRun.h"

inline constexpr const char* kInstalled = "2.0.17";
inline constexpr const char* kStaged = "2.0.18";
// The CPLD image of the package cpldrix-sim writes.
inline const std::string kImage = std::string("cpld_") + kStaged + ".jbc";

// The messages of the package cpldrix-sim writes.
inline constexpr const char* kSuccessMessage = "The operation completed successfully.";
inline constexpr const char* kRefusedMessage =
    "A file of the update could not be queued for the controller.";
inline constexpr const char* kVersionMessage =
    "The installed CPLD version could not be read from the controller.";
inline constexpr const char* kCopyMessage =
    "The update files could not be copied to the controller's storage.";
inline constexpr const char* kStorageMessage =
    "The controller's storage is not available for an update.";

std::string executionDocument(const std::string& id, const std::string& version, int status,
                              const std::string& message);
std::string inventoryVersion(const std::string& version);

// The two files for the controller's firmware, as the firmware reads them.
std::string wrapperManifest(const std::string& id);
std::string taskRecord(const std::string& id);

// Text mode: the Windows build ends the line with CR LF.
std::string lineEnd(const Workspace& w);

std::filesystem::path controllerFolder(const Workspace& w);
std::filesystem::path firmwarePartition(const Workspace& w);

// Every file below `folder`, as paths relative to it.
std::set<std::string> filesBelow(const std::filesystem::path& folder);
std::vector<std::string> registeredTasks(const Workspace& w);
// Reboots the server (cpldrix-sim reboot: the registered tasks run) and
// answers the CPLD version the controller reports from then on.
std::string versionAfterReboot(const Workspace& w);
std::vector<std::string> requestNames(const Workspace& w);

// What the registry holds of the values the run changes before it starts.
enum class RegistryStart { kNoValues, kSomeValues, kEveryValue };

// A healthy controller with CPLD 2.0.17, the package of image 2.0.18 for the
// build under test, the registry as a Windows machine has it; `rules` is a
// controller scenario, `component` the package's componentID. What the host
// holds before the run is kept for hostAsBefore.
void prepareUpdate(const Workspace& w, const std::string& rules = "",
                   const std::vector<std::string>& controller = {},
                   const std::string& component = "1234",
                   RegistryStart registry = RegistryStart::kNoValues);

// Loads the controller scenario `rules` (empty: none) from here on.
void loadScenario(const Workspace& w, const std::string& rules);

// The package folder before the run, after the case changed it.
void keepPackageFiles(const Workspace& w);
// What keepPackageFiles kept.
std::set<std::string> packageFilesBefore(const Workspace& w);

// The system drive's folder: the simulated machine's C: or the Wine prefix's
// (the prefix as tests/wine/wine-env chooses it).
std::filesystem::path systemDrive(const Workspace& w);

// The host as before the run: the registry byte for byte, no session, nothing
// attached, no drop box, the same drives, and in the package folder only the
// logs of -d and, when `manifests` is set, the two manifest files besides what
// was there.
void hostAsBefore(const Workspace& w, bool manifests, const std::string& id = "1234");

// Standard error is not the console here: nothing of the program reaches it.
// (Under Wine the virtual display writes its own farewell there.)
void expectQuietStandardError(const Workspace& w, const RunResult& run);

// Each line of `expected` is in the component log, in this order; a line
// that ends with a space is the beginning of a line.
void logHasInOrder(const Workspace& w, const std::vector<std::string>& expected);

// The component log lines of an update that staged its image.
const std::vector<std::string>& stagedLog();

// The update as it must end: the document, KAV022 holding the component's
// files, the task registered, the manifests in the package folder.
void imageStaged(const Workspace& w, const RunResult& run, const std::string& image);
