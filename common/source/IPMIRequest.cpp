/*
 * Builds OEM requests in a fixed byte block, hands them to koraLibrary's command function and
 * turns the outcome into a RequestResult. sendOemCommand and sendKavelCommand both frame the block
 * and call executeRequest, which sends it, retries transient transport statuses and otherwise
 * defers to checkCompletionCode. sendKavelCommand also stores a new session handle from a
 * successful answer and polls a command that stays pending. The answer is written over the request
 * in the same block, so callers read it from the block they passed in.
 */
#include "IPMIRequest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "KoraUtil.h"
#include "VoskLog.h"
#include "host/host.h"
#include "secureKavel.h"

namespace {

const char* const kIPMIRequestTag = "..\\..\\common\\source\\IPMIRequest";
// Up to ten sends of one request, with a 2000 ms pause before each resend; a request that keeps
// getting retry statuses spends nine pauses, 18 seconds, before giving up.
constexpr int kAttempts = 10;
constexpr host::Dword kRetryPauseMs = 2000;
// Tries handed to PollKavelCmdComplete when a managed-storage command answers pending.
constexpr int kPollTries = 3000;
constexpr std::uint32_t kRequestTypeValue = 0x0B;
constexpr std::uint16_t kControllerAddress = 0x20;

// What executeRequest does for a transport status: give up, send again, or read the completion
// code.
enum class TransportAction { kFail, kRetry, kCheckCompletion };

struct TransportStatus {
    const char* name;
    TransportAction action;
};

// Transport statuses -1 to 22, indexed by status + 1.
const TransportStatus kTransportStatuses[] = {
    {"ESM_STATUS_CMD_UNSUCCESSFUL", TransportAction::kFail},
    {"", TransportAction::kCheckCompletion},
    {"ESM_STATUS_CMD_NOT_IMPLEMENTED", TransportAction::kFail},
    {"ESM_STATUS_CMD_BAD", TransportAction::kFail},
    {"ESM_STATUS_CMD_TIMEOUT", TransportAction::kRetry},
    {"ESM_STATUS_CMD_CANCELLED", TransportAction::kFail},
    {"ESM_STATUS_CMD_ABORT", TransportAction::kFail},
    {"ESM_STATUS_CMD_PENDING", TransportAction::kRetry},
    {"ESM_STATUS_CMD_NO_SUCH_DEVICE", TransportAction::kFail},
    {"ESM_STATUS_DEVICE_BUSY", TransportAction::kRetry},
    {"ESM_STATUS_CMD_DEVICE_BAD", TransportAction::kFail},
    {"ESM_STATUS_CMD_DEVICE_SPURIOUS_INTR", TransportAction::kRetry},
    {"ESM_STATUS_CMD_RESOURCE_LOCKED", TransportAction::kFail},
    {"ESM_STATUS_CMD_INVALID_INDEX", TransportAction::kFail},
    {"ESM_STATUS_CMD_ERROR", TransportAction::kFail},
    {"ESM_STATUS_CMD_DATA_NOT_READY", TransportAction::kRetry},
    {"ESM_STATUS_CMD_DATA_UNDERRUN", TransportAction::kFail},
    {"ESM_STATUS_CMD_DATA_OVERRUN", TransportAction::kRetry},
    {"ESM_STATUS_DEVICE_NOT_READY", TransportAction::kRetry},
    {"ESM_STATUS_DEVICE_EMPTY", TransportAction::kFail},
    {"ESM_STATUS_DEVICE_FULL", TransportAction::kFail},
    {"", TransportAction::kCheckCompletion},
    {"ESM_STATUS_PENDING_DOIO_QUEUE", TransportAction::kRetry},
    {"ESM_STATUS_PENDING_BUSY_QUEUE", TransportAction::kRetry},
};

// Log lines for completion codes 0 to 8, indexed by the code.
const char* const kCompletionLines[] = {
    "MORVEC returned SUCCESS\n",
    "MORVEC returned FAILURE\n",
    "MORVEC returned PENDING\n",
    "MORVEC returned INVALID\n",
    "MORVEC returned OVERFLOW\n",
    "MORVEC returned KAVEL_DISABLED\n",
    "MORVEC returned KAVEL_BMAP_IMAGE_INVALID\n",
    "MORVEC returned KAVEL_SESSION_IN_PROGRESS\n",
    "MORVEC returned KAVEL_PARTITIONS_ATTACHED\n",
};
// Completion code for a controller still at work; it is answered as pending after a pause.
constexpr std::uint8_t kMorvecProcessing = 0xFF;

// " 0x.." for each of `count` bytes from the network-function byte, never
// beyond the block whatever length a response claims.
std::string dumpBytes(const IpmiRequestBlock& block, std::uint32_t count) {
    std::string text;
    std::uint32_t bounded = std::min<std::uint32_t>(
        count, static_cast<std::uint32_t>(IpmiRequestBlock::kPayloadCapacity));
    for (std::uint32_t i = 0; i < bounded; ++i) {
        text += " 0x" + hexByte(block[IpmiRequestBlock::kNetFn + i]);
    }
    return text;
}

// Writes only the header and the net function, command and first data bytes, so data a caller
// placed at later offsets stays in the block; the address takes two 16-bit words, the second zero.
void frame(std::uint8_t command, std::uint8_t firstData, IpmiRequestBlock& block,
           std::uint16_t requestLength, std::uint16_t responseLength) {
    block.put32(IpmiRequestBlock::kRequestType, kRequestTypeValue);
    block.put16(IpmiRequestBlock::kAddress, kControllerAddress);
    block.put16(IpmiRequestBlock::kAddress + 2, 0);
    block.put32(IpmiRequestBlock::kRequestLength, requestLength);
    block.put32(IpmiRequestBlock::kResponseLength, responseLength);
    block[IpmiRequestBlock::kNetFn] = kOemNetFn;
    block[IpmiRequestBlock::kCommand] = command;
    block[IpmiRequestBlock::kFirstData] = firstData;
}

}  // namespace

