// Environment variables and the Windows version.
#pragma once

#include "host/types.h"

namespace host {

class Environment {
  public:
    virtual ~Environment() = default;

    // As GetEnvironmentVariableA: the length without the terminator when the
    // value fits, the needed size when it does not, 0 when it is not set.
    [[nodiscard]] virtual Dword GetEnvironmentVariableA(const char* name, char* buffer,
                                                        Dword size) = 0;
    // As GetVersion: major in the lowest byte, minor in the second, build above.
    virtual Dword GetVersion() = 0;
};

}  // namespace host
