#include "controller_access.h"

#include <filesystem>
#include <iostream>

#include "platform.h"

namespace simtool {
namespace {

// Loads the state under the lock, runs `work` and saves when asked to.
bool withState(const std::function<bool(tavisim::ControllerState&)>& work, bool save) {
    tavisim::ControllerStore store = currentStore();
    std::error_code ec;
    std::filesystem::create_directories(store.directory(), ec);
    tavisim::InterprocessLock lock(store.file("state.lock"));
    auto state = lock.held() ? store.load() : std::nullopt;
    if (!state) {
        std::cerr << "cpldrix-sim: cannot read the controller state in " << store.directory()
                  << "\n";
        return false;
    }
    if (!work(*state)) {
        return false;
    }
    if (save && !store.save(*state)) {
        std::cerr << "cpldrix-sim: cannot write the controller state\n";
        return false;
    }
    return true;
}

}  // namespace

simhost::Machine currentMachine() {
    return simhost::Machine(
        std::filesystem::absolute(simhost::Machine::defaultDirectory()).string());
}

tavisim::ControllerStore currentStore() {
    return tavisim::ControllerStore(currentMachine().controllerDirectory());
}

bool changeController(const std::function<bool(tavisim::ControllerState&)>& change) {
    return withState(change, true);
}

bool readController(tavisim::ControllerState* out) {
    return withState(
        [&](tavisim::ControllerState& state) {
            *out = state;
            return true;
        },
        false);
}

}  // namespace simtool
