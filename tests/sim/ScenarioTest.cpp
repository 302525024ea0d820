// Each fault a scenario can inject, once, through the exports; and the rule
// file's syntax checks.
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "SimFixture.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace simtest {
namespace {

class ScenarioTest : public SimTest {
  protected:
    // Stages a whole update through the drop box; returns the completion
    // code of the last hash request.
    uint8_t stageUpdate() {
        // Creates the drop box, attaches it as volume (0, 1), writes the staged files into its
        // folder and detaches it before the hash request is sent, the same order
        // SecureUpdateTest's runUpdate follows.
        EXPECT_EQ(createDropBox(100), 0);
        EXPECT_EQ(attach(0, 1), 0);
        std::string manifest = StagedUpdate().writeTo(volumeFolder("SECUPD"));
        EXPECT_EQ(detach(0, 1), 0);
        return secureUpdate(1, md5Hex(manifest));
    }
};

TEST_F(ScenarioTest, TransportStatusesComeInSequenceThenTheAnswer) {
    // @2 starts the rule at the second Presence; the statuses 6 and 3 then go to one request each,
    // so the four requests see 0, 6, 3 and the normal 0 again.
    loadScenario("Presence@2 transport 6 3\n");
    std::vector<int32_t> seen;
    for (int i = 0; i < 4; ++i) {
        Block b = plainRequest(0xAD);
        ASSERT_NE(send(b), 0);
        seen.push_back(transport(b));
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 6, 3, 0}));
    // Field 2 of the logged answer shows only the answer that finally went through, with transport
    // 0 and completion code 00.
    EXPECT_EQ(lastAnswerTo("Presence")[2], "transport=0 cc=00");
}

TEST_F(ScenarioTest, FailingTransportStatusCarriesNothingOut) {
    beginSession();
    // With no @, the rule is written without an occurrence number; the index request afterwards
    // still reads 0 at offset 9, so the failed create left no dynamic partition.
    loadScenario("CreateDynamicPartition transport -1\n");
    Block create = storageRequest(7, 14, 9, {{5, 1}, {7, 'S'}, {13, 0x40}}, handle_);
    ASSERT_NE(send(create), 0);
    EXPECT_EQ(transport(create), -1);
    Block index = storageRequest(3, 7, 13, {}, handle_);
    ASSERT_EQ(exchange(index), 0);
    EXPECT_EQ(responseBigEndian(index, 9), 0);
}

TEST_F(ScenarioTest, CompletionCodeReplacesTheCommand) {
    beginSession();
    // The first AttachPartitions answers 5 and no drive labelled KAV022 appears; because of @1,
    // the second attach is untouched and mounts it.
    loadScenario("AttachPartitions@1 completion 5\n");
    EXPECT_EQ(attach(0x0040, 0), 5);
    EXPECT_EQ(driveLabelled("KAV022"), 0);
    EXPECT_EQ(attach(0x0040, 0), 0) << "only the first attach is hit";
    EXPECT_NE(driveLabelled("KAV022"), 0);
}

TEST_F(ScenarioTest, PendingThenPollsReportRunningThenTheFinalStatus) {
    beginSession();
    // @5 hits the fifth SecureKAVELUpdate, the one whose code stageUpdate returns; pending 2 makes
    // it answer 2, then two polls report 2, and only the third reports 0.
    loadScenario("SecureKAVELUpdate@5 pending 2\n");
    EXPECT_EQ(stageUpdate(), 2);
    EXPECT_EQ(pollStatus(9), 2);
    EXPECT_EQ(pollStatus(9), 2);
    EXPECT_EQ(pollStatus(9), 0);
    EXPECT_EQ(pollStatus(9), 0) << "done stays done";
    // The image is present once polling reports 0, so the pending update was carried out in full.
    EXPECT_TRUE(fs::exists(partitionDir("KAV022") / "1234" / "current" / "cpld_1.0.6.jbc"));
}

TEST_F(ScenarioTest, PendingCanEndInAFailure) {
    beginSession();
    // A second number after the poll count sets the final status: one poll reports 2, and the next
    // one reports 6.
    loadScenario("SecureKAVELUpdate@5 pending 1 6\n");
    EXPECT_EQ(stageUpdate(), 2);
    EXPECT_EQ(pollStatus(9), 2);
    EXPECT_EQ(pollStatus(9), 6);
    // A failed update changes nothing on the controller: no image, no task.
    EXPECT_FALSE(fs::exists(partitionDir("KAV022") / "1234"));
    EXPECT_FALSE(fs::exists(controllerDir() / "tasks" / "task-1.xml"));
}

