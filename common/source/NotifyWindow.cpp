// The watcher's window and the two host scans it and its thread use: the
// scan of the disks for the controller's virtual disk
// (GetKavelPartionAttachedStatus) and the scan of the drives for a volume
// label (CheckGetArrivedDriveLabel). The scans log under NotifyWindow's tag,
// so a tag and line number lead here: they stay in this file with the window.
#include "NotifyWindow.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "VoskLog.h"
#include "host/scoped.h"
#include "signalHandler.h"

namespace {

// Runs a hidden window that waits for device-change broadcasts and sets the event given to the
// constructor once a volume with the expected label turns up. The constructor publishes the object
// in currentNotifyWindow, through which the class's window procedure forwards every message. Init
// registers the class, creates the hidden window and asks for notifications, and RunMessageLoop
// must then run on that same thread until the window is destroyed. The arming flag, the expected
// label and the found drive and label are held under m_armingMutex, so the setters and accessors
// can run on a thread other than the window's, and Stop ends the loop from outside by posting
// WM_CLOSE.
const char* const kNotifyWindowTag = "..\\..\\common\\source\\NotifyWindow";

const char* const kClassName = "CLASS_OSTREL_RIX_VOSK";
const char* const kWindowTitle = "WINDOW_OSTREL_RIX_VOSK";
// Fixed size of the interface detail buffer; an interface whose detail does not fit makes the
// detail call fail, and the scan skips that interface.
constexpr host::Dword kDetailBufferSize = 268;
// Characters offered to the first GetLogicalDriveStringsA call; a longer list is fetched again at
// the size that call reports.
constexpr host::Dword kDriveListLength = 260;
constexpr host::Dword kLabelBufferSize = 260;
// Bit 0 of a volume unit mask is drive A ('A' + bit below), so 26 bits cover A through Z.
constexpr unsigned kDriveBits = 26;

// The window of the running watcher; the window procedure of the class
// forwards every message to it.
std::atomic<CNotifyWindow*> currentNotifyWindow{nullptr};

// Window procedure of the registered class. It forwards to whichever watcher is published, so only
// one CNotifyWindow at a time receives messages.
host::LResult notifyWindowProc(host::Hwnd window, unsigned message, host::WParam wParam,
                               host::LParam lParam) {
    // Messages that arrive while no watcher is published, for example after the destructor has
    // cleared the pointer, get default handling.
    CNotifyWindow* target = currentNotifyWindow.load();
    if (target == nullptr) {
        return host::get().DefWindowProcA(window, message, wParam, lParam);
    }
    return target->MainWndProc(window, message, wParam, lParam);
}

// The volume label of `root`; false when it cannot be read.
bool readVolumeLabel(const std::string& root, std::string& label) {
    char buffer[kLabelBufferSize] = {};
    // Only the label is asked for: serial number, name length, flags and file system name are all
    // passed as null.
    if (!host::get().GetVolumeInformationA(root.c_str(), buffer, kLabelBufferSize, nullptr, nullptr,
                                           nullptr, nullptr, 0)) {
        return false;
    }
    label = buffer;
    return true;
}

}  // namespace

// m_eVQDrive starts as NOT_PRESENT and events stay unarmed until setExpectedLabel, so broadcasts
// before then get default handling.
CNotifyWindow::CNotifyWindow(host::Handle event)
    : m_hInstance(nullptr),
      m_hWnd(nullptr),
      m_hEvent(event),
      m_hSetUpDone(nullptr),
      m_bDeviceChanged(false),
      m_eVQDrive(NOT_PRESENT),
      m_bStartProcessingEvents(false) {
    voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow::Ctr Start");
    // Replaces any watcher published before; from here on, messages for the class go to this
    // object.
    currentNotifyWindow.store(this);
    // Module handle of the running executable; if it is null, RegisterWin and CreateWin both
    // refuse and Init returns 0.
    m_hInstance = host::get().GetModuleHandleA(nullptr);
    voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow::Ctr END");
}

