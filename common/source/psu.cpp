#include "psu.h"

#include "VoskLog.h"
#include "host/host.h"
#include "host/scoped.h"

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
    host::ScopedHandle volume(h.CreateFileA(
        device.c_str(), host::GENERIC_READ | host::GENERIC_WRITE, 0, nullptr, host::OPEN_EXISTING,
        host::FILE_FLAG_WRITE_THROUGH | host::FILE_FLAG_NO_BUFFERING, nullptr));
    if (!volume) {
        return -1;
    }
    // What reached the volume is not read back here; the flush is best effort.
    (void)h.FlushFileBuffers(volume.get());
    return 0;
}
