// Seam headers first: <windows.h> defines macros with the seam's constant names.
#include "win32_host.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <csignal>
#include <iostream>

namespace win32host {
namespace {

// A file opened with OpenMode::kWriteThrough: every flush of the stream also
// forces the file's data onto the device.
class WriteThroughBuffer : public __gnu_cxx::stdio_filebuf<char> {
  public:
    using __gnu_cxx::stdio_filebuf<char>::stdio_filebuf;

  protected:
    // Flushes the libstdc++ buffer into the descriptor first, then asks the OS to commit the
    // handle beneath that descriptor. Either step failing returns -1, which makes the stream's
    // flush set badbit.
    int sync() override {
        if (__gnu_cxx::stdio_filebuf<char>::sync() != 0) {
            return -1;
        }
        // _get_osfhandle yields INVALID_HANDLE_VALUE for a bad descriptor, which is checked before
        // flushing.
        HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd()));
        return file != INVALID_HANDLE_VALUE && ::FlushFileBuffers(file) ? 0 : -1;
    }
};

HKEY toNative(host::HKey key) {
    return reinterpret_cast<HKEY>(key);
}

}  // namespace

// On success returns the length without the terminator. A buffer that is too small returns the
// size needed including it.
host::Dword Win32Host::GetCurrentDirectoryA(host::Dword bufferLength, char* buffer) {
    return ::GetCurrentDirectoryA(bufferLength, buffer);
}

host::Bool Win32Host::SetCurrentDirectoryA(const char* path) {
    return ::SetCurrentDirectoryA(path);
}

// INVALID_FILE_ATTRIBUTES on failure, with the reason in the last error.
host::Dword Win32Host::GetFileAttributesA(const char* path) {
    return ::GetFileAttributesA(path);
}

host::Bool Win32Host::CreateDirectoryA(const char* path, void* securityAttributes) {
    return ::CreateDirectoryA(path, static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes));
}

host::Bool Win32Host::DeleteFileA(const char* path) {
    return ::DeleteFileA(path);
}

// The C++ streams of the program open their files here: CreateFileA with full
// sharing (other processes may read, write or delete meanwhile), then a C
// run-time descriptor in text or binary mode under a libstdc++ stream buffer,
// which owns and closes the descriptor.
std::unique_ptr<std::streambuf> Win32Host::openFileBuffer(const std::string& path,
                                                          host::OpenMode mode,
                                                          host::TextMode text) {
    // Defaults serve kWriteTruncate and kWriteThrough: CREATE_ALWAYS creates the file or empties
    // an existing one. Write-through comes only from WriteThroughBuffer's sync, not from any
    // CreateFileA flag.
    DWORD access = GENERIC_WRITE;
    DWORD disposition = CREATE_ALWAYS;
    int flags = text == host::TextMode::kText ? _O_TEXT : _O_BINARY;
    std::ios::openmode streamMode = std::ios::out;
    switch (mode) {
        case host::OpenMode::kWriteTruncate:
        case host::OpenMode::kWriteThrough:
            break;
        case host::OpenMode::kAppend:
            // Opening with FILE_APPEND_DATA and no other write right makes every write land at the
            // end. OPEN_ALWAYS creates a missing file and keeps existing content.
            access = FILE_APPEND_DATA;
            disposition = OPEN_ALWAYS;
            flags |= _O_APPEND;
            streamMode = std::ios::out | std::ios::app;
            break;
        case host::OpenMode::kRead:
            access = GENERIC_READ;
            // Reading fails when the file does not exist; nothing is created.
            disposition = OPEN_EXISTING;
            flags |= _O_RDONLY;
            streamMode = std::ios::in;
            break;
    }
    HANDLE file =
        ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Null with CreateFileA's own last error left in place.
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    // On success the C run-time descriptor owns the handle, and closing the descriptor also closes
    // the handle.
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
    if (fd < 0) {
        // The error is saved before CloseHandle can overwrite it. A zero is replaced by
        // ERROR_INVALID_HANDLE, so a null result never comes with a success code.
        DWORD error = ::GetLastError();
        ::CloseHandle(file);
        ::SetLastError(error ? error : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (mode == host::OpenMode::kWriteThrough) {
        return std::make_unique<WriteThroughBuffer>(fd, streamMode);
    }
    return std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, streamMode);
}

host::Long Win32Host::RegOpenKeyExA(host::HKey key, const char* subKey, host::Dword options,
                                    host::Dword samDesired, host::HKey* result) {
    HKEY opened = nullptr;
    LONG status = ::RegOpenKeyExA(toNative(key), subKey, options, samDesired, &opened);
    if (status == ERROR_SUCCESS) {
        *result = reinterpret_cast<host::HKey>(opened);
    }
    return status;
}

host::Long Win32Host::RegCloseKey(host::HKey key) {
    return ::RegCloseKey(toNative(key));
}

host::Long Win32Host::RegQueryValueExA(host::HKey key, const char* valueName, host::Dword* reserved,
                                       host::Dword* type, host::Byte* data, host::Dword* dataSize) {
    return ::RegQueryValueExA(toNative(key), valueName, reinterpret_cast<LPDWORD>(reserved),
                              reinterpret_cast<LPDWORD>(type), data,
                              reinterpret_cast<LPDWORD>(dataSize));
}

// Returns the length without the terminator, the needed size including it when the buffer is too
// small, or 0 when the variable is unset.
host::Dword Win32Host::GetEnvironmentVariableA(const char* name, char* buffer, host::Dword size) {
    return ::GetEnvironmentVariableA(name, buffer, size);
}

host::Dword Win32Host::GetVersion() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return ::GetVersion();
#pragma GCC diagnostic pop
}

void Win32Host::Sleep(host::Dword milliseconds) {
    ::Sleep(milliseconds);
}

// Milliseconds since boot, in 64 bits, so it does not wrap after about 49.7 days as the 32-bit
// tick count does.
host::Qword Win32Host::GetTickCount64() {
    return ::GetTickCount64();
}

std::time_t Win32Host::currentTime() {
    return std::time(nullptr);
}

bool Win32Host::localTime(std::time_t t, std::tm* out) {
    // The Microsoft localtime_s takes the output first and returns 0 on success, so false means
    // out was not filled.
    return ::localtime_s(out, &t) == 0;
}

std::ostream& Win32Host::standardOutput() {
    return std::cout;
}

std::ostream& Win32Host::standardError() {
    return std::cerr;
}

host::Console::SignalHandler Win32Host::setSignalDisposition(int signal, SignalHandler handler) {
    // Returns the previous handler, or SIG_ERR when the signal number is rejected.
    return std::signal(signal, handler);
}

host::Dword Win32Host::GetLastError() {
    return ::GetLastError();
}

void Win32Host::SetLastError(host::Dword error) {
    ::SetLastError(error);
}

}  // namespace win32host

namespace host {

Host& platformHost() {
    static win32host::Win32Host instance;
    return instance;
}

}  // namespace host
