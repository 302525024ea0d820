#include "secureKavel.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "IPMIRequest.h"
#include "KavelPartition.h"
#include "KoraUtil.h"
#include "NotificationThread.h"
#include "RegistryGuards.h"
#include "SessionJournal.h"
#include "StorageContext.h"
#include "VoskLog.h"
#include "host/host.h"
#include "host/scoped.h"
#include "signalHandler.h"

namespace {

const char* const kSecureKavelTag = "..\\..\\common\\source\\SecureKavel";
constexpr host::Dword kSettlePauseMs = 1000;
constexpr std::uint16_t kAccessRequestLength = 4;
constexpr std::uint16_t kAccessResponseLength = 6;
constexpr std::uint8_t kRecoveryState = 2;
const char* const kRecoveryBypassComponent = "28897";
constexpr std::uint32_t kHalvikDropBoxSize = 0x12400000;
constexpr std::uint32_t kEarlierDropBoxSize = 0x1D00000;
constexpr std::uint8_t kHalvikGeneration = 15;  // generation bytes above this are Halvik or later

HostChanges& hostGuard();

}  // namespace

secureKavel::secureKavel()
    : errorDetail(0),
      sessionHandle(0),
      sessionActive(0),
      staticPartitionBitmap(0),
      dynamicPartitionBitmap(0),
      stagingState(0),
      lastError(toByte(StorageStatus::kSuccess)),
      accessState(0),
      kavelKind(0),
      nextOrder(0),
      m_pNotificationThread(nullptr),
      maxDynamicPartitionSize(0),
      sessionReady(0) {
    // A failure is the run's lastError; the session object stays usable for
    // the destructor either way.
    (void)operationBoundary(kSecureKavelTag, __LINE__, {}, [&] {
        openVoskLog();
        // Before the first change: a console closed from here on still
        // leaves the host as it was.
        beginHostChanges();
        CSignalHandler().setupConsoleControlHandler(putHostBack);
        changeHostForSession();
        CSignalHandler().setupSignalHandlers();
        // Nothing is changed that the journal could not record: without it
        // the run goes no further than what it has recorded so far.
        if (hostChangesJournaled()) {
            initKoraLibrary();
        }
        if (!hostChangesJournaled()) {
            voskDebugLog(kSecureKavelTag, __LINE__,
                         "Session journal cannot be written - the run is refused");
            // No installer ran, so the end has nothing to uninstall but a
            // library an interrupted run left.
            KoraLibrary& library = koraLibrary();
            if (library.module == nullptr && !sessionJournalState().libraryLeftInstalled) {
                library.koraPreinstalled = true;
            }
            sessionReady = 0;
            lastError = toByte(StorageStatus::kJournalUnwritable);
            errorDetail = 1;
        } else if (!sessionReady) {
            voskDebugLog(kSecureKavelTag, __LINE__, "VOSK Library initialization failed");
            errorDetail = 1;
        } else {
            lastError = toByte(StorageStatus::kSuccess);
        }
        return true;
    });
}

void secureKavel::initKoraLibrary() {
    sessionReady = 0;
    switch (loadKoraLib()) {
        case 1:
            voskDebugLog(kSecureKavelTag, __LINE__, "loadKoraLib failed");
            lastError = toByte(StorageStatus::kLibraryNotLoaded);
            break;
        case 3:
            voskDebugLog(kSecureKavelTag, __LINE__, "loadKoraLib failed");
            lastError = toByte(StorageStatus::kInstallerMissing);
            break;
        default:
            sessionReady = 1;
            kavelKind = IsKavelPresent();
            break;
    }
    KoraLibrary& library = koraLibrary();
    SessionJournalState& journal = sessionJournalState();
    if (journal.libraryLeftInstalled) {
        // The interrupted run installed it and never came to remove it: it
        // is this run's to remove, as if this run had installed it.
        library.koraPreinstalled = false;
    }
    if (library.module != nullptr && !library.koraPreinstalled) {
        journal.libraryInstalled = true;
        // Logged; the library is in already, and a journal that cannot take
        // it has the session refused below.
        if (!writeSessionJournal()) {
            hostGuard().unjournalled = true;
        }
    }
}

