// show: the machine and its controller in one human-readable listing.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "commands.h"
#include "controller_access.h"

namespace fs = std::filesystem;

namespace simtool {
namespace {

void listFiles(const std::string& folder, const std::string& indent) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::string relative = fs::relative(file, folder, ec).generic_string();
        if (fs::is_directory(file, ec)) {
            std::cout << indent << relative << "/\n";
        } else {
            std::cout << indent << relative << " (" << fs::file_size(file, ec) << " bytes)\n";
        }
    }
}

void printFile(const std::string& title, const std::string& file) {
    std::cout << title << ":\n";
    std::ifstream in(file, std::ios::binary);
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        std::cout << "  " << line << "\n";
        any = true;
    }
    if (!any) {
        std::cout << "  (empty)\n";
    }
}

std::string driveOf(const tavisim::ControllerState& s, bool dynamic, int slot) {
    auto it = s.volumes.find(tavisim::ControllerState::volumeKey(dynamic, slot));
    if (it == s.volumes.end()) {
        return "attached";
    }
    if (!it->second.drive.empty()) {
        return "attached as " + it->second.drive + ":";
    }
    return "attached, volume " + (it->second.mode.empty() ? "missing" : it->second.mode);
}

void showController(const tavisim::ControllerState& s, const tavisim::ControllerStore& store) {
    std::cout << "controller " << store.directory() << "\n"
              << "  presence-kind " << unsigned(s.presenceKind) << ", access-state "
              << unsigned(s.accessState) << ", generation " << unsigned(s.generation)
              << ", cpld-version " << tavisim::versionText(s.cpldVersion) << "\n";
    if (s.sessionHandle) {
        std::cout << "  session open: handle " << s.sessionHandle << " (sub-command "
                  << unsigned(s.sessionKind) << ", timeout " << s.sessionTimeout << ")\n";
    } else {
        std::cout << "  no session\n";
    }
    std::cout << "static partitions:\n";
    for (int slot = 0; slot < tavisim::kSlotCount; ++slot) {
        if (s.staticSlots[slot].empty()) {
            continue;
        }
        bool attached = s.attachedStatic & (1u << slot);
        std::cout << "  slot " << slot << " " << s.staticSlots[slot]
                  << (attached ? " [" + driveOf(s, false, slot) + "]" : "") << "\n";
        listFiles(store.partitionFolder(s.staticSlots[slot]), "    ");
    }
    std::cout << "dynamic partitions:\n";
    for (const auto& [slot, p] : s.dynamicSlots) {
        bool attached = s.attachedDynamic & (1u << slot);
        std::cout << "  slot " << slot << " " << p.name << " (" << p.units << " x 32 KiB"
                  << (p.reported ? "" : ", left out of the index") << ")"
                  << (attached ? " [" + driveOf(s, true, slot) + "]" : "") << "\n";
        listFiles(store.dynamicFolder(slot), "    ");
    }
    std::cout << "registered tasks:\n";
    for (const std::string& task : s.tasks) {
        std::cout << "  " << task << "\n";
    }
}

}  // namespace

int showCommand(const Args& args) {
    if (!args.empty()) {
        std::cerr << "usage: cpldrix-sim show\n";
        return 2;
    }
    simhost::Machine machine = currentMachine();
    if (!machine.exists()) {
        std::cerr << "cpldrix-sim: no machine in " << machine.directory() << " (run init)\n";
        return 1;
    }
    simhost::MachineInfo info = machine.info();
    std::cout << "machine " << machine.directory() << "\n"
              << "  windows " << info.major << "." << info.minor << "." << info.build
              << (info.winPE ? ", pre-installation environment" : "") << "\n"
              << "drives:\n";
    for (const simhost::Drive& d : machine.drives()) {
        std::cout << "  " << d.letter << ": type " << d.type << " label '" << d.label << "' "
                  << d.folder << "\n";
    }
    tavisim::ControllerState state;
    if (!readController(&state)) {
        return 1;
    }
    tavisim::ControllerStore store = currentStore();
    showController(state, store);
    printFile("registry", machine.registryFile());
    printFile("installer log", store.file("installer.log"));
    printFile("update log", store.updateLog());
    printFile("request log", store.requestLog());
    return 0;
}

}  // namespace simtool
