#include "SessionJournal.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <vector>

#include "KoraUtil.h"
#include "RegistryKeys.h"
#include "StorageContext.h"
#include "VoskLog.h"
#include "host/files.h"
#include "host/host.h"
#include "host/scoped.h"

namespace {

const char* const kSessionJournalTag = "..\\..\\common\\source\\SessionJournal";
const char* const kHeader = "cpldrix session journal 1";
const char* const kFolder = "cpldrix";
const char* const kFileName = "session.journal";
// The next journal is written whole beside the current one and then renamed
// over it: a run killed or a power cut at any moment leaves the one or the
// other, never an empty or half-written journal.
const char* const kNextSuffix = ".new";
constexpr host::Dword kPathBuffer = 260;
// The journal's folder is SYSTEM's and the Administrators' alone, down to
// every file in it: what it holds is replayed into the machine's registry.
const char* const kFolderAccess = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The values a journal may name, and where each lives. A journal names a
// value only by these identifiers, so a damaged file can never send a write
// anywhere else.
struct JournalValue {
    const char* id;
    host::HKey root;
    const char* const* key;
    const char* const* name;
    SavedValue SavedHostSettings::*member;
    bool SavedHostSettings::*saved;
    host::Dword view;  // the registry view the guard uses for it
};

const char* const kErrorModeName = "ErrorMode";
const char* const kDisableAutoplayName = "DisableAutoplay";
const char* const kNoDriveTypeAutoRunName = "NoDriveTypeAutoRun";
const char* const kNoDriveAutoRunName = "NoDriveAutoRun";

const JournalValue kValues[] = {
    {"HKLM-ErrorMode", host::HKEY_LOCAL_MACHINE, &kErrorModeKey, &kErrorModeName,
     &SavedHostSettings::errorMode, &SavedHostSettings::errorModeSaved, 0},
    {"HKCU-DisableAutoplay", host::HKEY_CURRENT_USER, &kUserAutoplayKey, &kDisableAutoplayName,
     &SavedHostSettings::userDisableAutoplay, &SavedHostSettings::autoplaySaved, 0},
    {"HKCU-NoDriveTypeAutoRun", host::HKEY_CURRENT_USER, &kPoliciesExplorerKey,
     &kNoDriveTypeAutoRunName, &SavedHostSettings::userNoDriveTypeAutoRun,
     &SavedHostSettings::autoplaySaved, 0},
    {"HKCU-NoDriveAutoRun", host::HKEY_CURRENT_USER, &kPoliciesExplorerKey, &kNoDriveAutoRunName,
     &SavedHostSettings::userNoDriveAutoRun, &SavedHostSettings::autoplaySaved, 0},
    {"HKLM-NoDriveTypeAutoRun", host::HKEY_LOCAL_MACHINE, &kPoliciesExplorerKey,
     &kNoDriveTypeAutoRunName, &SavedHostSettings::machineNoDriveTypeAutoRun,
     &SavedHostSettings::autoplaySaved, 0},
    {"HKLM-NoDriveAutoRun", host::HKEY_LOCAL_MACHINE, &kPoliciesExplorerKey, &kNoDriveAutoRunName,
     &SavedHostSettings::machineNoDriveAutoRun, &SavedHostSettings::autoplaySaved, 0},
    {"HKLM-RemovableDenyWrite", host::HKEY_LOCAL_MACHINE, &kRemovableDiskPolicyKey,
     &kRemovableDenyWriteValue, &SavedHostSettings::removableDenyWrite,
     &SavedHostSettings::removableDenyWriteSaved, host::KEY_WOW64_64KEY},
};

bool recorded(const SavedHostSettings& settings, const JournalValue& value) {
    return settings.*value.saved;
}

// The keys a run may have made, and so the only ones a journal may name for
// removal: the levels of the keys the guards create, each list in its view.
struct JournalKeyList {
    const char* id;
    std::vector<CreatedKey> SessionJournal::*member;
    host::Dword view;
};

const JournalKeyList kKeyLists[] = {
    {"session", &SessionJournal::createdKeys, 0},
    {"removable", &SessionJournal::removableCreatedKeys, host::KEY_WOW64_64KEY},
};

const char* rootName(host::HKey root) {
    return root == host::HKEY_LOCAL_MACHINE ? "HKLM" : "HKCU";
}

bool isLevelOf(const std::string& path, const char* key) {
    const std::string whole = key;
    return whole == path ||
           (whole.size() > path.size() && whole.compare(0, path.size(), path) == 0 &&
            whole[path.size()] == '\\');
}

// Whether a journal's list may name `path` below `root`.
bool keyMayBeNamed(const JournalKeyList& list, host::HKey root, const std::string& path) {
    if (path.empty()) {
        return false;
    }
    if (list.member == &SessionJournal::removableCreatedKeys) {
        return root == host::HKEY_LOCAL_MACHINE && isLevelOf(path, kRemovableDiskPolicyKey);
    }
    return isLevelOf(path, kPoliciesExplorerKey) ||
           (root == host::HKEY_CURRENT_USER && isLevelOf(path, kUserAutoplayKey));
}

std::string hexText(const std::vector<host::Byte>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (host::Byte byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Any length: a journal holds whatever value the registry held, and the
// file's own size is the only bound.
bool parseHex(const std::string& text, std::vector<host::Byte>& bytes) {
    if (text.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hexDigit(text[i]);
        int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<host::Byte>(high << 4 | low));
    }
    return true;
}

bool parseHandle(std::istringstream& fields, std::uint16_t& handle) {
    std::string text;
    if (!(fields >> text) || text.size() != 4) {
        return false;
    }
    std::vector<host::Byte> bytes;
    if (!parseHex(text, bytes)) {
        return false;
    }
    handle = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    return true;
}

std::string handleText(std::uint16_t handle) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", handle);
    return text;
}

bool parseValueLine(std::istringstream& fields, SessionJournal& journal) {
    std::string id, kind;
    if (!(fields >> id >> kind)) {
        return false;
    }
    for (const JournalValue& value : kValues) {
        if (id != value.id) {
            continue;
        }
        SavedValue saved;
        if (kind != "absent") {
            char* end = nullptr;
            unsigned long type = std::strtoul(kind.c_str(), &end, 10);
            std::string hex;
            fields >> hex;
            if (*end != '\0' || type > 0xFFFFFFFFul || !parseHex(hex, saved.data)) {
                return false;
            }
            saved.existed = true;
            saved.type = static_cast<host::Dword>(type);
        }
        if (journal.settings.*value.saved && value.saved != &SavedHostSettings::autoplaySaved) {
            return false;  // named twice
        }
        journal.settings.*value.member = saved;
        journal.settings.*value.saved = true;
        return true;
    }
    return false;
}

bool parseCreatedLine(std::istringstream& fields, SessionJournal& journal) {
    std::string listId, root, path;
    if (!(fields >> listId >> root >> path)) {
        return false;
    }
    for (const JournalKeyList& list : kKeyLists) {
        if (listId != list.id) {
            continue;
        }
        host::HKey key = root == "HKLM"   ? host::HKEY_LOCAL_MACHINE
                         : root == "HKCU" ? host::HKEY_CURRENT_USER
                                          : nullptr;
        if (key == nullptr || !keyMayBeNamed(list, key, path)) {
            return false;
        }
        (journal.*list.member).push_back({key, path, list.view});
        return true;
    }
    return false;
}

std::string readWholeFile(const std::string& path, bool& readable) {
    host::FileStream file(path, host::OpenMode::kRead, host::TextMode::kBinary);
    readable = file.is_open();
    if (!readable) {
        return {};
    }
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    readable = !file.bad();
    return text;
}

void removeJournal(const std::string& path) {
    if (!host::get().DeleteFileA(path.c_str())) {
        voskDebugLog(kSessionJournalTag, __LINE__, "Failed - removing the session journal");
    }
}

// Makes the journal's folder with its access list; one that exists already
// is left as it is.
void createJournalFolder(const std::string& folder) {
    host::Host& h = host::get();
    void* descriptor = nullptr;
    if (!h.ConvertStringSecurityDescriptorToSecurityDescriptorA(
            kFolderAccess, host::SDDL_REVISION_1, &descriptor, nullptr)) {
        voskDebugLog(kSessionJournalTag, __LINE__,
                     "Failed - access list for the session journal folder, error " +
                         std::to_string(h.GetLastError()));
        return;
    }
    host::ScopedLocal owned(descriptor);
    host::SecurityAttributes attributes;
    attributes.lpSecurityDescriptor = owned.get();
    (void)h.CreateDirectoryA(folder.c_str(), &attributes);
}

// Whether `owner` is the account this run runs as: the journal of a run by
// the same account. An elevated administrator's files are the
// Administrators', but not on every system (Wine gives every file to the
// user).
bool ownedByThisRunsAccount(void* owner) {
    host::Host& h = host::get();
    host::Handle opened = nullptr;
    if (!h.OpenProcessToken(h.GetCurrentProcess(), host::TOKEN_QUERY, &opened)) {
        return false;
    }
    host::ScopedHandle token(opened);
    // TOKEN_USER and the SID it points at: the largest SID takes 68 bytes.
    alignas(void*) host::Byte buffer[256];
    host::Dword length = 0;
    if (!h.GetTokenInformation(token.get(), host::TokenUser, buffer, sizeof buffer, &length)) {
        return false;
    }
    const auto* user = reinterpret_cast<const host::TokenUserInfo*>(buffer);
    return h.EqualSid(owner, user->sid) != 0;
}

// Whether a journal found at `path` was written by a run we trust: one owned
// by SYSTEM or the Administrators, or by the account of this very run. One
// that anybody else made (a standard user can make the folder before any
// run has) would have this run write its values into the machine's registry.
bool journalOwnerTrusted(const std::string& path) {
    host::Host& h = host::get();
    void* owner = nullptr;
    void* descriptor = nullptr;
    host::Dword status = h.GetNamedSecurityInfoA(path.c_str(), host::SE_FILE_OBJECT,
                                                 host::OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                                 nullptr, nullptr, &descriptor);
    if (status != host::ERROR_SUCCESS) {
        voskDebugLog(
            kSessionJournalTag, __LINE__,
            "Failed - reading the owner of the session journal, error " + std::to_string(status));
        return false;
    }
    host::ScopedLocal owned(descriptor);
    if (h.IsWellKnownSid(owner, host::WinLocalSystemSid) ||
        h.IsWellKnownSid(owner, host::WinBuiltinAdministratorsSid)) {
        return true;
    }
    return ownedByThisRunsAccount(owner);
}

void restoreValue(const JournalValue& value, const SavedValue& saved) {
    host::HKey opened = nullptr;
    host::Long status = host::get().RegOpenKeyExA(value.root, *value.key, 0,
                                                  host::KEY_ALL_ACCESS | value.view, &opened);
    if (status == kRegistrySuccess) {
        host::ScopedKey key(opened);
        status = putBackSavedValue(key.get(), *value.name, saved);
    } else if (!saved.existed) {
        // No key, so no value either: nothing is left to take away.
        status = kRegistrySuccess;
    }
    voskDebugLog(kSessionJournalTag, __LINE__,
                 std::string(status == kRegistrySuccess ? "Restored " : "Failed - restoring ") +
                     value.id +
                     (saved.existed ? " as it was before the interrupted run"
                                    : " (absent before the interrupted run)"));
}

// Removes the keys an interrupted run made once they are empty, innermost
// first; one that is in use now stays.
void removeKeysOfInterruptedRun(const std::vector<CreatedKey>& keys) {
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        switch (removeKeyIfEmpty(it->root, it->path, it->view)) {
            case EmptyKeyRemoval::kGone:
                break;
            case EmptyKeyRemoval::kInUse:
                voskDebugLog(
                    kSessionJournalTag, __LINE__,
                    "Registry key made by the interrupted run kept, it is in use: " + it->path);
                break;
            case EmptyKeyRemoval::kRemoved:
                voskDebugLog(kSessionJournalTag, __LINE__,
                             "Registry key made by the interrupted run removed: " + it->path);
                break;
            case EmptyKeyRemoval::kFailed:
                voskDebugLog(
                    kSessionJournalTag, __LINE__,
                    "Failed - removing registry key made by the interrupted run: " + it->path);
                break;
        }
    }
}

}  // namespace