secureKavel::~secureKavel() {
    // Each step of the end in a boundary of its own, logged with the line of
    // the step: a step that fails does not keep the ones after it from
    // running.
    auto endStep = [this](std::uint32_t line, auto&& step) {
        (void)operationBoundary(kSecureKavelTag, line, {}, [&] {
            step();
            return true;
        });
    };
    std::uint16_t unended = 0;
    endStep(__LINE__, [&] {
        fileList.clear();
        armingList.clear();
        disarmingList.clear();
    });
    endStep(__LINE__, [&] {
        if (sessionHandle != 0 && !EndKavelSession()) {
            unended = sessionHandle;
            voskDebugLog(kSecureKavelTag, __LINE__, "EndKavelSession failed");
        }
    });
    forgetSession();
    endStep(__LINE__, [&] {
        if (UnInstallIPMI() != 0) {
            voskDebugLog(kSecureKavelTag, __LINE__, "UnInstallIPMI failed");
        }
    });
    // The console control handler may have done this already, or be doing
    // it now: then this waits for it and restores nothing twice.
    endStep(__LINE__, putHostBack);
    // After the last restore nothing is left for a next run to repair, but a
    // session the controller would not end.
    endStep(__LINE__, [&] { finishSessionJournal(unended); });
    // The watcher ends with the session; one stuck in a drive query is left,
    // with its window and event, to the end of the process.
    endStep(__LINE__, [&] { delete m_pNotificationThread; });
    m_pNotificationThread = nullptr;
    endStep(__LINE__, [&] {
        voskDebugLog(kSecureKavelTag, __LINE__,
                     "secureKavel::~secureKavel() after delete m_pNotificationThread ");
    });
    closeVoskLog();
}

// A controller session that an interrupted run left open keeps every new
// session out until the controller's timeout: it is ended by its handle
// before this run starts its own. One that has meanwhile timed out cannot be
// ended and needs nothing more; the run goes on either way.
void secureKavel::endStaleSession() {
    std::uint16_t& stale = sessionJournalState().staleSessionHandle;
    if (stale == 0) {
        return;
    }
    sessionHandle = stale;
    sessionActive = 1;
    bool ended = EndKavelSession();
    voskDebugLog(kSecureKavelTag, __LINE__,
                 ended ? "Ended the session left open by an interrupted run"
                       : "The session left open by an interrupted run could not be ended");
    forgetSession();
    lastError = toByte(StorageStatus::kSuccess);
    stale = 0;
    // Logged; a journal that still names the old session only has the next
    // run try to end it once more.
    (void)writeSessionJournal();
}

bool secureKavel::openSession() {
    const bool result = operationBoundary(kSecureKavelTag, __LINE__, {}, [&] {
        sessionReady = 0;
        generationCache = GetSystemGeneration();
        kavelKind = IsKavelPresent();
        if (kavelKind == 0) {
            return false;
        }
        if (!getKavelAccessState()) {
            voskDebugLog(kSecureKavelTag, __LINE__, "Kavel is disabled.");
            lastError = toByte(StorageStatus::kKavelDisabled);
            return false;
        }
        endStaleSession();
        bool started = BeginKavelSessionExtended(kKavelSessionTimeout);
        if (!started) {
            voskDebugLog(kSecureKavelTag, __LINE__,
                         "BeginKAVELSessionExt Session failed trying with BeginKavelSession");
            started = BeginKavelSession(kKavelSessionTimeout);
        }
        if (!started) {
            voskDebugLog(kSecureKavelTag, __LINE__, "Begin Kavel Session Failed.");
            return false;
        }
        char handle[64];
        std::snprintf(handle, sizeof handle, "Kavel Session Handle(%x, %x)", sessionHandle & 0xFF,
                      sessionHandle >> 8);
        voskDebugLog(kSecureKavelTag, __LINE__, handle);
        sessionJournalState().sessionHandle = sessionHandle;
        if (!writeSessionJournal()) {
            // A session no later run would know to end: ended at once.
            voskDebugLog(kSecureKavelTag, __LINE__,
                         "Session journal cannot be written - the session is ended");
            sessionJournalState().sessionHandle = 0;
            (void)EndKavelSession();
            forgetSession();
            lastError = toByte(StorageStatus::kJournalUnwritable);
            return false;
        }
        // The catalogue read logs its own failures, and a partition missing
        // from it is refused by the attach that names it.
        (void)getPartInfo(getPartIndexInfo());
        detachAll();
        sessionReady = 1;
        return true;
    });
    maxDynamicPartitionSize = generationCache == 1 ? kHalvikDropBoxSize : kEarlierDropBoxSize;
    return result;
}

