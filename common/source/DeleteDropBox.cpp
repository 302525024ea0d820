#include "IPMIRequest.h"
#include "KavelPartition.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kTag = "..\\..\\common\\source\\DeleteDropBox";

constexpr std::uint16_t kRequestLength = 11;
constexpr std::uint16_t kResponseLength = 11;

}  // namespace

bool secureKavel::DeleteDropBox() {
    return operationBoundary(kTag, __LINE__, {"DeleteDropBox failed", "DeleteDropBox failed"}, [&] {
        IpmiRequestBlock& block = ipmiCommandBlock();
        block.clear();
        if (!IsSessionActive()) {
            voskDebugLog(kTag, __LINE__, "DeleteDropBox called with NO active session");
            raiseKavelStatus(StorageStatus::kNoSession);
        }
        block.put16(ipmiByte(3), sessionHandle);
        block.put16(ipmiByte(5), kavelPartitionTable[0].attachBit);
        if (sendKavelCommand(kDeleteDynamicPartition, block, kRequestLength, kResponseLength) !=
            kRequestSuccess) {
            voskDebugLog(kTag, __LINE__, "DeleteDynamicPartition failed");
            raiseKavelStatus(StorageStatus::kDropBoxDeleteRefused);
        }
        voskDebugLog(kTag, __LINE__, "DeleteDynamicPartition succeeded");
        voskDebugLog(kTag, __LINE__, "DeleteDropBox succeeded");
        return true;
    });
}
