// The storage session against the controller simulator: construction (host
// guards, library install and load), openSession (generation, presence,
// access state with the recovery bypass, session start with its fallback,
// catalogue and detach) and destruction, which must leave the host as found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ControllerMachine.h"
#include "KavelPartition.h"
#include "RegistryGuards.h"
#include "SessionJournal.h"
#include "secureKavel.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// What the helper below reads for a value that is not there.
constexpr host::Dword kValueAbsent = 0xFFFFFFFF;

const std::string kHandlers =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\Handlers";

class KavelSession : public ControllerMachine {
  protected:
    void SetUp() override {
        ControllerMachine::SetUp();
        writePackage();
        prepareRegistry();
        storageLogOn();
    }

    // The guarded keys (addGuardedKeys) and an auto-play handler with values.
    void prepareRegistry() {
        addGuardedKeys();
        addToRegistry({
            {"add", kHandlers + "\\MSOpenFolder", "/v", "Action", "/t", "REG_SZ", "/d",
             "Open folder", "/f"},
            {"add", kHandlers + "\\MSOpenFolder", "/v", "InvokeVerb", "/t", "REG_SZ", "/d", "open",
             "/f"},
        });
    }

    void construct() {
        before = registryText();
        session = std::make_unique<secureKavel>();
    }

    bool open() {
        construct();
        return session->openSession();
    }

    // The session's end: the registry exactly as before and the library
    // uninstalled again by the run that installed it.
    void destroyAndExpectHostRestored() {
        session.reset();
        EXPECT_EQ(registryText(), before);
        EXPECT_FALSE(libraryInstalled());
        EXPECT_THAT(processesLog(), HasSubstr("korainst.bat\" uninstall\"\t"));
    }

    host::Dword dword(host::HKey root, const char* key, const char* name) {
        host::HKey opened = nullptr;
        host::Dword value = 0, size = sizeof value;
        if (machine.host().RegOpenKeyExA(root, key, 0, host::KEY_READ, &opened) != 0) {
            return kValueAbsent;
        }
        if (machine.host().RegQueryValueExA(opened, name, nullptr, nullptr,
                                            reinterpret_cast<host::Byte*>(&value), &size) != 0) {
            value = kValueAbsent;
        }
        machine.host().RegCloseKey(opened);
        return value;
    }

    std::string before;
    std::unique_ptr<secureKavel> session;
};

TEST_F(KavelSession, HealthyControllerOpensTheSessionAndTheEndPutsTheHostBack) {
    construct();
    EXPECT_EQ(getErrorCode(session.get()), 0);
    EXPECT_EQ(session->errorDetail, 0);
    EXPECT_EQ(session->sessionReady, 1);
    EXPECT_EQ(session->kavelKind, 1);
    EXPECT_THAT(processesLog(), HasSubstr("hidden\t"));
    EXPECT_THAT(processesLog(), HasSubstr("korainst.bat\" install\"\t"));
    EXPECT_TRUE(libraryInstalled());

    // Pop-ups and auto-play are off while the session exists.
    EXPECT_EQ(dword(host::HKEY_LOCAL_MACHINE, kErrorModeKey, "ErrorMode"), 2u);
    EXPECT_EQ(dword(host::HKEY_CURRENT_USER, kUserAutoplayKey, "DisableAutoplay"), 1u);
    EXPECT_EQ(dword(host::HKEY_CURRENT_USER, kPoliciesExplorerKey, "NoDriveAutoRun"), 0x3FFFFFFu);
    EXPECT_EQ(dword(host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey, "NoDriveTypeAutoRun"), 0xFFu);
    EXPECT_THAT(registryText(), HasSubstr("\\Handlers\\MSOpenFolderBackup]"));
    EXPECT_THAT(registryText(), Not(HasSubstr("\\Handlers\\MSOpenFolder]")));

    ASSERT_TRUE(session->openSession());
    EXPECT_EQ(session->sessionReady, 1);
    EXPECT_EQ(session->sessionActive, 1);
    EXPECT_NE(session->sessionHandle, 0);
    EXPECT_EQ(session->maxDynamicPartitionSize, 306184192u);
    EXPECT_EQ(generationCache, 1);
    // The healthy controller has KAV001..KAV005 and KAV021..KAV023 in slots 0..7.
    const std::uint16_t numbers[] = {1, 2, 3, 4, 5, 21, 22, 23};
    for (unsigned slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(kavelPartitionTable[numbers[slot]].present, 1) << slot;
        EXPECT_EQ(kavelPartitionTable[numbers[slot]].attachBit, attachBitForSlot(slot)) << slot;
    }
    EXPECT_EQ(kavelPartitionTable[6].present, 0);
    EXPECT_EQ(kavelPartitionTable[0].present, 0);

    destroyAndExpectHostRestored();
    EXPECT_THAT(
        requestNames(),
        ElementsAre("Presence", "TAVIPMGetSystemInfoParameter", "Presence", "AccessState",
                    "BeginKAVELSessionExtended", "Getpartitionindexinfo", "GetPartitionInfo",
                    "GetPartitionInfo", "GetPartitionInfo", "GetPartitionInfo", "GetPartitionInfo",
                    "GetPartitionInfo", "GetPartitionInfo", "GetPartitionInfo", "DetachPartitions",
                    "EndKAVELSession"));
    EXPECT_THAT(requestBytes("BeginKAVELSessionExtended"), ElementsAre("c0 a2 12 02 b0 04 00 00"));
    EXPECT_THAT(requestBytes("DetachPartitions")[0], HasSubstr("00 ff 00 00 00 ff 00 00"));
    std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr(": ..\\..\\common\\source\\SecureKavel:"));
    EXPECT_THAT(log, HasSubstr(": Session started successfully using BeginKAVELSessionExtended "
                               "command\n"));
    EXPECT_THAT(log, HasSubstr(": Kavel Session Handle(1a, 0)\n"));
    EXPECT_THAT(log, HasSubstr(": EndKavelSession succeeded\n"));
    EXPECT_THAT(log, HasSubstr(": secureKavel::~secureKavel() after delete "
                               "m_pNotificationThread \n"));
}

