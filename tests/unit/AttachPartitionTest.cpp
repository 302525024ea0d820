// Attaching partitions against the controller simulator: the requests sent,
// the pause after an attach, the volume lookup of a static partition through
// the watcher, and the undo of an attach whose volume is not found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "KavelPartition.h"
#include "NotificationThread.h"
#include "StorageSessionMachine.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

constexpr std::uint16_t kKav022Bit = 0x4000;  // static slot 6

using AttachPartition = StorageSessionMachine;

TEST_F(AttachPartition, DynamicAttachSendsTheBitsAndCostsTheAttachPause) {
    openSession();
    std::uint32_t allocated = 0;
    ASSERT_TRUE(session->CreateDropBox(1, allocated));
    const std::uint16_t bit = kavelPartitionTable[0].attachBit;
    ASSERT_NE(bit, 0);
    session->lastLabel = "KAV022";
    session->lastMountPoint = "Q:\\";
    host::Qword before = virtualMs();
    ASSERT_TRUE(session->AttachPartition(0, bit, 0));
    EXPECT_EQ(virtualMs() - before, 10000u);
    EXPECT_THAT(requestBytes("AttachPartitions"), ElementsAre(maskRequest(5, 0, bit)));
    EXPECT_EQ(lettersLabelled("SECUPD").size(), 1u);
    EXPECT_NE(session->m_pNotificationThread, nullptr);
    // The lookup cache is emptied; the drop box's volume is looked up by the caller.
    EXPECT_THAT(session->lastLabel, IsEmpty());
    EXPECT_THAT(session->lastMountPoint, IsEmpty());
    EXPECT_THAT(storageLog(), Not(HasSubstr("Looking for volume:")));
}

TEST_F(AttachPartition, StaticAttachFindsTheVolumeThroughTheWatcher) {
    openSession();
    host::Qword before = virtualMs();
    ASSERT_TRUE(session->AttachKavelPartition("KAV022"));
    EXPECT_EQ(virtualMs() - before, 10000u) << "the watcher answered, no 120000 ms wait";
    EXPECT_THAT(requestBytes("AttachPartitions"), ElementsAre(maskRequest(5, kKav022Bit, 0)));
    EXPECT_EQ(session->staticPartitionBitmap & kKav022Bit, kKav022Bit);
    std::string letter = lettersLabelled("KAV022");
    ASSERT_EQ(letter.size(), 1u);
    EXPECT_EQ(kavelPartitionTable[22].mountPoint, letter + ":\\");
    EXPECT_EQ(kavelPartitionTable[0].mountPoint, letter + ":\\");
    EXPECT_EQ(session->lastLabel, "KAV022");
    std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr("WaitForDriveWithLabel Got a device with label=KAV022 and letter=" +
                               letter + ":\\\n"));
    EXPECT_THAT(log, HasSubstr(": Mount Point: \n"));
    EXPECT_THAT(log, HasSubstr(": AttachKavelPartition successful\n"));

    ASSERT_TRUE(session->DetachKavelPartition("KAV022"));
    EXPECT_THAT(requestBytes("DetachPartitions").back(), maskRequest(6, kKav022Bit, 0));
    EXPECT_THAT(lettersLabelled("KAV022"), IsEmpty());
    EXPECT_TRUE(kavelPartitionTable[22].mountPoint.empty());
    EXPECT_THAT(storageLog(), HasSubstr(": Kavel partition got detached.\n"));
}

TEST_F(AttachPartition, PartitionNumberIsCheckedBeforeAnyRequest) {
    openSession();
    std::size_t before = requestNames().size();
    EXPECT_FALSE(session->AttachPartition(kKav022Bit, 0, 257));
    EXPECT_EQ(session->lastError, 3);
    EXPECT_EQ(requestNames().size(), before);
    EXPECT_EQ(session->m_pNotificationThread, nullptr);
    EXPECT_THAT(storageLog(), HasSubstr(": Invalid Partition Id specfied\n"));

    // 256 is a partition number: the request goes out (and names no slot).
    EXPECT_FALSE(session->AttachPartition(0, 0, 256));
    EXPECT_EQ(session->lastError, 37);
    EXPECT_THAT(requestBytes("AttachPartitions"), ElementsAre(maskRequest(5, 0, 0)));
    EXPECT_THAT(storageLog(), HasSubstr(": AttachPartitions IPMI Request failed\n"));
}

// The partition is attached but its volume never shows: the lookup waits for
// the watcher, scanning every 2000 ms of the wait (after one scan at arming
// for drives that carry the label already), scans once more, and the attach
// is taken back for exactly its bits.
TEST_F(AttachPartition, VolumeNotFoundUndoesExactlyTheGivenBits) {
    openSession();
    scenario("AttachPartitions@1 volume never\n");
    host::Qword before = virtualMs();
    unsigned scans = machine.host().faults().uses("FindFirstVolumeA");
    EXPECT_FALSE(session->AttachPartition(kKav022Bit, 0, 22));
    EXPECT_EQ(session->lastError, 27);
    EXPECT_EQ(virtualMs() - before, 120000u) << "the wait, and no attach pause";
    EXPECT_EQ(machine.host().faults().uses("FindFirstVolumeA") - scans, 1u + 60u + 1u);
    EXPECT_THAT(requestBytes("DetachPartitions").back(), maskRequest(6, kKav022Bit, 0));
    EXPECT_TRUE(kavelPartitionTable[22].mountPoint.empty());
    std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr(": WaitForDriveWithLabel::WaitForSingleObject  timed out \n"));
    EXPECT_THAT(log, HasSubstr(": getPartDrive2 : CheckGetArrivedDriveLabel function failed  \n"));
    EXPECT_THAT(log, HasSubstr(": getPartDrive error\n"));
    EXPECT_THAT(log, HasSubstr(": AttachPartition failed\n"));
}

