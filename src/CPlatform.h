// Static entry points of the platform layer: each obtains the one
// CWindowsImpl (created on first use, kept to the end of the process) and
// forwards to it.
#pragma once

#include <string>
#include <vector>

#include "host/processes.h"
#include "host/types.h"

class IPlatformImpl;

class CPlatform {
  public:
    CPlatform() = delete;

    [[nodiscard]] static int installKora();
    [[nodiscard]] static int uninstallKora();
    [[nodiscard]] static host::Module loadLibrary(const std::string& fileName);
    static void freeLibrary(host::Module module);
    [[nodiscard]] static host::ProcAddress getProcAddress(host::Module module,
                                                          const std::string& name);
    [[nodiscard]] static int executeCommand(const std::string& commandLine, bool showWindow,
                                            const int* timeoutMs);
    static void sleepSeconds(int seconds);
    static std::string getCurrentDir();
    [[nodiscard]] static bool setCurrentDir(const std::string& path);
    static std::vector<std::string> listDirectory(const std::string& directory);
    [[nodiscard]] static bool fileExistsInCurrentDir(const std::string& fileName);

  private:
    static IPlatformImpl& instance();
};