CNotifyWindow::~CNotifyWindow() {
    voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow::~CNotifyWindow Start");
    host::Host& h = host::get();
    // Releases only: the watcher is ending. A class left registered shows as
    // the next watcher's logged registration failure.
    (void)h.UnregisterClassA(kClassName, m_hInstance);
    // Closes the device opened for PRESENT mode, if any; the notification itself is released when
    // the message loop ends.
    m_hDevice.reset();
    CNotifyWindow* self = this;
    // Clears the published pointer only if it still points here, so a newer watcher published
    // after this one keeps receiving messages.
    currentNotifyWindow.compare_exchange_strong(self, nullptr);
    voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow::~CNotifyWindow End");
}

// Returns 1 only when the class, the window and the device notification were all set up; 0
// otherwise. It resets the found drive and label and the changed flag, but leaves the expected
// label and the arming flag as they were.
int CNotifyWindow::Init(VQDRIVE mode) {
    m_bDeviceChanged = false;
    {
        std::lock_guard lock(m_armingMutex);
        m_sDriveLetter.clear();
        m_sFoundLabel.clear();
    }
    // The mode must be set before DoRegisterDeviceInterfaceToHwnd, which chooses the kind of
    // registration from it.
    m_eVQDrive = mode;
    if (RegisterWin() == 0) {
        voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow::Init RegisterWin failed ");
        return 0;
    }
    // CreateWin returns UpdateWindow's result, so a failed update also counts as a failed creation
    // here.
    if (!CreateWin(host::SW_HIDE)) {
        voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow::Init CreateWin failed ");
        return 0;
    }
    int result = DoRegisterDeviceInterfaceToHwnd(host::GUID_DEVINTERFACE_USB_DEVICE, m_hWnd.load());
    if (result == 1) {
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow::Init DoRegisterDeviceInterfaceToHwnd sucessfull ");
    }
    voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow::Init done ");
    return result;
}

host::Atom CNotifyWindow::RegisterWin() {
    if (m_hInstance == nullptr) {
        voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow:: RegisterWin m_hInstance == NULL");
        return 0;
    }
    host::WndClassExA windowClass;
    windowClass.style = host::CS_HREDRAW | host::CS_VREDRAW;
    // Every window of this class goes through notifyWindowProc, which routes to the published
    // watcher.
    windowClass.lpfnWndProc = notifyWindowProc;
    windowClass.hInstance = m_hInstance;
    windowClass.lpszClassName = kClassName;
    host::Atom atom = host::get().RegisterClassExA(&windowClass);
    if (atom != 0) {
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow:: Successfully Registered a window for notification");
    } else {
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow:: Failed to Register a window for notification");
    }
    return atom;
}

host::Bool CNotifyWindow::CreateWin(int showCommand) {
    if (m_hInstance == nullptr) {
        voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow:: CreateWin m_hInstance == NULL");
        return 0;
    }
    host::Host& h = host::get();
    host::Hwnd window =
        h.CreateWindowExA(0, kClassName, kWindowTitle, host::WS_OVERLAPPEDWINDOW,
                          host::CW_USEDEFAULT, host::CW_USEDEFAULT, host::CW_USEDEFAULT,
                          host::CW_USEDEFAULT, nullptr, nullptr, m_hInstance, nullptr);
    // Stored even when null, so Stop finds no window and posts nothing.
    m_hWnd = window;
    if (window == nullptr) {
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow::CreateWindowA failed with an error =  " +
                         std::to_string(h.GetLastError()) + "\n");
        return 0;
    }
    // With SW_HIDE from Init the window is never shown; it only needs to exist to receive
    // broadcasts.
    h.ShowWindow(window, showCommand);
    host::Bool updated = h.UpdateWindow(window);
    voskDebugLog(kNotifyWindowTag, __LINE__,
                 "CNotifyWindow:: Successfully created a window for notification");
    return updated;
}

