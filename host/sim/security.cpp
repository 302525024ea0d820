// Security descriptors, owners and the caller's identity on the simulated
// machine (security_model.h). A file or folder is owned by the Administrators
// unless the machine's owners.txt says otherwise: one "<POSIX path>\t<SID>"
// a line, written when an account other than an elevated administrator
// creates one, or by a test that plants it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <new>
#include <mutex>
#include <set>
#include <sstream>

#include "sim_host.h"
#include "sim_util.h"

namespace simhost {
namespace {

using Owners = std::map<std::string, std::string>;

// The owners file, locked while it is read and rewritten so that processes
// sharing the machine do not lose each other's lines.
class OwnersFile {
  public:
    // The exclusive flock is held from construction until the destructor closes the descriptor, so
    // one object's read and write form a single step against other processes. If the lock file
    // cannot be opened, the owners file is used without a lock.
    explicit OwnersFile(const std::string& path)
        : path_(path), fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_EX);
        }
    }
    // Closing the descriptor releases the flock; there is no separate unlock.
    ~OwnersFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Not copyable, so the descriptor is closed and the lock released exactly once.
    OwnersFile(const OwnersFile&) = delete;
    OwnersFile& operator=(const OwnersFile&) = delete;

    // Splits at the last tab, so a path may itself contain tabs; lines without a tab are skipped
    // and a later line for the same path wins. A missing file gives an empty map.
    Owners read() const {
        Owners owners;
        std::ifstream in(path_);
        std::string line;
        while (std::getline(in, line)) {
            std::size_t tab = line.rfind('\t');
            if (tab != std::string::npos) {
                owners[line.substr(0, tab)] = line.substr(tab + 1);
            }
        }
        return owners;
    }
    // Rewrites the whole file from the map in path order, so callers pass every entry they read,
    // not just the changed one.
    void write(const Owners& owners) const {
        std::ofstream out(path_, std::ios::trunc);
        for (const auto& [path, sid] : owners) {
            out << path << '\t' << sid << '\n';
        }
    }

  private:
    std::string path_;
    // Lock descriptor, or negative when the lock file could not be opened.
    int fd_;
};

// The descriptors handed out and not yet released: LocalFree releases these
// and frees any other block as LocalAlloc's.
std::mutex descriptorsMutex;
// Guarded by descriptorsMutex; holds addresses, not ownership.
std::set<const void*> liveDescriptors;

// Registers the block before it is returned, which is what lets releaseDescriptor later delete it.
void* handOut(SimDescriptor* descriptor) {
    std::lock_guard lock(descriptorsMutex);
    liveDescriptors.insert(descriptor);
    return descriptor;
}

// A pointer counts as a SID only when it carries SimSid's magic, so EqualSid and IsWellKnownSid
// reject buffers never set up by CreateWellKnownSid or GetTokenInformation.
bool isSid(const void* sid) {
    return sid != nullptr && static_cast<const SimSid*>(sid)->magic == SimSid::kMagic;
}

// A token from OpenProcessToken: the account the process runs as.
class TokenObject : public SimObject {
  public:
    // Copied at OpenProcessToken, so the token keeps the account the process had when it was
    // opened.
    Account account = Account::kAdministrator;
    // The access asked for at open; GetTokenInformation needs TOKEN_QUERY in it.
    host::Dword access = 0;
};

}  // namespace

// Returns false and deletes nothing for a pointer never handed out or already released. The entry
// is erased under the mutex before the delete, so two releases of one pointer delete it only once.
bool releaseDescriptor(void* memory) {
    {
        std::lock_guard lock(descriptorsMutex);
        if (liveDescriptors.erase(memory) == 0) {
            return false;
        }
    }
    delete static_cast<SimDescriptor*>(memory);
    return true;
}

// Looks through SECURITY_ATTRIBUTES to its descriptor and returns it only when the magic matches;
// null attributes, a null descriptor or a block with another magic all give null.
const SimDescriptor* SimHost::descriptorOf(const void* securityAttributes) {
    if (securityAttributes == nullptr) {
        return nullptr;
    }
    const auto* attributes = static_cast<const host::SecurityAttributes*>(securityAttributes);
    const auto* descriptor = static_cast<const SimDescriptor*>(attributes->lpSecurityDescriptor);
    return descriptor != nullptr && descriptor->magic == SimDescriptor::kMagic ? descriptor
                                                                               : nullptr;
}

