// Requests that are not what the controller answers: each is refused with a
// failure code (or a bad transport status when the frame itself is wrong),
// changes nothing and leaves a reason in the request log.
#include <functional>
#include <iterator>
#include <random>

#include "SimFixture.h"

namespace simtest {
namespace {

class StrictnessTest : public SimTest {};

// Each case is a request builder that takes the open handle, together with the transport status
// and completion it should produce.
struct Malformed {
    const char* what;
    std::function<Block(uint16_t handle)> request;
    int32_t transport;
    // This value is checked only when `transport` is 0. Cases with status 2 leave it at 0, unused.
    uint8_t completion;  // when the transport lets an answer through
};

// This is the same layout as SimTest::attach. It is written as a free function so that the
// captureless lambdas below can build it from a handle.
Block attachRequest(uint16_t handle, uint16_t staticMask, uint16_t dynamicMask) {
    return storageRequest(5, 13, 7,
                          {{5, static_cast<uint8_t>(staticMask >> 8)},
                           {6, static_cast<uint8_t>(staticMask)},
                           {9, static_cast<uint8_t>(dynamicMask >> 8)},
                           {10, static_cast<uint8_t>(dynamicMask)}},
                          handle);
}

TEST_F(StrictnessTest, MalformedRequestsAreRefusedAndLogged) {
    // Every transport-2 case is refused before any answer is formed. For example, request length
    // 41 would reach byte 32+41=73, past the 72-byte block.
    const Malformed cases[] = {
        {"index request one byte short", [](uint16_t h) { return storageRequest(3, 6, 13, {}, h); },
         0, 0xC7},
        {"response length too small for the answer",
         [](uint16_t h) { return storageRequest(3, 7, 12, {}, h); }, 0, 0xC7},
        {"data beyond the request length",
         [](uint16_t h) {
             // Index 8 is byte 40, which is beyond bytes 32..38, the seven bytes that length 7
             // covers.
             return storageRequest(3, 7, 13, {{8, 1}}, h);
         },
         0, 0xC7},
        {"unknown sub-command", [](uint16_t h) { return storageRequest(14, 7, 7, {}, h); }, 0,
         0xC1},
        {"unsent sub-command ChangePartitionAccessType",
         [](uint16_t h) { return storageRequest(11, 7, 7, {}, h); }, 0, 0xC1},
        {"unknown command",
         [](uint16_t) {
             Block b = plainRequest(0xAD);
             b[33] = 0xB0;
             return b;
         },
         0, 0xC1},
        {"presence with a non-zero first data byte",
         [](uint16_t) {
             Block b = plainRequest(0xAD);
             // In a plain request, byte 34 is the first data byte after the network function and
             // the command.
             b[34] = 1;
             return b;
         },
         0, 0xCC},
        {"network function not 0x30",
         [](uint16_t h) {
             Block b = storageRequest(3, 7, 13, {}, h);
             // The 0xC0 that storageRequest wrote at byte 32 is replaced, so the frame itself is
             // refused.
             b[32] = 0xB8;
             return b;
         },
         2, 0},
        {"request type not 0x0B",
         [](uint16_t h) {
             Block b = storageRequest(3, 7, 13, {}, h);
             b[16] = 0x0C;
             return b;
         },
         2, 0},
        {"request length beyond the block",
         [](uint16_t h) { return storageRequest(3, 41, 13, {}, h); }, 2, 0},
        {"attach of a static slot without partition",
         [](uint16_t h) { return attachRequest(h, 0x0100, 0); }, 0, 3},
        {"attach of a dynamic slot without partition",
         [](uint16_t h) { return attachRequest(h, 0, 0x0001); }, 0, 3},
        {"attach of nothing", [](uint16_t h) { return attachRequest(h, 0, 0); }, 0, 0xCC},
        {"partition info of an empty slot",
         [](uint16_t h) {
             // Kind 0x00 selects the static slots. Only slots 0..7 hold static partitions, so slot
             // 9 is empty.
             return storageRequest(4, 9, 14, {{5, 0}, {6, 9}}, h);
         },
         0, 3},
        {"partition info of an unknown kind",
         [](uint16_t h) {
             // Kind 0x40 is neither 0x00 nor 0x80, the two kinds that the other info requests use.
             return storageRequest(4, 9, 14, {{5, 0x40}, {6, 0}}, h);
         },
         0, 0xCC},
        {"delete of a dynamic slot without partition",
         [](uint16_t h) {
             // Mask 0x0002, big-endian at data 5–6, names dynamic slot 1. No drop box exists in
             // this test.
             return storageRequest(8, 11, 11, {{6, 0x02}}, h);
         },
         0, 3},
        {"create with zero units",
         [](uint16_t h) {
             // Data 5–6, the little-endian unit count, are left 0.
             return storageRequest(
                 7, 14, 9,
                 {{7, 'S'}, {8, 'E'}, {9, 'C'}, {10, 'U'}, {11, 'P'}, {12, 'D'}, {13, 0x40}}, h);
         },
         0, 0xCC},
        {"create larger than the storage",
         [](uint16_t h) {
             // The units are little-endian, so 0x11 and 0x27 give 0x2711 = 10001 units. The
             // expected completion is 4.
             return storageRequest(7, 14, 9,
                                   {{5, 0x11},
                                    {6, 0x27},
                                    {7, 'S'},
                                    {8, 'E'},
                                    {9, 'C'},
                                    {10, 'U'},
                                    {11, 'P'},
                                    {12, 'D'},
                                    {13, 0x40}},
                                   h);
         },
         0, 4},
        {"hash part without an announce",
         [](uint16_t h) {
             // Data byte 5 = 1 marks a hash part, as in secureUpdate, but no announce came before
             // it.
             return storageRequest(9, 17, 7, {{5, 1}, {6, 'a'}}, h);
         },
         0, 1},
        {"announce with the hash length",
         [](uint16_t h) {
             // An announce (byte 5 = 0) sent with a hash part's length of 17 instead of 13.
             return storageRequest(9, 17, 7, {{5, 0}, {7, 1}}, h);
         },
         0, 0xC7},
        {"status poll with a reserved byte set",
         [](uint16_t h) {
             // Byte 6, after the polled selector, must be zero.
             return storageRequest(10, 8, 7, {{5, 9}, {6, 1}}, h);
         },
         0, 0xCC},
    };
    beginSession();
    // All cases run in one session. The partition files must be the same afterwards.
    const auto partitionsBefore = snapshot(controllerDir() / "partitions");
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.what);
        Block b = c.request(handle_);
        // send still returns nonzero for every case here, even a frame refused at transport level.
        // Only null buffers give 0.
        ASSERT_NE(send(b), 0);
        EXPECT_EQ(transport(b), c.transport);
        if (c.transport == 0) {
            EXPECT_EQ(completion(b), c.completion);
        }
        auto log = requestLog();
        ASSERT_FALSE(log.empty());
        // The newest log line must be the answer to the request just sent.
        const auto& answer = log.back();
        ASSERT_GE(answer.size(), 5u);
        EXPECT_EQ(answer[1], "<");
        EXPECT_FALSE(answer[4].empty()) << "the log says why";
    }
    EXPECT_EQ(snapshot(controllerDir() / "partitions"), partitionsBefore);
    // A drive count other than 2 would mean that some refused attach or create still left a volume
    // behind.
    EXPECT_EQ(machine().drives().size(), 2u) << "no volume appeared";
    Block index = storageRequest(3, 7, 13, {}, handle_);
    ASSERT_EQ(exchange(index), 0) << "the session survives refused requests";
    // The dynamic mask is still 0, so no refused create left a partition.
    EXPECT_EQ(responseBigEndian(index, 9), 0);
}

