// Disk devices through SetupAPI, local memory, device handles.
// Seam headers first: <windows.h> defines macros with the seam's constant names.
#include "win32_host.h"

#include <windows.h>
#include <setupapi.h>

#include <cstddef>

namespace win32host {
namespace {

static_assert(sizeof(host::Guid) == sizeof(GUID));
static_assert(sizeof(host::SpDeviceInterfaceData) == sizeof(SP_DEVICE_INTERFACE_DATA));
static_assert(sizeof(host::SpDevinfoData) == sizeof(SP_DEVINFO_DATA));
static_assert(sizeof(host::SpDeviceInterfaceDetailDataA) ==
              sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
static_assert(offsetof(host::SpDeviceInterfaceDetailDataA, DevicePath) ==
              offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath));
static_assert(offsetof(host::SpDevinfoData, DevInst) == offsetof(SP_DEVINFO_DATA, DevInst));

HDEVINFO toNative(host::HDevInfo set) {
    return reinterpret_cast<HDEVINFO>(set);
}

const GUID* toNative(const host::Guid* guid) {
    return reinterpret_cast<const GUID*>(guid);
}

}  // namespace

host::HDevInfo Win32Host::SetupDiGetClassDevsExA(const host::Guid* classGuid,
                                                 const char* enumerator, void* hwndParent,
                                                 host::Dword flags, host::HDevInfo deviceInfoSet,
                                                 const char* machineName, void* reserved) {
    return reinterpret_cast<host::HDevInfo>(
        ::SetupDiGetClassDevsExA(toNative(classGuid), enumerator, static_cast<HWND>(hwndParent),
                                 flags, toNative(deviceInfoSet), machineName, reserved));
}

host::Bool Win32Host::SetupDiEnumDeviceInterfaces(host::HDevInfo deviceInfoSet,
                                                  host::SpDevinfoData* deviceInfoData,
                                                  const host::Guid* interfaceClassGuid,
                                                  host::Dword memberIndex,
                                                  host::SpDeviceInterfaceData* data) {
    return ::SetupDiEnumDeviceInterfaces(toNative(deviceInfoSet),
                                         reinterpret_cast<PSP_DEVINFO_DATA>(deviceInfoData),
                                         toNative(interfaceClassGuid), memberIndex,
                                         reinterpret_cast<PSP_DEVICE_INTERFACE_DATA>(data));
}

host::Bool Win32Host::SetupDiGetDeviceInterfaceDetailA(host::HDevInfo deviceInfoSet,
                                                       host::SpDeviceInterfaceData* data,
                                                       host::SpDeviceInterfaceDetailDataA* detail,
                                                       host::Dword detailSize,
                                                       host::Dword* requiredSize,
                                                       host::SpDevinfoData* deviceInfoData) {
    DWORD required = 0;
    BOOL ok = ::SetupDiGetDeviceInterfaceDetailA(
        toNative(deviceInfoSet), reinterpret_cast<PSP_DEVICE_INTERFACE_DATA>(data),
        reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(detail), detailSize, &required,
        reinterpret_cast<PSP_DEVINFO_DATA>(deviceInfoData));
    if (requiredSize != nullptr) {
        *requiredSize = required;
    }
    return ok;
}

host::Bool Win32Host::SetupDiGetDeviceRegistryPropertyA(host::HDevInfo deviceInfoSet,
                                                        host::SpDevinfoData* deviceInfoData,
                                                        host::Dword property,
                                                        host::Dword* propertyRegDataType,
                                                        host::Byte* buffer, host::Dword bufferSize,
                                                        host::Dword* requiredSize) {
    DWORD type = 0, required = 0;
    BOOL ok = ::SetupDiGetDeviceRegistryPropertyA(
        toNative(deviceInfoSet), reinterpret_cast<PSP_DEVINFO_DATA>(deviceInfoData), property,
        &type, buffer, bufferSize, &required);
    if (propertyRegDataType != nullptr) {
        *propertyRegDataType = type;
    }
    if (requiredSize != nullptr) {
        *requiredSize = required;
    }
    return ok;
}

host::Bool Win32Host::SetupDiDestroyDeviceInfoList(host::HDevInfo deviceInfoSet) {
    return ::SetupDiDestroyDeviceInfoList(toNative(deviceInfoSet));
}

void* Win32Host::LocalAlloc(unsigned flags, std::size_t bytes) {
    return ::LocalAlloc(flags, bytes);
}

void* Win32Host::LocalFree(void* memory) {
    return ::LocalFree(memory);
}

host::Handle Win32Host::CreateFileA(const char* fileName, host::Dword desiredAccess,
                                    host::Dword shareMode, void* securityAttributes,
                                    host::Dword creationDisposition, host::Dword flagsAndAttributes,
                                    host::Handle templateFile) {
    return reinterpret_cast<host::Handle>(::CreateFileA(
        fileName, desiredAccess, shareMode, static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes),
        creationDisposition, flagsAndAttributes, reinterpret_cast<HANDLE>(templateFile)));
}

host::Bool Win32Host::FlushFileBuffers(host::Handle file) {
    return ::FlushFileBuffers(reinterpret_cast<HANDLE>(file));
}

}  // namespace win32host
