#include "psu.h"

#include "VoskLog.h"
#include "host/host.h"
#include "host/scoped.h"

namespace {

const char* const kPsuTag = "..\\..\\common\\source\\psu";

host::Handle openVolume(const std::string& device, host::Dword shareMode) {
    return host::get().CreateFileA(
        device.c_str(), host::GENERIC_READ | host::GENERIC_WRITE, shareMode, nullptr,
        host::OPEN_EXISTING, host::FILE_FLAG_WRITE_THROUGH | host::FILE_FLAG_NO_BUFFERING, nullptr);
}

}  // namespace

int flushVolume(const std::string& driveRoot) {
    if (driveRoot.empty()) {
        return -1;
    }
    // E:\ names the volume device \\.\E: .
    std::string device = "\\\\.\\" + driveRoot.substr(0, driveRoot.size() - 1);
    voskDebugLog(kPsuTag, __LINE__, "Syncing " + device);
    host::Host& h = host::get();
    host::ScopedHandle volume(openVolume(device, 0));
    if (!volume && h.GetLastError() == host::ERROR_SHARING_VIOLATION) {
        // The indexer, a virus scanner or Explorer looks at a volume as soon
        // as it appears. A flush through a handle that shares the volume
        // still forces the host's cached writes onto the device.
        voskDebugLog(kPsuTag, __LINE__,
                     "Volume " + device + " open elsewhere: flushing through a shared handle");
        volume.reset(openVolume(device, host::FILE_SHARE_READ | host::FILE_SHARE_WRITE));
    }
    if (!volume) {
        voskDebugLog(kPsuTag, __LINE__,
                     "Volume " + device + " could not be opened, error " +
                         std::to_string(h.GetLastError()) + "; not flushed");
        return -1;
    }
    // What reached the volume is not read back here; the flush is best effort.
    if (h.FlushFileBuffers(volume.get())) {
        voskDebugLog(kPsuTag, __LINE__, "Volume " + device + " flushed");
    } else {
        voskDebugLog(kPsuTag, __LINE__,
                     "Volume " + device + " not flushed: FlushFileBuffers failed, error " +
                         std::to_string(h.GetLastError()));
    }
    return 0;
}