// The lookup is by the exact POSIX path string; paths without a line belong to the Administrators.
std::string SimHost::fileOwner(const std::string& posixPath) const {
    Owners owners = OwnersFile(machine_.path("owners.txt")).read();
    auto it = owners.find(posixPath);
    return it == owners.end() ? sid::kAdministrators : it->second;
}

// Administrators ownership is the default, so it is stored by removing the line; when there was no
// line the file is not rewritten.
void SimHost::recordFileOwner(const std::string& posixPath, const std::string& sid) {
    OwnersFile file(machine_.path("owners.txt"));
    Owners owners = file.read();
    if (sid == sid::kAdministrators) {
        if (owners.erase(posixPath) == 0) {
            return;
        }
    } else {
        owners[posixPath] = sid;
    }
    file.write(owners);
}

// Carries an owner line from a renamed path to its new one. Any line for the destination is
// dropped first, so when the source had none the destination falls back to the Administrators; the
// file is rewritten only when a line was removed or moved.
void SimHost::moveFileOwner(const std::string& from, const std::string& to) {
    OwnersFile file(machine_.path("owners.txt"));
    Owners owners = file.read();
    auto it = owners.find(from);
    const bool hadTarget = owners.erase(to) != 0;
    if (it == owners.end() && !hadTarget) {
        return;
    }
    if (it != owners.end()) {
        owners[to] = it->second;
        owners.erase(from);
    }
    file.write(owners);
}

// Fails when the path does not resolve or does not exist; the line is keyed by the resolved POSIX
// path, the same key fileOwner looks up.
bool SimHost::setFileOwner(const std::string& windowsPath, const std::string& sid) {
    std::string resolved = resolve(windowsPath);
    struct stat st;
    if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0) {
        return false;
    }
    recordFileOwner(resolved, sid);
    return true;
}

// The result is a heap SimDescriptor registered through handOut so releaseDescriptor accepts it;
// size reports the struct's size, not the length of the text.
host::Bool SimHost::ConvertStringSecurityDescriptorToSecurityDescriptorA(const char* text,
                                                                         host::Dword revision,
                                                                         void** descriptor,
                                                                         host::Dword* size) {
    // An injected fault fails before any argument is checked.
    if (injectFault("ConvertStringSecurityDescriptorToSecurityDescriptorA")) {
        return 0;
    }
    if (text == nullptr || descriptor == nullptr) {
        threadLastError = host::ERROR_INVALID_PARAMETER;
        return 0;
    }
    if (revision != host::SDDL_REVISION_1) {
        threadLastError = host::ERROR_UNKNOWN_REVISION;
        return 0;
    }
    std::optional<SimDescriptor> parsed = parseDescriptor(text);
    if (!parsed) {
        threadLastError = host::ERROR_INVALID_PARAMETER;
        return 0;
    }
    *descriptor = handOut(new SimDescriptor(*parsed));
    if (size != nullptr) {
        *size = static_cast<host::Dword>(sizeof(SimDescriptor));
    }
    return 1;
}

// Reports failure through the returned code instead of the thread's last error, in the style of
// the Windows call.
host::Dword SimHost::GetNamedSecurityInfoA(const char* objectName, int objectType,
                                           host::Dword securityInfo, void** owner, void** group,
                                           void** dacl, void** sacl, void** descriptor) {
    if (injectFault("GetNamedSecurityInfoA")) {
        return lastError();
    }
    // Only the owner of a file or folder is kept here.
    if (objectName == nullptr || objectType != host::SE_FILE_OBJECT ||
        securityInfo != host::OWNER_SECURITY_INFORMATION || owner == nullptr || group != nullptr ||
        dacl != nullptr || sacl != nullptr || descriptor == nullptr) {
        return host::ERROR_INVALID_PARAMETER;
    }
    std::string resolved = resolve(objectName);
    struct stat st;
    if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0) {
        // An empty resolution or any stat error other than ENOENT gives ERROR_PATH_NOT_FOUND; a
        // missing final object gives ERROR_FILE_NOT_FOUND.
        return resolved.empty() || errno != ENOENT ? host::ERROR_PATH_NOT_FOUND
                                                   : host::ERROR_FILE_NOT_FOUND;
    }
    auto* result = new SimDescriptor;
    // *owner points inside the returned descriptor, so it is valid only until that descriptor is
    // released.
    result->owner.set(fileOwner(resolved));
    *owner = &result->owner;
    *descriptor = handOut(result);
    return host::ERROR_SUCCESS;
}

