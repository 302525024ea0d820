// Storage contexts in one process share nothing: what a session leaves in one
// is not in a fresh one, and the one before comes back as it was left.
#include <gtest/gtest.h>

#include "FreshStorageContext.h"
#include "TestMachine.h"
#include "secureKavel.h"

namespace {

std::uint16_t fakeCommand(std::uint8_t*, std::uint8_t*) {
    return 1;
}

TEST(StorageContext, AFreshContextSharesNothingWithTheOneBefore) {
    TestMachine machine;
    machine.writeFile("voskdebuglog", "");
    FreshStorageContext first;
    openVoskLog();
    putHostBack();  // the end of a session: no change is made after it
    koraLibrary().command = &fakeCommand;
    generationCache = 1;
    ipmiCommandBlock()[IpmiRequestBlock::kCommand] = kCmdKavel;
    ipmiStatusBlock()[IpmiRequestBlock::kCommand] = kCmdKavel;
    kavelPartitionTable[22].mountPoint = "E:\\";
    savedHostSettings().errorModeSaved = true;
    sessionJournalState().sessionHandle = 0x1a;

    auto expectState = [](bool ofFirst) {
        EXPECT_EQ(voskLogIsEnabled(), ofFirst);
        EXPECT_EQ(changeHost([] {}), !ofFirst);
        EXPECT_EQ(koraLibrary().command, ofFirst ? &fakeCommand : nullptr);
        EXPECT_EQ(generationCache, ofFirst ? 1 : -1);
        const std::uint8_t command = ofFirst ? kCmdKavel : 0;
        EXPECT_EQ(ipmiCommandBlock()[IpmiRequestBlock::kCommand], command);
        EXPECT_EQ(ipmiStatusBlock()[IpmiRequestBlock::kCommand], command);
        EXPECT_EQ(kavelPartitionTable[22].mountPoint, ofFirst ? "E:\\" : "");
        EXPECT_EQ(kavelPartitionTable[22].name, "KAV022");
        EXPECT_EQ(savedHostSettings().errorModeSaved, ofFirst);
        EXPECT_EQ(sessionJournalState().sessionHandle, ofFirst ? 0x1a : 0);
    };
    {
        SCOPED_TRACE("fresh context");
        FreshStorageContext second;
        expectState(false);
    }
    SCOPED_TRACE("first context again");
    expectState(true);
    closeVoskLog();
}

}  // namespace
