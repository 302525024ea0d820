// The sharing rules of Windows files, kept between all processes of one
// simulated machine. On Windows an open names what it does with the file
// (read, write, delete) and what it lets later opens do (its share mode); an
// open that asks for what an earlier one does not share, or that refuses
// what an earlier one is already doing, fails with a sharing violation. Here
// each open takes shared locks (open file description locks, which belong to
// the open and go with its close or its process) on bytes far past any end of
// file: one for each thing it does and one for each thing it refuses others.
// A new open tests the bytes it would conflict with.
#pragma once

#include <string>

#include "host/types.h"

namespace simhost {

// What an open does with a file, and what it lets others do (a share mode).
enum SharingBits : unsigned {
    kShareRead = 1,
    kShareWrite = 2,
    kShareDelete = 4,
    kShareAll = kShareRead | kShareWrite | kShareDelete,
};

// The locks of one open of an existing file, held until destroyed.
class SharingLock {
  public:
    SharingLock() = default;
    ~SharingLock();
    SharingLock(SharingLock&& other) noexcept;
    SharingLock& operator=(SharingLock&& other) noexcept;
    SharingLock(const SharingLock&) = delete;
    SharingLock& operator=(const SharingLock&) = delete;

    // Takes the locks of an open of `posixPath` that does `access` and lets
    // others do `share`. ERROR_SUCCESS, ERROR_SHARING_VIOLATION when another
    // open conflicts (nothing is then held), or the error of opening it.
    host::Dword acquire(const std::string& posixPath, unsigned access, unsigned share);
    bool held() const { return fd_ >= 0; }

  private:
    void release();
    int fd_ = -1;
};

// Whether an operation that does `access` once, without an open that lasts
// (a delete, a rename), may do so now: ERROR_SUCCESS, or
// ERROR_SHARING_VIOLATION when an open refuses it. A file that does not exist
// conflicts with nothing.
host::Dword sharingAllows(const std::string& posixPath, unsigned access);

}  // namespace simhost
