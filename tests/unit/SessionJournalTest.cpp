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
    writeSessionJournal();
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

TEST_F(Journal, AJournalThatCannotBeWrittenIsLoggedAndTheRunGoesOn) {
    machine.host().faults().fail("openFileBuffer",
                                 machine.host().faults().uses("openFileBuffer") + 1,
                                 host::ERROR_ACCESS_DENIED, 0);
    const std::string before = registry();
    guard();
    EXPECT_THAT(log(), HasSubstr(": Failed - writing the session journal\n"));
    EXPECT_THAT(registry(), HasSubstr("\"ErrorMode\"=REG_DWORD:0x00000002"));
    restore();
    EXPECT_EQ(registry(), before);
    EXPECT_GT(machine.host().faults().fired("openFileBuffer"), 0u);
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
        writeSessionJournal();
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

// The text form: everything a journal carries survives the round trip, and
// any damage makes the whole journal unreadable.
TEST(JournalText, RoundTripKeepsEverything) {
    SessionJournal journal;
    journal.settings.errorMode = {true, host::REG_SZ, {'2', 0}};
    journal.settings.userNoDriveAutoRun = {true, host::REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}};
    journal.settings.machineNoDriveAutoRun = {true, host::REG_BINARY, {}};
    journal.settings.errorModeSaved = true;
    journal.settings.autoplaySaved = true;
    journal.sessionHandle = 0x0102;
    journal.staleSessionHandle = 0xff00;
    journal.libraryInstalled = true;
    std::optional<SessionJournal> parsed = parseSessionJournal(formatSessionJournal(journal));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->settings, journal.settings);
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
    };
    for (const std::string& text : damaged) {
        EXPECT_FALSE(parseSessionJournal(text).has_value()) << text;
    }
    EXPECT_TRUE(parseSessionJournal(header + "end\n").has_value());
}

}  // namespace