int CNotifyWindow::DoRegisterDeviceInterfaceToHwnd(const host::Guid& classGuid, host::Hwnd window) {
    host::Host& h = host::get();
    // NOT_PRESENT registers the window for interface arrivals of all classes
    // (DEVICE_NOTIFY_ALL_INTERFACE_CLASSES). PRESENT instead opens the device at m_sDevicePath
    // with no access rights and registers for custom events on that handle, which arrive as
    // DBT_CUSTOMEVENT carrying DBT_DEVTYP_HANDLE.
    if (m_eVQDrive == NOT_PRESENT) {
        host::DevBroadcastDeviceInterfaceA filter = {};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = host::DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = classGuid;
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow::DoRegisterDeviceInterfaceToHwnd For VOLUME change EVENT");
        m_hDevNotify.reset(h.RegisterDeviceNotificationA(
            window, &filter,
            host::DEVICE_NOTIFY_WINDOW_HANDLE | host::DEVICE_NOTIFY_ALL_INTERFACE_CLASSES));
    } else {
        voskDebugLog(
            kNotifyWindowTag, __LINE__,
            "m_eVQDrive == CNotifyWindow::VQDRIVE::PRESENT File path = " + m_sDevicePath + "\n");
        m_hDevice.reset(h.CreateFileA(m_sDevicePath.c_str(), 0, host::FILE_SHARE_READ, nullptr,
                                      host::OPEN_EXISTING, 0, nullptr));
        // Without an open handle there is nothing to register, so the device path must name a
        // device that exists when Init runs.
        if (!m_hDevice) {
            host::Dword error = h.GetLastError();
            voskDebugLog(kNotifyWindowTag, __LINE__,
                         "CNotifyWindow::DoRegisterDeviceInterfaceToHwnd CreateFile failed.");
            voskDebugLog(kNotifyWindowTag, __LINE__,
                         "CNotifyWindow::DoRegisterDeviceInterfaceToHwnd: CreateFile failed with " +
                             std::to_string(error));
            m_hDevice.reset();
            return 0;
        }
        host::DevBroadcastHandle filter = {};
        filter.dbch_size = sizeof filter;
        filter.dbch_devicetype = host::DBT_DEVTYP_HANDLE;
        // The handle must stay open as long as the registration, which is why it is kept in
        // m_hDevice rather than closed here.
        filter.dbch_handle = m_hDevice.get();
        filter.dbch_eventguid = classGuid;
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow::DoRegisterDeviceInterfaceToHwnd For LABEL change EVENT");
        m_hDevNotify.reset(
            h.RegisterDeviceNotificationA(window, &filter, host::DEVICE_NOTIFY_WINDOW_HANDLE));
    }
    // Both branches end here: the result is whether a notification handle was obtained.
    if (m_hDevNotify) {
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow:: successfully registered for Device Notification.");
        return 1;
    }
    voskDebugLog(
        kNotifyWindowTag, __LINE__,
        "CNotifyWindow::DoRegisterDeviceInterfaceToHwnd RegisterDeviceNotification failed with "
        "an error =  " +
            std::to_string(h.GetLastError()) + "\n");
    return 0;
}

// Must run on the thread that created the window, since only that thread receives its messages.
// Returns the quit code on a normal end, -1 after a queue error.
int CNotifyWindow::RunMessageLoop() {
    host::Host& h = host::get();
    m_bDeviceChanged = false;
    voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow:: Waiting for get a message");
    host::Msg message = {};
    host::Bool got;
    // -1 is an error of the queue itself: nothing more will come.
    while ((got = h.GetMessageA(&message, nullptr, 0, 0)) != 0 && got != -1) {
        h.TranslateMessage(&message);
        h.DispatchMessageA(&message);
    }
    m_hDevNotify.reset();  // release only: the loop has ended
    voskDebugLog(kNotifyWindowTag, __LINE__,
                 "CNotifyWindow:: All message processed and window unregistered");
    // On a normal end the quit code is in wParam; PostQuitMessage(0) in this file makes it 0.
    return got == 0 ? static_cast<int>(message.wParam) : -1;
}

void CNotifyWindow::Stop() {
    voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow:: Stop Start");
    // The window is asked to close rather than its loop sent a quit: a window
    // is destroyed, and its notification unregistered, only on the thread
    // that owns them, and the close handler ends the loop after that.
    if (host::Hwnd window = m_hWnd.load()) {
        // A close that cannot be posted leaves the thread to StopThread's
        // bounded wait.
        (void)host::get().PostMessageA(window, host::WM_CLOSE, 0, 0);
    }
    voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow:: Stop END");
}

