// The registry, with the Win32 result codes (ERROR_SUCCESS or an error).
#pragma once

#include "host/types.h"

namespace host {

class Registry {
  public:
    virtual ~Registry() = default;

    [[nodiscard]] virtual Long RegOpenKeyExA(HKey key, const char* subKey, Dword options,
                                             Dword samDesired, HKey* result) = 0;
    [[nodiscard]] virtual Long RegCreateKeyExA(HKey key, const char* subKey, Dword reserved,
                                               char* keyClass, Dword options, Dword samDesired,
                                               void* securityAttributes, HKey* result,
                                               Dword* disposition) = 0;
    [[nodiscard]] virtual Long RegCloseKey(HKey key) = 0;
    [[nodiscard]] virtual Long RegQueryValueExA(HKey key, const char* valueName, Dword* reserved,
                                                Dword* type, Byte* data, Dword* dataSize) = 0;
    [[nodiscard]] virtual Long RegSetValueExA(HKey key, const char* valueName, Dword reserved,
                                              Dword type, const Byte* data, Dword dataSize) = 0;
    [[nodiscard]] virtual Long RegDeleteValueA(HKey key, const char* valueName) = 0;
    [[nodiscard]] virtual Long RegDeleteKeyExA(HKey key, const char* subKey, Dword samDesired,
                                               Dword reserved) = 0;
    [[nodiscard]] virtual Long RegEnumValueA(HKey key, Dword index, char* valueName,
                                             Dword* valueNameSize, Dword* reserved, Dword* type,
                                             Byte* data, Dword* dataSize) = 0;
    [[nodiscard]] virtual Long RegEnumKeyExA(HKey key, Dword index, char* name, Dword* nameSize,
                                             Dword* reserved, char* keyClass, Dword* classSize,
                                             void* lastWriteTime) = 0;
};

}  // namespace host
