#include "TestMachine.h"

#include <fstream>

#include "FileText.h"

namespace fs = std::filesystem;

TestMachine::TestMachine()
    : scratch_("cpldrix-test", &out_, &err_), previousDirectory_(fs::current_path()) {
    fs::current_path(scratch_.packageDir());
}

TestMachine::~TestMachine() {
    fs::current_path(previousDirectory_);
}

void TestMachine::writeFile(const std::string& relative, const std::string& content) const {
    fs::path path = packageDir() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string TestMachine::readFile(const std::string& relative) const {
    return fileText(packageDir() / relative);
}