// Compares by SID text and knows only the LocalSystem and Administrators kinds; any other kind or
// a non-SID pointer yields 0 without setting an error.
host::Bool SimHost::IsWellKnownSid(void* sid, int wellKnownSidType) {
    if (!isSid(sid)) {
        return 0;
    }
    const std::string text = static_cast<const SimSid*>(sid)->str();
    switch (wellKnownSidType) {
        case host::WinLocalSystemSid:
            return text == sid::kSystem;
        case host::WinBuiltinAdministratorsSid:
            return text == sid::kAdministrators;
        default:
            return 0;
    }
}

// The domain SID parameter is ignored. With no buffer or too small a *size, the needed size is
// written back with ERROR_INSUFFICIENT_BUFFER, so callers can ask for the size first and then call
// again.
host::Bool SimHost::CreateWellKnownSid(int wellKnownSidType, void*, void* sid, host::Dword* size) {
    if (injectFault("CreateWellKnownSid")) {
        return 0;
    }
    const char* text = nullptr;
    switch (wellKnownSidType) {
        case host::WinLocalSystemSid:
            text = sid::kSystem;
            break;
        case host::WinBuiltinAdministratorsSid:
            text = sid::kAdministrators;
            break;
        default:
            break;
    }
    if (text == nullptr || size == nullptr) {
        threadLastError = host::ERROR_INVALID_PARAMETER;
        return 0;
    }
    if (sid == nullptr || *size < sizeof(SimSid)) {
        *size = sizeof(SimSid);
        threadLastError = host::ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    // Placement new gives the caller's buffer the magic that isSid checks.
    new (sid) SimSid;
    static_cast<SimSid*>(sid)->set(text);
    *size = sizeof(SimSid);
    return 1;
}

host::Bool SimHost::EqualSid(void* sid1, void* sid2) {
    if (!isSid(sid1) || !isSid(sid2)) {
        threadLastError = host::ERROR_INVALID_PARAMETER;
        return 0;
    }
    // Clearing the last error lets a caller tell a result of 0 meaning "different" from a failure.
    threadLastError = host::ERROR_SUCCESS;
    return static_cast<const SimSid*>(sid1)->str() == static_cast<const SimSid*>(sid2)->str();
}

host::Handle SimHost::GetCurrentProcess() {
    return host::INVALID_HANDLE_VALUE;  // the pseudo-handle (-1), as on Windows
}

host::Bool SimHost::OpenProcessToken(host::Handle process, host::Dword desiredAccess,
                                     host::Handle* token) {
    if (injectFault("OpenProcessToken")) {
        return 0;
    }
    // Only the current-process pseudo-handle is accepted; any other handle fails with
    // ERROR_INVALID_HANDLE.
    if (process != host::INVALID_HANDLE_VALUE || token == nullptr) {
        threadLastError = host::ERROR_INVALID_HANDLE;
        return 0;
    }
    auto object = std::make_shared<TokenObject>();
    object->account = account_;
    object->access = desiredAccess;
    *token = handles_.add(object);
    return 1;
}

host::Bool SimHost::GetTokenInformation(host::Handle token, int infoClass, void* info,
                                        host::Dword length, host::Dword* returnLength) {
    if (injectFault("GetTokenInformation")) {
        return 0;
    }
    auto object = handles_.getAs<TokenObject>(token);
    if (!object || returnLength == nullptr) {
        threadLastError = host::ERROR_INVALID_HANDLE;
        return 0;
    }
    if ((object->access & host::TOKEN_QUERY) == 0) {
        threadLastError = host::ERROR_ACCESS_DENIED;
        return 0;
    }
    // TokenUser is the only class supported.
    if (infoClass != host::TokenUser) {
        threadLastError = host::ERROR_INVALID_PARAMETER;
        return 0;
    }
    // The SID follows the record in the caller's buffer.
    constexpr std::size_t kSidOffset =
        (sizeof(host::TokenUserInfo) + alignof(SimSid) - 1) / alignof(SimSid) * alignof(SimSid);
    *returnLength = static_cast<host::Dword>(kSidOffset + sizeof(SimSid));
    // kSidOffset rounds the record size up to SimSid's alignment: a 12-byte record with 8-byte
    // alignment puts the SID at offset 16. The needed length is reported even when the buffer is
    // too small.
    if (info == nullptr || length < *returnLength) {
        threadLastError = host::ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    // The SID is built in the buffer's tail and the record then points at it, so the result lives
    // exactly as long as the caller's buffer; the first SID from accountSids is the account's own.
    auto* sid = new (static_cast<char*>(info) + kSidOffset) SimSid;
    sid->set(accountSids(object->account).front());
    auto* user = new (info) host::TokenUserInfo;
    user->sid = sid;
    return 1;
}

}  // namespace simhost
