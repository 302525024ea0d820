// What a batch costs the controller to stay all or nothing. The batch works
// on twins of the partitions it touches that share their files with them, so
// it copies only what it changes in place (the file an append grows), never
// the files it leaves alone, however large; and a batch that fails still
// leaves every partition as it was, the file it had already grown included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "apply_update.h"
#include "md5.h"
#include "store.h"

namespace fs = std::filesystem;

namespace simtest {
namespace {

class ApplyCostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("sim-apply-cost-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(partition() / "1234");
        fs::create_directories(dropBox());
        input_.dropBox = dropBox().string();
        input_.partitions = {"KAV021", "KAV022"};
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path partition() const { return root_ / "controller" / "partitions" / "KAV022"; }
    fs::path dropBox() const { return root_ / "secupd"; }

    static void write(const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // An entry that appends the drop box's `piece` to `destination`.
    tavisim::ManifestEntry append(const std::string& piece, const std::string& destination) {
        tavisim::ManifestEntry entry;
        entry.mode = tavisim::EntryMode::FileAppend;
        entry.source = piece;
        entry.destination = destination;
        entry.hash = tavisim::md5OfFile((dropBox() / piece).string()).value_or("");
        return entry;
    }

    tavisim::UpdateResult apply(const std::vector<tavisim::ManifestEntry>& entries) {
        return tavisim::applyUpdate(tavisim::ControllerStore((root_ / "controller").string()),
                                    entries, input_);
    }

    fs::path root_;
    tavisim::UpdateInput input_;
};

TEST_F(ApplyCostTest, BatchCopiesWhatItChangesNotWhatItLeavesAlone) {
    const std::string head(4096, 'h');
    write(partition() / "1234" / "image.bin", head);
    write(dropBox() / "piece", std::string(100, 'p'));
    // Files of the same partition the batch does not touch: none of them may
    // be copied, whatever their size.
    for (std::uintmax_t untouched : {std::uintmax_t{0}, std::uintmax_t{8} << 20}) {
        SCOPED_TRACE(untouched);
        write(partition() / "1234" / "image.bin", head);
        std::ofstream(partition() / "previous.bin", std::ios::binary).close();
        fs::resize_file(partition() / "previous.bin", untouched);
        tavisim::UpdateResult result = apply({append("piece", "kav022/1234/image.bin")});
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.bytesKept, head.size());
        EXPECT_EQ(read(partition() / "1234" / "image.bin"), head + std::string(100, 'p'));
        EXPECT_EQ(fs::file_size(partition() / "previous.bin"), untouched);
    }
}

TEST_F(ApplyCostTest, FailedBatchLeavesTheFileItHadGrownAsItWas) {
    write(partition() / "1234" / "image.bin", "old");
    write(partition() / "1234" / "kept.bin", "kept");
    write(dropBox() / "piece", "new");
    tavisim::ManifestEntry missing;
    missing.mode = tavisim::EntryMode::FileDelete;
    missing.destination = "kav022/1234/absent.bin";
    tavisim::UpdateResult result = apply({append("piece", "kav022/1234/image.bin"), missing});
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(read(partition() / "1234" / "image.bin"), "old");
    EXPECT_EQ(read(partition() / "1234" / "kept.bin"), "kept");
    EXPECT_FALSE(fs::exists(root_ / "controller" / "staging"));
}

}  // namespace
}  // namespace simtest