bool secureKavel::getKavelAccessState() {
    return operationBoundary(kSecureKavelTag, __LINE__, {}, [&] {
        IpmiRequestBlock& block = ipmiCommandBlock();
        block.clear();
        if (sendOemCommand(kCmdKavelAccessState, 0, block, kAccessRequestLength,
                           kAccessResponseLength) != kRequestSuccess) {
            voskDebugLog(kSecureKavelTag, __LINE__, "The getKavelAccessState IPMI command failed.");
            lastError = toByte(StorageStatus::kAccessStateFailed);
            return false;
        }
        std::uint8_t state = block[IpmiRequestBlock::kData];
        if (state != 0 && byPassRecoveryState()) {
            voskDebugLog(kSecureKavelTag, __LINE__, "VQ recovery state by pass is true.");
            if (state == kRecoveryState) {
                voskDebugLog(kSecureKavelTag, __LINE__, "VQ is in recovery state.");
                state = 0;
            }
        }
        accessState = state;
        lastError = toByte(StorageStatus::kSuccess);
        return state == 0;
    });
}

bool secureKavel::byPassRecoveryState() {
    return operationBoundary(kSecureKavelTag, __LINE__, {}, [&] {
        std::string componentId;
        if (!getComponentId(componentId)) {
            voskDebugLog(kSecureKavelTag, __LINE__,
                         "byPassRecoveryState: Could not get Component ID");
            return false;
        }
        voskDebugLog(kSecureKavelTag, __LINE__,
                     "byPassRecoveryState: Component ID is " + componentId);
        if (componentId == kRecoveryBypassComponent) {
            voskDebugLog(kSecureKavelTag, __LINE__,
                         "byPassRecoveryState: Component ID Matched for recovery state bypass.");
            return true;
        }
        voskDebugLog(kSecureKavelTag, __LINE__,
                     "byPassRecoveryState: Component ID Didn't match for recovery state bypass.");
        return false;
    });
}

int secureKavel::GetSystemGeneration() {
    return operationBoundary(kSecureKavelTag, __LINE__, {}, -1, [&]() -> int {
        voskDebugLog(kSecureKavelTag, __LINE__, "Entering GetSystemGeneration");
        if (generationCache != -1) {
            voskDebugLog(
                kSecureKavelTag, __LINE__,
                "GetSystemGeneration : Returning Cached Value:" + std::to_string(generationCache));
            return generationCache;
        }
        auto getSystemInfo = reinterpret_cast<PFN_TAVIPMGetSystemInfoParameter>(
            bindKoraFunction(TAVIPM_GET_SYSTEM_INFO_PARAMETER_NAME));
        if (getSystemInfo == nullptr) {
            voskDebugLog(kSecureKavelTag, __LINE__,
                         "GetSystemGeneration : pfnGetSystemInfo is NULL ");
            return -1;
        }
        std::int32_t status = 1;
        std::uint8_t* info = getSystemInfo(0, 0, 0xDD, 2, 0, 0x12, &status, 750);
        int generation = -1;
        if (status != 0 || info == nullptr) {
            voskDebugLog(kSecureKavelTag, __LINE__,
                         "GetSystemGeneration : pfnGetSystemInfo failed : Return Code - " +
                             std::to_string(status));
        } else if (info[10] > kHalvikGeneration) {
            voskDebugLog(kSecureKavelTag, __LINE__, "Halvik or Halvik Plus System");
            generation = 1;
        } else {
            voskDebugLog(kSecureKavelTag, __LINE__, "Pre Halvik System");
            generation = 0;
        }
        // The library owns the block whatever the status said: a block
        // returned with a failure is released like any other.
        if (info != nullptr) {
            auto freeGeneric = reinterpret_cast<PFN_TAVIPMIFreeGeneric>(
                bindKoraFunction(TAVIPM_FREE_GENERIC_NAME));
            if (freeGeneric == nullptr) {
                voskDebugLog(kSecureKavelTag, __LINE__, "Unable to Free Memory");
            } else {
                freeGeneric(info);
            }
        }
        return generation;
    });
}

int getErrorCode(secureKavel* session) {
    if (session == nullptr) {
        voskDebugLog(kSecureKavelTag, __LINE__, "secureKavel object does not exist");
        return toByte(StorageStatus::kNoSessionObject);
    }
    return session->lastError;
}

// --- the storage log's opening lines ----------------------------------------

namespace {
const char* const kVoskLogMarkerFile = "voskdebuglog";
}  // namespace