std::string sessionJournalPath() {
    host::Host& h = host::get();
    char buffer[kPathBuffer] = {};
    host::Dword length = h.GetEnvironmentVariableA("ProgramData", buffer, kPathBuffer);
    std::string base;
    if (length > 0 && length < kPathBuffer) {
        base = buffer;
    } else {
        length = h.GetEnvironmentVariableA("SystemDrive", buffer, kPathBuffer);
        if (length == 0 || length >= kPathBuffer) {
            return {};
        }
        base = std::string(buffer) + "\\ProgramData";
    }
    return base + "\\" + kFolder + "\\" + kFileName;
}

std::string formatSessionJournal(const SessionJournal& journal) {
    std::string text = std::string(kHeader) + "\n";
    for (const JournalValue& value : kValues) {
        if (!recorded(journal.settings, value)) {
            continue;
        }
        const SavedValue& saved = journal.settings.*value.member;
        text += std::string("value ") + value.id + " ";
        text += saved.existed ? std::to_string(saved.type) + " " + hexText(saved.data) : "absent";
        text += "\n";
    }
    for (const JournalKeyList& list : kKeyLists) {
        for (const CreatedKey& key : journal.*list.member) {
            text += std::string("created ") + list.id + " " + rootName(key.root) + " " + key.path +
                    "\n";
        }
    }
    if (journal.sessionHandle != 0) {
        text += "session " + handleText(journal.sessionHandle) + "\n";
    }
    if (journal.staleSessionHandle != 0) {
        text += "stale " + handleText(journal.staleSessionHandle) + "\n";
    }
    if (journal.libraryInstalling) {
        text += "library-installing\n";
    }
    if (journal.libraryInstalled) {
        text += "library-installed\n";
    }
    return text + "end\n";
}

