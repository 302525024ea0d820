// The staging list: StartCopyFile, AddFile and EndCopyFile on a session
// object (no controller session needed), the records AddFile builds per mode
// and the codes of what it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ControllerMachine.h"
#include "CopyMode.h"
#include "secureKavel.h"

using ::testing::HasSubstr;

namespace {

const char* const kImageDigest = "900150983cd24fb0d6963f7d28e17f72";  // "abc"

class StagingList : public ControllerMachine {
  protected:
    void SetUp() override {
        ControllerMachine::SetUp();
        writePackage();
        storageLogOn();
        machine.writeFile("payload/image.jbc", "abc");
        session = std::make_unique<secureKavel>();
    }
    void TearDown() override {
        session.reset();
        ControllerMachine::TearDown();
    }

    std::string image() const { return (machine.packageDir() / "payload" / "image.jbc").string(); }
    std::vector<FileRecord> records() const {
        return {session->fileList.begin(), session->fileList.end()};
    }

    std::unique_ptr<secureKavel> session;
};

TEST_F(StagingList, SecondStartWithoutEndIsRefusedAndKeepsTheList) {
    ASSERT_TRUE(session->StartCopyFile());
    ASSERT_TRUE(session->AddFile(image(), "kav022/1234/current/image.jbc", filecopy));
    EXPECT_FALSE(session->StartCopyFile());
    EXPECT_EQ(session->lastError, 12);
    EXPECT_THAT(storageLog(), HasSubstr("StartCopyFile:"));
    EXPECT_THAT(storageLog(), HasSubstr(": l_state != 0\n"));
    EXPECT_EQ(session->fileList.size(), 1u);

    EXPECT_TRUE(session->EndCopyFile());
    EXPECT_EQ(session->stagingState, 0);
    EXPECT_EQ(session->fileList.size(), 1u) << "the list outlives the staging session";
    ASSERT_TRUE(session->StartCopyFile());
    EXPECT_TRUE(session->fileList.empty());
    ASSERT_TRUE(session->AddFile(image(), "kav022/x", filecopy));
    EXPECT_EQ(records()[0].order, 1) << "orders start again";
}

TEST_F(StagingList, RefusedEntriesLeaveTheListAlone) {
    struct Case {
        const char* what;
        bool started;
        std::string source;
        std::string destination;
        int mode;
        int code;
        int detail;
    } cases[] = {
        {"no session", false, "C:\\a", "kav022/a", filecopy, 9, 6},
        {"empty source comes first", false, "", "kav022/a", filecopy, 6, 4},
        {"empty destination", true, "C:\\a", "", filemove, 7, 3},
        {"empty source of a dirmove", true, "", "kav022/b", dirmove, 6, 4},
        {"empty source of a fileappend", true, "", "kav022/b", fileappend, 6, 4},
        {"empty source of a signedunzip", true, "", "kav022/b", signedunzip, 6, 4},
        {"ssib needs its file", true, "", "", ssib, 8, 0},
        {"missing source file", true, "C:\\pkg\\nothing.jbc", "kav022/a", filecopy, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)session->EndCopyFile();  // whatever the previous case left open
        if (c.started) {
            ASSERT_TRUE(session->StartCopyFile());
        }
        session->errorDetail = 0;
        session->lastError = 0;
        EXPECT_FALSE(session->AddFile(c.source, c.destination, c.mode));
        EXPECT_EQ(session->lastError, c.code);
        EXPECT_EQ(session->errorDetail, c.detail);
        EXPECT_TRUE(session->fileList.empty());
        if (c.started) {
            EXPECT_EQ(session->nextOrder, 1);
        }
    }
    EXPECT_EQ(session->accessState, ENOENT) << "the run-time error of the missing file";
}

TEST_F(StagingList, EachModeRecordsWhatItNeeds) {
    struct Case {
        std::string source;
        std::string destination;
        int mode;
        std::string recordedSource;
        std::string recordedDestination;
        std::int32_t size;
        std::string hash;
        std::uint16_t partition;
    };
    const std::string img = image();
    const std::vector<Case> cases = {
        {img, "kav022/1234/current/image.jbc", filecopy, img, "kav022/1234/current/image.jbc", 3,
         kImageDigest, 22},
        {img, "kav022/1234/tail.bin", fileappend, img, "kav022/1234/tail.bin", 3, kImageDigest, 22},
        {"kav021/a.jbc", "kav022/a.jbc", filemove, "kav021/a.jbc", "kav022/a.jbc", 0, "", 21},
        {"kav005/1234/current", "kav022/1234/previous", dirmove, "kav005/1234/current",
         "kav022/1234/previous", 0, "", 5},
        {"ignored", "kav023/old.bin", filedelete, "", "kav023/old.bin", 0, "", 23},
        {"kav003/1234/previous", "ignored", dirdelete, "kav003/1234/previous", "", 0, "", 3},
        {"", "kav022/1234", dirmake, "", "kav022/1234", 0, "", 22},
        {img, "ignored", ssib, img, "", 3, kImageDigest, 0},
        {img, "kav/x", filecopy, img, "kav/x", 3, kImageDigest, 0},
        {img, "kav022", filecopy, img, "kav022", 3, kImageDigest, 22},
        {"C:\\some\\dir", "kav022/y", dircopy, "C:\\some\\dir", "kav022/y", 0, "", 0},
    };
    ASSERT_TRUE(session->StartCopyFile());
    for (const Case& c : cases) {
        ASSERT_TRUE(session->AddFile(c.source, c.destination, c.mode)) << c.mode;
    }
    ASSERT_EQ(session->fileList.size(), cases.size());
    std::int32_t order = 1;
    auto record = session->fileList.begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination + " mode " + std::to_string(c.mode));
        EXPECT_EQ(record->order, order++);
        EXPECT_EQ(record->mode, c.mode);
        EXPECT_EQ(record->source, c.recordedSource);
        EXPECT_EQ(record->destination, c.recordedDestination);
        EXPECT_EQ(record->fileSize, c.size);
        EXPECT_EQ(record->hash, c.hash);
        EXPECT_EQ(record->partitionNumber, c.partition);
        EXPECT_EQ(record->hashAlgorithm, 1);
        EXPECT_EQ(record->bytesCopied, 0u);
        EXPECT_EQ(record->copyState, 0);
        ++record;
    }
}

