// Files, directories, the current directory and directory searches of the
// simulated host, over the machine's drive folders.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "file_sharing.h"
#include "registry_store.h"
#include "sim_host.h"
#include "sim_util.h"

namespace simhost {
namespace {

// A file of the machine opened through the host: it holds the sharing locks
// of its open (file_sharing.h) for as long as it is open. Opened with
// OpenMode::kWriteThrough, every flush of the stream also forces the file's
// data onto the disk, as FlushFileBuffers does on Windows; a fault planned
// for "FlushFileBuffers" makes that flush fail.
class SimFileBuffer : public std::filebuf {
  public:
    SimFileBuffer(std::string path, SharingLock lock, std::function<bool()> flushFails)
        : path_(std::move(path)), lock_(std::move(lock)), flushFails_(std::move(flushFails)) {}

    // Takes the locks of this open of a file it created.
    host::Dword holdLock(unsigned access, unsigned share) {
        return lock_.held() ? host::ERROR_SUCCESS : lock_.acquire(path_, access, share);
    }

  protected:
    int sync() override {
        if (std::filebuf::sync() != 0) {
            return -1;
        }
        if (!flushFails_) {
            return 0;
        }
        if (flushFails_()) {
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
    SharingLock lock_;
    std::function<bool()> flushFails_;  // empty: not written through
};

// The removable-disk class's policy: "Removable Disks: Deny write access".
const char* const kRemovableDiskPolicyKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\RemovableStorageDevices\\"
    "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";

// Hidden and system attributes live where Wine keeps them, so one fixture
// marks a file for both builds: the extended attribute "user.DOSATTRIB" with
// the attribute bits as "0x..." text. A name beginning with "." is hidden,
// as Wine shows it.
host::Dword storedDosAttributes(const std::string& path, bool followLink) {
    char text[32] = {};
    const ssize_t length = followLink
                               ? ::getxattr(path.c_str(), "user.DOSATTRIB", text, sizeof text - 1)
                               : ::lgetxattr(path.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
    if (length < 3 || text[0] != '0' || text[1] != 'x') {
        return 0;
    }
    return static_cast<host::Dword>(std::strtoul(text + 2, nullptr, 16)) &
           (host::FILE_ATTRIBUTE_HIDDEN | host::FILE_ATTRIBUTE_SYSTEM);
}

// The attributes Windows would show for the POSIX file `path` with status
// `st`: a folder, a file, or (FIFOs, sockets, device nodes) a device; read
// only without any write permission bit, as Wine shows it; a symbolic link
// (`st` then describes the link's target) is a reparse point.
host::Dword attributesOf(const std::string& path, const struct stat& st, bool link) {
    host::Dword attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        attributes |= host::FILE_ATTRIBUTE_DIRECTORY;
    } else if (!S_ISREG(st.st_mode)) {
        attributes |= host::FILE_ATTRIBUTE_DEVICE;
    } else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        attributes |= host::FILE_ATTRIBUTE_READONLY;
    }
    if (link) {
        attributes |= host::FILE_ATTRIBUTE_REPARSE_POINT;
    }
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 1 && name[0] == '.' && name != "..") {
        attributes |= host::FILE_ATTRIBUTE_HIDDEN;
    }
    attributes |= storedDosAttributes(path, !link);
    return attributes == 0 ? host::FILE_ATTRIBUTE_NORMAL : attributes;
}

class SearchObject : public SimObject {
  public:
    std::vector<host::FindData> entries;
    size_t next = 0;
};

}  // namespace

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
    return attributesOf(resolved, st, false);
}

bool SimHost::removableWritesDenied(const std::string& posixPath) const {
    const Drive* on = nullptr;
    const std::vector<Drive> drives = machine_.drives();
    for (const Drive& d : drives) {
        const bool under =
            d.folder == "/" || posixPath == d.folder || posixPath.rfind(d.folder + "/", 0) == 0;
        if (under && (on == nullptr || d.folder.size() > on->folder.size())) {
            on = &d;
        }
    }
    if (on == nullptr || on->type != host::DRIVE_REMOVABLE) {
        return false;
    }
    RegistryStore store;
    (void)loadRegistryFile(machine_.registryFile(), &store);
    RegistryKey* policy = store.find(kRemovableDiskPolicyKey);
    RegistryValue* value = policy != nullptr ? policy->findValue("Deny_Write") : nullptr;
    if (value == nullptr || value->type != host::REG_DWORD || value->data.size() != 4) {
        return false;
    }
    return value->data[0] != 0 || value->data[1] != 0 || value->data[2] != 0 || value->data[3] != 0;
}

