// The simulated Windows machine: a directory holding what a Windows host has
// and Linux has not. Layout:
//
//   machine.ini     Windows version, pre-installation-environment flag, clock,
//                   boot count
//   mutexes/        one lock file per named mutex (threads.cpp)
//   registry.txt    the registry (see registry_store.h)
//   drives.txt      one drive a line: letter, type, label, folder, and
//                   "unannounced" for a drive the host broadcasts nothing about
//   dialogs.txt     the critical-error dialogs the program would have put up
//   disks.txt       disk devices: friendly name and device path
//   drives/C/       the folder behind C: (C:\Windows\System32 is the system directory)
//   controller/     the controller simulator's own state
//
// The program (through host/sim), the controller simulator and cpldrix-sim
// all work on the same directory, so separate processes see one machine.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/types.h"

namespace simhost {

struct Drive {
    char letter = 'C';
    unsigned type = host::DRIVE_FIXED;
    std::string label;
    std::string folder;  // absolute POSIX path
    // Whether the host broadcasts the drive's arrival and removal to the
    // windows of the session. A session started through a remote shell gets
    // no such broadcasts: its volumes just appear.
    bool announced = true;
};

struct MachineInfo {
    unsigned major = 10;
    unsigned minor = 0;
    unsigned build = 17763;
    bool winPE = false;
    bool virtualClock = false;
    // On the virtual clock, how long in real time a wait on something another
    // process ends (a process, a mutex another process holds) is given
    // before it times out as if its whole time-out had passed.
    unsigned otherProcessChanceMs = 30000;
    // How many times the machine has started: 1 when made, one more at each
    // reboot. A boot identity, as a real host's boot time is one.
    unsigned long boots = 1;
};

class Machine {
  public:
    // CPLDRIX_MACHINE, or a folder under the user's state directory.
    static std::string defaultDirectory();

    explicit Machine(std::string directory);

    const std::string& directory() const { return directory_; }
    std::string path(const std::string& relative) const { return directory_ + "/" + relative; }
    std::string registryFile() const { return path("registry.txt"); }
    std::string drivesFile() const { return path("drives.txt"); }
    std::string dialogsFile() const { return path("dialogs.txt"); }
    std::string controllerDirectory() const { return path("controller"); }

    bool exists() const;
    // Creates the machine when it does not exist yet (first use).
    bool ensure();
    // Creates a fresh machine, removing any earlier state.
    bool reset(const MachineInfo& info = MachineInfo());

    MachineInfo info() const;
    bool setInfo(const MachineInfo& info);

    std::vector<Drive> drives() const;
    std::optional<Drive> drive(char letter) const;
    // Adds a drive under the first free letter from D: on; returns the letter or 0.
    char addDrive(unsigned type, const std::string& label, const std::string& folder,
                  bool announced = true);
    bool removeDrive(char letter);

    // The folder behind C:\Windows\System32.
    std::string systemDirectory() const;

  private:
    bool writeDrives(const std::vector<Drive>& drives) const;

    std::string directory_;
};

}  // namespace simhost