host::LResult CNotifyWindow::MainWndProc(host::Hwnd window, unsigned message, host::WParam wParam,
                                         host::LParam lParam) {
    host::Host& h = host::get();
    voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow:: MainWndProc Start");
    switch (message) {
        case host::WM_DEVICECHANGE: {
            voskDebugLog(kNotifyWindowTag, __LINE__,
                         "CNotifyWindow:: MainWndProc -> Got WM_DEVICECHANGE");
            // The flag is read under the lock and the lock is released before OnDeviceChange,
            // which takes the same mutex again in CheckDeviceNotifyReciever.
            bool armed;
            {
                std::lock_guard lock(m_armingMutex);
                armed = m_bStartProcessingEvents;
            }
            if (armed) {
                voskDebugLog(kNotifyWindowTag, __LINE__,
                             "CNotifyWindow:: MainWndProc ->m_bStartProcessingEvents == true");
                return OnDeviceChange(window, message, wParam, lParam);
            }
            return h.DefWindowProcA(window, message, wParam, lParam);
        }
        case host::WM_CLOSE:
            voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow:: MainWndProc WM_CLOSE");
            // A successful DestroyWindow sends WM_DESTROY, which clears m_hWnd and posts the quit.
            if (!h.DestroyWindow(window)) {
                // The loop ends all the same; the window goes with its thread.
                voskDebugLog(kNotifyWindowTag, __LINE__,
                             "CNotifyWindow:: MainWndProc DestroyWindow failed " +
                                 std::to_string(h.GetLastError()));
                // No WM_DESTROY follows a failed destroy, so the quit is posted here or the loop
                // would keep waiting.
                h.PostQuitMessage(0);
            }
            return 0;
        case host::WM_QUERYENDSESSION:
            // The run does not hold up a log-off or shut-down.
            return 1;
        case host::WM_ENDSESSION:
            // wParam: the session really ends (not cancelled by another
            // program); the process may be ended once this returns.
            if (wParam != 0) {
                CSignalHandler::sessionEnding();
            }
            return 0;
        case host::WM_DESTROY:
            // Nothing may be posted to the handle of a window that is gone.
            m_hWnd = nullptr;
            h.PostQuitMessage(0);
            voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow:: MainWndProc WM_DESTROY");
            return 0;
        default:
            return h.DefWindowProcA(window, message, wParam, lParam);
    }
}

