#include "ScratchMachine.h"

#include <cstdlib>

namespace fs = std::filesystem;

ScratchMachine::ScratchMachine(const std::string& prefix, std::ostream* out, std::ostream* err) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();  // no scratch folder, nothing can run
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
    host_->setConsole(out, err);
    previousHost_ = host::install(host_.get());
}

ScratchMachine::~ScratchMachine() {
    host::install(previousHost_);
    std::error_code ec;
    if (std::getenv("CPLDRIX_KEEP_TEST_MACHINES") == nullptr) {
        fs::remove_all(root_, ec);
    }
}

void ScratchMachine::setLocalMachineText(const char* key, const char* name,
                                         const std::string& text) {
    host::HKey opened = nullptr;
    host_->RegCreateKeyExA(host::HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, host::KEY_ALL_ACCESS,
                           nullptr, &opened, nullptr);
    host_->RegSetValueExA(opened, name, 0, host::REG_SZ,
                          reinterpret_cast<const host::Byte*>(text.c_str()),
                          static_cast<host::Dword>(text.size() + 1));
    host_->RegCloseKey(opened);
}
