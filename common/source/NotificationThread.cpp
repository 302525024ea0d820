#include "NotificationThread.h"

#include <algorithm>
#include <new>
#include <string>

#include "NotifyWindow.h"
#include "VoskLog.h"

namespace {

const char* const kNotificationThreadTag = "..\\..\\common\\source\\NotificationThread";

// One name for every run in the user's session: a run's watcher is found by
// nothing but its own handle, and two runs never stage at the same time (the
// controller allows one storage session), so sharing costs nothing.
const wchar_t* const kEventName = L"NOTIFICATIONTHREADMUTEX";
const char* const kVirtualDiskName = "VQDRIVE";
constexpr host::Dword kFoundWaitMs = 120000;
// A session started through a remote shell may never get the arrival
// broadcast: during the wait the drives are also scanned this often, so such
// an attach does not cost the whole wait.
constexpr host::Dword kScanIntervalMs = 2000;
constexpr host::Dword kThreadEndWaitMs = 60000;
// Setting up the window takes milliseconds; a set-up that hangs must not
// hold up the attach.
constexpr host::Dword kSetUpWaitMs = 5000;

host::Dword threadProc(void* argument) {
    voskDebugLog(kNotificationThreadTag, __LINE__, "CNotificationThread::ThreadProc Start ");
    auto* window = static_cast<CNotifyWindow*>(argument);
    if (window == nullptr) {
        voskDebugLog(kNotificationThreadTag, __LINE__,
                     "CNotificationThread::ThreadProc NULL ==pNotifyWindows");
        return 0;
    }
    CNotifyWindow::VQDRIVE mode = CNotifyWindow::NOT_PRESENT;
    if (CNotifyWindow::GetKavelPartionAttachedStatus(window->m_sDevicePath, kVirtualDiskName) ==
        1) {
        voskDebugLog(kNotificationThreadTag, __LINE__, "VQDRIVE Present : In - 1");
        mode = CNotifyWindow::PRESENT;
    } else {
        voskDebugLog(kNotificationThreadTag, __LINE__, "VQDRIVE Not Present : In - 0");
    }
    int result = window->Init(mode);
    if (window->m_hSetUpDone != nullptr) {
        // Without the signal the starter's wait ends by its own timeout.
        (void)host::get().SetEvent(window->m_hSetUpDone);
    }
    if (result == 1) {
        result = window->RunMessageLoop();
    } else {
        voskDebugLog(kNotificationThreadTag, __LINE__,
                     "CNotificationThread::ThreadProc pNotifyWindows->Init ");
    }
    voskDebugLog(kNotificationThreadTag, __LINE__, "CNotificationThread::ThreadProc END ");
    return static_cast<host::Dword>(result);
}

}  // namespace

CNotificationThread::CNotificationThread() : m_pNotifyWindow(nullptr), m_bStopped(true) {
    voskDebugLog(kNotificationThreadTag, __LINE__, "CNotificationThread::CNotificationThread ");
}

CNotificationThread::~CNotificationThread() {
    voskDebugLog(kNotificationThreadTag, __LINE__,
                 "CNotificationThread::~CNotificationThread  START");
    // m_bStopped, which the stop leaves behind, decides below what may go.
    (void)StopThread();
    // Releases only: nothing is left to do about a handle that fails to close.
    // A thread left running may still signal the event through its window,
    // so then the event and the set-up signal are given up, not closed.
    if (m_bStopped) {
        m_pEvent.reset();
    } else {
        (void)m_pEvent.release();
    }
    m_hThread.reset();
    if (m_bStopped) {
        m_hSetUpDone.reset();
    } else {
        (void)m_hSetUpDone.release();
    }
    if (m_bStopped) {
        delete m_pNotifyWindow;
    }
    m_pNotifyWindow = nullptr;
    voskDebugLog(kNotificationThreadTag, __LINE__,
                 "CNotificationThread::~CNotificationThread  End");
}

