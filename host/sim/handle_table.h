// Kernel objects of the simulated host (processes, searches, later events and
// threads) behind opaque handles, as Windows hands them out.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/types.h"

namespace simhost {

class SimObject {
  public:
    virtual ~SimObject() = default;
    // As WaitForSingleObject on this object.
    virtual host::Dword wait(host::Dword) { return host::WAIT_FAILED; }
    // Whether what a wait on this object waits for happens in another
    // process (see MachineInfo::otherProcessChanceMs).
    virtual bool endedElsewhere() const { return false; }
    // For such an object: of the real time `chance` that waits on the
    // virtual clock give it, what is left; and the spending of it.
    virtual host::Dword chanceLeft(host::Dword chance) const { return chance; }
    virtual void spendChance(host::Dword) {}
};

// An open file or the null device (CreateFileA), over a file descriptor of
// the host that no child inherits by itself: a child started with it as a
// standard handle gets a copy only when the handle was made inheritable.
class FileObject : public SimObject {
  public:
    FileObject(int fd, std::string name, bool inheritable)
        : fd(fd), name(std::move(name)), inheritable(inheritable) {}
    ~FileObject() override;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    const int fd;
    const std::string name;  // as it was opened, for the processes log
    const bool inheritable;
};

class HandleTable {
  public:
    host::Handle add(std::shared_ptr<SimObject> object);
    std::shared_ptr<SimObject> get(host::Handle handle) const;
    bool close(host::Handle handle);

    template <typename T>
    std::shared_ptr<T> getAs(host::Handle handle) const {
        return std::dynamic_pointer_cast<T>(get(handle));
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::uintptr_t, std::shared_ptr<SimObject>> objects_;
    std::uintptr_t next_ = 0x100;
};

}  // namespace simhost
