// The update's staging instructions and the two files it leaves for the
// controller's firmware: mkFileList on a package folder, the manifest texts,
// and the component identifiers that may become file and folder names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DriverMachine.h"
#include "FileEntry.h"
#include "PackageManifests.h"
#include "Pelvane.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

void PrintTo(const FileEntry& e, std::ostream* out) {
    *out << "{" << e.mode << ", \"" << e.source << "\", \"" << e.destination << "\"}";
}

namespace {

const char* const kManifest1234 =
    "<Wrapper name=\"CPLD\" filePathName=\"FmpUpdateWrapper.efi\" digitalSignature=\"false\" "
    "timeout=\"300\" ><SupportedDevices><Device componentID=\"1234\" "
    "impactsTPMmeasurements=\"true\" fieldservice=\"forced\" ><FmpInfo vendorcode=\"\" "
    "vendorcodetype=\"UINT32\" FileExtension=\".jbc\" "
    "fmpGUID=\"B77ACD42-04B9-4404-8B77-A02DAA872880\"/></Device></SupportedDevices><Inventory "
    "supported=\"true\" source=\"Device\" /><Update supported=\"true\" rollback=\"true\" "
    "validationNeeded=\"true\" /></Wrapper>";

const char* const kTaskRecord1234 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><SSIB><Record type=\"0\" blockid=\"6\" "
    "reboot_required=\"2\" reboot_type=\"0\" timeout=\"300\" returncode=\"0\" retrycount=\"0\" "
    "cmd=\"FmpUpdateWrapper.efi /u frmw:\\1234\\1234.xml ramfs:\\output.xml\" category=\"CPLD\" "
    "taskName=\"CPLD\" /></SSIB>";

std::string packageWithComponent(const std::string& id) {
    return "<SoftwareComponent vendorVersion=\"2.0.18\">\n  <SupportedDevices>\n"
           "    <Device componentID=\"" +
           id + "\"/>\n  </SupportedDevices>\n</SoftwareComponent>\n";
}

class FileList : public DriverMachine {
  protected:
    // The driver's record holds `id` as read from package.xml; an empty id
    // comes from a package without SupportedDevices.
    void readComponent(Pelvane& driver, const std::string& id) {
        machine.writeFile("package.xml", id.empty() ? "<SoftwareComponent vendorVersion=\"1\"/>\n"
                                                    : packageWithComponent(id));
        ASSERT_EQ(driver.getCompInfoFromFile("package.xml"), 0);
        ASSERT_EQ(driver.componentInfo().componentId, id);
    }
    std::string folder() {
        char buffer[1024] = {};
        machine.host().GetCurrentDirectoryA(sizeof buffer, buffer);
        return buffer;
    }
    std::vector<std::string> packageFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(machine.packageDir())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FileList, EightInstructionsAndBothFilesForAnOrdinaryComponent) {
    Pelvane driver;
    readComponent(driver, "1234");
    machine.writeFile("payload/cpld_2.0.18.jbc", "image");
    std::vector<FileEntry> list;
    ASSERT_EQ(driver.mkFileList("payload", list, "kav022"), 0) << log();

    const std::string payload = folder() + "\\payload";
    EXPECT_THAT(list,
                ElementsAre(FileEntry{payload + "\\1234", "kav022/1234", dirmake},
                            FileEntry{"kav022/1234/previous", "", dirdelete},
                            FileEntry{"kav022/1234/current", "kav022/1234/previous", dirmove},
                            FileEntry{payload + "\\1234", "kav022/1234/current", dirmake},
                            FileEntry{payload + "\\..\\package.xml",
                                      "kav022/1234/current/package.xml", filecopy},
                            FileEntry{payload + "\\cpld_2.0.18.jbc",
                                      "kav022/1234/current/cpld_2.0.18.jbc", filecopy},
                            FileEntry{payload + "\\..\\1234.xml", "kav022/1234/1234.xml", filecopy},
                            FileEntry{payload + "\\..\\ssibinput.xml", "", ssib}));
    // One line each, ended by one line end (the simulated host writes "\n").
    EXPECT_EQ(machine.readFile("1234.xml"), std::string(kManifest1234) + "\n");
    EXPECT_EQ(machine.readFile("ssibinput.xml"), std::string(kTaskRecord1234) + "\n");
    EXPECT_THAT(log(), HasSubstr(":Entering Pelvane::mkFileList\n"));
    EXPECT_THAT(log(), HasSubstr(":" + payload + "\\..\\1234.xml\n"));
    EXPECT_THAT(log(), HasSubstr(":" + std::string(kManifest1234) + "\n"));
    EXPECT_THAT(log(), HasSubstr(":" + payload + "\\..\\ssibinput.xml\n"));
    EXPECT_THAT(log(), HasSubstr(":" + std::string(kTaskRecord1234) + "\n"));
}

TEST_F(FileList, ManifestsOfAnEarlierRunAreReplaced) {
    Pelvane driver;
    readComponent(driver, "1234");
    machine.writeFile("payload/image.jbc", "image");
    machine.writeFile("1234.xml", std::string(3000, 'x'));
    machine.writeFile("ssibinput.xml", std::string(3000, 'y'));
    std::vector<FileEntry> list;
    ASSERT_EQ(driver.mkFileList("payload", list, "kav022"), 0) << log();
    EXPECT_EQ(machine.readFile("1234.xml"), std::string(kManifest1234) + "\n");
    EXPECT_EQ(machine.readFile("ssibinput.xml"), std::string(kTaskRecord1234) + "\n");
}

// The run cannot tell which of two images was meant: it stages none, and the
// log names them all, in the order the search lists them. Folders, "." and
// ".." are passed over.
TEST_F(FileList, SeveralImagesAreRefusedBeforeAnythingIsWritten) {
    Pelvane driver;
    readComponent(driver, "1234");
    machine.writeFile("payload/aaa-folder/inside.jbc", "not this");
    machine.writeFile("payload/one.jbc", "1");
    machine.writeFile("payload/two.jbc", "2");
    machine.writeFile("payload/three.jbc", "3");

    std::vector<std::string> listed;
    host::FindData entry;
    const std::string pattern = folder() + "\\payload\\*";
    host::Handle search = machine.host().FindFirstFileA(pattern.c_str(), &entry);
    ASSERT_NE(search, host::INVALID_HANDLE_VALUE);
    do {
        if ((entry.dwFileAttributes & host::FILE_ATTRIBUTE_DIRECTORY) == 0) {
            listed.push_back(entry.cFileName);
        }
    } while (machine.host().FindNextFileA(search, &entry));
    machine.host().FindClose(search);
    ASSERT_EQ(listed.size(), 3u);

    const std::vector<std::string> before = packageFiles();
    std::vector<FileEntry> list;
    EXPECT_EQ(driver.mkFileList("payload", list, "kav022"), 24);
    EXPECT_THAT(list, IsEmpty());
    EXPECT_EQ(packageFiles(), before);
    EXPECT_THAT(log(), HasSubstr(":More than one image in Payload, none is staged: " + listed[0] +
                                 ", " + listed[1] + ", " + listed[2] + "\n"));
}

// A package without SupportedDevices has no identifier: nothing to name the
// manifest or the controller's folder after, so nothing is written.
TEST_F(FileList, EmptyComponentIdIsRefusedBeforeAnythingIsWritten) {
    Pelvane driver;
    readComponent(driver, "");
    machine.writeFile("payload/image.jbc", "image");
    const std::vector<std::string> before = packageFiles();
    std::vector<FileEntry> list;
    EXPECT_EQ(driver.mkFileList("payload", list, "kav022"), 24);
    EXPECT_THAT(list, IsEmpty());
    EXPECT_EQ(packageFiles(), before);
    EXPECT_THAT(log(),
                HasSubstr(":Component ID is empty: package.xml names no device to update\n"));
}

// --- which file of the payload folder is the image ---------------------------

// Marks `path` as Windows and Wine keep DOS attributes beyond the file mode.
void setDosAttributes(const fs::path& path, const char* bits) {
    ASSERT_EQ(::lsetxattr(path.c_str(), "user.DOSATTRIB", bits, std::strlen(bits), 0), 0) << path;
}

// Everything a copy tool, a file manager or a hostile hand leaves in a
// payload folder besides the image; none of it may ever be staged.
void fillWithNonImages(TestMachine& m) {
    const fs::path payload = m.packageDir() / "payload";
    m.writeFile("payload/.DS_Store", "finder");
    m.writeFile("payload/Readme.txt", "read me");
    m.writeFile("payload/._cpld.jbc", "apple double");
    m.writeFile("payload/empty.jbc", "");
    m.writeFile("payload/hidden.jbc", "hidden");
    setDosAttributes(payload / "hidden.jbc", "0x2");
    m.writeFile("payload/system.jbc", "system");
    setDosAttributes(payload / "system.jbc", "0x4");
    m.writeFile("payload/folder.jbc/inside.jbc", "in a folder");
    ASSERT_EQ(::mkfifo((payload / "pipe.jbc").c_str(), 0644), 0);
    m.writeFile("../elsewhere/secret.jbc", "outside the package");
    fs::create_symlink(fs::absolute(m.packageDir() / "../elsewhere/secret.jbc"),
                       payload / "outside.jbc");
    fs::create_symlink("../../elsewhere/secret.jbc", payload / "relative-outside.jbc");
    fs::create_symlink(payload / "pipe.jbc", payload / "to-pipe.jbc");
    fs::create_symlink("/dev/zero", payload / "device.jbc");
    fs::create_symlink("missing.jbc", payload / "dangling.jbc");
}

struct ImageCase {
    std::string name;
    std::function<void(TestMachine&)> prepare;
    std::string image;                          // the name staged; empty: none
    std::string refusal = "Payload not found";  // the log line when none is
    std::vector<std::string> passedOver{};      // links logged as passed over
};

std::ostream& operator<<(std::ostream& out, const ImageCase& c) {
    return out << c.name;
}

class PayloadImage : public FileList, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(PayloadImage, IsTheFirstRegularNonEmptyJbcFileInsideThePackage) {
    const ImageCase& c = GetParam();
    Pelvane driver;
    readComponent(driver, "1234");
    c.prepare(machine);
    const std::vector<std::string> before = packageFiles();
    std::vector<FileEntry> list;
    const int built = driver.mkFileList("payload", list, "kav022");
    for (const std::string& link : c.passedOver) {
        EXPECT_THAT(log(), HasSubstr(":Passed over " + link +
                                     " in Payload: a link that does not lead to a .jbc file in "
                                     "the Payload Directory\n"));
    }
    if (c.image.empty()) {
        EXPECT_EQ(built, 24);
        EXPECT_THAT(log(), HasSubstr(":" + c.refusal));
        EXPECT_EQ(packageFiles(), before) << "nothing is written";
        EXPECT_THAT(list, IsEmpty()) << "no instruction is made";
        return;
    }
    ASSERT_EQ(built, 0) << log();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[5], (FileEntry{folder() + "\\payload\\" + c.image,
                                  "kav022/1234/current/" + c.image, filecopy}));
}

