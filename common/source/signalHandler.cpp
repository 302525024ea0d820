#include "signalHandler.h"

#include <atomic>
#include <csignal>
#include <string>

#include "VoskLog.h"
#include "host/host.h"

namespace {
const char* const kSignalHandlerTag = "..\\..\\common\\source\\signalHandler";

std::atomic<void (*)()> hostRestore{nullptr};
std::atomic<bool> controlHandlerInstalled{false};

void restoreHost() {
    if (void (*restore)() = hostRestore.load()) {
        restore();
    }
}

// Runs on a thread the system starts for the event.
host::Bool onConsoleControl(host::Dword event) {
    switch (event) {
        case host::CTRL_C_EVENT:
        case host::CTRL_BREAK_EVENT: {
            voskDebugLog(kSignalHandlerTag, __LINE__,
                         "Console control event " + std::to_string(event) + " ignored");
            return 1;  // handled: the run goes on
        }
        case host::CTRL_CLOSE_EVENT:
        case host::CTRL_LOGOFF_EVENT:
        case host::CTRL_SHUTDOWN_EVENT: {
            voskDebugLog(kSignalHandlerTag, __LINE__,
                         "Console control event " + std::to_string(event) +
                             ": putting the host back before the process ends");
            restoreHost();
            // Not handled: the system's own handler ends the process now,
            // rather than when its few seconds are up.
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace

bool CSignalHandler::setupSignalHandlers() {
    voskDebugLog(kSignalHandlerTag, __LINE__, "Inside CSignalHandler::setupSignalHandlers()");
    if (host::get().setSignalDisposition(SIGINT, SIG_IGN) == SIG_ERR) {
        voskDebugLog(kSignalHandlerTag, __LINE__,
                     "CSignalHandler::setupSignalHandlers() : signal is failed");
        return false;
    }
    return true;
}

bool CSignalHandler::setupConsoleControlHandler(void (*putHostBack)()) {
    hostRestore.store(putHostBack);
    if (controlHandlerInstalled.load()) {
        return true;
    }
    if (!host::get().SetConsoleCtrlHandler(onConsoleControl, 1)) {
        voskDebugLog(kSignalHandlerTag, __LINE__,
                     "Failed - console control handler not set, error " +
                         std::to_string(host::get().GetLastError()));
        return false;
    }
    controlHandlerInstalled.store(true);
    return true;
}

void CSignalHandler::sessionEnding() {
    voskDebugLog(kSignalHandlerTag, __LINE__,
                 "The session is ending: putting the host back before the process ends");
    restoreHost();
}
