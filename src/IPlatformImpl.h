// The operating-system services the CPLD driver needs, behind one interface.
// CWindowsImpl is the one implementation; the driver reaches it through the
// static forwarders of CPlatform.
#pragma once

#include <string>
#include <vector>

#include "host/processes.h"
#include "host/types.h"

class IPlatformImpl {
  public:
    // 0 when the library was already installed or its installer was started,
    // 1 when the installer could not be started.
    [[nodiscard]] virtual int installKora() = 0;
    // 0 when nothing had to be done or the uninstaller was started, 1 when it
    // could not be started.
    [[nodiscard]] virtual int uninstallKora() = 0;
    // Loads by the name as given (the system's search order applies).
    [[nodiscard]] virtual host::Module loadLibrary(const std::string& fileName) = 0;
    virtual void freeLibrary(host::Module module) = 0;
    [[nodiscard]] virtual host::ProcAddress getProcAddress(host::Module module,
                                                           const std::string& name) = 0;
    // Starts `commandLine` and waits at most *timeoutMs (null: until it ends).
    // 0 when the process was started, otherwise the system error code.
    [[nodiscard]] virtual int executeCommand(const std::string& commandLine, bool showWindow,
                                             const int* timeoutMs) = 0;
    virtual void sleepSeconds(int seconds) = 0;
    // The current directory followed by a backslash.
    virtual std::string getCurrentDir() = 0;
    [[nodiscard]] virtual bool setCurrentDir(const std::string& path) = 0;
    // Full paths of the entries of `directory`, "." and ".." left out.
    virtual std::vector<std::string> listDirectory(const std::string& directory) = 0;
    [[nodiscard]] virtual bool fileExistsInCurrentDir(const std::string& fileName) = 0;

  protected:
    // The one instance lives to the end of the process; nobody deletes it
    // through this interface, so the destructor is neither public nor virtual.
    ~IPlatformImpl() = default;
};
