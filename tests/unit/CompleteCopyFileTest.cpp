// The whole staging of a hand-made list against the controller simulator:
// StartCopyFile, AddFile, CompleteCopyFile, EndCopyFile. What counts is what
// the controller ends up with (its partitions, its request log, its drop
// boxes and attach bits) and that every failing step ends with its code and
// its clean-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CompleteCopyFile.h"
#include "CopyMode.h"
#include "KavelPartition.h"
#include "Md5Hasher.h"
#include "StagingProgress.h"
#include "StorageSessionMachine.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

const std::string kImage = "cpld image bytes\nversion=1.0.6\n";
const std::string kPackageXml = "<SoftwareComponent vendorVersion=\"1\"/>\n";
const std::string kTask = "<SSIB><Task/></SSIB>\n";

class RecordedProgress : public StagingProgress {
  public:
    void report(Step step, unsigned batch, unsigned batches, std::uint64_t done,
                std::uint64_t total) override {
        std::ostringstream line;
        line << static_cast<int>(step) << " " << batch << "/" << batches << " " << done << "/"
             << total;
        lines.push_back(line.str());
    }
    std::vector<std::string> lines;
};

class Staging : public StorageSessionMachine {
  protected:
    void SetUp() override {
        StorageSessionMachine::SetUp();
        // The package on a drive, as the program sees its working directory.
        packageLetter = machine.machine().addDrive(3, "PKG", machine.packageDir().string());
        ASSERT_NE(packageLetter, 0);
        machine.writeFile("payload/cpld_1.0.6.jbc", kImage);
        machine.writeFile("package.xml", kPackageXml);
        machine.writeFile("ssibinput.xml", kTask);
        addGuardedKeys();
        registryBefore = registryText();
        openSession();
        session->progress = &progress;
        ASSERT_TRUE(session->StartCopyFile());
    }

    std::string hostPath(const std::string& relative) const {
        return std::string(1, packageLetter) + ":\\" + relative;
    }
    fs::path kav022() {
        return fs::path(machine.machine().controllerDirectory()) / "partitions" / "KAV022";
    }
    std::string controllerState() {
        return fileText(machine.machine().controllerDirectory() + "/state.txt");
    }
    std::string updatesLog() {
        return fileText(machine.machine().controllerDirectory() + "/updates.log");
    }

    // The list the CPLD driver hands over, made by hand.
    void addDriverList() {
        const std::string p = "kav022/1234";
        ASSERT_TRUE(session->AddFile("", p, dirmake));
        ASSERT_TRUE(session->AddFile(p + "/previous", "", dirdelete));
        ASSERT_TRUE(session->AddFile(p + "/current", p + "/previous", dirmove));
        ASSERT_TRUE(session->AddFile("", p + "/current", dirmake));
        ASSERT_TRUE(session->AddFile(hostPath("payload\\cpld_1.0.6.jbc"),
                                     p + "/current/cpld_1.0.6.jbc", filecopy));
        ASSERT_TRUE(
            session->AddFile(hostPath("package.xml"), p + "/current/package.xml", filecopy));
        ASSERT_TRUE(session->AddFile(hostPath("ssibinput.xml"), "", ssib));
    }

    // What the controller must show after any run: no volume left on the
    // host and, once the session is gone, the registry as it was.
    void expectNothingAttached() {
        EXPECT_THAT(controllerState(), HasSubstr("attached.static=0\n"));
        EXPECT_THAT(controllerState(), HasSubstr("attached.dynamic=0\n"));
        EXPECT_THAT(lettersLabelled("SECUPD"), IsEmpty());
        EXPECT_THAT(lettersLabelled("KAV022"), IsEmpty());
    }
    bool dropBoxExists() { return controllerState().find("dynamic.0=SECUPD") != std::string::npos; }
    void endAndExpectRegistryRestored() {
        session.reset();
        EXPECT_EQ(registryText(), registryBefore);
    }

    char packageLetter = 0;
    std::string registryBefore;
    RecordedProgress progress;
};

