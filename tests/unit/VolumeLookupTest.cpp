// The volume lookup of attached partitions against the controller simulator:
// through the watcher, by its fallback scan after the 120000 ms wait, by 60
// scans on older pre-installation environments, and from its cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "KavelPartition.h"
#include "NotificationThread.h"
#include "StorageSessionMachine.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

class VolumeLookup : public StorageSessionMachine {
  protected:
    unsigned scans() { return machine.host().faults().uses("FindFirstVolumeA"); }
    unsigned waits() { return count(storageLog(), "WaitForSingleObject  Before"); }

    static unsigned count(const std::string& text, const std::string& what) {
        unsigned n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }

    // Creates and attaches the drop box; its drive root.
    std::string attachDropBox() {
        std::uint32_t allocated = 0;
        EXPECT_TRUE(session->CreateDropBox(1, allocated));
        EXPECT_TRUE(session->AttachPartition(0, kavelPartitionTable[0].attachBit, 0));
        return lettersLabelled("SECUPD") + ":\\";
    }
};

TEST_F(VolumeLookup, WatcherAnswersTheDropBoxAtOnce) {
    openSession();
    std::string expected = attachDropBox();
    host::Qword before = virtualMs();
    unsigned scansBefore = scans();
    std::string root;
    ASSERT_EQ(session->getPartDrive("SECUPD", root), 1);
    EXPECT_EQ(root, expected);
    EXPECT_EQ(virtualMs(), before);
    EXPECT_EQ(scans(), scansBefore);
    EXPECT_EQ(kavelPartitionTable[0].mountPoint, expected);
    EXPECT_THAT(storageLog(), HasSubstr(": Free space  on " + expected + " = "));

    char buffer[260] = "unchanged";
    EXPECT_EQ(session->getPartDrive("SECUPD", buffer), 1);  // from the cache
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(session->getPartDrive("KAV009", buffer), 0);
    EXPECT_EQ(std::string(buffer), expected) << "a failed lookup leaves the buffer";
}

// The watcher sees the volume but cannot set its signal: the wait's own drive
// scan finds the volume after 2000 ms, not after the whole 120000 ms.
TEST_F(VolumeLookup, WatcherThatNeverSignalsLeavesTheVolumeToTheWaitsScan) {
    openSession();
    machine.host().faults().fail("SetEvent", 1, 6, 0);
    std::string expected = attachDropBox();
    host::Qword before = virtualMs();
    unsigned scansBefore = scans();
    std::string root;
    ASSERT_EQ(session->getPartDrive("SECUPD", root), 1);
    EXPECT_EQ(root, expected);
    EXPECT_EQ(virtualMs() - before, 2000u);
    EXPECT_EQ(scans() - scansBefore, 1u);
    std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr(": CNotifyWindow::CheckDeviceNotifyReciever SetEvent Failed witn an "
                               "error=6\n"));
    EXPECT_THAT(log, HasSubstr(": WaitForDriveWithLabel: the drive scan found the volume after "
                               "2000 ms, before any arrival broadcast\n"));
    EXPECT_THAT(log, Not(HasSubstr("WaitForDriveWithLabel function failed")));
    EXPECT_EQ(session->lastLabel, "SECUPD");
}

TEST_F(VolumeLookup, WatcherWhoseSetUpFailedLeavesEveryVolumeToTheWaitsScan) {
    openSession();
    machine.host().faults().fail("RegisterClassExA", 1, 1410);
    std::string expected = attachDropBox();
    host::Qword before = virtualMs();
    std::string root;
    ASSERT_EQ(session->getPartDrive("SECUPD", root), 1);
    EXPECT_EQ(root, expected);
    EXPECT_EQ(virtualMs() - before, 2000u);
    EXPECT_THAT(storageLog(), HasSubstr(": CNotifyWindow::Init RegisterWin failed \n"));
    EXPECT_THAT(storageLog(),
                HasSubstr(": CNotificationThread::ThreadProc pNotifyWindows->Init \n"));
}

TEST_F(VolumeLookup, OlderPreInstallationEnvironmentsScanSixtyTimes) {
    struct Case {
        bool winPE;
        const char* version;
        unsigned scans;
    };
    const Case cases[] = {
        {true, "6.1.7601", 60},  {true, "5.1.2600", 60}, {true, "6.2.9200", 1},
        {true, "10.0.17763", 1}, {false, "6.1.7601", 1},
    };
    openSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.winPE ? " WinPE" : ""));
        ASSERT_EQ(sim({"set", "winpe", c.winPE ? "1" : "0"}), 0);
        ASSERT_EQ(sim({"set", "windows-version", c.version}), 0);
        unsigned before = scans();
        host::Qword virtualBefore = virtualMs();
        std::string root = "kept";
        EXPECT_EQ(session->getPartDrive("SECUPD", root), 0);
        EXPECT_EQ(root, "kept");
        EXPECT_EQ(scans() - before, c.scans);
        EXPECT_EQ(virtualMs(), virtualBefore) << "the scans follow each other without a pause";
    }
}

