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
//
// A private namespace is the file namespaces/<alias>@<boundary>, alive the
// same way while some process has it open (a shared lock on it). Its creator
// writes a generation and the access list into it; the mutexes of
// "<alias>\<name>" are mutexes/<alias>@<boundary>.<generation>#<name>, so a
// namespace made anew after the last one went holds new objects. Creates,
// opens and destroys of one namespace go one at a time under the lock of
// namespaces/<alias>@<boundary>.guard.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// A boundary descriptor: a block of the process's memory, as on Windows.
struct SimBoundary {
    std::uint32_t magic = kMagic;
    std::string name;
    std::vector<std::string> sids;
    static constexpr std::uint32_t kMagic = 0x444e4242;
};

std::mutex boundariesMutex;
std::set<const void*> liveBoundaries;

SimBoundary* boundaryOf(host::Handle handle) {
    std::lock_guard lock(boundariesMutex);
    return liveBoundaries.count(handle) != 0 ? reinterpret_cast<SimBoundary*>(handle) : nullptr;
}

host::Handle handOut(SimBoundary* boundary) {
    std::lock_guard lock(boundariesMutex);
    const auto handle = reinterpret_cast<host::Handle>(boundary);
    liveBoundaries.insert(handle);
    return handle;
}

void release(host::Handle handle) {
    {
        std::lock_guard lock(boundariesMutex);
        if (liveBoundaries.erase(handle) == 0) {
            return;
        }
    }
    delete reinterpret_cast<SimBoundary*>(handle);
}

