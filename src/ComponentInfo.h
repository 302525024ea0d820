// The driver's record of the component it reports on; the result documents
// are written from it.
#pragma once

#include <string>

struct ComponentInfo {
    std::string componentId;
    std::string displayName;
    std::string version;
    int status = 0;
    std::string message;
};
