// Processes, dynamic libraries and waiting on handles.
#pragma once

#include "host/types.h"

namespace host {

// The start-up fields the program sets; the rest come from the parent. The
// three standard handles count only with STARTF_USESTDHANDLES, and only
// handles that the child inherits reach it.
struct StartupInfo {
    Dword cb = sizeof(StartupInfo);
    Dword dwFlags = 0;
    Word wShowWindow = 0;
    Handle hStdInput = nullptr;
    Handle hStdOutput = nullptr;
    Handle hStdError = nullptr;
};

// The field of JOBOBJECT_EXTENDED_LIMIT_INFORMATION the program sets
// (BasicLimitInformation.LimitFlags); every other limit stays unset.
struct JobObjectExtendedLimit {
    Dword LimitFlags = 0;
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
    // Ends one process; its exit code becomes `exitCode`.
    [[nodiscard]] virtual Bool TerminateProcess(Handle process, unsigned exitCode) = 0;
    // A process started with CREATE_SUSPENDED runs once its thread is
    // resumed. The previous suspend count, or 0xFFFFFFFF on failure.
    [[nodiscard]] virtual Dword ResumeThread(Handle thread) = 0;

    // Jobs. A process assigned to a job before it runs (started suspended)
    // takes every process it starts into the job as well, so the job holds
    // its whole tree; TerminateJobObject ends all of them, each with
    // `exitCode`. Closing the job's handle ends nothing.
    [[nodiscard]] virtual Handle CreateJobObjectA(void* securityAttributes, const char* name) = 0;
    [[nodiscard]] virtual Bool AssignProcessToJobObject(Handle job, Handle process) = 0;
    [[nodiscard]] virtual Bool TerminateJobObject(Handle job, unsigned exitCode) = 0;
    // With JobObjectExtendedLimitInformation and a JobObjectExtendedLimit:
    // JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE ends every process of the job when
    // its last handle is closed, also when the process that holds it ends
    // without closing it.
    [[nodiscard]] virtual Bool SetInformationJobObject(Handle job, int infoClass, void* info,
                                                       Dword infoLength) = 0;

    // A bare name is looked for in the folders the process's default search
    // order names (the program's folder, the system directory, the current
    // directory, PATH), or only those SetDefaultDllDirectories chose.
    [[nodiscard]] virtual Module LoadLibraryA(const char* fileName) = 0;
    // `file` must be null. With LOAD_LIBRARY_SEARCH_SYSTEM32 a bare name is
    // looked for in the system directory only, a full path names the one
    // file loaded, and the library's own imports come from the system
    // directory alone. Flags 0 is LoadLibraryA.
    [[nodiscard]] virtual Module LoadLibraryExA(const char* fileName, Handle file, Dword flags) = 0;
    // Restricts every later load by bare name in this process to the folders
    // `directoryFlags` names (LOAD_LIBRARY_SEARCH_...); 0 with
    // ERROR_INVALID_PARAMETER for flags it does not know.
    [[nodiscard]] virtual Bool SetDefaultDllDirectories(Dword directoryFlags) = 0;
    [[nodiscard]] virtual ProcAddress GetProcAddress(Module module, const char* name) = 0;
    [[nodiscard]] virtual Bool FreeLibrary(Module module) = 0;
    [[nodiscard]] virtual Dword GetSystemDirectoryA(char* buffer, Dword size) = 0;

    // The process's error mode (SEM_...), for this process only; the
    // previous mode.
    virtual unsigned SetErrorMode(unsigned mode) = 0;
};

}  // namespace host
