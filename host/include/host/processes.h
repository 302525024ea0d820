// Processes, dynamic libraries and waiting on handles.
#pragma once

#include "host/types.h"

namespace host {

// The start-up fields the program sets; the rest come from the parent.
struct StartupInfo {
    Dword cb = sizeof(StartupInfo);
    Dword dwFlags = 0;
    Word wShowWindow = 0;
};

struct ProcessInformation {
    Handle hProcess = nullptr;
    Handle hThread = nullptr;
    Dword dwProcessId = 0;
    Dword dwThreadId = 0;
};

using ProcAddress = void (*)();

class Processes {
  public:
    virtual ~Processes() = default;

    virtual void GetStartupInfoA(StartupInfo* info) = 0;
    [[nodiscard]] virtual Bool CreateProcessA(const char* applicationName, char* commandLine,
                                              void* processAttributes, void* threadAttributes,
                                              Bool inheritHandles, Dword creationFlags,
                                              void* environment, const char* currentDirectory,
                                              StartupInfo* startupInfo,
                                              ProcessInformation* processInformation) = 0;
    [[nodiscard]] virtual Bool GetExitCodeProcess(Handle process, Dword* exitCode) = 0;
    [[nodiscard]] virtual Dword WaitForSingleObject(Handle handle, Dword milliseconds) = 0;
    [[nodiscard]] virtual Bool CloseHandle(Handle handle) = 0;

    [[nodiscard]] virtual Module LoadLibraryA(const char* fileName) = 0;
    [[nodiscard]] virtual ProcAddress GetProcAddress(Module module, const char* name) = 0;
    [[nodiscard]] virtual Bool FreeLibrary(Module module) = 0;
    [[nodiscard]] virtual Dword GetSystemDirectoryA(char* buffer, Dword size) = 0;
};

}  // namespace host
