// The session journal: what a run killed after its first registry change
// leaves for the next run, and how the next run puts the host back from it
// before it saves anything itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileText.h"
#include "FreshStorageContext.h"
#include "host/files.h"
#include "RegistryGuards.h"
#include "RegistryValues.h"
#include "SessionJournal.h"
#include "TestMachine.h"
#include "VoskLog.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A bare simulated machine makes a hive's root the first time a key is made
// below it, and keeps it: it is no key a run made.
std::string withoutHiveRoots(std::string text) {
    for (const char* root : {"[HKEY_CURRENT_USER] volatile\n", "[HKEY_LOCAL_MACHINE] volatile\n"}) {
        const std::size_t at = text.find(root);
        if (at != std::string::npos) {
            text.erase(at, std::string(root).size());
        }
    }
    return text;
}

class Journal : public ::testing::Test {
  protected:
    void SetUp() override {
        machine.writeFile("voskdebuglog", "");
        openVoskLog();
        setValue(host::HKEY_CURRENT_USER, kUserAutoplayKey, "DisableAutoplay", host::REG_DWORD,
                 {0xFF, 0xFF, 0xFF, 0xFF});
        setValue(host::HKEY_CURRENT_USER, kPoliciesExplorerKey, "NoDriveAutoRun", host::REG_BINARY,
                 {1, 2, 3});
        setValue(host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey, "NoDriveTypeAutoRun",
                 host::REG_DWORD, {0x95, 0, 0, 0});
        setValue(host::HKEY_LOCAL_MACHINE, kErrorModeKey, "ErrorMode", host::REG_SZ, {'1', 0});
        setValue(host::HKEY_LOCAL_MACHINE, std::string(kAutoplayHandlersKey) + "\\MSOpenFolder",
                 "Action", host::REG_SZ, {'o', 'p', 'e', 'n', 0});
    }
    void TearDown() override { closeVoskLog(); }

    void setValue(host::HKey root, const std::string& path, const char* name, host::Dword type,
                  const std::vector<host::Byte>& data) {
        setRegistryValue(h(), root, path, name, type, data);
    }

    // The constructor's host changes; the journal is written on the way.
    void guard() { changeHostForSession(); }
    // The session destructor's restores and the journal's end after them.
    void restore() {
        putHostBack();
        finishSessionJournal(0);
    }
    // What a kill takes: everything the process held.
    void kill() {
        context.renew();
        openVoskLog();
    }

    std::string registry() { return fileText(machine.machine().registryFile()); }
    void restoreRegistryText(const std::string& text) {
        std::ofstream(machine.machine().registryFile(), std::ios::trunc) << text;
    }
    std::filesystem::path journalFile() {
        return machine.machine().path("drives/C/ProgramData/cpldrix/session.journal");
    }
    std::string log() const { return machine.readFile("VOSK_DBG.log"); }
    host::Host& h() { return machine.host(); }

    TestMachine machine;
    FreshStorageContext context;
};

TEST_F(Journal, NextRunPutsBackWhatAKilledRunChanged) {
    const std::string before = registry();
    guard();
    sessionJournalState().sessionHandle = 0x1a;
    ASSERT_TRUE(writeSessionJournal());
    ASSERT_TRUE(std::filesystem::exists(journalFile()));
    ASSERT_NE(registry(), before);

    kill();
    repairInterruptedRun();
    EXPECT_EQ(registry(), before);
    EXPECT_FALSE(std::filesystem::exists(journalFile()));
    EXPECT_EQ(sessionJournalState().staleSessionHandle, 0x1a);
    const std::string text = log();
    EXPECT_THAT(text,
                HasSubstr(": Restored HKLM-ErrorMode as it was before the interrupted run\n"));
    EXPECT_THAT(text, HasSubstr(": Restored HKCU-NoDriveTypeAutoRun (absent before the "
                                "interrupted run)\n"));
    EXPECT_THAT(text, HasSubstr(": Controller session 001a of the interrupted run is ended once "
                                "the library is loaded\n"));

    // The next run then saves the values of before the killed run and
    // leaves them so; its session ends the old one (openSession does).
    guard();
    sessionJournalState().staleSessionHandle = 0;
    restore();
    EXPECT_EQ(registry(), before);
    EXPECT_FALSE(std::filesystem::exists(journalFile()));
}

