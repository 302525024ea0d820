// The simulated host's clock: real time, or a virtual clock that advances only
// by the pauses the program takes, so tests of long waits run at once.
#include <chrono>
#include <thread>

#include "sim_host.h"

namespace simhost {

void SimHost::Sleep(host::Dword milliseconds) {
    while (virtualClock_ && processEnding()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    slept_ += milliseconds;
    quietSince_ = ~host::Qword{0};  // the next wait gets its whole real-time chance
    if (!virtualClock_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

host::Qword SimHost::GetTickCount64() {
    if (virtualClock_) {
        return slept_.load();
    }
    using namespace std::chrono;
    return static_cast<host::Qword>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::time_t SimHost::currentTime() {
    if (virtualClock_) {
        return startTime_ + static_cast<std::time_t>(slept_.load() / 1000);
    }
    return std::time(nullptr);
}

bool SimHost::localTime(std::time_t t, std::tm* out) {
    if (injectFault("localTime")) {
        return false;
    }
    return ::localtime_r(&t, out) != nullptr;
}

}  // namespace simhost
