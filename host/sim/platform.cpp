#include "host/host.h"
#include "sim_host.h"

namespace host {

// On Linux the program runs against the simulated machine named by
// CPLDRIX_MACHINE (or the default one), created on first use.
Host& platformHost() {
    static simhost::SimHost* instance = [] {
        simhost::Machine machine(simhost::Machine::defaultDirectory());
        machine.ensure();
        return new simhost::SimHost(std::move(machine));
    }();
    return *instance;
}

}  // namespace host
