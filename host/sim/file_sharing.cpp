#include "file_sharing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "sim_host.h"

namespace simhost {
namespace {

// Far past the end of any file the machine holds, and the same for every
// process: byte kBase + bit index marks "does it", kBase + 8 + index
// "refuses it to others".
constexpr off_t kBase = 0x7FFFFFFF00000000LL;
constexpr unsigned kKinds[] = {kShareRead, kShareWrite, kShareDelete};

off_t doesByte(unsigned index) {
    return kBase + static_cast<off_t>(index);
}
off_t refusesByte(unsigned index) {
    return kBase + 8 + static_cast<off_t>(index);
}

struct flock oneByte(short type, off_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

bool lockShared(int fd, off_t byte) {
    struct flock lock = oneByte(F_RDLCK, byte);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether an open other than `fd`'s holds a lock on `byte`.
bool othersHold(int fd, off_t byte) {
    struct flock lock = oneByte(F_WRLCK, byte);
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Whether another open refuses what `access` does, or does what `share`
// leaves out.
bool conflicts(int fd, unsigned access, unsigned share) {
    for (unsigned index = 0; index < 3; ++index) {
        const unsigned kind = kKinds[index];
        if (((access & kind) != 0 && othersHold(fd, refusesByte(index))) ||
            ((share & kind) == 0 && othersHold(fd, doesByte(index)))) {
            return true;
        }
    }
    return false;
}

}  // namespace

SharingLock::~SharingLock() {
    release();
}

SharingLock::SharingLock(SharingLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SharingLock& SharingLock::operator=(SharingLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void SharingLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // the locks go with the open
        fd_ = -1;
    }
}

host::Dword SharingLock::acquire(const std::string& posixPath, unsigned access, unsigned share) {
    release();
    const int fd = ::open(posixPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return win32ErrorFromErrno(errno);
    }
    // Locks first, test after: of two opens that conflict, at least one
    // sees the other.
    bool locked = true;
    for (unsigned index = 0; index < 3; ++index) {
        const unsigned kind = kKinds[index];
        if ((access & kind) != 0) {
            locked = locked && lockShared(fd, doesByte(index));
        }
        if ((share & kind) == 0) {
            locked = locked && lockShared(fd, refusesByte(index));
        }
    }
    if (!locked) {
        const int error = errno;
        ::close(fd);
        return win32ErrorFromErrno(error);
    }
    if (conflicts(fd, access, share)) {
        ::close(fd);
        return host::ERROR_SHARING_VIOLATION;
    }
    fd_ = fd;
    return host::ERROR_SUCCESS;
}

host::Dword sharingAllows(const std::string& posixPath, unsigned access) {
    const int fd = ::open(posixPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return host::ERROR_SUCCESS;
    }
    const bool refused = conflicts(fd, access, kShareAll);
    ::close(fd);
    return refused ? host::ERROR_SHARING_VIOLATION : host::ERROR_SUCCESS;
}

}  // namespace simhost
