#include "NotificationThread.h"

#include <new>
#include <string>

#include "NotifyWindow.h"
#include "VoskLog.h"

namespace {

const char* const kTag = "..\\..\\common\\source\\NotificationThread";

// One name for every run in the user's session: a run's watcher is found by
// nothing but its own handle, and two runs never stage at the same time (the
// controller allows one storage session), so sharing costs nothing.
const wchar_t* const kEventName = L"NOTIFICATIONTHREADMUTEX";
const char* const kVirtualDiskName = "VQDRIVE";
constexpr host::Dword kFoundWaitMs = 120000;
constexpr host::Dword kThreadEndWaitMs = 60000;
// Setting up the window takes milliseconds; a set-up that hangs must not
// hold up the attach.
constexpr host::Dword kSetUpWaitMs = 5000;

host::Dword threadProc(void* argument) {
    voskDebugLog(kTag, __LINE__, "CNotificationThread::ThreadProc Start ");
    auto* window = static_cast<CNotifyWindow*>(argument);
    if (window == nullptr) {
        voskDebugLog(kTag, __LINE__, "CNotificationThread::ThreadProc NULL ==pNotifyWindows");
        return 0;
    }
    CNotifyWindow::VQDRIVE mode = CNotifyWindow::NOT_PRESENT;
    if (CNotifyWindow::GetKavelPartionAttachedStatus(window->m_sDevicePath, kVirtualDiskName) ==
        1) {
        voskDebugLog(kTag, __LINE__, "VQDRIVE Present : In - 1");
        mode = CNotifyWindow::PRESENT;
    } else {
        voskDebugLog(kTag, __LINE__, "VQDRIVE Not Present : In - 0");
    }
    int result = window->Init(mode);
    if (window->m_hSetUpDone != nullptr) {
        // Without the signal the starter's wait ends by its own timeout.
        (void)host::get().SetEvent(window->m_hSetUpDone);
    }
    if (result == 1) {
        result = window->RunMessageLoop();
    } else {
        voskDebugLog(kTag, __LINE__, "CNotificationThread::ThreadProc pNotifyWindows->Init ");
    }
    voskDebugLog(kTag, __LINE__, "CNotificationThread::ThreadProc END ");
    return static_cast<host::Dword>(result);
}

}  // namespace

CNotificationThread::CNotificationThread()
    : m_pNotifyWindow(nullptr),
      m_hThread(nullptr),
      m_pEvent(nullptr),
      m_bStopped(true),
      m_hSetUpDone(nullptr) {
    voskDebugLog(kTag, __LINE__, "CNotificationThread::CNotificationThread ");
}