TEST_F(StrictnessTest, DetachingWhatIsNotAttachedIsHarmless) {
    beginSession();
    // Detaching slots that are not attached returns 0.
    EXPECT_EQ(detach(0x00FF, 0x00FF), 0) << "a host starts clean by detaching every slot";
}

TEST_F(StrictnessTest, AttachedDropBoxCannotBeDeletedOrAnnounced) {
    beginSession();
    ASSERT_EQ(createDropBox(10), 0);
    ASSERT_EQ(attach(0, 1), 0);
    // While the drop box is attached, both its deletion and an announce of it (mask 0x0001, low
    // byte at data 7) give completion 8.
    EXPECT_EQ(deleteDynamic(1), 8);
    Block announce = storageRequest(9, 13, 7, {{7, 1}}, handle_);
    EXPECT_EQ(exchange(announce), 8);
}

TEST_F(StrictnessTest, SecondDropBoxOfTheSameNameIsRefused) {
    beginSession();
    ASSERT_EQ(createDropBox(10), 0);
    // Both creates use the same label, "SECUPD". The second is refused with completion 1.
    EXPECT_EQ(createDropBox(10), 1);
}

TEST_F(StrictnessTest, NullBlocksTransferNothing) {
    // With null buffers, the result is 0, meaning nothing was transferred, whereas exchange
    // expects nonzero.
    EXPECT_EQ(Library::simulator().command(nullptr, nullptr), 0);
}

