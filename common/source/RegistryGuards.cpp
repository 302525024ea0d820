#include "RegistryGuards.h"

#include <string>
#include <vector>

#include "VoskLog.h"
#include "host/host.h"

const char* const kUserAutoplayKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";
const char* const kPoliciesExplorerKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char* const kErrorModeKey = "SYSTEM\\CurrentControlSet\\Control\\Windows";
const char* const kAutoplayHandlersKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\Handlers";

namespace {

const char* const kTag = "..\\..\\common\\source\\SecureKavel";
const char* const kHandlerKey = "MSOpenFolder";
const char* const kHandlerBackupKey = "MSOpenFolderBackup";
constexpr host::Long kSuccess = static_cast<host::Long>(host::ERROR_SUCCESS);
constexpr host::Dword kValueNameBuffer = 262;  // names of up to 261 characters
constexpr host::Dword kKeyNameBuffer = 256;
constexpr host::Dword kInitialDataBuffer = 1024;
constexpr int kDataBufferRetries = 8;

host::Long openKey(host::HKey root, const char* path, host::Dword access, host::HKey* key) {
    return host::get().RegOpenKeyExA(root, path, 0, access, key);
}

void closeKey(host::HKey key) {
    host::get().RegCloseKey(key);
}

// Reads a REG_DWORD into `saved`; a missing value leaves it unchanged.
void readDword(host::HKey key, const char* name, host::Dword* saved) {
    host::Dword type = host::REG_DWORD;
    host::Dword size = sizeof(host::Dword);
    host::get().RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<host::Byte*>(saved),
                                 &size);
}

bool writeDword(host::HKey key, const char* name, host::Dword value) {
    return host::get().RegSetValueExA(key, name, 0, host::REG_DWORD,
                                      reinterpret_cast<const host::Byte*>(&value),
                                      sizeof value) == kSuccess;
}

// Opens (creating a volatile key when missing) a key for reading its defaults.
bool openForDefaults(host::HKey root, const char* path, host::HKey* key) {
    host::Dword disposition = 0;
    return host::get().RegCreateKeyExA(root, path, 0, nullptr, host::REG_OPTION_VOLATILE,
                                       host::KEY_QUERY_VALUE, nullptr, key,
                                       &disposition) == kSuccess;
}

// Writes the saved value back, or deletes the value when it did not exist.
void restoreDword(host::HKey key, const char* name, host::Dword saved, const char* restored,
                  const char* failed) {
    if (saved == kValueAbsent) {
        host::get().RegDeleteValueA(key, name);
        voskDebugLog(kTag, __LINE__, "Deleting the value - Restoring defaults");
    } else {
        voskDebugLog(kTag, __LINE__, writeDword(key, name, saved) ? restored : failed);
    }
}

void disableDriveAutoRun(host::HKey root) {
    host::HKey key = nullptr;
    if (openKey(root, kPoliciesExplorerKey, host::KEY_ALL_ACCESS, &key) != kSuccess) {
        voskDebugLog(kTag, __LINE__, "Disabling Autoplay Failed");
        return;
    }
    voskDebugLog(kTag, __LINE__,
                 "Setting the value to 0x3ffffff (disabling autoplay removable drives");
    voskDebugLog(kTag, __LINE__,
                 writeDword(key, "NoDriveAutoRun", 0x3FFFFFF)
                     ? "Disabling pop-control registry - NoDriveAutoRun"
                     : "Failed - Disabling pop-control registry - NoDriveAutoRun");
    voskDebugLog(kTag, __LINE__,
                 writeDword(key, "NoDriveTypeAutoRun", 0xFF)
                     ? "Disabling pop-control registry - NoDriveTypeAutoRun"
                     : "Failed - Disabling pop-control registry - NoDriveTypeAutoRun");
    closeKey(key);
}

// Deletes `name` below `parent` with everything under it. Windows deletes only
// keys without subkeys, and the handler key may have some: a half-deleted
// handler would leave both keys behind for good. The view is the one the
// handles were opened in, so the key deleted is the key that was copied.
host::Long deleteKeyTree(host::HKey parent, const char* name) {
    host::Host& h = host::get();
    host::HKey key = nullptr;
    if (host::Long status = h.RegOpenKeyExA(parent, name, 0, host::KEY_ALL_ACCESS, &key);
        status != kSuccess) {
        return status;
    }
    std::vector<std::string> subkeys;
    for (host::Dword index = 0;; ++index) {
        char subkey[kKeyNameBuffer] = {};
        host::Dword size = kKeyNameBuffer;
        if (h.RegEnumKeyExA(key, index, subkey, &size, nullptr, nullptr, nullptr, nullptr) !=
            kSuccess) {
            break;
        }
        subkeys.push_back(subkey);
    }
    for (const std::string& subkey : subkeys) {
        deleteKeyTree(key, subkey.c_str());
    }
    closeKey(key);
    return h.RegDeleteKeyExA(parent, name, 0, 0);
}

