// A host's whole conversation with the controller, request by request: the
// session, the partition catalogue, the drop box, its volume, the secure
// update, the result in KAV022 and its volume, and the end of the session.
#include "SimFixture.h"

namespace fs = std::filesystem;

namespace simtest {
namespace {

class WholeSessionTest : public SimTest {};

TEST_F(WholeSessionTest, StagesAnUpdateIntoKav022) {
    Block presence = plainRequest(0xAD);
    ASSERT_EQ(exchange(presence), 0);
    // Data byte 3 of the 0xAD answer is the presence kind. NoStorageMeansNoSession sets it to 7.
    EXPECT_EQ(responseByte(presence, 3), 0) << "presence kind: full storage";
    Block access = plainRequest(0xAE);
    ASSERT_EQ(exchange(access), 0);
    EXPECT_EQ(responseByte(access, 3), 0);

    ASSERT_NE(beginSession(), 0);

    Block index = storageRequest(3, 7, 13, {}, handle_);
    ASSERT_EQ(exchange(index), 0);
    // The index answer carries the static mask big-endian at data 5–6 and the dynamic mask at
    // 9–10. 0x00FF sets bits 0..7.
    EXPECT_EQ(responseBigEndian(index, 5), 0x00FF) << "static partitions in slots 0..7";
    EXPECT_EQ(responseBigEndian(index, 9), 0x0000) << "no dynamic partition yet";

    const char* names[] = {"KAV001", "KAV002", "KAV003", "KAV004",
                           "KAV005", "KAV021", "KAV022", "KAV023"};
    for (uint8_t slot = 0; slot < 8; ++slot) {
        // Kind 0x00 with the slot number selects a static partition. Its six-character label comes
        // back at bytes 39..44.
        Block info = storageRequest(4, 9, 14, {{5, 0x00}, {6, slot}}, handle_);
        ASSERT_EQ(exchange(info), 0) << "slot " << int(slot);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info[39]), 6), names[slot]);
        // The answer repeats the open handle little-endian at bytes 35 and 36.
        EXPECT_EQ(info[35] | (info[36] << 8), handle_) << "answers carry the open handle";
    }

    ASSERT_EQ(createDropBox(100), 0);
    index = storageRequest(3, 7, 13, {}, handle_);
    ASSERT_EQ(exchange(index), 0);
    const uint16_t dropBox = responseBigEndian(index, 9);
    ASSERT_EQ(dropBox, 0x0001) << "the drop box takes the first dynamic slot";
    // Kind 0x80 with slot 0 asks for dynamic slot 0, which is bit 0 of the mask that was just
    // read.
    Block dynamicInfo = storageRequest(4, 9, 14, {{5, 0x80}, {6, 0}}, handle_);
    ASSERT_EQ(exchange(dynamicInfo), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dynamicInfo[39]), 6), "SECUPD");

    ASSERT_EQ(driveLabelled("SECUPD"), 0) << "no volume before the attach";
    ASSERT_EQ(attach(0, dropBox), 0);
    ASSERT_NE(driveLabelled("SECUPD"), 0);
    const fs::path box = volumeFolder("SECUPD");
    // The files are written while the drop box is attached, so they land in its volume folder. The
    // returned manifest text is hashed for the update below.
    const std::string manifest = StagedUpdate().writeTo(box);
    ASSERT_EQ(detach(0, dropBox), 0);
    EXPECT_EQ(driveLabelled("SECUPD"), 0) << "the volume goes with the detach";

    // The update applies the manifest's entries to KAV022, and the copied files appear under 1234.
    ASSERT_EQ(secureUpdate(dropBox, md5Hex(manifest)), 0);
    const fs::path firmware = partitionDir("KAV022") / "1234";
    EXPECT_EQ(readFile(firmware / "current" / "cpld_1.0.6.jbc"), StagedUpdate().image);
    EXPECT_TRUE(fs::exists(firmware / "current" / "package.xml"));
    EXPECT_TRUE(fs::exists(firmware / "1234.xml"));
    // Entries 2 and 3, the previous deletion and the move, have nothing to act on at the first
    // install.
    EXPECT_FALSE(fs::exists(firmware / "previous")) << "a first install has nothing to keep";
    // The first update's task file holds the SSIB record from ssibinput.xml.
    EXPECT_NE(readFile(controllerDir() / "tasks" / "task-1.xml").find("<SSIB>"), std::string::npos);

    // The host reads the result back through KAV022's own volume.
    ASSERT_EQ(attach(0x0040, 0), 0);
    // Mask 0x0040 is bit 6, which is slot 6, labelled KAV022. Its volume is the partition folder
    // itself.
    EXPECT_EQ(volumeFolder("KAV022"), partitionDir("KAV022"));
    EXPECT_TRUE(fs::exists(volumeFolder("KAV022") / "1234" / "current" / "cpld_1.0.6.jbc"));
    ASSERT_EQ(detach(0x0040, 0), 0);
    EXPECT_EQ(driveLabelled("KAV022"), 0);

    ASSERT_EQ(deleteDynamic(dropBox), 0);
    index = storageRequest(3, 7, 13, {}, handle_);
    ASSERT_EQ(exchange(index), 0);
    EXPECT_EQ(responseBigEndian(index, 9), 0x0000);
    // Deleting the dynamic partition also removes the folder that backed the drop box's volume.
    EXPECT_FALSE(fs::exists(box));

    endSession();
    // handle_ still holds the ended session's handle, because endSession does not clear it.
    Block after = storageRequest(3, 7, 13, {}, handle_);
    EXPECT_EQ(exchange(after), 1) << "the ended session's handle is no longer accepted";
}

