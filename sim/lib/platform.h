// What the controller needs from the operating system it runs on: where its
// folder is, a lock shared by every process that loads it, the clock, and a
// background task that keeps the library loaded while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tavisim {

// The controller's folder. Linux: <machine>/controller of the simulated
// machine. Windows: CPLDRIX_CONTROLLER_STATE (a Windows path, or a POSIX path
// that is taken as Z:<path> under Wine), else <CPLDRIX_MACHINE>\controller,
// else %ProgramData%\cpldrix\controller.
std::string controllerDirectory();

// An exclusive lock on a file, held by one thread of one process at a time.
class InterprocessLock {
  public:
    explicit InterprocessLock(const std::string& file);
    ~InterprocessLock();
    InterprocessLock(const InterprocessLock&) = delete;
    InterprocessLock& operator=(const InterprocessLock&) = delete;

    bool held() const { return held_; }

  private:
    intptr_t handle_;
    bool held_ = false;
};

int64_t nowMilliseconds();
void sleepMilliseconds(unsigned milliseconds);

// Runs `task` on a thread of its own; the library stays mapped until it ends.
bool runDetached(std::function<void()> task);

}  // namespace tavisim
