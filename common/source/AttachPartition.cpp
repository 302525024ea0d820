#include <new>
#include <string>

#include "IPMIRequest.h"
#include "KavelPartition.h"
#include "NotificationThread.h"
#include "VoskLog.h"
#include "host/host.h"
#include "secureKavel.h"

namespace {

const char* const kAttachPartitionTag = "..\\..\\common\\source\\AttachPartition";

constexpr std::uint16_t kAttachRequestLength = 13;
constexpr std::uint16_t kAttachResponseLength = 7;
// The controller needs this long after an attach before the volume is usable.
constexpr host::Dword kAttachPauseMs = 10000;

}  // namespace

bool secureKavel::AttachPartition(std::uint16_t staticBits, std::uint16_t dynamicBits,
                                  std::uint16_t partitionNumber) {
    bool result = operationBoundary(
        kAttachPartitionTag, __LINE__, {"AttachPartition failed", "AttachPartition failed"}, [&] {
            if (partitionNumber > kHighestPartitionNumber) {
                voskDebugLog(kAttachPartitionTag, __LINE__, "Invalid Partition Id specfied");
                raiseKavelStatus(StorageStatus::kPartitionNumber);
            }
            if (!IsSessionActive()) {
                voskDebugLog(kAttachPartitionTag, __LINE__,
                             "AttachPartition called with NO active session");
                raiseKavelStatus(StorageStatus::kNoSession);
            }
            IpmiRequestBlock& block = ipmiCommandBlock();
            block.clear();
            block.put16(ipmiByte(3), sessionHandle);
            block.put16(ipmiByte(5), staticBits);
            block.put16(ipmiByte(9), dynamicBits);
            lastMountPoint.clear();
            lastLabel.clear();
            bool started = true;
            if (m_pNotificationThread == nullptr) {
                m_pNotificationThread = new (std::nothrow) CNotificationThread();
                started = m_pNotificationThread != nullptr && m_pNotificationThread->StartThread();
            }
            if (!started) {
                voskDebugLog(kAttachPartitionTag, __LINE__,
                             " m_pNotificationThread StartThread failed   ");
                raiseKavelStatus(StorageStatus::kVolumeNotFound);
            }
            voskDebugLog(kAttachPartitionTag, __LINE__,
                         " m_pNotificationThread StartThread Successful   ");
            KavelPartition& record = kavelPartitionTable[partitionNumber];
            m_pNotificationThread->setExpectedLabel(record.name);
            if (sendKavelCommand(kAttachPartitions, block, kAttachRequestLength,
                                 kAttachResponseLength) != kRequestSuccess) {
                voskDebugLog(kAttachPartitionTag, __LINE__, "AttachPartitions IPMI Request failed");
                raiseKavelStatus(StorageStatus::kAttachFailed);
            }
            voskDebugLog(kAttachPartitionTag, __LINE__, "AttachPartitions IPMI Request succeeded");
            if (staticBits != 0) {
                staticPartitionBitmap |= staticBits;
                std::string driveRoot;
                if (getPartDrive(record.name, driveRoot) != 1) {
                    voskDebugLog(kAttachPartitionTag, __LINE__, "getPartDrive error");
                    raiseKavelStatus(StorageStatus::kVolumeNotFound);
                }
                record.mountPoint = driveRoot;
                voskDebugLog(kAttachPartitionTag, __LINE__, "Mount Point: ");
                voskDebugLog(kAttachPartitionTag, __LINE__, driveRoot);
                voskDebugLog(kAttachPartitionTag, __LINE__, "AttachPartition succeeded");
            }
            voskDebugLog(kAttachPartitionTag, __LINE__, "AttachPartition succeeded");
            host::get().Sleep(kAttachPauseMs);
            return true;
        });
    // The attach is undone only when the watcher failed or the volume was
    // not found, and exactly for the bits that were asked for.
    if (!result && lastError == toByte(StorageStatus::kVolumeNotFound)) {
        bool detached = staticBits != 0 ? DetachPartition(staticBits, 0, 0)
                                        : DetachPartition(0, dynamicBits, 0);
        if (!detached) {
            voskDebugLog(kAttachPartitionTag, __LINE__, "DetachPartition failed");
        }
        lastError = toByte(StorageStatus::kVolumeNotFound);
    }
    return result;
}
