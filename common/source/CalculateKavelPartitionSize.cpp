#include "CalculateKavelPartitionSize.h"

#include <cstring>
#include <string>

#include "KavelPartition.h"
#include "NotificationThread.h"
#include "NotifyWindow.h"
#include "VoskLog.h"
#include "host/host.h"
#include "secureKavel.h"

namespace {

const char* const kCalculateKavelPartitionSizeTag =
    "..\\..\\common\\source\\CalculateKavelPartitionSize";

constexpr int kWinPEScans = 60;
constexpr std::size_t kDriveRootBuffer = 260;

void logFreeSpace(const std::string& driveRoot) {
    host::Qword available = 0, total = 0, free = 0;
    if (!host::get().GetDiskFreeSpaceExA(driveRoot.c_str(), &available, &total, &free)) {
        voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__, "GetDiskFreeSpaceEx Failed.");
        return;
    }
    voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__,
                 "Free space  on " + driveRoot + " = " + std::to_string(free / 1024) + "KB  and " +
                     std::to_string(free / 1048576) + "MB");
}

// Older pre-installation environments (up to 6.1) deliver no usable
// arrival broadcasts: the drives are scanned instead.
bool isOldWinPE() {
    unsigned major = 0, minor = 0, build = 0;
    if (!GetWinVersion(major, minor, build)) {
        voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__, "GetWinVersion failed ");
    }
    voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__,
                 "WIN PE Version Major=" + std::to_string(major) + " Minor=" +
                     std::to_string(minor) + " BuildNo=" + std::to_string(build) + "\n");
    return major <= 6 && minor < 2;
}

}  // namespace

bool GetWinVersion(unsigned& major, unsigned& minor, unsigned& build) {
    host::Dword version = host::get().GetVersion();
    major = version & 0xFF;
    minor = (version >> 8) & 0xFF;
    build = (version & 0x80000000u) ? 0 : (version >> 16);
    return version != 0;
}

std::uint8_t secureKavel::getPartDrive(const std::string& label, std::string& driveRoot) {
    voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__, "Looking for volume:" + label);
    std::uint8_t result = getPartDrive2(label, driveRoot);
    if (result != 0) {
        voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__, "Mount point found");
    }
    if (result == 1 && voskLogIsEnabled()) {
        logFreeSpace(driveRoot);
    }
    return result;
}

std::uint8_t secureKavel::getPartDrive(const char* label, char* driveRoot) {
    std::string root;
    std::uint8_t result = getPartDrive(std::string(label ? label : ""), root);
    if (result == 1 && driveRoot != nullptr) {
        std::strncpy(driveRoot, root.c_str(), kDriveRootBuffer - 1);
        driveRoot[kDriveRootBuffer - 1] = '\0';
    }
    return result;
}

std::uint8_t secureKavel::getPartDrive2(const std::string& label, std::string& driveRoot) {
    voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__, "getPartDrive2 START ");
    if (lastLabel == label) {
        voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__, "getPartDrive2 found device ");
        driveRoot = lastMountPoint;
        kavelPartitionTable[0].mountPoint = lastMountPoint;
        return 1;
    }
    if (isWinPE()) {
        if (isOldWinPE()) {
            voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__, " getPartDrive2 WINPE 32 ");
            for (int scan = 0; scan < kWinPEScans; ++scan) {
                voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__,
                             "getPartDrive2  retry = " + std::to_string(scan));
                std::string root;
                if (CNotifyWindow::CheckGetArrivedDriveLabel(label, root) == 1) {
                    voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__,
                                 "getPartDrive2  found a device  with volName  " + label +
                                     " mountpoint" + root);
                    driveRoot = root;
                    kavelPartitionTable[0].mountPoint = root;
                    return 1;
                }
            }
            return 0;
        }
    }
    std::string root;
    bool found = m_pNotificationThread != nullptr &&
                 m_pNotificationThread->WaitForDriveWithLabel(root) && !root.empty();
    // The wait answers for the label the watcher is armed with, whether an
    // arrival broadcast or its own drive scan found the volume: a watcher
    // armed for another volume does not answer this lookup.
    if (found && m_pNotificationThread->expectedLabel() != label) {
        voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__,
                     "getPartDrive2 : the signalled volume is not labelled " + label);
        found = false;
    }
    if (!found) {
        voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__,
                     "getPartDrive2 : WaitForDriveWithLabel function failed try with "
                     "CheckGetArrivedDriveLabel ");
        root.clear();
        found = CNotifyWindow::CheckGetArrivedDriveLabel(label, root) == 1;
    }
    if (found) {
        voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__, "getPartDrive2 found device ");
        driveRoot = root;
        kavelPartitionTable[0].mountPoint = root;
        lastLabel = label;
        lastMountPoint = root;
        if (m_pNotificationThread != nullptr) {
            m_pNotificationThread->stopProcessingEvents();
        }
    } else {
        voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__,
                     "getPartDrive2 : CheckGetArrivedDriveLabel function failed  ");
    }
    voskDebugLog(kCalculateKavelPartitionSizeTag, __LINE__,
                 "getPartDrive2 GetDriveInfoWithLabel END ");
    return found ? 1 : 0;
}