// Returns 1 when the expected volume was found and the event set, and also for completed removals;
// other broadcasts usually return 0. For example, a volume arrival with unit mask 0x14 (bits 2 and
// 4) collects drives C and E with their labels and checks them in that order.
host::LResult CNotifyWindow::OnDeviceChange(host::Hwnd, unsigned, host::WParam wParam,
                                            host::LParam lParam) {
    voskDebugLog(kNotifyWindowTag, __LINE__,
                 "CNotifyWindow::OnDeviceChange wParam = " + std::to_string(wParam) + "\n");
    // Every case below reads the broadcast header, so a broadcast without one is ignored.
    if (lParam == 0) {
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow::OnDeviceChange PDEV_BROADCAST_HDR is NULL");
        return 0;
    }
    const auto* header = reinterpret_cast<const host::DevBroadcastHdr*>(lParam);
    // Reset for each broadcast, so a DBT_DEVICEARRIVAL of some other device type, or a
    // DBT_DEVICEREMOVECOMPLETE, never triggers a check.
    m_bDeviceChanged = false;
    // One broadcast may announce several volumes, one bit each.
    std::vector<std::pair<std::string, std::string>> arrived;  // drive letter, label
    host::LResult result = 0;
    switch (wParam) {
        case host::DBT_DEVICEARRIVAL:
            voskDebugLog(kNotifyWindowTag, __LINE__,
                         "CNotifyWindow::OnDeviceChange wParam == DBT_DEVICEARRIVAL");
            voskDebugLog(
                kNotifyWindowTag, __LINE__,
                "lpdb -> dbch_devicetype" + std::to_string(header->dbch_devicetype) + "\n");
            // Only volume arrivals carry a unit mask; arrivals of other device types collect
            // nothing.
            if (header->dbch_devicetype == host::DBT_DEVTYP_VOLUME) {
                host::Dword mask =
                    reinterpret_cast<const host::DevBroadcastVolume*>(lParam)->dbcv_unitmask;
                for (unsigned bit = 0; bit < kDriveBits; ++bit) {
                    if (!(mask & (1u << bit))) {
                        continue;
                    }
                    // Bit 4 gives 'A' + 4 = 'E', a one-letter string with no colon; GetDriveLabel
                    // and the check add ":\\".
                    std::string driveLetter(1, static_cast<char>('A' + bit));
                    std::string label = GetDriveLabel(driveLetter);
                    m_bDeviceChanged = true;
                    voskDebugLog(kNotifyWindowTag, __LINE__,
                                 "CNotifyWindow::OnDeviceChange m_sDriveLetter=" + driveLetter +
                                     "  Label=" + label);
                    voskDebugLog(
                        kNotifyWindowTag, __LINE__,
                        "CNotifyWindow::OnDeviceChange Got Label m_bStopOnDeviceArrival==true");
                    arrived.emplace_back(std::move(driveLetter), std::move(label));
                }
            }
            break;
        case host::DBT_CUSTOMEVENT:
            voskDebugLog(kNotifyWindowTag, __LINE__,
                         "CNotifyWindow::OnDeviceChange wParam == DBT_CUSTOMEVENT");
            if (header->dbch_devicetype == host::DBT_DEVTYP_HANDLE) {
                voskDebugLog(kNotifyWindowTag, __LINE__,
                             "CNotifyWindow::OnDeviceChange Device Type == DBT_DEVTYP_HANDLE");
                m_bDeviceChanged = true;
                voskDebugLog(kNotifyWindowTag, __LINE__,
                             "CNotifyWindow::OnLabelChange with Virtual media attached");
                // A medium change reported on the opened handle; the check below replaces this
                // result with its own.
                result = 1;
            }
            break;
        case host::DBT_DEVICEREMOVECOMPLETE:
            voskDebugLog(kNotifyWindowTag, __LINE__,
                         "CNotifyWindow::OnDeviceChange wParam == DBT_DEVICEREMOVECOMPLETE");
            // A completed removal is only acknowledged; no check runs and nothing is cleared.
            result = 1;
            break;
        default:
            break;
    }
    if (m_bDeviceChanged) {
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow::OnDeviceChange m_bDeviceChanged == TRUE");
        if (arrived.empty()) {
            // Reached after a custom event, which has no letter or label: PRESENT mode then scans
            // all drives.
            result = CheckDeviceNotifyReciever(std::string(), std::string());
        } else if (m_eVQDrive == PRESENT) {
            // This mode scans every drive whichever letters arrived.
            result = CheckDeviceNotifyReciever(arrived.front().first, arrived.front().second);
        } else {
            // In drive order, up to the first that carries the expected label.
            for (const auto& [driveLetter, label] : arrived) {
                // Each check that fails returns 0, so the result stays 0 unless some drive matched
                // and the event was set.
                result = CheckDeviceNotifyReciever(driveLetter, label);
                if (result == 1) {
                    break;
                }
            }
        }
    }
    return result;
}

// Reads the label of the root "<letter>:\\", for example "E:\\" for "E", and returns an empty
// string when it cannot be read.
std::string CNotifyWindow::GetDriveLabel(const std::string& driveLetter) {
    voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow::GetDriveLabel START");
    std::string label;
    if (readVolumeLabel(driveLetter + ":\\", label)) {
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow::GetDriveLabel GetVolumeInformation Success");
    } else {
        label.clear();
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow::GetDriveLabel GetVolumeInformation Failed");
    }
    voskDebugLog(kNotifyWindowTag, __LINE__, "CNotifyWindow::GetDriveLabel END");
    return label;
}

