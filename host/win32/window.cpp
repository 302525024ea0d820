// Windows, messages and device-change notifications.
// Seam headers first: <windows.h> defines macros with the seam's constant names.
#include "win32_host.h"

#include <windows.h>
#include <dbt.h>

#include <cstddef>

namespace win32host {
namespace {

// The program is x64 only: there the seam's window procedure and WNDPROC
// share one calling convention, and the broadcast structures one layout.
static_assert(sizeof(void*) == 8);
// These size and offset checks let a pointer to a seam broadcast structure stand for the Win32
// one, as when a filter reaches RegisterDeviceNotificationA as void*. A layout drift fails the
// build instead of corrupting fields.
static_assert(sizeof(host::DevBroadcastDeviceInterfaceA) ==
              sizeof(DEV_BROADCAST_DEVICEINTERFACE_A));
static_assert(sizeof(host::DevBroadcastHandle) == sizeof(DEV_BROADCAST_HANDLE));
// The offset checks guard the fields that follow the fixed header, which the size check alone
// would not pin down.
static_assert(offsetof(host::DevBroadcastHandle, dbch_eventguid) ==
              offsetof(DEV_BROADCAST_HANDLE, dbch_eventguid));
static_assert(sizeof(host::DevBroadcastVolume) == sizeof(DEV_BROADCAST_VOLUME));
static_assert(offsetof(host::DevBroadcastVolume, dbcv_unitmask) ==
              offsetof(DEV_BROADCAST_VOLUME, dbcv_unitmask));

HWND toNative(host::Hwnd window) {
    return reinterpret_cast<HWND>(window);
}

// Copies field by field into a zeroed MSG, so any MSG field the seam record lacks stays zero.
MSG toNative(const host::Msg& message) {
    MSG native = {};
    native.hwnd = toNative(message.hwnd);
    native.message = message.message;
    native.wParam = message.wParam;
    native.lParam = message.lParam;
    native.time = message.time;
    native.pt.x = message.pt.x;
    native.pt.y = message.pt.y;
    return native;
}

}  // namespace

// A null name yields the executable's own module. The reference count is not raised, so this
// module must not be passed to FreeLibrary.
host::Module Win32Host::GetModuleHandleA(const char* moduleName) {
    return reinterpret_cast<host::Module>(::GetModuleHandleA(moduleName));
}

// A null class fails the way Win32 does: it returns 0 and sets the last error, so callers handle
// both cases alike. cbSize is filled here, so the seam record needs none.
host::Atom Win32Host::RegisterClassExA(const host::WndClassExA* windowClass) {
    if (windowClass == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXA native = {};
    native.cbSize = sizeof native;
    native.style = windowClass->style;
    // This cast is sound only because of the x64 calling-convention assertion at the top of the
    // file.
    native.lpfnWndProc = reinterpret_cast<WNDPROC>(windowClass->lpfnWndProc);
    native.cbClsExtra = windowClass->cbClsExtra;
    native.cbWndExtra = windowClass->cbWndExtra;
    native.hInstance = reinterpret_cast<HINSTANCE>(windowClass->hInstance);
    native.hIcon = reinterpret_cast<HICON>(windowClass->hIcon);
    native.hCursor = reinterpret_cast<HCURSOR>(windowClass->hCursor);
    native.hbrBackground = reinterpret_cast<HBRUSH>(windowClass->hbrBackground);
    native.lpszMenuName = windowClass->lpszMenuName;
    native.lpszClassName = windowClass->lpszClassName;
    native.hIconSm = reinterpret_cast<HICON>(windowClass->hIconSm);
    return ::RegisterClassExA(&native);
}

host::Bool Win32Host::UnregisterClassA(const char* className, host::Module instance) {
    return ::UnregisterClassA(className, reinterpret_cast<HINSTANCE>(instance));
}

host::Hwnd Win32Host::CreateWindowExA(host::Dword exStyle, const char* className,
                                      const char* windowName, host::Dword style, int x, int y,
                                      int width, int height, host::Hwnd parent, void* menu,
                                      host::Module instance, void* param) {
    // param reaches the new window's WM_NCCREATE and WM_CREATE as lpCreateParams. A null window
    // means creation failed.
    return reinterpret_cast<host::Hwnd>(::CreateWindowExA(
        exStyle, className, windowName, style, x, y, width, height, toNative(parent),
        static_cast<HMENU>(menu), reinterpret_cast<HINSTANCE>(instance), param));
}

host::Bool Win32Host::ShowWindow(host::Hwnd window, int showCommand) {
    return ::ShowWindow(toNative(window), showCommand);
}

host::Bool Win32Host::UpdateWindow(host::Hwnd window) {
    return ::UpdateWindow(toNative(window));
}

host::Bool Win32Host::DestroyWindow(host::Hwnd window) {
    return ::DestroyWindow(toNative(window));
}

host::Bool Win32Host::GetMessageA(host::Msg* message, host::Hwnd window, unsigned filterMin,
                                  unsigned filterMax) {
    MSG native = {};
    // The result is positive for an ordinary message, 0 for WM_QUIT and -1 for an error. The
    // message is copied back in every case but -1, so the exit code that WM_QUIT carries in wParam
    // reaches the caller.
    BOOL result = ::GetMessageA(&native, toNative(window), filterMin, filterMax);
    if (message != nullptr && result != -1) {
        *message = host::Msg{reinterpret_cast<host::Hwnd>(native.hwnd),
                             native.message,
                             native.wParam,
                             native.lParam,
                             native.time,
                             {native.pt.x, native.pt.y}};
    }
    return result;
}

host::Bool Win32Host::TranslateMessage(const host::Msg* message) {
    // message must be non-null, since it is dereferenced for the conversion copy.
    MSG native = toNative(*message);
    return ::TranslateMessage(&native);
}

host::LResult Win32Host::DispatchMessageA(const host::Msg* message) {
    MSG native = toNative(*message);
    // Returns whatever the target window procedure returned.
    return ::DispatchMessageA(&native);
}

host::Bool Win32Host::PostMessageA(host::Hwnd window, unsigned message, host::WParam wParam,
                                   host::LParam lParam) {
    return ::PostMessageA(toNative(window), message, wParam, lParam);
}

// Queues WM_QUIT, so the next GetMessageA returns 0 with exitCode in wParam.
void Win32Host::PostQuitMessage(int exitCode) {
    ::PostQuitMessage(exitCode);
}

host::LResult Win32Host::DefWindowProcA(host::Hwnd window, unsigned message, host::WParam wParam,
                                        host::LParam lParam) {
    return ::DefWindowProcA(toNative(window), message, wParam, lParam);
}

// flags decide whether recipient is a window or a service status handle. A null result means
// registration failed; a non-null result stays live until UnregisterDeviceNotification.
host::HDevNotify Win32Host::RegisterDeviceNotificationA(void* recipient, void* filter,
                                                        host::Dword flags) {
    return reinterpret_cast<host::HDevNotify>(
        ::RegisterDeviceNotificationA(static_cast<HANDLE>(recipient), filter, flags));
}

host::Bool Win32Host::UnregisterDeviceNotification(host::HDevNotify notification) {
    return ::UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(notification));
}

}  // namespace win32host
