/*
 * Simulates the desktop of a host: window classes, windows, one message queue per thread and
 * device-notification registrations, all kept under `mutex_`. A watcher thread, and each call of
 * `quiet`, compare the machine's drive list with what was last delivered and post the difference
 * to windows as WM_DEVICECHANGE messages. Threads started with `startThread` are counted in
 * `running_` until they wait on an empty queue or end. `activity_` grows with every post, start
 * and end, so a test can read `activity` and `quiet` together to tell when nothing is left to run.
 * A thread's windows and registrations are removed when it ends.
 */
#include "desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "sim_util.h"

namespace simhost {
namespace {

// The record of the calling thread when `startThread` started it, null on any other thread, so
// `getMessage` counts only these threads as idle.
thread_local std::shared_ptr<SeamThread> seamThread;

const char* const kDrivesFile = "drives.txt";
// {D07433C0-A98E-11D2-917A-00A0C9068FF3}: a medium arrived in a disk.
constexpr host::Guid kMediaArrival = {
    0xD07433C0, 0xA98E, 0x11D2, {0x91, 0x7A, 0x00, 0xA0, 0xC9, 0x06, 0x8F, 0xF3}};

// Copies a broadcast structure into shared bytes; the message carries them, and `getMessage` keeps
// them in `held`, so the pointer in lParam stays valid while the message is handled.
template <typename T>
std::shared_ptr<std::vector<host::Byte>> payloadOf(const T& value) {
    auto bytes = std::make_shared<std::vector<host::Byte>>(sizeof(T));
    std::memcpy(bytes->data(), &value, sizeof(T));
    return bytes;
}

}  // namespace

SeamThread* currentSeamThread() {
    return seamThread.get();
}

// Seeds `delivered_` with the drives present now, so only later changes become broadcasts. The
// watcher starts only if inotify, the stop pipe and the watch all succeed; without it, changes
// still reach windows through `quiet`.
Desktop::Desktop(Machine& machine) : machine_(machine) {
    for (const Drive& drive : machine_.drives()) {
        delivered_[drive.letter] = drive;
    }
    // Non-blocking, so the read loop in `watchMachine` ends once the pending events are drained.
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ >= 0 && ::pipe2(stopPipe_, O_CLOEXEC) == 0 &&
        ::inotify_add_watch(inotify_, machine_.directory().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) >=
            0) {
        watcher_ = std::thread([this] { watchMachine(); });
    }
}

