#include "IPMIRequest.h"
#include "KavelPartition.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kDetachPartitionTag = "..\\..\\common\\source\\DetachPartition";

constexpr std::uint16_t kDetachRequestLength = 13;
constexpr std::uint16_t kDetachResponseLength = 7;
// Slots 0 to 7 in wire order: bytes 0x00, 0xFF.
constexpr std::uint16_t kAllSlots = 0xFF00;

}  // namespace

bool secureKavel::DetachPartition(std::uint16_t staticBits, std::uint16_t dynamicBits,
                                  std::uint16_t partitionNumber) {
    return operationBoundary(
        kDetachPartitionTag, __LINE__, {"DetachPartition failed", "DetachPartition failed"}, [&] {
            IpmiRequestBlock& block = ipmiCommandBlock();
            block.clear();
            if (!IsSessionActive()) {
                voskDebugLog(kDetachPartitionTag, __LINE__,
                             "DetachPartition called with NO active session");
                raiseKavelStatus(StorageStatus::kNoSession);
            }
            if (staticBits != 0 && partitionNumber > kHighestPartitionNumber) {
                voskDebugLog(kDetachPartitionTag, __LINE__, "Invalid partition Id specfied");
                raiseKavelStatus(StorageStatus::kPartitionNumber);
            }
            // Attach bits are held in wire order: their bytes go out as stored.
            block.put16(ipmiByte(3), sessionHandle);
            block.put16(ipmiByte(5), staticBits);
            block.put16(ipmiByte(9), dynamicBits);
            if (sendKavelCommand(kDetachPartitions, block, kDetachRequestLength,
                                 kDetachResponseLength) != kRequestSuccess) {
                voskDebugLog(kDetachPartitionTag, __LINE__, "DetachPartitions IPMI Request failed");
                raiseKavelStatus(StorageStatus::kDetachFailed);
            }
            voskDebugLog(kDetachPartitionTag, __LINE__, "DetachPartitions IPMI Request succeeded");
            staticPartitionBitmap &= static_cast<std::uint16_t>(~staticBits);
            if (partitionNumber <= kHighestPartitionNumber) {
                kavelPartitionTable[partitionNumber].mountPoint.clear();
            }
            voskDebugLog(kDetachPartitionTag, __LINE__, "DetachPartition succeeded");
            return true;
        });
}

bool secureKavel::detachAll() {
    // What an earlier run left attached is let go; a refusal is logged by the
    // detach and leaves the new session as usable as before.
    (void)DetachPartition(kAllSlots, kAllSlots, 0);
    return true;
}
