// Windows probe of the controller simulator under Wine: loads tavipm64.dll,
// opens a session, creates and attaches the drop box, and checks that a new
// drive labelled "SECUPD" shows up, that a hidden window on its own thread
// receives the arrival broadcast for it, that the drive's files are the
// drop box, and that the drive is gone after the detach.
//
//   volume_probe.exe [LIBRARY]      exit 0 when every check held
#include <windows.h>
#include <dbt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using CommandFn = uint16_t (*)(uint8_t*, uint8_t*);

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    std::fflush(stdout);
    if (!ok) {
        ++failures;
    }
}

// What the watcher thread saw.
struct Arrivals {
    HANDLE arrived = nullptr;
    HANDLE removed = nullptr;
    HANDLE ready = nullptr;
    volatile LONG arrivalMask = 0;
    volatile LONG removalMask = 0;
    HWND window = nullptr;
};
Arrivals arrivals;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE && lParam) {
        auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(lParam);
        if (header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
            LONG mask =
                static_cast<LONG>(reinterpret_cast<DEV_BROADCAST_VOLUME*>(lParam)->dbcv_unitmask);
            if (wParam == DBT_DEVICEARRIVAL) {
                InterlockedOr(&arrivals.arrivalMask, mask);
                SetEvent(arrivals.arrived);
            } else if (wParam == DBT_DEVICEREMOVECOMPLETE) {
                InterlockedOr(&arrivals.removalMask, mask);
                SetEvent(arrivals.removed);
            }
        }
        return TRUE;
    }
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

DWORD WINAPI watcher(void*) {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "CPLDRIX_VOLUME_PROBE";
    if (!RegisterClassExA(&windowClass)) {
        SetEvent(arrivals.ready);
        return 1;
    }
    arrivals.window =
        CreateWindowExA(0, windowClass.lpszClassName, "volume probe", WS_OVERLAPPEDWINDOW,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                        nullptr, windowClass.hInstance, nullptr);
    SetEvent(arrivals.ready);
    if (!arrivals.window) {
        return 1;
    }
    ShowWindow(arrivals.window, SW_HIDE);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

struct Block {
    uint8_t bytes[72] = {};
};

Block request(uint8_t sub, uint8_t requestLength, uint8_t responseLength, uint16_t handle) {
    Block b;
    b.bytes[16] = 0x0B;
    b.bytes[20] = 0x20;
    b.bytes[24] = requestLength;
    b.bytes[28] = responseLength;
    b.bytes[32] = 0xC0;
    b.bytes[33] = 0xA2;
    b.bytes[34] = sub;
    b.bytes[35] = static_cast<uint8_t>(handle);
    b.bytes[36] = static_cast<uint8_t>(handle >> 8);
    return b;
}

// Sends the block; returns the completion code, or -1 when nothing came back.
int send(CommandFn command, Block& b) {
    if (!command(b.bytes, b.bytes)) {
        return -1;
    }
    int32_t transport = 0;
    std::memcpy(&transport, b.bytes + 12, sizeof transport);
    return transport == 0 ? b.bytes[34] : -1;
}

// The controller's folder as the run script names it (a POSIX path is Z:<path>).
std::string controllerFolder() {
    char buffer[MAX_PATH] = {};
    GetEnvironmentVariableA("CPLDRIX_CONTROLLER_STATE", buffer, sizeof buffer);
    std::string path = buffer;
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

char newDrive(DWORD before, DWORD after) {
    DWORD added = after & ~before;
    for (int i = 0; i < 26; ++i) {
        if (added & (1u << i)) {
            return static_cast<char>('A' + i);
        }
    }
    return 0;
}

std::string labelOf(char letter) {
    char root[] = {letter, ':', '\\', 0};
    char label[MAX_PATH + 1] = {};
    if (!GetVolumeInformationA(root, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0)) {
        return std::string();
    }
    return label;
}

void probe(CommandFn command) {
    Block begin = request(18, 8, 9, 0);
    begin.bytes[35] = 2;
    begin.bytes[36] = 0xB0;
    begin.bytes[37] = 0x04;
    check(send(command, begin) == 0, "session begins");
    const uint16_t handle = static_cast<uint16_t>(begin.bytes[35] | (begin.bytes[36] << 8));
    check(handle != 0, "session handle is not zero");

    Block create = request(7, 14, 9, handle);
    create.bytes[37] = 100;
    std::memcpy(create.bytes + 39, "SECUPD", 6);
    create.bytes[45] = 0x40;
    check(send(command, create) == 0, "drop box created");

    Block index = request(3, 7, 13, handle);
    check(send(command, index) == 0, "partition index read");
    const uint8_t dynamicBits = index.bytes[42];
    check(dynamicBits == 1, "drop box in dynamic slot 0");

    const DWORD before = GetLogicalDrives();
    Block attach = request(5, 13, 7, handle);
    attach.bytes[42] = dynamicBits;
    check(send(command, attach) == 0, "drop box attached");
    const char letter = newDrive(before, GetLogicalDrives());
    check(letter != 0, "a new drive letter appeared");
    check(WaitForSingleObject(arrivals.arrived, 10000) == WAIT_OBJECT_0,
          "arrival broadcast reached the hidden window");
    check(letter && (arrivals.arrivalMask & (1 << (letter - 'A'))),
          "arrival unit mask names the new drive");
    check(letter && labelOf(letter) == "SECUPD", "the new drive is labelled SECUPD");

    if (letter) {
        const std::string file = std::string(1, letter) + ":\\probe.txt";
        std::ofstream(file) << "written through the volume";
        check(GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES,
              "a file can be written to the drop box volume");
        const std::string inState = controllerFolder() + "\\dynamic\\0\\probe.txt";
        check(GetFileAttributesA(inState.c_str()) != INVALID_FILE_ATTRIBUTES,
              "the volume's files are the drop box folder of the controller");
    }

    Block detach = request(6, 13, 7, handle);
    detach.bytes[42] = dynamicBits;
    check(send(command, detach) == 0, "drop box detached");
    check(letter && !(GetLogicalDrives() & (1u << (letter - 'A'))), "the drive is gone");
    check(WaitForSingleObject(arrivals.removed, 10000) == WAIT_OBJECT_0,
          "removal broadcast reached the hidden window");

    Block remove = request(8, 11, 11, handle);
    remove.bytes[38] = dynamicBits;
    check(send(command, remove) == 0, "drop box deleted");
    Block end = request(1, 7, 5, handle);
    check(send(command, end) == 0, "session ends");
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "tavipm64.dll";
    HMODULE library = LoadLibraryA(path);
    check(library != nullptr, "library loads");
    auto command = library ? reinterpret_cast<CommandFn>(
                                 reinterpret_cast<void*>(GetProcAddress(library, "TAVIPMCommand")))
                           : nullptr;
    check(command != nullptr, "TAVIPMCommand is exported");

    arrivals.arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    arrivals.removed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    arrivals.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, watcher, nullptr, 0, nullptr);
    WaitForSingleObject(arrivals.ready, 10000);
    check(arrivals.window != nullptr, "hidden window created on its own thread");

    if (command && arrivals.window) {
        probe(command);
    }
    if (arrivals.window) {
        PostMessageA(arrivals.window, WM_CLOSE, 0, 0);
    }
    WaitForSingleObject(thread, 5000);
    std::printf("%d check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
