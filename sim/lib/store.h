// The controller's folder and what lies in it:
//
//   state.txt          ControllerState (state.h)
//   state.lock         serialises every request across threads and processes
//   scenario.txt       fault rules (scenario.h), optional
//   replay.txt         a logged controller the answers follow (replay.h), optional
//   replay-report.txt  where the program left that log, once it did
//   requests.log       one line per request and per response (request_log.h)
//   updates.log        one line per entry of every secure update carried out
//   installer.log      one line per run of the package installer
//   partitions/NAME/   the files of the static partition NAME
//   dynamic/N/         the files of the dynamic partition in slot N
//   tasks/             task records registered by secure updates
//   staging/, retired/ scratch space of a secure update being committed
//   staging/.undo/     links to the partitions' files the update grew in place,
//                      each named "<order>.<size before>"
#pragma once

#include <optional>
#include <string>

#include "state.h"

namespace tavisim {

class ControllerStore {
  public:
    explicit ControllerStore(std::string directory);

    const std::string& directory() const { return directory_; }
    std::string file(const std::string& name) const;
    std::string partitionFolder(const std::string& name) const;
    std::string dynamicFolder(int slot) const;
    std::string tasksFolder() const { return file("tasks"); }
    std::string stagingFolder() const { return file("staging"); }
    std::string retiredFolder() const { return file("retired"); }
    std::string undoFolder() const { return file("staging/.undo"); }
    std::string requestLog() const { return file("requests.log"); }
    std::string updateLog() const { return file("updates.log"); }
    std::string scenarioFile() const { return file("scenario.txt"); }
    std::string replayFile() const { return file("replay.txt"); }
    std::string replayReportFile() const { return file("replay-report.txt"); }

    // The stored state; a controller that has never run starts healthy.
    // Nothing when the file exists but cannot be understood. An update that a
    // killed process left half done is rolled back first (rollBackAppends),
    // as a database rolls back the journal it finds on opening.
    std::optional<ControllerState> load() const;
    // A secure update appends to a partition's file in place and keeps an
    // undo record of it (undoFolder): this cuts every recorded file back to
    // its size before the update, the latest record first, and drops the
    // records. False if a file could not be cut back (the records stay).
    bool rollBackAppends() const;
    bool save(const ControllerState& state) const;
    // Replaces everything in the folder by a fresh controller in `state`.
    bool reset(const ControllerState& state) const;
    // Makes sure every static partition of `state` has its folder.
    bool ensurePartitionFolders(const ControllerState& state) const;

  private:
    std::string directory_;
};

}  // namespace tavisim
