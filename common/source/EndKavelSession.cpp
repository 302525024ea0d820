#include "IPMIRequest.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kTag = "..\\..\\common\\source\\EndKavelSession";
constexpr std::uint16_t kRequestLength = 7;
constexpr std::uint16_t kResponseLength = 5;

}  // namespace

bool secureKavel::EndKavelSession() {
    try {
        if (!IsSessionActive()) {
            voskDebugLog(kTag, __LINE__, "No Active Session Found");
            raiseKavelStatus(kErrNoSession);
        }
        IpmiRequestBlock& block = ipmiCommandBlock();
        block.clear();
        block.put16(IpmiRequestBlock::kData, sessionHandle);
        if (sendKavelCommand(kEndKavelSession, block, kRequestLength, kResponseLength) !=
            kRequestSuccess) {
            voskDebugLog(kTag, __LINE__, "EndKavelSession failed");
            raiseKavelStatus(kErrEndFailed);
        }
        sessionActive = 0;
        sessionHandle = 0;
        staticPartitionBitmap = 0;
        dynamicPartitionBitmap = 0;
        voskDebugLog(kTag, __LINE__, "EndKavelSession succeeded");
        return true;
    } catch (const KavelStatus& status) {
        lastError = status.code;
        voskDebugLog(kTag, __LINE__, "EndKavelSession failed");
        return false;
    } catch (...) {
        voskDebugLog(kTag, __LINE__, "VOSK internal error");
        lastError = kErrInternal;
        return false;
    }
}
