// One batch of the copy into the drop box, against a local folder standing in
// for the drop box volume: what is copied, what is split into chunks, where a
// batch ends, the manifest it writes, and the log lines a service engineer
// follows. Names from a package go through the file system, never through a
// command processor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CompleteCopyFile.h"
#include "ControllerMachine.h"
#include "CopyMode.h"
#include "DropBoxSizes.h"
#include "Md5Hasher.h"
#include "secureKavel.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

std::string bytesOf(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

class BatchCopy : public ControllerMachine {
  protected:
    void SetUp() override {
        ControllerMachine::SetUp();
        writePackage();
        storageLogOn();
        fs::create_directories(machine.packageDir() / "box");
        // The package on a drive of its own, as the program sees a package
        // folder: host paths with backslashes.
        packageLetter = machine.machine().addDrive(3, "PKG", machine.packageDir().string());
        ASSERT_NE(packageLetter, 0);
        letter = machine.machine().addDrive(2, "SECUPD", (machine.packageDir() / "box").string());
        ASSERT_NE(letter, 0);
        session = std::make_unique<secureKavel>();
        ASSERT_TRUE(session->StartCopyFile());
    }
    void TearDown() override {
        session.reset();
        ControllerMachine::TearDown();
    }

    // The drop box root as the batch sees it: ending in a backslash.
    // The drop box root as the batch sees it: a drive root such as "D:\\".
    std::string root() const { return std::string(1, letter) + ":\\"; }
    // The host path of `relative` (with backslashes) in the package folder.
    std::string hostPath(const std::string& relative) const {
        return std::string(1, packageLetter) + ":\\" + relative;
    }
    std::string inBox(const std::string& relative) const {
        return fileText(machine.packageDir() / "box" / relative);
    }

    // A payload file of `size` bytes staged as a filecopy to kav022/1234/`name`.
    std::string addPayload(const std::string& name, std::size_t size, unsigned seed = 1) {
        std::string bytes = bytesOf(size, seed);
        machine.writeFile("payload/" + name, bytes);
        EXPECT_TRUE(
            session->AddFile(hostPath("payload\\" + name), "kav022/1234/" + name, filecopy));
        return bytes;
    }

    FileRecord& entry(std::size_t i) {
        auto it = session->fileList.begin();
        std::advance(it, i);
        return *it;
    }

    // Runs one batch from `index`; returns its manifest entries.
    std::string batch(std::size_t& index, bool expectOk = true,
                      std::uint32_t dropBoxSize = kDropBoxSize) {
        std::ostringstream manifest;
        EXPECT_EQ(populateDynPart(*session, root(), manifest, index, dropBoxSize), expectOk);
        return manifest.str();
    }

    std::unique_ptr<secureKavel> session;
    char letter = 0;
    char packageLetter = 0;
};

TEST_F(BatchCopy, FilesThatDoNotFitTogetherEndTheBatch) {
    const std::string a = addPayload("a.bin", 120 * 1024, 1);
    const std::string b = addPayload("b.bin", 120 * 1024, 2);
    addPayload("c.bin", 120 * 1024, 3);
    std::size_t index = 0;
    const std::string manifest = batch(index);
    EXPECT_EQ(index, 2u) << "the batch ends at the file that does not fit";
    EXPECT_TRUE(inBox("1234/a.bin") == a);
    EXPECT_TRUE(inBox("1234/b.bin") == b);
    EXPECT_FALSE(fs::exists(machine.packageDir() / "box" / "1234" / "c.bin"));
    EXPECT_THAT(manifest, HasSubstr("<Source>1234/a.bin</Source>"));
    EXPECT_THAT(manifest, HasSubstr("<Source>1234/b.bin</Source>"));
    EXPECT_THAT(manifest, Not(HasSubstr("c.bin")));
    EXPECT_EQ(entry(0).copyState, 1);
    EXPECT_EQ(entry(2).copyState, 0);
    EXPECT_THAT(storageLog(), HasSubstr(": FileSize > AvailableSpace\n"));

    const std::string c = inBox("../payload/c.bin");
    EXPECT_EQ(batch(index), "\t<File order=\"3\"><Hash>" + Md5Hasher().hashString(c) +
                                "</Hash><Source>1234/c.bin</Source><Destination>kav022/1234/"
                                "c.bin</Destination><Mode>filecopy</Mode><Algorithm>MD5</"
                                "Algorithm>\n</File>\n");
    EXPECT_EQ(index, 3u);
}

TEST_F(BatchCopy, FileOfTwoAndAHalfPayloadsGoesInThreeChunks) {
    const std::string big = addPayload("big.bin", kPayload * 5 / 2);
    std::size_t index = 0;
    const char* modes[] = {"filecopy", "fileappend", "fileappend"};
    const std::size_t offsets[] = {0, kPayload, 2 * kPayload};
    const std::size_t sizes[] = {kPayload, kPayload, kPayload / 2};
    for (unsigned n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const std::string manifest = batch(index);
        const std::string name = "FileChunk" + std::to_string(n);
        const std::string chunk = inBox(name);
        EXPECT_TRUE(chunk == big.substr(offsets[n], sizes[n]));
        EXPECT_EQ(manifest, "\t<File order=\"0\"><Hash>" + Md5Hasher().hashString(chunk) +
                                "</Hash><Source>" + name +
                                "</Source><Destination>kav022/1234/big.bin</Destination><Mode>" +
                                modes[n] + "</Mode><Algorithm>MD5</Algorithm>\n</File>\n");
        EXPECT_EQ(entry(0).bytesCopied, offsets[n] + sizes[n]);
        EXPECT_EQ(index, n < 2 ? 0u : 1u);
        EXPECT_EQ(entry(0).copyState, n < 2 ? ((n + 1) << 6) | 2 : 1);
    }
    const std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr(": Split File: Creating Chunk\n"));
    EXPECT_THAT(log, HasSubstr(": Split File: Chunk \n"));
    EXPECT_THAT(log, HasSubstr(": FileChunk2\n"));
    EXPECT_THAT(log, HasSubstr(": Last Split File Chunk\n"));
}

