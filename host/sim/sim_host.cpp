/*
 * Implements the core of SimHost: the per-thread last error, fault injection, the mapping between
 * Windows paths and the machine's drive folders, file and folder calls on the real file system,
 * environment lookup, the version and the real or virtual clock. Each emulated call first asks
 * injectFault whether this use should fail, then resolves its path with resolve. Every failure is
 * reported through the thread's last error, mapped from errno by win32ErrorFromErrno.
 */
#include "sim_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "registry_store.h"
#include "sim_util.h"

namespace simhost {
namespace {

// Kept per thread, like the Win32 last error: a failure on one thread never changes what
// GetLastError reads on another.
thread_local host::Dword threadLastError = 0;

// A file opened with OpenMode::kWriteThrough: every flush of the stream also
// forces the file's data onto the disk, as FlushFileBuffers does on Windows.
// A fault planned for "FlushFileBuffers" makes that flush fail.
class WriteThroughBuffer : public std::filebuf {
  public:
    // flushFails is asked on every sync; when it returns true the flush fails before any fsync.
    WriteThroughBuffer(std::string path, std::function<bool()> flushFails)
        : path_(std::move(path)), flushFails_(std::move(flushFails)) {}

  protected:
    // Flushes the stream's own buffer, then reopens the file by its path and fsyncs that
    // descriptor, since filebuf gives no descriptor of its own. Any step that fails returns -1,
    // which the stream reports as a failed flush.
    int sync() override {
        if (std::filebuf::sync() != 0 || flushFails_()) {
            return -1;
        }
        int fd = ::open(path_.c_str(), O_WRONLY);
        if (fd < 0) {
            return -1;
        }
        int synced = ::fsync(fd);
        ::close(fd);
        return synced == 0 ? 0 : -1;
    }

  private:
    std::string path_;
    std::function<bool()> flushFails_;
};

// True for a letter followed by a colon, as in "C:" or "c:\x"; ":x" and "1:" are not drive specs.
bool isDriveSpec(const std::string& path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

}  // namespace

// EISDIR and EROFS count as access denied; any errno not listed falls back to
// ERROR_INVALID_PARAMETER.
host::Dword win32ErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return host::ERROR_SUCCESS;
        case ENOENT:
            return host::ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return host::ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return host::ERROR_ACCESS_DENIED;
        case EEXIST:
            return host::ERROR_ALREADY_EXISTS;
        case ENOMEM:
            return host::ERROR_NOT_ENOUGH_MEMORY;
        case EBUSY:
            return host::ERROR_SHARING_VIOLATION;
        default:
            return host::ERROR_INVALID_PARAMETER;
    }
}

// startTime_ anchors currentTime while the virtual clock runs; whether that clock is used comes
// from the machine's info.
SimHost::SimHost(Machine machine)
    : machine_(std::move(machine)),
      virtualClock_(machine_.info().virtualClock),
      startTime_(std::time(nullptr)),
      out_(&std::cout),
      err_(&std::cerr) {}

SimHost::~SimHost() = default;

void SimHost::setConsole(std::ostream* out, std::ostream* err) {
    // A null stream restores the process's own console, so a test can capture output and later
    // release it.
    out_ = out ? out : &std::cout;
    err_ = err ? err : &std::cerr;
}

// The simulated machine's program is a real process: its disposition is real.
host::Console::SignalHandler SimHost::setSignalDisposition(int signal, SignalHandler handler) {
    if (injectFault("signal")) {
        // SIG_ERR is the failure value std::signal itself returns, so callers see a planned fault
        // as a real one.
        return SIG_ERR;
    }
    return std::signal(signal, handler);
}

void SimHost::setEnvironment(const std::string& name, std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    environment_[name] = std::move(value);
}

bool SimHost::injectFault(const char* function) {
    // A nonzero error from the fault plan becomes this thread's last error, so a caller that
    // returns failure at once leaves exactly that error for GetLastError.
    if (host::Dword error = faults_.take(function)) {
        threadLastError = error;
        return true;
    }
    return false;
}

host::Dword SimHost::GetLastError() {
    return threadLastError;
}
host::Dword SimHost::lastError() {
    return threadLastError;
}
void SimHost::SetLastError(host::Dword error) {
    threadLastError = error;
}

