// Windows paths on the simulated machine: a drive letter stands for the
// folder of that drive (drives.txt), backslashes for slashes.
#pragma once

#include <string>

#include "machine.h"

namespace simtool {

// The POSIX path of `windowsPath`; empty when it names no drive of the machine.
std::string posixPathOf(const simhost::Machine& machine, const std::string& windowsPath);

}  // namespace simtool
