// The drop box: creation with its size in 32 KiB units, the refusal of sizes
// whose unit count does not fit, the clean-up of a drop box the controller
// does not confirm, and its deletion; against the controller simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "KavelPartition.h"
#include "StorageSessionMachine.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

class DropBox : public StorageSessionMachine {
  protected:
    std::string createRequest(std::uint16_t units) {
        char text[80];
        std::uint16_t h = session->sessionHandle;
        std::snprintf(text, sizeof text, "c0 a2 07 %02x %02x %02x %02x 53 45 43 55 50 44 40",
                      h & 0xFF, h >> 8, units & 0xFF, units >> 8);
        return text;
    }
};

TEST_F(DropBox, SizeIsSentInUnitsAndAllocatedRoundedUp) {
    struct Case {
        std::uint32_t size;
        std::uint16_t units;
        bool created;
        std::uint32_t allocated;
    };
    const Case cases[] = {
        {1, 1, true, 32768},
        {32768, 1, true, 32768},
        {32769, 2, true, 65536},
        {0, 0, false, 0},                // the controller refuses a partition of no size
        {2147450880, 0xFFFF, false, 0},  // the largest count; this controller has less room
    };
    openSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::size_t sent = requestBytes("CreateDynamicPartition").size();
        std::uint32_t allocated = 12345;
        EXPECT_EQ(session->CreateDropBox(c.size, allocated), c.created);
        EXPECT_EQ(allocated, c.allocated);
        auto requests = requestBytes("CreateDynamicPartition");
        ASSERT_EQ(requests.size(), sent + 1);
        EXPECT_EQ(requests.back(), createRequest(c.units));
        if (c.created) {
            EXPECT_EQ(kavelPartitionTable[0].attachBit, attachBitForSlot(0));
            EXPECT_EQ(kavelPartitionTable[0].present, 1);
            EXPECT_EQ(session->dropBoxName, "SECUPD");
            ASSERT_TRUE(session->DeleteDropBox());
        } else {
            EXPECT_EQ(session->lastError, 22);
        }
    }
    EXPECT_EQ(requestBytes("DeleteDynamicPartition").size(), 3u);
}

// Above 65535 units the count would wrap: such sizes are refused like those
// above 2 GB, and nothing reaches the controller.
TEST_F(DropBox, SizesWhoseUnitCountDoesNotFitAreRefusedUnsent) {
    openSession();
    for (std::uint32_t size : {2147450881u, 2147483648u, 2147483649u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        std::uint32_t allocated = 1;
        EXPECT_FALSE(session->CreateDropBox(size, allocated));
        EXPECT_EQ(session->lastError, 36);
        EXPECT_EQ(allocated, 0u);
    }
    EXPECT_THAT(requestBytes("CreateDynamicPartition"), IsEmpty());
    EXPECT_THAT(storageLog(), HasSubstr(": VOSK size greater than 2GB\n"));
    EXPECT_THAT(storageLog(), HasSubstr(": CreateDropBox failed\n"));
}

TEST_F(DropBox, UnconfirmedDropBoxIsDeletedByItsSlot) {
    openSession();
    kavelPartitionTable[0].attachBit = attachBitForSlot(3);  // from an earlier drop box
    scenario("CreateDynamicPartition@1 bitmap-unchanged\n");
    std::uint32_t allocated = 1;
    EXPECT_FALSE(session->CreateDropBox(40000, allocated));
    EXPECT_EQ(session->lastError, 35);
    EXPECT_EQ(allocated, 0u);
    EXPECT_EQ(kavelPartitionTable[0].attachBit, 0);
    // The index does not show it: the partition is found by its name in slot 0.
    EXPECT_THAT(requestBytes("DeleteDynamicPartition"),
                ElementsAre(maskRequest(8, 0x0100, 0, false)));
    std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr(": getDynPartIndexInfo BitMap = 0. Partition Invalid\n"));
    EXPECT_THAT(log, HasSubstr(": Deleting created partition\n"));
    EXPECT_THAT(log, Not(HasSubstr("DeleteDynamicPartition failed")));

    // The slot is free again: the next drop box takes it.
    ASSERT_TRUE(session->CreateDropBox(40000, allocated));
    EXPECT_EQ(kavelPartitionTable[0].attachBit, attachBitForSlot(0));
    EXPECT_EQ(allocated, 65536u);
}

TEST_F(DropBox, DeleteNamesRecordZerosSlotAndKeepsTheRecord) {
    openSession();
    std::uint32_t allocated = 0;
    ASSERT_TRUE(session->CreateDropBox(1, allocated));
    ASSERT_TRUE(session->CreateDropBox(1, allocated) == false);  // the name is taken
    ASSERT_TRUE(session->DeleteDropBox());
    EXPECT_EQ(requestBytes("DeleteDynamicPartition").back(), maskRequest(8, 0x0100, 0, false));
    EXPECT_EQ(kavelPartitionTable[0].attachBit, attachBitForSlot(0));
    EXPECT_EQ(kavelPartitionTable[0].present, 1);
    EXPECT_THAT(storageLog(), HasSubstr(": DeleteDropBox succeeded\n"));

    // Deleting it twice: the controller has no such partition any more.
    EXPECT_FALSE(session->DeleteDropBox());
    EXPECT_EQ(session->lastError, 44);
    EXPECT_THAT(storageLog(), HasSubstr(": DeleteDropBox failed\n"));
}

TEST_F(DropBox, WithoutASessionNothingIsSent) {
    session = std::make_unique<secureKavel>();
    std::uint32_t allocated = 7;
    EXPECT_FALSE(session->CreateDropBox(1, allocated));
    EXPECT_EQ(session->lastError, 2);
    EXPECT_EQ(allocated, 0u);
    session->lastError = 0;
    EXPECT_FALSE(session->DeleteDropBox());
    EXPECT_EQ(session->lastError, 2);
    EXPECT_THAT(storageLog(), HasSubstr(": CreateDropBox called with NO active session\n"));
    EXPECT_THAT(storageLog(), HasSubstr(": DeleteDropBox called with NO active session\n"));
    EXPECT_THAT(requestNames(), ElementsAre("Presence"));
}

}  // namespace

namespace {

TEST_F(DropBox, DropBoxWithoutItsInfoIsDeletedByTheNewIndexBit) {
    openSession();
    std::size_t infos = requestBytes("GetPartitionInfo").size();
    scenario("GetPartitionInfo@1 completion 1\n");
    std::uint32_t allocated = 1;
    EXPECT_FALSE(session->CreateDropBox(1, allocated));
    EXPECT_EQ(session->lastError, 35);
    EXPECT_THAT(storageLog(), HasSubstr(": DynPartInfo bitmap = 0\n"));
    EXPECT_THAT(requestBytes("DeleteDynamicPartition"),
                ElementsAre(maskRequest(8, 0x0100, 0, false)));
    EXPECT_EQ(requestBytes("GetPartitionInfo").size() - infos, 1u) << "the new slot was known";
    ASSERT_TRUE(session->CreateDropBox(1, allocated));
    EXPECT_EQ(kavelPartitionTable[0].attachBit, attachBitForSlot(0));
}

}  // namespace
