// The registry: one-to-one forwarding to Win32. Seam headers first (see
// types.h).
#include "win32_host.h"

#include "native.h"

namespace win32host {

// The status is the Win32 error code itself; registry calls report through the return value.
// result is written only on ERROR_SUCCESS, so on failure the caller's key is left as it was.
host::Long Win32Host::RegOpenKeyExA(host::HKey key, const char* subKey, host::Dword options,
                                    host::Dword samDesired, host::HKey* result) {
    HKEY opened = nullptr;
    LONG status = ::RegOpenKeyExA(native(key), subKey, options, samDesired, &opened);
    if (status == ERROR_SUCCESS) {
        *result = seam(opened);
    }
    return status;
}

// Every key obtained from RegOpenKeyExA or RegCreateKeyExA must be closed here. Predefined roots
// need no closing.
host::Long Win32Host::RegCloseKey(host::HKey key) {
    return ::RegCloseKey(native(key));
}

// A null data with a non-null dataSize asks only for the size. A buffer that is too small yields
// ERROR_MORE_DATA and the needed byte count in dataSize.
host::Long Win32Host::RegQueryValueExA(host::HKey key, const char* valueName, host::Dword* reserved,
                                       host::Dword* type, host::Byte* data, host::Dword* dataSize) {
    return ::RegQueryValueExA(native(key), valueName, reinterpret_cast<LPDWORD>(reserved),
                              reinterpret_cast<LPDWORD>(type), data,
                              reinterpret_cast<LPDWORD>(dataSize));
}

host::Long Win32Host::RegCreateKeyExA(host::HKey key, const char* subKey, host::Dword reserved,
                                      char* keyClass, host::Dword options, host::Dword samDesired,
                                      void* securityAttributes, host::HKey* result,
                                      host::Dword* disposition) {
    // The native key and disposition are collected locally and copied out only on success.
    // disposition may be null.
    HKEY created = nullptr;
    DWORD how = 0;
    LONG status =
        ::RegCreateKeyExA(native(key), subKey, reserved, keyClass, options, samDesired,
                          static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), &created, &how);
    // On success how is REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY, letting a caller tell a
    // fresh key from an existing one.
    if (status == ERROR_SUCCESS) {
        *result = seam(created);
        if (disposition != nullptr) {
            *disposition = how;
        }
    }
    return status;
}

host::Long Win32Host::RegSetValueExA(host::HKey key, const char* valueName, host::Dword reserved,
                                     host::Dword type, const host::Byte* data,
                                     host::Dword dataSize) {
    // For string types dataSize must count the terminating null. For example, "abc" as REG_SZ is 4
    // bytes.
    return ::RegSetValueExA(native(key), valueName, reserved, type, data, dataSize);
}

host::Long Win32Host::RegDeleteValueA(host::HKey key, const char* valueName) {
    return ::RegDeleteValueA(native(key), valueName);
}

host::Long Win32Host::RegDeleteKeyExA(host::HKey key, const char* subKey, host::Dword samDesired,
                                      host::Dword reserved) {
    // samDesired picks the 32- or 64-bit registry view. The key must have no subkeys, or the call
    // fails.
    return ::RegDeleteKeyExA(native(key), subKey, samDesired, reserved);
}

host::Long Win32Host::RegEnumValueA(host::HKey key, host::Dword index, char* valueName,
                                    host::Dword* valueNameSize, host::Dword* reserved,
                                    host::Dword* type, host::Byte* data, host::Dword* dataSize) {
    // Callers step index from 0 until ERROR_NO_MORE_ITEMS. valueNameSize goes in as the buffer's
    // character count and comes back as the name length without its terminator.
    return ::RegEnumValueA(native(key), index, valueName, reinterpret_cast<LPDWORD>(valueNameSize),
                           reinterpret_cast<LPDWORD>(reserved), reinterpret_cast<LPDWORD>(type),
                           data, reinterpret_cast<LPDWORD>(dataSize));
}

host::Long Win32Host::RegEnumKeyExA(host::HKey key, host::Dword index, char* name,
                                    host::Dword* nameSize, host::Dword* reserved, char* keyClass,
                                    host::Dword* classSize, void* lastWriteTime) {
    // lastWriteTime must be null or point to a FILETIME, which the cast hands straight to Win32.
    return ::RegEnumKeyExA(native(key), index, name, reinterpret_cast<LPDWORD>(nameSize),
                           reinterpret_cast<LPDWORD>(reserved), keyClass,
                           reinterpret_cast<LPDWORD>(classSize),
                           static_cast<PFILETIME>(lastWriteTime));
}

}  // namespace win32host
