// The partition catalogue: its start-up contents, the name rule, and the
// controller queries that fill it, with the detach of all slots at the end of
// the session start; against the controller simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "ControllerMachine.h"
#include "KavelPartition.h"
#include "secureKavel.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

TEST(PartitionNumberFromName, ReadsCharactersFourToSix) {
    const std::pair<const char*, int> cases[] = {
        {"KAV022", 22},  {"KAV256", 256}, {"KAV999", 999}, {"SECUPD", 0},
        {"KAV000", 0},   {"KAV02", 0},    {"KAV", 0},      {"XYZ123", 123},
        {"KAV0221", 22}, {"", 0},         {"KAV0A1", 0},   {"kav001", 1},
    };
    for (const auto& [name, number] : cases) {
        EXPECT_EQ(partitionNumberFromName(name), number) << name;
    }
}

TEST(PartitionTable, HoldsTheExpectedLayout) {
    FreshStorageContext context;
    struct Row {
        int number;
        const char* name;
        const char* contentType;
        const char* generation;
        int sizeMB;
        std::uint64_t sizeBytes;
        int attributeB;
        int attributeC;
    };
    const Row rows[] = {
        {0, "SECUPD", "Reserved", "N/A", 0, 0, 0, 1},
        {1, "KAV001", "UEFI", "Brevik", 25, 26214400, 1, 1},
        {2, "KAV002", "Service_Diags", "Brevik", 15, 15728640, 2, 1},
        {3, "KAV003", "ELI", "Brevik", 100, 104857600, 3, 1},
        {4, "KAV004", "Online_Diags", "Brevik", 35, 36700160, 1, 1},
        {5, "KAV005", "WinPE", "Brevik", 200, 209715200, 1, 1},
        {6, "KAV006", "Reserved", "N/A", 0, 0, 0, 1},
        {20, "KAV020", "Reserved", "N/A", 0, 0, 0, 1},
        {21, "KAV021", "DriverStore", "Brevik", 150, 157286400, 1, 0},
        {22, "KAV022", "FirmwareImages", "Brevik", 160, 167772160, 1, 0},
        {23, "KAV023", "AmbrelLog", "Brevik", 2, 2097152, 1, 0},
        {24, "KAV024", "Reserved", "N/A", 0, 0, 0, 0},
        {256, "KAV256", "Reserved", "N/A", 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        const KavelPartition& p = kavelPartitionTable[row.number];
        SCOPED_TRACE(row.number);
        EXPECT_EQ(p.partitionNumber, row.number);
        EXPECT_EQ(p.name, row.name);
        EXPECT_EQ(p.contentType, row.contentType);
        EXPECT_EQ(p.generation, row.generation);
        EXPECT_EQ(p.sizeMB, row.sizeMB);
        EXPECT_EQ(p.sizeBytes, row.sizeBytes);
        EXPECT_EQ(p.attributeA, 1u);
        EXPECT_EQ(p.attributeB, static_cast<std::uint32_t>(row.attributeB));
        EXPECT_EQ(p.attributeC, row.attributeC);
        EXPECT_EQ(p.attachBit, 0);
        EXPECT_EQ(p.present, 0);
        EXPECT_TRUE(p.mountPoint.empty());
    }
    for (int n = 1; n <= 256; ++n) {
        EXPECT_EQ(partitionNumberFromName(kavelPartitionTable[n].name), n);
    }
}

class Catalogue : public ControllerMachine {
  protected:
    void SetUp() override {
        ControllerMachine::SetUp();
        writePackage();
        storageLogOn();
    }
    void TearDown() override {
        session.reset();
        ControllerMachine::TearDown();
    }
    // A session already started, its catalogue and detach yet to come.
    void startSession() {
        session = std::make_unique<secureKavel>();
        ASSERT_EQ(session->sessionReady, 1);
        ASSERT_TRUE(session->BeginKavelSessionExtended(kKavelSessionTimeout));
    }

    std::unique_ptr<secureKavel> session;
};

TEST_F(Catalogue, ReportedSlotsMarkTheirRecords) {
    ASSERT_EQ(sim({"set", "slots", "KAV001,,KAV022"}), 0);
    startSession();
    std::uint16_t bitmap = session->getPartIndexInfo();
    EXPECT_EQ(bitmap, 0x0005);
    EXPECT_TRUE(session->getPartInfo(bitmap));
    EXPECT_EQ(kavelPartitionTable[1].present, 1);
    EXPECT_EQ(kavelPartitionTable[1].attachBit, 0x0100);
    EXPECT_EQ(kavelPartitionTable[22].present, 1);
    EXPECT_EQ(kavelPartitionTable[22].attachBit, 0x0400);
    EXPECT_EQ(kavelPartitionTable[2].present, 0);
    std::uint16_t handle = session->sessionHandle;
    char slot0[64], slot2[64];
    std::snprintf(slot0, sizeof slot0, "c0 a2 04 %02x %02x 00 00 00 00", handle & 0xFF,
                  handle >> 8);
    std::snprintf(slot2, sizeof slot2, "c0 a2 04 %02x %02x 00 02 00 00", handle & 0xFF,
                  handle >> 8);
    EXPECT_THAT(requestBytes("GetPartitionInfo"), ElementsAre(slot0, slot2));
}

TEST_F(Catalogue, NamesWithoutAPartitionNumberMarkNothing) {
    scenario(
        "GetPartitionInfo@1 report-name SECUPD\nGetPartitionInfo@2 report-name KAV300\n"
        "GetPartitionInfo@3 report-name KAV999\nGetPartitionInfo@4 report-name KAV0\n");
    startSession();
    EXPECT_TRUE(session->getPartInfo(session->getPartIndexInfo()));
    std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr(": The partition name [SECUPD]is inconsistent with the "
                               "standard.\n"));
    EXPECT_THAT(log, HasSubstr(": The partition name [KAV300]is inconsistent with the "
                               "standard.\n"));
    EXPECT_THAT(log, HasSubstr(": The partition name [KAV999]is inconsistent with the "
                               "standard.\n"));
    EXPECT_THAT(log, HasSubstr(": The partition name [KAV0]is inconsistent with the "
                               "standard.\n"));
    EXPECT_EQ(kavelPartitionTable[0].present, 0);
    EXPECT_EQ(kavelPartitionTable[1].present, 0);  // slot 0 answered SECUPD
    EXPECT_EQ(kavelPartitionTable[5].present, 1);  // slot 4 answered its own name
}

