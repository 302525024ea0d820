#include "Pelvane.h"

#include "CDebugLogger.h"

namespace {
const char* const kTag = "..\\..\\src\\Pelvane";
}

Pelvane::Pelvane() : ready(false), logger(CDebugLogger::getInstance()) {}

Pelvane::~Pelvane() = default;

std::string Pelvane::update() {
    logger->logMessage(kTag, __LINE__, "Entering Pelvane::update");
    if (!ready) {
        logger->logMessage(kTag, __LINE__, "CPLD RIX VOSK Initialization failed");
        record.status = 63;
    }
    record.displayName = "CPLD";
    return writer.writeExecution(record);
}