host::Bool SimHost::CreateDirectoryA(const char* path, void* securityAttributes) {
    if (injectFault("CreateDirectoryA")) {
        return 0;
    }
    std::string resolved = resolve(path ? path : "");
    if (resolved.empty()) {
        threadLastError = host::ERROR_PATH_NOT_FOUND;
        return 0;
    }
    if (removableWritesDenied(resolved)) {
        threadLastError = host::ERROR_ACCESS_DENIED;
        return 0;
    }
    if (::mkdir(resolved.c_str(), 0755) != 0) {
        threadLastError = errno == ENOENT ? host::ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno);
        return 0;
    }
    // The owner a descriptor names, or the creator's own.
    const SimDescriptor* descriptor = descriptorOf(securityAttributes);
    recordFileOwner(resolved, descriptor != nullptr && !descriptor->owner.str().empty()
                                  ? descriptor->owner.str()
                                  : defaultOwner(account_));
    return 1;
}

host::Bool SimHost::DeleteFileA(const char* path) {
    if (injectFault("DeleteFileA")) {
        return 0;
    }
    std::string resolved = resolve(path ? path : "");
    if (!resolved.empty() && removableWritesDenied(resolved)) {
        threadLastError = host::ERROR_ACCESS_DENIED;
        return 0;
    }
    if (!resolved.empty() &&
        (threadLastError = sharingAllows(resolved, kShareDelete)) != host::ERROR_SUCCESS) {
        return 0;
    }
    if (resolved.empty() || ::unlink(resolved.c_str()) != 0) {
        threadLastError =
            resolved.empty() ? host::ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno);
        return 0;
    }
    recordFileOwner(resolved, sid::kAdministrators);  // forgets another owner
    return 1;
}