std::string SimHost::resolve(const std::string& windowsPath) const {
    if (windowsPath.empty()) {
        return {};
    }
    if (windowsPath.rfind("\\\\", 0) == 0) {
        return {};  // device and network paths have no folder behind them
    }
    // An absolute POSIX path passes through unchanged, so the host's own paths can be handed to
    // any call.
    if (windowsPath[0] == '/') {
        return windowsPath;
    }
    // With drive C at /m/c, "C:\Windows\x" becomes "/m/c/Windows/x"; "C:" alone becomes "/m/c/",
    // and "C:foo" is taken as "C:\foo". A drive at "/" adds no prefix, so no "//" appears.
    if (isDriveSpec(windowsPath)) {
        std::optional<Drive> drive = machine_.drive(windowsPath[0]);
        if (!drive) {
            return {};
        }
        std::string rest = toSlashes(windowsPath.substr(2));
        std::string base = drive->folder == "/" ? "" : drive->folder;
        if (rest.empty() || rest[0] != '/') {
            rest = "/" + rest;
        }
        return base + rest;
    }
    // A root-relative path takes the drive of the current directory: with the working directory at
    // /m/c/work, "\x" becomes "C:\x" and is resolved again.
    if (windowsPath[0] == '\\') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            return {};
        }
        return resolve(toWindows(cwd).substr(0, 2) + windowsPath);
    }
    return toSlashes(windowsPath);  // relative to the current directory
}

// Picks the drive whose folder is the longest prefix ending on a path separator, so /m/c2 is never
// taken for drive /m/c. A drive at "/" matches every path but loses to any longer match; with C at
// /m/c and D at /m/c/d, "/m/c/d/x" gives "D:\x".
std::string SimHost::toWindows(const std::string& posixPath) const {
    const Drive* best = nullptr;
    std::vector<Drive> drives = machine_.drives();
    for (const Drive& d : drives) {
        bool under =
            d.folder == "/" || posixPath == d.folder || posixPath.rfind(d.folder + "/", 0) == 0;
        if (under && (best == nullptr || d.folder.size() > best->folder.size())) {
            best = &d;
        }
    }
    if (best == nullptr) {
        return posixPath;
    }
    std::string rest = best->folder == "/" ? posixPath : posixPath.substr(best->folder.size());
    std::string windows = std::string(1, best->letter) + ":";
    for (char c : rest) {
        windows += c == '/' ? '\\' : c;
    }
    // The drive's own folder gives "C:"; the backslash makes it the root "C:\".
    if (windows.size() == 2) {
        windows += '\\';
    }
    return windows;
}

host::Dword SimHost::GetCurrentDirectoryA(host::Dword bufferLength, char* buffer) {
    if (injectFault("GetCurrentDirectoryA")) {
        return 0;
    }
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        threadLastError = win32ErrorFromErrno(errno);
        return 0;
    }
    return copyOut(toWindows(cwd), buffer, bufferLength);
}

host::Bool SimHost::SetCurrentDirectoryA(const char* path) {
    if (injectFault("SetCurrentDirectoryA")) {
        return 0;
    }
    std::string resolved = resolve(path ? path : "");
    // The simulated current directory is the real process's working directory, so relative paths
    // handed to resolve follow it.
    if (resolved.empty() || ::chdir(resolved.c_str()) != 0) {
        threadLastError =
            resolved.empty() ? host::ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

host::Dword SimHost::GetFileAttributesA(const char* path) {
    if (injectFault("GetFileAttributesA")) {
        return host::INVALID_FILE_ATTRIBUTES;
    }
    std::string resolved = resolve(path ? path : "");
    struct stat st;
    if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0) {
        threadLastError =
            resolved.empty() ? host::ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno);
        return host::INVALID_FILE_ATTRIBUTES;
    }
    return S_ISDIR(st.st_mode) ? host::FILE_ATTRIBUTE_DIRECTORY : host::FILE_ATTRIBUTE_NORMAL;
}