TEST_F(VolumeLookup, OlderPreInstallationEnvironmentFindsTheDriveByScanning) {
    openSession();
    std::string expected = attachDropBox();
    ASSERT_EQ(sim({"set", "winpe", "1"}), 0);
    ASSERT_EQ(sim({"set", "windows-version", "6.1.7601"}), 0);
    std::string root;
    ASSERT_EQ(session->getPartDrive("SECUPD", root), 1);
    EXPECT_EQ(root, expected);
    EXPECT_EQ(kavelPartitionTable[0].mountPoint, expected);
    EXPECT_THAT(session->lastLabel, IsEmpty()) << "this branch keeps no cache";
}

TEST_F(VolumeLookup, CacheAnswersUntilTheNextAttach) {
    openSession();
    ASSERT_TRUE(session->AttachKavelPartition("KAV022"));
    std::string kav022 = kavelPartitionTable[22].mountPoint;
    unsigned scansBefore = scans(), waitsBefore = waits();
    std::string root;
    ASSERT_EQ(session->getPartDrive("KAV022", root), 1);
    EXPECT_EQ(root, kav022);
    EXPECT_EQ(scans(), scansBefore);
    EXPECT_EQ(waits(), waitsBefore);

    // An attach empties the cache (and scans once, for drives that carry its
    // label already). The watcher's signal is then for the drop box, not
    // KAV022: that volume is found by a scan instead.
    std::string dropBox = attachDropBox();
    ASSERT_NE(dropBox, kav022);
    ASSERT_EQ(session->getPartDrive("KAV022", root), 1);
    EXPECT_EQ(root, kav022);
    EXPECT_EQ(waits(), waitsBefore + 1);
    EXPECT_EQ(scans(), scansBefore + 2);
    EXPECT_THAT(storageLog(), HasSubstr(": getPartDrive2 : the signalled volume is not labelled "
                                        "KAV022\n"));
}

// After a successful lookup the watcher is disarmed: another arrival, even
// with the label, is left to default processing and signals nothing.
TEST_F(VolumeLookup, LookupDisarmsTheWatcher) {
    openSession();
    ASSERT_TRUE(session->AttachKavelPartition("KAV022"));
    std::filesystem::path folder = machine.root() / "other";
    std::filesystem::create_directories(folder);
    ASSERT_NE(machine.machine().addDrive(host::DRIVE_REMOVABLE, "KAV022", folder.string()), 0);
    host::Qword before = virtualMs();
    std::string root;
    EXPECT_FALSE(session->m_pNotificationThread->WaitForDriveWithLabel(root));
    EXPECT_EQ(virtualMs() - before, 120000u);
    std::string log = storageLog();
    std::string tail = log.substr(log.find("AttachKavelPartition successful"));
    EXPECT_THAT(tail, HasSubstr("MainWndProc -> Got WM_DEVICECHANGE"));
    EXPECT_THAT(tail, Not(HasSubstr("m_bStartProcessingEvents == true")));
}

// A volume that appears a little after the attach request still reaches the
// watcher before the virtual wait gives up.
TEST_F(VolumeLookup, SlightlyLateVolumeIsStillSeen) {
    openSession();
    scenario("AttachPartitions@1 volume late 20\n");
    host::Qword before = virtualMs();
    ASSERT_TRUE(session->AttachKavelPartition("KAV022"));
    EXPECT_EQ(virtualMs() - before, 10000u);
    EXPECT_EQ(kavelPartitionTable[22].mountPoint, lettersLabelled("KAV022") + ":\\");
}

// With the controller's virtual disk present at thread start, attaching is a
// new medium in that disk: a custom event on the disk's handle, then a scan.
TEST_F(VolumeLookup, VirtualDiskModeScansOnTheMediumEvent) {
    ASSERT_EQ(sim({"set", "virtual-disk", "1"}), 0);
    openSession();
    std::string expected = attachDropBox();
    host::Qword before = virtualMs();
    std::string root;
    ASSERT_EQ(session->getPartDrive("SECUPD", root), 1);
    EXPECT_EQ(root, expected);
    EXPECT_EQ(virtualMs(), before);
    std::string log = storageLog();
    EXPECT_THAT(log, HasSubstr(": VQDRIVE Present : In - 1\n"));
    EXPECT_THAT(log, HasSubstr("For LABEL change EVENT\n"));
    EXPECT_THAT(log,
                HasSubstr(": CNotifyWindow::OnDeviceChange Device Type == DBT_DEVTYP_HANDLE\n"));
    EXPECT_THAT(log,
                HasSubstr(": CNotifyWindow::CheckDeviceNotifyReciever inside VQDRIVE::PRESENT\n"));
    EXPECT_THAT(log, Not(HasSubstr("wParam == DBT_DEVICEARRIVAL")));
}

TEST_F(VolumeLookup, SessionEndStopsTheWatcher) {
    openSession();
    attachDropBox();
    ASSERT_EQ(machine.host().desktop().windowTitles().size(), 1u);
    session.reset();
    EXPECT_THAT(machine.host().desktop().windowTitles(), IsEmpty());
    EXPECT_TRUE(machine.host().desktop().quiet());
    std::string log = storageLog();
    size_t threadEnd = log.find("CNotificationThread::ThreadProc END");
    size_t watcherGone = log.find("CNotificationThread::~CNotificationThread  End");
    size_t sessionLine = log.find("after delete m_pNotificationThread");
    ASSERT_NE(threadEnd, std::string::npos);
    EXPECT_LT(threadEnd, watcherGone);
    EXPECT_LT(watcherGone, sessionLine);
}

}  // namespace