// rename(2) replaces a file in one step, as MOVEFILE_REPLACE_EXISTING does;
// without that flag an existing target is refused first. Write-through
// forces the folder that holds the new name onto the disk.
host::Bool SimHost::MoveFileExA(const char* existing, const char* newName, host::Dword flags) {
    if (injectFault("MoveFileExA")) {
        return 0;
    }
    const std::string from = resolve(existing ? existing : "");
    const std::string to = resolve(newName ? newName : "");
    if (from.empty() || to.empty()) {
        threadLastError = host::ERROR_PATH_NOT_FOUND;
        return 0;
    }
    if (removableWritesDenied(from) || removableWritesDenied(to)) {
        threadLastError = host::ERROR_ACCESS_DENIED;
        return 0;
    }
    struct stat st;
    if ((flags & host::MOVEFILE_REPLACE_EXISTING) == 0 && ::lstat(to.c_str(), &st) == 0) {
        threadLastError = host::ERROR_ALREADY_EXISTS;
        return 0;
    }
    // The file moved, and one it replaces, are opened for deletion.
    for (const std::string* file : {&from, &to}) {
        if ((threadLastError = sharingAllows(*file, kShareDelete)) != host::ERROR_SUCCESS) {
            return 0;
        }
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        threadLastError = win32ErrorFromErrno(errno);
        return 0;
    }
    moveFileOwner(from, to);
    if ((flags & host::MOVEFILE_WRITE_THROUGH) != 0) {
        const std::string folder = to.substr(0, std::max<size_t>(to.rfind('/'), 1));
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || ::fsync(fd) != 0) {
            threadLastError = win32ErrorFromErrno(errno);
            if (fd >= 0) {
                ::close(fd);
            }
            return 0;
        }
        ::close(fd);
    }
    return 1;
}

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
    // CreateFileA does not open a directory as a file.
    struct stat st;
    const bool existed = ::stat(resolved.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) {
        threadLastError = host::ERROR_ACCESS_DENIED;
        return nullptr;
    }
    std::ios::openmode flags = std::ios::binary;
    unsigned access = kShareWrite;
    unsigned share = kShareAll;
    switch (mode) {
        case host::OpenMode::kWriteTruncate:
        case host::OpenMode::kWriteThrough:
            flags |= std::ios::out | std::ios::trunc;
            break;
        case host::OpenMode::kAppend:
            flags |= std::ios::out | std::ios::app;
            break;
        case host::OpenMode::kRead:
            flags |= std::ios::in;
            access = kShareRead;
            break;
        case host::OpenMode::kReadDenyWrite:
            flags |= std::ios::in;
            access = kShareRead;
            share = kShareRead;
            break;
    }
    const bool writes = access == kShareWrite;
    if (writes && removableWritesDenied(resolved)) {
        threadLastError = host::ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // An existing file is checked against the other opens before anything
    // of it changes (a truncation included); a new one has no other opens.
    SharingLock lock;
    if (existed) {
        if (host::Dword error = lock.acquire(resolved, access, share);
            error != host::ERROR_SUCCESS) {
            threadLastError = error;
            return nullptr;
        }
    }
    std::function<bool()> flushFails;
    if (mode == host::OpenMode::kWriteThrough) {
        flushFails = [this] { return injectFault("FlushFileBuffers"); };
    }
    auto buffer = std::make_unique<SimFileBuffer>(resolved, std::move(lock), std::move(flushFails));
    errno = 0;
    if (buffer->open(resolved, flags) == nullptr) {
        threadLastError = errno ? win32ErrorFromErrno(errno) : host::ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // A new file is its creator's; one written over keeps its owner.
    if (!existed && writes) {
        recordFileOwner(resolved, defaultOwner(account_));
        (void)buffer->holdLock(access, share);  // nobody else had it open
    }
    return buffer;
}

host::Handle SimHost::FindFirstFileA(const char* pattern, host::FindData* data) {
    if (injectFault("FindFirstFileA")) {
        return host::INVALID_HANDLE_VALUE;
    }
    std::string text = pattern ? pattern : "";
    size_t cut = text.find_last_of("\\/");
    std::string directory = cut == std::string::npos ? "." : text.substr(0, cut + 1);
    std::string mask = cut == std::string::npos ? text : text.substr(cut + 1);
    std::string folder = resolve(directory);
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (dir == nullptr) {
        SetLastError(host::ERROR_PATH_NOT_FOUND);
        return host::INVALID_HANDLE_VALUE;
    }
    // "*.*" is "everything" on Windows, names without a dot included.
    bool everything = mask == "*" || mask == "*.*";
    auto search = std::make_shared<SearchObject>();
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (!everything && ::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) != 0) {
            continue;
        }
        // A link is listed as Windows lists one: a reparse point of size 0
        // that is a folder when its target is one (a dangling link is a file).
        struct stat st;
        std::string full = folder + "/" + name;
        if (::lstat(full.c_str(), &st) != 0) {
            continue;
        }
        const bool link = S_ISLNK(st.st_mode);
        if (link) {
            struct stat target;
            const bool folderTarget = ::stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
            st.st_mode = folderTarget ? S_IFDIR : S_IFREG | S_IWUSR;
            st.st_size = 0;
        }
        host::FindData found;
        found.dwFileAttributes = attributesOf(full, st, link);
        found.nFileSizeHigh =
            static_cast<host::Dword>(static_cast<std::uint64_t>(st.st_size) >> 32);
        found.nFileSizeLow = static_cast<host::Dword>(st.st_size);
        std::strncpy(found.cFileName, name.c_str(), sizeof found.cFileName - 1);
        search->entries.push_back(found);
    }
    ::closedir(dir);
    if (search->entries.empty()) {
        SetLastError(host::ERROR_FILE_NOT_FOUND);
        return host::INVALID_HANDLE_VALUE;
    }
    if (data) {
        *data = search->entries[0];
    }
    search->next = 1;
    return handles_.add(search);
}

host::Bool SimHost::FindNextFileA(host::Handle searchHandle, host::FindData* data) {
    if (injectFault("FindNextFileA")) {
        return 0;
    }
    auto search = handles_.getAs<SearchObject>(searchHandle);
    if (!search) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    if (search->next >= search->entries.size()) {
        SetLastError(host::ERROR_NO_MORE_FILES);
        return 0;
    }
    if (data) {
        *data = search->entries[search->next];
    }
    ++search->next;
    return 1;
}

host::Bool SimHost::FindClose(host::Handle searchHandle) {
    if (injectFault("FindClose")) {
        return 0;
    }
    if (!handles_.getAs<SearchObject>(searchHandle)) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    return CloseHandle(searchHandle);
}

host::Bool SimHost::GetFileAttributesExA(const char* path, int infoLevel,
                                         host::FileAttributeData* data) {
    if (injectFault("GetFileAttributesExA")) {
        return 0;
    }
    if (infoLevel != host::GetFileExInfoStandard || data == nullptr) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string resolved = resolve(path ? path : "");
    struct stat st;
    if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0) {
        SetLastError(resolved.empty() ? host::ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno));
        return 0;
    }
    const bool directory = S_ISDIR(st.st_mode);
    const auto size = directory ? 0ULL : static_cast<unsigned long long>(st.st_size);
    data->dwFileAttributes = attributesOf(resolved, st, false);
    data->nFileSizeHigh = static_cast<host::Dword>(size >> 32);
    data->nFileSizeLow = static_cast<host::Dword>(size & 0xFFFFFFFFu);
    return 1;
}