void openVoskLog() {
    host::Host& h = host::get();
    if (h.GetFileAttributesA(kVoskLogMarkerFile) != host::INVALID_FILE_ATTRIBUTES) {
        openVoskLogFile(voskLogFileName);
        voskDebugLog(kSecureKavelTag, __LINE__, "Debug message logging started.");
    }
    if (isWinPE()) {
        // On a pre-installation environment the file on the system drive is
        // the one that survives: it takes over from "VOSK_DBG.log", which
        // keeps its opening line.
        if (std::unique_ptr<char[]> path = makeDebugLogPath("VOSK")) {
            openVoskLogFile(path.get());
            voskDebugLog(kSecureKavelTag, __LINE__, "Debug message logging started for WINPE .");
        }
    }
}

// --- registry guards (RegistryGuards.h) --------------------------------------
// They log under the session's tag, so they stay here; the registry reads and
// writes that do not log are in RegistryKeys.cpp.

const char* const kUserAutoplayKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";
const char* const kPoliciesExplorerKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char* const kErrorModeKey = "SYSTEM\\CurrentControlSet\\Control\\Windows";
const char* const kAutoplayHandlersKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\Handlers";
// The removable disks' class (GUID_DEVINTERFACE_VOLUME) of the removable
// storage access policies; Deny_Write 1 makes the system refuse writes to
// such volumes. In the 64-bit view, the one the system's policy readers use.
const char* const kRemovableDiskPolicyKey =
    "SOFTWARE\\Policies\\Microsoft\\Windows\\RemovableStorageDevices\\"
    "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
const char* const kRemovableDenyWriteValue = "Deny_Write";

namespace {

const char* const kHandlerKey = "MSOpenFolder";
const char* const kHandlerBackupKey = "MSOpenFolderBackup";

// The session's changes and restores, serialised (changeHost, putHostBack).
HostChanges& hostGuard() {
    return storageContext().hostChanges;
}

// A key this run makes (or is about to), once, outermost first.
void rememberCreatedKey(host::HKey root, const std::string& path) {
    std::vector<CreatedKey>& created = hostGuard().created;
    const CreatedKey key{root, path, 0};
    if (std::find(created.begin(), created.end(), key) == created.end()) {
        created.push_back(key);
    }
}

// Opens (creating a volatile key when missing) a key for reading its
// defaults; the keys the create makes are remembered for the end.
bool openForDefaults(host::HKey root, const char* path, host::ScopedKey& key) {
    const std::vector<std::string> missing = missingLevels(root, path);
    host::Dword disposition = 0;
    host::HKey opened = nullptr;
    if (host::get().RegCreateKeyExA(root, path, 0, nullptr, host::REG_OPTION_VOLATILE,
                                    host::KEY_QUERY_VALUE, nullptr, &opened,
                                    &disposition) != kRegistrySuccess) {
        return false;
    }
    key.reset(opened);
    if (disposition == host::REG_CREATED_NEW_KEY) {
        // Another writer may have made some levels in between: at the least
        // the key itself is this run's.
        if (missing.empty()) {
            rememberCreatedKey(root, path);
        }
        for (const std::string& level : missing) {
            rememberCreatedKey(root, level);
        }
    }
    return true;
}

// One restore step; an exception ends the step, not the restores after it.
void restoreStep(void (*step)()) {
    try {
        step();
    } catch (...) {
        voskDebugLog(kSecureKavelTag, __LINE__, "VOSK internal error");
    }
}

// Writes the saved value back, or deletes the value when it did not exist.
void restoreValue(host::HKey key, const char* name, const SavedValue& saved, const char* restored,
                  const char* failed) {
    if (!saved.existed) {
        // The guards log the attempt only.
        (void)putBackSavedValue(key, name, saved);
        voskDebugLog(kSecureKavelTag, __LINE__, "Deleting the value - Restoring defaults");
    } else {
        voskDebugLog(kSecureKavelTag, __LINE__,
                     putBackSavedValue(key, name, saved) == kRegistrySuccess ? restored : failed);
    }
}

void disableDriveAutoRun(host::HKey root) {
    host::ScopedKey key;
    if (openKey(root, kPoliciesExplorerKey, host::KEY_ALL_ACCESS, key) != kRegistrySuccess) {
        voskDebugLog(kSecureKavelTag, __LINE__, "Disabling Autoplay Failed");
        return;
    }
    voskDebugLog(kSecureKavelTag, __LINE__,
                 "Setting the value to 0x3ffffff (disabling autoplay removable drives");
    voskDebugLog(kSecureKavelTag, __LINE__,
                 writeDword(key.get(), "NoDriveAutoRun", 0x3FFFFFF)
                     ? "Disabling pop-control registry - NoDriveAutoRun"
                     : "Failed - Disabling pop-control registry - NoDriveAutoRun");
    voskDebugLog(kSecureKavelTag, __LINE__,
                 writeDword(key.get(), "NoDriveTypeAutoRun", 0xFF)
                     ? "Disabling pop-control registry - NoDriveTypeAutoRun"
                     : "Failed - Disabling pop-control registry - NoDriveTypeAutoRun");
}

// Moves the handler key `from` to `to` under the handlers key.
void moveHandlerKey(const char* from, const char* to) {
    std::string fromPath = std::string(kAutoplayHandlersKey) + "\\" + from;
    // The source is opened first but closed first too: it must be released
    // before its tree is deleted below the handlers key, which stays open.
    host::ScopedKey source;
    if (openKey(host::HKEY_LOCAL_MACHINE, fromPath.c_str(), host::KEY_READ, source) !=
        kRegistrySuccess) {
        return;
    }
    host::ScopedKey handlers;
    if (openKey(host::HKEY_LOCAL_MACHINE, kAutoplayHandlersKey, host::KEY_ALL_ACCESS, handlers) !=
        kRegistrySuccess) {
        return;
    }
    host::Long copied = copyRegistryKey(source.get(), handlers.get(), to);
    source.reset();
    if (copied == kRegistrySuccess) {
        // A handler left in place is found again by the next move; the move only logs.
        (void)deleteKeyTree(handlers.get(), from);
    }
}

void removeKeysCreatedForTheRun(std::vector<CreatedKey>& created) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        switch (removeKeyIfEmpty(it->root, it->path, it->view)) {
            case EmptyKeyRemoval::kGone:
                break;
            case EmptyKeyRemoval::kInUse:
                voskDebugLog(kSecureKavelTag, __LINE__,
                             "Registry key created for the run kept, it is in use: " + it->path);
                break;
            case EmptyKeyRemoval::kRemoved:
                voskDebugLog(kSecureKavelTag, __LINE__,
                             "Registry key created for the run removed: " + it->path);
                break;
            case EmptyKeyRemoval::kFailed:
                voskDebugLog(kSecureKavelTag, __LINE__,
                             "Failed - removing registry key created for the run: " + it->path);
                break;
        }
    }
    created.clear();
}

