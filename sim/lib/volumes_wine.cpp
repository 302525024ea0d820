// Volumes under Wine: a drive letter defined at run time through Wine's mount
// manager over the partition folder's unix path, the label in the
// ".windows-label" file Wine reads, and the device-change broadcast that a
// real USB volume would cause (defining a drive broadcasts nothing).
#include <windows.h>
#include <dbt.h>
#include <winioctl.h>

#include <fstream>
#include <string>
#include <vector>

#include "volumes.h"

namespace tavisim {
namespace {

// Wine's own request to add or remove a drive letter (not in the Windows SDK).
constexpr DWORD kDefineUnixDrive =
    CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

#pragma pack(push, 8)
struct UnixDriveRequest {
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};
#pragma pack(pop)

const char* const kLabelFile = ".windows-label";

std::wstring wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

// The unix path behind a Windows path, from kernel32's Wine extension.
std::string unixPathOf(const std::string& windowsPath) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto toUnix = kernel ? reinterpret_cast<UnixName>(reinterpret_cast<void*>(
                               GetProcAddress(kernel, "wine_get_unix_file_name")))
                         : nullptr;
    if (toUnix == nullptr) {
        return std::string();
    }
    char* name = toUnix(wide(windowsPath).c_str());
    if (name == nullptr) {
        return std::string();
    }
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

bool defineDrive(char letter, ULONG type, const std::string& unixPath) {
    std::vector<char> buffer(sizeof(UnixDriveRequest) + unixPath.size() + 1, 0);
    auto* request = reinterpret_cast<UnixDriveRequest*>(buffer.data());
    request->size = static_cast<ULONG>(buffer.size());
    request->type = type;
    request->letter = static_cast<WCHAR>(letter - 'A' + 'a');
    if (!unixPath.empty()) {
        request->mountPointOffset = sizeof(UnixDriveRequest);
        unixPath.copy(buffer.data() + sizeof(UnixDriveRequest), unixPath.size());
    }
    HANDLE manager =
        CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(manager, kDefineUnixDrive, buffer.data(),
                              static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(manager);
    return ok != 0;
}

void broadcast(WPARAM event, char letter) {
    DEV_BROADCAST_VOLUME volume = {};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 1u << (letter - 'A');
    DWORD recipients = BSM_APPLICATIONS;
    BroadcastSystemMessageA(BSF_FORCEIFHUNG | BSF_QUERY, &recipients, WM_DEVICECHANGE, event,
                            reinterpret_cast<LPARAM>(&volume));
}

char freeLetter() {
    DWORD used = GetLogicalDrives();
    for (char letter = 'D'; letter <= 'Y'; ++letter) {
        if (!(used & (1u << (letter - 'A')))) {
            return letter;
        }
    }
    return 0;
}

class WineVolumes : public VolumePresenter {
  public:
    std::string present(const std::string& label, const std::string& folder,
                        bool announce) override {
        std::string unixPath = unixPathOf(folder);
        char letter = freeLetter();
        if (unixPath.empty() || letter == 0) {
            return std::string();
        }
        {
            std::ofstream labelFile(folder + "\\" + kLabelFile, std::ios::binary | std::ios::trunc);
            labelFile << label << "\n";
            if (!labelFile.good()) {
                return std::string();
            }
        }
        if (!defineDrive(letter, DRIVE_REMOVABLE, unixPath)) {
            DeleteFileA((folder + "\\" + kLabelFile).c_str());
            return std::string();
        }
        if (announce) {
            broadcast(DBT_DEVICEARRIVAL, letter);
        }
        return std::string(1, letter);
    }

    bool withdraw(const std::string& drive, const std::string& folder) override {
        bool ok = !drive.empty() && defineDrive(drive[0], DRIVE_NO_ROOT_DIR, std::string());
        if (ok) {
            broadcast(DBT_DEVICEREMOVECOMPLETE, drive[0]);
        }
        DeleteFileA((folder + "\\" + kLabelFile).c_str());
        return ok;
    }
};

}  // namespace

std::unique_ptr<VolumePresenter> hostVolumes(const std::string&) {
    return std::make_unique<WineVolumes>();
}

}  // namespace tavisim