// Returns 1 only when a match was found and the event was set. The found drive and label are
// stored before SetEvent, so they remain set even when SetEvent fails and 0 is returned. Drive
// roots are kept in root form, such as "E:\\".
int CNotifyWindow::CheckDeviceNotifyReciever(const std::string& driveLetter,
                                             const std::string& label) {
    voskDebugLog(kNotifyWindowTag, __LINE__,
                 "CNotifyWindow::CheckDeviceNotifyReciever Check for Expected Device...");
    std::string expected;
    {
        std::lock_guard lock(m_armingMutex);
        // A copy taken under the lock, so a concurrent setExpectedLabel cannot change the label in
        // the middle of a comparison.
        expected = m_sExpectedLabel;
    }
    bool found = false;
    if (m_eVQDrive == PRESENT) {
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow::CheckDeviceNotifyReciever inside VQDRIVE::PRESENT");
        // A medium change carries no drive letter: look at every drive.
        std::string root;
        // The scan yields a full root such as "E:\\", which is stored as it is.
        found = CheckGetArrivedDriveLabel(expected, root) == 1;
        if (found) {
            std::lock_guard lock(m_armingMutex);
            m_sDriveLetter = root;
            m_sFoundLabel = expected;
        }
    } else if (label == expected) {
        found = true;
        {
            std::lock_guard lock(m_armingMutex);
            m_sFoundLabel = label;
            // The bare letter from the broadcast gets ":\\" added, so both modes store the same
            // form.
            m_sDriveLetter = driveLetter + ":\\";
        }
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow::CheckDeviceNotifyReciever Expected device FOUND  with label:" +
                         expected);
    }
    if (!found) {
        voskDebugLog(
            kNotifyWindowTag, __LINE__,
            "CNotifyWindow::CheckDeviceNotifyReciever Expected device NOT FOUND :" + expected);
        return 0;
    }
    voskDebugLog(kNotifyWindowTag, __LINE__,
                 "CNotifyWindow::CheckDeviceNotifyReciever Expected device FOUND :" + expected);
    host::Host& h = host::get();
    // Setting the event is what tells the waiting side; a failure makes the whole check report 0.
    if (h.SetEvent(m_hEvent)) {
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow::CheckDeviceNotifyReciever SetEvent Passed");
        return 1;
    }
    voskDebugLog(kNotifyWindowTag, __LINE__,
                 "CNotifyWindow::CheckDeviceNotifyReciever SetEvent Failed witn an error=" +
                     std::to_string(h.GetLastError()) + "\n");
    return 0;
}

void CNotifyWindow::setExpectedLabel(const std::string& label) {
    std::lock_guard lock(m_armingMutex);
    m_sExpectedLabel = label;
    // Setting a label also arms processing; until then WM_DEVICECHANGE gets default handling.
    m_bStartProcessingEvents = true;
}

void CNotifyWindow::stopProcessingEvents() {
    std::lock_guard lock(m_armingMutex);
    // Disarms only; the expected label and any found drive and label stay stored.
    m_bStartProcessingEvents = false;
}

// Returns a copy taken under the lock, in root form such as "E:\\", and empty until a match is
// found after Init.
std::string CNotifyWindow::foundDriveLetter() {
    std::lock_guard lock(m_armingMutex);
    return m_sDriveLetter;
}

std::string CNotifyWindow::foundLabel() {
    std::lock_guard lock(m_armingMutex);
    return m_sFoundLabel;
}

