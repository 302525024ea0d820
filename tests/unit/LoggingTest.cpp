// The component log, the storage log and the debug-log path on WinPE.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "CDebugLogger.h"
#include "FileText.h"
#include "TestMachine.h"
#include "VoskLog.h"

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

// The component log is process-wide: leave it switched off for other tests.
class ComponentLog : public ::testing::Test {
  protected:
    void TearDown() override {
        logger->setDebug(false);
        logger->close();
    }
    TestMachine machine;
    // getInstance hands back the one shared logger, so every test here acts on the same object;
    // the fixture only switches it off and closes it and never deletes it.
    CDebugLogger* logger = CDebugLogger::getInstance();
};

TEST_F(ComponentLog, LinesReadTagLineMessageAndOpeningLeavesMarker) {
    logger->setDebug(true);
    ASSERT_EQ(logger->openDebugLog(), 0);
    logger->logMessage("..\\..\\src\\CPLDMain", 68, "abc");
    logger->logMessage("..\\..\\src\\Pelvane", 7, "two\n");
    // Each line is tag, colon, line number, colon, message, then a newline the logger adds even
    // when the message already ends in one: "two\n" becomes "...Pelvane:7:two\n\n", which leaves
    // the blank line at the end.
    EXPECT_EQ(machine.readFile("CPLDRIX.log"),
              "..\\..\\src\\CPLDMain:68:abc\n..\\..\\src\\Pelvane:7:two\n\n");
    // With debug on, opening also creates the empty voskdebuglog marker in the package folder, the
    // file that switches the storage log on.
    EXPECT_TRUE(std::filesystem::exists(machine.packageDir() / "voskdebuglog"));
    EXPECT_EQ(machine.readFile("voskdebuglog"), "");
    // Closing keeps the lines and the file open for the driver's last lines.
    EXPECT_EQ(logger->closeDebugLog(), 0);
    logger->logMessage("T", 1, "after close");
    EXPECT_THAT(machine.readFile("CPLDRIX.log"), HasSubstr("T:1:after close\n"));
}

// Without setDebug(true), opening still reports success, but neither the log nor the marker is
// created, and logMessage drops its line.
TEST_F(ComponentLog, NothingIsWrittenWithoutDebug) {
    EXPECT_EQ(logger->openDebugLog(), 0);
    logger->logMessage("T", 1, "x");
    EXPECT_FALSE(std::filesystem::exists(machine.packageDir() / "CPLDRIX.log"));
    EXPECT_FALSE(std::filesystem::exists(machine.packageDir() / "voskdebuglog"));
}

TEST_F(ComponentLog, UnwritableMarkerIsReportedOnStandardError) {
    // The first openFileBuffer call is failed: the marker is opened before the log, so this call
    // is the marker's.
    machine.host().faults().fail("openFileBuffer", 1, host::ERROR_ACCESS_DENIED);
    logger->setDebug(true);
    EXPECT_EQ(logger->openDebugLog(), -2);
    EXPECT_EQ(machine.standardError(),
              "Could not create file voskdebuglog to enable vosk debug log\n");
    // After a failed open the logger stays closed, so later logMessage calls have no file to
    // reach.
    EXPECT_FALSE(logger->is_open());
    EXPECT_EQ(machine.host().faults().fired("openFileBuffer"), 1u);
}

TEST_F(ComponentLog, UnwritableLogIsReportedOnStandardError) {
    // Only the second call is failed: the marker is made, then the log's own open fails, so the
    // fault fires exactly once.
    machine.host().faults().fail("openFileBuffer", 2, host::ERROR_ACCESS_DENIED);
    logger->setDebug(true);
    EXPECT_EQ(logger->openDebugLog(), -2);
    EXPECT_EQ(machine.standardError(), "Could not open debug file CPLDRIX.log for writing\n");
    EXPECT_EQ(machine.host().faults().fired("openFileBuffer"), 1u);
}

class StorageLog : public ::testing::Test {
  protected:
    // The storage log is closed after each test, so a log opened by one test never receives lines
    // from the next.
    void TearDown() override { closeVoskLog(); }
    TestMachine machine;
};

