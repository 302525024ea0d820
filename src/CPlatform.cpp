/*
 * Routes every static CPlatform call to one implementation, a CWindowsImpl created by whichever
 * call comes first; arguments and results pass through unchanged, so callers follow the rules of
 * CWindowsImpl.
 */
#include "CPlatform.h"

#include "CWindowsImpl.h"

// The function-local static is initialised once, and thread-safe since C++11, so concurrent first
// calls still create only one implementation.
IPlatformImpl& CPlatform::instance() {
    // Never deleted: the layer has no state worth tearing down and may be used
    // until the process ends.
    static IPlatformImpl* impl = new CWindowsImpl();
    return *impl;
}

int CPlatform::installKora() {
    return instance().installKora();
}

int CPlatform::uninstallKora() {
    return instance().uninstallKora();
}

host::Module CPlatform::loadLibrary(const std::string& fileName) {
    return instance().loadLibrary(fileName);
}

void CPlatform::freeLibrary(host::Module module) {
    instance().freeLibrary(module);
}

host::ProcAddress CPlatform::getProcAddress(host::Module module, const std::string& name) {
    return instance().getProcAddress(module, name);
}

// The timeout goes through as a pointer, null included, so the implementation decides what a
// missing or negative wait means.
int CPlatform::executeCommand(const std::string& commandLine, bool showWindow,
                              const int* timeoutMs) {
    return instance().executeCommand(commandLine, showWindow, timeoutMs);
}

void CPlatform::sleepSeconds(int seconds) {
    instance().sleepSeconds(seconds);
}

std::string CPlatform::getCurrentDir() {
    return instance().getCurrentDir();
}

bool CPlatform::setCurrentDir(const std::string& path) {
    return instance().setCurrentDir(path);
}

std::vector<std::string> CPlatform::listDirectory(const std::string& directory) {
    return instance().listDirectory(directory);
}

bool CPlatform::fileExistsInCurrentDir(const std::string& fileName) {
    return instance().fileExistsInCurrentDir(fileName);
}