// Walks the present disk interfaces and returns 1 at the first one whose friendly name contains
// searchText after its first character. devicePath is overwritten with each interface that gets
// that far, so after a 0 result it holds the last path examined rather than an empty string.
int CNotifyWindow::GetKavelPartionAttachedStatus(std::string& devicePath,
                                                 const std::string& searchText) {
    host::Host& h = host::get();
    // Released however the scan ends, the device set before the buffer;
    // release only: the scan's answer is already taken.
    host::ScopedLocal detailBuffer(h.LocalAlloc(host::LPTR, kDetailBufferSize));
    if (!detailBuffer) {
        voskDebugLog(
            kNotifyWindowTag, __LINE__,
            "CNotifyWindow::GetKavelPartionAttachedStatus NULL == pDeviceInterfaceDetailData");
        return 0;
    }
    // One buffer is reused for every interface; it is cleared and its cbSize set again on each
    // pass.
    auto* detail = static_cast<host::SpDeviceInterfaceDetailDataA*>(detailBuffer.get());
    host::ScopedDevInfo set(h.SetupDiGetClassDevsExA(
        &host::GUID_DEVINTERFACE_DISK, nullptr, nullptr,
        host::DIGCF_PRESENT | host::DIGCF_DEVICEINTERFACE, nullptr, nullptr, nullptr));
    if (!set) {
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "error:  SetupDiGetClassDevsEx failed with Error =  " +
                         std::to_string(h.GetLastError()));
        return 0;
    }
    int result = 0;
    host::SpDeviceInterfaceData interfaceData = {};
    interfaceData.cbSize = sizeof interfaceData;
    host::Dword enumError = 0;
    for (host::Dword index = 0;; ++index) {
        // The enumeration has no count up front: it runs until the call fails, and the error of
        // that failure is kept for the log after the loop.
        if (!h.SetupDiEnumDeviceInterfaces(set.get(), nullptr, &host::GUID_DEVINTERFACE_DISK, index,
                                           &interfaceData)) {
            enumError = h.GetLastError();
            break;
        }
        std::memset(detail, 0, kDetailBufferSize);
        // cbSize holds the size of the fixed structure, not the size of the buffer; the buffer
        // size is passed separately.
        detail->cbSize = sizeof(host::SpDeviceInterfaceDetailDataA);
        host::SpDevinfoData deviceData = {};
        deviceData.cbSize = sizeof deviceData;
        if (!h.SetupDiGetDeviceInterfaceDetailA(set.get(), &interfaceData, detail,
                                                kDetailBufferSize, nullptr, &deviceData)) {
            voskDebugLog(kNotifyWindowTag, __LINE__,
                         "error: SetupDiGetDeviceInterfaceDetail failed " +
                             std::to_string(h.GetLastError()));
            continue;
        }
        host::Dword size = 0;
        // The first call only asks for the size; ERROR_INSUFFICIENT_BUFFER is the expected reply
        // and any other error skips the device.
        if (!h.SetupDiGetDeviceRegistryPropertyA(set.get(), &deviceData, host::SPDRP_FRIENDLYNAME,
                                                 nullptr, nullptr, 0, &size)) {
            host::Dword error = h.GetLastError();
            if (error != host::ERROR_INSUFFICIENT_BUFFER) {
                voskDebugLog(
                    kNotifyWindowTag, __LINE__,
                    "error: SetupDiGetDeviceRegistryProperty failed " + std::to_string(error));
                continue;
            }
        }
        // One byte more than reported, so the name is always terminated even if the property has
        // no terminator.
        std::vector<char> friendlyName(size + 1, '\0');
        if (!h.SetupDiGetDeviceRegistryPropertyA(
                set.get(), &deviceData, host::SPDRP_FRIENDLYNAME, nullptr,
                reinterpret_cast<host::Byte*>(friendlyName.data()), size, nullptr)) {
            voskDebugLog(kNotifyWindowTag, __LINE__,
                         "error: SetupDiGetDeviceRegistryProperty failed " +
                             std::to_string(h.GetLastError()));
            continue;
        }
        std::string name = friendlyName.data();
        devicePath = detail->DevicePath;
        voskDebugLog(kNotifyWindowTag, __LINE__, "pFriendlyName " + name);
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "pDeviceInterfaceDetailData->DevicePath " + devicePath);
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     " GetKavelPartionAttachedStatus : INPUT : volName " + searchText);
        // A name that begins with the text is no match, nor is an empty text.
        std::size_t at = searchText.empty() ? std::string::npos : name.find(searchText);
        if (at != std::string::npos && at > 0) {
            voskDebugLog(kNotifyWindowTag, __LINE__,
                         " GetKavelPartionAttachedStatus : Found " + searchText);
            result = 1;
            break;
        }
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     " GetKavelPartionAttachedStatus : NOT Found " + searchText);
    }
    // The reason the enumeration ended is logged only when nothing matched, since a match leaves
    // the loop before the enumeration ends.
    if (result == 0) {
        if (enumError == host::ERROR_NO_MORE_ITEMS) {
            voskDebugLog(kNotifyWindowTag, __LINE__,
                         "error: SetupDiEnumDeviceInterfaces failed with ERROR_NO_MORE_ITEMS ");
        } else {
            voskDebugLog(kNotifyWindowTag, __LINE__,
                         "error: SetupDiEnumDeviceInterfaces failed " + std::to_string(enumError));
        }
    }
    return result;
}