const ImageCase kImageCases[] = {
    {"NothingButNonImages", fillWithNonImages, ""},
    {"ImageAmongNonImages",
     [](TestMachine& m) {
         fillWithNonImages(m);
         m.writeFile("payload/cpld_2.0.18.jbc", "image");
     },
     "cpld_2.0.18.jbc"},
    // The controller installs only a name that ends in ".jbc" as the wrapper
    // manifest spells it: another case is seen, and refused.
    {"TypeInAnotherCase", [](TestMachine& m) { m.writeFile("payload/CPLD.JBC", "image"); }, "",
     "Image file name CPLD.JBC does not end in .jbc: the controller installs no other image"},
    {"TypeInAnotherCaseBesideAnImage",
     [](TestMachine& m) {
         m.writeFile("payload/cpld.jbc", "image");
         m.writeFile("payload/OLD.Jbc", "image");
     },
     "", "More than one image in Payload, none is staged: "},
    // A link into the payload folder, to an image, stands for it.
    {"LinkIntoThePayloadFolder",
     [](TestMachine& m) {
         m.writeFile("payload/versions/real.jbc", "image");
         fs::create_symlink("versions/real.jbc", m.packageDir() / "payload" / "linked.jbc");
     },
     "linked.jbc"},
    // Anything else a link leads to is no image, inside the package or not.
    {"LinkToThePackageDescription",
     [](TestMachine& m) {
         m.writeFile("payload/cpld.jbc", "image");
         fs::create_symlink("../package.xml", m.packageDir() / "payload" / "l.jbc");
     },
     "cpld.jbc",
     "",
     {"l.jbc"}},
    {"LinkToAnImageOutsideThePayloadFolder",
     [](TestMachine& m) {
         m.writeFile("images/real.jbc", "image");
         fs::create_directories(m.packageDir() / "payload");
         fs::create_symlink("../images/real.jbc", m.packageDir() / "payload" / "linked.jbc");
     },
     "",
     "Payload not found",
     {"linked.jbc"}},
    {"LinkToAFileOfAnotherType",
     [](TestMachine& m) {
         m.writeFile("payload/versions/real.txt", "image");
         fs::create_symlink("versions/real.txt", m.packageDir() / "payload" / "linked.jbc");
     },
     "",
     "Payload not found",
     {"linked.jbc"}},
    // A link beside its target: two entries meant as images.
    {"LinkBesideItsTarget",
     [](TestMachine& m) {
         m.writeFile("payload/cpld.jbc", "image");
         fs::create_symlink("cpld.jbc", m.packageDir() / "payload" / "same.jbc");
     },
     "", "More than one image in Payload, none is staged: "},
    // The payload folder itself leads outside: nothing in it is the package's.
    {"PayloadFolderLeadingOutside",
     [](TestMachine& m) {
         m.writeFile("../elsewhere/folder/cpld.jbc", "outside the package");
         // The simulated host resolves payload\.. through the link, as POSIX does.
         m.writeFile("../elsewhere/package.xml", "<SoftwareComponent/>");
         fs::create_directory_symlink(fs::absolute(m.packageDir() / "../elsewhere/folder"),
                                      m.packageDir() / "payload");
     },
     "", "Payload Directory is a link that does not lead into the package folder"},
};

