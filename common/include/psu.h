// Volume flush: forces what the host has cached for a volume onto the device
// before the controller takes the volume back.
#pragma once

#include <string>

// `driveRoot` is a root such as "E:\" (it must end in a backslash). 0 when
// the volume was flushed, -1 when it could not be opened.
[[nodiscard]] int flushVolume(const std::string& driveRoot);
