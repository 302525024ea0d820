// What a batch costs the controller to stay all or nothing. The batch works
// on twins of the partitions it touches that share their files with them: an
// append grows the shared file with an undo record, and nothing is copied,
// neither the file it grows nor the files it leaves alone, however large. A
// batch that fails, or a process killed in the middle of one, still leaves
// every partition as it was, the file it had already grown included.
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

TEST_F(ApplyCostTest, BatchCopiesNothingForWhatItGrowsOrLeavesAlone) {
    write(dropBox() / "piece", std::string(100, 'p'));
    struct Case {
        std::uintmax_t grown;      // the file the batch appends to
        std::uintmax_t untouched;  // a file of the same partition it leaves alone
    };
    for (const Case& c : {Case{4096, 0}, Case{4096, std::uintmax_t{8} << 20},
                          Case{std::uintmax_t{8} << 20, 4096}}) {
        SCOPED_TRACE(std::to_string(c.grown) + " grown, " + std::to_string(c.untouched) +
                     " untouched");
        const std::string head(c.grown, 'h');
        write(partition() / "1234" / "image.bin", head);
        std::ofstream(partition() / "previous.bin", std::ios::binary).close();
        fs::resize_file(partition() / "previous.bin", c.untouched);
        tavisim::UpdateResult result = apply({append("piece", "kav022/1234/image.bin")});
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.bytesKept, 0u);
        EXPECT_EQ(read(partition() / "1234" / "image.bin"), head + std::string(100, 'p'));
        EXPECT_EQ(fs::file_size(partition() / "previous.bin"), c.untouched);
        EXPECT_FALSE(fs::exists(root_ / "controller" / "staging"));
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

TEST_F(ApplyCostTest, FailedBatchCutsBackEveryAppendItMade) {
    write(partition() / "1234" / "image.bin", "old");
    write(dropBox() / "one", "11");
    write(dropBox() / "two", "222");
    tavisim::ManifestEntry moved;
    moved.mode = tavisim::EntryMode::FileMove;
    moved.sourceKavel = "kav022/1234/image.bin";
    moved.destination = "kav022/1234/renamed.bin";
    tavisim::ManifestEntry missing;
    missing.mode = tavisim::EntryMode::FileDelete;
    missing.destination = "kav022/1234/absent.bin";
    // Grown, moved, grown again under its new name: two records of one file.
    tavisim::UpdateResult result = apply({append("one", "kav022/1234/image.bin"), moved,
                                          append("two", "kav022/1234/renamed.bin"), missing});
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(read(partition() / "1234" / "image.bin"), "old");
    EXPECT_FALSE(fs::exists(partition() / "1234" / "renamed.bin"));
    EXPECT_FALSE(fs::exists(root_ / "controller" / "staging"));
}

// A process killed while its batch was being applied leaves the file grown
// and the batch's undo records behind; the next request that loads the
// controller's state cuts the file back before anything reads it.
TEST_F(ApplyCostTest, BatchOfAKilledProcessIsRolledBackOnTheNextLoad) {
    write(partition() / "1234" / "image.bin", "old");
    const tavisim::ControllerStore store((root_ / "controller").string());
    fs::create_directories(store.undoFolder());
    fs::create_hard_link(partition() / "1234" / "image.bin", fs::path(store.undoFolder()) / "0.3");
    std::ofstream(partition() / "1234" / "image.bin", std::ios::binary | std::ios::app)
        << "half a piece";
    ASSERT_TRUE(store.load().has_value());
    EXPECT_EQ(read(partition() / "1234" / "image.bin"), "old");
    EXPECT_FALSE(fs::exists(store.undoFolder()));
    // Then the next batch starts from the partition as it was.
    write(dropBox() / "piece", "new");
    tavisim::UpdateResult result = apply({append("piece", "kav022/1234/image.bin")});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(read(partition() / "1234" / "image.bin"), "oldnew");
}

}  // namespace
}  // namespace simtest
