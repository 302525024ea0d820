#include "RunLock.h"

#include <vector>

#include "host/host.h"
#include "host/scoped.h"

namespace {

// Opens the lock for waiting and releasing only: a mutex made by a run under
// another account, with that account's default access list (SYSTEM's leaves
// the Administrators reading and waiting), grants this run no more.
host::Handle openForWaiting(const char* name) {
    host::Host& os = host::get();
    host::Handle mutex = os.OpenMutexA(host::SYNCHRONIZE | host::MUTEX_MODIFY_STATE, 0, name);
    if (mutex == nullptr && os.GetLastError() == host::ERROR_ACCESS_DENIED) {
        // Waiting is enough to take it: the system releases it for us at
        // the latest when the run ends.
        mutex = os.OpenMutexA(host::SYNCHRONIZE, 0, name);
    }
    return mutex;
}

}  // namespace

bool RunLock::enterNamespace(void* attributes) {
    host::Host& os = host::get();
    os.SetLastError(host::ERROR_SUCCESS);
    boundary_.reset(os.CreateBoundaryDescriptorW(kNamespace, 0));
    if (!boundary_) {
        // Nothing else of the namespace calls is tried here: where the
        // boundary descriptor is a stub (Wine), the others end the process.
        boundaryError_ = os.GetLastError();
        global_ = true;
        return true;
    }
    host::Dword size = 0;
    if (!os.CreateWellKnownSid(host::WinBuiltinAdministratorsSid, nullptr, nullptr, &size) &&
        os.GetLastError() != host::ERROR_INSUFFICIENT_BUFFER) {
        error_ = os.GetLastError();
        return false;
    }
    std::vector<unsigned char> administrators(size);
    if (!os.CreateWellKnownSid(host::WinBuiltinAdministratorsSid, nullptr, administrators.data(),
                               &size)) {
        error_ = os.GetLastError();
        return false;
    }
    // The descriptor may move as it grows.
    host::Handle boundary = boundary_.release();
    const bool added = os.AddSIDToBoundaryDescriptor(&boundary, administrators.data()) != 0;
    error_ = added ? 0 : os.GetLastError();
    boundary_.reset(boundary);
    if (!added) {
        return false;
    }
    // Twice at most: a namespace whose last holder leaves it between the
    // create and the open is gone, and the next create makes it anew.
    for (int attempt = 0; attempt < 2; ++attempt) {
        namespace_.reset(os.CreatePrivateNamespaceW(attributes, boundary_.get(), kNamespace));
        if (namespace_) {
            return true;
        }
        error_ = os.GetLastError();
        if (error_ != host::ERROR_ALREADY_EXISTS) {
            namespaceFailed_ = true;
            return false;
        }
        namespace_.reset(os.OpenPrivateNamespaceW(boundary_.get(), kNamespace));
        if (namespace_) {
            error_ = 0;
            return true;
        }
        error_ = os.GetLastError();
        if (error_ != host::ERROR_FILE_NOT_FOUND && error_ != host::ERROR_PATH_NOT_FOUND) {
            namespaceFailed_ = true;
            return false;
        }
    }
    namespaceFailed_ = true;
    return false;
}

host::Handle RunLock::createOrOpen(void* attributes) {
    host::Host& os = host::get();
    // Twice at most: a mutex whose last holder lets it go between the create
    // and the open is gone, and the next create makes it anew.
    for (int attempt = 0; attempt < 2; ++attempt) {
        host::Handle mutex = os.CreateMutexA(attributes, 0, name());
        error_ = mutex != nullptr ? 0 : os.GetLastError();
        if (mutex != nullptr || error_ != host::ERROR_ACCESS_DENIED) {
            return mutex;
        }
        mutex = openForWaiting(name());
        error_ = mutex != nullptr ? 0 : os.GetLastError();
        if (mutex != nullptr || error_ != host::ERROR_FILE_NOT_FOUND) {
            openedForWaiting_ = mutex != nullptr;
            return mutex;
        }
    }
    return nullptr;
}

RunLock::RunLock() {
    host::Host& os = host::get();
    void* descriptor = nullptr;
    if (!os.ConvertStringSecurityDescriptorToSecurityDescriptorA(kAccess, host::SDDL_REVISION_1,
                                                                 &descriptor, nullptr)) {
        error_ = os.GetLastError();
        return;
    }
    // The error of a failure is taken before the descriptor is released.
    host::ScopedLocal owned(descriptor);
    host::SecurityAttributes attributes;
    attributes.lpSecurityDescriptor = owned.get();
    if (!enterNamespace(&attributes)) {
        return;
    }
    mutex_ = createOrOpen(&attributes);
    if (mutex_ == nullptr) {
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
    // The namespace is left, not destroyed, after the mutex is closed: a run
    // that destroyed it would let the next run make a new namespace with a
    // new lock, while a run that waits on the old one takes that: two runs at
    // once. It goes with the last process that has it open.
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
