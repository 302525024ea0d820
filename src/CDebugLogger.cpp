/*
 * Writes the component log through one process-wide stream: nothing happens unless setDebug(true)
 * came first, openDebugLog then creates the marker file and truncates the log, and each logMessage
 * appends and flushes one line.
 */
#include "CDebugLogger.h"

#include "host/host.h"

const char* const kVoskDebugMarkerFile = "voskdebuglog";
const char* const kDebugLogFile = "CPLDRIX.log";

CDebugLogger* CDebugLogger::getInstance() {
    // Never destroyed: lines may still be logged while static objects go away.
    static CDebugLogger* instance = new CDebugLogger();
    return instance;
}

int CDebugLogger::openDebugLog() {
    if (!debug_) {
        return 0;
    }
    // The marker is created empty before the log; when that fails the log is not opened at all.
    host::FileStream marker(kVoskDebugMarkerFile, host::OpenMode::kWriteTruncate);
    if (!marker.is_open() || marker.fail()) {
        host::get().standardError() << "Could not create file " << kVoskDebugMarkerFile
                                    << " to enable vosk debug log" << std::endl;
        return -2;
    }
    marker.close();
    if (!open(kDebugLogFile, host::OpenMode::kWriteTruncate) || fail()) {
        host::get().standardError()
            << "Could not open debug file " << kDebugLogFile << " for writing" << std::endl;
        return -2;
    }
    return 0;
}

int CDebugLogger::closeDebugLog() {
    if (!is_open()) {
        return 0;
    }
    flush();
    // -1 when an earlier write or this flush left the stream failed; the file is not closed here.
    return fail() ? -1 : 0;
}

void CDebugLogger::logMessage(const std::string& tag, int line, const std::string& message) {
    if (!debug_) {
        return;
    }
    seekp(0, std::ios::end);
    *this << tag << ":" << line << ":" << message << "\n";
    flush();
}
