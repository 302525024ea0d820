/*
 * Parses the SDDL subset used for descriptors and checks mutex access against it. parseDescriptor
 * splits text into O:, G:, D: and S: parts, keeps the owner as a full SID and rewrites the access
 * list with full SIDs and hex rights, so the checks always read one canonical form.
 * mutexAccessGranted and anyAccessGranted parse that stored list again and match each entry's SID
 * against the account's SID set from accountSids. Group and SACL parts are accepted but not kept.
 */
#include "security_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace simhost {
namespace {

// Only these four two-letter aliases are known; any other SID must already be written in full.
const std::map<std::string, std::string>& sidAbbreviations() {
    static const std::map<std::string, std::string> abbreviations = {{"SY", sid::kSystem},
                                                                     {"BA", sid::kAdministrators},
                                                                     {"BU", sid::kUsers},
                                                                     {"WD", sid::kEveryone}};
    return abbreviations;
}

// Text starting with S-1- is returned as it is, without checking the rest.
std::optional<std::string> fullSid(const std::string& text) {
    auto it = sidAbbreviations().find(text);
    if (it != sidAbbreviations().end()) {
        return it->second;
    }
    if (text.rfind("S-1-", 0) == 0) {
        return text;
    }
    return std::nullopt;
}

// The mutex rights a right of an access entry stands for (the generic
// mapping of mutexes); nothing for an unknown right.
std::optional<host::Dword> mutexRights(const std::string& rights) {
    // A hex mask must be read to the end of the text, so "0x1g" is rejected.
    if (rights.rfind("0x", 0) == 0) {
        char* end = nullptr;
        unsigned long value = std::strtoul(rights.c_str() + 2, &end, 16);
        return *end == '\0' ? std::optional<host::Dword>(static_cast<host::Dword>(value))
                            : std::nullopt;
    }
    static const std::map<std::string, host::Dword> codes = {{"GA", host::MUTEX_ALL_ACCESS},
                                                             {"FA", host::MUTEX_ALL_ACCESS},
                                                             {"GR", 0x00020001},
                                                             {"GW", 0x00020000},
                                                             {"GX", 0x00120000},
                                                             {"RC", 0x00020000},
                                                             {"SD", 0x00010000},
                                                             {"WD", 0x00040000},
                                                             {"WO", 0x00080000}};
    // Letter codes come in pairs and are OR'd: "GRGX" gives 0x00020001 | 0x00120000 = 0x00120001.
    // An odd length or unknown pair rejects the whole entry.
    if (rights.size() % 2 != 0) {
        return std::nullopt;
    }
    host::Dword mask = 0;
    for (std::size_t i = 0; i < rights.size(); i += 2) {
        auto it = codes.find(rights.substr(i, 2));
        if (it == codes.end()) {
            return std::nullopt;
        }
        mask |= it->second;
    }
    return mask;
}

// One access entry reduced to allow or deny, a rights mask and a full SID.
struct Ace {
    bool allow = true;
    host::Dword rights = 0;
    std::string sid;
};

// "D:" flags and "(type;flags;rights;;;sid)" entries.
std::optional<std::vector<Ace>> parseDacl(const std::string& dacl) {
    std::vector<Ace> aces;
    std::size_t at = dacl.find('(');
    for (char c : dacl.substr(0, std::min(at, dacl.size()))) {
        if (c != 'P' && c != 'A' && c != 'I' && c != 'R') {
            return std::nullopt;
        }
    }
    while (at != std::string::npos && at < dacl.size()) {
        std::size_t close = dacl.find(')', at);
        if (dacl[at] != '(' || close == std::string::npos) {
            return std::nullopt;
        }
        std::vector<std::string> fields;
        std::string entry = dacl.substr(at + 1, close - at - 1);
        for (std::size_t from = 0;;) {
            std::size_t semicolon = entry.find(';', from);
            fields.push_back(entry.substr(from, semicolon - from));
            if (semicolon == std::string::npos) {
                break;
            }
            from = semicolon + 1;
        }
        if (fields.size() != 6 || (fields[0] != "A" && fields[0] != "D")) {
            return std::nullopt;
        }
        std::optional<host::Dword> rights = mutexRights(fields[2]);
        std::optional<std::string> sid = fullSid(fields[5]);
        if (!rights || !sid) {
            return std::nullopt;
        }
        aces.push_back({fields[0] == "A", *rights, *sid});
        at = close + 1;
    }
    return aces;
}

// The full SIDs of a parsed access list, written back as text.
std::string daclText(const std::string& flags, const std::vector<Ace>& aces) {
    std::string text = "D:" + flags;
    for (const Ace& ace : aces) {
        char rights[16];
        std::snprintf(rights, sizeof rights, "0x%x", ace.rights);
        text += std::string("(") + (ace.allow ? "A" : "D") + ";;" + rights + ";;;" + ace.sid + ")";
    }
    return text;
}

}  // namespace

// The SIDs each account acts as, its own first; GetTokenInformation reports that first one. SYSTEM
// is also a member of the Administrators here.
std::vector<std::string> accountSids(Account account) {
    switch (account) {
        case Account::kSystem:
            return {sid::kSystem, sid::kAdministrators, sid::kEveryone};
        case Account::kUser:
            return {sid::kUserAccount, sid::kUsers, sid::kEveryone};
        case Account::kAdministrator:
        default:
            return {sid::kAdministratorAccount, sid::kAdministrators, sid::kUsers, sid::kEveryone};
    }
}

