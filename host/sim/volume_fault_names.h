// The seam functions of devices.cpp, volumes.cpp, threads.cpp and window.cpp
// that a fault plan can make fail (each calls injectFault with its name).
#pragma once

namespace simhost {

inline constexpr const char* kVolumeFaultFunctions[] = {
    "CreateEventW",
    "CreateFileA",
    "CreateThread",
    "CreateWindowExA",
    "DestroyWindow",
    "FindFirstVolumeA",
    "FlushFileBuffers",
    "GetDiskFreeSpaceExA",
    "GetLogicalDriveStringsA",
    "GetMessageA",
    "GetModuleHandleA",
    "GetVolumeInformationA",
    "LocalAlloc",
    "PostMessageA",
    "RegisterClassExA",
    "RegisterDeviceNotificationA",
    "SetEvent",
    "SetupDiDestroyDeviceInfoList",
    "SetupDiEnumDeviceInterfaces",
    "SetupDiGetClassDevsExA",
    "SetupDiGetDeviceInterfaceDetailA",
    "SetupDiGetDeviceRegistryPropertyA",
    "ShowWindow",
    "TerminateThread",
    "UnregisterClassA",
    "UnregisterDeviceNotification",
    "UpdateWindow",
};

}  // namespace simhost
