#include "psu.h"

#include "VoskLog.h"
#include "host/host.h"

namespace {

const char* const kTag = "..\\..\\common\\source\\psu";

}  // namespace

int flushVolume(const std::string& driveRoot) {
    if (driveRoot.empty()) {
        return -1;
    }
    // E:\ names the volume device \\.\E: .
    std::string device = "\\\\.\\" + driveRoot.substr(0, driveRoot.size() - 1);
    std::string message = "Syncing " + device;
    voskDebugLog(kTag, __LINE__, message);
    host::Host& h = host::get();
    host::Handle volume = h.CreateFileA(
        device.c_str(), host::GENERIC_READ | host::GENERIC_WRITE, 0, nullptr, host::OPEN_EXISTING,
        host::FILE_FLAG_WRITE_THROUGH | host::FILE_FLAG_NO_BUFFERING, nullptr);
    if (volume == host::INVALID_HANDLE_VALUE) {
        return -1;
    }
    h.FlushFileBuffers(volume);
    h.CloseHandle(volume);
    return 0;
}
