// Events, mutexes and threads of the simulated host, and the waits on them
// (on the real or the virtual clock, see desktop.h).
//
// A named mutex is one object per name in this process and, between
// processes, an exclusive lock (flock) on the file mutexes/<name> of the
// machine directory: the kernel lets the lock go when its owner dies however
// it dies. The owner writes its process id into the file and empties it on
// release, so a taker that finds an id there knows the last owner ended
// without releasing: WAIT_ABANDONED_0.
//
// A named mutex exists while some process has it open: each holds a shared
// lock on mutexes/<name>.access, which holds the access list the creator gave
// it. A creator that can lock that file exclusively is the first and writes
// the list; any other checks the access it asks for against the list.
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
        if (accessFd_ >= 0) {
            ::close(accessFd_);  // the last process to close it ends the mutex
        }
    }

    bool usable(const std::string& lockFile) const { return lockFile.empty() || fd_ >= 0; }

    // The access list; empty for everything allowed.
    const std::string& dacl() const { return dacl_; }
    void keepOpen(int accessFd, std::string dacl) {
        accessFd_ = accessFd;
        dacl_ = std::move(dacl);
    }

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
    int accessFd_ = -1;
    std::string dacl_;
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

std::string readAll(int fd) {
    std::string text;
    char buffer[512];
    off_t offset = 0;
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, offset)) > 0; offset += n) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Whether another process has the named mutex open, and its access list.
// `create`: makes it this process's when none has; then `dacl` is written.
struct SharedMutex {
    int fd = -1;
    bool existed = false;
    std::string dacl;
};
std::optional<SharedMutex> openShared(const std::string& accessFile, bool create,
                                      const std::string& dacl) {
    SharedMutex shared;
    shared.fd = ::open(accessFile.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (shared.fd < 0) {
        return std::nullopt;
    }
    if (::flock(shared.fd, LOCK_EX | LOCK_NB) == 0) {
        if (!create) {
            ::close(shared.fd);
            errno = ENOENT;
            return std::nullopt;
        }
        shared.dacl = dacl;
        if (::ftruncate(shared.fd, 0) != 0 ||
            ::pwrite(shared.fd, dacl.data(), dacl.size(), 0) != static_cast<ssize_t>(dacl.size())) {
            // Unwritten, the list reads as empty: everything allowed.
        }
    } else {
        shared.existed = true;
        shared.dacl = readAll(shared.fd);
    }
    ::flock(shared.fd, LOCK_SH);
    return shared;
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
        if (processEnding()) {
            // Only what really happens ends the wait now.
            if (object.waitReal(milliseconds(10))) {
                return host::WAIT_OBJECT_0;
            }
            continue;
        }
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

host::Handle SimHost::CreateMutexA(void* securityAttributes, host::Bool initialOwner,
                                   const char* name) {
    if (injectFault("CreateMutexA")) {
        return nullptr;
    }
    const SimDescriptor* descriptor = descriptorOf(securityAttributes);
    const std::string dacl = descriptor != nullptr ? descriptor->dacl : defaultDacl(account_);
    std::shared_ptr<MutexObject> mutex;
    bool existed = false;
    if (name != nullptr && *name != '\0') {
        mutex = std::static_pointer_cast<MutexObject>(openNamedMutex(name, true, dacl, existed));
        if (!mutex) {
            return nullptr;
        }
        // An existing mutex is opened for every right, which its access list
        // may not grant this account.
        if (existed && !mutexAccessGranted(mutex->dacl(), account_, host::MUTEX_ALL_ACCESS)) {
            SetLastError(host::ERROR_ACCESS_DENIED);
            return nullptr;
        }
    } else {
        mutex = std::make_shared<MutexObject>(std::string());
    }
    // Another process may hold the name: then, as for an existing object,
    // the creator does not own it.
    if (initialOwner && !existed && !mutex->tryTake()) {
        existed = true;
    }
    SetLastError(existed ? host::ERROR_ALREADY_EXISTS : host::ERROR_SUCCESS);
    return handles_.add(mutex);
}

host::Handle SimHost::OpenMutexA(host::Dword desiredAccess, host::Bool, const char* name) {
    if (injectFault("OpenMutexA")) {
        return nullptr;
    }
    if (name == nullptr || *name == '\0') {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    auto mutex =
        std::static_pointer_cast<MutexObject>(openNamedMutex(name, false, std::string(), existed));
    if (!mutex) {
        return nullptr;
    }
    if (!mutexAccessGranted(mutex->dacl(), account_, desiredAccess)) {
        SetLastError(host::ERROR_ACCESS_DENIED);
        return nullptr;
    }
    SetLastError(host::ERROR_SUCCESS);
    return handles_.add(mutex);
}

std::shared_ptr<SimObject> SimHost::openNamedMutex(const std::string& name, bool create,
                                                   const std::string& dacl, bool& existed) {
    std::lock_guard lock(mutex_);
    auto mutex = std::dynamic_pointer_cast<MutexObject>(namedMutexes_[name].lock());
    if (mutex) {
        existed = true;
        return mutex;
    }
    ::mkdir(machine_.path("mutexes").c_str(), 0755);
    const std::string lockFile = machine_.path("mutexes/" + lockFileName(name));
    std::optional<SharedMutex> shared = openShared(lockFile + ".access", create, dacl);
    if (!shared) {
        SetLastError(errno == ENOENT ? host::ERROR_FILE_NOT_FOUND : win32ErrorFromErrno(errno));
        return nullptr;
    }
    mutex = std::make_shared<MutexObject>(lockFile);
    if (!mutex->usable(lockFile)) {
        SetLastError(win32ErrorFromErrno(errno));
        ::close(shared->fd);
        return nullptr;
    }
    mutex->keepOpen(shared->fd, shared->dacl);
    existed = shared->existed;
    namedMutexes_[name] = mutex;
    return mutex;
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