// openSession on controllers that refuse in one way or another.
struct OpenCase {
    const char* name;
    std::vector<std::string> setup;  // cpldrix-sim set KEY VALUE, or none
    std::string rules;               // scenario rules, or empty
    std::string componentId;
    bool opened;
    int lastError;
    int kavelKind;
    std::vector<std::string> logLines;
};

void PrintTo(const OpenCase& c, std::ostream* out) {
    *out << c.name;
}

class OpenSession : public KavelSession, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenSession, ReportsTheOutcomeAndLeavesTheHostAsFound) {
    const OpenCase& c = GetParam();
    writePackage(c.componentId);
    if (!c.setup.empty()) {
        simtool::Args set = {"set"};
        set.insert(set.end(), c.setup.begin(), c.setup.end());
        ASSERT_EQ(sim(set), 0);
    }
    if (!c.rules.empty()) {
        scenario(c.rules);
    }
    EXPECT_EQ(open(), c.opened);
    EXPECT_EQ(session->sessionReady, c.opened ? 1 : 0);
    EXPECT_EQ(session->lastError, c.lastError);
    EXPECT_EQ(session->kavelKind, c.kavelKind);
    std::string log = storageLog();
    for (const std::string& line : c.logLines) {
        EXPECT_THAT(log, HasSubstr(": " + line + "\n"));
    }
    destroyAndExpectHostRestored();
}

