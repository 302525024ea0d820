// Disk devices: the present device interfaces of a class with their device
// paths and friendly names (SetupAPI), the local memory those scans allocate,
// and a handle on a device (a volume such as \\.\E: or a disk's interface
// path) with the flush of its buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/types.h"

namespace host {

struct Guid {
    Dword Data1;
    Word Data2;
    Word Data3;
    Byte Data4[8];
};

inline bool operator==(const Guid& a, const Guid& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}

// {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}
constexpr Guid GUID_DEVINTERFACE_DISK = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
constexpr Guid GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

struct OpaqueDevInfo;
using HDevInfo = OpaqueDevInfo*;

struct SpDeviceInterfaceData {
    Dword cbSize;
    Guid InterfaceClassGuid;
    Dword Flags;
    std::uintptr_t Reserved;
};

struct SpDevinfoData {
    Dword cbSize;
    Guid ClassGuid;
    Dword DevInst;
    std::uintptr_t Reserved;
};

// Variable length: the device path runs on past the declared character.
struct SpDeviceInterfaceDetailDataA {
    Dword cbSize;
    char DevicePath[1];
};

constexpr Dword DIGCF_PRESENT = 0x00000002;
constexpr Dword DIGCF_DEVICEINTERFACE = 0x00000010;
constexpr Dword SPDRP_FRIENDLYNAME = 0x0000000C;
constexpr unsigned LMEM_ZEROINIT = 0x0040;
constexpr unsigned LPTR = 0x0040;
constexpr Dword ERROR_INVALID_USER_BUFFER = 1784;
constexpr Dword ERROR_INVALID_FLAGS = 1004;

// CreateFileA.
constexpr Dword GENERIC_READ = 0x80000000;
constexpr Dword GENERIC_WRITE = 0x40000000;
constexpr Dword FILE_SHARE_READ = 0x00000001;
constexpr Dword FILE_SHARE_WRITE = 0x00000002;
constexpr Dword OPEN_EXISTING = 3;
constexpr Dword OPEN_ALWAYS = 4;
constexpr Dword FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr Dword FILE_FLAG_NO_BUFFERING = 0x20000000;

class Devices {
  public:
    virtual ~Devices() = default;

    // The device-information set of the interfaces of `classGuid` (flags
    // DIGCF_...), or INVALID_HANDLE_VALUE as an HDevInfo.
    [[nodiscard]] virtual HDevInfo SetupDiGetClassDevsExA(const Guid* classGuid,
                                                          const char* enumerator, void* hwndParent,
                                                          Dword flags, HDevInfo deviceInfoSet,
                                                          const char* machineName,
                                                          void* reserved) = 0;
    // False with ERROR_NO_MORE_ITEMS past the last interface.
    [[nodiscard]] virtual Bool SetupDiEnumDeviceInterfaces(
        HDevInfo deviceInfoSet, SpDevinfoData* deviceInfoData, const Guid* interfaceClassGuid,
        Dword memberIndex, SpDeviceInterfaceData* deviceInterfaceData) = 0;
    [[nodiscard]] virtual Bool SetupDiGetDeviceInterfaceDetailA(
        HDevInfo deviceInfoSet, SpDeviceInterfaceData* deviceInterfaceData,
        SpDeviceInterfaceDetailDataA* detail, Dword detailSize, Dword* requiredSize,
        SpDevinfoData* deviceInfoData) = 0;
    [[nodiscard]] virtual Bool SetupDiGetDeviceRegistryPropertyA(
        HDevInfo deviceInfoSet, SpDevinfoData* deviceInfoData, Dword property,
        Dword* propertyRegDataType, Byte* buffer, Dword bufferSize, Dword* requiredSize) = 0;
    [[nodiscard]] virtual Bool SetupDiDestroyDeviceInfoList(HDevInfo deviceInfoSet) = 0;

    // Local memory (LPTR: zeroed); null with the last error set on failure.
    [[nodiscard]] virtual void* LocalAlloc(unsigned flags, std::size_t bytes) = 0;
    // Null on success, as LocalFree.
    [[nodiscard]] virtual void* LocalFree(void* memory) = 0;

    [[nodiscard]] virtual Handle CreateFileA(const char* fileName, Dword desiredAccess,
                                             Dword shareMode, void* securityAttributes,
                                             Dword creationDisposition, Dword flagsAndAttributes,
                                             Handle templateFile) = 0;
    [[nodiscard]] virtual Bool FlushFileBuffers(Handle file) = 0;
};

}  // namespace host
