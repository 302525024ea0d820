#include "machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "registry_store.h"

namespace fs = std::filesystem;

namespace simhost {
namespace {

// Serialises read-modify-write of one machine file between processes.
class FileLock {
  public:
    explicit FileLock(const std::string& file)
        : fd_(::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_EX);
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_;
};

bool writeAtomically(const std::string& file, const std::string& text) {
    std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.good()) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), file.c_str()) == 0;
}

std::vector<Drive> parseDrives(const std::string& file) {
    std::vector<Drive> drives;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::stringstream fields(line);
        std::string letter, type, label, folder, flag;
        if (!std::getline(fields, letter, '\t') || !std::getline(fields, type, '\t') ||
            !std::getline(fields, label, '\t') || !std::getline(fields, folder, '\t')) {
            continue;
        }
        if (letter.empty()) {
            continue;
        }
        std::getline(fields, flag);
        drives.push_back(Drive{letter[0], static_cast<unsigned>(std::atoi(type.c_str())), label,
                               folder, flag != "unannounced"});
    }
    return drives;
}

}  // namespace

std::string Machine::defaultDirectory() {
    if (const char* explicitDir = std::getenv("CPLDRIX_MACHINE"); explicitDir && *explicitDir) {
        return explicitDir;
    }
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        state = std::string(home) + "/.local/state";
    } else {
        state = "/tmp";
    }
    return state + "/cpldrix/machine";
}

Machine::Machine(std::string directory) : directory_(std::move(directory)) {}

bool Machine::exists() const {
    return fs::exists(path("machine.ini"));
}

bool Machine::ensure() {
    return exists() || reset();
}

bool Machine::reset(const MachineInfo& info) {
    std::error_code ec;
    fs::remove_all(directory_, ec);
    fs::create_directories(path("drives/C/Windows/System32"), ec);
    fs::create_directories(controllerDirectory(), ec);
    if (ec) {
        return false;
    }
    std::vector<Drive> drives = {
        {'C', host::DRIVE_FIXED, "OS", fs::absolute(path("drives/C")).string()},
        // Like Wine, Z: is the whole POSIX file system: the current directory of
        // a program started from a Linux shell lies on it.
        {'Z', host::DRIVE_FIXED, "", "/"},
    };
    if (!writeDrives(drives) || !writeAtomically(registryFile(), RegistryStore().serialize()) ||
        !writeAtomically(path("disks.txt"), "# friendly name<TAB>device path\n")) {
        return false;
    }
    return setInfo(info);
}

MachineInfo Machine::info() const {
    MachineInfo info;
    std::ifstream in(path("machine.ini"));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "windows-version") {
            std::sscanf(value.c_str(), "%u.%u.%u", &info.major, &info.minor, &info.build);
        } else if (key == "winpe") {
            info.winPE = value == "1";
        } else if (key == "clock") {
            info.virtualClock = value == "virtual";
        } else if (key == "other-process-chance-ms") {
            info.otherProcessChanceMs =
                static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == "boots") {
            info.boots = std::strtoul(value.c_str(), nullptr, 10);
        }
    }
    return info;
}

bool Machine::setInfo(const MachineInfo& info) {
    std::ostringstream text;
    text << "# simulated Windows machine\n"
         << "windows-version=" << info.major << "." << info.minor << "." << info.build << "\n"
         << "winpe=" << (info.winPE ? 1 : 0) << "\n"
         << "clock=" << (info.virtualClock ? "virtual" : "real") << "\n"
         << "other-process-chance-ms=" << info.otherProcessChanceMs << "\n"
         << "boots=" << info.boots << "\n";
    // A pre-installation environment is recognised by its registry key.
    const std::string winPEKey =
        "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\WinPE";
    bool registryOk = updateRegistryFile(registryFile(), [&](RegistryStore& store) {
        if (info.winPE) {
            store.create(winPEKey, false);
        } else {
            store.remove(winPEKey);
        }
        return true;
    });
    return registryOk && writeAtomically(path("machine.ini"), text.str());
}

std::vector<Drive> Machine::drives() const {
    return parseDrives(drivesFile());
}

std::optional<Drive> Machine::drive(char letter) const {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const Drive& d : drives()) {
        if (d.letter == letter) {
            return d;
        }
    }
    return std::nullopt;
}

bool Machine::writeDrives(const std::vector<Drive>& drives) const {
    std::string text = "# letter<TAB>type<TAB>label<TAB>folder[<TAB>unannounced]\n";
    for (const Drive& d : drives) {
        text += std::string(1, d.letter) + "\t" + std::to_string(d.type) + "\t" + d.label + "\t" +
                d.folder + (d.announced ? "" : "\tunannounced") + "\n";
    }
    return writeAtomically(drivesFile(), text);
}

char Machine::addDrive(unsigned type, const std::string& label, const std::string& folder,
                       bool announced) {
    FileLock lock(drivesFile());
    std::vector<Drive> current = drives();
    for (char letter = 'D'; letter <= 'Y'; ++letter) {
        bool taken = false;
        for (const Drive& d : current) {
            taken = taken || d.letter == letter;
        }
        if (!taken) {
            current.push_back(Drive{letter, type, label, folder, announced});
            return writeDrives(current) ? letter : 0;
        }
    }
    return 0;
}

bool Machine::removeDrive(char letter) {
    FileLock lock(drivesFile());
    std::vector<Drive> current = drives();
    size_t before = current.size();
    std::erase_if(current, [&](const Drive& d) { return d.letter == letter; });
    return current.size() != before && writeDrives(current);
}

std::string Machine::systemDirectory() const {
    return path("drives/C/Windows/System32");
}

}  // namespace simhost
