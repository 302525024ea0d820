// The read-back: each copied file on the partition against the digest taken
// of its source when it was added.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CopyMode.h"
#include "Md5Hasher.h"
#include "StorageSessionMachine.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

class VerifyCopies : public StorageSessionMachine {
  protected:
    void SetUp() override {
        StorageSessionMachine::SetUp();
        openSession();
    }

    // A file already on KAV022, as the controller left it.
    void onKav022(const std::string& relative, const std::string& bytes) {
        fs::path file =
            fs::path(machine.machine().controllerDirectory()) / "partitions" / "KAV022" / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }

    void add(int mode, const std::string& destination, const std::string& hash) {
        FileRecord record;
        record.mode = mode;
        record.destination = destination;
        record.hash = hash;
        record.partitionNumber = 22;
        session->fileList.push_back(record);
    }
};

TEST_F(VerifyCopies, UnreadableTargetNeverMatchesEvenAnUnreadableSource) {
    add(filecopy, "kav022/1234/missing.bin", "-1");
    EXPECT_FALSE(session->VerifyCopyFiles());
    EXPECT_EQ(session->lastError, 47);
    EXPECT_THAT(storageLog(), HasSubstr("1234/missing.binTarget File Hash: -1, Payload File "
                                        "Hash: -1\n"));
    EXPECT_THAT(storageLog(), HasSubstr(": Verification failed.\n"));
    EXPECT_THAT(lettersLabelled("KAV022"), IsEmpty()) << "detached after the mismatch";
}

TEST_F(VerifyCopies, FirstMismatchStopsTheCheck) {
    onKav022("1234/a.bin", "aaa");
    onKav022("1234/b.bin", "bbb");
    add(dirmake, "kav022/1234", "");
    add(filecopy, "kav022/1234/a.bin", Md5Hasher().hashString("aaa"));
    add(fileappend, "kav022/1234/b.bin", Md5Hasher().hashString("not b"));
    add(filecopy, "kav022/1234/c.bin", Md5Hasher().hashString("ccc"));
    EXPECT_FALSE(session->VerifyCopyFiles());
    EXPECT_EQ(session->lastError, 47);
    const std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr(": Verify Successful\n"));
    EXPECT_THAT(log, HasSubstr(":\\1234/b.binTarget File Hash: " + Md5Hasher().hashString("bbb") +
                               ", Payload File Hash: " + Md5Hasher().hashString("not b") + "\n"));
    EXPECT_THAT(log, Not(HasSubstr("c.bin")));
    EXPECT_THAT(lettersLabelled("KAV022"), IsEmpty());
}

TEST_F(VerifyCopies, ListWithoutCopiesAttachesAndDetaches) {
    add(dirmake, "kav022/1234", "");
    add(ssib, "", Md5Hasher().hashString("task"));
    EXPECT_TRUE(session->VerifyCopyFiles());
    EXPECT_THAT(requestBytes("AttachPartitions").size(), 1u);
    EXPECT_THAT(requestBytes("DetachPartitions").size(), 2u) << "the session's own and this one";
    EXPECT_THAT(storageLog(), HasSubstr(": VerifyCopyFiles Succeeded\n"));
    EXPECT_THAT(lettersLabelled("KAV022"), IsEmpty());
}

TEST_F(VerifyCopies, EmptyListAttachesNothing) {
    EXPECT_FALSE(session->VerifyCopyFiles());
    EXPECT_THAT(requestBytes("AttachPartitions"), IsEmpty());
}

}  // namespace