// Writes the journal before a change it records. When it cannot be written
// the change is not made, and nothing after it: the run is refused rather
// than run with host changes no later run could put back.
bool journalBeforeChange() {
    if (writeSessionJournal()) {
        return true;
    }
    hostGuard().unjournalled = true;
    voskDebugLog(kSecureKavelTag, __LINE__,
                 "Session journal cannot be written - the host is not changed");
    return false;
}

// The removable-disk policy back as it was, with the keys made for it; the
// caller holds the host changes' lock. Kept saved (and journaled) when it
// could not be put back, so that the session's end or the next run tries
// again.
void putBackRemovablePolicy() {
    SavedHostSettings& saved = savedHostSettings();
    if (!saved.removableDenyWriteSaved) {
        return;
    }
    host::ScopedKey key;
    host::Long status = openKey(host::HKEY_LOCAL_MACHINE, kRemovableDiskPolicyKey,
                                host::KEY_ALL_ACCESS | host::KEY_WOW64_64KEY, key);
    if (status == kRegistrySuccess) {
        status = putBackSavedValue(key.get(), kRemovableDenyWriteValue, saved.removableDenyWrite);
        key.reset();  // closed before its key may be removed
    } else if (status == static_cast<host::Long>(host::ERROR_FILE_NOT_FOUND) &&
               !saved.removableDenyWrite.existed) {
        status = kRegistrySuccess;  // no key, so no value: as it was
    }
    if (status != kRegistrySuccess) {
        voskDebugLog(kSecureKavelTag, __LINE__,
                     "Failed - putting back the removable-disk write policy, error " +
                         std::to_string(status));
        return;
    }
    voskDebugLog(kSecureKavelTag, __LINE__,
                 saved.removableDenyWrite.existed
                     ? "Removable-disk write policy put back as it was"
                     : "Removable-disk write policy removed again, it was not set before");
    removeKeysCreatedForTheRun(hostGuard().removableCreated);
    saved.removableDenyWriteSaved = false;
    saved.removableDenyWrite = {};
    // Logged; a journal that still names the policy only has the next run
    // put it back once more.
    (void)writeSessionJournal();
}

}  // namespace