TEST_F(BatchCopy, WholePayloadFitsFirstOneByteMoreSplits) {
    const std::string exact = addPayload("exact.bin", kPayload);
    addPayload("over.bin", kPayload + 1);
    std::size_t index = 0;
    batch(index);
    EXPECT_TRUE(inBox("1234/exact.bin") == exact);
    EXPECT_EQ(index, 1u) << "the next file does not fit after a full one";
    batch(index);
    EXPECT_EQ(inBox("FileChunk0").size(), kPayload);
    EXPECT_EQ(index, 1u);
    batch(index);
    EXPECT_EQ(inBox("FileChunk1").size(), 1u);
    EXPECT_EQ(index, 2u);
}

// A full-size chunk cannot share the drop box with files already in it: the
// batch ends before it rather than staging a chunk cut short.
TEST_F(BatchCopy, ChunkAfterOtherFilesWaitsForTheNextBatch) {
    ASSERT_TRUE(session->AddFile("", "kav022/1234", dirmake));
    const std::string small = addPayload("small.bin", 10 * 1024);
    const std::string big = addPayload("big.bin", 2 * kPayload);
    std::size_t index = 0;
    const std::string first = batch(index);
    EXPECT_EQ(index, 2u);
    EXPECT_FALSE(fs::exists(machine.packageDir() / "box" / "FileChunk0"));
    EXPECT_THAT(first, Not(HasSubstr("FileChunk")));
    EXPECT_THAT(storageLog(), HasSubstr(": FileSize > AvailableSpace\n"));
    batch(index);
    EXPECT_TRUE(inBox("FileChunk0") == big.substr(0, kPayload));

    // An entry without size before it leaves the space whole.
    ASSERT_TRUE(session->EndCopyFile());
    ASSERT_TRUE(session->StartCopyFile());
    ASSERT_TRUE(session->AddFile("", "kav022/1234", dirmake));
    addPayload("big.bin", 2 * kPayload);
    index = 0;
    const std::string together = batch(index);
    EXPECT_THAT(together, HasSubstr("<Mode>dirmake</Mode>"));
    EXPECT_THAT(together, HasSubstr("<Source>FileChunk0</Source>"));
}

// Entries that are not copied still count against the space; a size larger
// than what is left leaves nothing, not a wrapped-around huge remainder.
TEST_F(BatchCopy, SpaceLeftNeverWrapsAround) {
    machine.writeFile("ssibinput.xml", bytesOf(kDropBoxSize + 4096, 9));
    ASSERT_TRUE(session->AddFile(hostPath("ssibinput.xml"), "", ssib));
    addPayload("next.bin", 1024);
    std::size_t index = 0;
    const std::string manifest = batch(index);
    EXPECT_EQ(index, 1u) << "nothing fits after the task file";
    EXPECT_THAT(manifest, HasSubstr("<Mode>ssib</Mode>"));
    EXPECT_FALSE(fs::exists(machine.packageDir() / "box" / "1234" / "next.bin"));
}