// Names of namespaces and of the objects in them are plain ASCII here.
std::string narrow(const wchar_t* text) {
    std::string result;
    for (; text != nullptr && *text != 0; ++text) {
        result += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return result;
}

// One namespace open in this process.
class NamespaceObject : public SimObject {
  public:
    NamespaceObject(int fd, std::string file, std::string alias, std::string instance)
        : file(std::move(file)), alias(std::move(alias)), instance(std::move(instance)), fd_(fd) {}
    ~NamespaceObject() override { ::close(fd_); }  // the last close ends it
    NamespaceObject(const NamespaceObject&) = delete;
    NamespaceObject& operator=(const NamespaceObject&) = delete;

    const std::string file;      // namespaces/<alias>@<boundary>
    const std::string alias;     // the prefix of its objects' names
    const std::string instance;  // <alias>@<boundary>.<generation>

  private:
    int fd_;
};

// The lock that makes creates, opens and destroys of one namespace go one at
// a time; released when it goes.
class NamespaceGuard {
  public:
    explicit NamespaceGuard(const std::string& file)
        : fd_(::open((file + ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_EX);
        }
    }
    ~NamespaceGuard() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    NamespaceGuard(const NamespaceGuard&) = delete;
    NamespaceGuard& operator=(const NamespaceGuard&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_;
};

// "<alias>@<boundary name>@<SID>+<SID>...": a namespace is one per alias and
// boundary.
std::string namespaceKey(const std::string& alias, const SimBoundary& boundary) {
    std::vector<std::string> sids = boundary.sids;
    std::sort(sids.begin(), sids.end());
    std::string key = lockFileName(alias) + "@" + lockFileName(boundary.name) + "@";
    for (std::size_t i = 0; i < sids.size(); ++i) {
        key += (i == 0 ? "" : "+") + sids[i];
    }
    return key;
}

// Creates (`create`) or opens the namespace of `alias` and `boundary` for
// `account`; null with the error in `error`.
std::shared_ptr<NamespaceObject> openNamespace(const Machine& machine, const SimBoundary& boundary,
                                               const std::string& alias, bool create,
                                               const std::string& dacl, Account account,
                                               host::Dword& error) {
    ::mkdir(machine.path("namespaces").c_str(), 0755);
    const std::string key = namespaceKey(alias, boundary);
    const std::string file = machine.path("namespaces/" + key);
    NamespaceGuard guard(file);
    if (!guard.held()) {
        error = win32ErrorFromErrno(errno);
        return nullptr;
    }
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd < 0) {
        error = errno == ENOENT ? host::ERROR_FILE_NOT_FOUND : win32ErrorFromErrno(errno);
        return nullptr;
    }
    // Nobody else holds it: it does not exist (any more).
    const bool exists = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    std::string generation;
    if (create) {
        if (exists) {
            ::close(fd);
            error = host::ERROR_ALREADY_EXISTS;
            return nullptr;
        }
        generation = std::to_string(::getpid()) + "-" +
                     std::to_string(steady_clock::now().time_since_epoch().count());
        const std::string text = generation + "\n" + dacl;
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
            error = win32ErrorFromErrno(errno);
            ::close(fd);
            return nullptr;
        }
    } else {
        const std::string text = readAll(fd);
        const std::size_t end = text.find('\n');
        if (!exists || end == std::string::npos) {
            ::close(fd);
            error = host::ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        // Opening is up to the access list, whatever the boundary.
        if (!anyAccessGranted(text.substr(end + 1), account)) {
            ::close(fd);
            error = host::ERROR_ACCESS_DENIED;
            return nullptr;
        }
        generation = text.substr(0, end);
    }
    ::flock(fd, LOCK_SH);
    return std::make_shared<NamespaceObject>(fd, file, alias, key + "." + generation);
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
        const std::string file = mutexFileName(name);
        if (file.empty()) {
            return nullptr;
        }
        mutex = std::static_pointer_cast<MutexObject>(openNamedMutex(file, true, dacl, existed));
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
    const std::string file = mutexFileName(name);
    if (file.empty()) {
        return nullptr;
    }
    bool existed = false;
    auto mutex =
        std::static_pointer_cast<MutexObject>(openNamedMutex(file, false, std::string(), existed));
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

std::string SimHost::mutexFileName(const std::string& name) {
    const std::size_t slash = name.find('\\');
    const std::string prefix = name.substr(0, slash);
    if (slash == std::string::npos || prefix == "Global" || prefix == "Local") {
        return lockFileName(name);
    }
    std::lock_guard lock(mutex_);
    for (auto it = openNamespaces_.rbegin(); it != openNamespaces_.rend(); ++it) {
        auto open = std::dynamic_pointer_cast<NamespaceObject>(it->lock());
        if (open && open->alias == prefix) {
            return open->instance + "#" + lockFileName(name.substr(slash + 1));
        }
    }
    // No folder of that name among the session's named objects.
    SetLastError(host::ERROR_PATH_NOT_FOUND);
    return std::string();
}

std::shared_ptr<SimObject> SimHost::openNamedMutex(const std::string& file, bool create,
                                                   const std::string& dacl, bool& existed) {
    std::lock_guard lock(mutex_);
    auto mutex = std::dynamic_pointer_cast<MutexObject>(namedMutexes_[file].lock());
    if (mutex) {
        existed = true;
        return mutex;
    }
    ::mkdir(machine_.path("mutexes").c_str(), 0755);
    const std::string lockFile = machine_.path("mutexes/" + file);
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
    namedMutexes_[file] = mutex;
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

host::Handle SimHost::CreateBoundaryDescriptorW(const wchar_t* name, host::Dword flags) {
    if (injectFault("CreateBoundaryDescriptorW")) {
        return nullptr;
    }
    if (name == nullptr || *name == 0 || (flags & ~host::Dword{1}) != 0) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* boundary = new SimBoundary;
    boundary->name = narrow(name);
    return handOut(boundary);
}

host::Bool SimHost::AddSIDToBoundaryDescriptor(host::Handle* boundaryDescriptor,
                                               void* requiredSid) {
    if (injectFault("AddSIDToBoundaryDescriptor")) {
        return 0;
    }
    const auto* sid = static_cast<const SimSid*>(requiredSid);
    SimBoundary* boundary =
        boundaryDescriptor != nullptr ? boundaryOf(*boundaryDescriptor) : nullptr;
    if (boundary == nullptr || sid == nullptr || sid->magic != SimSid::kMagic) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The block grows, and moves as it does on Windows: a caller that keeps
    // the old address holds a freed block.
    auto* grown = new SimBoundary(*boundary);
    grown->sids.push_back(sid->str());
    release(*boundaryDescriptor);
    *boundaryDescriptor = handOut(grown);
    return 1;
}

void SimHost::DeleteBoundaryDescriptor(host::Handle boundaryDescriptor) {
    release(boundaryDescriptor);
}

host::Handle SimHost::CreatePrivateNamespaceW(void* securityAttributes,
                                              host::Handle boundaryDescriptor,
                                              const wchar_t* aliasPrefix) {
    if (injectFault("CreatePrivateNamespaceW")) {
        return nullptr;
    }
    const SimBoundary* boundary = boundaryOf(boundaryDescriptor);
    const std::string alias = narrow(aliasPrefix);
    if (boundary == nullptr || alias.empty() || alias.find('\\') != std::string::npos) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The creator must be within the boundary: its token holds every SID.
    const std::vector<std::string> held = accountSids(account_);
    for (const std::string& sid : boundary->sids) {
        if (std::find(held.begin(), held.end(), sid) == held.end()) {
            SetLastError(host::ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    const SimDescriptor* descriptor = descriptorOf(securityAttributes);
    const std::string dacl = descriptor != nullptr ? descriptor->dacl : defaultDacl(account_);
    host::Dword error = host::ERROR_SUCCESS;
    auto opened = openNamespace(machine_, *boundary, alias, true, dacl, account_, error);
    return issueNamespaceHandle(std::move(opened), error);
}

host::Handle SimHost::OpenPrivateNamespaceW(host::Handle boundaryDescriptor,
                                            const wchar_t* aliasPrefix) {
    if (injectFault("OpenPrivateNamespaceW")) {
        return nullptr;
    }
    const SimBoundary* boundary = boundaryOf(boundaryDescriptor);
    const std::string alias = narrow(aliasPrefix);
    if (boundary == nullptr || alias.empty() || alias.find('\\') != std::string::npos) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    host::Dword error = host::ERROR_SUCCESS;
    auto opened = openNamespace(machine_, *boundary, alias, false, std::string(), account_, error);
    return issueNamespaceHandle(std::move(opened), error);
}

host::Handle SimHost::issueNamespaceHandle(std::shared_ptr<SimObject> opened, host::Dword error) {
    if (!opened) {
        SetLastError(error);
        return nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        openNamespaces_.push_back(opened);
    }
    SetLastError(host::ERROR_SUCCESS);
    return handles_.add(opened);
}

host::Bool SimHost::ClosePrivateNamespace(host::Handle privateNamespace, host::Dword flags) {
    if (injectFault("ClosePrivateNamespace")) {
        return 0;
    }
    auto open = handles_.getAs<NamespaceObject>(privateNamespace);
    if (!open) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    if ((flags & host::PRIVATE_NAMESPACE_FLAG_DESTROY) != 0) {
        // Out of the lookup: whoever has it open keeps it and its objects.
        NamespaceGuard guard(open->file);
        ::unlink(open->file.c_str());
    }
    (void)handles_.close(privateNamespace);
    std::lock_guard lock(mutex_);
    openNamespaces_.erase(std::remove_if(openNamespaces_.begin(), openNamespaces_.end(),
                                         [](const std::weak_ptr<SimObject>& namespaceObject) {
                                             return namespaceObject.expired();
                                         }),
                          openNamespaces_.end());
    return 1;
}

}  // namespace simhost
