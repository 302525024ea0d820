// Disk devices of the simulated host: the machine's disks.txt lists each disk
// with its friendly name and device path. Devices open by CreateFileA are a
// drive's volume (\\.\E:) and a listed disk's device path; the program's own
// files are opened through the file streams of files.h, and CreateFileA opens
// ordinary files and the null device only as a child's standard handles. Opens
// of one volume in this process keep to the sharing rules, so a handle a test
// holds stands for the indexer or a virus scanner that has the volume open.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "desktop.h"
#include "sim_host.h"
#include "sim_util.h"

namespace simhost {
namespace {

// A disks.txt entry: the text before the first tab is the friendly name, and everything after it
// is the device path.
struct Disk {
    std::string friendlyName;
    std::string devicePath;
};

// Handle object returned by SetupDiGetClassDevsExA. It holds a copy of disks.txt read when the set
// was created, so later edits to the file do not change what an open set enumerates.
class DeviceInfoSet : public SimObject {
  public:
    std::vector<Disk> disks;
};

// Handle object for a device opened by CreateFileA. A volume (\\.\E:) records its letter, folder,
// access and share mode for later sharing checks and flushes. A disk sets only path, so its access
// stays 0 and it takes no part in sharing.
class DeviceObject : public SimObject {
  public:
    std::string path;
    std::string folder;  // a volume's folder, empty for a disk
    // 0 marks a disk device. FlushFileBuffers demands write access only when this is set.
    char volume = 0;     // the drive letter of a volume device
    host::Dword access = 0;
    host::Dword shareMode = 0;
};

// This bit counts as both read and write access in reads and writes below.
constexpr host::Dword kGenericAll = 0x10000000;
constexpr host::Dword kReadData = 0x0001;
constexpr host::Dword kWriteData = 0x0002 | 0x0004;  // FILE_WRITE_DATA, FILE_APPEND_DATA

// True when the mask asks to read data in any of the three accepted forms.
bool reads(host::Dword access) {
    return (access & (host::GENERIC_READ | kGenericAll | kReadData)) != 0;
}

bool writes(host::Dword access) {
    return (access & (host::GENERIC_WRITE | kGenericAll | kWriteData)) != 0;
}

// The sharing rule of CreateFile: a new open must share what every open
// handle may do, and every open handle must share what the new one asks for.
// An open without data access takes no part.
bool sharingAllows(const DeviceObject& open, host::Dword access, host::Dword shareMode) {
    // Example: the open handle has GENERIC_READ with only FILE_SHARE_READ, and the new open asks
    // for GENERIC_WRITE. writes(access) is true and the old share mode lacks FILE_SHARE_WRITE, so
    // the second term fails and the open is refused. A handle with access 0 on either side returns
    // true here.
    if (!(reads(access) || writes(access)) || !(reads(open.access) || writes(open.access))) {
        return true;
    }
    // Each of the four terms rules out one conflict: new read, new write, old read and old write
    // against the other side's share mode.
    return !(reads(access) && !(open.shareMode & host::FILE_SHARE_READ)) &&
           !(writes(access) && !(open.shareMode & host::FILE_SHARE_WRITE)) &&
           !(reads(open.access) && !(shareMode & host::FILE_SHARE_READ)) &&
           !(writes(open.access) && !(shareMode & host::FILE_SHARE_WRITE));
}

// A missing file gives an empty list, because getline fails at once. Lines that are empty, begin
// with '#', or hold no tab are skipped. Tabs after the first one stay in the device path.
std::vector<Disk> readDisks(const Machine& machine) {
    std::vector<Disk> disks;
    std::ifstream in(machine.path("disks.txt"));
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) {
            continue;
        }
        disks.push_back(Disk{line.substr(0, tab), line.substr(tab + 1)});
    }
    return disks;
}

// Device-information data carry the disk's position (from 1) in DevInst.
const Disk* diskOf(const DeviceInfoSet& set, const host::SpDevinfoData* data) {
    // DevInst 0 means the structure was never filled by this code. Positions beyond this set's
    // size are rejected, so data from a larger set cannot index past this one.
    if (data == nullptr || data->DevInst == 0 || data->DevInst > set.disks.size()) {
        return nullptr;
    }
    return &set.disks[data->DevInst - 1];
}

// Interface data carry the same 1-based position in Reserved, written by
// SetupDiEnumDeviceInterfaces.
const Disk* diskOf(const DeviceInfoSet& set, const host::SpDeviceInterfaceData* data) {
    if (data == nullptr || data->Reserved == 0 || data->Reserved > set.disks.size()) {
        return nullptr;
    }
    return &set.disks[data->Reserved - 1];
}

}  // namespace

