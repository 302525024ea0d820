// The registry, with the Win32 result codes (ERROR_SUCCESS or an error).
#pragma once

#include "host/types.h"

namespace host {

class Registry {
public:
    virtual ~Registry() = default;

    virtual Long RegOpenKeyExA(HKey key, const char* subKey, Dword options, Dword samDesired,
                               HKey* result) = 0;
    virtual Long RegCloseKey(HKey key) = 0;
    virtual Long RegQueryValueExA(HKey key, const char* valueName, Dword* reserved, Dword* type,
                                  Byte* data, Dword* dataSize) = 0;
};

}  // namespace host
