// Secure updates the controller must refuse as a whole: a digest that does
// not match, a manifest that is not one, any path that would leave its
// partition, and a delete of a file that is not there. A refused update changes no partition and
// registers no task.
#include <unistd.h>

#include <optional>

#include "SimFixture.h"

namespace fs = std::filesystem;

namespace simtest {
namespace {

class SecureUpdateTest : public SimTest {
  protected:
    // Every test starts with a session, a 100-unit drop box, and files already in KAV022 and
    // KAV021, so a refusal shows up as an unchanged snapshot of the partitions.
    void SetUp() override {
        SimTest::SetUp();
        beginSession();
        ASSERT_EQ(createDropBox(100), 0);
        // Something already installed, so a wrongly applied update shows.
        writeFile(partitionDir("KAV022") / "1234" / "current" / "cpld_1.0.5.jbc", "old image");
        writeFile(partitionDir("KAV021") / "keep.txt", "driver store");
    }

    // Writes the drop box through its volume and runs the update with the
    // digest of the manifest as written (or `digest` when given).
    uint8_t runUpdate(const std::string& manifest, const std::string& digest = "") {
        // The StagedUpdate files are written first and update.xml is then overwritten, so the
        // staged images are present but the manifest is the caller's; an empty digest always means
        // the manifest's own MD5.
        EXPECT_EQ(attach(0, 1), 0);
        fs::path box = volumeFolder("SECUPD");
        StagedUpdate().writeTo(box);
        writeFile(box / "update.xml", manifest);
        EXPECT_EQ(detach(0, 1), 0);
        return secureUpdate(1, digest.empty() ? md5Hex(manifest) : digest);
    }
};

// Builds a StagedUpdate manifest with one extra entry in a scratch folder named after the process
// id, so test processes running in parallel do not share it; only the text is kept and the folder
// is removed; withEntry("") gives a manifest that goes through.
std::string withEntry(const std::string& entry) {
    StagedUpdate update;
    update.extraEntries.push_back(entry);
    fs::path scratch = fs::temp_directory_path() / ("sim-manifest-" + std::to_string(getpid()));
    std::string manifest = update.writeTo(scratch);
    fs::remove_all(scratch);
    return manifest;
}

std::string copyEntry(const std::string& source, const std::string& destination) {
    // An order-9 filecopy entry with an empty Hash element, taking its source from the drop box.
    return manifestEntry(9, "<Hash></Hash><Source>" + source + "</Source><Destination>" +
                                destination + "</Destination><Mode>filecopy</Mode>");
}

TEST_F(SecureUpdateTest, RefusedUpdatesChangeNothing) {
    // Each case is a manifest the controller must answer with 1 and leave without any effect.
    struct Case {
        const char* what;
        std::string manifest;
    } cases[] = {
        {"destination climbs out", withEntry(copyEntry("ssibinput.xml", "kav022/../kav021/x"))},
        {"destination climbs above the storage",
         withEntry(copyEntry("ssibinput.xml", "kav022/1234/../../../state.txt"))},
        {"absolute destination", withEntry(copyEntry("ssibinput.xml", "/etc/x"))},
        {"drive letter", withEntry(copyEntry("ssibinput.xml", "C:/Windows/x"))},
        {"backslash separators", withEntry(copyEntry("ssibinput.xml", "kav022\\..\\x"))},
        {"source outside the drop box",
         withEntry(copyEntry("../../state.txt", "kav022/1234/stolen"))},
        {"partition that does not exist", withEntry(copyEntry("ssibinput.xml", "kav099/x"))},
        {"the drop box itself as target", withEntry(copyEntry("ssibinput.xml", "secupd/x"))},
        {"partition root as target",
         withEntry(manifestEntry(9, "<Destination>kav021</Destination><Mode>dirdelete</Mode>"))},
        {"move source climbs out",
         withEntry(manifestEntry(9,
                                 "<SourceKAVEL>kav022/../kav021</SourceKAVEL><Destination>"
                                 "kav022/x</Destination><Mode>dirmove</Mode>"))},
        {"unknown mode",
         withEntry(manifestEntry(9, "<Destination>kav022/x</Destination><Mode>dircopy</Mode>"))},
        {"mode without its source",
         withEntry(manifestEntry(9, "<Destination>kav022/x</Destination><Mode>filecopy</Mode>"))},
        {"copy into a missing folder", withEntry(copyEntry("ssibinput.xml", "kav022/nowhere/x"))},
        {"delete of a file that is not there",
         withEntry(manifestEntry(
             9, "<Destination>kav022/1234/absent.xml</Destination><Mode>filedelete</Mode>"))},
        {"not well-formed", "<?xml version=\"1.0\"?>\n<KAVEL_Update><File order=\"1\">"},
        {"wrong root", "<?xml version=\"1.0\"?>\n<Update></Update>\n"},
    };
    // Taken once, so every case is compared with the same state; a case that changed something
    // would also fail every case after it.
    const auto before = snapshot(controllerDir() / "partitions");
    // A destination that escaped would leave its "x" beside the test's root,
    // in the shared temporary folder, where another program's x may stand:
    // the check is that nothing there came or changed.
    const fs::path escaped = root().parent_path() / "x";
    // Gives nullopt while x does not exist (last_write_time then sets ec) and its write time
    // otherwise, so both a new x and a rewritten x show as a difference.
    const auto escapedState = [&] {
        std::error_code ec;
        const auto written = fs::last_write_time(escaped, ec);
        return ec ? std::optional<fs::file_time_type>() : std::optional(written);
    };
    const auto escapedBefore = escapedState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(runUpdate(c.manifest), 1);
        EXPECT_EQ(snapshot(controllerDir() / "partitions"), before);
        EXPECT_FALSE(fs::exists(controllerDir() / "tasks" / "task-1.xml"));
        // No staging folder may remain after a refusal either.
        EXPECT_FALSE(fs::exists(controllerDir() / "staging"));
    }
    EXPECT_EQ(escapedState(), escapedBefore);
}

TEST_F(SecureUpdateTest, DigestMustMatchTheManifest) {
    std::string manifest = withEntry("");
    const auto before = snapshot(controllerDir() / "partitions");
    // The wrong digest is the hash of the manifest plus one trailing space, so only what was
    // hashed differs.
    std::string wrong = md5Hex(manifest + " ");
    EXPECT_EQ(runUpdate(manifest, wrong), 1);
    EXPECT_EQ(snapshot(controllerDir() / "partitions"), before);
    // Running the same manifest again with its right digest shows that only the digest caused the
    // 1.
    EXPECT_EQ(runUpdate(manifest), 0) << "the same manifest with its own digest goes through";
}

TEST_F(SecureUpdateTest, MissingDropBoxFileIsLeftOutForTheHostToNotice) {
    // not-staged.bin is never written to the drop box; the update still returns 0, skips that
    // entry and records "source missing" in updates.log.
    std::string manifest = withEntry(copyEntry("not-staged.bin", "kav022/1234/extra.bin"));
    EXPECT_EQ(runUpdate(manifest), 0);
    EXPECT_FALSE(fs::exists(partitionDir("KAV022") / "1234" / "extra.bin"));
    EXPECT_NE(readFile(controllerDir() / "updates.log").find("source missing"), std::string::npos);
}

TEST_F(SecureUpdateTest, ChunksAreJoinedByAppends) {
    // The chunks are written by hand without StagedUpdate, so the drop box holds only these two
    // files and update.xml.
    ASSERT_EQ(attach(0, 1), 0);
    fs::path box = volumeFolder("SECUPD");
    writeFile(box / "FileChunk0", "first half,");
    writeFile(box / "FileChunk1", "second half");
    // Order 0 makes the folder; both pieces share order 1 and one destination, and each Hash is
    // the MD5 of its own chunk, so filecopy writes "first half," and fileappend adds "second
    // half".
    std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KAVEL_Update>\n" +
        manifestEntry(0, "<Hash></Hash><Destination>kav022/big</Destination><Mode>dirmake</Mode>") +
        manifestEntry(1, "<Hash>" + md5Hex("first half,") +
                             "</Hash><Source>FileChunk0</Source><Destination>kav022/big/image.bin"
                             "</Destination><Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n") +
        manifestEntry(1, "<Hash>" + md5Hex("second half") +
                             "</Hash><Source>FileChunk1</Source><Destination>kav022/big/image.bin"
                             "</Destination><Mode>fileappend</Mode><Algorithm>MD5</Algorithm>\n") +
        "</KAVEL_Update>\n\n";
    writeFile(box / "update.xml", manifest);
    ASSERT_EQ(detach(0, 1), 0);
    ASSERT_EQ(secureUpdate(1, md5Hex(manifest)), 0);
    EXPECT_EQ(readFile(partitionDir("KAV022") / "big" / "image.bin"), "first half,second half");
}

TEST_F(SecureUpdateTest, FileMoveAndDeleteWorkInsideTheStorage) {
    // filemove takes the cpld_1.0.6.jbc that the staged part of an update installs (see
    // ScenarioTest) and moves it into kav021, and filedelete removes the keep.txt written in
    // SetUp.
    std::string manifest = withEntry(
        manifestEntry(9,
                      "<SourceKAVEL>kav022/1234/current/cpld_1.0.6.jbc</SourceKAVEL>"
                      "<Destination>kav021/moved.jbc</Destination><Mode>filemove</Mode>") +
        manifestEntry(10, "<Destination>kav021/keep.txt</Destination><Mode>filedelete</Mode>"));
    ASSERT_EQ(runUpdate(manifest), 0);
    EXPECT_TRUE(fs::exists(partitionDir("KAV021") / "moved.jbc"));
    EXPECT_FALSE(fs::exists(partitionDir("KAV022") / "1234" / "current" / "cpld_1.0.6.jbc"));
    EXPECT_FALSE(fs::exists(partitionDir("KAV021") / "keep.txt"));
}

TEST_F(SecureUpdateTest, AttachedTargetPartitionIsRefused) {
    // Attaching 0x0040 mounts KAV022, the partition the staged update writes to; while it is
    // attached, the update is refused with 1.
    ASSERT_EQ(attach(0x0040, 0), 0);
    EXPECT_EQ(runUpdate(withEntry("")), 1);
}

// What holds a split file together: each piece is checked against its
// digest, orders never go down, and a fileappend only continues the file the
// previous piece went to, under the same order, so a lost, repeated or
// foreign piece fails the update instead of leaving a wrong file.
class SplitFileTest : public SecureUpdateTest {
  protected:
    // One update carrying the drop-box files `chunks` (name, bytes) and
    // `entries` as the manifest's body.
    uint8_t update(const std::vector<std::pair<std::string, std::string>>& chunks,
                   const std::string& entries) {
        // Unlike runUpdate, no StagedUpdate files are written, and the manifest is only `entries`
        // wrapped in the KAVEL_Update root, hashed exactly as written.
        EXPECT_EQ(attach(0, 1), 0);
        fs::path box = volumeFolder("SECUPD");
        for (const auto& [name, bytes] : chunks) {
            writeFile(box / name, bytes);
        }
        std::string manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KAVEL_Update>\n" +
                               entries + "</KAVEL_Update>\n\n";
        writeFile(box / "update.xml", manifest);
        EXPECT_EQ(detach(0, 1), 0);
        return secureUpdate(1, md5Hex(manifest));
    }

