// Volumes on the simulated machine: a drive entry in drives.txt. The
// simulated host watches that file and delivers the arrival and removal
// broadcasts itself.
#include <filesystem>

#include "host/types.h"
#include "machine.h"
#include "volumes.h"

namespace tavisim {
namespace {

class MachineVolumes : public VolumePresenter {
  public:
    explicit MachineVolumes(const std::string& controllerDirectory)
        : machine_(std::filesystem::absolute(controllerDirectory).parent_path().string()) {}

    std::string present(const std::string& label, const std::string& folder,
                        bool announce) override {
        char letter = machine_.addDrive(
            host::DRIVE_REMOVABLE, label,
            std::filesystem::absolute(folder).lexically_normal().string(), announce);
        return letter ? std::string(1, letter) : std::string();
    }

    bool withdraw(const std::string& drive, const std::string&) override {
        return !drive.empty() && machine_.removeDrive(drive[0]);
    }

  private:
    simhost::Machine machine_;
};

}  // namespace

std::unique_ptr<VolumePresenter> hostVolumes(const std::string& controllerDirectory) {
    return std::make_unique<MachineVolumes>(controllerDirectory);
}

}  // namespace tavisim
