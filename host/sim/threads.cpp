// Events and threads of the simulated host, and the waits on them (on the
// real or the virtual clock, see desktop.h).
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "desktop.h"
#include "sim_host.h"

namespace simhost {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class EventObject : public Waitable {
  public:
    EventObject(SimHost& host, bool manualReset, bool signalled)
        : host_(host), manualReset_(manualReset), signalled_(signalled) {}

    host::Dword wait(host::Dword ms) override { return host_.waitOn(*this, ms); }

    bool waitReal(milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return signalled_; })) {
            return false;
        }
        if (!manualReset_) {
            signalled_ = false;
        }
        return true;
    }

    void set() {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        changed_.notify_all();
    }

  private:
    SimHost& host_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool manualReset_;
    bool signalled_;
};

class ThreadObject : public Waitable {
  public:
    ThreadObject(SimHost& host, std::shared_ptr<SeamThread> thread)
        : host_(host), thread(std::move(thread)) {}

    host::Dword wait(host::Dword ms) override { return host_.waitOn(*this, ms); }

    bool waitReal(milliseconds timeout) override {
        std::unique_lock lock(thread->mutex);
        return thread->endedChanged.wait_for(lock, timeout, [&] { return thread->ended; });
    }

  private:
    SimHost& host_;

  public:
    std::shared_ptr<SeamThread> thread;
};

}  // namespace

Desktop& SimHost::desktop() {
    std::call_once(desktopOnce_, [this] { desktop_ = std::make_shared<Desktop>(machine_); });
    return *desktop_;
}

host::Dword SimHost::waitOn(Waitable& object, host::Dword ms) {
    if (ms == host::INFINITE) {
        while (!object.waitReal(std::chrono::hours(1))) {
        }
        return host::WAIT_OBJECT_0;
    }
    if (!virtualClock_ || ms == 0) {
        return object.waitReal(milliseconds(ms)) ? host::WAIT_OBJECT_0 : host::WAIT_TIMEOUT;
    }
    const auto start = steady_clock::now();
    for (;;) {
        if (object.waitReal(milliseconds(0))) {
            return host::WAIT_OBJECT_0;
        }
        const auto waited = steady_clock::now() - start;
        bool quiet = desktop().quiet();
        // A thread that went quiet has signalled whatever it was going to.
        if (object.waitReal(milliseconds(0))) {
            return host::WAIT_OBJECT_0;
        }
        if ((quiet && waited >= kMinimumRealChance) || waited >= kMaximumRealChance) {
            slept_ += ms;
            return host::WAIT_TIMEOUT;
        }
        if (object.waitReal(milliseconds(2))) {
            return host::WAIT_OBJECT_0;
        }
    }
}

host::Handle SimHost::CreateEventW(void*, host::Bool manualReset, host::Bool initialState,
                                   const wchar_t* name) {
    if (injectFault("CreateEventW")) {
        return nullptr;
    }
    Desktop& station = desktop();
    if (name != nullptr && *name != 0) {
        if (auto existing = station.namedEvent(name)) {
            SetLastError(host::ERROR_ALREADY_EXISTS);
            return handles_.add(existing);
        }
    }
    auto event = std::make_shared<EventObject>(*this, manualReset != 0, initialState != 0);
    if (name != nullptr && *name != 0) {
        station.addNamedEvent(name, event);
    }
    SetLastError(host::ERROR_SUCCESS);
    return handles_.add(event);
}

host::Bool SimHost::SetEvent(host::Handle event) {
    if (injectFault("SetEvent")) {
        return 0;
    }
    auto object = handles_.getAs<EventObject>(event);
    if (!object) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    object->set();
    return 1;
}

host::Handle SimHost::CreateThread(void*, std::size_t, host::ThreadStartRoutine start,
                                   void* parameter, host::Dword, host::Dword* threadId) {
    if (injectFault("CreateThread")) {
        return nullptr;
    }
    if (start == nullptr) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = desktop().startThread(start, parameter);
    if (threadId != nullptr) {
        *threadId = static_cast<host::Dword>(std::hash<std::thread::id>()(thread->id));
    }
    return handles_.add(std::make_shared<ThreadObject>(*this, thread));
}

// A thread cannot be stopped from outside here: it is ended at its next
// blocking call (GetMessageA). A thread that makes none within
// kMaximumRealChance is not ended, and the call fails.
host::Bool SimHost::TerminateThread(host::Handle thread, host::Dword exitCode) {
    if (injectFault("TerminateThread")) {
        return 0;
    }
    auto object = handles_.getAs<ThreadObject>(thread);
    if (!object) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!desktop().terminate(object->thread, exitCode)) {
        SetLastError(host::ERROR_ACCESS_DENIED);
        return 0;
    }
    return 1;
}

}  // namespace simhost
