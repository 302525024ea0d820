// Digests as the staging list, the manifest and the read-back use them: 32
// lowercase hexadecimal digits of MD5, the same for a file and a text of the
// same bytes, and "-1" for a file that cannot be read.
#include <gtest/gtest.h>

#include <string>

#include "Md5Hasher.h"
#include "TestMachine.h"

namespace {

struct Known {
    const char* what;
    std::string bytes;
    const char* digest;
};

// The test suite of RFC 1321, and a text longer than several read blocks.
const Known kKnown[] = {
    {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"one letter", "a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"eighty digits",
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {"a million letters", std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    {"bytes above 0x7f and zeros", std::string("\xff\x00\x80\x00", 4),
     "111ab23a146502d03a1d2387bc2db713"},
};

TEST(Md5Hasher, FileAndTextGiveTheKnownDigests) {
    TestMachine machine;
    const Md5Hasher hasher;
    int n = 0;
    for (const Known& known : kKnown) {
        SCOPED_TRACE(known.what);
        const std::string name = "f" + std::to_string(n++) + ".bin";
        machine.writeFile(name, known.bytes);
        EXPECT_EQ(hasher.hashString(known.bytes), known.digest);
        EXPECT_EQ(hasher.hashFile((machine.packageDir() / name).string()), known.digest);
    }
}

TEST(Md5Hasher, UnreadableFileIsMinusOne) {
    TestMachine machine;
    const Md5Hasher hasher;
    EXPECT_EQ(hasher.hashFile((machine.packageDir() / "missing.bin").string()), "-1");
    EXPECT_EQ(hasher.hashFile("Q:\\no-such-drive.bin"), "-1");
    machine.writeFile("locked.bin", "abc");
    machine.host().faults().fail("openFileBuffer",
                                 machine.host().faults().uses("openFileBuffer") + 1,
                                 host::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(hasher.hashFile((machine.packageDir() / "locked.bin").string()), "-1");
    EXPECT_EQ(hasher.hashFile((machine.packageDir() / "locked.bin").string()),
              "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