void beginHostChanges() {
    HostChanges& guard = hostGuard();
    std::lock_guard lock(guard.mutex);
    guard.putBack = false;
    guard.unjournalled = false;
    guard.created.clear();
    guard.removableCreated.clear();
}

bool changeHost(void (*change)()) {
    HostChanges& guard = hostGuard();
    std::lock_guard lock(guard.mutex);
    if (guard.putBack || guard.unjournalled) {
        return false;
    }
    change();
    return true;
}

void changeHostForSession() {
    changeHost(repairInterruptedRun);
    changeHost(suppressErrorPopups);
    changeHost(saveAutoplayDefaults);
    host::get().Sleep(kSettlePauseMs);
    changeHost(disableAutoplay);
    changeHost(backupAutoplayHandler);
}

void putHostBack() {
    HostChanges& guard = hostGuard();
    std::lock_guard lock(guard.mutex);
    if (guard.putBack) {
        return;
    }
    guard.putBack = true;
    // Only what was saved is put back: a value never read would otherwise be
    // deleted as if it had not been there.
    const SavedHostSettings& saved = savedHostSettings();
    restoreStep(putBackRemovablePolicy);
    if (saved.autoplaySaved) {
        restoreStep(restoreAutoplay);
    }
    restoreStep(restoreAutoplayHandler);
    if (saved.errorModeSaved) {
        restoreStep(restoreErrorMode);
    }
    restoreStep(removeCreatedKeys);
}

bool hostChangesJournaled() {
    HostChanges& guard = hostGuard();
    std::lock_guard lock(guard.mutex);
    return !guard.unjournalled;
}

std::vector<CreatedKey> createdHostKeys() {
    HostChanges& guard = hostGuard();
    std::lock_guard lock(guard.mutex);
    return guard.created;
}

void removeCreatedKeys() {
    removeKeysCreatedForTheRun(hostGuard().created);
}

void suppressErrorPopups() {
    host::ScopedKey key;
    if (openKey(host::HKEY_LOCAL_MACHINE, kErrorModeKey, host::KEY_ALL_ACCESS, key) !=
        kRegistrySuccess) {
        return;
    }
    SavedHostSettings& saved = savedHostSettings();
    voskDebugLog(kSecureKavelTag, __LINE__,
                 readSavedValue(key.get(), "ErrorMode", saved.errorMode)
                     ? "ErrorModePopup Value found in registry"
                     : "ErrorModePopup Value not found.");
    saved.errorModeSaved = true;
    // The journal holds the value before it is changed, so that a run that
    // never reaches its end can be repaired by the next one.
    if (!journalBeforeChange()) {
        saved.errorModeSaved = false;
        return;
    }
    // The system reads ErrorMode as a DWORD: whatever type an earlier value
    // had (it comes back as it was), the suppressing value is a DWORD.
    voskDebugLog(kSecureKavelTag, __LINE__,
                 writeDword(key.get(), "ErrorMode", 2)
                     ? "ErrorModePopup Value set to 0x02"
                     : "Failed - ErrorModePopup Value 0x02 not set");
}