// The manifest of the driver's list as the controller must receive it.
std::string expectedManifest() {
    const Md5Hasher md5;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KAVEL_Update>\n"
           "\t<File order=\"1\"><Hash></Hash><Destination>kav022/1234</Destination>"
           "<Mode>dirmake</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"
           "\t<File order=\"2\"><Hash></Hash><Destination>kav022/1234/previous</Destination>\n"
           "<Mode>dirdelete</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"
           "\t<File order=\"3\"><Hash></Hash><SourceKAVEL>kav022/1234/current</SourceKAVEL>\n"
           "<Destination>kav022/1234/previous</Destination><Mode>dirmove</Mode>\n"
           "<Algorithm>MD5</Algorithm>\n</File>\n"
           "\t<File order=\"4\"><Hash></Hash><Destination>kav022/1234/current</Destination>"
           "<Mode>dirmake</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"
           "\t<File order=\"5\"><Hash>" +
           md5.hashString(kImage) +
           "</Hash><Source>1234/current/cpld_1.0.6.jbc</Source><Destination>kav022/1234/"
           "current/cpld_1.0.6.jbc</Destination><Mode>filecopy</Mode><Algorithm>MD5</"
           "Algorithm>\n</File>\n"
           "\t<File order=\"6\"><Hash>" +
           md5.hashString(kPackageXml) +
           "</Hash><Source>1234/current/package.xml</Source><Destination>kav022/1234/current/"
           "package.xml</Destination><Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n"
           "\t<File order=\"7\"><Hash>" +
           md5.hashString(kTask) +
           "</Hash><Source>ssibinput.xml</Source>\n<Mode>ssib</Mode>\n<Algorithm>MD5</"
           "Algorithm>\n</File>\n"
           "</KAVEL_Update>\n\n";
}

// "xx xx ..." of the text's bytes, as the request log shows them.
std::string hexOf(const std::string& text) {
    std::string out;
    char pair[4];
    for (unsigned char c : text) {
        std::snprintf(pair, sizeof pair, "%s%02x", out.empty() ? "" : " ", c);
        out += pair;
    }
    return out;
}

TEST_F(Staging, DriverListIsStagedAndVerifiedInKav022) {
    addDriverList();
    ASSERT_TRUE(session->CompleteCopyFile()) << int(session->lastError);
    EXPECT_EQ(session->stagingState, 0);
    EXPECT_TRUE(session->EndCopyFile());

    EXPECT_EQ(fileText(kav022() / "1234" / "current" / "cpld_1.0.6.jbc"), kImage);
    EXPECT_EQ(fileText(kav022() / "1234" / "current" / "package.xml"), kPackageXml);
    EXPECT_EQ(fileText(fs::path(machine.machine().controllerDirectory()) / "tasks" / "task-1.xml"),
              kTask);
    EXPECT_THAT(updatesLog(), HasSubstr("update 1: drop box: 1234/current/cpld_1.0.6.jbc "
                                        "1234/current/package.xml ssibinput.xml update.xml\n"));
    EXPECT_THAT(updatesLog(), HasSubstr("update 1: done\n"));
    expectNothingAttached();
    EXPECT_FALSE(dropBoxExists());

    // The digest of the manifest, ten, ten, ten and two characters at
    // offset 38 of the hash requests, after the announce of the drop box.
    const std::string digest = Md5Hasher().hashString(expectedManifest());
    char handle[8];
    std::snprintf(handle, sizeof handle, "%02x %02x", session->sessionHandle & 0xFF,
                  session->sessionHandle >> 8);
    const std::string head = "c0 a2 09 " + std::string(handle);
    EXPECT_THAT(
        requestBytes("SecureKAVELUpdate"),
        ElementsAre(head + " 00 00 01 00 00 00 00 00",
                    head + " 01 " + hexOf(digest.substr(0, 10)) + " 00",
                    head + " 01 " + hexOf(digest.substr(10, 10)) + " 00",
                    head + " 01 " + hexOf(digest.substr(20, 10)) + " 00",
                    head + " 01 " + hexOf(digest.substr(30, 2)) + " 00 00 00 00 00 00 00 00 00"));
    const std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr(": Secure Kavel CopyPart 1 Hash: " + [&] {
                    std::string spaced;
                    for (char c : digest.substr(0, 10)) {
                        spaced += std::string(1, c) + " ";
                    }
                    return spaced;
                }() + "\n"));
    EXPECT_THAT(log, HasSubstr(": CreateDropBox succeeded\n"));
    EXPECT_THAT(log, HasSubstr(": Copy verification Succeeded\n"));
    EXPECT_THAT(log, HasSubstr(": VerifyCopyFiles Succeeded\n"));
    EXPECT_THAT(
        progress.lines,
        ElementsAre("1 0/0 0/" + std::to_string(kImage.size() + kPackageXml.size() + kTask.size()),
                    testing::StartsWith("2 1/1 0/"), testing::StartsWith("3 1/1 "),
                    testing::StartsWith("4 1/1 "), testing::StartsWith("5 1/1 ")));
    endAndExpectRegistryRestored();
}

