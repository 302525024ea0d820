// The volume watcher on the simulated machine without a controller: the
// presence and drive scans, the label a watcher waits for, the drive letter
// of a multi-drive broadcast, a signal that outlives its wait, arrivals from
// another process, and the end of a watcher thread that does not stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "NotificationThread.h"
#include "NotifyWindow.h"
#include "TestMachine.h"
#include "VoskLog.h"
#include "psu.h"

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

TEST_F(Watcher, SeveralDriveBitsNameTheLowestDrive) {
    struct Case {
        host::Dword mask;
        const char* lowestLabel;
        bool found;
        const char* root;
    };
    addDrive("OTHER");   // D:
    addDrive("SECUPD");  // E:
    addDrive("SECUPD");  // F:
    const Case cases[] = {
        {(1u << 4) | (1u << 5), "SECUPD", true, "E:\\"},
        {(1u << 5) | (1u << 4) | (1u << 25), "SECUPD", true, "E:\\"},
        {(1u << 3) | (1u << 4), "OTHER", false, ""},
        {1u << 5, "SECUPD", true, "F:\\"},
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

TEST_F(Watcher, StopThreadEndsAThreadThatDoesNotStopByForce) {
    startWatcher("SECUPD");
    machine.host().faults().fail("PostMessageA", machine.host().faults().uses("PostMessageA") + 1,
                                 1400, 0);
    host::Qword before = virtualMs();
    EXPECT_TRUE(watcher->StopThread());
    EXPECT_EQ(virtualMs() - before, 60000u);
    EXPECT_THAT(log(), HasSubstr(": GetDriveInfoWithLabel::WaitForSingleObject  timed out \n"));
    EXPECT_THAT(log(),
                HasSubstr(": GetDriveInfoWithLabel::StopThread  TerminateThread is successful \n"));
    EXPECT_TRUE(machine.host().desktop().windowTitles().empty());
}

// A thread that may still run is never reported stopped (its window object
// would be freed under it): neither after a stop request that did not reach
// it nor after a wait that failed, when the forced end fails too.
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
        failNext("TerminateThread", 5);
        EXPECT_FALSE(watcher->StopThread());
        EXPECT_THAT(log(), HasSubstr(c.logged));
        EXPECT_THAT(log(), Not(HasSubstr("TerminateThread is successful")));
        // The next attempt (the destructor's) ends it the ordinary way.
        EXPECT_TRUE(watcher->StopThread());
        watcher.reset();
        EXPECT_TRUE(machine.host().desktop().windowTitles().empty());
    }
}

TEST_F(Watcher, StartedWatcherHasItsHiddenWindow) {
    startWatcher("SECUPD");
    EXPECT_EQ(machine.host().desktop().windowTitles(),
              std::vector<std::string>{"WINDOW_OSTREL_RIX_VOSK"});
    watcher.reset();
    std::string text = log();
    EXPECT_THAT(text, HasSubstr(": CNotifyWindow:: Stop Start\n"));
    EXPECT_THAT(text,
                HasSubstr(": CNotifyWindow:: All message processed and window unregistered\n"));
    EXPECT_THAT(text, HasSubstr(": CNotifyWindow::~CNotifyWindow End\n"));
    EXPECT_EQ(machine.host().faults().uses("UnregisterClassA"), 1u);
}

TEST_F(Watcher, FlushOpensTheVolumeDevice) {
    char letter = addDrive("SECUPD");
    std::string root = std::string(1, letter) + ":\\";
    EXPECT_EQ(flushVolume(root), 0);
    EXPECT_THAT(log(), HasSubstr(": Syncing \\\\.\\" + std::string(1, letter) + ":\n"));
    EXPECT_EQ(machine.host().faults().uses("FlushFileBuffers"), 1u);

    EXPECT_EQ(flushVolume("Q:\\"), -1);
    EXPECT_THAT(log(), HasSubstr(": Syncing \\\\.\\Q:\n"));
    EXPECT_EQ(machine.host().faults().uses("FlushFileBuffers"), 1u);
}

}  // namespace
