// The request layer against exact bytes, with an in-process test double bound
// as the access library's TAVIPMCommand: framing, dumps, transport retries,
// completion codes, the session handle and the hand-off to the status poll.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "FreshStorageContext.h"
#include "IPMIRequest.h"
#include "TestMachine.h"
#include "VoskLog.h"
#include "secureKavel.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One scripted answer: transport status, completion code and data bytes from
// offset 35; `transfer` is what TAVIPMCommand returns.
struct Answer {
    // The defaults script a plain success: transport status 0, completion code 0, no data bytes
    // and one unit transferred. A transfer of 0 is what the NothingTransferred case uses to make
    // the call itself fail.
    Answer(std::int32_t transport = 0, std::uint8_t completion = 0,
           std::vector<std::uint8_t> data = {}, std::uint16_t transfer = 1)
        : transport(transport), completion(completion), data(std::move(data)), transfer(transfer) {}

    // Written into the response's transport-status field, where the library decides whether to
    // retry, fail at once or go on to the completion code.
    std::int32_t transport;
    // Goes into the response's first data byte, where the library reads the completion code.
    std::uint8_t completion;
    std::vector<std::uint8_t> data;
    // The bound command's return value; 0 makes the library log "TAVIPMCommand ERROR" and fail
    // without a retry.
    std::uint16_t transfer;
};

// Answers requests from a queue; the last answer repeats once the queue is
// down to one. Every request is kept as the library received it.
class FakeController {
  public:
    // The library calls a plain function pointer, so this static pointer is what routes that call
    // to the test's controller; the fixture holds one per test.
    FakeController() { active = this; }
    ~FakeController() { active = nullptr; }

    // Has the signature bound into koraLibrary().command and forwards each call to the live
    // controller.
    static std::uint16_t command(std::uint8_t* request, std::uint8_t* response) {
        return active->answer(request, response);
    }

    // Replaces whatever was left of an earlier script, so a test can rescript between sends, as
    // the handle test does.
    void script(std::vector<Answer> answers) { answers_.assign(answers.begin(), answers.end()); }
    // Answers for the status poll, kept apart from the polled command's own.
    void scriptPoll(std::vector<Answer> answers) {
        pollAnswers_.assign(answers.begin(), answers.end());
    }

    std::vector<IpmiRequestBlock> requests;

  private:
    // Takes the front answer but keeps it when it is the last. So {{16}} answers all ten tries of
    // the overrun case, and one scripted poll answer answers all 3000 poll tries.
    static Answer next(std::deque<Answer>& queue) {
        Answer a = queue.front();
        if (queue.size() > 1) {
            queue.pop_front();
        }
        return a;
    }

    // Records the request and answers from the poll queue only for a status poll when one is
    // scripted; otherwise the command queue answers polls too. It then writes a response over the
    // whole block.
    std::uint16_t answer(std::uint8_t* request, std::uint8_t* response) {
        IpmiRequestBlock seen;
        std::copy(request, request + IpmiRequestBlock::kSize, seen.bytes);
        requests.push_back(seen);
        // A request counts as a poll when its command byte is kCmdKavel and its first data byte is
        // kGetKavelStatus.
        bool isPoll = seen[IpmiRequestBlock::kCommand] == kCmdKavel &&
                      seen[IpmiRequestBlock::kFirstData] == kGetKavelStatus;
        Answer a = next(isPoll && !pollAnswers_.empty() ? pollAnswers_ : answers_);
        // The library overwrites the whole block, as a real transfer does.
        std::fill(response, response + IpmiRequestBlock::kSize, 0xEE);
        // Built from the 0xEE-filled buffer, so every byte past the scripted data stays 0xEE; the
        // poll dump test sees this as its trailing 0xee.
        IpmiRequestBlock out;
        std::copy(response, response + IpmiRequestBlock::kSize, out.bytes);
        out.put32(IpmiRequestBlock::kTransportStatus, static_cast<std::uint32_t>(a.transport));
        // Net function, command and completion code make three bytes, plus the data: data {0x00,
        // 0x07} gives 5, the five bytes of the presence response dump.
        out.put32(IpmiRequestBlock::kResponseLength, 3 + static_cast<std::uint32_t>(a.data.size()));
        // 0x31 << 2 is 0xC4, the first byte of every response dump.
        out[IpmiRequestBlock::kNetFn] = (0x31 << 2);
        // The request's command byte is echoed, so the response dump repeats it (0xad for
        // presence, 0xa2 for the poll).
        out[IpmiRequestBlock::kCommand] = seen[IpmiRequestBlock::kCommand];
        out[IpmiRequestBlock::kFirstData] = a.completion;
        for (std::size_t i = 0; i < a.data.size(); ++i) {
            out[IpmiRequestBlock::kData + i] = a.data[i];
        }
        std::copy(out.bytes, out.bytes + IpmiRequestBlock::kSize, response);
        return a.transfer;
    }

