#include "TestMachine.h"

#include <cstdlib>
#include <fstream>

#include "FileText.h"

namespace fs = std::filesystem;

TestMachine::TestMachine() {
    std::string pattern = (fs::temp_directory_path() / "cpldrix-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    package_ = root_ / "package";
    fs::create_directories(package_);
    simhost::Machine machine((root_ / "machine").string());
    machine.reset();
    host_ = std::make_unique<simhost::SimHost>(machine);
    host_->useVirtualClock(true);
    host_->setConsole(&out_, &err_);
    previousHost_ = host::install(host_.get());
    previousDirectory_ = fs::current_path();
    fs::current_path(package_);
}

TestMachine::~TestMachine() {
    fs::current_path(previousDirectory_);
    host::install(previousHost_);
    std::error_code ec;
    if (std::getenv("CPLDRIX_KEEP_TEST_MACHINES") == nullptr) {
        fs::remove_all(root_, ec);
    }
}

void TestMachine::writeFile(const std::string& relative, const std::string& content) const {
    fs::path path = package_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string TestMachine::readFile(const std::string& relative) const {
    return fileText(package_ / relative);
}

void TestMachine::setLocalMachineText(const char* key, const char* name, const std::string& text) {
    host::HKey opened = nullptr;
    host_->RegCreateKeyExA(host::HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, host::KEY_ALL_ACCESS,
                           nullptr, &opened, nullptr);
    host_->RegSetValueExA(opened, name, 0, host::REG_SZ,
                          reinterpret_cast<const host::Byte*>(text.c_str()),
                          static_cast<host::Dword>(text.size() + 1));
    host_->RegCloseKey(opened);
}
