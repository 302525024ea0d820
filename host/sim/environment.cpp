// Environment variables and the Windows version of the simulated host: a
// process's own overrides first, then the real environment, then what every
// Windows machine has.
#include <cstdlib>
#include <map>

#include "sim_host.h"
#include "sim_util.h"

namespace simhost {

void SimHost::setEnvironment(const std::string& name, std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    environment_[name] = std::move(value);
}

host::Dword SimHost::GetEnvironmentVariableA(const char* name, char* buffer, host::Dword size) {
    if (injectFault("GetEnvironmentVariableA")) {
        return 0;
    }
    std::string key = name ? name : "";
    {
        std::lock_guard lock(mutex_);
        auto it = environment_.find(key);
        if (it != environment_.end()) {
            if (!it->second) {
                threadLastError = host::ERROR_ENVVAR_NOT_FOUND;
                return 0;
            }
            return copyOut(*it->second, buffer, size);
        }
    }
    if (const char* value = std::getenv(key.c_str())) {
        return copyOut(value, buffer, size);
    }
    // What every Windows machine has, whatever the Linux environment holds.
    static const std::map<std::string, std::string> machineDefaults = {
        {"SystemDrive", "C:"},
        {"SystemRoot", "C:\\Windows"},
        {"windir", "C:\\Windows"},
        {"ComSpec", "C:\\Windows\\System32\\cmd.exe"},
        {"ProgramData", "C:\\ProgramData"},
    };
    auto it = machineDefaults.find(key);
    if (it == machineDefaults.end()) {
        threadLastError = host::ERROR_ENVVAR_NOT_FOUND;
        return 0;
    }
    return copyOut(it->second, buffer, size);
}

host::Dword SimHost::GetVersion() {
    MachineInfo info = machine_.info();
    return (info.major & 0xFF) | ((info.minor & 0xFF) << 8) | ((info.build & 0x7FFF) << 16);
}

}  // namespace simhost
