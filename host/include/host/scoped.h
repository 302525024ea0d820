// Owners for the handles the seam hands out: a registry key, a kernel handle,
// a directory or volume search, a loaded library, a block of the system's, a
// device list and a device notification each close exactly once, through
// host::get(), when their owner goes out of scope. Owners declared one after
// the other close in reverse order, so a block's scope order is its release
// order. A close whose outcome matters is asked for with close().
#pragma once

#include "host/host.h"

namespace host {

template <typename Traits>
class Scoped {
  public:
    using Value = typename Traits::Value;

    Scoped() noexcept = default;
    explicit Scoped(Value value) noexcept : value_(value) {}
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    Scoped(Scoped&& other) noexcept : value_(other.release()) {}
    Scoped& operator=(Scoped&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~Scoped() { reset(); }

    [[nodiscard]] Value get() const noexcept { return value_; }
    [[nodiscard]] bool valid() const noexcept { return Traits::isValid(value_); }
    explicit operator bool() const noexcept { return valid(); }

    // For a seam function that returns the value through a pointer; an owned
    // value is released first.
    [[nodiscard]] Value* receive() noexcept {
        reset();
        return &value_;
    }

    // Gives the value up without closing it.
    [[nodiscard]] Value release() noexcept {
        Value value = value_;
        value_ = Traits::invalid();
        return value;
    }

    // Closes an owned value and takes `value` in its place. The close is
    // release only: an owner that needs the outcome calls close() instead.
    void reset(Value value = Traits::invalid()) noexcept {
        if (Traits::isValid(value_)) {
            (void)Traits::close(value_);
        }
        value_ = value;
    }

    // Closes now and tells whether the close succeeded; the owner is empty
    // after a successful close and keeps the value after a failed one. An
    // empty owner has nothing to close and succeeds.
    [[nodiscard]] bool close() noexcept {
        if (!Traits::isValid(value_)) {
            return true;
        }
        if (!Traits::close(value_)) {
            return false;
        }
        value_ = Traits::invalid();
        return true;
    }

  private:
    Value value_ = Traits::invalid();
};

// A registry key from RegOpenKeyExA / RegCreateKeyExA. The predefined roots
// are never owned.
struct KeyTraits {
    using Value = HKey;
    static Value invalid() noexcept { return nullptr; }
    static bool isValid(Value key) noexcept { return key != nullptr; }
    static bool close(Value key) noexcept {
        return get().RegCloseKey(key) == static_cast<Long>(ERROR_SUCCESS);
    }
};

// A kernel handle (file, volume, event, thread, process). CreateFileA fails
// with INVALID_HANDLE_VALUE, the others with null: neither is closed.
struct HandleTraits {
    using Value = Handle;
    static Value invalid() noexcept { return nullptr; }
    static bool isValid(Value handle) noexcept {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }
    static bool close(Value handle) noexcept { return get().CloseHandle(handle) != 0; }
};

// A directory search from FindFirstFileA, closed with FindClose.
struct FindTraits {
    using Value = Handle;
    static Value invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool isValid(Value search) noexcept {
        return search != nullptr && search != INVALID_HANDLE_VALUE;
    }
    static bool close(Value search) noexcept { return get().FindClose(search) != 0; }
};

// A library from LoadLibraryA, released with FreeLibrary.
struct LibraryTraits {
    using Value = Module;
    static Value invalid() noexcept { return nullptr; }
    static bool isValid(Value module) noexcept { return module != nullptr; }
    static bool close(Value module) noexcept { return get().FreeLibrary(module) != 0; }
};

// A block of the system's (a security descriptor), released with LocalFree.
struct LocalTraits {
    using Value = void*;
    static Value invalid() noexcept { return nullptr; }
    static bool isValid(Value memory) noexcept { return memory != nullptr; }
    static bool close(Value memory) noexcept { return get().LocalFree(memory) == nullptr; }
};

// A volume search from FindFirstVolumeA, closed with FindVolumeClose.
struct VolumeFindTraits {
    using Value = Handle;
    static Value invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool isValid(Value search) noexcept {
        return search != nullptr && search != INVALID_HANDLE_VALUE;
    }
    static bool close(Value search) noexcept { return get().FindVolumeClose(search) != 0; }
};

// A device list from SetupDiGetClassDevsExA, which fails with
// INVALID_HANDLE_VALUE; destroyed with SetupDiDestroyDeviceInfoList.
struct DevInfoTraits {
    using Value = HDevInfo;
    static Value invalid() noexcept { return reinterpret_cast<HDevInfo>(INVALID_HANDLE_VALUE); }
    static bool isValid(Value set) noexcept { return set != nullptr && set != invalid(); }
    static bool close(Value set) noexcept { return get().SetupDiDestroyDeviceInfoList(set) != 0; }
};

// A registration from RegisterDeviceNotificationA, ended with
// UnregisterDeviceNotification.
struct DevNotifyTraits {
    using Value = HDevNotify;
    static Value invalid() noexcept { return nullptr; }
    static bool isValid(Value notify) noexcept { return notify != nullptr; }
    static bool close(Value notify) noexcept {
        return get().UnregisterDeviceNotification(notify) != 0;
    }
};

// A boundary descriptor from CreateBoundaryDescriptorW, released with
// DeleteBoundaryDescriptor. AddSIDToBoundaryDescriptor may move it: hand it
// over with release() and take the address it leaves back with reset().
struct BoundaryTraits {
    using Value = Handle;
    static Value invalid() noexcept { return nullptr; }
    static bool isValid(Value boundary) noexcept { return boundary != nullptr; }
    static bool close(Value boundary) noexcept {
        get().DeleteBoundaryDescriptor(boundary);
        return true;
    }
};

// A private namespace from CreatePrivateNamespaceW / OpenPrivateNamespaceW,
// closed with ClosePrivateNamespace without destroying it: it lives on while
// another process has it open.
struct NamespaceTraits {
    using Value = Handle;
    static Value invalid() noexcept { return nullptr; }
    static bool isValid(Value privateNamespace) noexcept { return privateNamespace != nullptr; }
    static bool close(Value privateNamespace) noexcept {
        return get().ClosePrivateNamespace(privateNamespace, 0) != 0;
    }
};

using ScopedKey = Scoped<KeyTraits>;
using ScopedHandle = Scoped<HandleTraits>;
using ScopedFind = Scoped<FindTraits>;
using ScopedLibrary = Scoped<LibraryTraits>;
using ScopedLocal = Scoped<LocalTraits>;
using ScopedVolumeFind = Scoped<VolumeFindTraits>;
using ScopedDevInfo = Scoped<DevInfoTraits>;
using ScopedDevNotify = Scoped<DevNotifyTraits>;
using ScopedBoundary = Scoped<BoundaryTraits>;
using ScopedNamespace = Scoped<NamespaceTraits>;

}  // namespace host
