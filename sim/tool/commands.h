// The commands of cpldrix-sim, one function each; `args` are the words after
// the command name. Each returns the process exit status.
#pragma once

#include <string>
#include <vector>

namespace simtool {

using Args = std::vector<std::string>;

int initCommand(const Args& args);
int setCommand(const Args& args);
int scenarioCommand(const Args& args);
int showCommand(const Args& args);
int packageCommand(const Args& args);
int rebootCommand(const Args& args);
int bootIdCommand(const Args& args);
int regCommand(const Args& args);
int pathCommand(const Args& args);
int korainstCommand(const Args& args);
int timelineCommand(const Args& args);
int replayCommand(const Args& args);
int writeCommand(const Args& args);

// The command of that name (as on cpldrix-sim's command line), nullptr for
// none. The tests that prepare machines in their own process call the same.
using Command = int (*)(const Args& args);
Command findCommand(const std::string& name);

}  // namespace simtool