    static FakeController* active;
    std::deque<Answer> answers_;
    std::deque<Answer> pollAnswers_;
};

FakeController* FakeController::active = nullptr;

// Each test gets its own machine, a fresh storage context and a controller bound as the command;
// members are built in declaration order and torn down in reverse.
class RequestLayer : public ::testing::Test {
  protected:
    void SetUp() override { koraLibrary().command = &FakeController::command; }
    // Closing the log here lets the next test's logOn open it anew.
    void TearDown() override { closeVoskLog(); }

    // The log is written only when the "voskdebuglog" file exists as it is opened;
    // UnrecognizedCodeIsLoggedOnlyWithTheLogOn shows that nothing is logged without it.
    void logOn() {
        machine.writeFile("voskdebuglog", "");
        openVoskLog();
    }
    std::string log() const { return machine.readFile("VOSK_DBG.log"); }

    // Sends the presence query, a request without data bytes.
    RequestResult sendPresence() {
        IpmiRequestBlock& block = ipmiCommandBlock();
        block.clear();
        // Sub-command 0 and no data bytes, so the request dump reads 0xc0 0xad 0x00 0x00.
        return sendOemCommand(kCmdKavelPresence, 0, block, 4, 6);
    }

    TestMachine machine;
    FreshStorageContext context;
    FakeController controller;
};

// Offsets 24 and 28 carry the trailing arguments 13 and 7, and byte 34 carries the sub-command 6.
// Bytes 35 and 37 stay as the caller set them, and every other byte of the 72 must match a default
// block, so framing writes only header bytes.
TEST_F(RequestLayer, FramesTheBlockOverTheCallersDataBytes) {
    controller.script({{}});
    IpmiRequestBlock& block = ipmiCommandBlock();
    block.clear();
    block[IpmiRequestBlock::kData] = 0x5A;
    block[IpmiRequestBlock::kData + 2] = 0xA5;
    ASSERT_EQ(sendOemCommand(kCmdKavel, 6, block, 13, 7), kRequestSuccess);

    ASSERT_EQ(controller.requests.size(), 1u);
    IpmiRequestBlock expected;
    expected.put32(16, 0x0B);
    expected.put16(20, 0x20);
    expected.put32(24, 13);
    expected.put32(28, 7);
    expected[32] = 0xC0;
    expected[33] = 0xA2;
    expected[34] = 6;
    expected[35] = 0x5A;
    expected[37] = 0xA5;
    EXPECT_EQ(
        std::vector<std::uint8_t>(controller.requests[0].bytes, controller.requests[0].bytes + 72),
        std::vector<std::uint8_t>(expected.bytes, expected.bytes + 72));
}

TEST_F(RequestLayer, DumpsRequestAndResponseAndReportsSuccess) {
    logOn();
    controller.script({{0, 0, {0x00, 0x07}}});
    EXPECT_EQ(sendPresence(), kRequestSuccess);
    std::string text = log();
    EXPECT_THAT(text, HasSubstr(": ..\\..\\common\\source\\IPMIRequest:"));
    // A command other than 0xA2 has no name: a single space stands for it.
    EXPECT_THAT(text, HasSubstr(":   IPMIRequest[ 0xc0 0xad 0x00 0x00]\n\n"));
    EXPECT_THAT(text, HasSubstr(":  IPMIResponse[ 0xc4 0xad 0x00 0x00 0x07]\n\n"));
    EXPECT_THAT(text, HasSubstr(": MORVEC returned SUCCESS\n\n"));
}