void saveAutoplayDefaults() {
    SavedHostSettings& saved = savedHostSettings();
    // The keys the opens below would make are journaled before they are
    // made, as the values are before they change.
    std::vector<CreatedKey>& created = hostGuard().created;
    const std::pair<host::HKey, const char*> keys[] = {
        {host::HKEY_CURRENT_USER, kUserAutoplayKey},
        {host::HKEY_CURRENT_USER, kPoliciesExplorerKey},
        {host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey},
    };
    for (const auto& [root, path] : keys) {
        for (const std::string& level : missingLevels(root, path)) {
            rememberCreatedKey(root, level);
        }
    }
    if (!created.empty() && !journalBeforeChange()) {
        created.clear();
        return;
    }
    host::ScopedKey key;
    if (!openForDefaults(host::HKEY_CURRENT_USER, kUserAutoplayKey, key)) {
        voskDebugLog(kSecureKavelTag, __LINE__,
                     "HKCU - Creating or opening registry  for disabling Autorun failed");
    } else {
        voskDebugLog(kSecureKavelTag, __LINE__, "HKCU reading default value");
        (void)readSavedValue(key.get(), "DisableAutoplay", saved.userDisableAutoplay);
        key.reset();
    }
    if (!openForDefaults(host::HKEY_CURRENT_USER, kPoliciesExplorerKey, key)) {
        voskDebugLog(kSecureKavelTag, __LINE__,
                     "HKCU - Creating or opening registry  for disabling Autorun failed");
    } else {
        voskDebugLog(kSecureKavelTag, __LINE__, "HKCU reading default value");
        (void)readSavedValue(key.get(), "NoDriveTypeAutoRun", saved.userNoDriveTypeAutoRun);
        (void)readSavedValue(key.get(), "NoDriveAutoRun", saved.userNoDriveAutoRun);
        key.reset();
    }
    if (!openForDefaults(host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey, key)) {
        voskDebugLog(kSecureKavelTag, __LINE__,
                     "HKLM - Creating or opening registry  for disabling Autorun failed");
    } else {
        voskDebugLog(kSecureKavelTag, __LINE__, "HKLM reading default value");
        (void)readSavedValue(key.get(), "NoDriveTypeAutoRun", saved.machineNoDriveTypeAutoRun);
        (void)readSavedValue(key.get(), "NoDriveAutoRun", saved.machineNoDriveAutoRun);
        key.reset();
    }
    saved.autoplaySaved = true;
    if (!journalBeforeChange()) {
        saved.autoplaySaved = false;  // read, but nothing of them changed
    }
}

void disableAutoplay() {
    host::ScopedKey key;
    if (openKey(host::HKEY_CURRENT_USER, kUserAutoplayKey, host::KEY_ALL_ACCESS, key) !=
        kRegistrySuccess) {
        voskDebugLog(kSecureKavelTag, __LINE__, "HKCU Disable Autoplay Failed");
    } else {
        voskDebugLog(
            kSecureKavelTag, __LINE__,
            "Disabling the pop-up registry value to 0xff (disabling autoplay in all devices");
        writeDword(key.get(), "DisableAutoplay", 1);
        key.reset();  // closed before the drive policies are opened
    }
    disableDriveAutoRun(host::HKEY_CURRENT_USER);
    disableDriveAutoRun(host::HKEY_LOCAL_MACHINE);
}

void backupAutoplayHandler() {
    moveHandlerKey(kHandlerKey, kHandlerBackupKey);
}

void restoreAutoplay() {
    const SavedHostSettings& saved = savedHostSettings();
    host::ScopedKey key;
    if (openKey(host::HKEY_CURRENT_USER, kUserAutoplayKey, host::KEY_ALL_ACCESS, key) !=
        kRegistrySuccess) {
        voskDebugLog(kSecureKavelTag, __LINE__, "HKCU Enable Autoplay Failed");
    } else {
        restoreValue(key.get(), "DisableAutoplay", saved.userDisableAutoplay,
                     "Restoring default value for pop-control registry",
                     "Failed - Restoring default value for pop-up control registry");
        key.reset();
    }
    if (openKey(host::HKEY_CURRENT_USER, kPoliciesExplorerKey, host::KEY_ALL_ACCESS, key) !=
        kRegistrySuccess) {
        voskDebugLog(kSecureKavelTag, __LINE__, "HKCU Enable Autoplay Failed");
    } else {
        restoreValue(key.get(), "NoDriveTypeAutoRun", saved.userNoDriveTypeAutoRun,
                     "Restoring default value for pop-up control registry",
                     "Failed - Restoring default value for pop-up control registry");
        restoreValue(key.get(), "NoDriveAutoRun", saved.userNoDriveAutoRun,
                     "Restoring default value for hkcu nodrive autorun pop-up control registry",
                     "Failed - Restoring default value for hkcu nodrive autorun pop-up control "
                     "registry");
        key.reset();
    }
    if (openKey(host::HKEY_LOCAL_MACHINE, kPoliciesExplorerKey, host::KEY_ALL_ACCESS, key) !=
        kRegistrySuccess) {
        voskDebugLog(kSecureKavelTag, __LINE__, "HKLM Enable Autoplay Failed");
    } else {
        restoreValue(key.get(), "NoDriveTypeAutoRun", saved.machineNoDriveTypeAutoRun,
                     "Restoring default value for hklm pop-up control registry",
                     "Failed - Restoring default value for hklm pop-up control registry");
        restoreValue(key.get(), "NoDriveAutoRun", saved.machineNoDriveAutoRun,
                     "Restoring default value for hklm nodrive autorun pop-up control registry",
                     "Failed - Restoring default value for hklm nodrive autorun pop-up control "
                     "registry");
        key.reset();
    }
}