std::optional<SessionJournal> parseSessionJournal(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeader) {
        return std::nullopt;
    }
    SessionJournal journal;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string keyword;
        fields >> keyword;
        bool parsed = false;
        if (keyword == "end") {
            // The last line: whatever follows it is not the journal's.
            std::string rest;
            return std::getline(lines, rest) || fields >> rest ? std::nullopt
                                                               : std::optional(journal);
        }
        if (keyword == "value") {
            parsed = parseValueLine(fields, journal);
        } else if (keyword == "created") {
            parsed = parseCreatedLine(fields, journal);
        } else if (keyword == "session") {
            parsed = parseHandle(fields, journal.sessionHandle);
        } else if (keyword == "stale") {
            parsed = parseHandle(fields, journal.staleSessionHandle);
        } else if (keyword == "library-installed") {
            parsed = !journal.libraryInstalled;
            journal.libraryInstalled = true;
        } else if (keyword == "library-installing") {
            parsed = !journal.libraryInstalling;
            journal.libraryInstalling = true;
        }
        std::string rest;
        if (!parsed || fields >> rest) {
            return std::nullopt;
        }
    }
    return std::nullopt;  // no end line: the write was cut short
}

bool writeSessionJournal() {
    std::string path = sessionJournalPath();
    if (path.empty()) {
        voskDebugLog(kSessionJournalTag, __LINE__, "Failed - no place for the session journal");
        return false;
    }
    host::Host& h = host::get();
    // The folders may exist already; a real failure shows when the file is
    // opened.
    std::string folder = path.substr(0, path.rfind('\\'));
    (void)h.CreateDirectoryA(folder.substr(0, folder.rfind('\\')).c_str(), nullptr);
    createJournalFolder(folder);
    SessionJournal journal;
    journal.settings = savedHostSettings();
    journal.sessionHandle = sessionJournalState().sessionHandle;
    journal.staleSessionHandle = sessionJournalState().staleSessionHandle;
    journal.libraryInstalled = sessionJournalState().libraryInstalled;
    journal.libraryInstalling = sessionJournalState().libraryInstalling;
    // Read without the host changes' lock: the journal is written by the
    // change that holds it, or on the main thread between changes.
    journal.createdKeys = storageContext().hostChanges.created;
    journal.removableCreatedKeys = storageContext().hostChanges.removableCreated;
    std::string text = formatSessionJournal(journal);
    const std::string next = path + kNextSuffix;
    if (host::writeWholeFile(next, text, host::OpenMode::kWriteThrough, host::TextMode::kBinary) !=
        host::WriteOutcome::kWritten) {
        voskDebugLog(kSessionJournalTag, __LINE__, "Failed - writing the session journal");
        (void)h.DeleteFileA(next.c_str());  // the journal before it still stands
        return false;
    }
    if (!h.MoveFileExA(next.c_str(), path.c_str(),
                       host::MOVEFILE_REPLACE_EXISTING | host::MOVEFILE_WRITE_THROUGH)) {
        voskDebugLog(
            kSessionJournalTag, __LINE__,
            "Failed - replacing the session journal, error " + std::to_string(h.GetLastError()));
        (void)h.DeleteFileA(next.c_str());
        return false;
    }
    return true;
}

