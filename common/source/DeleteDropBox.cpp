/*
 * Deletes the dynamic partition recorded in entry 0 of the partition table, the entry
 * getDynPartInfo fills for the drop box, by sending its attach bit with the session handle. A
 * missing session or a refused request raises a status instead of returning.
 */
#include "IPMIRequest.h"
#include "KavelPartition.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kDeleteDropBoxTag = "..\\..\\common\\source\\DeleteDropBox";

constexpr std::uint16_t kDropBoxDeleteRequestLength = 11;
constexpr std::uint16_t kDropBoxDeleteResponseLength = 11;

}  // namespace

bool secureKavel::DeleteDropBox() {
    return operationBoundary(
        kDeleteDropBoxTag, __LINE__, {"DeleteDropBox failed", "DeleteDropBox failed"}, [&] {
            IpmiRequestBlock& block = ipmiCommandBlock();
            // Cleared first so that no bytes of an earlier command reach this request.
            block.clear();
            if (!IsSessionActive()) {
                voskDebugLog(kDeleteDropBoxTag, __LINE__,
                             "DeleteDropBox called with NO active session");
                raiseKavelStatus(StorageStatus::kNoSession);
            }
            block.put16(ipmiByte(3), sessionHandle);
            // Entry 0 is not cleared afterwards, so a second call sends the same attach bit again.
            block.put16(ipmiByte(5), kavelPartitionTable[0].attachBit);
            if (sendKavelCommand(kDeleteDynamicPartition, block, kDropBoxDeleteRequestLength,
                                 kDropBoxDeleteResponseLength) != kRequestSuccess) {
                voskDebugLog(kDeleteDropBoxTag, __LINE__, "DeleteDynamicPartition failed");
                raiseKavelStatus(StorageStatus::kDropBoxDeleteRefused);
            }
            voskDebugLog(kDeleteDropBoxTag, __LINE__, "DeleteDynamicPartition succeeded");
            voskDebugLog(kDeleteDropBoxTag, __LINE__, "DeleteDropBox succeeded");
            return true;
        });
}
