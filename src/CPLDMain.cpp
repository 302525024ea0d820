#include "CPLDMain.h"

#include <memory>
#include <string>

#include "CCmdLineParser.h"
#include "CDebugLogger.h"
#include "Pelvane.h"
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

    CDebugLogger* logger = CDebugLogger::getInstance();
    if (flags & OPT_DEBUG) {
        logger->setDebug(true);
        // A log that cannot be created was reported on the console; the run
        // goes on without it.
        (void)logger->openDebugLog();
    }

    // Declared before the result so that the result goes first, then the
    // driver (which ends the controller session and may still log).
    auto driver = std::make_unique<Pelvane>();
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
        file << result << "\n";
        file.close();
    } else {
        out << result << "\n";
        out.flush();
    }

    (void)logger->closeDebugLog();  // every line is flushed already; the document is out
    return 0;
}
