// The volume watcher: owns the watcher thread, its window (CNotifyWindow) and
// the found-signal, the named auto-reset event "NOTIFICATIONTHREADMUTEX".
// All members are used on the main thread. Log tag
// "..\..\common\source\NotificationThread".
#pragma once

#include <string>

#include "host/host.h"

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
    // Arms the watcher for a volume labelled `label`.
    void setExpectedLabel(const std::string& label);
    void stopProcessingEvents();
    // Waits up to 120000 ms for the found-signal; the found drive root.
    [[nodiscard]] bool WaitForDriveWithLabel(std::string& driveRoot);
    // Ends the thread: asks the loop to end, waits up to 60000 ms, then ends
    // it by force. False only when it could not be ended.
    [[nodiscard]] bool StopThread();

    CNotifyWindow* m_pNotifyWindow;
    host::Handle m_hThread;
    host::Handle m_pEvent;

  private:
    // False when the thread could not be stopped: the window object then
    // stays allocated, since the thread may still use it.
    bool m_bStopped;
    // Signalled by the watcher thread when its set-up is done.
    host::Handle m_hSetUpDone;
};
