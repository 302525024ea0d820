#include "commands.h"

#include <map>

namespace simtool {

Command findCommand(const std::string& name) {
    static const std::map<std::string, Command> commands = {
        {"init", initCommand},         {"set", setCommand},         {"scenario", scenarioCommand},
        {"show", showCommand},         {"package", packageCommand}, {"reboot", rebootCommand},
        {"boot-id", bootIdCommand},    {"reg", regCommand},         {"path", pathCommand},
        {"timeline", timelineCommand}, {"replay", replayCommand},   {"korainst", korainstCommand},
        {"write", writeCommand},
    };
    auto command = commands.find(name);
    return command != commands.end() ? command->second : nullptr;
}

}  // namespace simtool
