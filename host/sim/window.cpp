// Windows, messages and device-change notifications of the simulated host,
// on the machine's window station (desktop.h).
#include <string>

#include "desktop.h"
#include "sim_host.h"

namespace simhost {
namespace {

// The running program's module.
host::Module const kProgramModule = reinterpret_cast<host::Module>(std::uintptr_t{0x400000});

}  // namespace

host::Module SimHost::GetModuleHandleA(const char* moduleName) {
    if (injectFault("GetModuleHandleA")) {
        return nullptr;
    }
    if (moduleName != nullptr) {
        SetLastError(host::ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return kProgramModule;
}

host::Atom SimHost::RegisterClassExA(const host::WndClassExA* windowClass) {
    if (injectFault("RegisterClassExA")) {
        return 0;
    }
    host::Dword error = 0;
    host::Atom atom = windowClass ? desktop().registerClass(*windowClass, &error) : 0;
    if (atom == 0) {
        SetLastError(windowClass ? error : host::ERROR_INVALID_PARAMETER);
    }
    return atom;
}

host::Bool SimHost::UnregisterClassA(const char* className, host::Module) {
    if (injectFault("UnregisterClassA")) {
        return 0;
    }
    host::Dword error = 0;
    if (!desktop().unregisterClass(className ? className : "", &error)) {
        SetLastError(error);
        return 0;
    }
    return 1;
}

host::Hwnd SimHost::CreateWindowExA(host::Dword, const char* className, const char* windowName,
                                    host::Dword, int, int, int, int, host::Hwnd, void*,
                                    host::Module, void*) {
    if (injectFault("CreateWindowExA")) {
        return nullptr;
    }
    host::Dword error = 0;
    host::Hwnd window =
        desktop().createWindow(className ? className : "", windowName ? windowName : "", &error);
    if (window == nullptr) {
        SetLastError(error);
    }
    return window;
}

// Whether the window was visible before: a hidden window never was.
host::Bool SimHost::ShowWindow(host::Hwnd window, int) {
    if (injectFault("ShowWindow")) {
        return 0;
    }
    if (!desktop().windowExists(window)) {
        SetLastError(host::ERROR_INVALID_WINDOW_HANDLE);
    }
    return 0;
}

host::Bool SimHost::UpdateWindow(host::Hwnd window) {
    if (injectFault("UpdateWindow")) {
        return 0;
    }
    if (!desktop().windowExists(window)) {
        SetLastError(host::ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return 1;
}

host::Bool SimHost::DestroyWindow(host::Hwnd window) {
    if (injectFault("DestroyWindow")) {
        return 0;
    }
    host::Dword error = 0;
    if (!desktop().destroyWindow(window, &error)) {
        SetLastError(error);
        return 0;
    }
    return 1;
}

// The filters are not modelled: every message of the thread's queue counts.
host::Bool SimHost::GetMessageA(host::Msg* message, host::Hwnd, unsigned, unsigned) {
    if (injectFault("GetMessageA")) {
        return -1;
    }
    if (message == nullptr) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return -1;
    }
    return desktop().getMessage(message);
}

// No keyboard input reaches a hidden window: nothing to translate.
host::Bool SimHost::TranslateMessage(const host::Msg*) {
    return 0;
}

host::LResult SimHost::DispatchMessageA(const host::Msg* message) {
    return message ? desktop().dispatch(*message) : 0;
}

host::Bool SimHost::PostMessageA(host::Hwnd window, unsigned message, host::WParam wParam,
                                 host::LParam lParam) {
    if (injectFault("PostMessageA")) {
        return 0;
    }
    host::Dword error = 0;
    if (!desktop().post(window, message, wParam, lParam, &error)) {
        SetLastError(error);
        return 0;
    }
    return 1;
}

void SimHost::PostQuitMessage(int exitCode) {
    desktop().postQuit(exitCode);
}

host::LResult SimHost::DefWindowProcA(host::Hwnd window, unsigned message, host::WParam,
                                      host::LParam) {
    if (message == host::WM_CLOSE) {
        DestroyWindow(window);
    }
    return 0;
}

host::HDevNotify SimHost::RegisterDeviceNotificationA(void* recipient, void* filter, host::Dword) {
    if (injectFault("RegisterDeviceNotificationA")) {
        return nullptr;
    }
    if (filter == nullptr) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto* header = static_cast<const host::DevBroadcastHdr*>(filter);
    std::string devicePath;
    host::Handle device = nullptr;
    if (header->dbch_devicetype == host::DBT_DEVTYP_HANDLE) {
        device = static_cast<const host::DevBroadcastHandle*>(filter)->dbch_handle;
        devicePath = devicePathOfHandle(handles(), device);
        if (devicePath.empty()) {
            SetLastError(host::ERROR_INVALID_HANDLE);
            return nullptr;
        }
    } else if (header->dbch_devicetype != host::DBT_DEVTYP_DEVICEINTERFACE) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    host::Dword error = 0;
    host::HDevNotify notification = desktop().registerNotification(
        static_cast<host::Hwnd>(recipient), header->dbch_devicetype, devicePath, device, &error);
    if (notification == nullptr) {
        SetLastError(error);
    }
    return notification;
}

host::Bool SimHost::UnregisterDeviceNotification(host::HDevNotify notification) {
    if (injectFault("UnregisterDeviceNotification")) {
        return 0;
    }
    if (!desktop().unregisterNotification(notification)) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

}  // namespace simhost
