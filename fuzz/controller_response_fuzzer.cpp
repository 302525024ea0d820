// Controller responses as the request layer decodes them. An in-process
// TAVIPMCommand writes the input, 72 bytes per call, over the request block
// (a short last piece leaves the rest of the block as it was); once the input
// is used up the call fails, which ends every retry and poll loop.
//
// Input: one control byte, then the responses. Bits 0-1 of the control byte
// give the cached system generation (-1, 0, 1); bit 2 chooses the driver:
// clear, a whole session start (openSession: presence, access state with the
// recovery bypass, session start, partition catalogue, detach) and its end;
// set, managed-storage commands sent one after another (sub-command from bits
// 3-7) until the input is used up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FreshStorageContext.h"
#include "FuzzMachine.h"
#include "IPMIRequest.h"
#include "KoraUtil.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const std::uint8_t* responses = nullptr;
std::size_t remaining = 0;

std::uint16_t fuzzCommand(std::uint8_t* /*request*/, std::uint8_t* response) {
    if (remaining == 0) {
        return 0;
    }
    const std::size_t length = std::min(remaining, IpmiRequestBlock::kSize);
    std::memcpy(response, responses, length);
    responses += length;
    remaining -= length;
    return 1;
}

struct Target {
    Target() {
        InPackageFolder here(machine);
        machine.setLocalMachineText(kKoraRegistryKey, kKoraVersionValue, "1.0");
        // The storage log is on, so that every request and response is dumped.
        machine.writeFile("voskdebuglog", "");
        // The component the access state's recovery bypass is for.
        machine.writeFile("package.xml",
                          "<?xml version=\"1.0\"?>\n<SoftwareComponent vendorVersion=\"1\">"
                          "<SupportedDevices><Device componentID=\"28897\"/></SupportedDevices>"
                          "</SoftwareComponent>\n");
        session = std::make_unique<secureKavel>();
    }

    // A session as a fresh process has it, talking to the fuzz input.
    void reset(std::int32_t generation) {
        context.renew();
        koraLibrary().command = &fuzzCommand;
        generationCache = generation;
        session->errorDetail = 0;
        session->sessionHandle = 0;
        session->sessionActive = 0;
        session->staticPartitionBitmap = 0;
        session->dynamicPartitionBitmap = 0;
        session->lastError = 0;
        session->accessState = 0;
        session->kavelKind = 0;
        session->sessionReady = 0;
    }

    FuzzMachine machine;
    FreshStorageContext context;
    std::unique_ptr<secureKavel> session;
};

void openAndEnd(secureKavel& session) {
    const bool opened = session.openSession();
    FUZZ_CHECK(session.kavelKind >= 0 && session.kavelKind <= 3);
    if (opened) {
        FUZZ_CHECK(session.sessionReady == 1 && session.sessionActive == 1);
        FUZZ_CHECK(session.kavelKind != 0);
    }
    if (session.sessionHandle != 0) {
        // A refused end is one more fuzzed answer; the next input starts
        // from a cleared session either way.
        (void)session.EndKavelSession();
    }
}

void sendUntilExhausted(secureKavel& session, std::uint8_t subCommand) {
    session.sessionActive = 1;
    session.sessionHandle = 0x0102;
    while (remaining > 0) {
        IpmiRequestBlock& block = ipmiCommandBlock();
        block.clear();
        block.put16(IpmiRequestBlock::kData, session.sessionHandle);
        const RequestResult result = session.sendKavelCommand(subCommand, block, 8, 9);
        // 0 success, 1 failure, 2 pending, 3 to 8 the command's own codes.
        FUZZ_CHECK(result <= 8);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Target target;
    InPackageFolder here(target.machine);
    if (size == 0) {
        return 0;
    }
    const std::uint8_t control = data[0];
    target.reset(static_cast<std::int32_t>(control & 3) % 3 - 1);
    responses = data + 1;
    remaining = size - 1;

    openVoskLog();
    if ((control & 4) == 0) {
        openAndEnd(*target.session);
    } else {
        sendUntilExhausted(*target.session, static_cast<std::uint8_t>(control >> 3));
    }
    closeVoskLog();
    remaining = 0;
    return 0;
}