// One row: the scripted answers, how many requests the controller must see, the result, the total
// virtual pause and a log line the case must produce.
struct TransportCase {
    const char* name;
    std::vector<Answer> answers;
    std::size_t calls;
    RequestResult result;
    host::Qword pausedMs;
    const char* logLine;
};

class TransportStatuses : public RequestLayer,
                          public ::testing::WithParamInterface<TransportCase> {};

// pausedMs adds 2000 ms per retry: three pending answers give 6000, and ten overruns give nine
// pauses, 18000.
TEST_P(TransportStatuses, DecideRetryFailureOrCompletionCode) {
    const TransportCase& c = GetParam();
    logOn();
    controller.script(c.answers);
    EXPECT_EQ(sendPresence(), c.result);
    EXPECT_EQ(controller.requests.size(), c.calls);
    EXPECT_EQ(machine.host().virtualMillisecondsSlept(), c.pausedMs);
    EXPECT_THAT(log(), HasSubstr(c.logLine));
}

// Statuses 6, 16, 22 and 3 are retried; 4, -1 and 15 fail with result 1 on the attempt that sees
// them; ten overruns end with result 2. Status 20 and statuses outside the named ones pass the
// completion code through, so {{20, 5}} yields 5 and {{-7, 3}} yields 3.
INSTANTIATE_TEST_SUITE_P(
    Table, TransportStatuses,
    ::testing::Values(
        TransportCase{"PendingThreeTimesThenSuccess",
                      {{6}, {6}, {6}, {0}},
                      4,
                      0,
                      6000,
                      ": ESM_STATUS_CMD_PENDING\n"},
        TransportCase{"OverrunEveryTime", {{16}}, 10, 2, 18000, ": ESM_STATUS_CMD_DATA_OVERRUN\n"},
        TransportCase{
            "BusyQueueThenSuccess", {{22}, {0}}, 2, 0, 2000, ": ESM_STATUS_PENDING_BUSY_QUEUE\n"},
        TransportCase{"CancelledFailsAtOnce", {{4}}, 1, 1, 0, ": ESM_STATUS_CMD_CANCELLED\n"},
        TransportCase{
            "UnsuccessfulFailsAtOnce", {{-1}}, 1, 1, 0, ": ESM_STATUS_CMD_UNSUCCESSFUL\n"},
        TransportCase{
            "RetryThenFailure", {{3}, {15}}, 2, 1, 2000, ": ESM_STATUS_CMD_DATA_UNDERRUN\n"},
        TransportCase{"Status20ChecksTheCompletionCode",
                      {{20, 5}},
                      1,
                      5,
                      0,
                      ": MORVEC returned KAVEL_DISABLED\n"},
        TransportCase{"StatusBeyondTheTableChecksTheCompletionCode",
                      {{23, 8}},
                      1,
                      8,
                      0,
                      ": MORVEC returned KAVEL_PARTITIONS_ATTACHED\n"},
        TransportCase{
            "NegativeStatusBeyondTheTable", {{-7, 3}}, 1, 3, 0, ": MORVEC returned INVALID\n"},
        TransportCase{"NothingTransferred", {{0, 0, {}, 0}}, 1, 1, 0, ": TAVIPMCommand ERROR\n\n"},
        TransportCase{"ControllerProcessing", {{0, 0xFF}}, 1, 2, 2000, ": MORVEC is processing\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A completion code, the result it must give and the log line it must produce.
struct CompletionCase {
    std::uint8_t code;
    RequestResult result;
    const char* logLine;
};

class CompletionCodes : public RequestLayer,
                        public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionCodes, PassThroughOrFail) {
    const CompletionCase& c = GetParam();
    logOn();
    controller.script({{0, c.code}});
    EXPECT_EQ(sendPresence(), c.result);
    EXPECT_THAT(log(), HasSubstr(c.logLine));
}

// Known codes come back unchanged as the result; an unknown one such as 0x2A becomes 1 and is
// logged in hex.
INSTANTIATE_TEST_SUITE_P(
    Table, CompletionCodes,
    ::testing::Values(CompletionCase{1, 1, ": MORVEC returned FAILURE\n"},
                      CompletionCase{2, 2, ": MORVEC returned PENDING\n"},
                      CompletionCase{4, 4, ": MORVEC returned OVERFLOW\n"},
                      CompletionCase{6, 6, ": MORVEC returned KAVEL_BMAP_IMAGE_INVALID\n"},
                      CompletionCase{7, 7, ": MORVEC returned KAVEL_SESSION_IN_PROGRESS\n"},
                      CompletionCase{0x2A, 1, ": Unrecognized MORVEC return code [0x2a]\n"}));

// This is the same answer as the 0x2A row but without logOn: the result is still failure, and no
// line is written.
TEST_F(RequestLayer, UnrecognizedCodeIsLoggedOnlyWithTheLogOn) {
    controller.script({{0, 0x2A}});
    EXPECT_EQ(sendPresence(), kRequestFailure);
    EXPECT_THAT(log(), Not(HasSubstr("Unrecognized")));
}

// 0xFF is rewritten to 2 in the shared block, so a caller that reads the block sees pending, as
// the result says.
TEST_F(RequestLayer, ProcessingReplacesTheCompletionCodeWithPending) {
    controller.script({{0, 0xFF}});
    EXPECT_EQ(sendPresence(), kRequestPending);
    EXPECT_EQ(ipmiCommandBlock().completionCode(), 2);
}

// The fake overwrites the block with 0xEE and an answer on every attempt, yet all three requests
// match the first byte for byte. The third carries transport status 0, not the 17 of the answer
// before, so each retry is sent from the block as built.
TEST_F(RequestLayer, EveryAttemptStartsFromTheBlockAsBuilt) {
    controller.script({{6}, {17}, {0}});
    IpmiRequestBlock& block = ipmiCommandBlock();
    block.clear();
    block[IpmiRequestBlock::kData] = 0x42;
    ASSERT_EQ(sendOemCommand(kCmdKavel, 4, block, 9, 14), kRequestSuccess);
    ASSERT_EQ(controller.requests.size(), 3u);
    for (const IpmiRequestBlock& request : controller.requests) {
        EXPECT_TRUE(std::equal(request.bytes, request.bytes + 72, controller.requests[0].bytes));
    }
    EXPECT_EQ(controller.requests[2][IpmiRequestBlock::kData], 0x42);
    EXPECT_EQ(controller.requests[2][IpmiRequestBlock::kTransportStatus], 0);
}

// With no command bound, the call fails at once, with no retry and no pause.
TEST_F(RequestLayer, UnboundCommandFailsWithoutRetry) {
    logOn();
    koraLibrary().command = nullptr;
    EXPECT_EQ(sendPresence(), kRequestFailure);
    EXPECT_THAT(log(), HasSubstr(": TAVIPMCommand ERROR\n\n"));
    EXPECT_EQ(machine.host().virtualMillisecondsSlept(), 0u);
}

// Only some sub-commands have names; numbers between them and past 35 get the empty string.
TEST(KavelCommandNames, NameEverySubCommandTheDumpShows) {
    EXPECT_STREQ(kavelCommandName(0), "BeginKAVELSession");
    EXPECT_STREQ(kavelCommandName(3), "Getpartitionindexinfo");
    EXPECT_STREQ(kavelCommandName(9), "SecureKAVELUpdate");
    EXPECT_STREQ(kavelCommandName(12), "RegisterSSIBTask");
    EXPECT_STREQ(kavelCommandName(17), "setStateFlagCmd");
    EXPECT_STREQ(kavelCommandName(18), "BeginKAVELSessionExtended");
    EXPECT_STREQ(kavelCommandName(35), "EndSecureUpdate");
    for (int unknown : {13, 14, 15, 19, 31, 33, 36, 255}) {
        EXPECT_STREQ(kavelCommandName(static_cast<std::uint8_t>(unknown)), "") << unknown;
    }
}

// The managed-storage commands of a session: the library is recorded as
// installed but is not in the system directory, so the session's constructor
// loads nothing and the double is bound in its place.
class KavelCommands : public RequestLayer {
  protected:
    // The log marker is written before the session is built, so its constructor logs too. The
    // double is bound again after construction, so it is the command whatever the constructor's
    // load attempt left in the slot.
    void SetUp() override {
        RequestLayer::SetUp();
        machine.writeFile("voskdebuglog", "");
        machine.setLocalMachineText(kKoraRegistryKey, "Version", "1.0");
        session = std::make_unique<secureKavel>();
        koraLibrary().command = &FakeController::command;
        // An active session with a handle skips a begin-session exchange; the status poll runs
        // only while sessionActive is set.
        session->sessionActive = 1;
        session->sessionHandle = 0x0102;
        // Baseline for paused(), taken after the constructor's own pauses.
        pausedBefore = machine.host().virtualMillisecondsSlept();
    }
    void TearDown() override {
        session->sessionHandle = 0;  // no end request from the destructor
        // The session goes before the log is closed and before the controller member is destroyed.
        session.reset();
        RequestLayer::TearDown();
    }

    // The block's first data bytes carry the current handle, low byte first.
    RequestResult sendAttach() {
        IpmiRequestBlock& block = ipmiCommandBlock();
        block.clear();
        block.put16(IpmiRequestBlock::kData, session->sessionHandle);
        return session->sendKavelCommand(kSecureKavelUpdate, block, 13, 7);
    }

    // Pauses since the session was constructed (its constructor pauses too).
    host::Qword paused() { return machine.host().virtualMillisecondsSlept() - pausedBefore; }

    std::unique_ptr<secureKavel> session;
    host::Qword pausedBefore = 0;
};

// A successful answer's first two data bytes replace the handle: 0x34, 0x12 gives 0x1234, logged
// as 4660. A zero pair leaves the handle as it was, and so does a non-zero completion code,
// whatever the data.
TEST_F(KavelCommands, EverySuccessfulAnswerMayReplaceTheHandle) {
    controller.script({{0, 0, {0x34, 0x12}}});
    EXPECT_EQ(sendAttach(), kRequestSuccess);
    EXPECT_EQ(session->sessionHandle, 0x1234);
    EXPECT_THAT(log(), HasSubstr(": New Kavel Handle = 4660\n"));

    controller.script({{0, 0, {0x00, 0x00}}});
    EXPECT_EQ(sendAttach(), kRequestSuccess);
    EXPECT_EQ(session->sessionHandle, 0x1234);

    controller.script({{0, 3, {0x77, 0x00}}});
    EXPECT_EQ(sendAttach(), 3);
    EXPECT_EQ(session->sessionHandle, 0x1234);
    EXPECT_THAT(log(), HasSubstr(":  IPMIRequest completion code =03\n"));
}

// In the poll request, 0x02 0x01 is the handle 0x0102, low byte first, followed by the polled
// sub-command; the response's third data byte is the sub-command status.
TEST_F(KavelCommands, StatusPollRequestDumpCarriesHandleAndPolledSubCommand) {
    controller.script({{0, 0, {0x02, 0x01, 0x00}}});
    EXPECT_TRUE(session->PollKavelCmdComplete(1, kSecureKavelUpdate, ipmiCommandBlock()));
    EXPECT_THAT(log(), HasSubstr(": GetKAVELStatus IPMIRequest[ 0xc0 0xa2 0x0a 0x02 0x01 0x09 "
                                 "0x00 0x00]\n"));
    EXPECT_THAT(log(), HasSubstr(":  PollKavelCmdComplete IPMIResponse[ 0xc4 0xa2 0x00 0x02 0x01 "
                                 "0x00 0xee]\n"));
    EXPECT_THAT(log(), HasSubstr(": SubCmdStatus: 00\n"));
}

// One command and three polls make four requests; each poll try pauses 1000 ms, so three tries
// give 3000.
TEST_F(KavelCommands, PendingCommandIsPolledUntilDone) {
    controller.script({{0, 2}});
    controller.scriptPoll({{0, 0, {0, 0, 2}}, {0, 0, {0, 0, 2}}, {0, 0, {0, 0, 0}}});
    EXPECT_EQ(sendAttach(), kRequestSuccess);
    EXPECT_EQ(controller.requests.size(), 4u);
    EXPECT_EQ(paused(), 3000u);
    EXPECT_EQ(ipmiCommandBlock().completionCode(), 0);
    // The poll leaves the pending command's block as it was, but for the code.
    EXPECT_EQ(ipmiCommandBlock()[IpmiRequestBlock::kCommand], kCmdKavel);
}

// The polled status goes into the block the pending command was sent in,
// whichever block that is: its result is the status, and the shared command
// block is left alone.
TEST_F(KavelCommands, PolledStatusGoesIntoThePendingCommandsOwnBlock) {
    controller.script({{0, 2}});
    controller.scriptPoll({{0, 0, {0, 0, 0}}});
    ipmiCommandBlock().clear();
    IpmiRequestBlock own;
    own.put16(IpmiRequestBlock::kData, session->sessionHandle);
    EXPECT_EQ(session->sendKavelCommand(kSecureKavelUpdate, own, 13, 7), kRequestSuccess);
    EXPECT_EQ(own.completionCode(), 0);
    EXPECT_EQ(controller.requests.size(), 2u);
    const IpmiRequestBlock untouched;
    EXPECT_TRUE(std::equal(std::begin(untouched.bytes), std::end(untouched.bytes),
                           std::begin(ipmiCommandBlock().bytes)));
}

// A final sub-command status of 5 ends the poll and lands in the block's completion code, while
// the result stays pending.
TEST_F(KavelCommands, FailedPendingCommandKeepsItsPendingResult) {
    controller.script({{0, 2}});
    controller.scriptPoll({{0, 0, {0, 0, 5}}});
    EXPECT_EQ(sendAttach(), kRequestPending);
    EXPECT_EQ(controller.requests.size(), 2u);
    EXPECT_EQ(ipmiCommandBlock().completionCode(), 5);
}

// The poll tries 3000 times, each with a 1000 ms pause, then returns pending: 3001 requests in
// all.
TEST_F(KavelCommands, PollGivesUpAfterThreeThousandTries) {
    controller.script({{0, 2}});
    controller.scriptPoll({{0, 0, {0, 0, 2}}});
    EXPECT_EQ(sendAttach(), kRequestPending);
    EXPECT_EQ(controller.requests.size(), 3001u);
    EXPECT_EQ(paused(), 3000u * 1000u);
}

// Transport status 4 fails the status request at once, so a single poll is sent.
TEST_F(KavelCommands, PollStopsWhenTheStatusRequestFails) {
    controller.script({{0, 2}});
    controller.scriptPoll({{4}});
    EXPECT_EQ(sendAttach(), kRequestPending);
    EXPECT_EQ(controller.requests.size(), 2u);
    EXPECT_THAT(log(), HasSubstr(": GetKAVELStatus Command returned: FAILURE.  Breaking out of "
                                 "Poll Loop\n"));
}

// Completion code 3 on a status answer is not final: that try is spent, and the next answer ends
// the poll after two requests.
TEST_F(KavelCommands, TransientStatusAnswersUseUpTries) {
    controller.scriptPoll({{0, 3, {0, 0, 0}}, {0, 0, {0, 0, 0}}});
    EXPECT_TRUE(session->PollKavelCmdComplete(5, kSecureKavelUpdate, ipmiCommandBlock()));
    EXPECT_EQ(controller.requests.size(), 2u);
    EXPECT_THAT(log(), HasSubstr(": SubCmdStatus: 00 PollKavelCmdComplete Response = 3\n"));
}

// 0xFF counts as pending: its 2000 ms pause plus one 1000 ms poll try make the 3000.
TEST_F(KavelCommands, ProcessingAnswerIsHandedToThePoll) {
    controller.script({{0, 0xFF}});
    controller.scriptPoll({{0, 0, {0, 0, 0}}});
    EXPECT_EQ(sendAttach(), kRequestSuccess);
    EXPECT_EQ(controller.requests.size(), 2u);
    EXPECT_EQ(paused(), 3000u);
}

// Without an active session, the pending result is returned as it is and kept in lastError.
TEST_F(KavelCommands, NoSessionMeansNoPoll) {
    session->sessionActive = 0;
    controller.script({{0, 2}});
    EXPECT_EQ(sendAttach(), kRequestPending);
    EXPECT_EQ(controller.requests.size(), 1u);
    EXPECT_EQ(session->lastError, 2);
}

}  // namespace
