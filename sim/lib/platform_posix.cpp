/*
 * Implements platform.h for POSIX. The folder comes from the simulated machine's default
 * directory, and the lock is flock on a file created when missing. The clock is system_clock in
 * milliseconds since the epoch, and detached tasks run on std::thread.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "machine.h"
#include "platform.h"

namespace tavisim {

std::string controllerDirectory() {
    return simhost::Machine(simhost::Machine::defaultDirectory()).controllerDirectory();
}

// LOCK_EX blocks until any other holder unlocks. A failed open leaves handle_ negative and held_
// false.
InterprocessLock::InterprocessLock(const std::string& file)
    : handle_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    held_ = handle_ >= 0 && ::flock(static_cast<int>(handle_), LOCK_EX) == 0;
}

InterprocessLock::~InterprocessLock() {
    if (handle_ >= 0) {
        ::flock(static_cast<int>(handle_), LOCK_UN);
        ::close(static_cast<int>(handle_));
    }
}

int64_t nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void sleepMilliseconds(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The library is linked with -z nodelete, so a running task outlives dlclose.
bool runDetached(std::function<void()> task) {
    try {
        std::thread(std::move(task)).detach();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tavisim