INSTANTIATE_TEST_SUITE_P(All, PayloadImage, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return info.param.name; });

// The controller reads update.xml values as they stand: an image name holding
// markup is refused, with its name in the log, before anything is written.
TEST_F(FileList, ImageNameHoldingMarkupIsRefusedBeforeAnythingIsWritten) {
    for (const std::string name : {"a&b.jbc", "a<b.jbc", "a>b.jbc", "a\"b.jbc", "it's.jbc"}) {
        SCOPED_TRACE(name);
        fs::remove_all(machine.packageDir() / "payload");
        Pelvane driver;
        readComponent(driver, "1234");
        machine.writeFile("payload/" + name, "image");
        const std::vector<std::string> before = packageFiles();
        std::vector<FileEntry> list;
        EXPECT_EQ(driver.mkFileList("payload", list, "kav022"), 24);
        EXPECT_EQ(packageFiles(), before);
        EXPECT_THAT(log(), HasSubstr(":Image file name " + name +
                                     " cannot be written into the update manifest\n"));
    }
}

// A package on a volume whose final paths have no drive-letter form (mounted
// in a folder, some network shares): the plain image is what its name says
// and is staged; only a link, which cannot be followed there, is passed over.
TEST_F(FileList, PlainImageIsStagedWhereNoFinalPathCanBeHad) {
    Pelvane driver;
    readComponent(driver, "1234");
    machine.writeFile("payload/cpld.jbc", "image");
    machine.writeFile("payload/versions/real.jbc", "image");
    fs::create_symlink("versions/real.jbc", machine.packageDir() / "payload" / "linked.jbc");
    simhost::FaultPlan& faults = machine.host().faults();
    faults.fail("finalFile", faults.uses("finalFile") + 1, host::ERROR_INVALID_PARAMETER, 0);
    std::vector<FileEntry> list;
    ASSERT_EQ(driver.mkFileList("payload", list, "kav022"), 0) << log();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[5], (FileEntry{folder() + "\\payload\\cpld.jbc", "kav022/1234/current/cpld.jbc",
                                  filecopy}));
    EXPECT_THAT(log(), HasSubstr(":Passed over linked.jbc in Payload: "));
}

