// A fresh simulated machine for one test: its own machine directory, the
// simulated host installed as the active host with a virtual clock, the
// console captured, and the current directory moved to a package folder.
#pragma once

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "ScratchMachine.h"

class TestMachine {
  public:
    TestMachine();
    ~TestMachine();
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    simhost::SimHost& host() { return scratch_.host(); }
    simhost::Machine& machine() { return scratch_.machine(); }

    // The temporary root (machine directory and package folder lie below it).
    const std::filesystem::path& root() const { return scratch_.root(); }
    // The current directory of the test: an empty package folder.
    const std::filesystem::path& packageDir() const { return scratch_.packageDir(); }

    std::string standardOutput() const { return out_.str(); }
    std::string standardError() const { return err_.str(); }

    // Writes `content` to `relative` below the package folder.
    void writeFile(const std::string& relative, const std::string& content) const;
    // Reads a file below the package folder ("" when missing).
    std::string readFile(const std::string& relative) const;
    // Writes REG_SZ value `name` (with its terminator) under
    // HKEY_LOCAL_MACHINE\`key`, creating the key.
    void setLocalMachineText(const char* key, const char* name, const std::string& text) {
        scratch_.setLocalMachineText(key, name, text);
    }

  private:
    // The console buffers outlive the machine that writes to them.
    std::ostringstream out_;
    std::ostringstream err_;
    ScratchMachine scratch_;
    std::filesystem::path previousDirectory_;
};
