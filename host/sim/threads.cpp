// Events, mutexes and threads of the simulated host, and the waits on them
// (on the real or the virtual clock, see desktop.h).
//
// A named mutex is one object per name in this process and, between
// processes, an exclusive lock (flock) on the file mutexes/<name> of the
// machine directory: the kernel lets the lock go when its owner dies however
// it dies. The owner writes its process id into the file and empties it on
// release, so a taker that finds an id there knows the last owner ended
// without releasing: WAIT_ABANDONED_0.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

class MutexObject : public SimObject {
  public:
    // `lockFile` empty: an unnamed mutex, private to this process.
    explicit MutexObject(const std::string& lockFile)
        : fd_(lockFile.empty() ? -1
                               : ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
    ~MutexObject() override {
        // An owner that goes without releasing leaves its id: abandoned.
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    bool usable(const std::string& lockFile) const { return lockFile.empty() || fd_ >= 0; }

    host::Dword wait(host::Dword ms) override {
        const auto deadline = steady_clock::now() + milliseconds(ms);
        for (;;) {
            if (std::optional<host::Dword> taken = tryTake()) {
                return *taken;
            }
            if (ms != host::INFINITE && steady_clock::now() >= deadline) {
                return host::WAIT_TIMEOUT;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    bool endedElsewhere() const override { return fd_ >= 0; }

    // WAIT_OBJECT_0 or WAIT_ABANDONED_0 when taken, nothing when another
    // thread or process owns the mutex.
    std::optional<host::Dword> tryTake() {
        std::lock_guard lock(mutex_);
        const std::thread::id self = std::this_thread::get_id();
        if (count_ > 0) {
            if (owner_ != self) {
                return std::nullopt;
            }
            ++count_;
            return host::WAIT_OBJECT_0;
        }
        bool abandoned = false;
        if (fd_ >= 0) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                return std::nullopt;
            }
            struct stat st;
            abandoned = ::fstat(fd_, &st) == 0 && st.st_size > 0;
            const std::string id = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, id.data(), id.size(), 0) < 0) {
                // The id only tells a later taker about an abandoned lock.
            }
        }
        owner_ = self;
        count_ = 1;
        return abandoned ? host::WAIT_ABANDONED_0 : host::WAIT_OBJECT_0;
    }

    bool release() {
        std::lock_guard lock(mutex_);
        if (count_ == 0 || owner_ != std::this_thread::get_id()) {
            return false;
        }
        if (--count_ == 0 && fd_ >= 0) {
            if (::ftruncate(fd_, 0) != 0) {
                // Left as it is, the next taker counts the mutex abandoned.
            }
            ::flock(fd_, LOCK_UN);
        }
        return true;
    }

  private:
    std::mutex mutex_;
    int fd_;
    std::thread::id owner_;
    unsigned count_ = 0;
};

// A file name for a mutex name ("Global\\x" -> "Global_x").
std::string lockFileName(const std::string& name) {
    std::string file;
    for (char c : name) {
        file += (c == '\\' || c == '/') ? '_' : c;
    }
    return file;
}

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
        // A machine that has stayed quiet since the last wait timed out had
        // its real-time chance then.
        const std::uint64_t activity = desktop().activity();
        const auto minimum =
            activity == quietSince_.load() ? kShortestRealChance : kMinimumRealChance;
        if ((quiet && waited >= minimum) || waited >= kMaximumRealChance) {
            if (quiet) {
                quietSince_ = activity;
            }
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

host::Handle SimHost::CreateMutexA(void*, host::Bool initialOwner, const char* name) {
    if (injectFault("CreateMutexA")) {
        return nullptr;
    }
    const std::string key = name != nullptr ? name : "";
    std::shared_ptr<MutexObject> mutex;
    bool existed = false;
    {
        std::lock_guard lock(mutex_);
        if (!key.empty()) {
            mutex = std::dynamic_pointer_cast<MutexObject>(namedMutexes_[key].lock());
            existed = mutex != nullptr;
        }
        if (!mutex) {
            std::string lockFile;
            if (!key.empty()) {
                ::mkdir(machine_.path("mutexes").c_str(), 0755);
                lockFile = machine_.path("mutexes/" + lockFileName(key));
            }
            mutex = std::make_shared<MutexObject>(lockFile);
            if (!mutex->usable(lockFile)) {
                SetLastError(win32ErrorFromErrno(errno));
                return nullptr;
            }
            if (!key.empty()) {
                namedMutexes_[key] = mutex;
            }
        }
    }
    // Another process may hold the name: then, as for an existing object,
    // the creator does not own it.
    if (initialOwner && !existed && !mutex->tryTake()) {
        existed = true;
    }
    SetLastError(existed ? host::ERROR_ALREADY_EXISTS : host::ERROR_SUCCESS);
    return handles_.add(mutex);
}

host::Bool SimHost::ReleaseMutex(host::Handle mutex) {
    if (injectFault("ReleaseMutex")) {
        return 0;
    }
    auto object = handles_.getAs<MutexObject>(mutex);
    if (!object) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!object->release()) {
        SetLastError(host::ERROR_NOT_OWNER);
        return 0;
    }
    return 1;
}

}  // namespace simhost
