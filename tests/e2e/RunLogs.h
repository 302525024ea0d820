// The logs a run leaves, read alike for both builds: the Windows build ends
// its lines with CR LF.
#pragma once

#include <string>
#include <vector>

#include "ProgramRun.h"

// The lines of `text`, without their line ends.
std::vector<std::string> lines(const std::string& text);

// The log file `name` in the package folder, every line ended by "\n".
std::string logFile(const Workspace& w, const std::string& name);

// The component log (CPLDRIX.log).
std::string componentLog(const Workspace& w);
