// The storage log: lines of everything that talks to the management controller.
// It is on when the marker file "voskdebuglog" exists in the current directory
// ("VOSK_DBG.log") and on a pre-installation environment (a timestamped file
// under \OSTREL\RIXDebugLogs\ on the system drive).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/files.h"

extern const char* voskLogFileName;  // "VOSK_DBG.log"

// The log's state, kept in the storage context (StorageContext.h). Both the
// main thread and the volume watcher write the log: the mutex keeps every
// line whole.
struct VoskLogState {
    std::mutex mutex;
    host::FileStream stream;
    bool enabled = false;
    std::string filePath;  // empty when the log is off or could not be opened
};

// Writes "[timestamp] : tag:line: message" when the log is on.
void voskDebugLog(const char* tag, std::uint32_t line, std::string_view message);

bool voskLogIsEnabled();
// The file the log writes to now; empty when it is off or its file could not
// be opened. Lines of the log only ever go to its end, so another writer may
// append to the same file between them.
std::string voskLogPath();

// Opens (truncating) the log file at `path` and turns the log on; lines go
// nowhere when the file cannot be opened.
void openVoskLogFile(const std::string& path);
// The storage session's first step: opens the log(s) the host calls for. It
// writes its opening lines under the session's tag, so it lives with the
// session in SecureKavel.cpp.
void openVoskLog();
// The storage session's last step: closes the log; later lines are dropped.
void closeVoskLog();

// True when the host is a Windows pre-installation environment.
bool isWinPE();

// "<SystemDrive>\OSTREL\RIXDebugLogs\<prefix>_<time>.log" (at most 260
// characters), creating the last folder when needed; empty when SystemDrive
// is not set, null when the folder cannot be created.
[[nodiscard]] std::unique_ptr<char[]> makeDebugLogPath(const char* prefix);