TEST_F(BatchCopy, DropBoxRequestSize) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::int32_t>> entries;  // mode, size
        std::uint32_t max;
        std::uint32_t expected;
    } cases[] = {
        {"small payload", {{filecopy, 10}}, 0x12400000, 0x10000 + DROP_BOX_RESERVE},
        {"rounded up", {{filecopy, 0x10001}}, 0x12400000, 0x18000 + DROP_BOX_RESERVE},
        {"only filecopy and signedunzip count",
         {{filecopy, 0x20000}, {ssib, 0x40000}, {fileappend, 0x40000}, {signedunzip, 0x8000}},
         0x12400000,
         0x28000 + DROP_BOX_RESERVE},
        {"signedunzip first adds four reserves",
         {{signedunzip, 0x8000}},
         0x12400000,
         0x10000 + 5 * DROP_BOX_RESERVE},
        {"the storage's limit", {{filecopy, 0x20000000}}, 0x1D00000, 0x1D00000},
        {"a sum past 4 GiB stays large",
         {{filecopy, 0x7FFFFFFF}, {filecopy, 0x7FFFFFFF}, {filecopy, 3}},
         0x12400000,
         0x12400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::list<FileRecord> list;
        for (auto [mode, size] : c.entries) {
            FileRecord r;
            r.mode = mode;
            r.fileSize = size;
            list.push_back(r);
        }
        EXPECT_EQ(dropBoxRequestSize(list, c.max), c.expected);
    }
}

TEST_F(BatchCopy, EveryModeInOneBatch) {
    machine.writeFile("ssibinput.xml", "<SSIB/>");
    const std::string ssibPath = hostPath("ssibinput.xml");
    ASSERT_TRUE(session->AddFile("", "kav022/1234/current", dirmake));
    ASSERT_TRUE(session->AddFile("kav022/1234/current", "kav022/1234/previous", dirmove));
    ASSERT_TRUE(session->AddFile("kav022/1234/a", "kav022/1234/b", filemove));
    ASSERT_TRUE(session->AddFile("", "kav022/1234/old", filedelete));
    ASSERT_TRUE(session->AddFile("kav022/1234/previous", "", dirdelete));
    const std::string image = addPayload("cpld.jbc", 2000);
    ASSERT_TRUE(session->AddFile(ssibPath, "", ssib));
    ASSERT_TRUE(session->AddFile(ssibPath, "kav022/appended", fileappend));
    ASSERT_TRUE(session->AddFile("C:\\dir", "kav022/dir", dircopy));
    std::size_t index = 0;
    const std::string manifest = batch(index);
    EXPECT_EQ(index, session->fileList.size());
    EXPECT_TRUE(fs::is_directory(machine.packageDir() / "box" / "1234" / "current"));
    EXPECT_EQ(inBox("ssibinput.xml"), "<SSIB/>");
    EXPECT_TRUE(inBox("1234/cpld.jbc") == image);
    const char* modes[] = {"dirmake",   "dirmove",  "filemove", "filedelete",
                           "dirdelete", "filecopy", "ssib"};
    std::size_t at = 0;
    for (const char* mode : modes) {
        std::size_t found = manifest.find(std::string("<Mode>") + mode + "</Mode>", at);
        EXPECT_NE(found, std::string::npos) << mode << " in order";
        at = found;
    }
    EXPECT_THAT(manifest, Not(HasSubstr("appended")));
    EXPECT_THAT(manifest, Not(HasSubstr("kav022/dir<")));
    const std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr(": fileappend ignored\n"));
    EXPECT_THAT(log, HasSubstr(": Unhandled mode\n"));
    EXPECT_THAT(log, HasSubstr(": Cmd: mkdir \"" + root() + "1234\\current\" > nul\n"));
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(entry(i).copyState, 1) << i;
    }
}

