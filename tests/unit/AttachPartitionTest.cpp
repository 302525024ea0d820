// Attaching partitions against the controller simulator: the requests sent,
// the pause after an attach, the volume lookup of a static partition through
// the watcher, and the undo of an attach whose volume is not found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "KavelPartition.h"
#include "StorageSessionMachine.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using AttachPartition = StorageSessionMachine;

TEST_F(AttachPartition, DynamicAttachSendsTheBitsAndCostsTheAttachPause) {
    openSession();
    std::uint32_t allocated = 0;
    ASSERT_TRUE(session->CreateDropBox(1, allocated));
    const std::uint16_t bit = kavelPartitionTable[0].attachBit;
    ASSERT_NE(bit, 0);
    host::Qword before = virtualMs();
    ASSERT_TRUE(session->AttachPartition(0, bit, 0));
    EXPECT_EQ(virtualMs() - before, 10000u);
    EXPECT_THAT(requestBytes("AttachPartitions"), ElementsAre(maskRequest(5, 0, bit)));
    EXPECT_EQ(lettersLabelled("SECUPD").size(), 1u);
    EXPECT_NE(session->m_pNotificationThread, nullptr);
}

TEST_F(AttachPartition, StaticAttachFindsTheVolumeThroughTheWatcher) {
    openSession();
    host::Qword before = virtualMs();
    ASSERT_TRUE(session->AttachKavelPartition("KAV022"));
    EXPECT_EQ(virtualMs() - before, 10000u) << "the watcher answered, no 120000 ms wait";
    std::string letter = lettersLabelled("KAV022");
    ASSERT_EQ(letter.size(), 1u);
    EXPECT_EQ(kavelPartitionTable[22].mountPoint, letter + ":\\");
    EXPECT_EQ(kavelPartitionTable[0].mountPoint, letter + ":\\");
    EXPECT_EQ(session->lastLabel, "KAV022");
    EXPECT_THAT(storageLog(), HasSubstr("WaitForDriveWithLabel Got a device with label=KAV022 and "
                                        "letter=" +
                                        letter + ":\\\n"));

    ASSERT_TRUE(session->DetachKavelPartition("KAV022"));
    EXPECT_THAT(lettersLabelled("KAV022"), IsEmpty());
    EXPECT_TRUE(kavelPartitionTable[22].mountPoint.empty());
}

}  // namespace
