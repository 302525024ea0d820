// Volumes and drive roots: whether the host has volumes at all, the list of
// drive roots, a drive's type, a volume's label and its free space.
#pragma once

#include "host/types.h"

namespace host {

class Volumes {
  public:
    virtual ~Volumes() = default;

    // Starts a volume search: the first volume's name ("\\?\Volume{...}\")
    // and a search handle, or INVALID_HANDLE_VALUE.
    [[nodiscard]] virtual Handle FindFirstVolumeA(char* volumeName, Dword bufferLength) = 0;
    [[nodiscard]] virtual Bool FindVolumeClose(Handle search) = 0;
    // The drive roots ("C:\" NUL "E:\" NUL NUL) in letter order: the length
    // without the final NUL when it fits, the size needed when it does not,
    // 0 on failure.
    [[nodiscard]] virtual Dword GetLogicalDriveStringsA(Dword bufferLength, char* buffer) = 0;
    // DRIVE_REMOVABLE, DRIVE_FIXED, DRIVE_REMOTE, DRIVE_CDROM, ... of a drive
    // root; DRIVE_NO_ROOT_DIR for a root that does not exist. Asks nothing of
    // the medium, so it neither waits for a slow drive nor raises the
    // critical-error dialog.
    [[nodiscard]] virtual unsigned GetDriveTypeA(const char* rootPathName) = 0;
    // False for a drive that does not exist or has no readable medium. Unless
    // the process's error mode holds SEM_FAILCRITICALERRORS, a drive without
    // a medium puts up the critical-error dialog ("There is no disk in the
    // drive") and the call waits for someone to answer it.
    [[nodiscard]] virtual Bool GetVolumeInformationA(
        const char* rootPathName, char* volumeNameBuffer, Dword volumeNameSize,
        Dword* volumeSerialNumber, Dword* maximumComponentLength, Dword* fileSystemFlags,
        char* fileSystemNameBuffer, Dword fileSystemNameSize) = 0;
    [[nodiscard]] virtual Bool GetDiskFreeSpaceExA(const char* directoryName,
                                                   Qword* freeBytesAvailableToCaller,
                                                   Qword* totalNumberOfBytes,
                                                   Qword* totalNumberOfFreeBytes) = 0;
};

}  // namespace host
