// The component log "CPLDRIX.log": lines of the front end and the CPLD driver,
// written only with -d. Opening it also leaves the marker file "voskdebuglog",
// which switches the storage log on for the storage session.
#pragma once

#include <string>

#include "host/files.h"

extern const char* const kVoskDebugMarkerFile;  // "voskdebuglog"
extern const char* const kDebugLogFile;         // "CPLDRIX.log"

class CDebugLogger : public host::FileStream {
  public:
    static CDebugLogger* getInstance();

    void setDebug(bool on) { debug_ = on; }
    bool isDebug() const { return debug_; }

    // Leaves the marker file and opens "CPLDRIX.log" (truncated); 0 or -2.
    [[nodiscard]] int openDebugLog();
    // Flushes what was logged; the file stays open for the lines the driver's
    // destructor still writes and is released when the process ends.
    [[nodiscard]] int closeDebugLog();
    // One line "tag:line:message", flushed at once; nothing without -d.
    void logMessage(const std::string& tag, int line, const std::string& message);

  private:
    CDebugLogger() = default;

    bool debug_ = false;
};
