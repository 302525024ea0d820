// Time: every pause and every wait goes through here, so a simulated machine
// can run them on a virtual clock.
#pragma once

#include <ctime>

#include "host/types.h"

namespace host {

class Clock {
  public:
    virtual ~Clock() = default;

    virtual void Sleep(Dword milliseconds) = 0;
    virtual Qword GetTickCount64() = 0;
    // Seconds since the epoch, as time().
    virtual std::time_t currentTime() = 0;
    // Local broken-down time of `t`, as localtime(); false when it fails.
    [[nodiscard]] virtual bool localTime(std::time_t t, std::tm* out) = 0;
};

}  // namespace host
