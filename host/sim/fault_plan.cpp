#include "fault_plan.h"

#include <stdexcept>

namespace simhost {

const std::set<std::string>& FaultPlan::knownFunctions() {
    // Every name the simulated host passes to injectFault, one per line.
    static const std::set<std::string> names = {
        "AddSIDToBoundaryDescriptor",
        "AssignProcessToJobObject",
        "CloseHandle",
        "ClosePrivateNamespace",
        "ConvertStringSecurityDescriptorToSecurityDescriptorA",
        "CreateBoundaryDescriptorW",
        "CreateDirectoryA",
        "CreateEventW",
        "CreateFileA",
        "CreateJobObjectA",
        "CreateMutexA",
        "CreatePrivateNamespaceW",
        "CreateProcessA",
        "CreateThread",
        "CreateWellKnownSid",
        "CreateWindowExA",
        "DeleteFileA",
        "DestroyWindow",
        "FindClose",
        "FindFirstFileA",
        "FindFirstVolumeA",
        "FindNextFileA",
        "FindVolumeClose",
        "FlushFileBuffers",
        "FreeLibrary",
        "GetCurrentDirectoryA",
        "GetDiskFreeSpaceExA",
        "GetDriveTypeA",
        "GetEnvironmentVariableA",
        "GetExitCodeProcess",
        "GetFileAttributesA",
        "GetFileAttributesExA",
        "GetLogicalDriveStringsA",
        "GetMessageA",
        "GetTokenInformation",
        "GetNamedSecurityInfoA",
        "GetModuleHandleA",
        "GetProcAddress",
        "GetSystemDirectoryA",
        "GetVolumeInformationA",
        "LoadLibraryA",
        "LoadLibraryExA",
        "LocalAlloc",
        "LocalFree",
        "MoveFileExA",
        "OpenMutexA",
        "OpenPrivateNamespaceW",
        "OpenProcessToken",
        "PostMessageA",
        "RegCloseKey",
        "RegCreateKeyExA",
        "RegDeleteKeyExA",
        "RegDeleteValueA",
        "RegEnumKeyExA",
        "RegEnumValueA",
        "RegOpenKeyExA",
        "RegQueryValueExA",
        "RegSetValueExA",
        "RegisterClassExA",
        "RegisterDeviceNotificationA",
        "ReleaseMutex",
        "ResumeThread",
        "SetConsoleCtrlHandler",
        "SetCurrentDirectoryA",
        "SetDefaultDllDirectories",
        "SetEvent",
        "SetInformationJobObject",
        "SetupDiDestroyDeviceInfoList",
        "SetupDiEnumDeviceInterfaces",
        "SetupDiGetClassDevsExA",
        "SetupDiGetDeviceInterfaceDetailA",
        "SetupDiGetDeviceRegistryPropertyA",
        "ShowWindow",
        "TerminateJobObject",
        "TerminateProcess",
        "UnregisterClassA",
        "UnregisterDeviceNotification",
        "UpdateWindow",
        "WaitForSingleObject",
        "finalFile",
        "localTime",
        "openFileBuffer",
        "signal",
    };
    return names;
}

void FaultPlan::fail(const std::string& function, unsigned nth, host::Dword error, unsigned times) {
    if (knownFunctions().count(function) == 0) {
        throw std::invalid_argument("fault plan: \"" + function +
                                    "\" is not a seam function of the simulated host");
    }
    std::lock_guard lock(mutex_);
    rules_[function].push_back(Rule{nth, times, error});
}

void FaultPlan::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
    uses_.clear();
    fired_.clear();
}

std::optional<host::Dword> FaultPlan::take(const char* function) {
    std::lock_guard lock(mutex_);
    unsigned use = ++uses_[function];
    auto it = rules_.find(function);
    if (it == rules_.end()) {
        return std::nullopt;
    }
    for (Rule& rule : it->second) {
        if (use >= rule.first && (rule.times == 0 || use < rule.first + rule.times)) {
            ++rule.fired;
            ++fired_[function];
            return rule.error;
        }
    }
    return std::nullopt;
}

unsigned FaultPlan::uses(const std::string& function) const {
    std::lock_guard lock(mutex_);
    auto it = uses_.find(function);
    return it == uses_.end() ? 0 : it->second;
}

unsigned FaultPlan::fired(const std::string& function) const {
    std::lock_guard lock(mutex_);
    auto it = fired_.find(function);
    return it == fired_.end() ? 0 : it->second;
}

std::vector<std::string> FaultPlan::unfired() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> pending;
    for (const auto& [function, rules] : rules_) {
        for (const Rule& rule : rules) {
            if (rule.fired == 0) {
                pending.push_back(function + " #" + std::to_string(rule.first));
            }
        }
    }
    return pending;
}

}  // namespace simhost
