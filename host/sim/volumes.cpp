// Volumes and drive roots of the simulated host: the drives of the machine's
// drives.txt, each with its label and the folder behind it.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "desktop.h"
#include "sim_host.h"
#include "sim_util.h"

namespace simhost {
namespace {

class VolumeSearch : public SimObject {};

std::vector<Drive> sortedDrives(const Machine& machine) {
    std::vector<Drive> drives = machine.drives();
    std::sort(drives.begin(), drives.end(),
              [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    return drives;
}

bool isDriveRoot(const std::string& root) {
    return root.size() == 3 && std::isalpha(static_cast<unsigned char>(root[0])) &&
           root[1] == ':' && root[2] == '\\';
}

}  // namespace

host::Handle SimHost::FindFirstVolumeA(char* volumeName, host::Dword bufferLength) {
    if (injectFault("FindFirstVolumeA")) {
        return host::INVALID_HANDLE_VALUE;
    }
    std::vector<Drive> drives = sortedDrives(machine());
    if (drives.empty()) {
        SetLastError(host::ERROR_NO_MORE_FILES);
        return host::INVALID_HANDLE_VALUE;
    }
    char name[64];
    std::snprintf(name, sizeof name, "\\\\?\\Volume{%08x-0000-0000-0000-000000000000}\\",
                  static_cast<unsigned>(drives.front().letter));
    if (volumeName == nullptr || copyOut(name, volumeName, bufferLength) >= bufferLength) {
        SetLastError(206);  // ERROR_FILENAME_EXCED_RANGE
        return host::INVALID_HANDLE_VALUE;
    }
    return handles_.add(std::make_shared<VolumeSearch>());
}

host::Bool SimHost::FindVolumeClose(host::Handle search) {
    if (injectFault("FindVolumeClose")) {
        return 0;
    }
    if (!handles_.getAs<VolumeSearch>(search) || !handles_.close(search)) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

host::Dword SimHost::GetLogicalDriveStringsA(host::Dword bufferLength, char* buffer) {
    if (injectFault("GetLogicalDriveStringsA")) {
        return 0;
    }
    std::string list;
    for (const Drive& drive : sortedDrives(machine())) {
        list += std::string(1, drive.letter) + ":\\";
        list += '\0';
    }
    const auto length = static_cast<host::Dword>(list.size());
    if (buffer == nullptr || bufferLength < length + 1) {
        return length + 1;
    }
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return length;
}

unsigned SimHost::GetDriveTypeA(const char* rootPathName) {
    if (injectFault("GetDriveTypeA")) {
        return host::DRIVE_UNKNOWN;
    }
    std::string root = rootPathName ? rootPathName : "";
    std::optional<Drive> drive = isDriveRoot(root) ? machine().drive(root[0]) : std::nullopt;
    return drive ? drive->type : host::DRIVE_NO_ROOT_DIR;
}

std::vector<std::string> SimHost::criticalErrorDialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}

void SimHost::criticalErrorDialog(char letter) {
    const std::string text = std::string(
                                 "There is no disk in the drive. Please insert a disk into "
                                 "drive ") +
                             letter + ":.";
    {
        std::lock_guard lock(mutex_);
        dialogs_.push_back(text);
    }
    std::ofstream(machine().dialogsFile(), std::ios::app) << text << "\n";
}

host::Bool SimHost::GetVolumeInformationA(const char* rootPathName, char* volumeNameBuffer,
                                          host::Dword volumeNameSize,
                                          host::Dword* volumeSerialNumber,
                                          host::Dword* maximumComponentLength,
                                          host::Dword* fileSystemFlags, char* fileSystemNameBuffer,
                                          host::Dword fileSystemNameSize) {
    if (injectFault("GetVolumeInformationA")) {
        return 0;
    }
    std::string root = rootPathName ? rootPathName : "";
    if (!isDriveRoot(root)) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::optional<Drive> drive = machine().drive(root[0]);
    if (!drive) {
        SetLastError(host::ERROR_PATH_NOT_FOUND);
        return 0;
    }
    struct stat st;
    if (drive->folder.empty() || ::stat(drive->folder.c_str(), &st) != 0) {
        // A drive without a medium. The dialog is taken as answered with
        // Cancel, which fails the call as the error mode would have at once.
        if ((errorMode_.load() & host::SEM_FAILCRITICALERRORS) == 0) {
            criticalErrorDialog(drive->letter);
        }
        SetLastError(host::ERROR_NOT_READY);
        return 0;
    }
    const std::string fileSystem = drive->type == host::DRIVE_REMOVABLE ? "FAT32" : "NTFS";
    if (volumeNameBuffer != nullptr &&
        copyOut(drive->label, volumeNameBuffer, volumeNameSize) >= volumeNameSize) {
        SetLastError(24);  // ERROR_BAD_LENGTH
        return 0;
    }
    if (fileSystemNameBuffer != nullptr &&
        copyOut(fileSystem, fileSystemNameBuffer, fileSystemNameSize) >= fileSystemNameSize) {
        SetLastError(24);
        return 0;
    }
    if (volumeSerialNumber != nullptr) {
        *volumeSerialNumber = 0x1000u + static_cast<host::Dword>(drive->letter);
    }
    if (maximumComponentLength != nullptr) {
        *maximumComponentLength = 255;
    }
    if (fileSystemFlags != nullptr) {
        *fileSystemFlags = 0;
    }
    return 1;
}

host::Bool SimHost::GetDiskFreeSpaceExA(const char* directoryName,
                                        host::Qword* freeBytesAvailableToCaller,
                                        host::Qword* totalNumberOfBytes,
                                        host::Qword* totalNumberOfFreeBytes) {
    if (injectFault("GetDiskFreeSpaceExA")) {
        return 0;
    }
    std::string resolved = resolve(directoryName ? directoryName : "");
    struct statvfs fs;
    if (resolved.empty() || ::statvfs(resolved.c_str(), &fs) != 0) {
        SetLastError(resolved.empty() ? host::ERROR_PATH_NOT_FOUND : win32ErrorFromErrno(errno));
        return 0;
    }
    if (freeBytesAvailableToCaller != nullptr) {
        *freeBytesAvailableToCaller = static_cast<host::Qword>(fs.f_bavail) * fs.f_frsize;
    }
    if (totalNumberOfBytes != nullptr) {
        *totalNumberOfBytes = static_cast<host::Qword>(fs.f_blocks) * fs.f_frsize;
    }
    if (totalNumberOfFreeBytes != nullptr) {
        *totalNumberOfFreeBytes = static_cast<host::Qword>(fs.f_bfree) * fs.f_frsize;
    }
    return 1;
}

}  // namespace simhost
