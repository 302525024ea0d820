// Fault injection for the simulated host: make the n-th use of any seam
// function fail with a chosen Win32 error, so tests reach every failure path.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/types.h"

namespace simhost {

class FaultPlan {
  public:
    // From the `nth` use (1-based) of `function` on, `times` uses fail with
    // `error` (times 0: every use from then on).
    void fail(const std::string& function, unsigned nth, host::Dword error, unsigned times = 1);
    void clear();

    // Counts one use of `function`; returns the error it must fail with, or 0.
    host::Dword take(const char* function);
    // How often `function` has been used so far.
    unsigned uses(const std::string& function) const;

  private:
    struct Rule {
        unsigned first;
        unsigned times;
        host::Dword error;
    };
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Rule>> rules_;
    std::map<std::string, unsigned> uses_;
};

}  // namespace simhost