// One byte on the stop pipe wakes the watcher's poll. The descriptors are closed only after the
// join, and any left at -1 are skipped.
Desktop::~Desktop() {
    if (watcher_.joinable()) {
        char stop = 1;
        [[maybe_unused]] ssize_t written = ::write(stopPipe_[1], &stop, 1);
        watcher_.join();
    }
    for (int fd : {inotify_, stopPipe_[0], stopPipe_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// The kernel reports every completed write or rename in the machine
// directory; a change of drives.txt is delivered as the broadcasts it means.
void Desktop::watchMachine() {
    // Entry 0 reports file events and entry 1 the stop request.
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // Aligned so the start of the buffer can be read as an `inotify_event`.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // A stop request wins over any file events still pending.
        if (fds[1].revents) {
            return;
        }
        bool drivesChanged = false;
        ssize_t n;
        // Reads until the non-blocking descriptor has nothing left, so a burst of writes leads to
        // one delivery.
        while ((n = ::read(inotify_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                // Only events on an entry inside the watched directory carry a name (`len` > 0).
                if (event->len > 0 && std::strcmp(event->name, kDrivesFile) == 0) {
                    drivesChanged = true;
                }
                // Each record is its header followed by `len` bytes of name.
                p += sizeof(inotify_event) + event->len;
            }
        }
        if (drivesChanged) {
            deliverDriveChanges();
        }
    }
}

// Reads "name<TAB>path" lines and skips empty lines, lines starting with '#' and lines without a
// tab. It returns the path of the first name containing VQDRIVE, so "VQDRIVE1<TAB>/img" gives
// "/img". It returns empty when no line matches or the file cannot be read.
std::string Desktop::virtualDiskPath() const {
    std::ifstream in(machine_.path("disks.txt"));
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) {
            continue;
        }
        if (line.substr(0, tab).find("VQDRIVE") != std::string::npos) {
            return line.substr(tab + 1);
        }
    }
    return {};
}

// `deliveryMutex_` keeps the watcher and `quiet` from delivering at once; the drives and the disk
// file are read before `mutex_` is taken. A drive whose folder or label changed gets a removal and
// then an arrival. A removal needs the old entry to be announced, an arrival the new one.
void Desktop::deliverDriveChanges() {
    std::lock_guard delivery(deliveryMutex_);
    std::map<char, Drive> now;
    for (const Drive& drive : machine_.drives()) {
        now[drive.letter] = drive;
    }
    std::string diskPath = virtualDiskPath();
    std::lock_guard lock(mutex_);
    for (const auto& [letter, drive] : delivered_) {
        auto it = now.find(letter);
        if ((it == now.end() || it->second.folder != drive.folder ||
             it->second.label != drive.label) &&
            drive.announced) {
            broadcastLocked(host::DBT_DEVICEREMOVECOMPLETE, letter);
        }
    }
    for (const auto& [letter, drive] : now) {
        auto it = delivered_.find(letter);
        if ((it != delivered_.end() && it->second.folder == drive.folder &&
             it->second.label == drive.label) ||
            !drive.announced) {
            continue;
        }
        // With a virtual disk configured, a removable drive's arrival goes only to the matching
        // handle registrations, and no volume arrival is broadcast.
        if (!diskPath.empty() && drive.type == host::DRIVE_REMOVABLE) {
            customEventLocked(diskPath);
        } else {
            broadcastLocked(host::DBT_DEVICEARRIVAL, letter);
        }
    }
    delivered_ = std::move(now);
}

// Every window gets its own copy of the payload. The mask bit is the letter's distance from 'A':
// 'E' gives 1 << 4 = 16.
void Desktop::broadcastLocked(host::WParam event, char letter) {
    host::DevBroadcastVolume volume = {};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = host::DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 1u << (letter - 'A');
    for (const auto& [handle, window] : windows_) {
        auto payload = payloadOf(volume);
        pushLocked(queueOf(window.owner),
                   Posted{reinterpret_cast<host::Hwnd>(handle), host::WM_DEVICECHANGE, event,
                          reinterpret_cast<host::LParam>(payload->data()), payload});
    }
}

// Only DBT_DEVTYP_HANDLE registrations whose device path matches without regard to case are
// served, and only while their window still exists.
void Desktop::customEventLocked(const std::string& diskPath) {
    for (const auto& [handle, registration] : registrations_) {
        if (registration.type != host::DBT_DEVTYP_HANDLE ||
            toLower(registration.devicePath) != toLower(diskPath)) {
            continue;
        }
        auto window = windows_.find(reinterpret_cast<std::uintptr_t>(registration.window));
        if (window == windows_.end()) {
            continue;
        }
        host::DevBroadcastHandle broadcast = {};
        broadcast.dbch_size = sizeof broadcast;
        broadcast.dbch_devicetype = host::DBT_DEVTYP_HANDLE;
        broadcast.dbch_handle = registration.device;
        // The receiver can match the broadcast with the registration it made.
        broadcast.dbch_hdevnotify = reinterpret_cast<host::HDevNotify>(handle);
        broadcast.dbch_eventguid = kMediaArrival;
        broadcast.dbch_nameoffset = -1;
        auto payload = payloadOf(broadcast);
        pushLocked(queueOf(window->second.owner),
                   Posted{registration.window, host::WM_DEVICECHANGE, host::DBT_CUSTOMEVENT,
                          reinterpret_cast<host::LParam>(payload->data()), payload});
    }
}

// Creates an empty queue for a thread on first use; callers hold `mutex_`.
Desktop::Queue& Desktop::queueOf(std::thread::id id) {
    return queues_[id];
}

// A queue that was idle counts its thread as running again, so `quiet` stays false until that
// thread has drained the queue. The notify also wakes `startThread` callers waiting on `changed_`.
void Desktop::pushLocked(Queue& queue, Posted posted) {
    ++activity_;
    queue.messages.push_back(std::move(posted));
    if (queue.idle) {
        queue.idle = false;
        ++running_;
    }
    changed_.notify_all();
}

// The thread is counted as running before it exists, so `quiet` cannot report quiet in between.
// The caller waits at most `kMaximumRealChance` for the thread to settle, meaning it went idle in
// `getMessage` or ended, so the thread may still be running on return.
std::shared_ptr<SeamThread> Desktop::startThread(host::ThreadStartRoutine start, void* parameter) {
    auto thread = std::make_shared<SeamThread>();
    {
        std::lock_guard lock(mutex_);
        ++running_;
        ++activity_;
    }
    std::thread worker([this, thread, start, parameter] {
        seamThread = thread;
        {
            std::lock_guard lock(mutex_);
            thread->id = std::this_thread::get_id();
            queueOf(thread->id).thread = thread.get();
        }
        const host::Dword code = start(parameter);
        {
            std::lock_guard lock(thread->mutex);
            thread->exitCode = code;
        }
        threadEnded(thread);
        seamThread.reset();
    });
    worker.detach();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kMaximumRealChance, [&] { return thread->settled; });
    return thread;
}