// A drop box of 1.25 MiB leaves 256 KiB a batch: a file of two and a half
// times that goes in three batches and comes together on the controller.
TEST_F(Staging, SplitFileComesTogetherOnTheController) {
    constexpr std::uint32_t kDropBox = 0x140000;
    constexpr std::uint32_t kPayload = kDropBox - DROP_BOX_RESERVE;
    ASSERT_EQ(sim({"set", "max-dynamic-size", std::to_string(kDropBox)}), 0);
    session->maxDynamicPartitionSize = kDropBox;
    std::string big(kPayload * 5 / 2, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 7919) >> 5);
    }
    machine.writeFile("payload/big.bin", big);
    ASSERT_TRUE(session->AddFile("", "kav022/1234", dirmake));
    ASSERT_TRUE(session->AddFile(hostPath("payload\\big.bin"), "kav022/1234/big.bin", filecopy));

    ASSERT_TRUE(session->CompleteCopyFile()) << int(session->lastError);
    EXPECT_TRUE(fileText(kav022() / "1234" / "big.bin") == big);
    EXPECT_EQ(requestBytes("SecureKAVELUpdate").size(), 15u) << "three updates";
    const std::string updates = updatesLog();
    // Each later batch finds only its own chunk: the earlier ones were cleared.
    EXPECT_THAT(updates, HasSubstr("update 1: drop box: FileChunk0 update.xml\n"));
    EXPECT_THAT(updates, HasSubstr("update 2: drop box: FileChunk1 update.xml\n"));
    EXPECT_THAT(updates, HasSubstr("update 3: drop box: FileChunk2 update.xml\n"));
    EXPECT_THAT(updates, HasSubstr("update 1: filecopy FileChunk0 -> kav022/1234/big.bin\n"));
    EXPECT_THAT(updates, HasSubstr("update 2: fileappend FileChunk1 -> kav022/1234/big.bin\n"));
    EXPECT_THAT(updates, HasSubstr("update 3: fileappend FileChunk2 -> kav022/1234/big.bin\n"));
    EXPECT_THAT(updates, Not(HasSubstr("failed")));
    EXPECT_EQ(progress.lines[1], "2 1/3 0/" + std::to_string(big.size()));
    EXPECT_EQ(progress.lines.back(),
              "5 3/3 " + std::to_string(big.size()) + "/" + std::to_string(big.size()));
    expectNothingAttached();
    EXPECT_FALSE(dropBoxExists());
}

TEST_F(Staging, FilesThatDoNotFitTogetherGoInLaterBatches) {
    constexpr std::uint32_t kDropBox = 0x140000;
    ASSERT_EQ(sim({"set", "max-dynamic-size", std::to_string(kDropBox)}), 0);
    session->maxDynamicPartitionSize = kDropBox;
    std::vector<std::string> files;
    for (int n = 0; n < 3; ++n) {
        files.push_back(std::string(120 * 1024, static_cast<char>('a' + n)));
        machine.writeFile("payload/f" + std::to_string(n), files.back());
        ASSERT_TRUE(session->AddFile(hostPath("payload\\f" + std::to_string(n)),
                                     "kav022/f" + std::to_string(n), filecopy));
    }
    ASSERT_TRUE(session->CompleteCopyFile()) << int(session->lastError);
    for (int n = 0; n < 3; ++n) {
        EXPECT_TRUE(fileText(kav022() / ("f" + std::to_string(n))) == files[n]) << n;
    }
    EXPECT_THAT(updatesLog(), HasSubstr("update 1: drop box: f0 f1 update.xml\n"));
    EXPECT_THAT(updatesLog(), HasSubstr("update 2: drop box: f2 update.xml\n"));
    EXPECT_THAT(storageLog(), HasSubstr(": FileSize > AvailableSpace\n"));
}

// Names from a package reach the drop box and the controller as they are,
// through the file system: no command runs, nothing is left in the working
// directory. (Markup characters never get here: the driver refuses them.)
TEST_F(Staging, PackageNameWithShellCharactersStagesAsItIs) {
    const std::string name = "Pkg ; Ünïcødé %PATH% $(id) ^x.jbc";
    machine.writeFile("payload/" + name, kImage);
    ASSERT_TRUE(session->AddFile("", "kav022/1234", dirmake));
    ASSERT_TRUE(session->AddFile(hostPath("payload\\" + name), "kav022/1234/" + name, filecopy));
    const std::string processes = processesLog();
    ASSERT_TRUE(session->CompleteCopyFile()) << int(session->lastError);
    EXPECT_EQ(fileText(kav022() / "1234" / name), kImage);
    EXPECT_EQ(processesLog(), processes) << "no process was started";
    EXPECT_FALSE(fs::exists(machine.packageDir() / "2"));
    EXPECT_FALSE(fs::exists(machine.packageDir() / "$null"));
    EXPECT_THAT(storageLog(), HasSubstr(": Verify Successful\n"));
}