// "[id].xml" is written into the package folder: never over a file the
// package or the run reads, in any case, nor over the -o document.
TEST_F(FileList, ComponentIdNamingAFileOfTheRunIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string id;
        std::string destination;  // -o, empty: none
        std::string line;
    };
    const Case cases[] = {
        {"package", "", "package.xml is a file of the package"},
        {"PACKAGE", "", "package.xml is a file of the package"},
        {"ErrorCodes", "", "ErrorCodes.xml is a file of the package"},
        {"errorcodes", "", "ErrorCodes.xml is a file of the package"},
        {"ssibinput", "", "ssibinput.xml is a file of the package"},
        {"SsibInput", "", "ssibinput.xml is a file of the package"},
        {"result", "result.xml", "result.xml is where -o writes the document"},
        {"Result", "logs\\..\\RESULT.XML", "Result.xml is where -o writes the document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Pelvane driver;
        if (!c.destination.empty()) {
            driver.setDocumentDestination(OutputDestination(c.destination));
        }
        readComponent(driver, c.id);
        machine.writeFile("payload/image.jbc", "x");
        const std::vector<std::string> before = packageFiles();
        const std::string packageText = machine.readFile("package.xml");
        std::vector<FileEntry> list;
        EXPECT_EQ(driver.mkFileList("payload", list, "kav022"), 24);
        EXPECT_THAT(list, IsEmpty());
        EXPECT_EQ(packageFiles(), before);
        EXPECT_EQ(machine.readFile("package.xml"), packageText);
        EXPECT_THAT(log(), HasSubstr(":Component ID " + c.id +
                                     " cannot name the wrapper manifest: " + c.line + "\n"));
    }
    // Another -o leaves the identifier alone.
    Pelvane driver;
    driver.setDocumentDestination(OutputDestination("other.xml"));
    readComponent(driver, "result");
    std::vector<FileEntry> list;
    EXPECT_EQ(driver.mkFileList("payload", list, "kav022"), 0) << log();
}