TEST_F(StagingList, RepeatedEntryIsAcceptedOnce) {
    ASSERT_TRUE(session->StartCopyFile());
    EXPECT_TRUE(session->AddFile(image(), "kav022/a", filecopy));
    EXPECT_TRUE(session->AddFile(image(), "kav022/a", filecopy));
    EXPECT_TRUE(session->AddFile(image(), "kav022/b", filecopy));
    auto list = records();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].order, 2) << "the repeat used up no order number";
}

TEST_F(StagingList, FilesOf2GiBOrMoreAreRefused) {
    // A sparse file: the size is what matters, nothing is read.
    const std::string big = (machine.packageDir() / "big.bin").string();
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0x80000000LL), 0);
    ::close(fd);
    ASSERT_TRUE(session->StartCopyFile());
    EXPECT_FALSE(session->AddFile(big, "kav022/big.bin", filecopy));
    EXPECT_EQ(session->lastError, 36);
    EXPECT_TRUE(session->fileList.empty());
    EXPECT_EQ(session->nextOrder, 1);
    EXPECT_THAT(storageLog(), HasSubstr("AddFile:"));
    EXPECT_THAT(storageLog(), HasSubstr(": VOSK size greater than 2GB: " + big + "\n"));

    // One byte less fits the record.
    ASSERT_EQ(::truncate(big.c_str(), 0x7FFFFFFFLL), 0);
    session->fileList.clear();
    machine.host().faults().fail("openFileBuffer",
                                 machine.host().faults().uses("openFileBuffer") + 1,
                                 host::ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(session->AddFile(big, "kav022/big.bin", filecopy));
    ASSERT_EQ(session->fileList.size(), 1u);
    EXPECT_EQ(session->fileList.front().fileSize, 0x7FFFFFFF);
    EXPECT_EQ(session->fileList.front().hash, "-1") << "a file that cannot be read";
}

}  // namespace
