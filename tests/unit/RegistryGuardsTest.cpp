// The registry guards on the simulated registry: what the constructor's steps
// change, and that the destructor's steps put back exactly what was there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "FileText.h"
#include "FreshStorageContext.h"
#include "RegistryGuards.h"
#include "RegistryValues.h"
#include "TestMachine.h"
#include "VoskLog.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

void createKeyOn(host::Host& h, host::HKey root, const std::string& path) {
    host::HKey key = nullptr;
    ASSERT_EQ(h.RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, host::KEY_ALL_ACCESS, nullptr,
                                &key, nullptr),
              0);
    (void)h.RegCloseKey(key);  // test clean-up
}

const std::string kMachineHandlers = std::string("HKEY_LOCAL_MACHINE\\") + kAutoplayHandlersKey;
const std::string kWowHandlers =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
    "AutoplayHandlers\\Handlers";

class RegistryGuards : public ::testing::Test {
  protected:
    void SetUp() override {
        machine.writeFile("voskdebuglog", "");
        openVoskLog();
        for (const char* key : {kUserAutoplayKey, kPoliciesExplorerKey}) {
            createKey(host::HKEY_CURRENT_USER, key);
        }
        createKey(host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey);
        createKey(host::HKEY_LOCAL_MACHINE, kErrorModeKey);
        setString(host::HKEY_LOCAL_MACHINE, handler("MSOpenFolder"), "Action", "Open folder");
        setString(host::HKEY_LOCAL_MACHINE, handler("MSOpenFolder"), "Provider", "Explorer");
    }
    void TearDown() override { closeVoskLog(); }

    static std::string handler(const std::string& name) {
        return std::string(kAutoplayHandlersKey) + "\\" + name;
    }

    void createKey(host::HKey root, const std::string& path) {
        host::HKey key = nullptr;
        ASSERT_EQ(h().RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, host::KEY_ALL_ACCESS,
                                      nullptr, &key, nullptr),
                  0);
        (void)h().RegCloseKey(key);  // test clean-up
    }

    void setValue(host::HKey root, const std::string& path, const char* name, host::Dword type,
                  const std::vector<host::Byte>& data) {
        setRegistryValue(h(), root, path, name, type, data);
    }
    void setString(host::HKey root, const std::string& path, const char* name,
                   const std::string& text) {
        std::vector<host::Byte> data(text.begin(), text.end());
        data.push_back(0);
        setValue(root, path, name, host::REG_SZ, data);
    }
    void setDword(host::HKey root, const std::string& path, const char* name, host::Dword value) {
        setValue(root, path, name, host::REG_DWORD,
                 {static_cast<host::Byte>(value), static_cast<host::Byte>(value >> 8),
                  static_cast<host::Byte>(value >> 16), static_cast<host::Byte>(value >> 24)});
    }

    std::string registry() { return fileText(machine.machine().registryFile()); }

    // The session constructor's host changes and its destructor's restores.
    void guard() { changeHostForSession(); }
    void restore() { putHostBack(); }

    host::Host& h() { return machine.host(); }
    std::string log() const { return machine.readFile("VOSK_DBG.log"); }

    TestMachine machine;
    FreshStorageContext context;
};

TEST_F(RegistryGuards, MachineWithoutValuesGetsThemForTheRunAndLosesThemAfter) {
    std::string before = registry();
    guard();
    std::string during = registry();
    EXPECT_THAT(during, HasSubstr("\"ErrorMode\"=REG_DWORD:0x00000002"));
    EXPECT_THAT(during, HasSubstr("\"DisableAutoplay\"=REG_DWORD:0x00000001"));
    EXPECT_THAT(during, HasSubstr("\"NoDriveAutoRun\"=REG_DWORD:0x03ffffff"));
    EXPECT_THAT(during, HasSubstr("\"NoDriveTypeAutoRun\"=REG_DWORD:0x000000ff"));
    EXPECT_THAT(during, HasSubstr(kMachineHandlers + "\\MSOpenFolderBackup]"));
    EXPECT_THAT(during, Not(HasSubstr(kMachineHandlers + "\\MSOpenFolder]")));
    restore();
    EXPECT_EQ(registry(), before);
    std::string text = log();
    EXPECT_THAT(text, HasSubstr(": ErrorModePopup Value not found.\n"));
    EXPECT_THAT(text, HasSubstr(": ErrorModePopup Value set to 0x02\n"));
    EXPECT_THAT(text, HasSubstr(": Deleting the value - Restoring defaults\n"));
    EXPECT_THAT(text, HasSubstr(": Deleting ErrorMode value - Restoring defaults\n"));
}