TEST_F(Catalogue, BitmapsWithoutLowSlotsSendNothing) {
    startSession();
    for (std::uint16_t bitmap : {std::uint16_t{0}, std::uint16_t{0x0100}, std::uint16_t{0xFF00}}) {
        EXPECT_TRUE(session->getPartInfo(bitmap));
    }
    EXPECT_THAT(requestBytes("GetPartitionInfo"), IsEmpty());
}

TEST_F(Catalogue, FailedIndexRequestKeepsTheBitmaps) {
    startSession();
    session->staticPartitionBitmap = 0x0003;
    session->dynamicPartitionBitmap = 0x0001;
    scenario("Getpartitionindexinfo completion 1");
    EXPECT_EQ(session->getPartIndexInfo(), 0x0003);
    EXPECT_EQ(session->getDynPartIndexInfo(), 0x0001);
}

TEST_F(Catalogue, OnlyTheFirstNewDynamicSlotIsAsked) {
    startSession();
    kavelPartitionTable[0].attachBit = 0x4000;
    // No dynamic partition exists in slot 1: the answer fails, the record stays.
    EXPECT_TRUE(session->getDynPartInfo(0x0006));
    EXPECT_EQ(kavelPartitionTable[0].attachBit, 0x4000);
    std::uint16_t handle = session->sessionHandle;
    char expected[64];
    std::snprintf(expected, sizeof expected, "c0 a2 04 %02x %02x 80 01 00 00", handle & 0xFF,
                  handle >> 8);
    EXPECT_THAT(requestBytes("GetPartitionInfo"), ElementsAre(expected));
    EXPECT_TRUE(session->getDynPartInfo(0));
    EXPECT_EQ(requestBytes("GetPartitionInfo").size(), 1u);
}