// Package names reach the file system as they are: nothing is run, nothing
// is left in the working directory, and the log still reads as before.
TEST_F(BatchCopy, PackageNamesWithShellCharactersAreCopiedAsNames) {
    const std::string name = "Pkg & \"Ünïcødé\" %PATH% $(id) 'x'.jbc";
    const std::string folder = "kav022/1234/dir & \"ö\"/";
    const std::string bytes = bytesOf(5000, 4);
    machine.writeFile("payload/" + name, bytes);
    const std::string source = hostPath("payload\\" + name);
    ASSERT_TRUE(session->AddFile(source, folder + name, filecopy));
    const std::string before = processesLog();
    std::size_t index = 0;
    const std::string manifest = batch(index);
    EXPECT_EQ(index, 1u);
    EXPECT_TRUE(inBox("1234/dir & \"ö\"/" + name) == bytes);
    EXPECT_EQ(processesLog(), before) << "no process was started";
    EXPECT_FALSE(fs::exists(machine.packageDir() / "2"));
    EXPECT_FALSE(fs::exists(machine.packageDir() / "$null"));
    // The manifest holds the names exactly as they are (the driver refuses
    // names holding markup before they reach a batch).
    EXPECT_THAT(manifest, HasSubstr("<Source>1234/dir & \"ö\"/" + name + "</Source>"));
    const std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr(": Creating directory\n"));
    const std::string command =
        "copy /y \"" + source + "\" \"" + root() + "1234\\dir & \"ö\"\\" + name + "\" 1>2>$null";
    EXPECT_THAT(log, HasSubstr(": Cmd: " + command + "\n"));
    EXPECT_THAT(log, HasSubstr(": Executing command \n"));
    EXPECT_THAT(log, HasSubstr(": " + command + "\n"));
    EXPECT_THAT(log, HasSubstr(": mkdir " + root() + "1234\\dir & \"ö\" 2>$null\n"));
    EXPECT_THAT(log, HasSubstr(": doCopy succeeded\n"));
}

// A copy or directory that did not come about fails the batch at once.
TEST_F(BatchCopy, CopiesThatDidNotHappenFailTheBatch) {
    struct Case {
        const char* what;
        const char* function;
        host::Dword error;
    } cases[] = {
        {"source cannot be opened", "openFileBuffer", host::ERROR_SHARING_VIOLATION},
        {"directory cannot be made", "CreateDirectoryA", host::ERROR_ACCESS_DENIED},
        {"data cannot be forced onto the device", "FlushFileBuffers", host::ERROR_NOT_READY},
    };
    addPayload("a.bin", 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(machine.packageDir() / "box" / "1234");
        auto& faults = machine.host().faults();
        faults.clear();
        faults.fail(c.function, faults.uses(c.function) + 1, c.error);
        std::size_t index = 0;
        EXPECT_EQ(batch(index, false), "");
        EXPECT_EQ(index, 0u);
        EXPECT_EQ(entry(0).copyState, 0);
    }
    EXPECT_THAT(storageLog(), HasSubstr(": doCopy failed\n"));
    EXPECT_THAT(storageLog(), HasSubstr(": populateDynPart failed\n"));
}

TEST_F(BatchCopy, ChunkThatCannotBeReadOrWrittenFailsTheBatch) {
    addPayload("big.bin", kPayload * 2);
    entry(0).bytesCopied = kPayload * 2;  // nothing left to read
    entry(0).copyState = (2 << 6) | 2;
    std::size_t index = 0;
    batch(index, false);
    EXPECT_THAT(storageLog(), HasSubstr(": Could not read file\n"));

    entry(0).bytesCopied = 0;
    entry(0).copyState = 0;
    auto& faults = machine.host().faults();
    faults.fail("FlushFileBuffers", faults.uses("FlushFileBuffers") + 1, host::ERROR_NOT_READY);
    batch(index, false);
    EXPECT_EQ(entry(0).bytesCopied, 0u);
    EXPECT_EQ(index, 0u);
}

// Each file written into the drop box is forced onto the device before it
// is closed, so a volume flush that cannot open the volume loses nothing.
TEST_F(BatchCopy, EveryWrittenFileIsFlushedToTheDevice) {
    addPayload("a.bin", 1000);
    addPayload("b.bin", 1000);
    addPayload("big.bin", kPayload * 2);
    auto& faults = machine.host().faults();
    const unsigned before = faults.uses("FlushFileBuffers");
    std::size_t index = 0;
    batch(index);
    EXPECT_EQ(faults.uses("FlushFileBuffers") - before, 2u);
    batch(index);
    EXPECT_EQ(faults.uses("FlushFileBuffers") - before, 3u) << "the chunk file too";
}

}  // namespace
