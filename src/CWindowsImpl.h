// The platform layer over the host seam, and the record of whether the
// access library ("KORA", loaded as tavipm64.dll) was installed before this
// run, so that a run uninstalls only what it installed itself.
#pragma once

#include <string>
#include <vector>

#include "IPlatformImpl.h"

// Set by every installKora call: the library was installed before that call.
extern bool koraWasInstalled;

// The installed library's "Version" registry value as text ("" when the key or
// the value is missing).
std::string readKoraVersion();
// A present, non-empty version means installed.
[[nodiscard]] bool isKoraInstalled();

class CWindowsImpl final : public IPlatformImpl {
  public:
    [[nodiscard]] int installKora() override;
    [[nodiscard]] int uninstallKora() override;
    [[nodiscard]] host::Module loadLibrary(const std::string& fileName) override;
    void freeLibrary(host::Module module) override;
    [[nodiscard]] host::ProcAddress getProcAddress(host::Module module,
                                                   const std::string& name) override;
    [[nodiscard]] int executeCommand(const std::string& commandLine, bool showWindow,
                                     const int* timeoutMs) override;
    void sleepSeconds(int seconds) override;
    std::string getCurrentDir() override;
    [[nodiscard]] bool setCurrentDir(const std::string& path) override;
    std::vector<std::string> listDirectory(const std::string& directory) override;
    [[nodiscard]] bool fileExistsInCurrentDir(const std::string& fileName) override;
};