// Moves the handler key `from` to `to` under the handlers key.
void moveHandlerKey(const char* from, const char* to) {
    std::string fromPath = std::string(kAutoplayHandlersKey) + "\\" + from;
    host::HKey source = nullptr;
    if (openKey(host::HKEY_LOCAL_MACHINE, fromPath.c_str(), host::KEY_READ, &source) != kSuccess) {
        return;
    }
    host::HKey handlers = nullptr;
    if (openKey(host::HKEY_LOCAL_MACHINE, kAutoplayHandlersKey, host::KEY_ALL_ACCESS, &handlers) !=
        kSuccess) {
        closeKey(source);
        return;
    }
    host::Long copied = copyRegistryKey(source, handlers, to);
    closeKey(source);
    if (copied == kSuccess) {
        deleteKeyTree(handlers, from);
    }
    closeKey(handlers);
}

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
            return kSuccess;
        }
        if (status != kSuccess) {
            return status;
        }
        status = h.RegSetValueExA(destination, name, 0, type, data.data(), dataSize);
        if (status != kSuccess) {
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
            return kSuccess;
        }
        if (status != kSuccess) {
            return status;
        }
        host::HKey subkey = nullptr;
        status = h.RegOpenKeyExA(source, name, 0, host::KEY_ALL_ACCESS, &subkey);
        if (status != kSuccess) {
            return status;
        }
        status = copyRegistryKey(subkey, destination, name);
        closeKey(subkey);
        if (status != kSuccess) {
            return status;
        }
    }
}

}  // namespace

SavedHostSettings& savedHostSettings() {
    static SavedHostSettings saved;
    return saved;
}

void suppressErrorPopups() {
    host::HKey key = nullptr;
    if (openKey(host::HKEY_LOCAL_MACHINE, kErrorModeKey, host::KEY_ALL_ACCESS, &key) != kSuccess) {
        return;
    }
    host::Host& h = host::get();
    host::Dword type = host::REG_DWORD;
    host::Dword size = sizeof(host::Dword);
    host::Dword& saved = savedHostSettings().errorMode;
    if (h.RegQueryValueExA(key, "ErrorMode", nullptr, &type, reinterpret_cast<host::Byte*>(&saved),
                           &size) == kSuccess) {
        voskDebugLog(kTag, __LINE__, "ErrorModePopup Value found in registry");
    } else {
        voskDebugLog(kTag, __LINE__, "ErrorModePopup Value not found.");
    }
    // The size a failed read reports may exceed the four bytes written here.
    if (size > sizeof(host::Dword)) {
        size = sizeof(host::Dword);
    }
    const host::Dword suppress = 2;
    voskDebugLog(kTag, __LINE__,
                 h.RegSetValueExA(key, "ErrorMode", 0, type,
                                  reinterpret_cast<const host::Byte*>(&suppress), size) == kSuccess
                     ? "ErrorModePopup Value set to 0x02"
                     : "Failed - ErrorModePopup Value 0x02 not set");
    closeKey(key);
}

void saveAutoplayDefaults() {
    SavedHostSettings& saved = savedHostSettings();
    host::HKey key = nullptr;
    if (!openForDefaults(host::HKEY_CURRENT_USER, kUserAutoplayKey, &key)) {
        voskDebugLog(kTag, __LINE__,
                     "HKCU - Creating or opening registry  for disabling Autorun failed");
    } else {
        voskDebugLog(kTag, __LINE__, "HKCU reading default value");
        readDword(key, "DisableAutoplay", &saved.userDisableAutoplay);
        closeKey(key);
    }
    if (!openForDefaults(host::HKEY_CURRENT_USER, kPoliciesExplorerKey, &key)) {
        voskDebugLog(kTag, __LINE__,
                     "HKCU - Creating or opening registry  for disabling Autorun failed");
    } else {
        voskDebugLog(kTag, __LINE__, "HKCU reading default value");
        readDword(key, "NoDriveTypeAutoRun", &saved.userNoDriveTypeAutoRun);
        readDword(key, "NoDriveAutoRun", &saved.userNoDriveAutoRun);
        closeKey(key);
    }
    if (!openForDefaults(host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey, &key)) {
        voskDebugLog(kTag, __LINE__,
                     "HKLM - Creating or opening registry  for disabling Autorun failed");
    } else {
        voskDebugLog(kTag, __LINE__, "HKLM reading default value");
        readDword(key, "NoDriveTypeAutoRun", &saved.machineNoDriveTypeAutoRun);
        readDword(key, "NoDriveAutoRun", &saved.machineNoDriveAutoRun);
        closeKey(key);
    }
}

