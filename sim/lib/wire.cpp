#include "wire.h"

#include <cstdio>

namespace tavisim {

std::string requestName(uint8_t command, uint8_t subCommand) {
    if (command == kCmdPresence) {
        return "Presence";
    }
    if (command == kCmdAccessState) {
        return "AccessState";
    }
    if (command == kCmdStorage) {
        switch (subCommand) {
            case 0:
                return "BeginKAVELSession";
            case 1:
                return "EndKAVELSession";
            case 2:
                return "ResetKAVELSessionWD";
            case 3:
                return "Getpartitionindexinfo";
            case 4:
                return "GetPartitionInfo";
            case 5:
                return "AttachPartitions";
            case 6:
                return "DetachPartitions";
            case 7:
                return "CreateDynamicPartition";
            case 8:
                return "DeleteDynamicPartition";
            case 9:
                return "SecureKAVELUpdate";
            case 10:
                return "GetKAVELStatus";
            case 11:
                return "ChangePartitionAccessType";
            case 12:
                return "RegisterSSIBTask";
            case 16:
                return "getStateFlagCmd";
            case 17:
                return "setStateFlagCmd";
            case 18:
                return "BeginKAVELSessionExtended";
            case 32:
                return "BeginSecureUpdate";
            case 34:
                return "ProcessSecureUpdate";
            case 35:
                return "EndSecureUpdate";
            default:
                break;
        }
        char text[16];
        std::snprintf(text, sizeof text, "0xa2/0x%02x", subCommand);
        return text;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", command);
    return text;
}

bool transportCarriesAnswer(int32_t status) {
    return status == 0 || status == 20 || status < -1 || status > 22;
}

}  // namespace tavisim
