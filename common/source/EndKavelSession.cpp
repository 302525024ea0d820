/*
 * Ends the managed-storage session on the controller. Only once the controller accepts does it
 * forget the local handle, active flag and partition bitmaps; a missing session or a refused
 * request raises a status and leaves them as they were.
 */
#include "IPMIRequest.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kEndKavelSessionTag = "..\\..\\common\\source\\EndKavelSession";
constexpr std::uint16_t kEndSessionRequestLength = 7;
constexpr std::uint16_t kEndSessionResponseLength = 5;

}  // namespace

bool secureKavel::EndKavelSession() {
    return operationBoundary(kEndKavelSessionTag, __LINE__, {"EndKavelSession failed"}, [&] {
        if (!IsSessionActive()) {
            voskDebugLog(kEndKavelSessionTag, __LINE__, "No Active Session Found");
            raiseKavelStatus(StorageStatus::kNoSession);
        }
        IpmiRequestBlock& block = ipmiCommandBlock();
        block.clear();
        block.put16(IpmiRequestBlock::kData, sessionHandle);
        if (sendKavelCommand(kEndKavelSession, block, kEndSessionRequestLength,
                             kEndSessionResponseLength) != kRequestSuccess) {
            voskDebugLog(kEndKavelSessionTag, __LINE__, "EndKavelSession failed");
            raiseKavelStatus(StorageStatus::kEndFailed);
        }
        // Runs after sendKavelCommand, which may have stored a nonzero handle from the answer, so
        // the handle still ends up zero.
        forgetSession();
        voskDebugLog(kEndKavelSessionTag, __LINE__, "EndKavelSession succeeded");
        return true;
    });
}

// kavelPartitionTable is left untouched; only the session fields and the two bitmaps are reset.
void secureKavel::forgetSession() {
    sessionActive = 0;
    sessionHandle = 0;
    staticPartitionBitmap = 0;
    dynamicPartitionBitmap = 0;
}
