// Registry functions of the simulated host, over registry_store.
#include <cstring>
#include <functional>

#include "registry_store.h"
#include "sim_host.h"
#include "sim_util.h"

namespace simhost {
namespace {

// Pairs each predefined root handle with the name that starts every stored key path under it.
struct RootKey {
    host::HKey key;
    const char* name;
};

// keyPath searches these before the open-handle map, so root handles need no RegOpenKeyExA, and
// their names become the first component of every path built by subKeyPath.
const RootKey kRoots[] = {
    {host::HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
    {host::HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {host::HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
    {host::HKEY_USERS, "HKEY_USERS"},
};

constexpr host::Long kSuccess = host::ERROR_SUCCESS;

// Drops the last component, so "HKEY_CURRENT_USER\Software\App" gives
// "HKEY_CURRENT_USER\Software"; a bare root name has no backslash and gives an empty string.
std::string parentPath(const std::string& path) {
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Copies `text` (and a terminator) into a name buffer of *size characters;
// on success *size becomes the length without the terminator.
host::Long copyName(const std::string& text, char* buffer, host::Dword* size) {
    // The buffer must also fit the terminator: the name "Run" needs *size of at least 4, and with
    // 3 the call fails with ERROR_MORE_DATA and *size is left at 3.
    if (buffer == nullptr || size == nullptr || text.size() + 1 > *size) {
        return host::ERROR_MORE_DATA;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *size = static_cast<host::Dword>(text.size());
    return kSuccess;
}

// Follows the usual size-query protocol: a null `data` only reports the byte count, and a short
// buffer reports the needed count with ERROR_MORE_DATA; for example 10 stored bytes against *size
// 8 set *size to 10 and copy nothing.
host::Long copyData(const std::vector<host::Byte>& bytes, host::Byte* data, host::Dword* size) {
    host::Dword needed = static_cast<host::Dword>(bytes.size());
    if (data == nullptr) {
        if (size) {
            *size = needed;
        }
        return kSuccess;
    }
    if (size == nullptr) {
        return host::ERROR_INVALID_PARAMETER;
    }
    if (*size < needed) {
        *size = needed;
        return host::ERROR_MORE_DATA;
    }
    // Empty data copies nothing, so an empty vector's data pointer is never handed to memcpy.
    if (needed) {
        std::memcpy(data, bytes.data(), needed);
    }
    *size = needed;
    return kSuccess;
}

// `read` on the open key at `path` as the registry file holds it; the key's
// own errors first: an unknown handle, a key deleted since it was opened.
host::Long readOpenKey(const std::string& file, const std::string& path,
                       const std::function<host::Long(RegistryStore&, RegistryKey&)>& read) {
    // keyPath returns an empty path for a handle it does not know, which is why empty means an
    // invalid handle here.
    if (path.empty()) {
        return host::ERROR_INVALID_HANDLE;
    }
    // The store is reloaded from the file on every call, so a read sees changes made through any
    // other handle since it was opened.
    RegistryStore store;
    loadRegistryFile(file, &store);
    RegistryKey* found = store.find(path);
    if (found == nullptr) {
        return host::ERROR_KEY_DELETED;
    }
    return read(store, *found);
}

// `change` on the open key at `path` in the registry file, written back when
// it succeeds; the key's own errors as for readOpenKey.
host::Long changeOpenKey(const std::string& file, const std::string& path,
                         const std::function<host::Long(RegistryKey&)>& change) {
    if (path.empty()) {
        return host::ERROR_INVALID_HANDLE;
    }
    // The lambda's result is carried out through `status`, and returning false on failure keeps a
    // failed change from being written.
    host::Long status = kSuccess;
    updateRegistryFile(file, [&](RegistryStore& store) {
        RegistryKey* found = store.find(path);
        status = found == nullptr ? host::ERROR_KEY_DELETED : change(*found);
        return status == kSuccess;
    });
    return status;
}

}  // namespace

// Handles count up from nextKey_ in steps of 4, so each open gets a new value even for the same
// path; every one must be closed on its own. The mutex guards both nextKey_ and openKeys_.
host::HKey SimHost::issueKeyHandle(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::uintptr_t handle = nextKey_;
    nextKey_ += 4;
    openKeys_[handle] = path;
    return reinterpret_cast<host::HKey>(handle);
}

// Root handles resolve without the lock; an unknown or closed handle gives an empty string, which
// callers turn into ERROR_INVALID_HANDLE.
std::string SimHost::keyPath(host::HKey key) const {
    for (const RootKey& root : kRoots) {
        if (root.key == key) {
            return root.name;
        }
    }
    std::lock_guard lock(mutex_);
    auto it = openKeys_.find(reinterpret_cast<std::uintptr_t>(key));
    return it == openKeys_.end() ? std::string() : it->second;
}

// A 32-bit program's view of HKLM\SOFTWARE lies under WOW6432Node.
std::string SimHost::redirect32(const std::string& path) {
    // The prefix includes the trailing backslash, so "HKEY_LOCAL_MACHINE\SOFTWARE" itself is left
    // as it is. A path already under WOW6432Node is returned unchanged so it is not redirected
    // twice.
    const std::string software = "hkey_local_machine\\software\\";
    std::string normalized = RegistryStore::normalize(path);
    if (normalized.rfind(software, 0) != 0 || normalized.rfind(software + "wow6432node", 0) == 0) {
        return path;
    }
    // The prefix test runs on the normalized form, but the result keeps the caller's spelling;
    // "HKEY_LOCAL_MACHINE\SOFTWARE\Vendor" becomes
    // "HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Vendor".
    return path.substr(0, software.size()) + "WOW6432Node\\" + path.substr(software.size());
}

std::string SimHost::subKeyPath(host::HKey key, const char* subKey, host::Dword samDesired) const {
    std::string path = keyPath(key);
    if (path.empty()) {
        return path;
    }
    // A null or empty subKey names the key itself, so callers can open or delete the key behind
    // `key` directly.
    if (subKey != nullptr && *subKey != '\0') {
        path += "\\" + std::string(subKey);
    }
    // Redirection happens only when the caller asks for the 32-bit view.
    return (samDesired & host::KEY_WOW64_32KEY) ? redirect32(path) : path;
}

host::Long SimHost::RegOpenKeyExA(host::HKey key, const char* subKey, host::Dword,
                                  host::Dword samDesired, host::HKey* result) {
    // An injected fault returns the host's current last error as the status, before any argument
    // is checked.
    if (injectFault("RegOpenKeyExA")) {
        return static_cast<host::Long>(lastError());
    }
    std::string path = subKeyPath(key, subKey, samDesired);
    if (path.empty() || result == nullptr) {
        return host::ERROR_INVALID_HANDLE;
    }
    RegistryStore store;
    loadRegistryFile(machine_.registryFile(), &store);
    RegistryKey* found = store.find(path);
    if (found == nullptr) {
        return host::ERROR_FILE_NOT_FOUND;
    }
    *result = issueKeyHandle(found->path);
    return kSuccess;
}

host::Long SimHost::RegCreateKeyExA(host::HKey key, const char* subKey, host::Dword, char*,
                                    host::Dword options, host::Dword samDesired, void*,
                                    host::HKey* result, host::Dword* disposition) {
    if (injectFault("RegCreateKeyExA")) {
        return static_cast<host::Long>(lastError());
    }
    std::string path = subKeyPath(key, subKey, samDesired);
    if (path.empty() || result == nullptr) {
        return host::ERROR_INVALID_HANDLE;
    }
    // Each new key is volatile or not according to this flag alone.
    bool wantVolatile = (options & host::REG_OPTION_VOLATILE) != 0;
    host::Long status = kSuccess;
    bool created = false;
    std::string stored;
    updateRegistryFile(machine_.registryFile(), [&](RegistryStore& store) {
        // An existing key is reused without rewriting the file, and its stored spelling is kept
        // for the handle.
        if (RegistryKey* existing = store.find(path)) {
            stored = existing->path;
            return false;
        }
        RegistryKey* parent = store.find(parentPath(path));
        // A missing parent is not an error here; only a volatile parent under a non-volatile
        // request is refused.
        if (parent != nullptr && parent->isVolatile && !wantVolatile) {
            status = host::ERROR_CHILD_MUST_BE_VOLATILE;
            return false;
        }
        // `created` reports whether store.create made a new key, which decides the disposition
        // below.
        stored = store.create(path, wantVolatile, &created).path;
        return true;
    });
    if (status != kSuccess) {
        return status;
    }
    *result = issueKeyHandle(stored);
    if (disposition) {
        *disposition = created ? host::REG_CREATED_NEW_KEY : host::REG_OPENED_EXISTING_KEY;
    }
    return kSuccess;
}

// Root handles are not in openKeys_, so closing one returns ERROR_INVALID_HANDLE. A second close
// of the same handle does the same.
host::Long SimHost::RegCloseKey(host::HKey key) {
    if (injectFault("RegCloseKey")) {
        return static_cast<host::Long>(lastError());
    }
    std::lock_guard lock(mutex_);
    return openKeys_.erase(reinterpret_cast<std::uintptr_t>(key)) ? kSuccess
                                                                  : host::ERROR_INVALID_HANDLE;
}

host::Long SimHost::RegQueryValueExA(host::HKey key, const char* valueName, host::Dword*,
                                     host::Dword* type, host::Byte* data, host::Dword* dataSize) {
    if (injectFault("RegQueryValueExA")) {
        return static_cast<host::Long>(lastError());
    }
    return readOpenKey(machine_.registryFile(), keyPath(key),
                       [&](RegistryStore&, RegistryKey& found) -> host::Long {
                           // A null value name is treated as the empty name.
                           RegistryValue* value = found.findValue(valueName ? valueName : "");
                           if (value == nullptr) {
                               return host::ERROR_FILE_NOT_FOUND;
                           }
                           // The type is reported even when copyData then fails for a short
                           // buffer.
                           if (type) {
                               *type = value->type;
                           }
                           return copyData(value->data, data, dataSize);
                       });
}

host::Long SimHost::RegSetValueExA(host::HKey key, const char* valueName, host::Dword,
                                   host::Dword type, const host::Byte* data, host::Dword dataSize) {
    if (injectFault("RegSetValueExA")) {
        return static_cast<host::Long>(lastError());
    }
    return changeOpenKey(machine_.registryFile(), keyPath(key),
                         [&](RegistryKey& found) -> host::Long {
                             RegistryValue value;
                             value.name = valueName ? valueName : "";
                             value.type = type;
                             // With null data the value is stored empty, whatever dataSize says.
                             if (data != nullptr) {
                                 value.data.assign(data, data + dataSize);
                             }
                             // setValue gets the value by move, so `value` must not be used after
                             // this line.
                             found.setValue(std::move(value));
                             return kSuccess;
                         });
}

host::Long SimHost::RegDeleteValueA(host::HKey key, const char* valueName) {
    if (injectFault("RegDeleteValueA")) {
        return static_cast<host::Long>(lastError());
    }
    return changeOpenKey(
        machine_.registryFile(), keyPath(key), [&](RegistryKey& found) -> host::Long {
            // The null name maps to the empty name, as in RegQueryValueExA.
            return found.removeValue(valueName ? valueName : "") ? kSuccess
                                                                 : host::ERROR_FILE_NOT_FOUND;
        });
}

host::Long SimHost::RegDeleteKeyExA(host::HKey key, const char* subKey, host::Dword samDesired,
                                    host::Dword) {
    if (injectFault("RegDeleteKeyExA")) {
        return static_cast<host::Long>(lastError());
    }
    // The deleted key is `subKey` under `key`. An empty subKey deletes the key behind the handle
    // itself, and handles still open on it then get ERROR_KEY_DELETED.
    std::string path = subKeyPath(key, subKey, samDesired);
    if (path.empty()) {
        return host::ERROR_INVALID_HANDLE;
    }
    host::Long status = kSuccess;
    updateRegistryFile(machine_.registryFile(), [&](RegistryStore& store) {
        if (store.find(path) == nullptr) {
            status = host::ERROR_FILE_NOT_FOUND;
            return false;
        }
        // Windows deletes only keys without subkeys.
        if (!store.subkeys(path).empty()) {
            // A key that still has subkeys is refused with ERROR_ACCESS_DENIED, and the file is
            // left unwritten.
            status = host::ERROR_ACCESS_DENIED;
            return false;
        }
        store.remove(path);
        return true;
    });
    return status;
}

host::Long SimHost::RegEnumValueA(host::HKey key, host::Dword index, char* valueName,
                                  host::Dword* valueNameSize, host::Dword*, host::Dword* type,
                                  host::Byte* data, host::Dword* dataSize) {
    if (injectFault("RegEnumValueA")) {
        return static_cast<host::Long>(lastError());
    }
    return readOpenKey(machine_.registryFile(), keyPath(key),
                       [&](RegistryStore&, RegistryKey& found) -> host::Long {
                           // Values are enumerated by their position in the key's value list.
                           if (index >= found.values.size()) {
                               return host::ERROR_NO_MORE_ITEMS;
                           }
                           const RegistryValue& value = found.values[index];
                           // The name is copied first, so if its buffer is too small, neither the
                           // type nor the data is written.
                           if (host::Long status = copyName(value.name, valueName, valueNameSize);
                               status != kSuccess) {
                               return status;
                           }
                           if (type) {
                               *type = value.type;
                           }
                           return copyData(value.data, data, dataSize);
                       });
}

host::Long SimHost::RegEnumKeyExA(host::HKey key, host::Dword index, char* name,
                                  host::Dword* nameSize, host::Dword*, char*, host::Dword*, void*) {
    if (injectFault("RegEnumKeyExA")) {
        return static_cast<host::Long>(lastError());
    }
    // The handle's path is kept so the subkey list can be asked of the store directly.
    const std::string path = keyPath(key);
    return readOpenKey(machine_.registryFile(), path,
                       [&](RegistryStore& store, RegistryKey&) -> host::Long {
                           // The list is rebuilt from the file on each call, so an index refers to
                           // the subkeys as they stand at that call.
                           std::vector<std::string> names = store.subkeys(path);
                           if (index >= names.size()) {
                               return host::ERROR_NO_MORE_ITEMS;
                           }
                           // Only the name is returned; the class and time parameters are left
                           // untouched.
                           return copyName(names[index], name, nameSize);
                       });
}

}  // namespace simhost
