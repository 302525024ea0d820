// Fault injection for the simulated host: make the n-th use of any seam
// function fail with a chosen Win32 error, so tests reach every failure path.
// A plan names seam functions only: a name the simulated host never injects
// at (a misspelling, a function that does not exist) is refused, and the plan
// records which of its faults fired, so a test can tell that it ran the
// failure path it names.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/types.h"

namespace simhost {

class FaultPlan {
  public:
    // From the `nth` use (1-based) of `function` on, `times` uses fail with
    // `error` (times 0: every use from then on). Throws std::invalid_argument
    // when `function` is not one of knownFunctions().
    void fail(const std::string& function, unsigned nth, host::Dword error, unsigned times = 1);
    void clear();

    // Counts one use of `function`; returns the error it must fail with
    // (which may be 0: a failure that leaves no reason), or nothing.
    std::optional<host::Dword> take(const char* function);
    // How often `function` has been used so far.
    unsigned uses(const std::string& function) const;
    // How many uses of `function` failed by this plan so far.
    unsigned fired(const std::string& function) const;
    // The planned faults that have not fired yet, as "function #nth".
    std::vector<std::string> unfired() const;

    // The seam functions the simulated host injects faults at.
    static const std::set<std::string>& knownFunctions();

  private:
    struct Rule {
        unsigned first;
        unsigned times;
        host::Dword error;
        unsigned fired = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Rule>> rules_;
    std::map<std::string, unsigned> uses_;
    std::map<std::string, unsigned> fired_;
};

}  // namespace simhost
