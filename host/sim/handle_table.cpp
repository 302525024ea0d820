#include "handle_table.h"

#include <unistd.h>

namespace simhost {

FileObject::~FileObject() {
    if (fd >= 0) {
        ::close(fd);
    }
}

host::Handle HandleTable::add(std::shared_ptr<SimObject> object) {
    std::lock_guard lock(mutex_);
    std::uintptr_t value = next_;
    next_ += 4;
    objects_[value] = std::move(object);
    return reinterpret_cast<host::Handle>(value);
}

std::shared_ptr<SimObject> HandleTable::get(host::Handle handle) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == objects_.end() ? nullptr : it->second;
}

bool HandleTable::close(host::Handle handle) {
    std::lock_guard lock(mutex_);
    return objects_.erase(reinterpret_cast<std::uintptr_t>(handle)) != 0;
}

}  // namespace simhost