// --- failures: 24, one log line, and what was written before stays ----------

struct FailureCase {
    std::string name;
    std::function<void(TestMachine&)> prepare;
    std::string logLine;  // after "<tag>:<line>:"; "@" stands for the package folder
    bool manifestWritten;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
    return out << c.name;
}

class FileListFailures : public FileList, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FileListFailures, ReturnTwentyFourWithTheirLogLine) {
    const FailureCase& c = GetParam();
    Pelvane driver;
    readComponent(driver, "1234");
    c.prepare(machine);
    std::vector<FileEntry> list;
    EXPECT_EQ(driver.mkFileList("payload", list, "kav022"), 24);

    std::string line = c.logLine;
    if (const size_t at = line.find('@'); at != std::string::npos) {
        line.replace(at, 1, folder());
    }
    EXPECT_THAT(log(), HasSubstr(":" + line + "\n"));
    EXPECT_EQ(fs::is_regular_file(machine.packageDir() / "1234.xml"), c.manifestWritten);
    EXPECT_FALSE(fs::is_regular_file(machine.packageDir() / "ssibinput.xml"));
}

const FailureCase kFailureCases[] = {
    {"NoPayloadFolder", [](TestMachine&) {},
     "Could not create handle to get files in Payload Directory", false},
    {"PayloadOfFoldersOnly",
     [](TestMachine& m) {
         m.writeFile("payload/a/image.jbc", "x");
         m.writeFile("payload/b/image.jbc", "x");
     },
     "Payload not found", false},
    {"NoPackageDescription",
     [](TestMachine& m) {
         m.writeFile("payload/image.jbc", "x");
         fs::remove(m.packageDir() / "package.xml");
     },
     "Could not stat file @\\payload\\..\\package.xml", false},
    {"ManifestNotWritable",
     [](TestMachine& m) {
         m.writeFile("payload/image.jbc", "x");
         fs::create_directories(m.packageDir() / "1234.xml");
     },
     "Could not open file @\\payload\\..\\1234.xml for writing", false},
    // A full disk: a manifest written in part is never staged.
    {"ManifestCannotBeWrittenWhole",
     [](TestMachine& m) {
         m.writeFile("payload/image.jbc", "x");
         fs::create_symlink("/dev/full", m.packageDir() / "1234.xml");
     },
     "Could not write file @\\payload\\..\\1234.xml", false},
    {"TaskRecordNotWritable",
     [](TestMachine& m) {
         m.writeFile("payload/image.jbc", "x");
         fs::create_directories(m.packageDir() / "ssibinput.xml");
     },
     "Could not open file @\\payload\\..\\ssibinput.xml for writing", true},
};

