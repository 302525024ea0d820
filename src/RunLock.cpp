#include "RunLock.h"

#include "host/host.h"

RunLock::RunLock() {
    host::Host& os = host::get();
    mutex_ = os.CreateMutexA(nullptr, 0, kName);
    if (mutex_ == nullptr) {
        error_ = os.GetLastError();
        return;
    }
    // A first look without waiting tells a wait apart from a free lock.
    host::Dword result = os.WaitForSingleObject(mutex_, 0);
    if (result == host::WAIT_TIMEOUT) {
        // The only sign of life a waiting run can give: its log is not open
        // yet. Standard error, as standard output carries the document.
        os.standardError() << "Another run of the program holds this host; waiting up to "
                           << kWaitBoundMs / 60000 << " minutes for it to end" << std::endl;
        const host::Qword start = os.GetTickCount64();
        result = os.WaitForSingleObject(mutex_, kWaitBoundMs);
        waitedMs_ = os.GetTickCount64() - start;
        if (result == host::WAIT_OBJECT_0) {
            outcome_ = Outcome::kTakenAfterWait;
            return;
        }
    }
    switch (result) {
        case host::WAIT_OBJECT_0:
            outcome_ = Outcome::kTaken;
            return;
        case host::WAIT_ABANDONED_0:
            outcome_ = Outcome::kTakenAbandoned;
            return;
        case host::WAIT_TIMEOUT:
            outcome_ = Outcome::kTimedOut;
            return;
        default:
            error_ = os.GetLastError();
            outcome_ = Outcome::kFailed;
            return;
    }
}

RunLock::~RunLock() {
    if (mutex_ == nullptr) {
        return;
    }
    host::Host& os = host::get();
    // Nothing is left to do about a failure at the end of the run: the
    // system releases the mutex when the process ends in any case.
    if (held()) {
        (void)os.ReleaseMutex(mutex_);
    }
    (void)os.CloseHandle(mutex_);
}

bool RunLock::held() const {
    return outcome_ == Outcome::kTaken || outcome_ == Outcome::kTakenAfterWait ||
           outcome_ == Outcome::kTakenAbandoned;
}
