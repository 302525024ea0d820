#include "CPLDMain.h"

#include <memory>
#include <string>

#include "CCmdLineParser.h"
#include "CDebugLogger.h"
#include "PackageFiles.h"
#include "Pelvane.h"
#include "RunLock.h"
#include "host/host.h"

namespace {

const char* const kCPLDMainTag = "..\\..\\src\\CPLDMain";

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
    if (lock.global()) {
        logger->logMessage(kCPLDMainTag, __LINE__,
                           "No private object namespace on this system (boundary descriptor: "
                           "error " +
                               std::to_string(lock.boundaryError()) + "); the run lock is " +
                               RunLock::kGlobalName + ", which any account can make first");
    }
    if (lock.openedForWaiting()) {
        logger->logMessage(kCPLDMainTag, __LINE__,
                           "The run lock was made by a run under another account; this run "
                           "could only open it to wait on it");
    }
    switch (lock.outcome()) {
        case RunLock::Outcome::kTaken:
            return;
        case RunLock::Outcome::kTakenAfterWait:
            logger->logMessage(kCPLDMainTag, __LINE__,
                               "Waited " + waited + " ms for another run of the program to end");
            return;
        case RunLock::Outcome::kTakenAbandoned:
            logger->logMessage(kCPLDMainTag, __LINE__,
                               "Waited " + waited +
                                   " ms; an earlier run of the program ended without "
                                   "releasing the run lock, this run goes on");
            return;
        case RunLock::Outcome::kTimedOut:
            logger->logMessage(kCPLDMainTag, __LINE__,
                               "Another run of the program still holds the run lock after " +
                                   waited + " ms; this run changes nothing on the host");
            // A mutex does not tell who owns it; its namespace tells who can.
            logger->logMessage(kCPLDMainTag, __LINE__,
                               lock.global() ? std::string("The run lock's holder is not known: "
                                                           "any account can hold ") +
                                                   RunLock::kGlobalName
                                             : std::string("The run lock's holder runs as SYSTEM "
                                                           "or as a member of the Administrators "
                                                           "group, the only accounts its "
                                                           "namespace admits"));
            return;
        case RunLock::Outcome::kFailed:
            if (lock.namespaceFailed() && lock.error() == host::ERROR_ACCESS_DENIED) {
                logger->logMessage(kCPLDMainTag, __LINE__,
                                   "The run lock's namespace admits only SYSTEM and the "
                                   "Administrators group, and this run's account holds neither "
                                   "(a run that is not elevated); this run changes nothing on "
                                   "the host");
                return;
            }
            logger->logMessage(kCPLDMainTag, __LINE__,
                               std::string("Could not take the run lock ") + lock.name() +
                                   ": error " + std::to_string(lock.error()) +
                                   "; this run changes nothing on the host");
            return;
    }
}

// Whether the document can be written to the file `name`, found out before
// anything changes: an existing file must be no folder and not read only, and
// is opened for appending (which changes nothing); a new one is created and
// removed again.
bool outputFileWritable(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    host::Host& h = host::get();
    const host::Dword attributes = h.GetFileAttributesA(name.c_str());
    if (attributes != host::INVALID_FILE_ATTRIBUTES) {
        if ((attributes & (host::FILE_ATTRIBUTE_DIRECTORY | host::FILE_ATTRIBUTE_READONLY)) != 0) {
            return false;
        }
        host::FileStream probe(name, host::OpenMode::kAppend, host::TextMode::kBinary);
        return probe.is_open() && !probe.fail();
    }
    {
        host::FileStream probe(name, host::OpenMode::kWriteTruncate, host::TextMode::kBinary);
        if (!probe.is_open() || probe.fail()) {
            return false;
        }
    }
    (void)h.DeleteFileA(name.c_str());  // the document's write creates it again
    return true;
}

// A document that cannot be delivered is said on standard error as well: the
// component log exists only with -d, and the caller sees just the exit status.
void reportUndelivered(CDebugLogger* logger, int line, const std::string& text) {
    logger->logMessage(kCPLDMainTag, line, text);
    host::get().standardError() << text << std::endl;
}

}  // namespace

void printUsage() {
    host::get().standardOutput() << kUsage << std::endl;
}

int CPLDMain(int argc, const char* const* argv) {
    // Before anything can load a library: a load by bare name, of the run's
    // own or one a system library makes on its behalf, looks in the system
    // directory only, never in the program's folder, the current one or
    // PATH, which accounts other than the running one can write. Should the
    // system refuse, the access library is still loaded by its full path.
    (void)host::get().SetDefaultDllDirectories(host::LOAD_LIBRARY_SEARCH_SYSTEM32);
    // A drive without a medium (an empty card reader, a virtual drive) must
    // fail the call that asks for it, not put up a dialog that holds an
    // unattended run until someone answers it. The mode is this process's
    // alone: nothing of the host changes.
    (void)host::get().SetErrorMode(host::SEM_FAILCRITICALERRORS | host::SEM_NOOPENFILEERRORBOX);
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

    // An -o that cannot take the document ends the run before anything
    // changes: an update staged without a document to say so is worse than
    // none. Neither may the document replace a file of the package, which
    // this run or the next reads (package.xml, ErrorCodes.xml, the image),
    // nor a file the run writes on after the document (its logs).
    OutputDestination destination;
    if (flags & OPT_OUTPUT) {
        const std::string name = parser.getOutFileName();
        if (!name.empty()) {
            destination = OutputDestination(name);
        }
        if (const std::string packageFile = destination.packageFile(); !packageFile.empty()) {
            host::get().standardError() << "-o=" << name << " names " << packageFile
                                        << " of the package: use another output file" << std::endl;
            return -2;
        }
        if (!outputFileWritable(name)) {
            host::get().standardError()
                << (name.empty() ? std::string("-o names no output file: use "
                                               "-o=<output filename>")
                                 : "Could not open file " + name + " for writing")
                << std::endl;
            return -2;
        }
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
    driver->setDocumentDestination(destination);
    std::string result;
    if (flags & OPT_INVENTORY) {
        result = driver->inventory();
    }
    if (flags & OPT_UPDATE) {
        result = driver->update();
    }

    if (flags & OPT_OUTPUT) {
        const std::string name = parser.getOutFileName();
        switch (host::writeWholeFile(name, result + "\n", host::OpenMode::kWriteTruncate,
                                     host::TextMode::kText)) {
            case host::WriteOutcome::kNotOpened:
                reportUndelivered(logger, __LINE__, "Could not open file " + name + " for writing");
                return -2;
            case host::WriteOutcome::kNotWritten:
                // A document written in part was not delivered either.
                reportUndelivered(logger, __LINE__, "Could not write file " + name);
                return -2;
            case host::WriteOutcome::kWritten:
                break;
        }
    } else {
        // Standard output is where the caller asked for the document too: a
        // failed write there is the same failure as an unwritable -o file.
        out << result << "\n";
        out.flush();
        if (!out) {
            reportUndelivered(logger, __LINE__, "Could not write to standard output");
            return -2;
        }
    }

    (void)logger->closeDebugLog();  // every line is flushed already; the document is out
    return 0;
}