void restoreAutoplayHandler() {
    moveHandlerKey(kHandlerBackupKey, kHandlerKey);
}

void restoreErrorMode() {
    host::ScopedKey key;
    if (openKey(host::HKEY_LOCAL_MACHINE, kErrorModeKey, host::KEY_ALL_ACCESS, key) !=
        kRegistrySuccess) {
        return;
    }
    const SavedValue& saved = savedHostSettings().errorMode;
    if (!saved.existed) {
        voskDebugLog(kSecureKavelTag, __LINE__, "Deleting ErrorMode value - Restoring defaults");
        // Logged above, never stops the run.
        (void)putBackSavedValue(key.get(), "ErrorMode", saved);
    } else {
        voskDebugLog(kSecureKavelTag, __LINE__,
                     putBackSavedValue(key.get(), "ErrorMode", saved) == kRegistrySuccess
                         ? "Resetting Application/System pop-up messages suppress control registry"
                         : "Failed - resetting Application/System pop-up messages suppress control "
                           "registry");
    }
}

bool denyRemovableWrites() {
    HostChanges& guard = hostGuard();
    std::lock_guard lock(guard.mutex);
    if (guard.putBack || guard.unjournalled) {
        voskDebugLog(kSecureKavelTag, __LINE__,
                     "Failed - removable-disk write policy not set, the host is put back already");
        return false;
    }
    SavedHostSettings& saved = savedHostSettings();
    if (!saved.removableDenyWriteSaved) {
        // What was there before, and the keys a create would make, are in
        // the journal before anything changes.
        SavedValue before;
        host::ScopedKey key;
        if (openKey(host::HKEY_LOCAL_MACHINE, kRemovableDiskPolicyKey,
                    host::KEY_QUERY_VALUE | host::KEY_WOW64_64KEY, key) == kRegistrySuccess) {
            (void)readSavedValue(key.get(), kRemovableDenyWriteValue, before);
            key.reset();
        }
        saved.removableDenyWrite = before;
        saved.removableDenyWriteSaved = true;
        for (const std::string& level : missingLevels(
                 host::HKEY_LOCAL_MACHINE, kRemovableDiskPolicyKey, host::KEY_WOW64_64KEY)) {
            guard.removableCreated.push_back(
                {host::HKEY_LOCAL_MACHINE, level, host::KEY_WOW64_64KEY});
        }
        if (!writeSessionJournal()) {
            voskDebugLog(kSecureKavelTag, __LINE__,
                         "Failed - removable-disk write policy not set, the session journal "
                         "cannot be written");
            saved.removableDenyWriteSaved = false;
            saved.removableDenyWrite = {};
            guard.removableCreated.clear();
            return false;
        }
    }
    // A key made here is volatile: should neither this run nor the next put
    // the policy back, the next reboot takes it away.
    host::HKey opened = nullptr;
    host::Long status = host::get().RegCreateKeyExA(
        host::HKEY_LOCAL_MACHINE, kRemovableDiskPolicyKey, 0, nullptr, host::REG_OPTION_VOLATILE,
        host::KEY_SET_VALUE | host::KEY_QUERY_VALUE | host::KEY_WOW64_64KEY, nullptr, &opened,
        nullptr);
    if (status == kRegistrySuccess) {
        host::ScopedKey key(opened);
        const host::Dword deny = 1;
        status =
            host::get().RegSetValueExA(key.get(), kRemovableDenyWriteValue, 0, host::REG_DWORD,
                                       reinterpret_cast<const host::Byte*>(&deny), sizeof deny);
    }
    if (status != kRegistrySuccess) {
        voskDebugLog(
            kSecureKavelTag, __LINE__,
            "Failed - setting the removable-disk write policy, error " + std::to_string(status));
        putBackRemovablePolicy();
        return false;
    }
    voskDebugLog(kSecureKavelTag, __LINE__,
                 "Removable-disk write policy set: writes to removable disks are refused");
    return true;
}

void allowRemovableWrites() {
    HostChanges& guard = hostGuard();
    std::lock_guard lock(guard.mutex);
    putBackRemovablePolicy();
}
