#include "VoskLog.h"

#include <cstring>
#include <ctime>
#include <mutex>

#include "StorageContext.h"
#include "host/host.h"
#include "host/scoped.h"

const char* voskLogFileName = "VOSK_DBG.log";

namespace {

const char* const kWinPEKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\WinPE";
constexpr std::size_t kPathSize = 260;

// Appends `text` to the zero-terminated `buffer` of kPathSize characters.
void appendBounded(char* buffer, const char* text) {
    std::size_t used = std::strlen(buffer);
    if (used + 1 < kPathSize) {
        std::strncat(buffer, text, kPathSize - 1 - used);
    }
}

}  // namespace

void voskDebugLog(const char* tag, std::uint32_t line, std::string_view message) {
    VoskLogState& log = storageContext().log;
    std::lock_guard lock(log.mutex);
    if (!log.enabled) {
        return;
    }
    host::Host& h = host::get();
    char timestamp[80] = {};
    std::tm local{};
    if (h.localTime(h.currentTime(), &local)) {
        std::strftime(timestamp, sizeof timestamp, "[%Y-%m-%dT%H:%M:%S] ", &local);
    }
    log.stream << timestamp << ": " << tag << ":" << line << ": " << message << "\n";
    log.stream.flush();
}

void openVoskLogFile(const std::string& path) {
    VoskLogState& log = storageContext().log;
    std::lock_guard lock(log.mutex);
    if (log.stream.is_open()) {
        log.stream.close();
    }
    // Emptied first, then written at its end only: the installer's output is
    // appended to the same file while it runs, and a line written after it
    // must not land on top of it.
    bool opened = host::FileStream(path, host::OpenMode::kWriteTruncate).is_open();
    opened = opened && log.stream.open(path, host::OpenMode::kAppend);
    log.filePath = opened ? path : std::string();
    log.enabled = true;  // also when the open failed: lines then go nowhere
}

std::string voskLogPath() {
    VoskLogState& log = storageContext().log;
    std::lock_guard lock(log.mutex);
    return log.enabled ? log.filePath : std::string();
}

bool voskLogIsEnabled() {
    VoskLogState& log = storageContext().log;
    std::lock_guard lock(log.mutex);
    return log.enabled;
}

void closeVoskLog() {
    VoskLogState& log = storageContext().log;
    std::lock_guard lock(log.mutex);
    if (log.enabled) {
        log.stream.close();
        log.enabled = false;
        log.filePath.clear();
    }
}

bool isWinPE() {
    host::HKey opened = nullptr;
    if (host::get().RegOpenKeyExA(host::HKEY_LOCAL_MACHINE, kWinPEKey, 0, host::KEY_READ,
                                  &opened) != static_cast<host::Long>(host::ERROR_SUCCESS)) {
        return false;
    }
    host::ScopedKey key(opened);  // only the key's existence was asked
    return true;
}

std::unique_ptr<char[]> makeDebugLogPath(const char* prefix) {
    host::Host& h = host::get();
    auto path = std::make_unique<char[]>(kPathSize);  // zeroed
    char drive[kPathSize] = {};
    host::Dword length = h.GetEnvironmentVariableA("SystemDrive", drive, kPathSize);
    if (length == 0 || length >= kPathSize) {
        return path;
    }
    char stamp[kPathSize] = {};
    std::tm local{};
    if (h.localTime(h.currentTime(), &local)) {
        std::strftime(stamp, sizeof stamp, "_%Y_%m_%d-%H_%M_%S.log", &local);
    }
    // A WinPE RAM drive starts without "\\OSTREL": both levels are made.
    // The failure text goes to standard error, since standard output may be
    // carrying the result document.
    appendBounded(path.get(), drive);
    for (const char* level : {"\\OSTREL\\", "RIXDebugLogs\\"}) {
        appendBounded(path.get(), level);
        if (h.GetFileAttributesA(path.get()) == host::INVALID_FILE_ATTRIBUTES &&
            !h.CreateDirectoryA(path.get(), nullptr)) {
            h.standardError() << "failed to create directory : " << path.get() << " " << std::endl;
            return nullptr;
        }
    }
    appendBounded(path.get(), prefix);
    appendBounded(path.get(), stamp);
    return path;
}
