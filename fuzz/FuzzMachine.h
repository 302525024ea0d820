// A scratch simulated machine for a fuzz target: a fresh machine directory
// under the temporary folder with an empty package folder, and the simulated
// host installed as the active host with a virtual clock and a silent
// console. Removed again when the process exits normally.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "ScratchMachine.h"

class FuzzMachine {
  public:
    FuzzMachine();
    FuzzMachine(const FuzzMachine&) = delete;
    FuzzMachine& operator=(const FuzzMachine&) = delete;

    simhost::SimHost& host() { return scratch_.host(); }
    const std::filesystem::path& root() const { return scratch_.root(); }
    const std::filesystem::path& packageDir() const { return scratch_.packageDir(); }

    // Writes `size` bytes to `relative` below the package folder.
    void writeFile(const std::string& relative, const void* data, std::size_t size) const;
    void writeFile(const std::string& relative, const std::string& text) const {
        writeFile(relative, text.data(), text.size());
    }
    // Sets a REG_SZ value under HKEY_LOCAL_MACHINE.
    void setLocalMachineText(const char* key, const char* name, const std::string& text) {
        scratch_.setLocalMachineText(key, name, text);
    }

  private:
    std::ostream silent_{nullptr};  // outlives the machine that writes to it
    ScratchMachine scratch_;
};

// The package folder as the current directory, for as long as it lives (the
// program reads the package from there). Only while an input runs, so that
// relative corpus paths given to the fuzzer keep their meaning.
class InPackageFolder {
  public:
    explicit InPackageFolder(const FuzzMachine& machine);
    ~InPackageFolder();
    InPackageFolder(const InPackageFolder&) = delete;
    InPackageFolder& operator=(const InPackageFolder&) = delete;

  private:
    std::filesystem::path previous_;
};

// Trap when a property of the code under test does not hold: libFuzzer
// reports it as a crash with the input that broke it.
#define FUZZ_CHECK(condition) \
    do {                      \
        if (!(condition)) {   \
            __builtin_trap(); \
        }                     \
    } while (false)