std::string hexByte(std::uint8_t value) {
    char text[3];
    // The buffer holds two digits and the terminator; a uint8_t never needs more than two
    // lowercase hex digits.
    std::snprintf(text, sizeof text, "%02x", value);
    return text;
}

void IpmiRequestBlock::clear() {
    std::memset(bytes, 0, sizeof bytes);
}

// Low byte first: 0x1234 is stored as 0x34, 0x12, and get16 reads it back the same way.
void IpmiRequestBlock::put16(std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t IpmiRequestBlock::get16(std::size_t offset) const {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void IpmiRequestBlock::put32(std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t IpmiRequestBlock::get32(std::size_t offset) const {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

// Names only the sub-commands listed here; any other, such as 13, gives an empty string.
const char* kavelCommandName(std::uint8_t subCommand) {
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
            return "";
    }
}

RequestResult executeRequest(IpmiRequestBlock& block) {
    if (voskLogIsEnabled()) {
        // The sub-command name is looked up only for managed-storage requests, whose first data
        // byte holds it.
        const std::string name = block[IpmiRequestBlock::kCommand] == kCmdKavel
                                     ? kavelCommandName(block[IpmiRequestBlock::kFirstData])
                                     : " ";
        voskDebugLog(kIPMIRequestTag, __LINE__,
                     name + " IPMIRequest[" +
                         dumpBytes(block, block.get32(IpmiRequestBlock::kRequestLength)) + "]\n");
    }
    // The command function writes the answer over the request in place, so this copy restores the
    // original bytes before each send.
    const IpmiRequestBlock request = block;
    PFN_TAVIPMCommand command = koraLibrary().command;
    RequestResult result = kRequestSuccess;
    for (int attempt = 1;; ++attempt) {
        // No pause before the first send: result starts as kRequestSuccess and only a retry status
        // makes it pending.
        if (result == kRequestPending) {
            host::get().Sleep(kRetryPauseMs);
        }
        block = request;
        // A missing command function and a zero return both end the request at once, without
        // retrying.
        if (command == nullptr || command(block.bytes, block.bytes) == 0) {
            voskDebugLog(kIPMIRequestTag, __LINE__, "TAVIPMCommand ERROR\n");
            return kRequestFailure;
        }
        if (voskLogIsEnabled()) {
            voskDebugLog(kIPMIRequestTag, __LINE__,
                         " IPMIResponse[" +
                             dumpBytes(block, block.get32(IpmiRequestBlock::kResponseLength)) +
                             "]\n");
        }
        std::int32_t status =
            static_cast<std::int32_t>(block.get32(IpmiRequestBlock::kTransportStatus));
        // Statuses outside -1 to 22 have no table entry and go straight to the completion code.
        if (status < -1 || status > 22) {
            return checkCompletionCode(block);
        }
        // Offset by one so that -1 maps to entry 0: status 3, for example, reads entry 4, a
        // timeout, and is retried.
        const TransportStatus& decoded = kTransportStatuses[status + 1];
        switch (decoded.action) {
            case TransportAction::kCheckCompletion:
                return checkCompletionCode(block);
            case TransportAction::kFail:
                voskDebugLog(kIPMIRequestTag, __LINE__, decoded.name);
                return kRequestFailure;
            case TransportAction::kRetry:
                voskDebugLog(kIPMIRequestTag, __LINE__, decoded.name);
                result = kRequestPending;
                break;
        }
        // After the tenth send a retry status ends the loop with kRequestPending.
        if (attempt >= kAttempts) {
            return result;
        }
    }
}

RequestResult checkCompletionCode(IpmiRequestBlock& block) {
    std::uint8_t code = block.completionCode();
    // Codes 0 to 8 are logged and returned unchanged as the result.
    if (code < std::size(kCompletionLines)) {
        voskDebugLog(kIPMIRequestTag, __LINE__, kCompletionLines[code]);
        return code;
    }
    if (code == kMorvecProcessing) {
        voskDebugLog(kIPMIRequestTag, __LINE__, "MORVEC is processing\n");
        // The first data byte is overwritten with kRequestPending before the pause, and the call
        // reports pending, not failure.
        block[IpmiRequestBlock::kFirstData] = kRequestPending;
        host::get().Sleep(kRetryPauseMs);
        return kRequestPending;
    }
    if (voskLogIsEnabled()) {
        voskDebugLog(kIPMIRequestTag, __LINE__,
                     "Unrecognized MORVEC return code [0x" + hexByte(code) + "]");
    }
    // Any other code, such as 0x09 or 0xFE, fails.
    return kRequestFailure;
}

RequestResult sendOemCommand(std::uint8_t command, std::uint8_t firstData, IpmiRequestBlock& block,
                             std::uint16_t requestLength, std::uint16_t responseLength) {
    frame(command, firstData, block, requestLength, responseLength);
    return executeRequest(block);
}

RequestResult secureKavel::sendKavelCommand(std::uint8_t subCommand, IpmiRequestBlock& block,
                                            std::uint16_t requestLength,
                                            std::uint16_t responseLength) {
    // The managed-storage command goes in the command byte and the sub-command in the first data
    // byte.
    frame(kCmdKavel, subCommand, block, requestLength, responseLength);
    RequestResult result = executeRequest(block);
    if (result == kRequestSuccess) {
        // Every managed-storage answer may carry a new handle, not only the start.
        std::uint16_t handle = block.get16(IpmiRequestBlock::kData);
        // A zero handle in the answer keeps the current one.
        if (handle != 0) {
            sessionHandle = handle;
            if (voskLogIsEnabled()) {
                voskDebugLog(kIPMIRequestTag, __LINE__,
                             "New Kavel Handle = " + std::to_string(handle));
            }
        }
        return kRequestSuccess;
    }
    if (voskLogIsEnabled()) {
        voskDebugLog(kIPMIRequestTag, __LINE__,
                     " IPMIRequest completion code =" + hexByte(block.completionCode()));
    }
    // Only a pending completion code leads to polling; when PollKavelCmdComplete reports
    // completion, the code left in the block becomes the result, otherwise the first result is
    // returned.
    if (block.completionCode() == kRequestPending &&
        PollKavelCmdComplete(kPollTries, subCommand, block)) {
        return block.completionCode();
    }
    return result;
}