// An unknown handle, or a handle to any object other than a DeviceObject, yields an empty string.
std::string devicePathOfHandle(HandleTable& handles, host::Handle device) {
    auto object = handles.getAs<DeviceObject>(device);
    return object ? object->path : std::string();
}

host::HDevInfo SimHost::SetupDiGetClassDevsExA(const host::Guid* classGuid, const char*, void*,
                                               host::Dword flags, host::HDevInfo, const char*,
                                               void*) {
    auto invalid = reinterpret_cast<host::HDevInfo>(host::INVALID_HANDLE_VALUE);
    if (injectFault("SetupDiGetClassDevsExA")) {
        return invalid;
    }
    // Only interface enumeration with a class GUID is served. The enumerator, parent window,
    // machine name and reserved arguments are ignored.
    if (!(flags & host::DIGCF_DEVICEINTERFACE) || classGuid == nullptr) {
        SetLastError(host::ERROR_INVALID_FLAGS);
        return invalid;
    }
    auto set = std::make_shared<DeviceInfoSet>();
    // Any other interface class still gets a valid set, but an empty one. Enumerating it fails at
    // index 0 with ERROR_NO_MORE_ITEMS.
    if (*classGuid == host::GUID_DEVINTERFACE_DISK) {
        set->disks = readDisks(machine());
    }
    return reinterpret_cast<host::HDevInfo>(handles_.add(set));
}

host::Bool SimHost::SetupDiEnumDeviceInterfaces(host::HDevInfo deviceInfoSet, host::SpDevinfoData*,
                                                const host::Guid* interfaceClassGuid,
                                                host::Dword memberIndex,
                                                host::SpDeviceInterfaceData* data) {
    if (injectFault("SetupDiEnumDeviceInterfaces")) {
        return 0;
    }
    auto set = handles_.getAs<DeviceInfoSet>(reinterpret_cast<host::Handle>(deviceInfoSet));
    if (!set || data == nullptr || interfaceClassGuid == nullptr) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The caller must set cbSize before the call. A wrong size fails before the index is checked.
    if (data->cbSize != sizeof(host::SpDeviceInterfaceData)) {
        SetLastError(host::ERROR_INVALID_USER_BUFFER);
        return 0;
    }
    // This ends the caller's enumeration loop. With two disks listed, indexes 0 and 1 succeed and
    // index 2 fails here.
    if (memberIndex >= set->disks.size()) {
        SetLastError(host::ERROR_NO_MORE_ITEMS);
        return 0;
    }
    data->InterfaceClassGuid = *interfaceClassGuid;
    data->Flags = 1;  // SPINT_ACTIVE
    // Stored 1-based, so a zeroed structure is recognised as unfilled by diskOf.
    data->Reserved = memberIndex + 1;
    return 1;
}