bool CNotificationThread::StartThread() {
    host::Host& h = host::get();
    voskDebugLog(kNotificationThreadTag, __LINE__, "CNotificationThread::StartThread  Start ");
    m_pEvent.reset(h.CreateEventW(nullptr, 0, 0, kEventName));
    if (!m_pEvent) {
        voskDebugLog(kNotificationThreadTag, __LINE__,
                     "CNotificationThread::StartThread  m_pEvent==NULL ");
        return false;
    }
    m_pNotifyWindow = new (std::nothrow) CNotifyWindow(m_pEvent.get());
    if (m_pNotifyWindow == nullptr) {
        voskDebugLog(kNotificationThreadTag, __LINE__,
                     "CNotificationThread::StartThread  m_pNotifyWindow==NULL ");
        return false;
    }
    m_hSetUpDone.reset(h.CreateEventW(nullptr, 0, 0, nullptr));
    m_pNotifyWindow->m_hSetUpDone = m_hSetUpDone.get();
    m_hThread.reset(h.CreateThread(nullptr, 0, threadProc, m_pNotifyWindow, 0, nullptr));
    if (m_hThread) {
        m_bStopped = false;
        if (m_hSetUpDone) {
            // A window not set up in time still gets its notifications; only
            // a volume arriving before it exists would be missed.
            (void)h.WaitForSingleObject(m_hSetUpDone.get(), kSetUpWaitMs);
        }
        voskDebugLog(kNotificationThreadTag, __LINE__,
                     "CNotificationThread::StartThread  Thread is created successfully ");
    }
    voskDebugLog(kNotificationThreadTag, __LINE__, "CNotificationThread::StartThread  END ");
    return m_hThread.valid();
}

void CNotificationThread::setExpectedLabel(const std::string& label) {
    m_sExpectedLabel = label;
    notePresentDrives();
    if (m_pNotifyWindow != nullptr) {
        m_pNotifyWindow->setExpectedLabel(label);
    }
    // A signal still pending belongs to an earlier arming: a broadcast that
    // came after the drive scan had already ended that lookup. The volume
    // now expected is attached only after this, so none of its signals is
    // lost here.
    if (m_pEvent && host::get().WaitForSingleObject(m_pEvent.get(), 0) == host::WAIT_OBJECT_0) {
        voskDebugLog(kNotificationThreadTag, __LINE__,
                     "CNotificationThread::setExpectedLabel dropped a signal of an earlier volume");
    }
}

// Drives that carry the label before the attach (a volume of an earlier run,
// a medium someone labelled alike) are not the one attached now: the wait's
// drive scan passes them over. An arrival broadcast names its drive itself.
void CNotificationThread::notePresentDrives() {
    m_presentDrives.clear();
    std::string root;
    while (CNotifyWindow::CheckGetArrivedDriveLabel(m_sExpectedLabel, root, m_presentDrives) == 1) {
        m_presentDrives.push_back(root);
        voskDebugLog(kNotificationThreadTag, __LINE__,
                     "CNotificationThread::setExpectedLabel " + root + " carries the label " +
                         m_sExpectedLabel + " already; the drive scan of the wait passes it over");
    }
}

void CNotificationThread::stopProcessingEvents() {
    // Disarmed, a wait scans for nothing and takes no signal.
    m_sExpectedLabel.clear();
    if (m_pNotifyWindow != nullptr) {
        m_pNotifyWindow->stopProcessingEvents();
    }
}

bool CNotificationThread::WaitForDriveWithLabel(std::string& driveRoot) {
    host::Host& h = host::get();
    voskDebugLog(kNotificationThreadTag, __LINE__,
                 "WaitForDriveWithLabel::WaitForSingleObject  Before ");
    const host::Qword start = h.GetTickCount64();
    for (;;) {
        const host::Qword waited = h.GetTickCount64() - start;
        if (waited >= kFoundWaitMs) {
            voskDebugLog(kNotificationThreadTag, __LINE__,
                         "WaitForDriveWithLabel::WaitForSingleObject  timed out ");
            return false;
        }
        const host::Dword slice =
            static_cast<host::Dword>(std::min<host::Qword>(kScanIntervalMs, kFoundWaitMs - waited));
        const host::Dword result = h.WaitForSingleObject(m_pEvent.get(), slice);
        if (result == host::WAIT_OBJECT_0) {
            if (m_pNotifyWindow == nullptr) {
                break;
            }
            if (takeSignalledDrive(driveRoot, h.GetTickCount64() - start)) {
                return true;
            }
            continue;
        }
        // A failed wait (no event) finds nothing either.
        if (result != host::WAIT_TIMEOUT) {
            break;
        }
        if (scanForDrive(driveRoot, h.GetTickCount64() - start)) {
            return true;
        }
    }
    voskDebugLog(
        kNotificationThreadTag, __LINE__,
        "WaitForDriveWithLabel::WaitForSingleObject  failed " + std::to_string(h.GetLastError()));
    return false;
}