void finishSessionJournal(std::uint16_t openSession) {
    SessionJournalState& handles = sessionJournalState();
    handles.sessionHandle = 0;
    handles.libraryInstalled = false;  // the session's end has run the uninstaller
    handles.libraryInstalling = false;
    // A session this run could not end, or one an interrupted run left that
    // this run never came to end (no usable controller), is kept for the
    // next run.
    if (openSession == 0) {
        openSession = handles.staleSessionHandle;
    }
    if (openSession != 0) {
        // The registry is put back; only the session is left for the next run.
        SavedHostSettings& saved = savedHostSettings();
        saved.errorModeSaved = false;
        saved.autoplaySaved = false;
        saved.removableDenyWriteSaved = false;
        storageContext().hostChanges.created.clear();
        storageContext().hostChanges.removableCreated.clear();
        handles.staleSessionHandle = openSession;
        // Logged; the next run then finds the journal before this one and
        // puts back what it names once more.
        (void)writeSessionJournal();
        return;
    }
    std::string path = sessionJournalPath();
    if (!path.empty() &&
        host::get().GetFileAttributesA(path.c_str()) != host::INVALID_FILE_ATTRIBUTES) {
        removeJournal(path);
    }
}

void repairInterruptedRun() {
    std::string path = sessionJournalPath();
    // A next journal that a run never came to rename is only a torn copy of
    // what the journal itself holds or was about to hold.
    if (!path.empty()) {
        (void)host::get().DeleteFileA((path + kNextSuffix).c_str());
    }
    if (path.empty() ||
        host::get().GetFileAttributesA(path.c_str()) == host::INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if (!journalOwnerTrusted(path)) {
        voskDebugLog(kSessionJournalTag, __LINE__,
                     "Session journal not owned by SYSTEM, the Administrators or this "
                     "run's account - ignored and removed");
        removeJournal(path);
        return;
    }
    bool readable = false;
    std::string text = readWholeFile(path, readable);
    std::optional<SessionJournal> journal =
        readable ? parseSessionJournal(text) : std::optional<SessionJournal>();
    if (!journal) {
        voskDebugLog(kSessionJournalTag, __LINE__,
                     "Session journal unreadable - ignored and removed");
        removeJournal(path);
        return;
    }
    voskDebugLog(kSessionJournalTag, __LINE__,
                 "Session journal of an interrupted run found - repairing what it left");
    for (const JournalValue& value : kValues) {
        if (recorded(journal->settings, value)) {
            restoreValue(value, journal->settings.*value.member);
        }
    }
    if (journal->settings.autoplaySaved) {
        // A handler moved aside by the interrupted run goes back; without a
        // moved handler this finds nothing to do.
        restoreAutoplayHandler();
        voskDebugLog(kSessionJournalTag, __LINE__,
                     "Auto-play handler moved aside by the interrupted run put back");
    }
    // After the values: a key is removed only once nothing of the run is in it.
    removeKeysOfInterruptedRun(journal->removableCreatedKeys);
    removeKeysOfInterruptedRun(journal->createdKeys);
    std::uint16_t stale =
        journal->sessionHandle != 0 ? journal->sessionHandle : journal->staleSessionHandle;
    if (stale != 0) {
        sessionJournalState().staleSessionHandle = stale;
        voskDebugLog(kSessionJournalTag, __LINE__,
                     "Controller session " + handleText(stale) +
                         " of the interrupted run is ended once the library is loaded");
    }
    if (journal->libraryInstalled) {
        sessionJournalState().libraryLeftInstalled = true;
        voskDebugLog(kSessionJournalTag, __LINE__,
                     "Access library installed by the interrupted run is removed at the end");
    } else if (journal->libraryInstalling && !koraRecordedVersion().empty()) {
        // The interrupted run's installer was never seen to put the library
        // in: an administrator may have installed it since, and it is not
        // this run's to remove.
        voskDebugLog(kSessionJournalTag, __LINE__,
                     "Access library installed since an interrupted install is kept, it may not "
                     "be the interrupted run's");
    }
    removeJournal(path);
}
