// Conversions between the seam's opaque handles and the native ones, shared by
// the real host's translation units. Include after win32_host.h (see types.h).
#pragma once

#include <windows.h>

#include "host/types.h"

namespace win32host {

inline HANDLE native(host::Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}
// INVALID_HANDLE_VALUE has the same value on both sides.
inline host::Handle seam(HANDLE handle) {
    return reinterpret_cast<host::Handle>(handle);
}
inline HKEY native(host::HKey key) {
    return reinterpret_cast<HKEY>(key);
}
inline host::HKey seam(HKEY key) {
    return reinterpret_cast<host::HKey>(key);
}
inline HMODULE native(host::Module module) {
    return reinterpret_cast<HMODULE>(module);
}

}  // namespace win32host
