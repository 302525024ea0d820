// The volume watcher: owns the watcher thread, its window (CNotifyWindow) and
// the found-signal, the named auto-reset event "NOTIFICATIONTHREADMUTEX".
// All members are used on the main thread. Log tag
// "..\..\common\source\NotificationThread".
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "host/scoped.h"

class CNotifyWindow;

class CNotificationThread {
  public:
    CNotificationThread();
    // Stops the thread and releases the event, the thread handle and the window.
    ~CNotificationThread();
    CNotificationThread(const CNotificationThread&) = delete;
    CNotificationThread& operator=(const CNotificationThread&) = delete;

    // Creates the event, the window object and the thread, and waits (at most
    // 5000 ms) until the thread's window is set up: a volume that arrived
    // before the window existed would never be reported to it.
    [[nodiscard]] bool StartThread();
    // Arms the watcher for a volume labelled `label`, dropping a signal an
    // earlier volume left pending and noting the drives that carry the label
    // already.
    void setExpectedLabel(const std::string& label);
    // The label the watcher is armed with; empty while it is not.
    [[nodiscard]] const std::string& expectedLabel() const { return m_sExpectedLabel; }
    void stopProcessingEvents();
    // Waits up to 120000 ms for the volume labelled as armed: for the
    // found-signal, and every 2000 ms of the wait by a drive scan of its own
    // (for sessions that get no arrival broadcasts); the first to find it
    // ends the wait. The found drive root.
    [[nodiscard]] bool WaitForDriveWithLabel(std::string& driveRoot);
    // Ends the thread: asks its window to close and waits up to 60000 ms.
    // False when the thread did not end: it is then left running, with its
    // window object and event, to the end of the process.
    [[nodiscard]] bool StopThread();

    CNotifyWindow* m_pNotifyWindow;
    host::ScopedHandle m_hThread;
    host::ScopedHandle m_pEvent;

  private:
    // After the found-signal: the window's drive when it is the armed label's.
    bool takeSignalledDrive(std::string& driveRoot, host::Qword waitedMs);
    // The drive scan during the wait: the first drive with the armed label
    // that did not carry it when the watcher was armed.
    bool scanForDrive(std::string& driveRoot, host::Qword waitedMs);
    void notePresentDrives();

    // False when the thread could not be stopped: the window object and the
    // event then stay, since the thread may still use them.
    bool m_bStopped;
    // The label the watcher is armed with, empty while it is not (main
    // thread).
    std::string m_sExpectedLabel;
    // The drive roots that carried that label when the watcher was armed.
    std::vector<std::string> m_presentDrives;
    // Signalled by the watcher thread when its set-up is done.
    host::ScopedHandle m_hSetUpDone;
};