TEST_F(ScenarioTest, ProcessingAnswersFFOnceAndTheCommandIsDone) {
    beginSession();
    // processing makes the first DetachPartitions answer FF even though the detach is carried out;
    // a status poll then gives 0, and a second detach, no longer hit by @1, answers 0.
    loadScenario("DetachPartitions@1 processing\n");
    ASSERT_EQ(attach(0x0040, 0), 0);
    EXPECT_EQ(detach(0x0040, 0), 0xFF);
    EXPECT_EQ(driveLabelled("KAV022"), 0) << "the detach took place";
    EXPECT_EQ(pollStatus(6), 0);
    EXPECT_EQ(detach(0x0040, 0), 0);
}

TEST_F(ScenarioTest, NoTransferLeavesTheBlockAlone) {
    // no-transfer makes send return 0 and leaves the block byte for byte as it was; only the first
    // AccessState is hit, so sending the same block again goes through.
    loadScenario("AccessState@1 no-transfer\n");
    Block b = plainRequest(0xAE);
    const Block sent = b;
    EXPECT_EQ(send(b), 0);
    EXPECT_EQ(b, sent);
    EXPECT_EQ(lastAnswerTo("AccessState")[2], "no-transfer");
    EXPECT_NE(send(b), 0);
}

TEST_F(ScenarioTest, VersionAndGenerationCallsCanFail) {
    // fail is the action for the two calls: CPLDVersion fails only its first call, with status 7,
    // while SystemInfo, having no @, fails with status 0.
    loadScenario("CPLDVersion@1 fail 7\nSystemInfo fail 0\n");
    const Library& lib = Library::simulator();
    int32_t status = 0;
    uint32_t out = 0;
    EXPECT_EQ(lib.cpldVersion(0, 1000, &out, &status), nullptr);
    EXPECT_EQ(status, 7);
    EXPECT_NE(lib.cpldVersion(0, 1000, &out, &status), nullptr);
    EXPECT_EQ(status, 0);
    // status is set to 1 first, so the check proves the failing call wrote 0 rather than leaving
    // the value alone.
    status = 1;
    EXPECT_EQ(lib.systemInfo(0, 0, 0xDD, 2, 0, 0x12, &status, 750), nullptr);
    EXPECT_EQ(status, 0) << "status 0 but no block";
}

TEST_F(ScenarioTest, PartitionReportedUnderAWrongName) {
    beginSession();
    // @7 is the seventh GetPartitionInfo, which this loop sends for slot 6; the slots on either
    // side keep their own names.
    loadScenario("GetPartitionInfo@7 report-name KAVX22\n");
    std::vector<std::string> names;
    for (uint8_t slot = 0; slot < 8; ++slot) {
        Block info = storageRequest(4, 9, 14, {{6, slot}}, handle_);
        ASSERT_EQ(exchange(info), 0);
        // The partition name is read as the six bytes starting at offset 39 of the answer.
        names.emplace_back(reinterpret_cast<const char*>(&info[39]), 6);
    }
    EXPECT_EQ(names[6], "KAVX22");
    EXPECT_EQ(names[5], "KAV021");
    EXPECT_EQ(names[7], "KAV023");
}

TEST_F(ScenarioTest, DynamicBitmapUnchangedAfterCreate) {
    beginSession();
    // bitmap-unchanged lets the create take effect, as the dynamic/0 folder shows, while the index
    // request still reports 0 at offset 9.
    loadScenario("CreateDynamicPartition@1 bitmap-unchanged\n");
    ASSERT_EQ(createDropBox(10), 0);
    Block index = storageRequest(3, 7, 13, {}, handle_);
    ASSERT_EQ(exchange(index), 0);
    EXPECT_EQ(responseBigEndian(index, 9), 0);
    EXPECT_TRUE(fs::exists(controllerDir() / "dynamic" / "0")) << "created all the same";
}

TEST_F(ScenarioTest, VolumeThatNeverAppears) {
    beginSession();
    // volume never lets the attach succeed without any labelled drive showing up; offset 7 of the
    // index still lists 0x0040 as attached.
    loadScenario("AttachPartitions volume never\n");
    ASSERT_EQ(attach(0x0040, 0), 0);
    EXPECT_EQ(driveLabelled("KAV022"), 0);
    Block index = storageRequest(3, 7, 13, {}, handle_);
    ASSERT_EQ(exchange(index), 0);
    EXPECT_EQ(responseBigEndian(index, 7), 0x0040) << "attached, only no volume";
}

TEST_F(ScenarioTest, VolumeThatAppearsLate) {
    beginSession();
    // Late by many times what an attach and a look take on a busy machine.
    loadScenario("AttachPartitions@1 volume late 1500\n");
    ASSERT_EQ(attach(0x0040, 0), 0);
    EXPECT_EQ(driveLabelled("KAV022"), 0);
    // Polls every 20 ms for up to 60 s, so a slow machine fails here only if the volume never
    // shows.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (driveLabelled("KAV022") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(driveLabelled("KAV022"), 0);
    ASSERT_EQ(detach(0x0040, 0), 0);
    EXPECT_EQ(driveLabelled("KAV022"), 0);
}