TEST_F(StorageLog, MarkerSwitchesItOnWithTimestampedLines) {
    machine.writeFile("voskdebuglog", "");
    openVoskLog();
    ASSERT_TRUE(voskLogIsEnabled());
    std::string message = "MORVEC returned SUCCESS\n";
    voskDebugLog("..\\..\\common\\source\\IPMIRequest", 42, message);
    closeVoskLog();
    std::string log = machine.readFile("VOSK_DBG.log");
    // The opening line carries its own source tag and line number. Every line starts with a
    // bracketed YYYY-MM-DDThh:mm:ss stamp, and the message's own newline plus the added one end
    // the file with a blank line.
    EXPECT_THAT(log, MatchesRegex("\\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\] : "
                                  "\\.\\.\\\\\\.\\.\\\\common\\\\source\\\\SecureKavel:[0-9]+: "
                                  "Debug message logging started\\.\n"
                                  "\\[[-0-9T:]+\\] : \\.\\.\\\\\\.\\.\\\\common\\\\source\\\\"
                                  "IPMIRequest:42: MORVEC returned SUCCESS\n\n"));
    // Closed: later lines are dropped.
    voskDebugLog("T", 1, "late");
    // The file is unchanged byte for byte, so the late line went nowhere.
    EXPECT_EQ(machine.readFile("VOSK_DBG.log"), log);
}

// The default machine has no marker file and is not WinPE, so opening leaves logging off and no
// file is created.
TEST_F(StorageLog, OffWithoutMarkerOrWinPE) {
    openVoskLog();
    EXPECT_FALSE(voskLogIsEnabled());
    voskDebugLog("T", 1, "x");
    EXPECT_FALSE(std::filesystem::exists(machine.packageDir() / "VOSK_DBG.log"));
}

// A message is a view: only its own characters are written, whatever follows
// them in memory, and a zero byte inside it is one of them.
TEST_F(StorageLog, MessageIsWrittenAsFarAsItsViewGoes) {
    machine.writeFile("voskdebuglog", "");
    openVoskLog();
    const std::string text("part of a longer text");
    // The view covers only "part"; the rest of the string sits right after it in memory and must
    // not appear.
    voskDebugLog("T", 5, std::string_view(text).substr(0, 4));
    // A three-byte view with a zero byte in the middle: the write goes by the view's length, not
    // up to the zero.
    voskDebugLog("T", 6, std::string_view("a\0b", 3));
    closeVoskLog();
    using namespace std::string_literals;
    const std::string log = machine.readFile("VOSK_DBG.log");
    EXPECT_THAT(log, HasSubstr(" : T:5: part\n"));
    // The s literal keeps the embedded zero in the expected std::string; a plain C string would
    // end the expectation at "a".
    EXPECT_THAT(log, ::testing::EndsWith(" : T:6: a\0b\n"s));
}

TEST_F(StorageLog, ConcurrentLinesStayWhole) {
    machine.writeFile("voskdebuglog", "");
    openVoskLog();
    auto writer = [](const char* tag) {
        for (int i = 0; i < 200; ++i) {
            std::string message(100, tag[0]);
            voskDebugLog(tag, static_cast<std::uint32_t>(i), message);
        }
    };
    std::thread a(writer, "A"), b(writer, "B");
    a.join();
    b.join();
    closeVoskLog();
    std::istringstream in(machine.readFile("VOSK_DBG.log"));
    std::string line;
    std::getline(in, line);  // the opening line
    int lines = 0;
    // A line must match as a whole, so two writes spliced into one line, or cut across lines, fail
    // the match.
    static const std::regex whole(R"(\[[-0-9T:]+\] : ([AB]):[0-9]+: (A{100}|B{100}))");
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        // The tag letter must equal the message's letter: an A tag with B text would mean two
        // threads' pieces mixed.
        EXPECT_EQ(m[1].str()[0], m[2].str()[0]);
        ++lines;
    }
    // Two writers at 200 lines each give 400 lines, none lost or merged.
    EXPECT_EQ(lines, 400);
}

class WinPE : public StorageLog {
  protected:
    // Only the machine info is changed. StorageLog has no SetUp of its own, so nothing is skipped
    // by overriding it.
    void SetUp() override {
        simhost::MachineInfo info = machine.machine().info();
        info.winPE = true;
        machine.machine().setInfo(info);
    }
    // The simulated C drive is a folder under the test machine's root.
    std::filesystem::path systemDrive() const { return machine.root() / "machine/drives/C"; }
};

