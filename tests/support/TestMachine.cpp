#include "TestMachine.h"

#include <cstdlib>
#include <fstream>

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
    std::ifstream in(package_ / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