host::Bool SimHost::SetupDiGetDeviceInterfaceDetailA(host::HDevInfo deviceInfoSet,
                                                     host::SpDeviceInterfaceData* data,
                                                     host::SpDeviceInterfaceDetailDataA* detail,
                                                     host::Dword detailSize,
                                                     host::Dword* requiredSize,
                                                     host::SpDevinfoData* deviceInfoData) {
    if (injectFault("SetupDiGetDeviceInterfaceDetailA")) {
        return 0;
    }
    auto set = handles_.getAs<DeviceInfoSet>(reinterpret_cast<host::Handle>(deviceInfoSet));
    const Disk* disk = set ? diskOf(*set, data) : nullptr;
    if (disk == nullptr) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The size is the offset of DevicePath, plus the path, plus its terminator. If DevicePath sits
    // at offset 4, a 40-character path needs 45 bytes.
    const size_t pathOffset = offsetof(host::SpDeviceInterfaceDetailDataA, DevicePath);
    const auto needed = static_cast<host::Dword>(pathOffset + disk->devicePath.size() + 1);
    // requiredSize is written before the buffer checks. A sizing call with a null detail therefore
    // learns the size even though it fails.
    if (requiredSize != nullptr) {
        *requiredSize = needed;
    }
    if (detail != nullptr && detail->cbSize != sizeof(host::SpDeviceInterfaceDetailDataA)) {
        SetLastError(host::ERROR_INVALID_USER_BUFFER);
        return 0;
    }
    // A null detail fails with ERROR_INSUFFICIENT_BUFFER, which is the result a sizing call
    // expects.
    if (detail == nullptr || detailSize < needed) {
        SetLastError(host::ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(detail->DevicePath, disk->devicePath.c_str(), disk->devicePath.size() + 1);
    // The path has already been copied when this check runs, so a bad cbSize here fails with the
    // buffer filled. DevInst gets the same 1-based position, which
    // SetupDiGetDeviceRegistryPropertyA uses to find the disk.
    if (deviceInfoData != nullptr) {
        if (deviceInfoData->cbSize != sizeof(host::SpDevinfoData)) {
            SetLastError(host::ERROR_INVALID_USER_BUFFER);
            return 0;
        }
        deviceInfoData->ClassGuid = host::Guid{
            0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
        deviceInfoData->DevInst = static_cast<host::Dword>(data->Reserved);
    }
    return 1;
}

host::Bool SimHost::SetupDiGetDeviceRegistryPropertyA(host::HDevInfo deviceInfoSet,
                                                      host::SpDevinfoData* deviceInfoData,
                                                      host::Dword property,
                                                      host::Dword* propertyRegDataType,
                                                      host::Byte* buffer, host::Dword bufferSize,
                                                      host::Dword* requiredSize) {
    if (injectFault("SetupDiGetDeviceRegistryPropertyA")) {
        return 0;
    }
    auto set = handles_.getAs<DeviceInfoSet>(reinterpret_cast<host::Handle>(deviceInfoSet));
    const Disk* disk = set ? diskOf(*set, deviceInfoData) : nullptr;
    if (disk == nullptr) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Only the friendly name property is served. Every other property reads as not set.
    if (property != host::SPDRP_FRIENDLYNAME) {
        SetLastError(13);  // ERROR_INVALID_DATA: the property is not set
        return 0;
    }
    // The size counts the terminator, and the value is reported as REG_SZ before the buffer is
    // checked.
    const auto needed = static_cast<host::Dword>(disk->friendlyName.size() + 1);
    if (requiredSize != nullptr) {
        *requiredSize = needed;
    }
    if (propertyRegDataType != nullptr) {
        *propertyRegDataType = host::REG_SZ;
    }
    if (buffer == nullptr || bufferSize < needed) {
        SetLastError(host::ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, disk->friendlyName.c_str(), needed);
    return 1;
}

// The handle must be a device information set. Any other handle is left open and the call fails
// with ERROR_INVALID_HANDLE.
host::Bool SimHost::SetupDiDestroyDeviceInfoList(host::HDevInfo deviceInfoSet) {
    if (injectFault("SetupDiDestroyDeviceInfoList")) {
        return 0;
    }
    auto handle = reinterpret_cast<host::Handle>(deviceInfoSet);
    if (!handles_.getAs<DeviceInfoSet>(handle) || !handles_.close(handle)) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

void* SimHost::LocalAlloc(unsigned flags, std::size_t bytes) {
    if (injectFault("LocalAlloc")) {
        return nullptr;
    }
    // A zero-byte request allocates one byte, so a successful call never returns null.
    void* memory = (flags & host::LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1)
                                                 : std::malloc(bytes ? bytes : 1);
    if (memory == nullptr) {
        SetLastError(host::ERROR_NOT_ENOUGH_MEMORY);
    }
    return memory;
}

void* SimHost::LocalFree(void* memory) {
    if (injectFault("LocalFree")) {
        return memory;  // as LocalFree: the block back, still the caller's
    }
    // A block that releaseDescriptor accepts is not also passed to std::free. Every other block
    // goes to std::free.
    if (!releaseDescriptor(memory)) {
        std::free(memory);
    }
    return nullptr;
}

namespace {

// Matches "nul" or "\\.\nul" in any letter case.
bool isNullDevice(const std::string& name) {
    return toLower(name) == "nul" || toLower(name) == "\\\\.\\nul";
}

}  // namespace

// The null device and ordinary files, for a child's standard handles: read,
// write or append (FILE_APPEND_DATA alone), existing or created
// (OPEN_ALWAYS). Sharing is not checked.
host::Handle SimHost::openFileHandle(const std::string& name, host::Dword desiredAccess,
                                     void* securityAttributes, host::Dword creationDisposition) {
    const auto* attributes = static_cast<const host::SecurityAttributes*>(securityAttributes);
    // Inheritance is recorded on the FileObject. The descriptor itself is always opened with
    // O_CLOEXEC.
    const bool inheritable = attributes != nullptr && attributes->bInheritHandle != 0;
    const bool reads = (desiredAccess & host::GENERIC_READ) != 0;
    const bool writes = (desiredAccess & (host::GENERIC_WRITE | host::FILE_APPEND_DATA)) != 0;
    // Read and write together give O_RDWR, write or append alone gives O_WRONLY, and anything
    // else, including access 0, gives O_RDONLY.
    int flags = O_CLOEXEC | (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
    std::string path = "/dev/null";
    // The null device ignores the disposition and append mode and always opens /dev/null.
    if (!isNullDevice(name)) {
        // Append mode is set only for FILE_APPEND_DATA without GENERIC_WRITE. With GENERIC_WRITE,
        // writes land at the file offset.
        if ((desiredAccess & host::FILE_APPEND_DATA) != 0 &&
            (desiredAccess & host::GENERIC_WRITE) == 0) {
            flags |= O_APPEND;
        }
        // OPEN_ALWAYS may create the file, while OPEN_EXISTING needs it to exist. Every other
        // disposition is refused.
        if (creationDisposition == host::OPEN_ALWAYS) {
            flags |= O_CREAT;
        } else if (creationDisposition != host::OPEN_EXISTING) {
            SetLastError(host::ERROR_INVALID_PARAMETER);
            return host::INVALID_HANDLE_VALUE;
        }
        path = resolve(name);
        // An empty result from resolve is reported as ERROR_PATH_NOT_FOUND.
        if (path.empty()) {
            SetLastError(host::ERROR_PATH_NOT_FOUND);
            return host::INVALID_HANDLE_VALUE;
        }
    }
    // The 0644 mode matters only when O_CREAT creates the file.
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        SetLastError(win32ErrorFromErrno(errno));
        return host::INVALID_HANDLE_VALUE;
    }
    return handles_.add(std::make_shared<FileObject>(fd, name, inheritable));
}

host::Handle SimHost::CreateFileA(const char* fileName, host::Dword desiredAccess,
                                  host::Dword shareMode, void* securityAttributes,
                                  host::Dword creationDisposition, host::Dword, host::Handle) {
    if (injectFault("CreateFileA")) {
        return host::INVALID_HANDLE_VALUE;
    }
    std::string name = fileName ? fileName : "";
    // Only names beginning with two backslashes, other than the null device, are treated as
    // devices. Everything else goes to openFileHandle.
    if (isNullDevice(name) || name.rfind("\\\\", 0) != 0) {
        return openFileHandle(name, desiredAccess, securityAttributes, creationDisposition);
    }
    auto device = std::make_shared<DeviceObject>();
    device->path = name;
    // Devices open only with OPEN_EXISTING.
    if (creationDisposition != host::OPEN_EXISTING) {
        SetLastError(host::ERROR_INVALID_PARAMETER);
        return host::INVALID_HANDLE_VALUE;
    }
    if (name.size() == 6 && name.rfind("\\\\.\\", 0) == 0 && name[5] == ':') {
        std::optional<Drive> drive = machine().drive(name[4]);
        // A letter with no drive in the machine's current drive list fails with
        // ERROR_FILE_NOT_FOUND.
        if (!drive) {
            SetLastError(host::ERROR_FILE_NOT_FOUND);
            return host::INVALID_HANDLE_VALUE;
        }
        device->folder = drive->folder;
        device->volume = drive->letter;
        device->access = desiredAccess;
        device->shareMode = shareMode;
        // The lock covers both the check and the push, so two concurrent opens of one volume
        // cannot both pass the check.
        std::lock_guard lock(mutex_);
        // An expired entry is a volume handle that has been closed. Pruning it lifts that handle's
        // sharing restrictions for every later open.
        std::erase_if(openVolumes_, [](const auto& open) { return open.expired(); });
        for (const auto& weak : openVolumes_) {
            auto open = std::dynamic_pointer_cast<DeviceObject>(weak.lock());
            if (open && open->volume == device->volume &&
                !sharingAllows(*open, desiredAccess, shareMode)) {
                SetLastError(host::ERROR_SHARING_VIOLATION);
                return host::INVALID_HANDLE_VALUE;
            }
        }
        // The handle is recorded only after it passes every check against the live opens of the
        // same letter.
        openVolumes_.push_back(device);
        return handles_.add(device);
    }
    // disks.txt is read afresh on each open, and paths are compared ignoring case. Disk handles
    // are not checked for sharing.
    for (const Disk& disk : readDisks(machine())) {
        if (toLower(disk.devicePath) == toLower(name)) {
            return handles_.add(device);
        }
    }
    SetLastError(host::ERROR_FILE_NOT_FOUND);
    return host::INVALID_HANDLE_VALUE;
}

// A volume's buffers are its folder's file system's.
host::Bool SimHost::FlushFileBuffers(host::Handle file) {
    if (injectFault("FlushFileBuffers")) {
        return 0;
    }
    // Only device handles are accepted. A file handle from openFileHandle fails with
    // ERROR_INVALID_HANDLE.
    auto device = handles_.getAs<DeviceObject>(file);
    if (!device) {
        SetLastError(host::ERROR_INVALID_HANDLE);
        return 0;
    }
    // Flushing needs a handle with write access.
    if (device->volume != 0 && !writes(device->access)) {
        SetLastError(host::ERROR_ACCESS_DENIED);
        return 0;
    }
    // Disk handles have no folder, so they succeed without flushing. For a volume, syncfs flushes
    // the whole host file system that holds the folder. A folder that cannot be opened is skipped,
    // and the call still returns 1.
    if (!device->folder.empty()) {
        int fd = ::open(device->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    }
    return 1;
}

}  // namespace simhost
