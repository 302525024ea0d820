// Who may talk to the storage, and when: one session at a time, only with
// its handle, and not while the access state disables the storage.
#include "SimFixture.h"

namespace simtest {
namespace {

class SessionRulesTest : public SimTest {};

TEST_F(SessionRulesTest, SecondBeginAnswersSessionInProgress) {
    uint16_t first = beginSession();
    // Sub-command 0 without the {3,2} bytes is the plain begin. It is sent with handle 0 while the
    // first session is still open.
    Block again = storageRequest(0, 8, 9, {{4, 0xB0}, {5, 4}});
    EXPECT_EQ(exchange(again), 7);
    Block index = storageRequest(3, 7, 13, {}, first);
    EXPECT_EQ(exchange(index), 0) << "the first session is still open";
}

TEST_F(SessionRulesTest, PlainBeginOpensASessionWithItsOwnHandle) {
    uint16_t extended = beginSession();
    endSession();
    Block plain = storageRequest(0, 8, 9, {{4, 0xB0}, {5, 4}});
    ASSERT_EQ(exchange(plain), 0);
    // The answer carries the new handle little-endian in bytes 35 and 36, just as after
    // beginSession.
    uint16_t handle = static_cast<uint16_t>(plain[35] | (plain[36] << 8));
    EXPECT_NE(handle, 0);
    EXPECT_NE(handle, extended) << "every session gets a new handle";
}

TEST_F(SessionRulesTest, WrongHandleIsRefusedAndLogged) {
    uint16_t handle = beginSession();
    // The cast wraps 0xFFFF to 0, so the handle sent always differs from the open one.
    Block index = storageRequest(3, 7, 13, {}, static_cast<uint16_t>(handle + 1));
    EXPECT_EQ(exchange(index), 1);
    auto answer = lastAnswerTo("Getpartitionindexinfo");
    ASSERT_GE(answer.size(), 5u);
    // The third field summarises the answer: transport status 0 and completion 1, written as two
    // hex digits.
    EXPECT_EQ(answer[2], "transport=0 cc=01");
    EXPECT_NE(answer[4].find("wrong session handle"), std::string::npos) << answer[4];
}

TEST_F(SessionRulesTest, StorageRequestsWithoutSessionFail) {
    // No begin precedes this request, so handle 0x1a names no session. Both the index request and
    // the end request are refused with completion 1.
    Block index = storageRequest(3, 7, 13, {}, 0x1a);
    EXPECT_EQ(exchange(index), 1);
    Block end = storageRequest(1, 7, 5, {}, 0x1a);
    EXPECT_EQ(exchange(end), 1);
}

TEST_F(SessionRulesTest, AccessStateDecidesWhetherASessionMayBegin) {
    // Each case pairs an access-state value with the begin completion it should cause. States 0
    // and 2 allow a session, and states 1 and 9 give completion 5.
    struct Case {
        const char* state;
        uint8_t expected;
    } cases[] = {{"0", 0}, {"1", 5}, {"2", 0}, {"9", 5}};
    for (const Case& c : cases) {
        ASSERT_EQ(prepare({"set", "access-state", c.state}), 0);
        Block access = plainRequest(0xAE);
        ASSERT_EQ(exchange(access), 0);
        // The 0xAE answer reports the state as a number in data byte 3. For example, "9" reads
        // back as 9.
        EXPECT_EQ(responseByte(access, 3), std::stoi(c.state));
        Block begin = storageRequest(18, 8, 9, {{3, 2}, {4, 0xB0}, {5, 4}});
        EXPECT_EQ(exchange(begin), c.expected) << "access state " << c.state;
        // This test never calls beginSession, so handle_ is set from the answer here. Ending the
        // session keeps the next case from running into the one-session rule.
        if (completion(begin) == 0) {
            handle_ = static_cast<uint16_t>(begin[35] | (begin[36] << 8));
            endSession();
        }
    }
}

TEST_F(SessionRulesTest, NoStorageMeansNoSession) {
    ASSERT_EQ(prepare({"set", "presence-kind", "7"}), 0);
    Block presence = plainRequest(0xAD);
    ASSERT_EQ(exchange(presence), 0);
    EXPECT_EQ(responseByte(presence, 3), 7);
    // Presence kind 7 makes the begin fail with 5, the same completion that states 1 and 9 give.
    Block begin = storageRequest(18, 8, 9, {{3, 2}, {4, 0xB0}, {5, 4}});
    EXPECT_EQ(exchange(begin), 5);
}

}  // namespace
}  // namespace simtest