INSTANTIATE_TEST_SUITE_P(All, FileListFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(FileList, UnreadableCurrentDirectory) {
    Pelvane driver;
    readComponent(driver, "1234");
    machine.writeFile("payload/image.jbc", "x");
    simhost::FaultPlan& faults = machine.host().faults();
    faults.fail("GetCurrentDirectoryA", faults.uses("GetCurrentDirectoryA") + 1,
                host::ERROR_ACCESS_DENIED);
    std::vector<FileEntry> list;
    EXPECT_EQ(driver.mkFileList("payload", list, "kav022"), 24);
    EXPECT_THAT(log(), HasSubstr(":Could not get current working directory\n"));
    EXPECT_THAT(list, IsEmpty());
}

// --- component identifiers that would name something else ------------------

// An identifier from package.xml that is a path, a device or too long for a
// file name is refused before anything is written or listed.
TEST_F(FileList, ComponentIdThatLeavesItsFolderIsRefusedBeforeAnythingIsWritten) {
    for (const std::string& id :
         std::vector<std::string>{"..\\evil", "../evil", "a\\b", "C:evil", "..", ".", "*", "CON",
                                  "a b", "abc ", "a'b", std::string(252, '7')}) {
        SCOPED_TRACE(id);
        Pelvane driver;
        readComponent(driver, id);
        machine.writeFile("payload/image.jbc", "x");
        const std::vector<std::string> before = packageFiles();
        std::vector<FileEntry> list;
        EXPECT_EQ(driver.mkFileList("payload", list, "kav022"), 24);
        EXPECT_THAT(list, IsEmpty());
        EXPECT_EQ(packageFiles(), before);
        EXPECT_FALSE(fs::exists(machine.packageDir().parent_path() / "evil.xml"));
        EXPECT_THAT(log(), HasSubstr(":Component ID " + id +
                                     " cannot name a file or a storage "
                                     "folder\n"));
        EXPECT_THAT(log(), Not(HasSubstr(":Could not stat file")));
    }
}

TEST_F(FileList, LongestComponentIdStillNamesAFile) {
    const std::string id(251, '7');
    Pelvane driver;
    readComponent(driver, id);
    machine.writeFile("payload/image.jbc", "x");
    std::vector<FileEntry> list;
    EXPECT_EQ(driver.mkFileList("payload", list, "kav022"), 0);
    EXPECT_EQ(machine.readFile(id + ".xml").size(), std::string(kManifest1234).size() + 248);
}

struct IdCase {
    std::string id;
    bool usable;
};

TEST(ComponentIdAsName, NamesOneFolderOnlyWhenItCanNameNothingElse) {
    const IdCase cases[] = {
        {"1234", true},
        {"", false},
        {"27781", true},
        {"CPLD_main-2.rev", true},
        {"CONSOLE", true},
        {"COM10", true},
        {"com0", true},
        {std::string(251, 'a'), true},
        {"caf\xc3\xa9", true},
        {std::string(252, 'a'), false},
        {".", false},
        {"..", false},
        {"...", false},
        {"a..b", false},
        {"..\\1234", false},
        {"1234/..", false},
        {"a/b", false},
        {"a\\b", false},
        {"C:", false},
        {"x:y", false},
        {"12*", false},
        {"12?", false},
        {"a\"b", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
        {std::string("a\0b", 3), false},
        {"a\nb", false},
        {"a\tb", false},
        {"a b", false},
        {"abc ", false},
        {" abc", false},
        {"a&b", false},
        {"a'b", false},
        {"a\x1f", false},
        {"a\x7f", false},
        {"CON", false},
        {"con", false},
        {"Nul.txt", false},
        {"aux ", false},
        {"PRN", false},
        {"COM1", false},
        {"lpt9", false},
        {"ERRORC~1", false},
        {"ssibin~12", true},
        {"SSIBIN~2", false},
        {"a~b", true},
        {"~1", true},
        {"abcdefg~1", true},
    };
    for (const IdCase& c : cases) {
        EXPECT_EQ(componentIdNamesOneFolder(c.id), c.usable) << printableForLog(c.id);
    }
}

TEST(ComponentIdAsName, LogTextKeepsALineALine) {
    EXPECT_EQ(printableForLog("a\r\nb\x7f"), "a\\x0d\\x0ab\\x7f");
    EXPECT_EQ(printableForLog("..\\1234"), "..\\1234");
}

TEST(Manifests, TextsForAnIdAreTheContract) {
    EXPECT_EQ(wrapperManifestText("1234"), kManifest1234);
    EXPECT_EQ(taskRecordText("1234"), kTaskRecord1234);
}

}  // namespace