TEST_F(WinPE, DebugLogPathUnderOstrelFolder) {
    ASSERT_TRUE(isWinPE());
    std::filesystem::create_directories(systemDrive() / "OSTREL");
    std::unique_ptr<char[]> path = makeDebugLogPath("VOSK");
    ASSERT_NE(path, nullptr);
    // The path joins the SystemDrive value "C:", \OSTREL\RIXDebugLogs\, the given prefix and an
    // underscore-separated date and time stamp, ending in .log.
    EXPECT_THAT(std::string(path.get()),
                MatchesRegex("C:\\\\OSTREL\\\\RIXDebugLogs\\\\VOSK_[0-9]{4}_[0-9]{2}_[0-9]{2}-"
                             "[0-9]{2}_[0-9]{2}_[0-9]{2}\\.log"));
    // Building the path also creates the RIXDebugLogs folder, not just the name.
    EXPECT_TRUE(std::filesystem::is_directory(systemDrive() / "OSTREL/RIXDebugLogs"));
}

// A WinPE RAM drive starts without "\OSTREL": it is made too, and the log
// is there; standard output, which carries the document, stays untouched.
TEST_F(WinPE, MissingOstrelFolderIsCreated) {
    openVoskLog();
    std::string message = "on a fresh RAM drive";
    voskDebugLog("T", 3, message);
    closeVoskLog();
    auto logs = std::filesystem::directory_iterator(systemDrive() / "OSTREL/RIXDebugLogs");
    ASSERT_NE(logs, std::filesystem::directory_iterator());
    EXPECT_THAT(fileText(logs->path()), HasSubstr("T:3: on a fresh RAM drive\n"));
    EXPECT_EQ(machine.standardOutput(), "");
    EXPECT_EQ(machine.standardError(), "");
}

// A folder that cannot be made is said on standard error, never on standard
// output, and no WinPE log is opened.
TEST_F(WinPE, FolderThatCannotBeMadeIsReportedOnStandardError) {
    struct Case {
        const char* what;
        // The blocker is a plain file sitting where the folder must be created, which makes the
        // creation fail.
        const char* blocker;  // a file where a folder must go
        const char* folder;
    } cases[] = {
        {"\\OSTREL", "OSTREL", "C:\\OSTREL\\"},
        {"\\OSTREL\\RIXDebugLogs", "OSTREL/RIXDebugLogs", "C:\\OSTREL\\RIXDebugLogs\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the whole OSTREL tree first keeps the previous case's blocker from deciding
        // this one.
        std::filesystem::remove_all(systemDrive() / "OSTREL");
        std::filesystem::create_directories((systemDrive() / c.blocker).parent_path());
        std::ofstream(systemDrive() / c.blocker) << "a file";
        // Only what this case adds to standard error is compared, so earlier text does not count.
        const std::size_t said = machine.standardError().size();
        EXPECT_EQ(makeDebugLogPath("VOSK"), nullptr);
        // The message names the folder with a trailing backslash and ends with a space before the
        // newline.
        EXPECT_EQ(machine.standardError().substr(said),
                  "failed to create directory : " + std::string(c.folder) + " \n");
        EXPECT_EQ(machine.standardOutput(), "");
        openVoskLog();
        EXPECT_FALSE(voskLogIsEnabled());
    }
}

TEST_F(WinPE, UnsetSystemDriveGivesEmptyPath) {
    machine.host().setEnvironment("SystemDrive", std::nullopt);
    std::unique_ptr<char[]> path = makeDebugLogPath("VOSK");
    ASSERT_NE(path, nullptr);
    // An unset SystemDrive gives a non-null buffer holding an empty string, not nullptr.
    EXPECT_STREQ(path.get(), "");
}

TEST_F(WinPE, SystemDriveFileTakesOverFromMarkerFile) {
    std::filesystem::create_directories(systemDrive() / "OSTREL");
    machine.writeFile("voskdebuglog", "");
    // Both switches are present, the marker file and WinPE with OSTREL existing, so the marker's
    // file is opened first.
    openVoskLog();
    std::string message = "after opening";
    voskDebugLog("T", 9, message);
    closeVoskLog();
    EXPECT_THAT(machine.readFile("VOSK_DBG.log"), HasSubstr("Debug message logging started.\n"));
    // Only the opening line reaches the marker's file; later lines go to the WinPE file, which has
    // its own opening line.
    EXPECT_THAT(machine.readFile("VOSK_DBG.log"), ::testing::Not(HasSubstr("after opening")));
    auto logs = std::filesystem::directory_iterator(systemDrive() / "OSTREL/RIXDebugLogs");
    ASSERT_NE(logs, std::filesystem::directory_iterator());
    const std::string text = fileText(logs->path());
    EXPECT_THAT(text, HasSubstr("Debug message logging started for WINPE .\n"));
    EXPECT_THAT(text, HasSubstr("T:9: after opening\n"));
}

}  // namespace
