// cpldrix-sim on a case's machine: the controller the program talks to, the
// package the controller's tool writes, and the controller's request log.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ProgramRun.h"

// Runs cpldrix-sim with `args` in the case's folder, on the case's machine.
RunResult sim(const Workspace& w, const std::vector<std::string>& args);

// A machine with a healthy controller. init starts a machine on the real
// clock; the program's pauses stay virtual as in every other case.
void startController(const Workspace& w);

// The package for the build under test in the package folder; `options` are
// further arguments of cpldrix-sim package.
void writePackage(const Workspace& w, const std::vector<std::string>& options = {});

// Request lines of the controller's log: name and bytes.
std::vector<std::pair<std::string, std::string>> requests(const Workspace& w);