TEST_F(ScenarioTest, LateVolumeDoesNotOutliveItsDetach) {
    beginSession();
    // The detach follows the attach at once, well inside the 200 ms delay; waiting 600 ms, three
    // times that delay, gives a late mount that outlived the detach time to show.
    loadScenario("AttachPartitions@1 volume late 200\n");
    ASSERT_EQ(attach(0x0040, 0), 0);
    ASSERT_EQ(detach(0x0040, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(driveLabelled("KAV022"), 0);
}

TEST_F(ScenarioTest, FileDamagedWhileApplying) {
    beginSession();
    // damage changes the bytes of the .jbc file while it is applied but keeps its size, so the
    // update still reports 0, and the package.xml beside it is written intact.
    loadScenario("SecureKAVELUpdate@5 damage .jbc\n");
    EXPECT_EQ(stageUpdate(), 0) << "the controller does not notice";
    const fs::path current = partitionDir("KAV022") / "1234" / "current";
    std::string image = readFile(current / "cpld_1.0.6.jbc");
    EXPECT_EQ(image.size(), StagedUpdate().image.size());
    EXPECT_NE(image, StagedUpdate().image);
    EXPECT_EQ(readFile(current / "package.xml"), "<SoftwareComponent vendorVersion=\"1\"/>\n");
}

// The damaged piece no longer fits its digest: the controller refuses the
// whole update, task included.
TEST_F(ScenarioTest, FileCorruptedInTheDropBoxIsRefused) {
    beginSession();
    loadScenario("SecureKAVELUpdate@5 corrupt .jbc\n");
    EXPECT_EQ(stageUpdate(), 1);
    EXPECT_FALSE(fs::exists(partitionDir("KAV022") / "1234"));
    EXPECT_FALSE(fs::exists(controllerDir() / "tasks" / "task-1.xml"));
    // Field 4 of the logged answer carries the controller's reason, which must name the hash
    // mismatch.
    const std::vector<std::string> answer = lastAnswerTo("SecureKAVELUpdate");
    ASSERT_GE(answer.size(), 5u);
    EXPECT_NE(answer[4].find("differs from its <Hash>"), std::string::npos) << answer[4];
}

// A held request is carried out at once; only its answer waits for the file.
TEST_F(ScenarioTest, HeldRequestAnswersOnceItsFileAppears) {
    // The first Presence is answered at once; the second is carried out but waits for a file named
    // release, and the controller marks the wait with release.held.
    loadScenario("Presence@2 hold release\n");
    Block first = plainRequest(0xAD);
    ASSERT_EQ(exchange(first), 0) << "only the second presence is held";
    std::atomic<bool> answered{false};
    // The held exchange runs on its own thread so the test can inspect the controller folder while
    // it waits; answered is atomic because both threads use it.
    std::thread held([&] {
        Block second = plainRequest(0xAD);
        EXPECT_EQ(exchange(second), 0);
        answered = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits up to 60 s for release.held, which shows the second request has reached its hold.
    while (!fs::exists(controllerDir() / "release.held") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(controllerDir() / "release.held"));
    EXPECT_EQ(lastAnswerTo("Presence")[2], "transport=0 cc=00") << "settled before the wait";
    EXPECT_FALSE(answered);
    // Writing release lets the held answer return, which is what allows the join to finish.
    std::ofstream(controllerDir() / "release") << "go\n";
    held.join();
    EXPECT_TRUE(answered);
}

TEST(ScenarioSyntax, BadRulesAreRejectedWithTheirLine) {
    const char* bad[] = {
        "Frobnicate completion 1",          // unknown request
        "Presence@0 completion 1",          // occurrences count from 1
        "Presence completion 300",          // not a byte
        "Presence explode",                 // unknown action
        "Presence",                         // no action
        "CPLDVersion completion 1",         // calls only fail
        "Presence fail 1",                  // fail is for the calls
        "GetPartitionInfo volume never",    // volumes belong to attach
        "AttachPartitions volume late",     // needs milliseconds
        "SecureKAVELUpdate pending",        // needs a poll count
        "BeginKAVELSession report-name X",  // names belong to GetPartitionInfo
        "Presence hold ../outside",         // the controller's own folder only
        "CPLDVersion hold release",         // holds are for commands
    };
    for (const char* line : bad) {
        std::string error;
        EXPECT_FALSE(tavisim::Scenario::parse(std::string("# rules\n") + line + "\n", &error))
            << line;
        EXPECT_EQ(error.rfind("line 2:", 0), 0u) << line << " -> " << error;
    }
    std::string error;
    // Shows one accepted line with a numeric request, a + after the occurrence, two numbers after
    // pending, a trailing comment and an empty line.
    EXPECT_TRUE(tavisim::Scenario::parse("0xa2/9@5+ pending 3 0  # comment\n\n", &error)) << error;
}

}  // namespace
}  // namespace simtest
