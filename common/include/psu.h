// Volume flush: forces what the host has cached for a volume onto the device
// before the controller takes the volume back.
#pragma once

#include <string>

// `driveRoot` is a root such as "E:\" (it must end in a backslash). The
// volume is opened exclusively, or, when something else has it open (a
// sharing violation), with read and write sharing; the outcome is logged. 0
// when the volume was opened and flushed, -1 when it could not be opened.
[[nodiscard]] int flushVolume(const std::string& driveRoot);