// The volume flush needs the volume to itself; when another handle keeps it
// from opening, the files are on the device all the same, because each was
// forced there before it was closed.
TEST_F(Staging, FilesReachTheDeviceWhenTheVolumeCannotBeOpened) {
    addDriverList();
    auto& faults = machine.host().faults();
    faults.fail("CreateFileA", faults.uses("CreateFileA") + 1, host::ERROR_SHARING_VIOLATION, 0);
    const unsigned flushesBefore = faults.uses("FlushFileBuffers");
    ASSERT_TRUE(session->CompleteCopyFile()) << int(session->lastError);
    // Two payload files, the task file and update.xml, none through the
    // volume; and the session journal twice, as the read-back sets the
    // removable-disk policy and puts it back.
    EXPECT_EQ(faults.uses("FlushFileBuffers") - flushesBefore, 6u);
    EXPECT_EQ(fileText(kav022() / "1234" / "current" / "cpld_1.0.6.jbc"), kImage);
}

// A manifest that cannot be written whole is not handed to the controller.
TEST_F(Staging, UnwritableManifestFailsTheBatch) {
    addDriverList();
    auto& faults = machine.host().faults();
    // The fourth file forced onto the drop box is update.xml.
    faults.fail("FlushFileBuffers", faults.uses("FlushFileBuffers") + 4, host::ERROR_NOT_READY);
    EXPECT_FALSE(session->CompleteCopyFile());
    EXPECT_EQ(session->lastError, 27);
    EXPECT_THAT(storageLog(), HasSubstr(": Could not write update.xml\n"));
    EXPECT_THAT(requestBytes("SecureKAVELUpdate"), IsEmpty());
    expectNothingAttached();
    EXPECT_FALSE(dropBoxExists());
}

// Nothing staged: the controller is not asked for a drop box, and the
// failure is reported once.
TEST_F(Staging, EmptyListFailsWithoutADropBox) {
    progress.lines.clear();
    EXPECT_FALSE(session->CompleteCopyFile());
    EXPECT_EQ(session->lastError, 31);
    EXPECT_EQ(session->stagingState, 0);
    EXPECT_THAT(progress.lines, ElementsAre("6 0/0 0/0"));
    EXPECT_THAT(storageLog(), HasSubstr(": CompleteCopyFile called with an empty file list\n"));
    EXPECT_THAT(requestBytes("CreateDynamicPartition"), IsEmpty());
    EXPECT_FALSE(dropBoxExists());
}

// Every step that can fail: its code, its log line and what is cleaned up.
TEST_F(Staging, EachFailingStepEndsWithItsCodeAndItsCleanUp) {
    struct Case {
        const char* what;
        std::string rules;
        int code;
        const char* line;
        bool dropBoxLeft;
        bool dropBoxAttached;
    } cases[] = {
        {"create", "CreateDynamicPartition@1 completion 0xd5\n", 14, "CreateDrobBox failed", false,
         false},
        {"attach", "AttachPartitions@1 completion 0xd5\n", 14, "AttachPartition failed", false,
         false},
        {"mount point", "AttachPartitions@1 volume never\n", 27,
         "Dynamic Partition Mount Point NOT found", false, false},
        {"detach", "DetachPartitions@1 completion 0xd5\n", 23, "DetachPartition failed", true,
         true},
        {"secure copy", "SecureKAVELUpdate@5 completion 0xd5\n", 24, "SecureKavelCopy failed",
         false, false},
        {"delete", "DeleteDynamicPartition@1 completion 0xd5\n", 25, "DeleteDropBox Failed", true,
         false},
        {"verification attach", "AttachPartitions@2 completion 0xd5\n", 47,
         "Copy verification Failed", false, false},
        {"file damaged on the controller", "SecureKAVELUpdate damage cpld\n", 47,
         "The file copied to the kavel did not match the original file.", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ending the session detaches everything and removes drop boxes.
        session.reset();
        context.renew();
        openSession();
        session->progress = &progress;
        ASSERT_TRUE(session->StartCopyFile());
        addDriverList();
        scenario(c.rules);
        progress.lines.clear();
        EXPECT_FALSE(session->CompleteCopyFile());
        EXPECT_EQ(session->lastError, c.code);
        EXPECT_EQ(session->stagingState, 0);
        // The failure is reported once, as the last step.
        ASSERT_FALSE(progress.lines.empty());
        EXPECT_THAT(progress.lines.back(), testing::StartsWith("6 0/0 "));
        EXPECT_EQ(std::count_if(progress.lines.begin(), progress.lines.end(),
                                [](const std::string& line) { return line.rfind("6 ", 0) == 0; }),
                  1);
        EXPECT_THAT(storageLog(), HasSubstr(std::string(": ") + c.line + "\n"));
        EXPECT_THAT(storageLog(), HasSubstr(": copyPayload failed\n"));
        EXPECT_EQ(dropBoxExists(), c.dropBoxLeft);
        if (!c.dropBoxAttached) {
            expectNothingAttached();
        } else {
            EXPECT_THAT(controllerState(), HasSubstr("attached.dynamic=1\n"));
        }
        EXPECT_TRUE(session->StartCopyFile()) << "a new staging can begin";
    }
    ASSERT_EQ(sim({"scenario", "none"}), 0);
}

}  // namespace
