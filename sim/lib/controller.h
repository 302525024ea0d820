// The controller behind the four exports. Every call runs under the lock of
// the controller's folder against the stored state, so the program, several
// of its processes and cpldrix-sim all talk to one controller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store.h"

namespace tavisim {

class Controller {
  public:
    explicit Controller(std::string directory);

    // TAVIPMCommand: answers the request in `block` in place. False when
    // nothing was transferred (the block is then left as it was).
    bool command(uint8_t* block);

    // TAVIPMGetSystemInfoParameter: the info block (byte 10 the system
    // generation), or nothing with *status set.
    std::optional<std::vector<uint8_t>> systemInfo(const std::array<uint8_t, 6>& selector,
                                                   uint32_t timeout, int32_t* status);

    // TAVIPMOEMGetCPLDVersion: major, minor, revision, or nothing with
    // *status set.
    std::optional<std::array<uint8_t, 3>> cpldVersion(uint8_t device, uint32_t timeout,
                                                      int32_t* status);

  private:
    // The command under the folder's lock; the file a `hold` rule waits
    // for, if one applies.
    bool answer(uint8_t* block, std::string* holdFile);

    ControllerStore store_;
};

}  // namespace tavisim
