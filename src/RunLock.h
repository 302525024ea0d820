// One run at a time per host. Two runs at once would each save the other's
// changed registry values as "the values before" and put those back, so every
// run that may change the host (every run with arguments but -h) takes the
// run lock before its first change and holds it until the host is put back.
// A second run waits for the first.
//
// The lock is the mutex "run" in the private namespace "cpldrix" bound to
// the Administrators group. A named mutex in the global namespace would be
// anybody's: any account may create "Global\..." first, and a create of an
// existing name ignores the access list it brings, so a standard user who
// made it first (and never let go, or let nobody in) would hold back every
// update. Only a process whose token holds the Administrators group (an
// elevated administrator, SYSTEM) can create the namespace, and its access
// list lets no one else open it: nobody else can make or reach the lock.
//
// Nothing here logs: the component log opens only once the lock is taken
// (a waiting run must not truncate the running one's CPLDRIX.log), and the
// front end logs the outcome then. A run that has to wait says so on
// standard error, so that whoever watches it knows why it stands still.
#pragma once

#include "host/scoped.h"
#include "host/types.h"

class RunLock {
  public:
    // The namespace: its alias and its boundary's name. Session-independent
    // (a private namespace is one per alias and boundary on the machine), so
    // runs from every user session and service meet in it.
    static constexpr const wchar_t* kNamespace = L"cpldrix";
    // The lock in it.
    static constexpr const char* kName = "cpldrix\\run";
    // The lock where the system has no private namespaces (Wine makes no
    // boundary descriptor). Such a system has no second account to fear.
    static constexpr const char* kGlobalName = "Global\\cpldrix.run";
    // Every right for SYSTEM and the Administrators, whichever of them made
    // it: a run as a scheduled task or a deployment agent (SYSTEM) must not
    // lock out an administrator's run after it, nor the other way round. The
    // namespace has the same list: nobody else may open it.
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
        kFailed,          // the lock could not be made or waited on
    };

    // Takes the lock, waiting at most kWaitBoundMs.
    RunLock();
    // Releases a lock that was taken, then leaves the namespace.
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
    // kFailed: whether it was the namespace that could be neither created nor
    // opened (ERROR_ACCESS_DENIED there: this run's token holds neither SYSTEM
    // nor an enabled Administrators group).
    bool namespaceFailed() const { return namespaceFailed_; }
    // Whether the lock was made by a run that grants this one no more than
    // waiting on it (and releasing it).
    bool openedForWaiting() const { return openedForWaiting_; }
    // Whether the system made no boundary descriptor, and the lock is the
    // global mutex kGlobalName; boundaryError() is the error it gave.
    bool global() const { return global_; }
    host::Dword boundaryError() const { return boundaryError_; }
    // The name of the mutex this run used.
    const char* name() const { return global_ ? kGlobalName : kName; }

  private:
    // Opens the namespace, creating it when nobody has; false with error_
    // set. Leaves global_ set and returns true where there are no namespaces.
    bool enterNamespace(void* attributes);
    // The lock's handle, or null with error_ set.
    host::Handle createOrOpen(void* attributes);

    // Declared in their release order's reverse: the mutex goes first, then
    // the namespace, then its boundary.
    host::ScopedBoundary boundary_;
    host::ScopedNamespace namespace_;
    host::Handle mutex_ = nullptr;
    Outcome outcome_ = Outcome::kFailed;
    host::Qword waitedMs_ = 0;
    host::Dword error_ = 0;
    host::Dword boundaryError_ = 0;
    bool namespaceFailed_ = false;
    bool openedForWaiting_ = false;
    bool global_ = false;
};
