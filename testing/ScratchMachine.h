// A fresh simulated machine in a temporary folder, with the simulated host
// installed as the active host on a virtual clock for as long as it lives.
// The unit tests (TestMachine) and the fuzz targets (FuzzMachine) build on it.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "sim_host.h"

class ScratchMachine {
  public:
    // `prefix` names the temporary folder; the console goes to `out`/`err`.
    ScratchMachine(const std::string& prefix, std::ostream* out, std::ostream* err);
    ~ScratchMachine();
    ScratchMachine(const ScratchMachine&) = delete;
    ScratchMachine& operator=(const ScratchMachine&) = delete;

    simhost::SimHost& host() { return *host_; }
    simhost::Machine& machine() { return host_->machine(); }
    // The temporary root (machine directory and package folder lie below it).
    const std::filesystem::path& root() const { return root_; }
    // An empty package folder below the root.
    const std::filesystem::path& packageDir() const { return package_; }

    // Writes REG_SZ value `name` (with its terminator) under
    // HKEY_LOCAL_MACHINE\`key`, creating the key.
    void setLocalMachineText(const char* key, const char* name, const std::string& text);

  private:
    std::filesystem::path root_;
    std::filesystem::path package_;
    std::unique_ptr<simhost::SimHost> host_;
    host::Host* previousHost_ = nullptr;
};
