#include "FuzzMachine.h"

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

FuzzMachine::FuzzMachine() {
    std::string pattern = (fs::temp_directory_path() / "cpldrix-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    root_ = pattern;
    package_ = root_ / "package";
    fs::create_directories(package_);
    simhost::Machine machine((root_ / "machine").string());
    if (!machine.reset()) {
        std::abort();
    }
    host_ = std::make_unique<simhost::SimHost>(machine);
    host_->useVirtualClock(true);
    host_->setConsole(&silent_, &silent_);
    previousHost_ = host::install(host_.get());
}

FuzzMachine::~FuzzMachine() {
    host::install(previousHost_);
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void FuzzMachine::writeFile(const std::string& relative, const void* data, std::size_t size) const {
    std::ofstream out(package_ / relative, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void FuzzMachine::setLocalMachineText(const char* key, const char* name, const std::string& text) {
    host::HKey opened = nullptr;
    host_->RegCreateKeyExA(host::HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, host::KEY_ALL_ACCESS,
                           nullptr, &opened, nullptr);
    host_->RegSetValueExA(opened, name, 0, host::REG_SZ,
                          reinterpret_cast<const host::Byte*>(text.c_str()),
                          static_cast<host::Dword>(text.size() + 1));
    host_->RegCloseKey(opened);
}

InPackageFolder::InPackageFolder(const FuzzMachine& machine) : previous_(fs::current_path()) {
    fs::current_path(machine.packageDir());
}

InPackageFolder::~InPackageFolder() {
    fs::current_path(previous_);
}