TEST_F(Catalogue, WithoutASessionNothingIsSent) {
    session = std::make_unique<secureKavel>();
    EXPECT_EQ(session->getPartIndexInfo(), 0);
    EXPECT_EQ(session->lastError, 2);
    session->lastError = 0;
    EXPECT_FALSE(session->getPartInfo(0x00FF));
    EXPECT_EQ(session->lastError, 2);
    EXPECT_FALSE(session->getDynPartInfo(0x0001));
    EXPECT_FALSE(session->DetachPartition(0x0100, 0, 1));
    EXPECT_EQ(session->lastError, 2);
    EXPECT_THAT(storageLog(), HasSubstr(": KAVEL session not started\n"));
    EXPECT_THAT(storageLog(), HasSubstr(": DetachPartition called with NO active session\n"));
    EXPECT_THAT(requestNames(), ElementsAre("Presence"));  // the constructor's
}

TEST_F(Catalogue, DetachClearsTheBitsAndTheMountPoint) {
    startSession();
    session->staticPartitionBitmap = 0x0500;
    kavelPartitionTable[22].mountPoint = "E:\\";
    kavelPartitionTable[3].mountPoint = "F:\\";
    EXPECT_TRUE(session->DetachPartition(0x0400, 0, 22));
    EXPECT_EQ(session->staticPartitionBitmap, 0x0100);
    EXPECT_TRUE(kavelPartitionTable[22].mountPoint.empty());
    EXPECT_EQ(kavelPartitionTable[3].mountPoint, "F:\\");
    EXPECT_THAT(storageLog(), HasSubstr(": DetachPartitions IPMI Request succeeded\n"));
    EXPECT_THAT(storageLog(), HasSubstr(": DetachPartition succeeded\n"));
}

TEST_F(Catalogue, DetachRefusals) {
    startSession();
    EXPECT_FALSE(session->DetachPartition(0x0100, 0, 257));
    EXPECT_EQ(session->lastError, 3);
    EXPECT_THAT(storageLog(), HasSubstr(": Invalid partition Id specfied\n"));
    EXPECT_THAT(requestBytes("DetachPartitions"), IsEmpty());

    // Dynamic bits skip the number check, and nothing outside the catalogue changes.
    EXPECT_TRUE(session->DetachPartition(0, 0x0100, 999));

    scenario("DetachPartitions completion 1");
    kavelPartitionTable[22].mountPoint = "E:\\";
    session->staticPartitionBitmap = 0x0400;
    EXPECT_FALSE(session->DetachPartition(0x0400, 0, 22));
    EXPECT_EQ(session->lastError, 23);
    EXPECT_EQ(session->staticPartitionBitmap, 0x0400);
    EXPECT_EQ(kavelPartitionTable[22].mountPoint, "E:\\");
    EXPECT_THAT(storageLog(), HasSubstr(": DetachPartitions IPMI Request failed\n"));
    EXPECT_THAT(storageLog(), HasSubstr(": DetachPartition failed\n"));
}

TEST_F(Catalogue, DetachAllSendsEverySlotAndIgnoresTheOutcome) {
    startSession();
    kavelPartitionTable[0].mountPoint = "G:\\";
    EXPECT_TRUE(session->detachAll());
    EXPECT_TRUE(kavelPartitionTable[0].mountPoint.empty());
    scenario("DetachPartitions completion 1");
    EXPECT_TRUE(session->detachAll());
    std::uint16_t handle = session->sessionHandle;
    char expected[80];
    std::snprintf(expected, sizeof expected, "c0 a2 06 %02x %02x 00 ff 00 00 00 ff 00 00",
                  handle & 0xFF, handle >> 8);
    EXPECT_THAT(requestBytes("DetachPartitions"), ElementsAre(expected, expected));
}

}  // namespace
