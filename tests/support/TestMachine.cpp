#include "TestMachine.h"

#include <gtest/gtest.h>

#include <fstream>

#include "FileText.h"

namespace fs = std::filesystem;

TestMachine::TestMachine()
    : scratch_("cpldrix-test", &out_, &err_), previousDirectory_(fs::current_path()) {
    fs::current_path(scratch_.packageDir());
}

TestMachine::~TestMachine() {
    fs::current_path(previousDirectory_);
    // A planned fault that never fired means the test ran the success path
    // under the name of a failure.
    for (const std::string& fault : host().faults().unfired()) {
        ADD_FAILURE() << "planned fault did not fire: " << fault;
    }
}

void TestMachine::writeFile(const std::string& relative, const std::string& content) const {
    fs::path path = packageDir() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string TestMachine::readFile(const std::string& relative) const {
    return fileText(packageDir() / relative);
}