// The desktop bookkeeping is done under `mutex_`, then `ended` is set under the thread's own
// mutex; the two locks are never held together.
void Desktop::threadEnded(const std::shared_ptr<SeamThread>& thread) {
    {
        std::lock_guard lock(mutex_);
        // A thread's windows end with it.
        for (auto it = windows_.begin(); it != windows_.end();) {
            if (it->second.owner == thread->id) {
                std::erase_if(registrations_, [&](const auto& entry) {
                    return reinterpret_cast<std::uintptr_t>(entry.second.window) == it->first;
                });
                it = windows_.erase(it);
            } else {
                ++it;
            }
        }
        queues_.erase(thread->id);
        --running_;
        ++activity_;
        thread->settled = true;
        changed_.notify_all();
    }
    std::lock_guard lock(thread->mutex);
    thread->ended = true;
    thread->endedChanged.notify_all();
}

// A counter, not a time: two equal readings mean nothing was posted, started or ended in between.
std::uint64_t Desktop::activity() {
    std::lock_guard lock(mutex_);
    return activity_;
}

// Delivering pending drive changes first may queue messages and make a thread running again before
// `running_` is read.
bool Desktop::quiet() {
    deliverDriveChanges();
    std::lock_guard lock(mutex_);
    return running_ == 0;
}

// Holds weak references, so the result is null both for a name never added and for one whose every
// owner has released it.
std::shared_ptr<SimObject> Desktop::namedEvent(const std::wstring& name) {
    std::lock_guard lock(mutex_);
    auto it = namedEvents_.find(name);
    return it == namedEvents_.end() ? nullptr : it->second.lock();
}

void Desktop::addNamedEvent(const std::wstring& name, const std::shared_ptr<SimObject>& event) {
    std::lock_guard lock(mutex_);
    namedEvents_[name] = event;
}

// Class names ignore case. The atom is 0xC000 plus the class count, so the first class gets
// 0xC001. `*error` is written only on failure.
host::Atom Desktop::registerClass(const host::WndClassExA& windowClass, host::Dword* error) {
    if (windowClass.cbSize != sizeof(host::WndClassExA) || windowClass.lpszClassName == nullptr ||
        windowClass.lpfnWndProc == nullptr) {
        *error = host::ERROR_INVALID_PARAMETER;
        return 0;
    }
    std::lock_guard lock(mutex_);
    std::string key = toLower(windowClass.lpszClassName);
    if (classes_.count(key)) {
        *error = host::ERROR_CLASS_ALREADY_EXISTS;
        return 0;
    }
    classes_[key] =
        WindowClass{windowClass.lpszClassName, windowClass.lpfnWndProc, windowClass.hInstance};
    return static_cast<host::Atom>(0xC000 + classes_.size());
}

// Refuses while any window of the class exists, whichever thread owns it.
bool Desktop::unregisterClass(const std::string& name, host::Dword* error) {
    std::lock_guard lock(mutex_);
    std::string key = toLower(name);
    if (!classes_.count(key)) {
        *error = host::ERROR_CLASS_DOES_NOT_EXIST;
        return false;
    }
    for (const auto& [handle, window] : windows_) {
        if (toLower(window.className) == key) {
            *error = host::ERROR_CLASS_HAS_WINDOWS;
            return false;
        }
    }
    classes_.erase(key);
    return true;
}

// The window belongs to the calling thread, and its queue is created now. The procedure is copied
// from the class, and nothing is sent to it on creation.
host::Hwnd Desktop::createWindow(const std::string& className, const std::string& title,
                                 host::Dword* error) {
    std::lock_guard lock(mutex_);
    auto it = classes_.find(toLower(className));
    if (it == classes_.end()) {
        *error = host::ERROR_CANNOT_FIND_WND_CLASS;
        return nullptr;
    }
    // Windows and registrations draw on one counter, so their handles never collide.
    std::uintptr_t handle = nextHandle_ += 0x10;
    windows_[handle] =
        Window{it->second.name, title, it->second.procedure, std::this_thread::get_id()};
    queueOf(std::this_thread::get_id());
    return reinterpret_cast<host::Hwnd>(handle);
}

bool Desktop::windowExists(host::Hwnd window) {
    std::lock_guard lock(mutex_);
    return windows_.count(reinterpret_cast<std::uintptr_t>(window)) != 0;
}