CNotificationThread::~CNotificationThread() {
    voskDebugLog(kTag, __LINE__, "CNotificationThread::~CNotificationThread  START");
    host::Host& h = host::get();
    // m_bStopped, which the stop leaves behind, decides below what may go.
    (void)StopThread();
    // Releases only: nothing is left to do about a handle that fails to close.
    if (m_pEvent != nullptr) {
        (void)h.CloseHandle(m_pEvent);
        m_pEvent = nullptr;
    }
    if (m_hThread != nullptr) {
        (void)h.CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    if (m_bStopped && m_hSetUpDone != nullptr) {
        (void)h.CloseHandle(m_hSetUpDone);
        m_hSetUpDone = nullptr;
    }
    if (m_bStopped) {
        delete m_pNotifyWindow;
    }
    m_pNotifyWindow = nullptr;
    voskDebugLog(kTag, __LINE__, "CNotificationThread::~CNotificationThread  End");
}

bool CNotificationThread::StartThread() {
    host::Host& h = host::get();
    voskDebugLog(kTag, __LINE__, "CNotificationThread::StartThread  Start ");
    m_pEvent = h.CreateEventW(nullptr, 0, 0, kEventName);
    if (m_pEvent == nullptr) {
        voskDebugLog(kTag, __LINE__, "CNotificationThread::StartThread  m_pEvent==NULL ");
        return false;
    }
    m_pNotifyWindow = new (std::nothrow) CNotifyWindow(m_pEvent);
    if (m_pNotifyWindow == nullptr) {
        voskDebugLog(kTag, __LINE__, "CNotificationThread::StartThread  m_pNotifyWindow==NULL ");
        return false;
    }
    m_hSetUpDone = h.CreateEventW(nullptr, 0, 0, nullptr);
    m_pNotifyWindow->m_hSetUpDone = m_hSetUpDone;
    m_hThread = h.CreateThread(nullptr, 0, threadProc, m_pNotifyWindow, 0, nullptr);
    if (m_hThread != nullptr) {
        m_bStopped = false;
        if (m_hSetUpDone != nullptr) {
            // A window not set up in time still gets its notifications; only
            // a volume arriving before it exists would be missed.
            (void)h.WaitForSingleObject(m_hSetUpDone, kSetUpWaitMs);
        }
        voskDebugLog(kTag, __LINE__,
                     "CNotificationThread::StartThread  Thread is created successfully ");
    }
    voskDebugLog(kTag, __LINE__, "CNotificationThread::StartThread  END ");
    return m_hThread != nullptr;
}

void CNotificationThread::setExpectedLabel(const std::string& label) {
    if (m_pNotifyWindow != nullptr) {
        m_pNotifyWindow->setExpectedLabel(label);
    }
}

void CNotificationThread::stopProcessingEvents() {
    if (m_pNotifyWindow != nullptr) {
        m_pNotifyWindow->stopProcessingEvents();
    }
}

bool CNotificationThread::WaitForDriveWithLabel(std::string& driveRoot) {
    host::Host& h = host::get();
    voskDebugLog(kTag, __LINE__, "WaitForDriveWithLabel::WaitForSingleObject  Before ");
    host::Dword waited = h.WaitForSingleObject(m_pEvent, kFoundWaitMs);
    if (waited == host::WAIT_TIMEOUT) {
        voskDebugLog(kTag, __LINE__, "WaitForDriveWithLabel::WaitForSingleObject  timed out ");
        return false;
    }
    // A failed wait (no event, no window) found nothing either.
    if (waited != host::WAIT_OBJECT_0 || m_pNotifyWindow == nullptr) {
        std::string message = "WaitForDriveWithLabel::WaitForSingleObject  failed " +
                              std::to_string(h.GetLastError());
        voskDebugLog(kTag, __LINE__, message);
        return false;
    }
    voskDebugLog(kTag, __LINE__, "WaitForDriveWithLabel::WaitForSingleObject  After ");
    driveRoot = m_pNotifyWindow->foundDriveLetter();
    std::string message =
        " WaitForDriveWithLabel Got a device with label=" + m_pNotifyWindow->foundLabel() +
        " and letter=" + driveRoot;
    voskDebugLog(kTag, __LINE__, message);
    return true;
}

bool CNotificationThread::StopThread() {
    host::Host& h = host::get();
    voskDebugLog(kTag, __LINE__, "CNotificationThread::StopThread  Start ");
    if (m_pNotifyWindow != nullptr) {
        m_pNotifyWindow->Stop();
    }
    voskDebugLog(kTag, __LINE__, "CNotificationThread::StopThread  before WaitForSingleObject ");
    bool result = true;
    if (m_hThread != nullptr && !m_bStopped) {
        const host::Dword waited = h.WaitForSingleObject(m_hThread, kThreadEndWaitMs);
        // A wait that failed says nothing about the thread: it may still
        // run, and use the window object, so it is ended like one that did
        // not stop in time.
        if (waited != host::WAIT_OBJECT_0) {
            if (waited == host::WAIT_TIMEOUT) {
                voskDebugLog(kTag, __LINE__,
                             "GetDriveInfoWithLabel::WaitForSingleObject  timed out ");
            } else {
                std::string message =
                    "CNotificationThread::StopThread  WaitForSingleObject failed " +
                    std::to_string(h.GetLastError());
                voskDebugLog(kTag, __LINE__, message);
            }
            result = false;
            if (h.TerminateThread(m_hThread, 0)) {
                voskDebugLog(kTag, __LINE__,
                             "GetDriveInfoWithLabel::StopThread  TerminateThread is successful ");
                result = true;
            }
        }
        m_bStopped = result;
    }
    voskDebugLog(kTag, __LINE__, "CNotificationThread::StopThread  after WaitForSingleObject ");
    return result;
}
