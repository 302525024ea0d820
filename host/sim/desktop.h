// The simulated machine's window station: window classes, windows, the
// message queue of every thread that has one, device-change notification
// registrations, and the threads started through the seam.
//
// Device arrival. The machine's drives.txt is watched with inotify on the
// machine directory, so a drive that the controller simulator or cpldrix-sim
// adds or removes, in this process or another one, reaches the program like a
// USB volume does: as WM_DEVICECHANGE posted to every window, on that window's
// own thread. A removable drive that arrives while the host lists the
// controller's virtual disk (a disk whose friendly name holds "VQDRIVE", see
// disks.txt) is a new medium in that disk instead: DBT_CUSTOMEVENT goes to
// every handle notification registered on that disk, and no volume broadcast.
// A drive marked unannounced (a session that gets no device broadcasts) is
// delivered to nobody: it just appears in the drive list.
//
// Threads and the virtual clock. Every thread started through CreateThread is
// counted as running until it blocks in GetMessageA on an empty queue or ends;
// a posted message makes it running again in the same step. CreateThread
// returns once the new thread has first blocked or ended (a thread's set-up
// takes far less time than anything it waits for on a real machine; here it
// makes the order of set-up and arrival fixed). A wait on the virtual clock
// that is not satisfied at once gives asynchronous deliveries a real-time
// chance: it first delivers whatever drives.txt already shows, then polls
// until no seam thread is running (the machine is quiet) and at least
// kMinimumRealChance has passed, or kMaximumRealChance has passed; only then
// does it time out, advancing the virtual clock by its full time-out. A
// machine that stayed quiet since the last such time-out (nothing posted, no
// thread started or ended, no pause of the program) had its chance then, and
// the next wait needs only
// kShortestRealChance: a long wait taken in short slices costs about as much
// real time as one wait of the whole. A wait that is satisfied costs no
// virtual time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handle_table.h"
#include "host/threads.h"
#include "host/window.h"
#include "machine.h"

namespace simhost {

constexpr std::chrono::milliseconds kMinimumRealChance{250};
constexpr std::chrono::milliseconds kMaximumRealChance{5000};
constexpr std::chrono::milliseconds kShortestRealChance{5};

// A kernel object a thread can wait for (events, threads).
class Waitable : public SimObject {
  public:
    // Waits up to `timeout` of real time; true (consuming an auto-reset
    // signal) when the object was or became signalled.
    virtual bool waitReal(std::chrono::milliseconds timeout) = 0;
};

// A thread started through CreateThread.
struct SeamThread {
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;
    host::Dword exitCode = host::STILL_ACTIVE;
    // Guarded by the desktop's lock.
    bool settled = false;
    std::thread::id id;
};

class Desktop {
  public:
    explicit Desktop(Machine& machine);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Threads.
    std::shared_ptr<SeamThread> startThread(host::ThreadStartRoutine start, void* parameter);
    // Delivers pending drive changes; true when no seam thread is running.
    bool quiet();
    // Grows with every message posted and every thread started or ended.
    std::uint64_t activity();

    // Named events: the existing object of that name, or null.
    std::shared_ptr<SimObject> namedEvent(const std::wstring& name);
    void addNamedEvent(const std::wstring& name, const std::shared_ptr<SimObject>& event);

    // Classes and windows; on failure the results are 0/null with `*error` set.
    host::Atom registerClass(const host::WndClassExA& windowClass, host::Dword* error);
    bool unregisterClass(const std::string& name, host::Dword* error);
    host::Hwnd createWindow(const std::string& className, const std::string& title,
                            host::Dword* error);
    bool windowExists(host::Hwnd window);
    bool destroyWindow(host::Hwnd window, host::Dword* error);
    std::vector<std::string> windowTitles();

    // Messages.
    host::Bool getMessage(host::Msg* message);
    host::LResult dispatch(const host::Msg& message);
    bool post(host::Hwnd window, unsigned message, host::WParam wParam, host::LParam lParam,
              host::Dword* error);
    void postQuit(int exitCode);

    // Notifications. `devicePath` is empty for an interface registration.
    host::HDevNotify registerNotification(host::Hwnd window, host::Dword type,
                                          const std::string& devicePath, host::Handle device,
                                          host::Dword* error);
    bool unregisterNotification(host::HDevNotify notification);

    // Compares drives.txt with what was delivered last and posts the changes.
    void deliverDriveChanges();

  private:
    struct Posted {
        host::Hwnd window;
        unsigned message;
        host::WParam wParam;
        host::LParam lParam;
        std::shared_ptr<std::vector<host::Byte>> payload;
    };
    struct Queue {
        std::deque<Posted> messages;
        std::shared_ptr<std::vector<host::Byte>> held;  // payload of the message in hand
        SeamThread* thread = nullptr;
        bool idle = false;
    };
    struct WindowClass {
        std::string name;
        host::WndProc procedure;
        host::Module instance;
    };
    struct Window {
        std::string className;
        std::string title;
        host::WndProc procedure;
        std::thread::id owner;
    };
    struct Registration {
        host::Hwnd window;
        host::Dword type;
        std::string devicePath;
        host::Handle device;
    };

    void threadEnded(const std::shared_ptr<SeamThread>& thread);
    Queue& queueOf(std::thread::id id);
    void pushLocked(Queue& queue, Posted posted);
    void broadcastLocked(host::WParam event, char letter);
    void customEventLocked(const std::string& diskPath);
    void watchMachine();
    std::string virtualDiskPath() const;

    Machine& machine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
    std::uint64_t activity_ = 0;
    std::map<std::thread::id, Queue> queues_;
    std::map<std::string, WindowClass> classes_;  // by lower-case name
    std::map<std::uintptr_t, Window> windows_;
    std::map<std::uintptr_t, Registration> registrations_;
    std::map<std::wstring, std::weak_ptr<SimObject>> namedEvents_;
    std::uintptr_t nextHandle_ = 0x20000;

    std::mutex deliveryMutex_;
    std::map<char, Drive> delivered_;

    int inotify_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread watcher_;
};

// The seam thread running this code, or null.
SeamThread* currentSeamThread();

// The path a device handle of CreateFileA was opened with; empty for any
// other handle (devices.cpp).
std::string devicePathOfHandle(HandleTable& handles, host::Handle device);

}  // namespace simhost
