// The volume watcher on the simulated machine without a controller: the
// presence and drive scans, the label a watcher waits for, the drive letter
// of a multi-drive broadcast, a signal that outlives its wait, arrivals from
// another process, and the end of a watcher thread that does not stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "NotificationThread.h"
#include "NotifyWindow.h"
#include "TestMachine.h"
#include "VoskLog.h"
#include "psu.h"
#include "signalHandler.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

class Watcher : public ::testing::Test {
  protected:
    void SetUp() override {
        machine.writeFile("voskdebuglog", "");
        openVoskLog();
    }
    void TearDown() override {
        watcher.reset();
        closeVoskLog();
    }

    std::string log() const { return machine.readFile("VOSK_DBG.log"); }
    host::Qword virtualMs() { return machine.host().virtualMillisecondsSlept(); }

    // A removable drive labelled `label` over a fresh folder; its letter.
    char addDrive(const std::string& label) {
        fs::path folder = machine.root() / ("volume" + std::to_string(++volumes));
        fs::create_directories(folder);
        return machine.machine().addDrive(host::DRIVE_REMOVABLE, label, folder.string());
    }

    void writeDisks(const std::string& lines) {
        std::ofstream(machine.machine().path("disks.txt")) << "# friendly name\tdevice path\n"
                                                           << lines;
    }

    // Makes the next use of `function` fail with `error`.
    void failNext(const std::string& function, host::Dword error) {
        auto& faults = machine.host().faults();
        faults.fail(function, faults.uses(function) + 1, error);
    }