TEST_F(RegistryGuards, MachineWithEveryValueGetsThemBack) {
    setDword(host::HKEY_CURRENT_USER, kUserAutoplayKey, "DisableAutoplay", 0);
    setDword(host::HKEY_CURRENT_USER, kPoliciesExplorerKey, "NoDriveTypeAutoRun", 0x91);
    setDword(host::HKEY_CURRENT_USER, kPoliciesExplorerKey, "NoDriveAutoRun", 4);
    setDword(host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey, "NoDriveAutoRun", 8);
    setDword(host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey, "NoDriveTypeAutoRun", 0x95);
    setDword(host::HKEY_LOCAL_MACHINE, kErrorModeKey, "ErrorMode", 0);
    std::string before = registry();
    guard();
    EXPECT_EQ(savedHostSettings().errorMode, (SavedValue{true, host::REG_DWORD, {0, 0, 0, 0}}));
    EXPECT_EQ(savedHostSettings().machineNoDriveTypeAutoRun,
              (SavedValue{true, host::REG_DWORD, {0x95, 0, 0, 0}}));
    restore();
    EXPECT_EQ(registry(), before);
    std::string text = log();
    EXPECT_THAT(text, HasSubstr(": ErrorModePopup Value found in registry\n"));
    EXPECT_THAT(text, HasSubstr(": Restoring default value for pop-control registry\n"));
    EXPECT_THAT(text, HasSubstr(": Restoring default value for hkcu nodrive autorun pop-up "
                                "control registry\n"));
    EXPECT_THAT(text, HasSubstr(": Restoring default value for hklm pop-up control registry\n"));
    EXPECT_THAT(text, HasSubstr(": Resetting Application/System pop-up messages suppress "
                                "control registry\n"));
}

// Whatever each guarded value held before the run it holds after it, byte
// for byte: a DWORD whose data is 0xFFFFFFFF is not mistaken for "absent",
// and a value of another type comes back with its type and all its bytes.
// While the run lasts ErrorMode is the DWORD 2 whatever it was before.
struct PriorValue {
    const char* name;
    bool exists;
    host::Dword type;
    std::vector<host::Byte> data;
};

void PrintTo(const PriorValue& c, std::ostream* out) {
    *out << c.name;
}

class GuardedValue : public RegistryGuards, public ::testing::WithParamInterface<PriorValue> {};