    static std::string piece(int order, const std::string& mode, const std::string& chunk,
                             const std::string& bytes, const std::string& destination) {
        // Hash is the MD5 of `bytes`, not of the chunk file, so passing bytes that differ from the
        // file's content makes a piece whose digest does not match.
        return manifestEntry(order, "<Hash>" + md5Hex(bytes) + "</Hash><Source>" + chunk +
                                        "</Source><Destination>" + destination +
                                        "</Destination><Mode>" + mode +
                                        "</Mode><Algorithm>MD5</Algorithm>\n");
    }

    std::string bigFile() const { return readFile(partitionDir("KAV022") / "big.bin"); }
};

TEST_F(SplitFileTest, PiecesJoinAcrossUpdatesInSequence) {
    // Three updates each carry one order-3 piece: the filecopy starts big.bin and each fileappend
    // continues it in a separate update, giving 3 + 3 + 2 = 8 bytes, "aaabbbcc".
    ASSERT_EQ(update({{"FileChunk0", "aaa"}},
                     piece(3, "filecopy", "FileChunk0", "aaa", "kav022/big.bin")),
              0);
    ASSERT_EQ(update({{"FileChunk1", "bbb"}},
                     piece(3, "fileappend", "FileChunk1", "bbb", "kav022/big.bin")),
              0);
    ASSERT_EQ(update({{"FileChunk2", "cc"}},
                     piece(3, "fileappend", "FileChunk2", "cc", "kav022/big.bin")),
              0);
    EXPECT_EQ(bigFile(), "aaabbbcc");
}

TEST_F(SplitFileTest, PiecesOutOfSequenceAreRefused) {
    struct Case {
        const char* what;
        std::string entries;
    } cases[] = {
        {"another order", piece(4, "fileappend", "FileChunk1", "bbb", "kav022/big.bin")},
        {"another file", piece(3, "fileappend", "FileChunk1", "bbb", "kav022/other.bin")},
        {"content that is not the one named",
         piece(3, "fileappend", "FileChunk1", "bbx", "kav022/big.bin")},
        {"orders going down",
         manifestEntry(5, "<Hash></Hash><Destination>kav022/d</Destination><Mode>dirmake</Mode>") +
             piece(3, "fileappend", "FileChunk1", "bbb", "kav022/big.bin")},
    };
    // The split file is started once with "aaa"; each case then offers FileChunk1 "bbb" in a way
    // that breaks the sequence and must leave big.bin at "aaa".
    ASSERT_EQ(update({{"FileChunk0", "aaa"}},
                     piece(3, "filecopy", "FileChunk0", "aaa", "kav022/big.bin")),
              0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(update({{"FileChunk1", "bbb"}}, c.entries), 1);
        EXPECT_EQ(bigFile(), "aaa");
    }
    // An update that ends with something else closes the split file.
    ASSERT_EQ(update({}, manifestEntry(4,
                                       "<Hash></Hash><Destination>kav022/d</Destination>"
                                       "<Mode>dirmake</Mode>")),
              0);
    // Once the order-4 dirmake update has closed the split, even a correctly formed order-3 append
    // to big.bin is refused.
    EXPECT_EQ(update({{"FileChunk1", "bbb"}},
                     piece(3, "fileappend", "FileChunk1", "bbb", "kav022/big.bin")),
              1);
    EXPECT_EQ(bigFile(), "aaa");
}

TEST_F(SecureUpdateTest, DropBoxHoldingMoreThanItsSizeIsRefused) {
    // The drop box has 100 units of 32 KiB.
    const std::string tooMuch(100 * 32768 + 1, 'x');
    ASSERT_EQ(attach(0, 1), 0);
    fs::path box = volumeFolder("SECUPD");
    writeFile(box / "big.bin", tooMuch);
    std::string manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KAVEL_Update>\n" +
                           manifestEntry(1, "<Hash>" + md5Hex(tooMuch) +
                                                "</Hash><Source>big.bin</Source><Destination>"
                                                "kav022/big.bin</Destination><Mode>filecopy</"
                                                "Mode><Algorithm>MD5</Algorithm>\n") +
                           "</KAVEL_Update>\n\n";
    writeFile(box / "update.xml", manifest);
    ASSERT_EQ(detach(0, 1), 0);
    // The oversized file's digest is right, so the 1 comes from the size alone, recorded as "holds
    // more than" in updates.log.
    EXPECT_EQ(secureUpdate(1, md5Hex(manifest)), 1);
    EXPECT_FALSE(fs::exists(partitionDir("KAV022") / "big.bin"));
    EXPECT_NE(readFile(controllerDir() / "updates.log").find("holds more than"), std::string::npos);
}

class DropBoxLimitTest : public SimTest {};

TEST_F(DropBoxLimitTest, LowerLimitRefusesBiggerDropBoxes) {
    // 0x40000 is 262,144 bytes, exactly 8 units of 32 KiB, so 8 units fit and 9 units (294,912
    // bytes) do not.
    ASSERT_EQ(prepare({"set", "max-dynamic-size", "0x40000"}), 0);
    beginSession();
    EXPECT_NE(createDropBox(9), 0) << "nine units are more than 256 KiB";
    EXPECT_EQ(createDropBox(8), 0);
    // The 8-unit drop box is deleted before the limit is reset, so the 100-unit one is then
    // created afresh.
    ASSERT_EQ(deleteDynamic(1), 0);
    ASSERT_EQ(prepare({"set", "max-dynamic-size", "0"}), 0);
    EXPECT_EQ(createDropBox(100), 0) << "0 gives the generation's limit back";
}

}  // namespace
}  // namespace simtest
