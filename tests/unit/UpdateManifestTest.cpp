// The bytes of "update.xml": one entry per mode exactly as the controller
// reads it, with and without the algorithm element, bare line feeds only.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "CompleteCopyFile.h"
#include "CopyMode.h"

namespace {

FileRecord record(int order, int mode, std::string source, std::string destination,
                  std::string hash = "", int algorithm = 1) {
    FileRecord r;
    r.order = order;
    r.mode = mode;
    r.source = std::move(source);
    r.destination = std::move(destination);
    r.hash = std::move(hash);
    r.hashAlgorithm = algorithm;
    return r;
}

const std::string kHash = "0123456789abcdef0123456789abcdef";

TEST(UpdateManifest, EntryBytesPerMode) {
    struct Case {
        const char* what;
        FileRecord entry;
        bool useSource;
        std::string bytes;
    } cases[] = {
        {"filecopy",
         record(2, filecopy, "C:\\pkg\\payload\\x.jbc", "kav022/1234/current/x.jbc", kHash), false,
         "\t<File order=\"2\"><Hash>" + kHash +
             "</Hash><Source>1234/current/x.jbc</Source><Destination>kav022/1234/current/x.jbc"
             "</Destination><Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n"},
        {"filecopy, SHA1", record(3, filecopy, "C:\\a", "kav022/a", kHash, 0), false,
         "\t<File order=\"3\"><Hash>" + kHash +
             "</Hash><Source>a</Source><Destination>kav022/a</Destination><Mode>filecopy</Mode>"
             "<Algorithm>SHA1</Algorithm>\n</File>\n"},
        {"filecopy without a partition", record(4, filecopy, "C:\\a", "plain.bin", kHash), false,
         "\t<File order=\"4\"><Hash>" + kHash +
             "</Hash><Source>plain.bin</Source><Destination>plain.bin</Destination>"
             "<Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n"},
        {"first chunk", record(1, filecopy, "FileChunk0", "kav022/1234/big.bin", kHash), true,
         "\t<File order=\"1\"><Hash>" + kHash +
             "</Hash><Source>FileChunk0</Source><Destination>kav022/1234/big.bin</Destination>"
             "<Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n"},
        {"fileappend chunk", record(1, fileappend, "FileChunk2", "kav022/1234/big.bin", kHash),
         true,
         "\t<File order=\"1\"><Hash>" + kHash +
             "</Hash><Source>FileChunk2</Source><Destination>kav022/1234/big.bin</Destination>"
             "<Mode>fileappend</Mode><Algorithm>MD5</Algorithm>\n</File>\n"},
        {"filemove", record(5, filemove, "kav022/1234/a.bin", "kav022/1234/b.bin"), false,
         "\t<File order=\"5\"><Hash></Hash><SourceKAVEL>kav022/1234/a.bin</SourceKAVEL>\n"
         "<Destination>kav022/1234/b.bin</Destination>\n<Mode>filemove</Mode>\n"
         "<Algorithm>MD5</Algorithm>\n</File>\n"},
        {"dirmove", record(6, dirmove, "kav022/1234/current", "kav022/1234/previous"), false,
         "\t<File order=\"6\"><Hash></Hash><SourceKAVEL>kav022/1234/current</SourceKAVEL>\n"
         "<Destination>kav022/1234/previous</Destination><Mode>dirmove</Mode>\n"
         "<Algorithm>MD5</Algorithm>\n</File>\n"},
        {"filedelete", record(7, filedelete, "", "kav022/1234/old.bin"), false,
         "\t<File order=\"7\"><Hash></Hash><Destination>kav022/1234/old.bin</Destination>\n"
         "<Mode>filedelete</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"},
        {"dirdelete names its source", record(8, dirdelete, "kav022/1234/previous", ""), false,
         "\t<File order=\"8\"><Hash></Hash><Destination>kav022/1234/previous</Destination>\n"
         "<Mode>dirdelete</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"},
        {"dirmake", record(9, dirmake, "", "kav022/1234"), false,
         "\t<File order=\"9\"><Hash></Hash><Destination>kav022/1234</Destination>"
         "<Mode>dirmake</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"},
        {"ssib names the file only", record(10, ssib, "C:\\pkg\\ssibinput.xml", "", kHash), false,
         "\t<File order=\"10\"><Hash>" + kHash +
             "</Hash><Source>ssibinput.xml</Source>\n<Mode>ssib</Mode>\n"
             "<Algorithm>MD5</Algorithm>\n</File>\n"},
        {"ssib without a folder", record(11, ssib, "ssibinput.xml", "", kHash), false,
         "\t<File order=\"11\"><Hash>" + kHash +
             "</Hash><Source>ssibinput.xml</Source>\n<Mode>ssib</Mode>\n"
             "<Algorithm>MD5</Algorithm>\n</File>\n"},
        {"no algorithm without a destination value", record(12, dirmake, "", ""), false,
         "\t<File order=\"12\"><Hash></Hash><Destination></Destination><Mode>dirmake</Mode>\n"
         "</File>\n"},
        {"dirdelete without a source", record(13, dirdelete, "", ""), false,
         "\t<File order=\"13\"><Hash></Hash><Destination></Destination>\n<Mode>dirdelete</Mode>\n"
         "</File>\n"},
        {"values go in exactly as they are", record(14, filedelete, "", "kav022/a&b<\"c\">"), false,
         "\t<File order=\"14\"><Hash></Hash><Destination>kav022/a&b<\"c\"></Destination>\n"
         "<Mode>filedelete</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream manifest;
        EXPECT_TRUE(AddCfgEntry(manifest, c.entry, c.useSource));
        EXPECT_EQ(manifest.str(), c.bytes);
        EXPECT_EQ(manifest.str().find('\r'), std::string::npos);
    }
}

// The whole file for a small batch: a folder, a file and the task record.
TEST(UpdateManifest, SmallBatchWholeFile) {
    std::ostringstream manifest;
    addConfigHeader(manifest);
    for (const FileRecord& entry :
         {record(1, dirmake, "", "kav022/1234"),
          record(2, filecopy, "C:\\pkg\\payload\\x.jbc", "kav022/1234/x.jbc", kHash),
          record(3, ssib, "C:\\pkg\\ssibinput.xml", "", kHash)}) {
        ASSERT_TRUE(AddCfgEntry(manifest, entry, false));
    }
    addConfigFooter(manifest);
    EXPECT_EQ(manifest.str(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KAVEL_Update>\n"
              "\t<File order=\"1\"><Hash></Hash><Destination>kav022/1234</Destination>"
              "<Mode>dirmake</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"
              "\t<File order=\"2\"><Hash>" +
                  kHash +
                  "</Hash><Source>1234/x.jbc</Source><Destination>kav022/1234/x.jbc"
                  "</Destination><Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n"
                  "\t<File order=\"3\"><Hash>" +
                  kHash +
                  "</Hash><Source>ssibinput.xml</Source>\n<Mode>ssib</Mode>\n"
                  "<Algorithm>MD5</Algorithm>\n</File>\n"
                  "</KAVEL_Update>\n\n");
}

TEST(UpdateManifest, EmptyManifestIsHeaderThenFooter) {
    std::ostringstream manifest;
    addConfigHeader(manifest);
    addConfigFooter(manifest);
    EXPECT_EQ(manifest.str(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KAVEL_Update>\n</KAVEL_Update>\n\n");
}

TEST(UpdateManifest, ModesThatAreNeverStagedAndFailedWritesAreRefused) {
    for (int mode : {int{dircopy}, int{signedunzip}, 0, 10}) {
        std::ostringstream manifest;
        EXPECT_FALSE(AddCfgEntry(manifest, record(1, mode, "C:\\a", "kav022/a"), false)) << mode;
        EXPECT_EQ(manifest.str(), "");
    }
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    EXPECT_FALSE(AddCfgEntry(broken, record(1, dirmake, "", "kav022/a"), false));
}

}  // namespace
