#include "host/host.h"

#include <atomic>

namespace host {
namespace {

std::atomic<Host*> activeHost{nullptr};

}  // namespace

Host& get() {
    Host* current = activeHost.load();
    if (current == nullptr) {
        Host* platform = &platformHost();
        if (activeHost.compare_exchange_strong(current, platform)) {
            return *platform;
        }
    }
    return *current;
}

Host* install(Host* replacement) {
    return activeHost.exchange(replacement);
}

}  // namespace host
