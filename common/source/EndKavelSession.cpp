#include "IPMIRequest.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kTag = "..\\..\\common\\source\\EndKavelSession";
constexpr std::uint16_t kRequestLength = 7;
constexpr std::uint16_t kResponseLength = 5;

}  // namespace

bool secureKavel::EndKavelSession() {
    return operationBoundary(kTag, __LINE__, {"EndKavelSession failed"}, [&] {
        if (!IsSessionActive()) {
            voskDebugLog(kTag, __LINE__, "No Active Session Found");
            raiseKavelStatus(StorageStatus::kNoSession);
        }
        IpmiRequestBlock& block = ipmiCommandBlock();
        block.clear();
        block.put16(IpmiRequestBlock::kData, sessionHandle);
        if (sendKavelCommand(kEndKavelSession, block, kRequestLength, kResponseLength) !=
            kRequestSuccess) {
            voskDebugLog(kTag, __LINE__, "EndKavelSession failed");
            raiseKavelStatus(StorageStatus::kEndFailed);
        }
        forgetSession();
        voskDebugLog(kTag, __LINE__, "EndKavelSession succeeded");
        return true;
    });
}

void secureKavel::forgetSession() {
    sessionActive = 0;
    sessionHandle = 0;
    staticPartitionBitmap = 0;
    dynamicPartitionBitmap = 0;
}
