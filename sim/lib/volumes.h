// How an attached partition shows up on the host: as a removable volume
// labelled with the partition's name, whose files are the partition folder.
#pragma once

#include <memory>
#include <string>

namespace tavisim {

class VolumePresenter {
  public:
    virtual ~VolumePresenter() = default;
    // Makes `folder` appear as a volume labelled `label`; returns its drive
    // letter ("E"), or an empty string when no volume could be made. Without
    // `announce` the host's windows get no arrival broadcast for it, as in a
    // session started through a remote shell.
    virtual std::string present(const std::string& label, const std::string& folder,
                                bool announce) = 0;
    // Takes the volume on drive `drive` away again.
    virtual bool withdraw(const std::string& drive, const std::string& folder) = 0;
};

// The host the library runs on: the simulated machine on Linux (a drive entry
// of the machine directory that holds `controllerDirectory`), Wine's mount
// manager on Windows.
std::unique_ptr<VolumePresenter> hostVolumes(const std::string& controllerDirectory);

}  // namespace tavisim