// Killed between saving ErrorMode and reading the auto-play values: the
// journal names ErrorMode only, and the auto-play values (not yet changed)
// are left alone.
TEST_F(Journal, KillAfterTheFirstChangeRepairsOnlyThatOne) {
    suppressErrorPopups();
    ASSERT_THAT(registry(), HasSubstr("\"ErrorMode\"=REG_DWORD:0x00000002"));
    setValue(host::HKEY_CURRENT_USER, kUserAutoplayKey, "DisableAutoplay", host::REG_DWORD,
             {5, 0, 0, 0});  // the user changes it meanwhile
    kill();
    repairInterruptedRun();
    EXPECT_THAT(registry(), HasSubstr("\"ErrorMode\"=REG_SZ:\"1\""));
    EXPECT_THAT(registry(), HasSubstr("\"DisableAutoplay\"=REG_DWORD:0x00000005"));
    EXPECT_THAT(log(), Not(HasSubstr("HKCU-DisableAutoplay")));
}

// A journal that is not whole is never acted on: it is logged and removed,
// and the registry is left as it is.
TEST_F(Journal, UnreadableJournalIsIgnoredAndRemoved) {
    guard();
    std::string whole = fileText(journalFile());
    ASSERT_THAT(whole, HasSubstr("\nend\n"));
    const std::string during = registry();
    std::filesystem::resize_file(journalFile(), whole.size() - 4);  // cut before "end"
    kill();
    repairInterruptedRun();
    EXPECT_EQ(registry(), during);
    EXPECT_FALSE(std::filesystem::exists(journalFile()));
    EXPECT_THAT(log(), HasSubstr(": Session journal unreadable - ignored and removed\n"));
}

