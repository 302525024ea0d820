#include "IPMIRequest.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kBeginKavelSessionTag = "..\\..\\common\\source\\BeginKavelSession";
constexpr std::size_t kFlagByte = IpmiRequestBlock::kData;
constexpr std::size_t kTimeout = IpmiRequestBlock::kData + 1;
constexpr std::uint8_t kPlainFlag = 0;
constexpr std::uint8_t kExtendedFlag = 2;
constexpr std::uint16_t kBeginSessionRequestLength = 8;
constexpr std::uint16_t kBeginSessionResponseLength = 9;

struct BeginMessages {
    const char* alreadyActive;
    const char* startError;
    const char* started;
    const char* failed;
    const char* internalError;
};

const BeginMessages kPlain = {"Session is already active", "Error starting session",
                              "Session started successfully", "BeginKavelSession failed",
                              "VOSK internal error"};
const BeginMessages kExtended = {
    "BeginKAVELSessionExtended Session is already active",
    "BeginKAVELSessionExtended Error starting session",
    "Session started successfully using BeginKAVELSessionExtended command",
    "BeginKAVELSessionExtended failed", "BeginKAVELSessionExtended VOSK internal error"};

}  // namespace

bool secureKavel::BeginKavelSessionExtended(std::uint16_t timeout) {
    return beginSession(true, timeout);
}

bool secureKavel::BeginKavelSession(std::uint16_t timeout) {
    return beginSession(false, timeout);
}

bool secureKavel::beginSession(bool extended, std::uint16_t timeout) {
    const BeginMessages& messages = extended ? kExtended : kPlain;
    return operationBoundary(
        kBeginKavelSessionTag, __LINE__, {messages.failed, nullptr, messages.internalError}, [&] {
            if (IsSessionActive()) {
                voskDebugLog(kBeginKavelSessionTag, __LINE__, messages.alreadyActive);
                raiseKavelStatus(StorageStatus::kSessionAlreadyActive);
            }
            lastError = toByte(StorageStatus::kSuccess);
            IpmiRequestBlock& block = ipmiCommandBlock();
            block.clear();
            block[kFlagByte] = extended ? kExtendedFlag : kPlainFlag;
            block.put16(kTimeout, timeout);
            if (sendKavelCommand(extended ? kBeginKavelSessionExtended : kBeginKavelSession, block,
                                 kBeginSessionRequestLength,
                                 kBeginSessionResponseLength) != kRequestSuccess) {
                voskDebugLog(kBeginKavelSessionTag, __LINE__, messages.startError);
                raiseKavelStatus(GetSystemGeneration() == 1 ? StorageStatus::kStartRefusedHalvik
                                                            : StorageStatus::kStartRefused);
            }
            voskDebugLog(kBeginKavelSessionTag, __LINE__, messages.started);
            sessionActive = 1;
            return true;
        });
}
