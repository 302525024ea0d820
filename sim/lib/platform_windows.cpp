/*
 * Implements platform.h for Windows. The folder comes from environment variables, the lock is
 * LockFileEx over a whole file, and the clock is converted from FILETIME. Each detached task runs
 * on its own thread, which holds a reference on this module until the task ends.
 */
#include <windows.h>

#include <cstdlib>
#include <memory>

#include "platform.h"

namespace tavisim {
namespace {

std::string environment(const char* name) {
    char buffer[MAX_PATH * 2];
    // GetEnvironmentVariableA returns 0 for a missing variable and the required size when the
    // buffer is too small, so both give an empty string.
    DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// A POSIX path handed down from a Linux shell names the same folder through
// Wine's Z: drive.
std::string windowsPath(std::string path) {
    // "/tmp/m/" becomes "Z:\tmp\m". Trailing backslashes are dropped only while the path is longer
    // than three characters, so "C:\" keeps its own.
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    while (path.size() > 3 && path.back() == '\\') {
        path.pop_back();
    }
    return path;
}

struct Detached {
    std::function<void()> task;
    HMODULE module;
};

DWORD WINAPI detachedMain(void* argument) {
    std::unique_ptr<Detached> detached(static_cast<Detached*>(argument));
    try {
        detached->task();
    } catch (...) {
    }
    HMODULE module = detached->module;
    // The block is freed before FreeLibraryAndExitThread because that call does not return, so no
    // later destructor would run. The call drops the reference that runDetached took.
    detached.reset();
    FreeLibraryAndExitThread(module, 0);
}

}  // namespace

std::string controllerDirectory() {
    if (std::string state = environment("CPLDRIX_CONTROLLER_STATE"); !state.empty()) {
        return windowsPath(state);
    }
    if (std::string machine = environment("CPLDRIX_MACHINE"); !machine.empty()) {
        return windowsPath(machine) + "\\controller";
    }
    std::string data = environment("ProgramData");
    return (data.empty() ? std::string("C:\\ProgramData") : data) + "\\cpldrix\\controller";
}

InterprocessLock::InterprocessLock(const std::string& file)
    : handle_(reinterpret_cast<intptr_t>(CreateFileA(
          file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))) {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    if (h != INVALID_HANDLE_VALUE) {
        OVERLAPPED whole = {};
        // MAXDWORD in both length halves covers the whole file; without LOCKFILE_FAIL_IMMEDIATELY
        // the call waits for the current holder.
        held_ = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    }
}

InterprocessLock::~InterprocessLock() {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    if (h != INVALID_HANDLE_VALUE) {
        if (held_) {
            OVERLAPPED whole = {};
            UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
        }
        CloseHandle(h);
    }
}

int64_t nowMilliseconds() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    // 100 ns units since 1601 to milliseconds since 1970.
    return static_cast<int64_t>(t.QuadPart / 10000) - 11644473600000LL;
}

void sleepMilliseconds(unsigned milliseconds) {
    Sleep(milliseconds);
}

// The thread holds a reference on this library, so a FreeLibrary by the
// program does not unmap code that is still running.
bool runDetached(std::function<void()> task) {
    HMODULE module = nullptr;
    // Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT this adds a reference to the module
    // holding detachedMain. When the thread cannot start, that reference and the block are
    // released below.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&detachedMain), &module)) {
        return false;
    }
    auto* detached = new Detached{std::move(task), module};
    HANDLE thread = CreateThread(nullptr, 0, detachedMain, detached, 0, nullptr);
    if (thread == nullptr) {
        delete detached;
        FreeLibrary(module);
        return false;
    }
    CloseHandle(thread);
    return true;
}

}  // namespace tavisim
