// cpldrix-sim's commands run inside another program: the test programs
// prepare their machines and packages with them. Each start of cpldrix-sim
// would be a start of the build's program, under the sanitizers a costly
// one, and would check nothing the tool's own tests do not.
#pragma once

#include <string>

#include "commands.h"

namespace simtool {

struct Outcome {
    int exitStatus = 0;
    std::string standardOutput;
    std::string standardError;
};

// Runs the command `args` (its name first) as cpldrix-sim would run it with
// CPLDRIX_MACHINE=`machine` in the folder `folder`, its output captured. The
// machine variable, the current folder and the standard streams are the
// caller's again afterwards, also when the command throws. A package made
// here calls this build's cpldrix-sim from its installer, as one the program
// made would. An unknown command exits with 2, as in the program.
Outcome runInProcess(const std::string& machine, const std::string& folder, const Args& args);

}  // namespace simtool
