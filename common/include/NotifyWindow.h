// The volume watcher's window: a hidden top-level window on the watcher
// thread whose message loop receives the host's device-change broadcasts.
// While it is armed with an expected label, every arriving volume is
// examined; when the expected one is found its drive root and label are kept
// and the found-signal (an event shared with CNotificationThread) is set.
//
// Also the two scans of the host that need no notification: the presence
// scan for the controller's virtual disk and the drive scan by label. Log tag
// "..\..\common\source\NotifyWindow".
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/scoped.h"

class CNotifyWindow {
  public:
    // How the controller's partitions arrive: as new volumes (no virtual disk
    // of the controller was found at thread start) or as a new medium in the
    // controller's virtual disk.
    enum VQDRIVE { NOT_PRESENT = 0, PRESENT = 1 };

    // `event` is the found-signal; the window does not own it.
    explicit CNotifyWindow(host::Handle event);
    ~CNotifyWindow();
    CNotifyWindow(const CNotifyWindow&) = delete;
    CNotifyWindow& operator=(const CNotifyWindow&) = delete;

    // Watcher thread: class, window and notification registration; 1 on
    // success, 0 on failure.
    [[nodiscard]] int Init(VQDRIVE mode);
    [[nodiscard]] host::Atom RegisterWin();
    [[nodiscard]] host::Bool CreateWin(int showCommand);
    [[nodiscard]] int DoRegisterDeviceInterfaceToHwnd(const host::Guid& classGuid,
                                                      host::Hwnd window);
    // Until WM_QUIT; its exit code.
    [[nodiscard]] int RunMessageLoop();
    [[nodiscard]] host::LResult MainWndProc(host::Hwnd window, unsigned message,
                                            host::WParam wParam, host::LParam lParam);
    [[nodiscard]] host::LResult OnDeviceChange(host::Hwnd window, unsigned message,
                                               host::WParam wParam, host::LParam lParam);
    [[nodiscard]] int CheckDeviceNotifyReciever(const std::string& driveLetter,
                                                const std::string& label);
    std::string GetDriveLabel(const std::string& driveLetter);

    // Any thread: asks the window to close; its thread then destroys it and
    // the message loop ends.
    void Stop();

    // Main thread: arming and disarming, and the result after the signal.
    void setExpectedLabel(const std::string& label);
    void stopProcessingEvents();
    std::string foundDriveLetter();
    std::string foundLabel();

    // Presence scan: 1 when a present disk's friendly name contains
    // `searchText` after its first character; `devicePath` holds the path of
    // the last disk whose friendly name could be read.
    [[nodiscard]] static int GetKavelPartionAttachedStatus(std::string& devicePath,
                                                           const std::string& searchText);
    // Drive scan: 1 when a drive root carries exactly `label` (the first in
    // the host's order, into `driveRoot`), else 0.
    [[nodiscard]] static int CheckGetArrivedDriveLabel(const std::string& label,
                                                       std::string& driveRoot);
    // The same, passing over the roots in `passOver` (drives that carried the
    // label before the volume now expected was attached).
    [[nodiscard]] static int CheckGetArrivedDriveLabel(const std::string& label,
                                                       std::string& driveRoot,
                                                       const std::vector<std::string>& passOver);

    std::string m_sDevicePath;
    host::Module m_hInstance;
    // Written by the watcher thread, read by Stop on the main thread.
    std::atomic<host::Hwnd> m_hWnd;
    host::ScopedDevNotify m_hDevNotify;
    host::Handle m_hEvent;
    // Set by the watcher thread once its window is set up (or could not be);
    // not owned.
    host::Handle m_hSetUpDone;
    bool m_bDeviceChanged;
    VQDRIVE m_eVQDrive;

  private:
    // Arming is written by the main thread while the watcher may be handling
    // a broadcast, and the found drive is read by the main thread after the
    // signal: one lock guards the expected label, the arming flag and the
    // found drive, so every reader sees a whole value.
    std::mutex m_armingMutex;
    std::string m_sExpectedLabel;
    bool m_bStartProcessingEvents;
    std::string m_sDriveLetter;
    std::string m_sFoundLabel;

    // The handle on the controller's virtual disk that the notification of
    // mode PRESENT is registered on; open for the life of the window.
    host::ScopedHandle m_hDevice;
};