TEST_F(AttachPartition, WatcherThatCannotStartUndoesTheDynamicBitsUnsent) {
    openSession();
    machine.host().faults().fail("CreateEventW", 1, 8);
    EXPECT_FALSE(session->AttachPartition(0, 0x0200, 0));
    EXPECT_EQ(session->lastError, 27);
    EXPECT_THAT(requestBytes("AttachPartitions"), IsEmpty());
    EXPECT_THAT(requestBytes("DetachPartitions").back(), maskRequest(6, 0, 0x0200));
    EXPECT_THAT(storageLog(), HasSubstr(": CNotificationThread::StartThread  m_pEvent==NULL \n"));
    EXPECT_THAT(storageLog(), HasSubstr(":  m_pNotificationThread StartThread failed   \n"));
}

TEST_F(AttachPartition, CataloguedPartitionsByNameAndNumber) {
    ASSERT_EQ(sim({"set", "slots", "KAV001,,KAV022"}), 0);
    openSession();
    std::size_t before = requestNames().size();
    struct Case {
        const char* name;
        const char* line;
    };
    const Case refused[] = {
        {"KAV005", "Kavel partition is not present."},
        {"KAV002", "Kavel partition is not present."},
        {"KAV999", "Invalid Kavel partition specfied"},
        {"SECUPD", "Kavel partition is not present."},  // no drop box yet
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(session->AttachKavelPartition(c.name));
        EXPECT_EQ(session->lastError, 3);
        EXPECT_FALSE(session->DetachKavelPartition(c.name));
        EXPECT_EQ(session->lastError, 3);
        EXPECT_THAT(storageLog(), HasSubstr(std::string(": ") + c.line + "\n"));
    }
    EXPECT_FALSE(session->AttachKavelPartition(std::uint16_t{5}));
    EXPECT_EQ(requestNames().size(), before);

    ASSERT_TRUE(session->AttachKavelPartition("KAV022"));
    EXPECT_THAT(requestBytes("AttachPartitions"), ElementsAre(maskRequest(5, 0x0400, 0)));
}

// "SECUPD" carries no number: it is record 0, attached with its attach bit
// as static bits. The controller's static slot 0 is KAV001, so the volume
// that shows is not the drop box and the attach is taken back.
TEST_F(AttachPartition, DropBoxNameAddressesRecordZero) {
    openSession();
    std::uint32_t allocated = 0;
    ASSERT_TRUE(session->CreateDropBox(1, allocated));
    ASSERT_EQ(kavelPartitionTable[0].attachBit, 0x0100);
    EXPECT_FALSE(session->AttachKavelPartition("SECUPD"));
    EXPECT_EQ(session->lastError, 37);
    EXPECT_THAT(requestBytes("AttachPartitions"), ElementsAre(maskRequest(5, 0x0100, 0)));
    EXPECT_THAT(requestBytes("DetachPartitions").back(), maskRequest(6, 0x0100, 0));
    EXPECT_THAT(storageLog(), HasSubstr(": Looking for volume:SECUPD\n"));
    EXPECT_THAT(storageLog(), HasSubstr(": AttachKavelPartition failed\n"));
    EXPECT_THAT(lettersLabelled("KAV001"), IsEmpty());
}

TEST_F(AttachPartition, FailedDetachOfACataloguedPartitionKeepsItsMountPoint) {
    openSession();
    ASSERT_TRUE(session->AttachKavelPartition(std::uint16_t{22}));
    std::string mountPoint = kavelPartitionTable[22].mountPoint;
    scenario("DetachPartitions completion 1\n");
    EXPECT_FALSE(session->DetachKavelPartition(std::uint16_t{22}));
    EXPECT_EQ(session->lastError, 23);
    EXPECT_EQ(kavelPartitionTable[22].mountPoint, mountPoint);
    EXPECT_THAT(storageLog(), HasSubstr(": Kavel partition did not got detached.\n"));
}

TEST_F(AttachPartition, WithoutASessionNothingIsSent) {
    session = std::make_unique<secureKavel>();
    EXPECT_FALSE(session->AttachPartition(kKav022Bit, 0, 22));
    EXPECT_EQ(session->lastError, 2);
    EXPECT_THAT(storageLog(), HasSubstr(": AttachPartition called with NO active session\n"));
    EXPECT_THAT(requestNames(), ElementsAre("Presence"));
    EXPECT_EQ(session->m_pNotificationThread, nullptr);
}

}  // namespace
