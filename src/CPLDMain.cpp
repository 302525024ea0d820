#include "CPLDMain.h"

#include <memory>
#include <string>

#include "CCmdLineParser.h"
#include "CDebugLogger.h"
#include "Pelvane.h"
#include "RunLock.h"
#include "host/host.h"

namespace {

const char* const kTag = "..\\..\\src\\CPLDMain";

const char* const kUsage =
    "========================================================================\n"
    "Firmware Update Program\n"
    "========================================================================\n"
    "\n"
    "Usage: -h\n"
    "\tProvides detailed help information\n"
    "\n"
    "Usage: -i [-o=<output filename>] [-d]\n"
    "\tProvides inventory information of all identified devices.\n"
    "\t-o Specifies the output filename.\n"
    "\t-d Specifies to create a debug log file. The default \n"
    "\t filename is CPLDRIX.log in the current folder.\n"
    "\n"
    "Usage: -u [-o=<output filename>] [-d]\n"
    "\tDownloads the firmware to all devices which are compatible with\n"
    "\tthe image file.\n"
    "\t-o Specifies the output filename.\n"
    "\t-d Specifies to create a debug log file. The default \n"
    "\t filename is CPLDRIX.log in the current folder.\n"
    "===========================================================================\n";

// Logs how the run lock was had; a run that did not get it changes nothing.
void logRunLock(CDebugLogger* logger, const RunLock& lock) {
    const std::string waited = std::to_string(lock.waitedMs());
    switch (lock.outcome()) {
        case RunLock::Outcome::kTaken:
            return;
        case RunLock::Outcome::kTakenAfterWait:
            logger->logMessage(kTag, __LINE__,
                               "Waited " + waited + " ms for another run of the program to end");
            return;
        case RunLock::Outcome::kTakenAbandoned:
            logger->logMessage(kTag, __LINE__,
                               "Waited " + waited +
                                   " ms; an earlier run of the program ended without "
                                   "releasing the run lock, this run goes on");
            return;
        case RunLock::Outcome::kTimedOut:
            logger->logMessage(kTag, __LINE__,
                               "Another run of the program still holds the run lock after " +
                                   waited + " ms; this run changes nothing on the host");
            return;
        case RunLock::Outcome::kFailed:
            logger->logMessage(kTag, __LINE__,
                               std::string("Could not take the run lock ") + RunLock::kName +
                                   ": error " + std::to_string(lock.error()) +
                                   "; this run changes nothing on the host");
            return;
    }
}

}  // namespace

void printUsage() {
    host::get().standardOutput() << kUsage << std::endl;
}

int CPLDMain(int argc, const char* const* argv) {
    std::ostream& out = host::get().standardOutput();
    if (argc < 2) {
        out << "Print Usage"
            << "\n";
        printUsage();
        return -1;
    }

    CCmdLineParser parser;
    parser.parse(argc, argv);
    const int flags = parser.getFlags();

    // Help touches nothing: no log, no controller session.
    if (flags & OPT_HELP) {
        printUsage();
        return 0;
    }

    // Taken before anything changes on the host, the debug log included, and
    // released last, after the driver has put the host back.
    const RunLock runLock;

    CDebugLogger* logger = CDebugLogger::getInstance();
    if (flags & OPT_DEBUG) {
        logger->setDebug(true);
        // A log that cannot be created was reported on the console; the run
        // goes on without it.
        (void)logger->openDebugLog();
    }
    logRunLock(logger, runLock);

    // Declared before the result so that the result goes first, then the
    // driver (which ends the controller session and may still log).
    auto driver = std::make_unique<Pelvane>(runLock.held());
    std::string result;
    if (flags & OPT_INVENTORY) {
        result = driver->inventory();
    }
    if (flags & OPT_UPDATE) {
        result = driver->update();
    }

    if (flags & OPT_OUTPUT) {
        const std::string name = parser.getOutFileName();
        host::FileStream file(name, host::OpenMode::kWriteTruncate, host::TextMode::kText);
        if (!file.is_open() || file.fail()) {
            logger->logMessage(kTag, __LINE__, "Could not open file " + name + " for writing");
            return -2;
        }
        // A document written in part was not delivered either.
        file << result << "\n";
        file.flush();
        const bool written = !file.fail();
        // A closed stream reads as bad; only a failed last flush sets failbit.
        file.close();
        if (!written || (file.rdstate() & std::ios::failbit) != 0) {
            logger->logMessage(kTag, __LINE__, "Could not write file " + name);
            return -2;
        }
    } else {
        // Standard output is where the caller asked for the document too: a
        // failed write there is the same failure as an unwritable -o file.
        out << result << "\n";
        out.flush();
        if (!out) {
            logger->logMessage(kTag, __LINE__, "Could not write to standard output");
            return -2;
        }
    }

    (void)logger->closeDebugLog();  // every line is flushed already; the document is out
    return 0;
}
