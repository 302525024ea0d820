#include "IPMIRequest.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kIsKavelPresentTag = "..\\..\\common\\source\\IsKavelPresent";
constexpr std::uint16_t kPresenceRequestLength = 4;
constexpr std::uint16_t kPresenceResponseLength = 6;

}  // namespace

int secureKavel::IsKavelPresent() {
    return operationBoundary(kIsKavelPresentTag, __LINE__, {}, [&] {
        IpmiRequestBlock& block = ipmiCommandBlock();
        block.clear();
        if (sendOemCommand(kCmdKavelPresence, 0, block, kPresenceRequestLength,
                           kPresenceResponseLength) != kRequestSuccess) {
            voskDebugLog(kIsKavelPresentTag, __LINE__, "There is no kavel present on this system.");
            lastError = toByte(StorageStatus::kNoKavel);
            return 0;
        }
        // The controller counts its kinds from 0 for the full storage.
        int kind = 0;
        switch (block[IpmiRequestBlock::kData]) {
            case 0:
                kind = 1;
                break;
            case 1:
                kind = 2;
                break;
            case 2:
                kind = 3;
                break;
            default:
                kind = 0;
                break;
        }
        lastError = toByte(StorageStatus::kSuccess);
        return kind;
    });
}