// realpath and stat never open what they examine, so a FIFO does not block.
host::Bool SimHost::finalFile(const char* path, host::FinalFile* file) {
    if (injectFault("finalFile")) {
        return 0;
    }
    if (file == nullptr) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string resolved = resolve(path ? path : "");
    char* real = resolved.empty() ? nullptr : ::realpath(resolved.c_str(), nullptr);
    struct stat st;
    if (real == nullptr || ::stat(real, &st) != 0) {
        SetLastError(resolved.empty() ? host::ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno));
        std::free(real);
        return 0;
    }
    file->path = toWindows(real);
    file->attributes = attributesOf(real, st, false);
    file->size = S_ISREG(st.st_mode) ? static_cast<host::Qword>(st.st_size) : 0;
    std::free(real);
    return 1;
}

// The kernel copies the data from file to file (copy_file_range), as the
// system's own cp does, instead of a round trip through a buffer of ours.
// Faults are planned on the same calls as for a copy through the streams:
// two opens ("openFileBuffer", source first) and one "FlushFileBuffers".
host::CopyOutcome SimHost::copyFileRange(const std::string& source, std::uint64_t offset,
                                         std::uint64_t limit, const std::string& target,
                                         std::uint64_t& copied) {
    copied = 0;
    auto fail = [](int fd, host::Dword error, host::CopyOutcome outcome) {
        threadLastError = error;
        if (fd >= 0) {
            ::close(fd);
        }
        return outcome;
    };
    if (injectFault("openFileBuffer")) {
        return host::CopyOutcome::kSourceUnreadable;
    }
    const std::string from = resolve(source);
    const int in = from.empty() ? -1 : ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return fail(-1, from.empty() ? host::ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno),
                    host::CopyOutcome::kSourceUnreadable);
    }
    if (injectFault("openFileBuffer")) {
        ::close(in);
        return host::CopyOutcome::kTargetUnwritable;
    }
    const std::string to = resolve(target);
    // The target is opened for writing, as by openFileBuffer: the policy and
    // the other opens of an existing target are asked before it is truncated.
    SharingLock targetLock;
    if (!to.empty()) {
        struct stat st;
        host::Dword refused = removableWritesDenied(to) ? host::ERROR_ACCESS_DENIED
                              : ::stat(to.c_str(), &st) == 0
                                  ? targetLock.acquire(to, kShareWrite, kShareAll)
                                  : host::ERROR_SUCCESS;
        if (refused != host::ERROR_SUCCESS) {
            return fail(in, refused, host::CopyOutcome::kTargetUnwritable);
        }
    }
    const int out =
        to.empty() ? -1 : ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        return fail(in, to.empty() ? host::ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno),
                    host::CopyOutcome::kTargetUnwritable);
    }
    auto position = static_cast<off64_t>(offset);
    bool written = true;
    bool kernelCopy = true;
    std::vector<char> buffer;
    while (copied < limit) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(limit - copied, 1 << 30));
        ssize_t moved = -1;
        if (kernelCopy) {
            moved = ::copy_file_range(in, &position, out, nullptr, want, 0);
            if (moved < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;  // file systems that cannot: read and write
                continue;
            }
        } else {
            buffer.resize(0x100000);
            const ssize_t got = ::pread(in, buffer.data(), std::min(want, buffer.size()), position);
            moved = got > 0 && ::write(out, buffer.data(), static_cast<std::size_t>(got)) != got
                        ? -1
                        : got;
            position += moved > 0 ? moved : 0;
        }
        if (moved < 0) {
            written = false;
            break;
        }
        if (moved == 0) {
            break;
        }
        copied += static_cast<std::uint64_t>(moved);
    }
    ::close(in);
    if (!written) {
        return fail(out, win32ErrorFromErrno(errno), host::CopyOutcome::kTargetUnwritable);
    }
    if (injectFault("FlushFileBuffers")) {
        ::close(out);
        return host::CopyOutcome::kTargetUnwritable;
    }
    if (::fsync(out) != 0) {
        return fail(out, win32ErrorFromErrno(errno), host::CopyOutcome::kTargetUnwritable);
    }
    return ::close(out) == 0
               ? host::CopyOutcome::kCopied
               : fail(-1, win32ErrorFromErrno(errno), host::CopyOutcome::kTargetUnwritable);
}

}  // namespace simhost