// Same scan with no drive passed over.
int CNotifyWindow::CheckGetArrivedDriveLabel(const std::string& label, std::string& driveRoot) {
    return CheckGetArrivedDriveLabel(label, driveRoot, {});
}

// Returns 1 and sets driveRoot to the first local drive root whose label equals label and which is
// not in passOver; returns 0 otherwise and leaves driveRoot untouched. passOver entries must match
// the root strings exactly, for example "E:\\".
int CNotifyWindow::CheckGetArrivedDriveLabel(const std::string& label, std::string& driveRoot,
                                             const std::vector<std::string>& passOver) {
    host::Host& h = host::get();
    char volumeName[kLabelBufferSize] = {};
    host::ScopedVolumeFind search(h.FindFirstVolumeA(volumeName, kLabelBufferSize));
    if (!search) {
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow::CheckGetArrivedDriveLabel FindFirstVolume failed ");
        return 0;
    }
    // Only a check that the host has volumes at all; the search is not used
    // again, so a failed close loses nothing.
    search.reset();
    // One extra character for the second terminator that closes the list.
    std::vector<char> drives(kDriveListLength + 1, '\0');
    host::Dword length = h.GetLogicalDriveStringsA(kDriveListLength, drives.data());
    voskDebugLog(kNotifyWindowTag, __LINE__,
                 "CNotifyWindow::CheckGetArrivedDriveLabel  GetLogicalDriveStrings Length: " +
                     std::to_string(length));
    if (length == 0) {
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow::CheckGetArrivedDriveLabel  GetLogicalDriveStrings is ZERO and "
                     "GetLastError: " +
                         std::to_string(h.GetLastError()));
        return 0;
    }
    // A list that does not fit makes the call return the size it needs; the list is fetched again
    // into a buffer of that size.
    if (length > kDriveListLength) {
        drives.assign(length + 1, '\0');
        length = h.GetLogicalDriveStringsA(length, drives.data());
        voskDebugLog(kNotifyWindowTag, __LINE__,
                     "CNotifyWindow::CheckArrivedDrive  GetLogicalDriveStrings Length 2: " +
                         std::to_string(length));
        // If the list grew between the two calls, the reply still does not fit and the scan gives
        // up.
        if (length == 0 || length >= drives.size()) {
            return 0;
        }
    }
    // The list is a run of terminated roots closed by an empty string, for example "C:\\", "D:\\"
    // and then the empty one; each step moves past a root and its terminator.
    for (const char* root = drives.data(); *root != '\0'; root += std::strlen(root) + 1) {
        // A network drive is never an attached partition, and asking a
        // share that is slow or gone for its label can hold the scan up.
        if (h.GetDriveTypeA(root) == host::DRIVE_REMOTE) {
            voskDebugLog(
                kNotifyWindowTag, __LINE__,
                std::string("CNotifyWindow::CheckArrivedDrive skips the network drive [ ") + root +
                    " ]");
            continue;
        }
        std::string volumeLabel;
        // A drive whose label cannot be read, such as an empty media drive, is skipped rather than
        // ending the scan.
        if (!readVolumeLabel(root, volumeLabel)) {
            voskDebugLog(
                kNotifyWindowTag, __LINE__,
                std::string("CNotifyWindow::CheckArrivedDrive for CD Drives:[ ") + root + " ]");
            continue;
        }
        voskDebugLog(
            kNotifyWindowTag, __LINE__,
            "Comparing Volume Information [" + volumeLabel + "] for Drive[ " + root + " ]\n");
        // A drive passed over is skipped only when it carries the label; the scan then goes on to
        // later drives.
        if (volumeLabel == label &&
            std::find(passOver.begin(), passOver.end(), root) != passOver.end()) {
            voskDebugLog(kNotifyWindowTag, __LINE__,
                         std::string("CNotifyWindow::CheckArrivedDrive passes over [ ") + root +
                             " ], which carried the label before");
            continue;
        }
        if (volumeLabel == label) {
            driveRoot = root;
            voskDebugLog(kNotifyWindowTag, __LINE__,
                         "Drive Letter = " + driveRoot + "Drive Lebel =  " + label);
            return 1;
        }
    }
    return 0;
}