TEST_P(GuardedValue, ComesBackExactly) {
    const PriorValue& c = GetParam();
    struct Location {
        host::HKey root;
        const char* key;
        const char* name;
    };
    const Location guarded[] = {
        {host::HKEY_CURRENT_USER, kUserAutoplayKey, "DisableAutoplay"},
        {host::HKEY_CURRENT_USER, kPoliciesExplorerKey, "NoDriveTypeAutoRun"},
        {host::HKEY_CURRENT_USER, kPoliciesExplorerKey, "NoDriveAutoRun"},
        {host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey, "NoDriveTypeAutoRun"},
        {host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey, "NoDriveAutoRun"},
        {host::HKEY_LOCAL_MACHINE, kErrorModeKey, "ErrorMode"},
    };
    if (c.exists) {
        for (const Location& at : guarded) {
            setValue(at.root, at.key, at.name, c.type, c.data);
        }
    }
    const std::string before = registry();
    guard();
    const std::string during = registry();
    EXPECT_THAT(during, HasSubstr("\"ErrorMode\"=REG_DWORD:0x00000002"));
    EXPECT_THAT(during, HasSubstr("\"NoDriveAutoRun\"=REG_DWORD:0x03ffffff"));
    restore();
    EXPECT_EQ(registry(), before);
    EXPECT_THAT(log(), HasSubstr(c.exists ? ": ErrorModePopup Value found in registry\n"
                                          : ": ErrorModePopup Value not found.\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, GuardedValue,
    ::testing::Values(PriorValue{"Absent", false, 0, {}},
                      PriorValue{"DwordZero", true, host::REG_DWORD, {0, 0, 0, 0}},
                      PriorValue{"DwordAllOnes", true, host::REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
                      PriorValue{"Text", true, host::REG_SZ, {'o', 'f', 'f', 0}},
                      PriorValue{"Binary", true, host::REG_BINARY, {1, 0, 0xFF, 0x80, 7, 9}},
                      PriorValue{"EmptyBinary", true, host::REG_BINARY, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryGuards, MissingHandlerStaysMissingAndNoBackupAppears) {
    host::HKey handlers = nullptr;
    ASSERT_EQ(h().RegOpenKeyExA(host::HKEY_LOCAL_MACHINE, kAutoplayHandlersKey, 0,
                                host::KEY_ALL_ACCESS, &handlers),
              0);
    ASSERT_EQ(h().RegDeleteKeyExA(handlers, "MSOpenFolder", 0, 0), 0);
    (void)h().RegCloseKey(handlers);  // test clean-up
    std::string before = registry();
    guard();
    EXPECT_THAT(registry(), Not(HasSubstr("MSOpenFolderBackup")));
    restore();
    EXPECT_EQ(registry(), before);
}

// A 64-bit Windows keeps a separate 32-bit handler key under WOW6432Node. The
// key moved aside is the one that was copied; the 32-bit one is not touched.
TEST_F(RegistryGuards, HandlerIsMovedInTheViewItWasCopiedFrom) {
    setString(host::HKEY_LOCAL_MACHINE,
              "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
              "AutoplayHandlers\\Handlers\\MSOpenFolder",
              "Action", "32-bit handler");
    std::string before = registry();
    guard();
    std::string during = registry();
    EXPECT_THAT(during, Not(HasSubstr(kMachineHandlers + "\\MSOpenFolder]")));
    EXPECT_THAT(during, HasSubstr(kWowHandlers + "\\MSOpenFolder]"));
    EXPECT_THAT(during, HasSubstr("32-bit handler"));
    restore();
    EXPECT_EQ(registry(), before);
}

// Handler values larger than the first 1024-byte buffer, and subkeys.
TEST_F(RegistryGuards, LargeValuesAndSubkeysSurviveTheMove) {
    std::vector<host::Byte> large(3000);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<host::Byte>(i * 7);
    }
    setValue(host::HKEY_LOCAL_MACHINE, handler("MSOpenFolder"), "Blob", host::REG_BINARY, large);
    setString(host::HKEY_LOCAL_MACHINE, handler("MSOpenFolder\\Shell\\Open"), "Verb", "open");
    setDword(host::HKEY_LOCAL_MACHINE, handler("MSOpenFolder\\Shell"), "Order", 3);
    std::string before = registry();
    guard();
    std::string during = registry();
    EXPECT_THAT(during, Not(HasSubstr(kMachineHandlers + "\\MSOpenFolder]")));
    EXPECT_THAT(during, Not(HasSubstr(kMachineHandlers + "\\MSOpenFolder\\")));
    EXPECT_THAT(during, HasSubstr(kMachineHandlers + "\\MSOpenFolderBackup\\Shell\\Open]"));
    restore();
    EXPECT_EQ(registry(), before);
}

TEST_F(RegistryGuards, CopyReportsTheErrorThatEndedIt) {
    host::HKey source = nullptr, handlers = nullptr;
    ASSERT_EQ(h().RegOpenKeyExA(host::HKEY_LOCAL_MACHINE, handler("MSOpenFolder").c_str(), 0,
                                host::KEY_READ, &source),
              0);
    ASSERT_EQ(h().RegOpenKeyExA(host::HKEY_LOCAL_MACHINE, kAutoplayHandlersKey, 0,
                                host::KEY_ALL_ACCESS, &handlers),
              0);
    simhost::FaultPlan& faults = machine.host().faults();
    faults.fail("RegSetValueExA", faults.uses("RegSetValueExA") + 2, host::ERROR_ACCESS_DENIED);
    EXPECT_EQ(copyRegistryKey(source, handlers, "Copy"), 5);
    faults.fail("RegCreateKeyExA", faults.uses("RegCreateKeyExA") + 1, host::ERROR_ACCESS_DENIED);
    EXPECT_EQ(copyRegistryKey(source, handlers, "Other"), 5);
    EXPECT_THAT(registry(), Not(HasSubstr("\\Other]")));
    (void)h().RegCloseKey(source);    // test clean-up
    (void)h().RegCloseKey(handlers);  // test clean-up
    EXPECT_EQ(machine.host().faults().fired("RegSetValueExA"), 1u);
    EXPECT_EQ(machine.host().faults().fired("RegCreateKeyExA"), 1u);
}

// A handler that could not be copied whole stays where it is, and the
// partial backup is folded back at the end.
TEST_F(RegistryGuards, FailedBackupKeepsTheHandler) {
    std::string before = registry();
    suppressErrorPopups();
    saveAutoplayDefaults();
    disableAutoplay();
    int writesSoFar = static_cast<int>(machine.host().faults().uses("RegSetValueExA"));
    machine.host().faults().fail("RegSetValueExA", writesSoFar + 2, host::ERROR_ACCESS_DENIED);
    backupAutoplayHandler();
    EXPECT_THAT(registry(), HasSubstr(kMachineHandlers + "\\MSOpenFolder]"));
    restore();
    EXPECT_EQ(registry(), before);
    EXPECT_EQ(machine.host().faults().fired("RegSetValueExA"), 1u);
}

TEST_F(RegistryGuards, FailedWritesAndOpensAreLogged) {
    machine.host().faults().fail("RegSetValueExA", 1, host::ERROR_ACCESS_DENIED, 0);
    machine.host().faults().fail("RegCreateKeyExA", 1, host::ERROR_ACCESS_DENIED, 0);
    guard();
    std::string text = log();
    EXPECT_THAT(text, HasSubstr(": Failed - ErrorModePopup Value 0x02 not set\n"));
    EXPECT_THAT(text, HasSubstr(": HKCU - Creating or opening registry  for disabling Autorun "
                                "failed\n"));
    EXPECT_THAT(text, HasSubstr(": HKLM - Creating or opening registry  for disabling Autorun "
                                "failed\n"));
    EXPECT_THAT(text, HasSubstr(": Failed - Disabling pop-control registry - NoDriveAutoRun\n"));
    EXPECT_THAT(text,
                HasSubstr(": Failed - Disabling pop-control registry - NoDriveTypeAutoRun\n"));
    EXPECT_GT(machine.host().faults().fired("RegSetValueExA"), 0u);
    EXPECT_GT(machine.host().faults().fired("RegCreateKeyExA"), 0u);
}

TEST_F(RegistryGuards, MissingKeysAreCreatedVolatileForReading) {
    TestMachine bare;
    bare.writeFile("voskdebuglog", "");
    closeVoskLog();
    openVoskLog();
    saveAutoplayDefaults();
    EXPECT_THAT(fileText(bare.machine().registryFile()),
                HasSubstr("\\Explorer\\AutoplayHandlers] volatile"));
    disableAutoplay();
    restoreAutoplay();
    restoreErrorMode();
    EXPECT_THAT(bare.readFile("VOSK_DBG.log"), Not(HasSubstr("Enable Autoplay Failed")));
}

// Keys missing before the run are made volatile for it; left behind they
// would keep anybody from making a lasting key below them until the next
// reboot. They go again at the end once empty; one that someone else has put
// something into meanwhile stays, with the keys above it.
TEST_F(RegistryGuards, KeysTheRunCreatedGoAgainOnceEmpty) {
    for (const bool usedMeanwhile : {false, true}) {
        SCOPED_TRACE(usedMeanwhile ? "used meanwhile" : "left alone");
        TestMachine bare;
        bare.writeFile("voskdebuglog", "");
        closeVoskLog();
        openVoskLog();
        beginHostChanges();
        const std::string before = fileText(bare.machine().registryFile());

        ASSERT_TRUE(changeHost(saveAutoplayDefaults));
        ASSERT_TRUE(changeHost(disableAutoplay));
        bool policiesCreated = false;
        for (const CreatedKey& key : createdHostKeys()) {
            policiesCreated = policiesCreated || (key.root == host::HKEY_CURRENT_USER &&
                                                  key.path == kPoliciesExplorerKey);
        }
        ASSERT_TRUE(policiesCreated);
        if (usedMeanwhile) {
            setRegistryValue(bare.host(), host::HKEY_CURRENT_USER, kPoliciesExplorerKey,
                             "NoViewContextMenu", host::REG_DWORD, {1, 0, 0, 0});
        }
        putHostBack();

        const std::string after = fileText(bare.machine().registryFile());
        const std::string kept = "Registry key created for the run kept, it is in use: ";
        if (!usedMeanwhile) {
            // The bare machine had no keys at all: every one made is gone.
            EXPECT_THAT(before, Not(HasSubstr("SOFTWARE")));
            EXPECT_THAT(after, Not(HasSubstr("SOFTWARE")));
            // Nothing volatile is left to refuse a lasting key below it.
            host::HKey lasting = nullptr;
            const std::string below = std::string(kPoliciesExplorerKey) + "\\NonDriveTypes";
            EXPECT_EQ(bare.host().RegCreateKeyExA(host::HKEY_CURRENT_USER, below.c_str(), 0,
                                                  nullptr, host::REG_OPTION_NON_VOLATILE,
                                                  host::KEY_ALL_ACCESS, nullptr, &lasting, nullptr),
                      0);
            (void)bare.host().RegCloseKey(lasting);  // test clean-up
            EXPECT_THAT(bare.readFile("VOSK_DBG.log"), Not(HasSubstr(kept)));
        } else {
            EXPECT_THAT(after, HasSubstr("NoViewContextMenu"));
            EXPECT_THAT(bare.readFile("VOSK_DBG.log"),
                        HasSubstr(kept + std::string(kPoliciesExplorerKey) + "\n"));
            // The machine's keys the run created and nobody used are gone.
            host::HKey machinePolicies = nullptr;
            EXPECT_EQ(bare.host().RegOpenKeyExA(host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey, 0,
                                                host::KEY_READ, &machinePolicies),
                      static_cast<host::Long>(host::ERROR_FILE_NOT_FOUND));
        }
        EXPECT_THAT(bare.readFile("VOSK_DBG.log"),
                    HasSubstr(": Registry key created for the run removed: "));
        closeVoskLog();
    }
}

// The console control handler puts the host back on a thread of its own. A
// change under way finishes first and is put back with the rest; after the
// restore nothing more is changed, and the session's own end restores
// nothing twice.
std::thread* restorer = nullptr;

TEST_F(RegistryGuards, RestoreFromAnotherThreadWaitsForTheChangeUnderWay) {
    setDword(host::HKEY_LOCAL_MACHINE, kErrorModeKey, "ErrorMode", 0);
    const std::string before = registry();
    ASSERT_TRUE(changeHost([] {
        restorer = new std::thread(putHostBack);
        // Gives a restore that would not wait its chance to run first; the
        // verdict does not depend on which thread gets there first.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        suppressErrorPopups();
        saveAutoplayDefaults();
        disableAutoplay();
        backupAutoplayHandler();
    }));
    restorer->join();
    delete restorer;
    restorer = nullptr;
    EXPECT_EQ(registry(), before);

    EXPECT_FALSE(changeHost(disableAutoplay));
    EXPECT_EQ(registry(), before);
    putHostBack();
    const std::string text = log();
    const std::string restored =
        "Resetting Application/System pop-up messages suppress control registry\n";
    EXPECT_EQ(text.find(restored), text.rfind(restored));
    EXPECT_NE(text.find(restored), std::string::npos);
}

// The removable-disk deny-write policy for the read-back window: set in the
// 64-bit view whatever was there, and put back exactly, with the keys made for
// it removed again (the machine's RemovableStorageDevices key included when
// the run made it). The session's end puts it back too.
TEST_F(RegistryGuards, RemovableWritePolicyIsSetAndPutBackExactly) {
    const std::string policies = "SOFTWARE\\Policies\\Microsoft\\Windows";
    struct Case {
        const char* what;
        bool keyExists;
        bool valueExists;
        host::Dword type;
        std::vector<host::Byte> data;
        bool byEnd;  // put back by the session's end rather than allowRemovableWrites
    };
    const Case cases[] = {
        {"no key at all", false, false, 0, {}, false},
        {"key without the value", true, false, 0, {}, false},
        {"value 0", true, true, host::REG_DWORD, {0, 0, 0, 0}, false},
        {"value 1 already", true, true, host::REG_DWORD, {1, 0, 0, 0}, true},
        {"value of another type", true, true, host::REG_SZ, {'n', 'o', 0}, true},
        {"no key, put back by the end", false, false, 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine bare;
        bare.writeFile("voskdebuglog", "");
        FreshStorageContext fresh;
        openVoskLog();
        setRegistryValue(bare.host(), host::HKEY_LOCAL_MACHINE, policies, "Other", host::REG_DWORD,
                         {1, 0, 0, 0});
        if (c.keyExists) {
            createKeyOn(bare.host(), host::HKEY_LOCAL_MACHINE, kRemovableDiskPolicyKey);
        }
        if (c.valueExists) {
            setRegistryValue(bare.host(), host::HKEY_LOCAL_MACHINE, kRemovableDiskPolicyKey,
                             kRemovableDenyWriteValue, c.type, c.data);
        }
        const std::string before = fileText(bare.machine().registryFile());
        beginHostChanges();

        ASSERT_TRUE(denyRemovableWrites());
        const std::string during = fileText(bare.machine().registryFile());
        const std::string key = "[HKEY_LOCAL_MACHINE\\" + std::string(kRemovableDiskPolicyKey) +
                                (c.keyExists ? "]\n" : "] volatile\n");
        ASSERT_THAT(during, HasSubstr(key));
        EXPECT_THAT(during.substr(during.find(key)),
                    ::testing::StartsWith(key + "\"Deny_Write\"=REG_DWORD:0x00000001\n"));
        EXPECT_THAT(during, Not(HasSubstr("WOW6432Node")));

        if (c.byEnd) {
            putHostBack();
        } else {
            allowRemovableWrites();
            allowRemovableWrites();  // a second call finds nothing more to do
        }
        EXPECT_EQ(fileText(bare.machine().registryFile()), before);
        EXPECT_FALSE(savedHostSettings().removableDenyWriteSaved);
        const std::string text = bare.readFile("VOSK_DBG.log");
        EXPECT_THAT(text, HasSubstr(": Removable-disk write policy set: writes to removable disks "
                                    "are refused\n"));
        EXPECT_THAT(text, HasSubstr(c.valueExists ? ": Removable-disk write policy put back as it "
                                                    "was\n"
                                                  : ": Removable-disk write policy removed again, "
                                                    "it was not set before\n"));
        EXPECT_EQ(text.find("put back"), text.rfind("put back"));
        closeVoskLog();
    }
}

// A policy that cannot be journaled or set is not left set: false, logged,
// and the registry as it was. After the session's end it is not set again.
TEST_F(RegistryGuards, RemovableWritePolicyThatCannotBeSetLeavesNothing) {
    struct Case {
        const char* function;
        const char* line;
    };
    const Case cases[] = {
        {"openFileBuffer",
         ": Failed - removable-disk write policy not set, the session journal "
         "cannot be written\n"},
        {"RegCreateKeyExA", ": Failed - setting the removable-disk write policy, error 5\n"},
        {"RegSetValueExA", ": Failed - setting the removable-disk write policy, error 5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        beginHostChanges();
        const std::string before = registry();
        auto& faults = machine.host().faults();
        faults.fail(c.function, faults.uses(c.function) + 1, host::ERROR_ACCESS_DENIED);
        EXPECT_FALSE(denyRemovableWrites());
        EXPECT_EQ(faults.fired(c.function), 1u);
        EXPECT_EQ(registry(), before);
        EXPECT_THAT(log(), HasSubstr(c.line));
        EXPECT_FALSE(savedHostSettings().removableDenyWriteSaved);
        faults.clear();
    }
    putHostBack();
    EXPECT_FALSE(denyRemovableWrites());
    EXPECT_THAT(log(), HasSubstr(": Failed - removable-disk write policy not set, the host is put "
                                 "back already\n"));
}

// A restore before anything was saved deletes nothing that was there.
TEST_F(RegistryGuards, EarlyRestoreLeavesUnsavedValuesAlone) {
    setDword(host::HKEY_LOCAL_MACHINE, kErrorModeKey, "ErrorMode", 0);
    setDword(host::HKEY_CURRENT_USER, kUserAutoplayKey, "DisableAutoplay", 0);
    const std::string before = registry();
    putHostBack();
    EXPECT_EQ(registry(), before);
}

}  // namespace