std::vector<std::string> Desktop::windowTitles() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> titles;
    for (const auto& [handle, window] : windows_) {
        titles.push_back(window.title);
    }
    return titles;
}

// Only the owning thread may destroy a window.
bool Desktop::destroyWindow(host::Hwnd window, host::Dword* error) {
    host::WndProc procedure = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(reinterpret_cast<std::uintptr_t>(window));
        if (it == windows_.end()) {
            *error = host::ERROR_INVALID_WINDOW_HANDLE;
            return false;
        }
        if (it->second.owner != std::this_thread::get_id()) {
            *error = host::ERROR_ACCESS_DENIED;
            return false;
        }
        procedure = it->second.procedure;
    }
    // Called without the lock, so the procedure can call back into the desktop, for example to
    // post WM_QUIT. The window is still listed during WM_DESTROY.
    procedure(window, host::WM_DESTROY, 0, 0);
    std::lock_guard lock(mutex_);
    windows_.erase(reinterpret_cast<std::uintptr_t>(window));
    std::erase_if(registrations_, [&](const auto& entry) { return entry.second.window == window; });
    return true;
}

// Blocks until the calling thread's queue has a message. Before waiting, a seam thread is marked
// idle once and leaves `running_`; `pushLocked` counts it back in.
host::Bool Desktop::getMessage(host::Msg* message) {
    std::unique_lock lock(mutex_);
    Queue& queue = queueOf(std::this_thread::get_id());
    // The previous message's payload is released only now, after that message has been dispatched.
    queue.held.reset();
    SeamThread* self = currentSeamThread();
    while (queue.messages.empty()) {
        if (self != nullptr && !queue.idle) {
            queue.idle = true;
            self->settled = true;
            --running_;
            changed_.notify_all();
        }
        changed_.wait(lock);
    }
    Posted posted = std::move(queue.messages.front());
    queue.messages.pop_front();
    queue.held = posted.payload;
    *message = host::Msg{posted.window, posted.message, posted.wParam, posted.lParam, 0, {0, 0}};
    return posted.message == host::WM_QUIT ? 0 : 1;
}

// A message without a known window, such as WM_QUIT, returns 0 without calling any procedure; the
// procedure runs outside the lock.
host::LResult Desktop::dispatch(const host::Msg& message) {
    host::WndProc procedure = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(reinterpret_cast<std::uintptr_t>(message.hwnd));
        if (it == windows_.end()) {
            return 0;
        }
        procedure = it->second.procedure;
    }
    return procedure(message.hwnd, message.message, message.wParam, message.lParam);
}

// A null window posts to the calling thread's own queue; otherwise the message goes to the queue
// of the window's owning thread. No payload is attached.
bool Desktop::post(host::Hwnd window, unsigned message, host::WParam wParam, host::LParam lParam,
                   host::Dword* error) {
    std::lock_guard lock(mutex_);
    std::thread::id owner = std::this_thread::get_id();
    if (window != nullptr) {
        auto it = windows_.find(reinterpret_cast<std::uintptr_t>(window));
        if (it == windows_.end()) {
            *error = host::ERROR_INVALID_WINDOW_HANDLE;
            return false;
        }
        owner = it->second.owner;
    }
    pushLocked(queueOf(owner), Posted{window, message, wParam, lParam, nullptr});
    return true;
}

void Desktop::postQuit(int exitCode) {
    std::lock_guard lock(mutex_);
    pushLocked(queueOf(std::this_thread::get_id()),
               Posted{nullptr, host::WM_QUIT, static_cast<host::WParam>(exitCode), 0, nullptr});
}

// The registration lasts until it is unregistered, its window is destroyed or its window's thread
// ends.
host::HDevNotify Desktop::registerNotification(host::Hwnd window, host::Dword type,
                                               const std::string& devicePath, host::Handle device,
                                               host::Dword* error) {
    std::lock_guard lock(mutex_);
    if (!windows_.count(reinterpret_cast<std::uintptr_t>(window))) {
        *error = host::ERROR_INVALID_WINDOW_HANDLE;
        return nullptr;
    }
    std::uintptr_t handle = nextHandle_ += 0x10;
    registrations_[handle] = Registration{window, type, devicePath, device};
    return reinterpret_cast<host::HDevNotify>(handle);
}

// False for a handle that is unknown or already removed.
bool Desktop::unregisterNotification(host::HDevNotify notification) {
    std::lock_guard lock(mutex_);
    return registrations_.erase(reinterpret_cast<std::uintptr_t>(notification)) != 0;
}

}  // namespace simhost