TEST_F(WholeSessionTest, SecondInstallKeepsThePreviousGeneration) {
    beginSession();
    ASSERT_EQ(createDropBox(100), 0);
    for (const char* version : {"1.0.6", "1.0.7"}) {
        StagedUpdate update;
        update.imageName = std::string("cpld_") + version + ".jbc";
        update.image = std::string("version=") + version + "\n";
        ASSERT_EQ(attach(0, 1), 0);
        // Each round starts from an empty drop-box folder before its own files are written.
        fs::remove_all(volumeFolder("SECUPD"));
        fs::create_directories(volumeFolder("SECUPD"));
        const std::string manifest = update.writeTo(volumeFolder("SECUPD"));
        ASSERT_EQ(detach(0, 1), 0);
        ASSERT_EQ(secureUpdate(1, md5Hex(manifest)), 0) << version;
    }
    const fs::path firmware = partitionDir("KAV022") / "1234";
    EXPECT_TRUE(fs::exists(firmware / "current" / "cpld_1.0.7.jbc"));
    EXPECT_FALSE(fs::exists(firmware / "current" / "cpld_1.0.6.jbc"));
    // At the second install, entry 3 moved the first install's current folder into previous.
    EXPECT_TRUE(fs::exists(firmware / "previous" / "cpld_1.0.6.jbc"));
}

TEST_F(WholeSessionTest, EndingTheSessionTakesAwayVolumesAndDropBox) {
    beginSession();
    ASSERT_EQ(createDropBox(10), 0);
    // Both masks are given in one attach: static bit 6 for KAV022 and dynamic bit 0 for the drop
    // box.
    ASSERT_EQ(attach(0x0040, 0x0001), 0);
    ASSERT_NE(driveLabelled("KAV022"), 0);
    ASSERT_NE(driveLabelled("SECUPD"), 0);
    endSession();
    EXPECT_EQ(driveLabelled("KAV022"), 0);
    EXPECT_EQ(driveLabelled("SECUPD"), 0);
    beginSession();
    Block index = storageRequest(3, 7, 13, {}, handle_);
    ASSERT_EQ(exchange(index), 0);
    // The new session's index shows no dynamic partition, so the drop box did not outlast the end
    // of its session.
    EXPECT_EQ(responseBigEndian(index, 9), 0) << "dynamic partitions live within their session";
}

TEST_F(WholeSessionTest, VersionAndGenerationCallsReportTheSetFacts) {
    ASSERT_EQ(prepare({"set", "cpld-version", "2.0.17"}), 0);
    ASSERT_EQ(prepare({"set", "generation", "12"}), 0);
    const Library& lib = Library::simulator();
    int32_t status = 1;
    uint32_t out = 0;
    uint8_t* version = lib.cpldVersion(0, 1000, &out, &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(version, nullptr);
    // The three bytes carry the version set as "2.0.17", in the same order.
    EXPECT_EQ((std::array<uint8_t, 3>{version[0], version[1], version[2]}),
              (std::array<uint8_t, 3>{2, 0, 17}));
    status = 1;
    uint8_t* info = lib.systemInfo(0, 0, 0xDD, 2, 0, 0x12, &status, 750);
    ASSERT_EQ(status, 0);
    ASSERT_NE(info, nullptr);
    // Byte 10 of the block returned for selector 2 holds the generation that was set, 12.
    EXPECT_EQ(info[10], 12);
    // The block is released through the library's own free function.
    lib.freeGeneric(info);
}

}  // namespace
}  // namespace simtest