// clang-format off
const OpenCase kOpenCases[] = {
    {"PresenceFails", {}, "Presence transport 4", "1234", false, 20, 0,
     {"There is no kavel present on this system."}},
    {"KindCode1IsReduced", {"presence-kind", "1"}, "", "1234", true, 0, 2, {}},
    {"KindCode2IsReduced", {"presence-kind", "2"}, "", "1234", true, 0, 3, {}},
    {"KindCode3IsNone", {"presence-kind", "3"}, "", "1234", false, 0, 0, {}},
    {"AccessState1", {"access-state", "1"}, "", "1234", false, 55, 1,
     {"byPassRecoveryState: Component ID Didn't match for recovery state bypass.",
      "Kavel is disabled."}},
    {"AccessState1WithTheBypassComponent", {"access-state", "1"}, "", "28897", false, 55, 1,
     {"VQ recovery state by pass is true.", "Kavel is disabled."}},
    {"RecoveryStateBypassed", {"access-state", "2"}, "", "28897", true, 0, 1,
     {"byPassRecoveryState: Component ID is 28897",
      "byPassRecoveryState: Component ID Matched for recovery state bypass.",
      "VQ recovery state by pass is true.", "VQ is in recovery state."}},
    {"RecoveryStateLongerComponent", {"access-state", "2"}, "", "288970", false, 55, 1,
     {"byPassRecoveryState: Component ID is 288970", "Kavel is disabled."}},
    {"RecoveryStateShorterComponent", {"access-state", "2"}, "", "2889", false, 55, 1,
     {"Kavel is disabled."}},
    {"AccessStateRequestFails", {}, "AccessState completion 1", "1234", false, 55, 1,
     {"The getKavelAccessState IPMI command failed.", "Kavel is disabled."}},
    {"ExtendedStartFailsPlainStartWorks", {}, "BeginKAVELSessionExtended completion 1", "1234",
     true, 0, 1,
     {"BeginKAVELSessionExtended Error starting session", "BeginKAVELSessionExtended failed",
      "BeginKAVELSessionExt Session failed trying with BeginKavelSession",
      "Session started successfully"}},
    {"BothStartsFailOnHalvik", {},
     "BeginKAVELSessionExtended completion 1\nBeginKAVELSession completion 7\n", "1234", false,
     63, 1, {"Error starting session", "BeginKavelSession failed", "Begin Kavel Session Failed."}},
    {"BothStartsFailOnAnOlderSystem", {"generation", "15"},
     "BeginKAVELSessionExtended completion 1\nBeginKAVELSession completion 7\n", "1234", false,
     5, 1, {"Pre Halvik System", "Begin Kavel Session Failed."}},
    {"GenerationUnknownCountsAsOlder", {},
     "SystemInfo fail 4\nBeginKAVELSessionExtended completion 1\nBeginKAVELSession completion 1\n",
     "1234", false, 5, 1,
     {"GetSystemGeneration : pfnGetSystemInfo failed : Return Code - 4"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, OpenSession, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KavelSession, RecoveryBypassSendsNothingForTheComponentId) {
    ASSERT_EQ(sim({"set", "access-state", "2"}), 0);
    writePackage("28897");
    ASSERT_TRUE(open());
    EXPECT_EQ(session->accessState, 0);
    EXPECT_THAT(requestBytes("AccessState"), ElementsAre("c0 ae 00 00"));
    destroyAndExpectHostRestored();
}

TEST_F(KavelSession, OlderSystemGetsTheSmallDropBoxAndTheCachedGeneration) {
    ASSERT_EQ(sim({"set", "generation", "15"}), 0);
    ASSERT_TRUE(open());
    EXPECT_EQ(generationCache, 0);
    EXPECT_EQ(session->maxDynamicPartitionSize, 30408704u);
    EXPECT_EQ(session->GetSystemGeneration(), 0);
    EXPECT_THAT(storageLog(), HasSubstr(": GetSystemGeneration : Returning Cached Value:0\n"));
    destroyAndExpectHostRestored();
}

TEST_F(KavelSession, SecondStartIsRefusedWhileTheSessionIsOpen) {
    ASSERT_TRUE(open());
    EXPECT_FALSE(session->BeginKavelSession(1200));
    EXPECT_EQ(session->lastError, 29);
    EXPECT_FALSE(session->BeginKavelSessionExtended(1200));
    EXPECT_EQ(session->lastError, 29);
    EXPECT_THAT(storageLog(), HasSubstr(": BeginKAVELSessionExtended Session is already active\n"));
    destroyAndExpectHostRestored();
}

TEST_F(KavelSession, EndWithoutASessionAndAFailedEnd) {
    construct();
    EXPECT_FALSE(session->EndKavelSession());
    EXPECT_EQ(session->lastError, 2);
    EXPECT_THAT(storageLog(), HasSubstr(": No Active Session Found\n"));

    ASSERT_TRUE(session->openSession());
    scenario("EndKAVELSession completion 1");
    EXPECT_FALSE(session->EndKavelSession());
    EXPECT_EQ(session->lastError, 30);
    EXPECT_EQ(session->sessionActive, 1);
    // The destructor tries again, fails again, and still puts the host back.
    destroyAndExpectHostRestored();
    EXPECT_EQ(requestBytes("EndKAVELSession").size(), 2u);
}

// The end runs every step whatever happened to the ones before it: the
// controller refuses to end the session and the first three registry opens of
// the restores fail, yet the library is uninstalled, the handler and ErrorMode
// come back, the log is closed with its last line, and the journal is left
// holding only the session the controller would not end.
TEST_F(KavelSession, EndStepsRunWhateverHappenedBefore) {
    ASSERT_TRUE(open());
    const std::uint16_t handle = session->sessionHandle;
    scenario("EndKAVELSession completion 1");
    simhost::FaultPlan& faults = machine.host().faults();
    faults.fail("RegOpenKeyExA", faults.uses("RegOpenKeyExA") + 1, host::ERROR_ACCESS_DENIED, 3);
    session.reset();

    EXPECT_EQ(faults.fired("RegOpenKeyExA"), 3u);
    const std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr(": EndKavelSession failed\n"));
    EXPECT_THAT(log, HasSubstr(": HKCU Enable Autoplay Failed\n"));
    EXPECT_THAT(log, HasSubstr(": HKLM Enable Autoplay Failed\n"));
    EXPECT_THAT(log, HasSubstr(": Deleting ErrorMode value - Restoring defaults\n"));
    EXPECT_THAT(log, HasSubstr(": secureKavel::~secureKavel() after delete m_pNotificationThread "
                               "\n"));
    EXPECT_THAT(processesLog(), HasSubstr("korainst.bat\" uninstall\"\t"));
    EXPECT_FALSE(libraryInstalled());
    EXPECT_EQ(dword(host::HKEY_LOCAL_MACHINE, kErrorModeKey, "ErrorMode"), kValueAbsent);
    EXPECT_THAT(registryText(), HasSubstr("\\Handlers\\MSOpenFolder]"));
    EXPECT_THAT(registryText(), Not(HasSubstr("MSOpenFolderBackup")));
    // The auto-play values could not be put back (their keys would not open).
    EXPECT_EQ(dword(host::HKEY_CURRENT_USER, kUserAutoplayKey, "DisableAutoplay"), 1u);

    std::optional<SessionJournal> journal = parseSessionJournal(
        fileText(machine.machine().path("drives/C/ProgramData/cpldrix/session.journal")));
    ASSERT_TRUE(journal.has_value());
    EXPECT_EQ(journal->staleSessionHandle, handle);
    EXPECT_EQ(journal->sessionHandle, 0);
    EXPECT_FALSE(journal->settings.errorModeSaved);
    EXPECT_FALSE(journal->settings.autoplaySaved);
    EXPECT_FALSE(journal->libraryInstalled);
}

// The system-information block belongs to the library whatever status came
// with it: it is released after a failure as after a success, and only a
// block that was handed out is released.
struct SystemInfoCase {
    const char* name;
    const char* status;  // TAVIPM_DOUBLE_INFO_STATUS
    const char* generationByte;
    int generation;
    const char* calls;
};

void PrintTo(const SystemInfoCase& c, std::ostream* out) {
    *out << c.name;
}

class SystemInfoBlock : public KavelSession, public ::testing::WithParamInterface<SystemInfoCase> {
  protected:
    void TearDown() override {
        ::unsetenv("TAVIPM_DOUBLE_CALLS");
        ::unsetenv("TAVIPM_DOUBLE_INFO_STATUS");
        ::unsetenv("TAVIPM_DOUBLE_GENERATION");
        KavelSession::TearDown();
    }
};

TEST_P(SystemInfoBlock, IsReleasedWhateverTheStatus) {
    const SystemInfoCase& c = GetParam();
    // The stand-in library, installed before the run: it answers the
    // system-information call and records releases.
    std::filesystem::create_directories(machine.machine().systemDirectory());
    std::filesystem::copy_file(TAVIPM_DOUBLE_PATH,
                               machine.machine().systemDirectory() + "/tavipm64.dll",
                               std::filesystem::copy_options::overwrite_existing);
    machine.setLocalMachineText("SOFTWARE\\Ostrel Computer Corporation\\OstrelKORA\\CurrentVersion",
                                "Version", "4.1.0");
    const std::filesystem::path calls = machine.root() / "library.calls";
    ::setenv("TAVIPM_DOUBLE_CALLS", calls.c_str(), 1);
    ::setenv("TAVIPM_DOUBLE_INFO_STATUS", c.status, 1);
    ::setenv("TAVIPM_DOUBLE_GENERATION", c.generationByte, 1);
    construct();  // loads the stand-in; it has no command function, which this needs not
    EXPECT_EQ(session->GetSystemGeneration(), c.generation);
    EXPECT_EQ(fileText(calls), c.calls);
    session.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SystemInfoBlock,
    ::testing::Values(SystemInfoCase{"LaterGeneration", "0", "16", 1, "info 0\nfree ours\n"},
                      SystemInfoCase{"EarlierGeneration", "0", "15", 0, "info 0\nfree ours\n"},
                      SystemInfoCase{"BlockWithFailure", "4", "16", -1, "info 4\nfree ours\n"},
                      SystemInfoCase{"NoBlockWithFailure", "none:4", "16", -1, "info 4\n"},
                      SystemInfoCase{"NoBlockWithSuccess", "none:0", "16", -1, "info 0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Construction when the access library cannot be had.
struct LibraryCase {
    const char* name;
    int lastError;
    const char* logLine;
};

void PrintTo(const LibraryCase& c, std::ostream* out) {
    *out << c.name;
}

class LibraryFailure : public KavelSession, public ::testing::WithParamInterface<LibraryCase> {
  protected:
    void breakPackage(const std::string& name) {
        namespace fs = std::filesystem;
        fs::path dir = machine.packageDir();
        if (name == "InstallerFilesMissing") {
            fs::remove_all(dir / "kora");
        } else if (name == "LibraryNotLoadable") {
            std::ofstream(dir / "kora" / "tavipm64.dll") << "not a library";
        } else if (name == "LibraryWithoutCommand") {
            writePackage("1234", CPLDRIX_SIM_NO_COMMAND_LIBRARY);
        } else if (name == "InstallerFails") {
            machine.writeFile("korainst.bat", "exit 3\n");
        }
    }
};

TEST_P(LibraryFailure, LeavesTheSessionUnusableAndTheHostAsFound) {
    const LibraryCase& c = GetParam();
    breakPackage(c.name);
    construct();
    EXPECT_EQ(getErrorCode(session.get()), c.lastError);
    EXPECT_EQ(session->errorDetail, 1);
    EXPECT_EQ(session->sessionReady, 0);
    std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr(std::string(": ") + c.logLine));
    EXPECT_THAT(log, HasSubstr(": loadKoraLib failed\n"));
    EXPECT_THAT(log, HasSubstr(": VOSK Library initialization failed\n"));
    EXPECT_THAT(requestNames(), ::testing::IsEmpty());
    session.reset();
    EXPECT_EQ(registryText(), before);
    EXPECT_FALSE(libraryInstalled());
    // A run that did not find the library installed runs the uninstaller.
    EXPECT_THAT(processesLog(), HasSubstr("korainst.bat\" uninstall\"\t"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LibraryFailure,
    ::testing::Values(
        LibraryCase{"InstallerFilesMissing", 16, "Error! Unable to execute korainst install\n"},
        LibraryCase{"InstallerFails", 46, "Error! Unable to execute korainst install\n"},
        LibraryCase{"LibraryNotLoadable", 46, "Error! Unable to load library tavipm32.dll\n"},
        LibraryCase{"LibraryWithoutCommand", 46, "Error! Unable to bind TAVIPMCommand\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KavelSession, InstallerFilesMissingRunNothingAtTheStart) {
    std::filesystem::remove_all(machine.packageDir() / "kora");
    construct();
    EXPECT_THAT(processesLog(), Not(HasSubstr("install\n")));
    session.reset();
    EXPECT_THAT(processesLog(), HasSubstr("korainst.bat\" uninstall\"\t"));
}

TEST_F(KavelSession, FailingUninstallerIsLogged) {
    // Installs as usual, refuses to uninstall.
    std::string installer = machine.readFile("korainst.bat");
    machine.writeFile("real-korainst.bat", installer);
    machine.writeFile("korainst.bat",
                      "[ \"$1\" = uninstall ] && exit 1\nexec /bin/sh \"$(dirname \"$0\")/"
                      "real-korainst.bat\" \"$@\"\n");
    ASSERT_TRUE(open());
    session.reset();
    std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr(": Error! Unable to execute korainst uninstall\n"));
    EXPECT_THAT(log, HasSubstr(": UnInstallIPMI failed\n"));
    EXPECT_THAT(log, HasSubstr(": tavipm32 unloaded successfully\n"));
}

TEST_F(KavelSession, PreinstalledLibraryIsNeitherInstalledNorRemoved) {
    ASSERT_NO_FATAL_FAILURE(addToRegistry(
        {{"add", "HKLM\\SOFTWARE\\Ostrel Computer Corporation\\OstrelKORA\\CurrentVersion", "/v",
          "Version", "/t", "REG_SZ", "/d", "2.0", "/f"}}));
    std::filesystem::copy_file(CPLDRIX_SIM_LIBRARY,
                               machine.machine().systemDirectory() + "/tavipm64.dll");
    // The package's installer files are not needed then.
    std::filesystem::remove_all(machine.packageDir() / "kora");
    std::filesystem::remove(machine.packageDir() / "korainst.bat");
    ASSERT_TRUE(open());
    session.reset();
    EXPECT_EQ(registryText(), before);
    EXPECT_TRUE(libraryInstalled());
    EXPECT_EQ(processesLog(), "");
    EXPECT_THAT(storageLog(), HasSubstr(": KORA was already installed\n"));
}

TEST_F(KavelSession, WithoutTheMarkerFileNothingIsLogged) {
    std::filesystem::remove(machine.packageDir() / "voskdebuglog");
    ASSERT_TRUE(open());
    session.reset();
    EXPECT_FALSE(std::filesystem::exists(machine.packageDir() / "VOSK_DBG.log"));
}

// The boundary every storage operation runs in: what comes out of it for a
// result, a raised status (with and without a clean-up that fails on its
// own) and any other failure, and the lines it logs under its call site.
TEST_F(KavelSession, OperationBoundaryKeepsTheStatusOverItsCleanUp) {
    enum class Body { kReturns, kRaises35, kThrows };
    enum class CleanUp { kNone, kSetsItsOwnCode, kThrows };
    struct Case {
        const char* what;
        Body body;
        CleanUp cleanUp;
        int result;
        int lastError;
        int cleanUpCalledWith;  // -1: not called
        std::vector<std::string> lines;
    } cases[] = {
        {"a result passes through", Body::kReturns, CleanUp::kNone, 3, 9, -1, {}},
        {"a raised status", Body::kRaises35, CleanUp::kNone, -1, 35, 35, {"7: on status"}},
        {"a clean-up that leaves its own code",
         Body::kRaises35,
         CleanUp::kSetsItsOwnCode,
         -1,
         35,
         35,
         {"7: on status"}},
        {"a clean-up that fails",
         Body::kRaises35,
         CleanUp::kThrows,
         -1,
         35,
         35,
         {"7: on status", "7: VOSK internal error"}},
        {"any other failure",
         Body::kThrows,
         CleanUp::kNone,
         -1,
         31,
         -1,
         {"7: on internal", "7: VOSK internal error"}},
    };
    construct();
    const std::string tag = "BoundaryProbe:";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t logBefore = storageLog().size();
        session->lastError = 9;
        int cleanUpCalledWith = -1;
        const int result = session->operationBoundary(
            "BoundaryProbe", 7, {"on status", "on internal"}, -1,
            [&]() -> int {
                if (c.body == Body::kRaises35) {
                    raiseKavelStatus(StorageStatus::kDropBoxNotConfirmed);
                }
                if (c.body == Body::kThrows) {
                    throw std::runtime_error("not a status");
                }
                return 3;
            },
            [&](StorageStatus code) {
                cleanUpCalledWith = toByte(code);
                if (c.cleanUp == CleanUp::kSetsItsOwnCode) {
                    session->lastError = 2;
                }
                if (c.cleanUp == CleanUp::kThrows) {
                    throw std::runtime_error("clean-up failed");
                }
            });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(session->lastError, c.lastError);
        EXPECT_EQ(cleanUpCalledWith, c.cleanUpCalledWith);
        // The lines this case added, from the line number on.
        std::vector<std::string> lines;
        std::istringstream added(storageLog().substr(logBefore));
        for (std::string line; std::getline(added, line);) {
            const std::size_t at = line.find(tag);
            ASSERT_NE(at, std::string::npos) << line;
            lines.push_back(line.substr(at + tag.size()));
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// A result without a failure value of its own fails with its empty value.
TEST_F(KavelSession, OperationBoundaryFailsWithTheEmptyResult) {
    construct();
    EXPECT_FALSE(session->operationBoundary(
        "BoundaryProbe", 1, {}, []() -> bool { throw std::runtime_error("not a status"); }));
    EXPECT_EQ(session->lastError, 31);
    EXPECT_EQ(
        session->operationBoundary("BoundaryProbe", 1, {},
                                   []() -> int { raiseKavelStatus(StorageStatus::kNoKavel); }),
        0);
    EXPECT_EQ(session->lastError, 20);
}

TEST(SessionObject, MissingObjectIsReported) {
    EXPECT_EQ(getErrorCode(nullptr), 17);
}

}  // namespace
