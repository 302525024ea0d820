#include "RegistryKeys.h"

#include <utility>

#include "host/host.h"

namespace {

constexpr host::Dword kValueNameBuffer = 262;  // names of up to 261 characters
constexpr host::Dword kKeyNameBuffer = 256;
constexpr host::Dword kInitialDataBuffer = 1024;
constexpr int kDataBufferRetries = 8;

host::Long copyValues(host::HKey source, host::HKey destination) {
    host::Host& h = host::get();
    for (host::Dword index = 0;; ++index) {
        char name[kValueNameBuffer] = {};
        std::vector<host::Byte> data(kInitialDataBuffer);
        host::Dword type = 0;
        host::Dword nameSize = kValueNameBuffer;
        host::Dword dataSize = static_cast<host::Dword>(data.size());
        host::Long status =
            h.RegEnumValueA(source, index, name, &nameSize, nullptr, &type, data.data(), &dataSize);
        // Windows reports a too-small data buffer as ERROR_MORE_DATA, some
        // versions as ERROR_NOT_ENOUGH_MEMORY; both tell the size needed.
        for (int retry = 0; retry < kDataBufferRetries &&
                            (status == static_cast<host::Long>(host::ERROR_MORE_DATA) ||
                             status == static_cast<host::Long>(host::ERROR_NOT_ENOUGH_MEMORY)) &&
                            dataSize > data.size();
             ++retry) {
            data.resize(dataSize);
            nameSize = kValueNameBuffer;
            status = h.RegEnumValueA(source, index, name, &nameSize, nullptr, &type, data.data(),
                                     &dataSize);
        }
        if (status == static_cast<host::Long>(host::ERROR_NO_MORE_ITEMS)) {
            return kRegistrySuccess;
        }
        if (status != kRegistrySuccess) {
            return status;
        }
        status = h.RegSetValueExA(destination, name, 0, type, data.data(), dataSize);
        if (status != kRegistrySuccess) {
            return status;
        }
    }
}

host::Long copySubkeys(host::HKey source, host::HKey destination) {
    host::Host& h = host::get();
    for (host::Dword index = 0;; ++index) {
        char name[kKeyNameBuffer] = {};
        host::Dword nameSize = kKeyNameBuffer;
        host::Long status =
            h.RegEnumKeyExA(source, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (status == static_cast<host::Long>(host::ERROR_NO_MORE_ITEMS)) {
            return kRegistrySuccess;
        }
        if (status != kRegistrySuccess) {
            return status;
        }
        {
            host::ScopedKey subkey;
            status = openKey(source, name, host::KEY_ALL_ACCESS, subkey);
            if (status != kRegistrySuccess) {
                return status;
            }
            status = copyRegistryKey(subkey.get(), destination, name);
        }
        if (status != kRegistrySuccess) {
            return status;
        }
    }
}

}  // namespace

// Opens `path`; `key` owns the key only when the open succeeds. The guards
// only log, so the owner's release on scope exit is all they need: a failed
// release stops nothing.
host::Long openKey(host::HKey root, const char* path, host::Dword access, host::ScopedKey& key) {
    host::HKey opened = nullptr;
    host::Long status = host::get().RegOpenKeyExA(root, path, 0, access, &opened);
    if (status == kRegistrySuccess) {
        key.reset(opened);
    }
    return status;
}

bool writeDword(host::HKey key, const char* name, host::Dword value) {
    return host::get().RegSetValueExA(key, name, 0, host::REG_DWORD,
                                      reinterpret_cast<const host::Byte*>(&value),
                                      sizeof value) == kRegistrySuccess;
}

bool keyIsMissing(host::HKey root, const std::string& path, host::Dword view) {
    host::ScopedKey key;
    return openKey(root, path.c_str(), host::KEY_QUERY_VALUE | view, key) ==
           static_cast<host::Long>(host::ERROR_FILE_NOT_FOUND);
}

// The levels of `path` below `root` that do not exist, outermost first: the
// keys a create of `path` would make.
std::vector<std::string> missingLevels(host::HKey root, const std::string& path, host::Dword view) {
    std::vector<std::string> missing;
    for (std::size_t end = 0; end != std::string::npos;) {
        end = path.find('\\', end + 1);
        std::string level = path.substr(0, end);
        if (!missing.empty() || keyIsMissing(root, level, view)) {
            missing.push_back(level);
        }
    }
    return missing;
}

bool keyIsEmpty(host::HKey key) {
    host::Host& h = host::get();
    char name[kValueNameBuffer] = {};
    host::Dword nameSize = kValueNameBuffer;
    const host::Long values =
        h.RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    nameSize = kValueNameBuffer;
    const host::Long subkeys =
        h.RegEnumKeyExA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    const auto noMore = static_cast<host::Long>(host::ERROR_NO_MORE_ITEMS);
    return values == noMore && subkeys == noMore;
}

EmptyKeyRemoval removeKeyIfEmpty(host::HKey root, const std::string& path, host::Dword view) {
    {
        host::ScopedKey key;
        if (openKey(root, path.c_str(), host::KEY_READ | view, key) != kRegistrySuccess) {
            return EmptyKeyRemoval::kGone;
        }
        if (!keyIsEmpty(key.get())) {
            return EmptyKeyRemoval::kInUse;
        }
    }
    return host::get().RegDeleteKeyExA(root, path.c_str(), view, 0) == kRegistrySuccess
               ? EmptyKeyRemoval::kRemoved
               : EmptyKeyRemoval::kFailed;
}

// Deletes `name` below `parent` with everything under it. Windows deletes only
// keys without subkeys, and the handler key may have some: a half-deleted
// handler would leave both keys behind for good. The view is the one the
// handles were opened in, so the key deleted is the key that was copied.
host::Long deleteKeyTree(host::HKey parent, const char* name) {
    host::Host& h = host::get();
    {
        host::ScopedKey key;
        if (host::Long status = openKey(parent, name, host::KEY_ALL_ACCESS, key);
            status != kRegistrySuccess) {
            return status;
        }
        std::vector<std::string> subkeys;
        for (host::Dword index = 0;; ++index) {
            char subkey[kKeyNameBuffer] = {};
            host::Dword size = kKeyNameBuffer;
            if (h.RegEnumKeyExA(key.get(), index, subkey, &size, nullptr, nullptr, nullptr,
                                nullptr) != kRegistrySuccess) {
                break;
            }
            subkeys.push_back(subkey);
        }
        for (const std::string& subkey : subkeys) {
            // A subkey left behind makes the delete below fail, which the caller sees.
            (void)deleteKeyTree(key.get(), subkey.c_str());
        }
    }  // the key is closed before it can be deleted
    return h.RegDeleteKeyExA(parent, name, 0, 0);
}

bool readSavedValue(host::HKey key, const char* name, SavedValue& saved) {
    host::Host& h = host::get();
    // The size is asked first; a value that grows between the two reads is
    // asked again, a few times at most.
    for (int attempt = 0; attempt < kDataBufferRetries; ++attempt) {
        host::Dword type = 0;
        host::Dword size = 0;
        if (h.RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != kRegistrySuccess) {
            return false;
        }
        std::vector<host::Byte> data(size);
        host::Long status = h.RegQueryValueExA(key, name, nullptr, &type,
                                               data.empty() ? nullptr : data.data(), &size);
        if (status == static_cast<host::Long>(host::ERROR_MORE_DATA)) {
            continue;
        }
        if (status != kRegistrySuccess) {
            return false;
        }
        data.resize(size);
        saved.existed = true;
        saved.type = type;
        saved.data = std::move(data);
        return true;
    }
    return false;
}

host::Long putBackSavedValue(host::HKey key, const char* name, const SavedValue& saved) {
    host::Host& h = host::get();
    if (!saved.existed) {
        host::Long status = h.RegDeleteValueA(key, name);
        return status == static_cast<host::Long>(host::ERROR_FILE_NOT_FOUND) ? kRegistrySuccess
                                                                             : status;
    }
    return h.RegSetValueExA(key, name, 0, saved.type, saved.data.data(),
                            static_cast<host::Dword>(saved.data.size()));
}

host::Long copyRegistryKey(host::HKey source, host::HKey destinationParent, const char* newName) {
    host::HKey created = nullptr;
    host::Long status = host::get().RegCreateKeyExA(
        destinationParent, newName, 0, nullptr, host::REG_OPTION_NON_VOLATILE, host::KEY_ALL_ACCESS,
        nullptr, &created, nullptr);
    if (status != kRegistrySuccess) {
        return status;
    }
    host::ScopedKey destination(created);
    status = copyValues(source, destination.get());
    if (status == kRegistrySuccess) {
        status = copySubkeys(source, destination.get());
    }
    return status;
}