void disableAutoplay() {
    host::HKey key = nullptr;
    if (openKey(host::HKEY_CURRENT_USER, kUserAutoplayKey, host::KEY_ALL_ACCESS, &key) !=
        kSuccess) {
        voskDebugLog(kTag, __LINE__, "HKCU Disable Autoplay Failed");
    } else {
        voskDebugLog(
            kTag, __LINE__,
            "Disabling the pop-up registry value to 0xff (disabling autoplay in all devices");
        writeDword(key, "DisableAutoplay", 1);
        closeKey(key);
    }
    disableDriveAutoRun(host::HKEY_CURRENT_USER);
    disableDriveAutoRun(host::HKEY_LOCAL_MACHINE);
}

void backupAutoplayHandler() {
    moveHandlerKey(kHandlerKey, kHandlerBackupKey);
}

void restoreAutoplay() {
    const SavedHostSettings& saved = savedHostSettings();
    host::HKey key = nullptr;
    if (openKey(host::HKEY_CURRENT_USER, kUserAutoplayKey, host::KEY_ALL_ACCESS, &key) !=
        kSuccess) {
        voskDebugLog(kTag, __LINE__, "HKCU Enable Autoplay Failed");
    } else {
        restoreDword(key, "DisableAutoplay", saved.userDisableAutoplay,
                     "Restoring default value for pop-control registry",
                     "Failed - Restoring default value for pop-up control registry");
        closeKey(key);
    }
    if (openKey(host::HKEY_CURRENT_USER, kPoliciesExplorerKey, host::KEY_ALL_ACCESS, &key) !=
        kSuccess) {
        voskDebugLog(kTag, __LINE__, "HKCU Enable Autoplay Failed");
    } else {
        restoreDword(key, "NoDriveTypeAutoRun", saved.userNoDriveTypeAutoRun,
                     "Restoring default value for pop-up control registry",
                     "Failed - Restoring default value for pop-up control registry");
        restoreDword(key, "NoDriveAutoRun", saved.userNoDriveAutoRun,
                     "Restoring default value for hkcu nodrive autorun pop-up control registry",
                     "Failed - Restoring default value for hkcu nodrive autorun pop-up control "
                     "registry");
        closeKey(key);
    }
    if (openKey(host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey, host::KEY_ALL_ACCESS, &key) !=
        kSuccess) {
        voskDebugLog(kTag, __LINE__, "HKLM Enable Autoplay Failed");
    } else {
        restoreDword(key, "NoDriveTypeAutoRun", saved.machineNoDriveTypeAutoRun,
                     "Restoring default value for hklm pop-up control registry",
                     "Failed - Restoring default value for hklm pop-up control registry");
        restoreDword(key, "NoDriveAutoRun", saved.machineNoDriveAutoRun,
                     "Restoring default value for hklm nodrive autorun pop-up control registry",
                     "Failed - Restoring default value for hklm nodrive autorun pop-up control "
                     "registry");
        closeKey(key);
    }
}

void restoreAutoplayHandler() {
    moveHandlerKey(kHandlerBackupKey, kHandlerKey);
}

void restoreErrorMode() {
    host::HKey key = nullptr;
    if (openKey(host::HKEY_LOCAL_MACHINE, kErrorModeKey, host::KEY_ALL_ACCESS, &key) != kSuccess) {
        return;
    }
    host::Dword saved = savedHostSettings().errorMode;
    if (saved == kValueAbsent) {
        voskDebugLog(kTag, __LINE__, "Deleting ErrorMode value - Restoring defaults");
        host::get().RegDeleteValueA(key, "ErrorMode");
    } else {
        voskDebugLog(kTag, __LINE__,
                     writeDword(key, "ErrorMode", saved)
                         ? "Resetting Application/System pop-up messages suppress control registry"
                         : "Failed - resetting Application/System pop-up messages suppress control "
                           "registry");
    }
    closeKey(key);
}

host::Long copyRegistryKey(host::HKey source, host::HKey destinationParent, const char* newName) {
    host::HKey destination = nullptr;
    host::Long status = host::get().RegCreateKeyExA(
        destinationParent, newName, 0, nullptr, host::REG_OPTION_NON_VOLATILE, host::KEY_ALL_ACCESS,
        nullptr, &destination, nullptr);
    if (status != kSuccess) {
        return status;
    }
    status = copyValues(source, destination);
    if (status == kSuccess) {
        status = copySubkeys(source, destination);
    }
    closeKey(destination);
    return status;
}
