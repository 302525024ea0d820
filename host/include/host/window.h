// Windows, their message queues and device-change notifications: a hidden
// top-level window on its own thread that receives the host's
// WM_DEVICECHANGE broadcasts.
#pragma once

#include <cstdint>

#include "host/devices.h"
#include "host/types.h"

namespace host {

// An incomplete type: `Hwnd` is a pointer type of its own that is never dereferenced.
struct OpaqueWindow;
using Hwnd = OpaqueWindow*;
struct OpaqueDevNotify;
using HDevNotify = OpaqueDevNotify*;

using Atom = Word;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;
using WndProc = LResult (*)(Hwnd window, unsigned message, WParam wParam, LParam lParam);

// WNDCLASSEXA field for field. The simulated desktop rejects a class whose `cbSize` is not this
// size, whose name is null or whose procedure is null.
struct WndClassExA {
    unsigned cbSize = sizeof(WndClassExA);
    unsigned style = 0;
    WndProc lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    Module hInstance = nullptr;
    Handle hIcon = nullptr;
    Handle hCursor = nullptr;
    Handle hbrBackground = nullptr;
    const char* lpszMenuName = nullptr;
    const char* lpszClassName = nullptr;
    Handle hIconSm = nullptr;
};

struct Point {
    Long x;
    Long y;
};

// GetMessageA fills this; the simulated desktop leaves `time` and `pt` zero.
struct Msg {
    Hwnd hwnd;
    unsigned message;
    WParam wParam;
    LParam lParam;
    Dword time;
    Point pt;
};

// Messages.
constexpr unsigned WM_DESTROY = 0x0002;
constexpr unsigned WM_CLOSE = 0x0010;
constexpr unsigned WM_QUERYENDSESSION = 0x0011;
constexpr unsigned WM_ENDSESSION = 0x0016;
// Makes GetMessageA return 0; its wParam is the exit code given to PostQuitMessage.
constexpr unsigned WM_QUIT = 0x0012;
constexpr unsigned WM_DEVICECHANGE = 0x0219;

// Window classes and windows.
constexpr unsigned CS_VREDRAW = 0x0001;
constexpr unsigned CS_HREDRAW = 0x0002;
constexpr Dword WS_OVERLAPPEDWINDOW = 0x00CF0000;
// The int with only the sign bit set.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
constexpr Dword ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr Dword ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr Dword ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr Dword ERROR_INVALID_WINDOW_HANDLE = 1400;

// Device-change events (wParam of WM_DEVICECHANGE) and broadcast types.
constexpr WParam DBT_DEVICEARRIVAL = 0x8000;
constexpr WParam DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr WParam DBT_CUSTOMEVENT = 0x8006;
constexpr Dword DBT_DEVTYP_VOLUME = 0x00000002;
constexpr Dword DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;
constexpr Dword DBT_DEVTYP_HANDLE = 0x00000006;
constexpr Dword DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;
constexpr Dword DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x00000004;

// The broadcast structures, laid out as Windows lays them out (x64).
struct DevBroadcastHdr {
    Dword dbch_size;
    Dword dbch_devicetype;
    Dword dbch_reserved;
};

// `dbcv_unitmask` has one bit per drive letter, bit 0 for A: drive C is 1 << 2 = 4.
struct DevBroadcastVolume {
    Dword dbcv_size;
    Dword dbcv_devicetype;
    Dword dbcv_reserved;
    Dword dbcv_unitmask;
    Word dbcv_flags;
};

struct DevBroadcastDeviceInterfaceA {
    Dword dbcc_size;
    Dword dbcc_devicetype;
    Dword dbcc_reserved;
    Guid dbcc_classguid;
    // Declared with one element; the name runs past the end of the structure.
    char dbcc_name[1];
};

// The simulated desktop sets `dbch_nameoffset` to -1 and `dbch_hdevnotify` to the registration the
// event answers.
struct DevBroadcastHandle {
    Dword dbch_size;
    Dword dbch_devicetype;
    Dword dbch_reserved;
    Handle dbch_handle;
    HDevNotify dbch_hdevnotify;
    Guid dbch_eventguid;
    Long dbch_nameoffset;
    Byte dbch_data[1];
};

// The host's window manager behind the seam; a thread reads only its own queue, and only the
// owning thread may destroy a window.
class Windowing {
  public:
    virtual ~Windowing() = default;

    // The module of the running program for a null name.
    virtual Module GetModuleHandleA(const char* moduleName) = 0;

    // 0 on failure, for example a class name already registered, ignoring case.
    [[nodiscard]] virtual Atom RegisterClassExA(const WndClassExA* windowClass) = 0;
    [[nodiscard]] virtual Bool UnregisterClassA(const char* className, Module instance) = 0;
    [[nodiscard]] virtual Hwnd CreateWindowExA(Dword exStyle, const char* className,
                                               const char* windowName, Dword style, int x, int y,
                                               int width, int height, Hwnd parent, void* menu,
                                               Module instance, void* param) = 0;
    virtual Bool ShowWindow(Hwnd window, int showCommand) = 0;
    [[nodiscard]] virtual Bool UpdateWindow(Hwnd window) = 0;
    // The window's procedure receives WM_DESTROY before the window is removed.
    [[nodiscard]] virtual Bool DestroyWindow(Hwnd window) = 0;

    // The calling thread's queue: a message (> 0), WM_QUIT (0) or an error (-1).
    [[nodiscard]] virtual Bool GetMessageA(Msg* message, Hwnd window, unsigned filterMin,
                                           unsigned filterMax) = 0;
    virtual Bool TranslateMessage(const Msg* message) = 0;
    // Calls the procedure of the message's window and returns its result; a message for no known
    // window returns 0.
    virtual LResult DispatchMessageA(const Msg* message) = 0;
    // Queues a message for the thread that owns `window`.
    [[nodiscard]] virtual Bool PostMessageA(Hwnd window, unsigned message, WParam wParam,
                                            LParam lParam) = 0;
    // Queues WM_QUIT for the calling thread, with `exitCode` as its wParam.
    virtual void PostQuitMessage(int exitCode) = 0;
    [[nodiscard]] virtual LResult DefWindowProcA(Hwnd window, unsigned message, WParam wParam,
                                                 LParam lParam) = 0;

    // `filter` is a DevBroadcastDeviceInterfaceA or a DevBroadcastHandle.
    [[nodiscard]] virtual HDevNotify RegisterDeviceNotificationA(void* recipient, void* filter,
                                                                 Dword flags) = 0;
    // False for a notification that is not registered.
    [[nodiscard]] virtual Bool UnregisterDeviceNotification(HDevNotify notification) = 0;
};

}  // namespace host
