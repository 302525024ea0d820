// Volumes and drive roots.
// Seam headers first: <windows.h> defines macros with the seam's constant names.
#include "win32_host.h"

#include <windows.h>

namespace win32host {

host::Handle Win32Host::FindFirstVolumeA(char* volumeName, host::Dword bufferLength) {
    // Failure returns INVALID_HANDLE_VALUE, not null. The search handle must be ended with
    // FindVolumeClose, not FindClose.
    return reinterpret_cast<host::Handle>(::FindFirstVolumeA(volumeName, bufferLength));
}

host::Bool Win32Host::FindVolumeClose(host::Handle search) {
    return ::FindVolumeClose(reinterpret_cast<HANDLE>(search));
}

host::Dword Win32Host::GetLogicalDriveStringsA(host::Dword bufferLength, char* buffer) {
    // Fills the buffer with roots such as "C:\" "D:\", each null-terminated, plus a final extra
    // null. Returns the length without that last null, or the needed size when bufferLength is too
    // small.
    return ::GetLogicalDriveStringsA(bufferLength, buffer);
}

unsigned Win32Host::GetDriveTypeA(const char* rootPathName) {
    // Returns a DRIVE_ code; a root path needs its trailing backslash, as in "C:\".
    return ::GetDriveTypeA(rootPathName);
}

host::Bool Win32Host::GetVolumeInformationA(
    const char* rootPathName, char* volumeNameBuffer, host::Dword volumeNameSize,
    host::Dword* volumeSerialNumber, host::Dword* maximumComponentLength,
    host::Dword* fileSystemFlags, char* fileSystemNameBuffer, host::Dword fileSystemNameSize) {
    // Locals let the caller pass null for any of the three numeric outputs, while Win32 always
    // receives a valid pointer.
    DWORD serial = 0, component = 0, flags = 0;
    BOOL ok = ::GetVolumeInformationA(rootPathName, volumeNameBuffer, volumeNameSize, &serial,
                                      &component, &flags, fileSystemNameBuffer, fileSystemNameSize);
    // These outputs are copied whether or not the call succeeded, so check the return value before
    // using them.
    if (volumeSerialNumber != nullptr) {
        *volumeSerialNumber = serial;
    }
    if (maximumComponentLength != nullptr) {
        *maximumComponentLength = component;
    }
    if (fileSystemFlags != nullptr) {
        *fileSystemFlags = flags;
    }
    return ok;
}

host::Bool Win32Host::GetDiskFreeSpaceExA(const char* directoryName,
                                          host::Qword* freeBytesAvailableToCaller,
                                          host::Qword* totalNumberOfBytes,
                                          host::Qword* totalNumberOfFreeBytes) {
    // Each output is optional and written only when the call succeeds. The first value can be
    // below the third when quotas limit the caller.
    ULARGE_INTEGER available = {}, total = {}, free = {};
    BOOL ok = ::GetDiskFreeSpaceExA(directoryName, &available, &total, &free);
    if (ok) {
        if (freeBytesAvailableToCaller != nullptr) {
            *freeBytesAvailableToCaller = available.QuadPart;
        }
        if (totalNumberOfBytes != nullptr) {
            *totalNumberOfBytes = total.QuadPart;
        }
        if (totalNumberOfFreeBytes != nullptr) {
            *totalNumberOfFreeBytes = free.QuadPart;
        }
    }
    return ok;
}

}  // namespace win32host
