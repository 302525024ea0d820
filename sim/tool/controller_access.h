// The simulated machine and its controller as cpldrix-sim reaches them: the
// machine directory from CPLDRIX_MACHINE (or the default), the controller's
// store inside it, and changes to the controller state under its lock.
#pragma once

#include <functional>
#include <string>

#include "machine.h"
#include "state.h"
#include "store.h"

namespace simtool {

simhost::Machine currentMachine();
tavisim::ControllerStore currentStore();

// Runs `change` on the stored controller state under the controller's lock
// and saves the result when it returns true.
bool changeController(const std::function<bool(tavisim::ControllerState&)>& change);

// Reads the state under the lock (for display).
bool readController(tavisim::ControllerState* state);

}  // namespace simtool