// The journal is replayed into the machine's registry, so only a journal of
// a run we trust is: one owned by SYSTEM, the Administrators or this run's own
// account. Any other (a standard user can make the folder before any run and
// put a journal there) is logged, removed and not acted on; so is one whose
// owner cannot be read.
TEST_F(Journal, OnlyAJournalOfATrustedOwnerIsReplayed) {
    struct Case {
        const char* what;
        const char* owner;  // null: the owner cannot be read
        bool replayed;
    };
    const Case cases[] = {
        {"written by an administrator's run", simhost::sid::kAdministrators, true},
        {"written by a run as SYSTEM", simhost::sid::kSystem, true},
        {"written by this run's own account", simhost::sid::kAdministratorAccount, true},
        {"planted by a standard user", simhost::sid::kUserAccount, false},
        {"owner unreadable", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = registry();
        guard();
        const std::string during = registry();
        kill();
        const std::size_t logStart = log().size();
        const std::string journal = "C:\\ProgramData\\cpldrix\\session.journal";
        if (c.owner != nullptr) {
            ASSERT_TRUE(machine.host().setFileOwner(journal, c.owner));
        } else {
            machine.host().faults().fail("GetNamedSecurityInfoA",
                                         machine.host().faults().uses("GetNamedSecurityInfoA") + 1,
                                         host::ERROR_ACCESS_DENIED);
        }
        repairInterruptedRun();
        EXPECT_FALSE(std::filesystem::exists(journalFile()));
        EXPECT_EQ(registry(), c.replayed ? before : during);
        const std::string caseLog = log().substr(logStart);
        EXPECT_EQ(caseLog.find("not owned by") == std::string::npos, c.replayed);
        if (!c.replayed) {
            EXPECT_THAT(caseLog, HasSubstr(": Session journal not owned by SYSTEM, the "
                                           "Administrators or this run's account - ignored and "
                                           "removed\n"));
            // The values of the abandoned journal are lost; put the host back
            // for the next case.
            restoreRegistryText(before);
        }
    }
}

// The way in: a standard user makes the journal's folder before any run and
// writes a journal there that would set the machine's ErrorMode to its own
// value. The next run by an administrator neither replays it nor leaves it
// behind, and its own journal (made by it, so owned by the Administrators)
// is trusted by the run after it.
TEST_F(Journal, JournalPlantedByAStandardUserIsNotReplayed) {
    machine.host().setAccount(simhost::Account::kUser);
    (void)h().CreateDirectoryA("C:\\ProgramData", nullptr);
    ASSERT_TRUE(h().CreateDirectoryA("C:\\ProgramData\\cpldrix", nullptr));
    {
        host::FileStream planted("C:\\ProgramData\\cpldrix\\session.journal",
                                 host::OpenMode::kWriteTruncate, host::TextMode::kBinary);
        planted << "cpldrix session journal 1\nvalue HKLM-ErrorMode 4 00000000\nend\n";
    }
    machine.host().setAccount(simhost::Account::kAdministrator);
    const std::string before = registry();
    repairInterruptedRun();
    EXPECT_EQ(registry(), before);
    EXPECT_FALSE(std::filesystem::exists(journalFile()));
    EXPECT_THAT(log(), HasSubstr("Session journal not owned by SYSTEM"));

    guard();
    kill();
    repairInterruptedRun();
    EXPECT_EQ(registry(), before);
    EXPECT_THAT(log(),
                HasSubstr(": Restored HKLM-ErrorMode as it was before the interrupted run\n"));
}

TEST_F(Journal, WithoutAJournalNothingIsTouched) {
    const std::string before = registry();
    repairInterruptedRun();
    EXPECT_EQ(registry(), before);
    EXPECT_EQ(log().find("SessionJournal"), std::string::npos);
}

// A journal that cannot be written is a reason not to change the host: the
// change it would have recorded is not made, nor any after it, whichever
// write fails (the first, before ErrorMode; the second, before auto-play),
// and whatever is in the way (a failing write, or a folder planted under the
// journal's name). The end puts back what was changed under a journal.
TEST_F(Journal, AJournalThatCannotBeWrittenKeepsTheHostAsItIs) {
    struct Case {
        const char* what;
        const char* function;  // null: a folder named session.journal is in the way
        unsigned nth;          // which write of the journal fails
        bool errorModeChanged;
    };
    const Case cases[] = {
        {"first write fails", "openFileBuffer", 1, false},
        {"second write fails", "openFileBuffer", 2, true},
        {"folder in the way", nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = registry();
        beginHostChanges();
        auto& faults = machine.host().faults();
        if (c.function != nullptr) {
            faults.fail(c.function, faults.uses(c.function) + c.nth, host::ERROR_ACCESS_DENIED);
        } else {
            std::filesystem::create_directories(journalFile());
        }
        guard();
        EXPECT_FALSE(hostChangesJournaled());
        EXPECT_THAT(log(), HasSubstr(": Session journal cannot be written - the host is not "
                                     "changed\n"));
        const std::string during = registry();
        EXPECT_EQ(during.find("\"ErrorMode\"=REG_DWORD:0x00000002") != std::string::npos,
                  c.errorModeChanged);
        EXPECT_THAT(during, Not(HasSubstr("\"NoDriveAutoRun\"=REG_DWORD:0x03ffffff")));
        EXPECT_THAT(during, Not(HasSubstr("MSOpenFolderBackup")));
        EXPECT_FALSE(denyRemovableWrites());
        restore();
        EXPECT_EQ(registry(), before);
        if (c.function != nullptr) {
            EXPECT_EQ(faults.fired(c.function), 1u);
        } else {
            EXPECT_THAT(log(), HasSubstr(": Failed - replacing the session journal, error 5\n"));
            std::filesystem::remove_all(journalFile());
        }
        faults.clear();
        kill();
    }
}

// A journal is replaced whole or not at all: a write that fails on the way,
// or a rename that fails, leaves the journal before it as it was (a kill at
// any moment of the write leaves the same), and no half-written copy.
TEST_F(Journal, AFailedRewriteLeavesTheJournalBeforeIt) {
    struct Case {
        const char* function;
        const char* line;
    };
    const Case cases[] = {
        {"FlushFileBuffers", ": Failed - writing the session journal\n"},
        {"MoveFileExA", ": Failed - replacing the session journal, error 5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        const std::string before = registry();
        guard();
        const std::string whole = fileText(journalFile());
        auto& faults = machine.host().faults();
        faults.fail(c.function, faults.uses(c.function) + 1, host::ERROR_ACCESS_DENIED);
        sessionJournalState().sessionHandle = 0x1a;
        EXPECT_FALSE(writeSessionJournal());
        EXPECT_EQ(faults.fired(c.function), 1u);
        EXPECT_THAT(log(), HasSubstr(c.line));
        EXPECT_EQ(fileText(journalFile()), whole);
        EXPECT_FALSE(std::filesystem::exists(journalFile().string() + ".new"));

        kill();
        repairInterruptedRun();
        EXPECT_EQ(registry(), before);
        EXPECT_FALSE(std::filesystem::exists(journalFile()));
        faults.clear();
    }
}

// Killed between writing the next journal and renaming it: the torn copy is
// dropped and the journal itself is replayed.
TEST_F(Journal, ACopyNeverRenamedIsDroppedAndTheJournalReplayed) {
    const std::string before = registry();
    guard();
    std::ofstream(journalFile().string() + ".new") << "cpldrix session journal 1\nerror";
    kill();
    repairInterruptedRun();
    EXPECT_EQ(registry(), before);
    EXPECT_FALSE(std::filesystem::exists(journalFile()));
    EXPECT_FALSE(std::filesystem::exists(journalFile().string() + ".new"));
}

// A session an interrupted run left that this run never came to end (the
// storage refused this run) is handed on: the journal then holds that session
// only, and the registry is not touched again by the run after.
TEST_F(Journal, UnendedStaleSessionIsHandedOnAlone) {
    guard();
    sessionJournalState().staleSessionHandle = 0x22;
    restore();
    std::optional<SessionJournal> left = parseSessionJournal(fileText(journalFile()));
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->staleSessionHandle, 0x22);
    EXPECT_FALSE(left->settings.errorModeSaved);
    EXPECT_FALSE(left->settings.autoplaySaved);

    setValue(host::HKEY_LOCAL_MACHINE, kErrorModeKey, "ErrorMode", host::REG_DWORD, {7, 0, 0, 0});
    const std::string changedSince = registry();
    kill();
    repairInterruptedRun();
    EXPECT_EQ(registry(), changedSince);
    EXPECT_EQ(sessionJournalState().staleSessionHandle, 0x22);
}

// A guarded value of any size the registry holds is journaled and put back:
// the journal a run writes is always one the next run reads.
TEST_F(Journal, ValuesOfAnySizeComeBackAfterAKill) {
    for (const std::size_t size : {4097u, 5000u, 70000u}) {
        SCOPED_TRACE(size);
        std::vector<host::Byte> large(size);
        for (std::size_t i = 0; i < large.size(); ++i) {
            large[i] = static_cast<host::Byte>(i * 7 + 3);
        }
        setValue(host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey, "NoDriveTypeAutoRun",
                 host::REG_BINARY, large);
        setValue(host::HKEY_LOCAL_MACHINE, kErrorModeKey, "ErrorMode", host::REG_BINARY, large);
        const std::string before = registry();
        guard();
        ASSERT_NE(registry(), before);
        kill();
        repairInterruptedRun();
        EXPECT_EQ(registry(), before);
        EXPECT_THAT(log(), Not(HasSubstr("unreadable")));
        EXPECT_THAT(log(), HasSubstr(": Restored HKLM-NoDriveTypeAutoRun as it was before the "
                                     "interrupted run\n"));
    }
}

// Killed while the read-back has the removable-disk write policy set: the
// next run puts the policy back as it was and removes the keys made for it.
// A policy the run had put back already is not touched again.
TEST_F(Journal, KillInTheReadBackWindowPutsThePolicyBack) {
    struct Case {
        const char* what;
        bool valueBefore;
        bool putBackBeforeTheKill;
    };
    const Case cases[] = {
        {"no policy before", false, false},
        {"policy value 0 before", true, false},
        {"put back before the kill", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine bare;
        bare.writeFile("voskdebuglog", "");
        kill();
        setRegistryValue(bare.host(), host::HKEY_LOCAL_MACHINE, kErrorModeKey, "ErrorMode",
                         host::REG_DWORD, {0, 0, 0, 0});
        if (c.valueBefore) {
            setRegistryValue(bare.host(), host::HKEY_LOCAL_MACHINE, kRemovableDiskPolicyKey,
                             kRemovableDenyWriteValue, host::REG_DWORD, {0, 0, 0, 0});
        }
        const std::string before = fileText(bare.machine().registryFile());
        beginHostChanges();
        guard();
        ASSERT_TRUE(denyRemovableWrites());
        ASSERT_THAT(fileText(bare.machine().registryFile()),
                    HasSubstr("\"Deny_Write\"=REG_DWORD:0x00000001"));
        if (c.putBackBeforeTheKill) {
            allowRemovableWrites();
            // An administrator sets the policy after the window: it stays.
            setRegistryValue(bare.host(), host::HKEY_LOCAL_MACHINE, kRemovableDiskPolicyKey,
                             kRemovableDenyWriteValue, host::REG_DWORD, {1, 0, 0, 0});
        }
        kill();
        repairInterruptedRun();
        const std::string after = withoutHiveRoots(fileText(bare.machine().registryFile()));
        const std::string text = bare.readFile("VOSK_DBG.log");
        if (c.putBackBeforeTheKill) {
            EXPECT_THAT(after, HasSubstr("\"Deny_Write\"=REG_DWORD:0x00000001"));
            EXPECT_THAT(text, Not(HasSubstr("HKLM-RemovableDenyWrite")));
        } else {
            EXPECT_EQ(after, before);
            EXPECT_THAT(
                text, HasSubstr(c.valueBefore ? ": Restored HKLM-RemovableDenyWrite as it was "
                                                "before the interrupted run\n"
                                              : ": Restored HKLM-RemovableDenyWrite (absent before "
                                                "the interrupted run)\n"));
        }
        EXPECT_EQ(c.valueBefore || c.putBackBeforeTheKill,
                  text.find(": Registry key made by the interrupted run removed: "
                            "SOFTWARE\\Policies\n") == std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(
            bare.machine().path("drives/C/ProgramData/cpldrix/session.journal")));
        closeVoskLog();
    }
}

// The keys a killed run made (volatile: nobody could make a lasting key below
// them until the next reboot) go with the next run's repair once empty; one
// somebody has put a value into meanwhile stays.
TEST_F(Journal, KeysAKilledRunMadeGoOnceEmpty) {
    for (const bool usedMeanwhile : {false, true}) {
        SCOPED_TRACE(usedMeanwhile ? "used meanwhile" : "left alone");
        TestMachine bare;
        bare.writeFile("voskdebuglog", "");
        kill();
        const std::string before = fileText(bare.machine().registryFile());
        beginHostChanges();
        guard();
        ASSERT_THAT(fileText(bare.machine().registryFile()),
                    HasSubstr("\\Policies\\Explorer] volatile"));
        ASSERT_THAT(
            fileText(bare.machine().path("drives/C/ProgramData/cpldrix/session.journal")),
            HasSubstr(std::string("\ncreated session HKCU ") + kPoliciesExplorerKey + "\n"));
        if (usedMeanwhile) {
            setRegistryValue(bare.host(), host::HKEY_CURRENT_USER, kPoliciesExplorerKey,
                             "NoViewContextMenu", host::REG_DWORD, {1, 0, 0, 0});
        }
        kill();
        repairInterruptedRun();
        const std::string after = withoutHiveRoots(fileText(bare.machine().registryFile()));
        const std::string text = bare.readFile("VOSK_DBG.log");
        if (!usedMeanwhile) {
            EXPECT_EQ(after, before);
            EXPECT_THAT(before, Not(HasSubstr("SOFTWARE")));
        } else {
            EXPECT_THAT(after, HasSubstr("NoViewContextMenu"));
            EXPECT_THAT(text, HasSubstr(": Registry key made by the interrupted run kept, it is in "
                                        "use: " +
                                        std::string(kPoliciesExplorerKey) + "\n"));
            // The machine's keys nobody used are gone.
            host::HKey machinePolicies = nullptr;
            EXPECT_EQ(bare.host().RegOpenKeyExA(host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey, 0,
                                                host::KEY_READ, &machinePolicies),
                      static_cast<host::Long>(host::ERROR_FILE_NOT_FOUND));
        }
        EXPECT_THAT(text, HasSubstr(": Registry key made by the interrupted run removed: "));
        closeVoskLog();
    }
}

// The text form: everything a journal carries survives the round trip, and
// any damage makes the whole journal unreadable.
TEST(JournalText, RoundTripKeepsEverything) {
    SessionJournal journal;
    journal.settings.errorMode = {true, host::REG_SZ, {'2', 0}};
    journal.settings.userNoDriveAutoRun = {true, host::REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}};
    journal.settings.machineNoDriveAutoRun = {true, host::REG_BINARY, {}};
    journal.settings.errorModeSaved = true;
    journal.settings.autoplaySaved = true;
    journal.settings.removableDenyWrite = {true, host::REG_DWORD, {0, 0, 0, 0}};
    journal.settings.removableDenyWriteSaved = true;
    journal.settings.machineNoDriveTypeAutoRun = {true, host::REG_BINARY,
                                                  std::vector<host::Byte>(100000, 0xA5)};
    journal.createdKeys = {{host::HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows", 0},
                           {host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey, 0}};
    journal.removableCreatedKeys = {
        {host::HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies", host::KEY_WOW64_64KEY},
        {host::HKEY_LOCAL_MACHINE, kRemovableDiskPolicyKey, host::KEY_WOW64_64KEY}};
    journal.sessionHandle = 0x0102;
    journal.staleSessionHandle = 0xff00;
    journal.libraryInstalled = true;
    std::optional<SessionJournal> parsed = parseSessionJournal(formatSessionJournal(journal));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->settings, journal.settings);
    EXPECT_EQ(parsed->createdKeys, journal.createdKeys);
    EXPECT_EQ(parsed->removableCreatedKeys, journal.removableCreatedKeys);
    EXPECT_EQ(parsed->sessionHandle, 0x0102);
    EXPECT_EQ(parsed->staleSessionHandle, 0xff00);
    EXPECT_TRUE(parsed->libraryInstalled);

    SessionJournal firstStep;
    firstStep.settings.errorModeSaved = true;
    parsed = parseSessionJournal(formatSessionJournal(firstStep));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->settings.errorModeSaved);
    EXPECT_FALSE(parsed->settings.autoplaySaved);
    EXPECT_FALSE(parsed->settings.errorMode.existed);
}

TEST(JournalText, DamagedTextsAreRefused) {
    const std::string header = "cpldrix session journal 1\n";
    const std::vector<std::string> damaged = {
        "",
        header,
        "cpldrix session journal 2\nend\n",
        header + "value HKLM-ErrorMode 4 0200000\nend\n",
        header + "value HKLM-ErrorMode 4 02g00000\nend\n",
        header + "value HKLM-ErrorMode 4x 02000000\nend\n",
        header + "value HKLM-ErrorMode\nend\n",
        header + "value HKLM-Elsewhere 4 02000000\nend\n",
        header + "value HKLM-ErrorMode 4 02000000 extra\nend\n",
        header + "session 12\nend\n",
        header + "session 001a\nend\ntrailing\n",
        header + "unknown\nend\n",
        header + "library-installed\nlibrary-installed\nend\n",
        // Only the levels of the keys the guards make may be named, each in
        // its own list.
        header + "created session HKLM SYSTEM\\CurrentControlSet\nend\n",
        header +
            "created session HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
            "Explorer\\AutoplayHandlers\nend\n",
        header + "created removable HKLM SOFTWARE\\Microsoft\nend\n",
        header + "created removable HKCU SOFTWARE\\Policies\nend\n",
        header + "created session HKCU SOFTWARE\\Micro\nend\n",
        header + "created other HKCU SOFTWARE\nend\n",
        header + "created session HKCR SOFTWARE\nend\n",
    };
    for (const std::string& text : damaged) {
        EXPECT_FALSE(parseSessionJournal(text).has_value()) << text;
    }
    EXPECT_TRUE(parseSessionJournal(header + "end\n").has_value());
}

}  // namespace
