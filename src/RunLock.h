// One run at a time per host. Two runs at once would each save the other's
// changed registry values as "the values before" and put those back, so every
// run that may change the host (every run with arguments but -h) takes the
// host-wide named mutex "Global\cpldrix.run" before its first change and
// holds it until the host is put back. A second run waits for the first.
// Nothing here logs: the component log opens only once the lock is taken
// (a waiting run must not truncate the running one's CPLDRIX.log), and the
// front end logs the outcome then. A run that has to wait says so on
// standard error, so that whoever watches it knows why it stands still.
#pragma once

#include "host/types.h"

class RunLock {
  public:
    // Session-independent, so runs from every user session and service meet.
    static constexpr const char* kName = "Global\\cpldrix.run";
    // Every right for SYSTEM and the Administrators, whichever of them made
    // it: a run as a scheduled task or a deployment agent (SYSTEM) must not
    // lock out an administrator's run after it, nor the other way round.
    static constexpr const char* kAccess = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
    // Longer than any run that still makes progress: the installer's and the
    // uninstaller's five minutes each, the volume waits of two minutes and a
    // controller command polled to its bound of 3000 seconds.
    static constexpr host::Dword kWaitBoundMs = 60 * 60 * 1000;

    enum class Outcome {
        kTaken,           // free at once
        kTakenAfterWait,  // another run held it and released it in time
        kTakenAbandoned,  // its owner ended without releasing (killed, crashed)
        kTimedOut,        // still held after kWaitBoundMs
        kFailed,          // the mutex could not be made or waited on
    };

    // Takes the lock, waiting at most kWaitBoundMs.
    RunLock();
    // Releases a lock that was taken.
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    Outcome outcome() const { return outcome_; }
    // Whether this run may change the host.
    bool held() const;
    // How long the run waited, in milliseconds.
    host::Qword waitedMs() const { return waitedMs_; }
    // The system error of kFailed.
    host::Dword error() const { return error_; }
    // Whether the lock was made by a run that grants this one no more than
    // waiting on it (and releasing it).
    bool openedForWaiting() const { return openedForWaiting_; }

  private:
    // The lock's handle, or null with error_ set.
    host::Handle createOrOpen();

    host::Handle mutex_ = nullptr;
    Outcome outcome_ = Outcome::kFailed;
    host::Qword waitedMs_ = 0;
    host::Dword error_ = 0;
    bool openedForWaiting_ = false;
};