TEST_F(StrictnessTest, UnknownSystemInfoSelectorGivesNoBlock) {
    int32_t status = 0;
    // Selector 3 yields no block and a nonzero status. The version test uses selector 2, which
    // does yield a block.
    EXPECT_EQ(Library::simulator().systemInfo(0, 0, 0xDD, 3, 0, 0x12, &status, 750), nullptr);
    EXPECT_NE(status, 0);
}

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

// Whatever arrives, the controller answers (or declines to) without
// crashing and logs an answer for every request.
TEST_F(StrictnessTest, RandomRequestsNeverCrashTheController) {
    // The fixed seed makes every run send the same 400 requests, so a failure can be reproduced.
    std::mt19937 random(20240611);
    beginSession();
    ASSERT_EQ(createDropBox(10), 0);
    // 0xA2 appears in three of the six entries, so about half of the requests are storage
    // requests.
    const uint8_t commands[] = {0xA2, 0xA2, 0xA2, 0xAD, 0xAE, 0x01};
    const size_t before = requestLog().size();
    const size_t requests = 400;
    for (size_t i = 0; i < requests; ++i) {
        // The sub-commands range over 0..19, the request lengths over 3..20, and the response
        // lengths over 3..16.
        Block b = storageRequest(static_cast<uint8_t>(random() % 20),
                                 static_cast<uint32_t>(3 + random() % 18),
                                 static_cast<uint32_t>(3 + random() % 14), {}, handle_);
        b[33] = commands[random() % std::size(commands)];
        // The loop fills from data index 5 up to the request length, which stays below byte 52.
        // Lengths below 5 leave the data empty.
        for (size_t at = 37; at < size_t{32} + b[24]; ++at) {
            // Three bytes in four are 0, 1 or 2, and the rest are any value.
            b[at] = static_cast<uint8_t>(random() % 4 ? random() % 3 : random());
        }
        send(b);
    }
    auto log = requestLog();
    // Each request must leave exactly two log lines, its request and its answer, including when it
    // was refused.
    ASSERT_EQ(log.size() - before, 2u * requests);
    for (size_t i = before; i < log.size(); i += 2) {
        ASSERT_GE(log[i + 1].size(), 3u);
        // Each request line and the answer line after it share a sequence number in field 0.
        EXPECT_EQ(log[i][0], log[i + 1][0]);
        EXPECT_EQ(log[i + 1][1], "<");
    }
}

}  // namespace
}  // namespace simtest
