#include "Pelvane.h"

#include <new>

#include "CDebugLogger.h"
#include "secureKavel.h"

namespace {

const char* const kTag = "..\\..\\src\\Pelvane";
const int kSessionUnusable = 63;
const int kCopyFailed = 24;

}  // namespace

// The constructor never fails outwardly: every problem of the storage session
// ends in `ready` being false, which only the update consults.
Pelvane::Pelvane() : ready(true), logger(CDebugLogger::getInstance()) {
    session.reset(new (std::nothrow) secureKavel());
    if (!session) {
        logger->logMessage(kTag, __LINE__, "Creating secureKavel object failed");
        ready = false;
        return;
    }
    if (getErrorCode(session.get()) != 0) {
        logger->logMessage(kTag, __LINE__, "secureKavel object creation errors");
        ready = false;
        return;
    }
    session->openSession();
    if (session->sessionReady) {
        if (session->kavelKind != 1) {
            logger->logMessage(kTag, __LINE__, "Full Kavel System not found");
            ready = false;
        }
    } else {
        logger->logMessage(kTag, __LINE__, "Could not init Secure Kavel");
        ready = false;
    }
}

// The session goes first: it ends the controller session and puts the host
// back before the record and the writer go.
Pelvane::~Pelvane() {
    session.reset();
}

std::string Pelvane::update() {
    logger->logMessage(kTag, __LINE__, "Entering Pelvane::update");
    int status = 0;
    if (ready) {
        logger->logMessage(kTag, __LINE__, "VOSK initialized successfully");
        status = getCPLDVersion();
        if (status == 0) {
            status = updateFirmware();
        }
    } else {
        logger->logMessage(kTag, __LINE__, "CPLD RIX VOSK Initialization failed");
        status = kSessionUnusable;
    }
    record.displayName = "CPLD";
    record.status = status;
    record.message = getErrorMessage(status);
    logger->logMessage(kTag, __LINE__, record.message);
    return writer.writeExecution(record);
}

int Pelvane::updateFirmware() {
    logger->logMessage(kTag, __LINE__, "Entering Pelvane::updateFirmware");
    logger->logMessage(kTag, __LINE__, "VOSK initialized successfully");
    if (getCompInfoFromFile("package.xml") != 0) {
        logger->logMessage(kTag, __LINE__, "Error reading package.xml");
        return kSessionUnusable;
    }
    logger->logMessage(kTag, __LINE__,
                       "Retrieved Component ID: " + record.componentId + " from package.xml");
    // Staging the image on the controller's storage (copy list, drop box,
    // secure copy, verification) is not part of this build yet: report the
    // update as not done rather than as done.
    logger->logMessage(kTag, __LINE__, "Staging on the controller is not available");
    return kCopyFailed;
}
