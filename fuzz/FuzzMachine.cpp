#include "FuzzMachine.h"

#include <fstream>

namespace fs = std::filesystem;

FuzzMachine::FuzzMachine() : scratch_("cpldrix-fuzz", &silent_, &silent_) {}

void FuzzMachine::writeFile(const std::string& relative, const void* data, std::size_t size) const {
    std::ofstream out(packageDir() / relative, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

InPackageFolder::InPackageFolder(const FuzzMachine& machine) : previous_(fs::current_path()) {
    fs::current_path(machine.packageDir());
}

InPackageFolder::~InPackageFolder() {
    fs::current_path(previous_);
}