// An administrator's objects belong to the Administrators group, not its own account, which
// matches fileOwner's default.
std::string defaultOwner(Account account) {
    switch (account) {
        case Account::kSystem:
            return sid::kSystem;
        case Account::kUser:
            return sid::kUserAccount;
        case Account::kAdministrator:
        default:
            return sid::kAdministrators;
    }
}

std::string defaultDacl(Account account) {
    // A token's default access list: its owner and SYSTEM get every right;
    // SYSTEM's own leaves the Administrators reading and waiting only.
    switch (account) {
        case Account::kSystem:
            return parseDescriptor("D:(A;;GA;;;SY)(A;;GRGX;;;BA)")->dacl;
        case Account::kUser:
            return parseDescriptor(std::string("D:(A;;GA;;;") + sid::kUserAccount + ")(A;;GA;;;SY)")
                ->dacl;
        case Account::kAdministrator:
        default:
            return parseDescriptor("D:(A;;GA;;;BA)(A;;GA;;;SY)")->dacl;
    }
}

// Each part is a letter, a colon and a value that runs to the next part start outside parentheses,
// so letters inside an entry never split it: "O:BAD:(A;;GA;;;SY)" gives O = "BA" and D =
// "(A;;GA;;;SY)". Empty text gives a descriptor with no owner and an empty access list.
std::optional<SimDescriptor> parseDescriptor(const std::string& text) {
    SimDescriptor descriptor;
    std::size_t at = 0;
    while (at < text.size()) {
        // Every part must begin with a letter followed by ':'.
        if (at + 2 > text.size() || text[at + 1] != ':') {
            return std::nullopt;
        }
        const char part = text[at];
        std::size_t end = at + 2;
        // A part runs to the next "X:" outside an entry.
        int depth = 0;
        while (end < text.size()) {
            if (text[end] == '(') {
                ++depth;
            } else if (text[end] == ')') {
                --depth;
            } else if (depth == 0 && end + 1 < text.size() && text[end + 1] == ':' &&
                       (text[end] == 'O' || text[end] == 'G' || text[end] == 'D' ||
                        text[end] == 'S')) {
                break;
            }
            ++end;
        }
        const std::string value = text.substr(at + 2, end - at - 2);
        if (part == 'O') {
            std::optional<std::string> owner = fullSid(value);
            if (!owner) {
                return std::nullopt;
            }
            descriptor.owner.set(*owner);
        } else if (part == 'D') {
            std::optional<std::vector<Ace>> aces = parseDacl(value);
            if (!aces) {
                return std::nullopt;
            }
            // The stored list begins with "D:" and the original flags, the form the checks below
            // strip with substr(2).
            descriptor.dacl = daclText(value.substr(0, value.find('(')), *aces);
        } else if (part != 'G' && part != 'S') {
            return std::nullopt;
        }
        at = end;
    }
    return descriptor;
}

namespace {

// The rights of `desired` the access list grants the account, in the order
// of its entries: a deny entry ends the check for what it denies.
host::Dword grantedRights(const std::vector<Ace>& aces, Account account, host::Dword desired) {
    const std::vector<std::string> sids = accountSids(account);
    host::Dword granted = 0;
    host::Dword denied = 0;
    for (const Ace& ace : aces) {
        if (std::find(sids.begin(), sids.end(), ace.sid) == sids.end()) {
            continue;
        }
        if (ace.allow) {
            // An allow adds only bits no earlier deny took, and a deny takes only bits not yet
            // granted, so for each bit the first matching entry decides.
            granted |= ace.rights & ~denied;
        } else {
            denied |= ace.rights & ~granted;
        }
    }
    return granted & desired;
}

}  // namespace

// An empty list grants every access. Entries are read in order: a deny that covers any desired bit
// not yet granted fails at once; otherwise every desired bit must be granted by the end. A list
// that does not parse denies.
bool mutexAccessGranted(const std::string& dacl, Account account, host::Dword desired) {
    if (dacl.empty()) {
        return true;
    }
    std::optional<std::vector<Ace>> aces = parseDacl(dacl.substr(2));
    if (!aces) {
        return false;
    }
    const std::vector<std::string> sids = accountSids(account);
    host::Dword granted = 0;
    for (const Ace& ace : *aces) {
        if (std::find(sids.begin(), sids.end(), ace.sid) == sids.end()) {
            continue;
        }
        if (!ace.allow && (ace.rights & desired & ~granted) != 0) {
            return false;
        }
        if (ace.allow) {
            granted |= ace.rights;
        }
    }
    return (granted & desired) == desired;
}

// Asks whether any right at all is granted, through grantedRights, where for each bit an earlier
// allow outranks a later deny.
bool anyAccessGranted(const std::string& dacl, Account account) {
    if (dacl.empty()) {
        return true;
    }
    std::optional<std::vector<Ace>> aces = parseDacl(dacl.substr(2));
    return aces && grantedRights(*aces, account, ~host::Dword{0}) != 0;
}

}  // namespace simhost