bool CNotificationThread::takeSignalledDrive(std::string& driveRoot, host::Qword waitedMs) {
    voskDebugLog(kNotificationThreadTag, __LINE__,
                 "WaitForDriveWithLabel::WaitForSingleObject  After ");
    const std::string label = m_pNotifyWindow->foundLabel();
    // The window signals only the label it is armed with; another one is left
    // from an earlier arming, and the volume expected now may still come.
    if (label != m_sExpectedLabel) {
        voskDebugLog(kNotificationThreadTag, __LINE__,
                     "WaitForDriveWithLabel: the signal was for the volume " + label + ", not " +
                         m_sExpectedLabel + "; waiting on");
        return false;
    }
    driveRoot = m_pNotifyWindow->foundDriveLetter();
    voskDebugLog(kNotificationThreadTag, __LINE__,
                 "WaitForDriveWithLabel: the arrival broadcast found the volume after " +
                     std::to_string(waitedMs) + " ms");
    voskDebugLog(
        kNotificationThreadTag, __LINE__,
        " WaitForDriveWithLabel Got a device with label=" + label + " and letter=" + driveRoot);
    return true;
}

bool CNotificationThread::scanForDrive(std::string& driveRoot, host::Qword waitedMs) {
    std::string root;
    if (m_sExpectedLabel.empty() ||
        CNotifyWindow::CheckGetArrivedDriveLabel(m_sExpectedLabel, root, m_presentDrives) != 1) {
        return false;
    }
    driveRoot = root;
    voskDebugLog(kNotificationThreadTag, __LINE__,
                 "WaitForDriveWithLabel: the drive scan found the volume after " +
                     std::to_string(waitedMs) + " ms, before any arrival broadcast");
    voskDebugLog(kNotificationThreadTag, __LINE__,
                 " WaitForDriveWithLabel Got a device with label=" + m_sExpectedLabel +
                     " and letter=" + driveRoot);
    return true;
}

bool CNotificationThread::StopThread() {
    host::Host& h = host::get();
    voskDebugLog(kNotificationThreadTag, __LINE__, "CNotificationThread::StopThread  Start ");
    if (m_pNotifyWindow != nullptr) {
        m_pNotifyWindow->Stop();
    }
    voskDebugLog(kNotificationThreadTag, __LINE__,
                 "CNotificationThread::StopThread  before WaitForSingleObject ");
    bool result = true;
    if (m_hThread && !m_bStopped) {
        const host::Dword waited = h.WaitForSingleObject(m_hThread.get(), kThreadEndWaitMs);
        // A wait that failed says nothing about the thread: it may still
        // run, and use the window object, like one that did not stop in time.
        if (waited != host::WAIT_OBJECT_0) {
            if (waited == host::WAIT_TIMEOUT) {
                voskDebugLog(kNotificationThreadTag, __LINE__,
                             "GetDriveInfoWithLabel::WaitForSingleObject  timed out ");
            } else {
                voskDebugLog(kNotificationThreadTag, __LINE__,
                             "CNotificationThread::StopThread  WaitForSingleObject failed " +
                                 std::to_string(h.GetLastError()));
            }
            // A thread that does not stop is most likely stuck in a drive
            // query. Ended by force it would leave taken whatever lock it
            // held (the storage log's, the arming lock), and the rest of the
            // run would hang on it; so the thread, its window object and the
            // event it signals are left to the end of the process.
            voskDebugLog(kNotificationThreadTag, __LINE__,
                         "CNotificationThread::StopThread  the watcher thread did not end; it is "
                         "left to the end of the process");
            result = false;
        }
        m_bStopped = result;
    }
    voskDebugLog(kNotificationThreadTag, __LINE__,
                 "CNotificationThread::StopThread  after WaitForSingleObject ");
    return result;
}
