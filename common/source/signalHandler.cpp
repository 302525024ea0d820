#include "signalHandler.h"

#include <csignal>

#include "VoskLog.h"
#include "host/host.h"

namespace {
const char* const kTag = "..\\..\\common\\source\\signalHandler";
}

bool CSignalHandler::setupSignalHandlers() {
    voskDebugLog(kTag, __LINE__, "Inside CSignalHandler::setupSignalHandlers()");
    if (host::get().setSignalDisposition(SIGINT, SIG_IGN) == SIG_ERR) {
        voskDebugLog(kTag, __LINE__, "CSignalHandler::setupSignalHandlers() : signal is failed");
        return false;
    }
    return true;
}
