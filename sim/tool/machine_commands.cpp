// init, set, scenario and path.
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "controller_access.h"
#include "scenario.h"
#include "windows_path.h"

namespace simtool {
namespace {

bool readByte(const std::string& text, uint8_t* out) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value > 255) {
        return false;
    }
    *out = static_cast<uint8_t>(value);
    return true;
}

// "KAV001,KAV002,,KAV022": slot i gets the i-th name, empty for none.
bool readSlots(const std::string& text, std::array<std::string, tavisim::kSlotCount>* slots) {
    std::array<std::string, tavisim::kSlotCount> names;
    std::stringstream in(text);
    std::string name;
    size_t slot = 0;
    while (std::getline(in, name, ',')) {
        if (slot == names.size() || name.size() > 6) {
            return false;
        }
        names[slot++] = name;
    }
    *slots = names;
    return true;
}

bool setControllerFact(const std::string& key, const std::string& value) {
    return changeController([&](tavisim::ControllerState& s) {
        bool ok = false;
        if (key == "cpld-version") {
            ok = tavisim::parseVersion(value, &s.cpldVersion);
        } else if (key == "presence-kind") {
            ok = readByte(value, &s.presenceKind);
        } else if (key == "access-state") {
            ok = readByte(value, &s.accessState);
        } else if (key == "generation") {
            ok = readByte(value, &s.generation);
        } else if (key == "max-dynamic-size") {
            char* end = nullptr;
            unsigned long long bytes = std::strtoull(value.c_str(), &end, 0);
            ok = !value.empty() && *end == '\0' && bytes <= 0xFFFFFFFFull;
            s.maxDynamicSize = static_cast<uint32_t>(bytes);
        } else if (key == "slots") {
            ok = readSlots(value, &s.staticSlots) && currentStore().ensurePartitionFolders(s);
        }
        if (!ok) {
            std::cerr << "cpldrix-sim: bad value '" << value << "' for " << key << "\n";
        }
        return ok;
    });
}

// The controller's virtual disk as the host lists its disks: a friendly
// name with "VQDRIVE" inside it, and a device path.
const char* const kVirtualDisk =
    "Ostrel VQDRIVE USB Device\t\\\\?\\usbstor#disk&ven_ostrel&prod_vqdrive&rev_1.00#"
    "0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

bool setVirtualDisk(const simhost::Machine& machine, bool present) {
    const std::string file = machine.path("disks.txt");
    std::ifstream in(file, std::ios::binary);
    std::string text;
    for (std::string line; std::getline(in, line);) {
        if (line.find("VQDRIVE") == std::string::npos) {
            text += line + "\n";
        }
    }
    if (present) {
        text += std::string(kVirtualDisk) + "\n";
    }
    in.close();
    std::ofstream out(file + ".tmp", std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out.good() && std::rename((file + ".tmp").c_str(), file.c_str()) == 0;
}

bool setMachineFact(simhost::Machine& machine, const std::string& key, const std::string& value) {
    simhost::MachineInfo info = machine.info();
    bool ok = false;
    if (key == "winpe") {
        ok = value == "0" || value == "1";
        info.winPE = value == "1";
    } else if (key == "virtual-disk") {
        ok = value == "0" || value == "1";
        if (ok) {
            return setVirtualDisk(machine, value == "1");
        }
    } else if (key == "windows-version") {
        char tail = 0;
        ok = std::sscanf(value.c_str(), "%u.%u.%u%c", &info.major, &info.minor, &info.build,
                         &tail) == 3;
    }
    if (!ok) {
        std::cerr << "cpldrix-sim: bad value '" << value << "' for " << key << "\n";
        return false;
    }
    return machine.setInfo(info);
}

}  // namespace

int initCommand(const Args& args) {
    if (!args.empty()) {
        std::cerr << "usage: cpldrix-sim init\n";
        return 2;
    }
    simhost::Machine machine = currentMachine();
    if (!machine.reset() || !currentStore().reset(tavisim::ControllerState::healthy())) {
        std::cerr << "cpldrix-sim: cannot create the machine in " << machine.directory() << "\n";
        return 1;
    }
    std::cout << "machine " << machine.directory() << " ready, controller healthy\n";
    return 0;
}

int setCommand(const Args& args) {
    if (args.size() != 2) {
        std::cerr << "usage: cpldrix-sim set KEY VALUE\n";
        return 2;
    }
    simhost::Machine machine = currentMachine();
    if (!machine.ensure()) {
        std::cerr << "cpldrix-sim: cannot create the machine in " << machine.directory() << "\n";
        return 1;
    }
    const std::string& key = args[0];
    if (key == "winpe" || key == "windows-version" || key == "virtual-disk") {
        return setMachineFact(machine, key, args[1]) ? 0 : 1;
    }
    if (key == "cpld-version" || key == "presence-kind" || key == "access-state" ||
        key == "generation" || key == "slots" || key == "max-dynamic-size") {
        return setControllerFact(key, args[1]) ? 0 : 1;
    }
    std::cerr << "cpldrix-sim: unknown key '" << key << "'\n";
    return 2;
}

// Loads a scenario (or "none" to drop it) and restarts its occurrence counts.
int scenarioCommand(const Args& args) {
    if (args.size() != 1) {
        std::cerr << "usage: cpldrix-sim scenario FILE|none\n";
        return 2;
    }
    std::string text;
    if (args[0] != "none") {
        std::ifstream in(args[0], std::ios::binary);
        if (!in) {
            std::cerr << "cpldrix-sim: cannot read " << args[0] << "\n";
            return 1;
        }
        std::ostringstream content;
        content << in.rdbuf();
        text = content.str();
        std::string error;
        if (!tavisim::Scenario::parse(text, &error)) {
            std::cerr << "cpldrix-sim: " << args[0] << ": " << error << "\n";
            return 1;
        }
    }
    tavisim::ControllerStore store = currentStore();
    bool ok = changeController([&](tavisim::ControllerState& s) {
        s.occurrences.clear();
        std::error_code ec;
        if (text.empty()) {
            std::filesystem::remove(store.scenarioFile(), ec);
            return true;
        }
        std::ofstream out(store.scenarioFile(), std::ios::binary | std::ios::trunc);
        out << text;
        return out.good();
    });
    return ok ? 0 : 1;
}

int pathCommand(const Args& args) {
    if (args.size() != 1) {
        std::cerr << "usage: cpldrix-sim path WINPATH | --controller\n";
        return 2;
    }
    if (args[0] == "--controller") {
        std::cout << currentStore().directory() << "\n";
        return 0;
    }
    std::string path = posixPathOf(currentMachine(), args[0]);
    if (path.empty()) {
        std::cerr << "cpldrix-sim: no drive for " << args[0] << "\n";
        return 1;
    }
    std::cout << path << "\n";
    return 0;
}

}  // namespace simtool
