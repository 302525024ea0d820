// Standard output, standard error and the console interrupt of the simulated
// host; tests can redirect the two streams.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_host.h"

namespace simhost {

void SimHost::setConsole(std::ostream* out, std::ostream* err) {
    out_ = out ? out : &std::cout;
    err_ = err ? err : &std::cerr;
}

// The simulated machine's program is a real process: its disposition is real.
host::Console::SignalHandler SimHost::setSignalDisposition(int signal, SignalHandler handler) {
    if (injectFault("signal")) {
        return SIG_ERR;
    }
    return std::signal(signal, handler);
}

// Standard error captured by a test (setConsole) is no console, whatever
// file descriptor 2 is.
bool SimHost::standardErrorIsConsole() {
    return err_ == &std::cerr && ::isatty(STDERR_FILENO) == 1;
}

namespace {

// How long the system lets the routines run after a close, log-off or
// shut-down event before it ends the process anyway.
constexpr auto kClosingBound = std::chrono::seconds(5);

struct ControlRoutines {
    std::mutex mutex;
    std::vector<host::Console::HandlerRoutine> routines;
    int pipe[2] = {-1, -1};  // signal handler -> dispatcher
};

// Lives as long as the process: the dispatcher thread may still use it while
// static objects are destroyed.
ControlRoutines& controlRoutines() {
    static ControlRoutines* routines = new ControlRoutines;
    return *routines;
}

std::atomic<bool> ending{false};

bool endsTheProcess(host::Dword event) {
    return event == host::CTRL_CLOSE_EVENT || event == host::CTRL_LOGOFF_EVENT ||
           event == host::CTRL_SHUTDOWN_EVENT;
}

// The routines from the last added on until one handles the event; whether
// the process ends now.
bool runRoutines(host::Dword event) {
    std::vector<host::Console::HandlerRoutine> routines;
    {
        std::lock_guard lock(controlRoutines().mutex);
        routines = controlRoutines().routines;
    }
    bool handled = false;
    for (auto it = routines.rbegin(); it != routines.rend() && !handled; ++it) {
        handled = (*it)(event) != 0;
    }
    return !handled || endsTheProcess(event);
}

host::Dword eventOfSignal(int signal) {
    switch (signal) {
        case SIGINT:
            return host::CTRL_C_EVENT;
        case SIGQUIT:
            return host::CTRL_BREAK_EVENT;
        case SIGHUP:
            return host::CTRL_CLOSE_EVENT;
        default:
            return host::CTRL_SHUTDOWN_EVENT;
    }
}

void onControlSignal(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(controlRoutines().pipe[1], &number, 1);
}

// Runs each event's routines on a thread of their own and ends the process
// when the system would, as the system does: at once, without the process's
// own clean-up.
void dispatchControlEvents() {
    for (;;) {
        unsigned char number = 0;
        if (::read(controlRoutines().pipe[0], &number, 1) != 1) {
            continue;
        }
        const host::Dword event = eventOfSignal(number);
        if (endsTheProcess(event)) {
            ending = true;
        }
        std::future<bool> ends = std::async(std::launch::async, runRoutines, event);
        if (endsTheProcess(event) && ends.wait_for(kClosingBound) != std::future_status::ready) {
            ::_exit(static_cast<int>(host::STATUS_CONTROL_C_EXIT & 0xFF));
        }
        if (ends.get()) {
            ::_exit(static_cast<int>(host::STATUS_CONTROL_C_EXIT & 0xFF));
        }
    }
}

bool catchControlSignals() {
    ControlRoutines& control = controlRoutines();
    if (::pipe2(control.pipe, O_CLOEXEC) != 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onControlSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        ::sigaction(signal, &action, nullptr);
    }
    std::thread(dispatchControlEvents).detach();
    return true;
}

}  // namespace

bool processEnding() {
    return ending.load();
}

host::Bool SimHost::SetConsoleCtrlHandler(HandlerRoutine routine, host::Bool add) {
    if (injectFault("SetConsoleCtrlHandler")) {
        return 0;
    }
    if (routine == nullptr) {
        // Ignoring Ctrl+C for the whole process is not emulated.
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return 0;
    }
    ControlRoutines& control = controlRoutines();
    std::lock_guard lock(control.mutex);
    std::vector<HandlerRoutine>& routines = control.routines;
    if (!add) {
        auto it = std::find(routines.rbegin(), routines.rend(), routine);
        if (it == routines.rend()) {
            SetLastError(host::ERROR_INVALID_PARAMETER);
            return 0;
        }
        routines.erase(std::next(it).base());
        return 1;
    }
    static const bool caught = catchControlSignals();
    if (!caught) {
        SetLastError(host::ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    routines.push_back(routine);
    return 1;
}

bool SimHost::deliverConsoleControl(host::Dword event) {
    bool ends = false;
    std::thread([&] { ends = runRoutines(event); }).join();
    return ends;
}

}  // namespace simhost
