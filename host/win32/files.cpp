// Files, directories, the current directory and directory searches: one-to-one
// forwarding to Win32, and the file streams of the program. Seam headers first
// (see types.h).
#include "win32_host.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <io.h>

#include <cstring>

#include "native.h"

namespace win32host {
namespace {

void toSeam(const WIN32_FIND_DATAA& in, host::FindData* out) {
    out->dwFileAttributes = in.dwFileAttributes;
    out->nFileSizeHigh = in.nFileSizeHigh;
    out->nFileSizeLow = in.nFileSizeLow;
    static_assert(sizeof out->cFileName == sizeof in.cFileName);
    std::memcpy(out->cFileName, in.cFileName, sizeof out->cFileName);
}

}  // namespace

host::Dword Win32Host::GetCurrentDirectoryA(host::Dword bufferLength, char* buffer) {
    return ::GetCurrentDirectoryA(bufferLength, buffer);
}

host::Bool Win32Host::SetCurrentDirectoryA(const char* path) {
    return ::SetCurrentDirectoryA(path);
}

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
    DWORD access = GENERIC_WRITE;
    DWORD disposition = CREATE_ALWAYS;
    int flags = text == host::TextMode::kText ? _O_TEXT : _O_BINARY;
    std::ios::openmode streamMode = std::ios::out;
    switch (mode) {
        case host::OpenMode::kWriteTruncate:
            break;
        case host::OpenMode::kAppend:
            access = FILE_APPEND_DATA;
            disposition = OPEN_ALWAYS;
            flags |= _O_APPEND;
            streamMode = std::ios::out | std::ios::app;
            break;
        case host::OpenMode::kRead:
            access = GENERIC_READ;
            disposition = OPEN_EXISTING;
            flags |= _O_RDONLY;
            streamMode = std::ios::in;
            break;
    }
    HANDLE file =
        ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
    if (fd < 0) {
        DWORD error = ::GetLastError();
        ::CloseHandle(file);
        ::SetLastError(error ? error : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, streamMode);
}

host::Handle Win32Host::FindFirstFileA(const char* pattern, host::FindData* data) {
    WIN32_FIND_DATAA found{};
    HANDLE search = ::FindFirstFileA(pattern, &found);
    if (search != INVALID_HANDLE_VALUE && data != nullptr) {
        toSeam(found, data);
    }
    return seam(search);  // INVALID_HANDLE_VALUE has the same value on both sides
}

host::Bool Win32Host::FindNextFileA(host::Handle search, host::FindData* data) {
    WIN32_FIND_DATAA found{};
    BOOL ok = ::FindNextFileA(native(search), &found);
    if (ok && data != nullptr) {
        toSeam(found, data);
    }
    return ok;
}

host::Bool Win32Host::FindClose(host::Handle search) {
    return ::FindClose(native(search));
}

}  // namespace win32host