// The security attributes are not looked at here; folders are made with mode 0755.
host::Bool SimHost::CreateDirectoryA(const char* path, void*) {
    if (injectFault("CreateDirectoryA")) {
        return 0;
    }
    std::string resolved = resolve(path ? path : "");
    if (resolved.empty()) {
        threadLastError = host::ERROR_PATH_NOT_FOUND;
        return 0;
    }
    if (::mkdir(resolved.c_str(), 0755) != 0) {
        // ENOENT here means a parent folder is missing, which Windows reports as path not found
        // rather than file not found.
        threadLastError = errno == ENOENT ? host::ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

host::Bool SimHost::DeleteFileA(const char* path) {
    if (injectFault("DeleteFileA")) {
        return 0;
    }
    std::string resolved = resolve(path ? path : "");
    if (resolved.empty() || ::unlink(resolved.c_str()) != 0) {
        threadLastError =
            resolved.empty() ? host::ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

// The text mode is not used: every file is opened in binary mode.
std::unique_ptr<std::streambuf> SimHost::openFileBuffer(const std::string& path,
                                                        host::OpenMode mode, host::TextMode) {
    if (injectFault("openFileBuffer")) {
        return nullptr;
    }
    std::string resolved = resolve(path);
    if (resolved.empty()) {
        threadLastError = host::ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    std::ios::openmode flags = std::ios::binary;
    switch (mode) {
        case host::OpenMode::kWriteTruncate:
        case host::OpenMode::kWriteThrough:
            // Write-through truncates like kWriteTruncate and differs only in the buffer that
            // flushes to disk.
            flags |= std::ios::out | std::ios::trunc;
            break;
        case host::OpenMode::kAppend:
            flags |= std::ios::out | std::ios::app;
            break;
        case host::OpenMode::kRead:
            flags |= std::ios::in;
            break;
    }
    std::unique_ptr<std::filebuf> buffer;
    if (mode == host::OpenMode::kWriteThrough) {
        buffer = std::make_unique<WriteThroughBuffer>(
            resolved, [this] { return injectFault("FlushFileBuffers"); });
    } else {
        buffer = std::make_unique<std::filebuf>();
    }
    // errno is cleared first, so a failed open that sets no errno reports access denied rather
    // than a stale code.
    errno = 0;
    if (buffer->open(resolved, flags) == nullptr) {
        threadLastError = errno ? win32ErrorFromErrno(errno) : host::ERROR_ACCESS_DENIED;
        return nullptr;
    }
    return buffer;
}

host::Dword SimHost::GetEnvironmentVariableA(const char* name, char* buffer, host::Dword size) {
    if (injectFault("GetEnvironmentVariableA")) {
        return 0;
    }
    // Lookup order: this process's overrides, then the real environment, then the Windows machine
    // defaults below.
    std::string key = name ? name : "";
    {
        std::lock_guard lock(mutex_);
        auto it = environment_.find(key);
        if (it != environment_.end()) {
            // An override set to nullopt hides the variable even when the real environment has it.
            if (!it->second) {
                threadLastError = host::ERROR_ENVVAR_NOT_FOUND;
                return 0;
            }
            return copyOut(*it->second, buffer, size);
        }
    }
    if (const char* value = std::getenv(key.c_str())) {
        return copyOut(value, buffer, size);
    }
    // What every Windows machine has, whatever the Linux environment holds.
    static const std::map<std::string, std::string> machineDefaults = {
        {"SystemDrive", "C:"},
        {"SystemRoot", "C:\\Windows"},
        {"windir", "C:\\Windows"},
        {"ComSpec", "C:\\Windows\\System32\\cmd.exe"},
    };
    auto it = machineDefaults.find(key);
    if (it == machineDefaults.end()) {
        threadLastError = host::ERROR_ENVVAR_NOT_FOUND;
        return 0;
    }
    return copyOut(it->second, buffer, size);
}

host::Dword SimHost::GetVersion() {
    MachineInfo info = machine_.info();
    // The low byte holds major, the next byte minor, and bits 16 to 30 the build; bit 31 stays
    // clear. Version 10.0 build 19045 gives 0x4A65000A.
    return (info.major & 0xFF) | ((info.minor & 0xFF) << 8) | ((info.build & 0x7FFF) << 16);
}

void SimHost::Sleep(host::Dword milliseconds) {
    // Every sleep is counted, even on the real clock; on the virtual clock the call returns at
    // once.
    slept_ += milliseconds;
    if (!virtualClock_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

host::Qword SimHost::GetTickCount64() {
    if (virtualClock_) {
        // The virtual tick count is the sum of all sleeps, starting at 0.
        return slept_.load();
    }
    using namespace std::chrono;
    return static_cast<host::Qword>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::time_t SimHost::currentTime() {
    if (virtualClock_) {
        // Only whole seconds of sleep advance the virtual time: 2500 ms slept adds 2 seconds to
        // startTime_.
        return startTime_ + static_cast<std::time_t>(slept_.load() / 1000);
    }
    return std::time(nullptr);
}

bool SimHost::localTime(std::time_t t, std::tm* out) {
    if (injectFault("localTime")) {
        return false;
    }
    // localtime_r is used because it writes into the caller's tm, so threads do not share a static
    // result.
    return ::localtime_r(&t, out) != nullptr;
}

}  // namespace simhost