    // Until every arrival is delivered and handled: at once on an idle
    // machine; the bound is only there for a watcher that never settles.
    bool settle() {
        for (int i = 0; i < 12000; ++i) {
            if (machine.host().desktop().quiet()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void startWatcher(const std::string& label) {
        watcher = std::make_unique<CNotificationThread>();
        ASSERT_TRUE(watcher->StartThread());
        watcher->setExpectedLabel(label);
    }

    TestMachine machine;
    std::unique_ptr<CNotificationThread> watcher;
    int volumes = 0;
};

TEST_F(Watcher, PresenceScanLooksInsideFriendlyNames) {
    struct Case {
        const char* disks;
        const char* search;
        int found;
        const char* path;
    };
    const Case cases[] = {
        {"Disk A\t\\\\?\\a\nXY VQDRIVE USB Device\t\\\\?\\vq\nDisk C\t\\\\?\\c\n", "VQDRIVE", 1,
         "\\\\?\\vq"},
        {"VQDRIVE USB Device\t\\\\?\\vq\n", "VQDRIVE", 0, "\\\\?\\vq"},
        {"XY VQDRIVE USB Device\t\\\\?\\vq\n", "", 0, "\\\\?\\vq"},
        {"XY vqdrive USB Device\t\\\\?\\vq\nDisk B\t\\\\?\\b\n", "VQDRIVE", 0, "\\\\?\\b"},
        {"", "VQDRIVE", 0, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disks);
        writeDisks(c.disks);
        std::string path = "untouched";
        EXPECT_EQ(CNotifyWindow::GetKavelPartionAttachedStatus(path, c.search), c.found);
        EXPECT_EQ(path, c.path);
    }
    EXPECT_THAT(log(), HasSubstr(": pFriendlyName XY VQDRIVE USB Device\n"));
    EXPECT_THAT(log(), HasSubstr(":  GetKavelPartionAttachedStatus : Found VQDRIVE\n"));
    EXPECT_THAT(
        log(),
        HasSubstr(": error: SetupDiEnumDeviceInterfaces failed with ERROR_NO_MORE_ITEMS \n"));
}

TEST_F(Watcher, PresenceScanSkipsDisksItCannotRead) {
    writeDisks("XY VQDRIVE one\t\\\\?\\one\nXY VQDRIVE two\t\\\\?\\two\n");
    failNext("SetupDiGetDeviceInterfaceDetailA", 13);
    std::string path;
    EXPECT_EQ(CNotifyWindow::GetKavelPartionAttachedStatus(path, "VQDRIVE"), 1);
    EXPECT_EQ(path, "\\\\?\\two");
    EXPECT_THAT(log(), HasSubstr(": error: SetupDiGetDeviceInterfaceDetail failed 13\n"));

    unsigned released = machine.host().faults().uses("SetupDiDestroyDeviceInfoList");
    failNext("SetupDiGetClassDevsExA", 5);
    EXPECT_EQ(CNotifyWindow::GetKavelPartionAttachedStatus(path, "VQDRIVE"), 0);
    EXPECT_THAT(log(), HasSubstr(": error:  SetupDiGetClassDevsEx failed with Error =  5\n"));
    EXPECT_EQ(machine.host().faults().uses("SetupDiDestroyDeviceInfoList"), released)
        << "only the set that was made is released";
}

TEST_F(Watcher, DriveScanReturnsTheFirstDriveWithExactlyTheLabel) {
    // D: has no medium (its folder is missing); E: and F: carry labels.
    machine.machine().addDrive(host::DRIVE_CDROM, "", (machine.root() / "missing").string());
    char e = addDrive("SECUPD");
    char f = addDrive("SECUPD");
    ASSERT_EQ(e, 'E');
    ASSERT_EQ(f, 'F');
    std::string root = "kept";
    EXPECT_EQ(CNotifyWindow::CheckGetArrivedDriveLabel("SECUPD", root), 1);
    EXPECT_EQ(root, "E:\\");
    std::string text = log();
    EXPECT_THAT(text, HasSubstr(": CNotifyWindow::CheckArrivedDrive for CD Drives:[ D:\\ ]\n"));
    EXPECT_THAT(text, HasSubstr(": Comparing Volume Information [OS] for Drive[ C:\\ ]\n\n"));
    EXPECT_THAT(text, HasSubstr(": Comparing Volume Information [SECUPD] for Drive[ E:\\ ]\n\n"));
    EXPECT_THAT(text, Not(HasSubstr("for Drive[ F:\\ ]")));
    EXPECT_THAT(text, HasSubstr(": Drive Letter = E:\\Drive Lebel =  SECUPD\n"));

    root = "kept";
    for (const char* label : {"secupd", "SECUP", "SECUPD "}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(CNotifyWindow::CheckGetArrivedDriveLabel(label, root), 0);
        EXPECT_EQ(root, "kept");
    }
    failNext("FindFirstVolumeA", 18);
    EXPECT_EQ(CNotifyWindow::CheckGetArrivedDriveLabel("SECUPD", root), 0);
    EXPECT_THAT(log(),
                HasSubstr(": CNotifyWindow::CheckGetArrivedDriveLabel FindFirstVolume failed "));
}

// Labels compare exactly: only "SECUPD" releases a watcher armed with it.
TEST_F(Watcher, ArrivalReleasesTheWaitOnlyForTheExactLabel) {
    struct Case {
        const char* label;
        bool found;
    };
    const Case cases[] = {
        {"secupd", false}, {"SECUPD ", false}, {"SECUP", false}, {"SECUPD", true}};
    startWatcher("SECUPD");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char letter = addDrive(c.label);
        host::Qword before = virtualMs();
        std::string root = "none";
        EXPECT_EQ(watcher->WaitForDriveWithLabel(root), c.found);
        EXPECT_EQ(virtualMs() - before, c.found ? 0u : 120000u);
        EXPECT_EQ(root, c.found ? std::string(1, letter) + ":\\" : "none");
    }
    EXPECT_THAT(log(), HasSubstr("Expected device NOT FOUND :SECUPD\n"));
}

// The watcher signals after the wait gave up: the signal stays and answers
// the next wait at once, with the earlier match (even once its drive is gone).
TEST_F(Watcher, LateSignalAnswersTheNextWaitAtOnce) {
    startWatcher("SECUPD");
    std::string root;
    host::Qword before = virtualMs();
    EXPECT_FALSE(watcher->WaitForDriveWithLabel(root));
    EXPECT_EQ(virtualMs() - before, 120000u);

    char letter = addDrive("SECUPD");
    ASSERT_TRUE(settle());  // delivered and handled, nobody waiting
    ASSERT_TRUE(machine.machine().removeDrive(letter));
    ASSERT_TRUE(settle());
    before = virtualMs();
    EXPECT_TRUE(watcher->WaitForDriveWithLabel(root));
    EXPECT_EQ(virtualMs(), before);
    EXPECT_EQ(root, std::string(1, letter) + ":\\");
    EXPECT_THAT(log(), HasSubstr("wParam == DBT_DEVICEREMOVECOMPLETE\n"));
    // One signal, one release.
    EXPECT_FALSE(watcher->WaitForDriveWithLabel(root));
}

// One broadcast may announce several volumes: every bit is looked at, in
// drive order, and the first drive with the expected label is taken.
TEST_F(Watcher, EveryDriveBitOfABroadcastIsExamined) {
    struct Case {
        host::Dword mask;
        bool found;
        const char* root;
    };
    addDrive("OTHER");   // D:
    addDrive("SECUPD");  // E:
    addDrive("SECUPD");  // F:
    const Case cases[] = {
        {(1u << 4) | (1u << 5), true, "E:\\"},
        {(1u << 5) | (1u << 4) | (1u << 25), true, "E:\\"},
        {(1u << 3) | (1u << 4), true, "E:\\"},
        {(1u << 3) | (1u << 25), false, ""},
        {1u << 5, true, "F:\\"},
    };
    host::Handle event = machine.host().CreateEventW(nullptr, 0, 0, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        CNotifyWindow window(event);
        window.setExpectedLabel("SECUPD");
        host::DevBroadcastVolume volume = {};
        volume.dbcv_size = sizeof volume;
        volume.dbcv_devicetype = host::DBT_DEVTYP_VOLUME;
        volume.dbcv_unitmask = c.mask;
        EXPECT_EQ(window.OnDeviceChange(nullptr, host::WM_DEVICECHANGE, host::DBT_DEVICEARRIVAL,
                                        reinterpret_cast<host::LParam>(&volume)),
                  c.found ? 1 : 0);
        EXPECT_EQ(window.foundDriveLetter(), c.root);
        EXPECT_EQ(machine.host().WaitForSingleObject(event, 0),
                  c.found ? host::WAIT_OBJECT_0 : host::WAIT_TIMEOUT);
    }
    EXPECT_THAT(log(), HasSubstr("OnDeviceChange m_sDriveLetter=D  Label=OTHER\n"));
    EXPECT_THAT(log(), HasSubstr("OnDeviceChange m_sDriveLetter=Z  Label=\n"));
    machine.host().CloseHandle(event);
}

// Not armed, a broadcast goes to default processing and signals nothing.
TEST_F(Watcher, UnarmedWatcherIgnoresArrivals) {
    startWatcher("SECUPD");
    watcher->stopProcessingEvents();
    addDrive("SECUPD");
    std::string root;
    EXPECT_FALSE(watcher->WaitForDriveWithLabel(root));
    EXPECT_THAT(log(), HasSubstr("MainWndProc -> Got WM_DEVICECHANGE"));
    EXPECT_THAT(log(), Not(HasSubstr("OnDeviceChange")));
}

// On the real clock only the kernel's notification of the machine directory
// can bring an arrival written by another process.
TEST_F(Watcher, ArrivalFromAnotherProcessReachesTheWindow) {
    machine.host().useVirtualClock(false);
    startWatcher("SECUPD");
    fs::path folder = machine.root() / "external";
    fs::create_directories(folder);
    std::string drives = machine.machine().drivesFile();
    std::string command = "cp '" + drives + "' '" + drives + ".new' && printf 'G\\t2\\tSECUPD\\t" +
                          folder.string() + "\\n' >> '" + drives + ".new' && mv '" + drives +
                          ".new' '" + drives + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string root;
    EXPECT_TRUE(watcher->WaitForDriveWithLabel(root));
    EXPECT_EQ(root, "G:\\");
}

// A thread that does not end in time is not ended by force (it would leave
// any lock it holds taken): it keeps running with its window object and the
// event it signals, to the end of the process. Here the test ends it.
TEST_F(Watcher, ThreadThatDoesNotStopIsLeftToTheEndOfTheProcess) {
    startWatcher("SECUPD");
    auto& faults = machine.host().faults();
    faults.fail("PostMessageA", faults.uses("PostMessageA") + 1, 1400, 0);
    CNotifyWindow* window = watcher->m_pNotifyWindow;
    host::Handle event = watcher->m_pEvent.get();
    host::Hwnd hwnd = window->m_hWnd.load();
    host::Qword before = virtualMs();
    EXPECT_FALSE(watcher->StopThread());
    EXPECT_EQ(virtualMs() - before, 60000u);
    EXPECT_THAT(log(), HasSubstr(": GetDriveInfoWithLabel::WaitForSingleObject  timed out \n"));
    EXPECT_THAT(log(), HasSubstr(": CNotificationThread::StopThread  the watcher thread did not "
                                 "end; it is left to the end of the process\n"));

    watcher.reset();  // tries once more, then leaves the thread be
    EXPECT_EQ(virtualMs() - before, 120000u);
    EXPECT_EQ(machine.host().desktop().windowTitles(),
              std::vector<std::string>{"WINDOW_OSTREL_RIX_VOSK"});
    EXPECT_TRUE(machine.host().SetEvent(event)) << "the event the thread may signal is open";
    EXPECT_THAT(log(), Not(HasSubstr("CNotifyWindow::~CNotifyWindow")));

    faults.clear();
    ASSERT_TRUE(machine.host().PostMessageA(hwnd, host::WM_CLOSE, 0, 0));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(machine.host().desktop().windowTitles().empty());
    delete window;
    EXPECT_TRUE(machine.host().CloseHandle(event));
}

// A thread that may still run is never reported stopped (its window object
// would be freed under it): neither after a stop request that did not reach
// it nor after a wait that failed.
TEST_F(Watcher, StopThreadFailsWhileTheThreadMayStillRun) {
    struct Case {
        const char* function;
        host::Dword error;
        const char* logged;
    };
    for (const Case& c : {
             Case{"PostMessageA", 1400, "GetDriveInfoWithLabel::WaitForSingleObject  timed out \n"},
             Case{"WaitForSingleObject", 6,
                  "CNotificationThread::StopThread  WaitForSingleObject failed 6\n"},
         }) {
        SCOPED_TRACE(c.function);
        machine.host().faults().clear();
        startWatcher("SECUPD");
        failNext(c.function, c.error);
        EXPECT_FALSE(watcher->StopThread());
        EXPECT_THAT(log(), HasSubstr(c.logged));
        EXPECT_THAT(log(), HasSubstr("it is left to the end of the process\n"));
        // The next attempt (the destructor's) ends it the ordinary way.
        EXPECT_TRUE(watcher->StopThread());
        watcher.reset();
        EXPECT_TRUE(machine.host().desktop().windowTitles().empty());
    }
}

// The stop closes the window: its own thread destroys it (no other thread
// may) and unregisters its notification, then the loop ends.
TEST_F(Watcher, StartedWatcherHasItsHiddenWindow) {
    startWatcher("SECUPD");
    EXPECT_EQ(machine.host().desktop().windowTitles(),
              std::vector<std::string>{"WINDOW_OSTREL_RIX_VOSK"});
    host::Qword before = virtualMs();
    watcher.reset();
    EXPECT_EQ(virtualMs(), before);
    std::string text = log();
    EXPECT_THAT(text, HasSubstr(": CNotifyWindow:: Stop Start\n"));
    EXPECT_THAT(text, HasSubstr(": CNotifyWindow:: MainWndProc WM_CLOSE\n"));
    EXPECT_THAT(text, HasSubstr(": CNotifyWindow:: MainWndProc WM_DESTROY\n"));
    EXPECT_THAT(text,
                HasSubstr(": CNotifyWindow:: All message processed and window unregistered\n"));
    EXPECT_THAT(text, HasSubstr(": CNotifyWindow::~CNotifyWindow End\n"));
    const auto& faults = machine.host().faults();
    EXPECT_EQ(faults.uses("DestroyWindow"), 1u);
    EXPECT_EQ(faults.uses("UnregisterDeviceNotification"), 1u);
    EXPECT_EQ(faults.uses("UnregisterClassA"), 1u);
}

// A program with a window gets no log-off or shut-down control event: the
// window's end-of-session message puts the host back, once the session
// really ends and not when another program cancelled it.
TEST_F(Watcher, EndOfTheSessionPutsTheHostBackThroughTheWindow) {
    static std::atomic<int> restores{0};
    restores = 0;
    ASSERT_TRUE(CSignalHandler().setupConsoleControlHandler([] { ++restores; }));
    startWatcher("SECUPD");
    const host::Hwnd hwnd = watcher->m_pNotifyWindow->m_hWnd.load();
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(machine.host().PostMessageA(hwnd, host::WM_QUERYENDSESSION, 0, 0));
    ASSERT_TRUE(machine.host().PostMessageA(hwnd, host::WM_ENDSESSION, 0, 0));  // cancelled
    ASSERT_TRUE(settle());
    EXPECT_EQ(restores.load(), 0);
    ASSERT_TRUE(machine.host().PostMessageA(hwnd, host::WM_ENDSESSION, 1, 0));
    ASSERT_TRUE(settle());
    EXPECT_EQ(restores.load(), 1);
    EXPECT_THAT(log(), HasSubstr(": The session is ending: putting the host back before the "
                                 "process ends\n"));
    CSignalHandler().setupConsoleControlHandler(nullptr);
}

// A window that cannot be destroyed still ends its loop at once.
TEST_F(Watcher, WindowThatCannotBeDestroyedStillEndsItsLoop) {
    startWatcher("SECUPD");
    failNext("DestroyWindow", 5);
    host::Qword before = virtualMs();
    EXPECT_TRUE(watcher->StopThread());
    EXPECT_EQ(virtualMs(), before);
    EXPECT_THAT(log(), HasSubstr(": CNotifyWindow:: MainWndProc DestroyWindow failed 5\n"));
    EXPECT_TRUE(machine.host().desktop().windowTitles().empty()) << "gone with its thread";
}

// Where no arrival broadcast comes (a session started through a remote
// shell), the drives are scanned every 2000 ms of the wait: the volume is
// found after the first 2000 ms, not after the whole 120000 ms. The log
// says which of the two found it.
TEST_F(Watcher, VolumeWithoutABroadcastIsFoundByTheScanWithinTheWait) {
    struct Case {
        bool announced;
        host::Qword virtualMs;
        const char* logged;
    };
    for (const Case& c : {
             Case{true, 0,
                  "WaitForDriveWithLabel: the arrival broadcast found the volume after 0 ms\n"},
             Case{false, 2000,
                  "WaitForDriveWithLabel: the drive scan found the volume after 2000 ms, before "
                  "any arrival broadcast\n"},
         }) {
        SCOPED_TRACE(c.announced);
        startWatcher("SECUPD");
        fs::path folder = machine.root() / ("volume" + std::to_string(++volumes));
        fs::create_directories(folder);
        char letter = machine.machine().addDrive(host::DRIVE_REMOVABLE, "SECUPD", folder.string(),
                                                 c.announced);
        host::Qword before = virtualMs();
        std::string root;
        EXPECT_TRUE(watcher->WaitForDriveWithLabel(root));
        EXPECT_EQ(root, std::string(1, letter) + ":\\");
        EXPECT_EQ(virtualMs() - before, c.virtualMs);
        EXPECT_THAT(log(), HasSubstr(c.logged));
        EXPECT_THAT(log(), HasSubstr(" WaitForDriveWithLabel Got a device with label=SECUPD and "
                                     "letter=" +
                                     root + "\n"));
        watcher.reset();
        ASSERT_TRUE(machine.machine().removeDrive(letter));
        ASSERT_TRUE(settle());
    }
}

// A drive that carried the label before the watcher was armed (a volume an
// earlier run left, say) is not the one attached now: without a broadcast
// the wait passes it over and takes the volume that appears.
TEST_F(Watcher, DriveScanOfTheWaitPassesOverDrivesThatCarriedTheLabelBefore) {
    fs::path folder = machine.root() / "stale";
    fs::create_directories(folder);
    char stale =
        machine.machine().addDrive(host::DRIVE_REMOVABLE, "SECUPD", folder.string(), false);
    startWatcher("SECUPD");
    EXPECT_THAT(log(), HasSubstr("CNotificationThread::setExpectedLabel " + std::string(1, stale) +
                                 ":\\ carries the label SECUPD already; the drive scan of the "
                                 "wait passes it over\n"));
    std::string root = "none";
    host::Qword before = virtualMs();
    EXPECT_FALSE(watcher->WaitForDriveWithLabel(root));
    EXPECT_EQ(virtualMs() - before, 120000u);
    EXPECT_EQ(root, "none");

    fs::create_directories(machine.root() / "fresh");
    char fresh = machine.machine().addDrive(host::DRIVE_REMOVABLE, "SECUPD",
                                            (machine.root() / "fresh").string(), false);
    before = virtualMs();
    EXPECT_TRUE(watcher->WaitForDriveWithLabel(root));
    EXPECT_EQ(root, std::string(1, fresh) + ":\\");
    EXPECT_EQ(virtualMs() - before, 2000u);
}

// A signal left pending by an earlier volume does not answer the wait for the
// next one: arming drops it, and a disarmed wait takes none.
TEST_F(Watcher, SignalOfAnEarlierVolumeDoesNotAnswerTheNextWait) {
    startWatcher("SECUPD");
    char letter = addDrive("SECUPD");
    ASSERT_TRUE(settle());  // signalled, nobody waiting
    ASSERT_TRUE(machine.machine().removeDrive(letter));
    ASSERT_TRUE(settle());
    watcher->setExpectedLabel("SECUPD");  // the next attach of the same partition
    EXPECT_THAT(log(), HasSubstr("CNotificationThread::setExpectedLabel dropped a signal of an "
                                 "earlier volume\n"));
    std::string root = "none";
    host::Qword before = virtualMs();
    EXPECT_FALSE(watcher->WaitForDriveWithLabel(root));
    EXPECT_EQ(virtualMs() - before, 120000u);
    EXPECT_EQ(root, "none");

    // Disarmed after a signal: the wait neither takes the signal nor scans.
    char again = addDrive("SECUPD");
    ASSERT_TRUE(settle());
    watcher->stopProcessingEvents();
    unsigned scans = machine.host().faults().uses("FindFirstVolumeA");
    EXPECT_FALSE(watcher->WaitForDriveWithLabel(root));
    EXPECT_EQ(root, "none");
    EXPECT_EQ(machine.host().faults().uses("FindFirstVolumeA"), scans);
    EXPECT_THAT(log(), HasSubstr("WaitForDriveWithLabel: the signal was for the volume SECUPD, "
                                 "not ; waiting on\n"));
    EXPECT_NE(again, 0);
}

// Network drives are never attached partitions: the scan passes them by
// without asking for their labels (a share that is gone would otherwise
// hold the scan up or, like a drive without a medium, raise a dialog).
TEST_F(Watcher, DriveScanSkipsNetworkDrives) {
    fs::path share = machine.root() / "share";
    fs::create_directories(share);
    machine.machine().addDrive(host::DRIVE_REMOTE, "SECUPD", share.string());                // D:
    machine.machine().addDrive(host::DRIVE_REMOTE, "", (machine.root() / "gone").string());  // E:
    char f = addDrive("SECUPD");
    std::string root;
    EXPECT_EQ(CNotifyWindow::CheckGetArrivedDriveLabel("SECUPD", root), 1);
    EXPECT_EQ(root, std::string(1, f) + ":\\");
    std::string text = log();
    EXPECT_THAT(text,
                HasSubstr(": CNotifyWindow::CheckArrivedDrive skips the network drive [ D:\\ ]\n"));
    EXPECT_THAT(text,
                HasSubstr(": CNotifyWindow::CheckArrivedDrive skips the network drive [ E:\\ ]\n"));
    EXPECT_THAT(text, Not(HasSubstr("for Drive[ D:\\ ]")));
    EXPECT_THAT(text, Not(HasSubstr("for CD Drives:[ E:\\ ]")));
    EXPECT_THAT(machine.host().criticalErrorDialogs(), ::testing::IsEmpty());
}

TEST_F(Watcher, FlushOpensTheVolumeDevice) {
    char letter = addDrive("SECUPD");
    std::string root = std::string(1, letter) + ":\\";
    EXPECT_EQ(flushVolume(root), 0);
    EXPECT_THAT(log(), HasSubstr(": Syncing \\\\.\\" + std::string(1, letter) + ":\n"));
    EXPECT_EQ(machine.host().faults().uses("FlushFileBuffers"), 1u);

    EXPECT_EQ(flushVolume("Q:\\"), -1);
    EXPECT_THAT(log(), HasSubstr(": Syncing \\\\.\\Q:\n"));
    EXPECT_THAT(log(), HasSubstr(": Volume \\\\.\\Q: could not be opened, error 2; not "
                                 "flushed\n"));
    // Service tools count the flushes by their "Syncing" lines: one each.
    std::size_t syncing = 0;
    for (std::size_t at = log().find(": Syncing "); at != std::string::npos;
         at = log().find(": Syncing ", at + 1)) {
        ++syncing;
    }
    EXPECT_EQ(syncing, 2u);
    EXPECT_EQ(machine.host().faults().uses("FlushFileBuffers"), 1u);
    EXPECT_EQ(machine.host().faults().uses("CreateFileA"), 2u) << "no second open but for sharing";
}

// Something else (the indexer, a virus scanner) has the fresh volume open:
// the exclusive open fails with a sharing violation, and the volume is
// flushed through a handle that shares it, when the other handle allows that.
TEST_F(Watcher, VolumeOpenElsewhereIsFlushedThroughASharedHandle) {
    struct Case {
        host::Dword otherAccess;
        host::Dword otherSharing;
        int result;
        std::vector<std::string> logged;
    };
    const host::Dword readWrite = host::FILE_SHARE_READ | host::FILE_SHARE_WRITE;
    const std::string shared = " open elsewhere: flushing through a shared handle\n";
    const std::vector<Case> cases = {
        {host::GENERIC_READ, readWrite, 0, {shared, " flushed\n"}},
        {host::GENERIC_READ | host::GENERIC_WRITE, readWrite, 0, {shared, " flushed\n"}},
        // A handle without data access takes no part in sharing.
        {0, 0, 0, {" flushed\n"}},
        // One that does not share writing keeps every writer out.
        {host::GENERIC_READ,
         host::FILE_SHARE_READ,
         -1,
         {shared, " could not be opened, error 32; not flushed\n"}},
    };
    char letter = addDrive("SECUPD");
    const std::string root = std::string(1, letter) + ":\\";
    const std::string device = "\\\\.\\" + std::string(1, letter) + ":";
    host::Host& h = machine.host();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.otherAccess) + "/" + std::to_string(c.otherSharing));
        host::Handle other = h.CreateFileA(device.c_str(), c.otherAccess, c.otherSharing, nullptr,
                                           host::OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, host::INVALID_HANDLE_VALUE);
        const std::size_t logged = log().size();
        const unsigned flushes = machine.host().faults().uses("FlushFileBuffers");
        EXPECT_EQ(flushVolume(root), c.result);
        const std::string text = log().substr(logged);
        for (const std::string& line : c.logged) {
            EXPECT_THAT(text, HasSubstr(": Volume " + device + line));
        }
        if (c.logged.size() == 1) {
            EXPECT_THAT(text, Not(HasSubstr(shared)));
        }
        EXPECT_EQ(machine.host().faults().uses("FlushFileBuffers") - flushes,
                  c.result == 0 ? 1u : 0u);
        EXPECT_TRUE(h.CloseHandle(other));
    }
    // Alone on the volume again: the exclusive open succeeds.
    const std::size_t logged = log().size();
    EXPECT_EQ(flushVolume(root), 0);
    EXPECT_THAT(log().substr(logged), Not(HasSubstr(shared)));
    EXPECT_THAT(log().substr(logged), HasSubstr(": Volume " + device + " flushed\n"));
}

}  // namespace
