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

// A file opened with OpenMode::kWriteThrough: every flush of the stream also
// forces the file's data onto the device.
class WriteThroughBuffer : public __gnu_cxx::stdio_filebuf<char> {
  public:
    using __gnu_cxx::stdio_filebuf<char>::stdio_filebuf;

  protected:
    int sync() override {
        if (__gnu_cxx::stdio_filebuf<char>::sync() != 0) {
            return -1;
        }
        HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd()));
        return file != INVALID_HANDLE_VALUE && ::FlushFileBuffers(file) ? 0 : -1;
    }
};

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

host::Bool Win32Host::MoveFileExA(const char* existing, const char* newName, host::Dword flags) {
    return ::MoveFileExA(existing, newName, flags);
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
        case host::OpenMode::kWriteThrough:
            break;
        case host::OpenMode::kAppend:
            access = FILE_APPEND_DATA;
            disposition = OPEN_ALWAYS;
            flags |= _O_APPEND;
            streamMode = std::ios::out | std::ios::app;
            break;
        case host::OpenMode::kRead:
        case host::OpenMode::kReadDenyWrite:
            access = GENERIC_READ;
            disposition = OPEN_EXISTING;
            flags |= _O_RDONLY;
            streamMode = std::ios::in;
            break;
    }
    const DWORD share = mode == host::OpenMode::kReadDenyWrite
                            ? FILE_SHARE_READ
                            : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = ::CreateFileA(path.c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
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
    if (mode == host::OpenMode::kWriteThrough) {
        return std::make_unique<WriteThroughBuffer>(fd, streamMode);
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

host::Bool Win32Host::GetFileAttributesExA(const char* path, int infoLevel,
                                           host::FileAttributeData* data) {
    if (infoLevel != host::GetFileExInfoStandard || data == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WIN32_FILE_ATTRIBUTE_DATA native;
    if (!::GetFileAttributesExA(path, GetFileExInfoStandard, &native)) {
        return 0;
    }
    data->dwFileAttributes = native.dwFileAttributes;
    data->nFileSizeHigh = native.nFileSizeHigh;
    data->nFileSizeLow = native.nFileSizeLow;
    return 1;
}

// A handle opened with no access reads nothing: it only names what the path
// leads to once every link and junction is followed.
host::Bool Win32Host::finalFile(const char* path, host::FinalFile* file) {
    if (file == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    HANDLE handle = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return 0;
    }
    char name[32768];
    const DWORD length = ::GetFinalPathNameByHandleA(handle, name, sizeof name,
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool described =
        length != 0 && length < sizeof name && ::GetFileInformationByHandle(handle, &info) != 0;
    const DWORD type = ::GetFileType(handle);
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (!described) {
        ::SetLastError(error ? error : ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string final(name, length);
    if (final.rfind("\\\\?\\UNC\\", 0) == 0) {
        final = "\\\\" + final.substr(8);
    } else if (final.rfind("\\\\?\\", 0) == 0) {
        final = final.substr(4);
    }
    file->path = final;
    file->attributes = info.dwFileAttributes | (type == FILE_TYPE_DISK ? 0 : FILE_ATTRIBUTE_DEVICE);
    file->size = (static_cast<host::Qword>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return 1;
}

}  // namespace win32host
