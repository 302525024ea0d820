/*
 * Polls the controller's status command until a sub-command stops running, pausing one second
 * before each try. Only while a session is active, up to tries requests are sent through the
 * shared status block; each successful reply copies the status byte into the first data byte of
 * command. The loop ends early on a failed request or on any status other than still running, and
 * the function returns true only when the status byte left in the shared block is 0.
 */
#include <cstdio>
#include <string>

#include "IPMIRequest.h"
#include "VoskLog.h"
#include "host/host.h"
#include "secureKavel.h"

namespace {

const char* const kPollKavelCmdCompleteTag = "..\\..\\common\\source\\PollKavelCmdComplete";
constexpr host::Dword kPollPauseMs = 1000;
constexpr std::size_t kPolledSubCommand = 37;  // request: polled sub-command; response: its status
constexpr std::uint16_t kStatusRequestLength = 8;
constexpr std::uint16_t kStatusResponseLength = 7;
// Status that keeps the loop polling; any other status from a successful reply ends it.
constexpr std::uint8_t kStillRunning = 2;

}  // namespace

bool secureKavel::PollKavelCmdComplete(int tries, std::uint8_t subCommand,
                                       IpmiRequestBlock& command) {
    IpmiRequestBlock& status = ipmiStatusBlock();
    if (IsSessionActive()) {
        // With tries at 0 or below, no request is sent and the result rests only on what the
        // shared block already holds.
        for (int i = 0; i < tries; ++i) {
            host::get().Sleep(kPollPauseMs);
            status.clear();
            status.put16(IpmiRequestBlock::kData, sessionHandle);
            status[kPolledSubCommand] = subCommand;
            RequestResult result = sendOemCommand(kCmdKavel, kGetKavelStatus, status,
                                                  kStatusRequestLength, kStatusResponseLength);
            if (voskLogIsEnabled()) {
                std::string message = " PollKavelCmdComplete IPMIResponse[";
                for (std::size_t b = 0; b < kStatusResponseLength; ++b) {
                    message += " 0x" + hexByte(status[IpmiRequestBlock::kNetFn + b]);
                }
                message += "]\n";
                voskDebugLog(kPollKavelCmdCompleteTag, __LINE__, message);
            }
            const std::string statusLine = "SubCmdStatus: " + hexByte(status[kPolledSubCommand]);
            if (result == kRequestFailure) {
                voskDebugLog(kPollKavelCmdCompleteTag, __LINE__, statusLine);
                voskDebugLog(
                    kPollKavelCmdCompleteTag, __LINE__,
                    "GetKAVELStatus Command returned: FAILURE.  Breaking out of Poll Loop");
                break;
            }
            if (result == kRequestSuccess) {
                voskDebugLog(kPollKavelCmdCompleteTag, __LINE__, statusLine);
                // The caller sees the last status in its own command block, even when polling
                // stops without a 0.
                command[IpmiRequestBlock::kFirstData] = status[kPolledSubCommand];
                if (status[kPolledSubCommand] != kStillRunning) {
                    break;
                }
                continue;
            }
            // A result that is neither success nor failure is only logged; the loop goes on to the
            // next try.
            voskDebugLog(kPollKavelCmdCompleteTag, __LINE__, statusLine);
            voskDebugLog(kPollKavelCmdCompleteTag, __LINE__,
                         statusLine + " PollKavelCmdComplete Response = " + std::to_string(result));
        }
    }
    // For example, a final status of 0 returns true, while a command still at 2 when the tries run
    // out returns false.
    return status[kPolledSubCommand] == 0;
}
