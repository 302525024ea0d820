/*
 * Keeps the simulated registry as a map of keys ordered by their case-folded path, each key
 * holding typed values in creation order, and converts it to and from a line-based text of
 * "[path]" headers followed by "name"=TYPE:data lines. parse reads the text line by line, creating
 * each header's key through create and storing each value line through setValue; serialize walks
 * the map in order and writes the forms parse reads. Names and paths compare without regard to
 * case, while the first spelling given is kept for output. lockedRegistryUpdate ties the store to
 * a file: under an exclusive lock on a side file it loads, applies a change, and replaces the file
 * by renaming a temporary over it.
 */
#include "registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace simhost {
namespace {

// Each char goes through unsigned char, since passing a negative char to tolower is undefined;
// bytes without a lower-case form pass unchanged.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Value names compare without regard to case, so "Path" and "PATH" name the same value.
bool sameName(const std::string& a, const std::string& b) {
    return lower(a) == lower(b);
}

// Returns null for any number without a name here; serialize then writes such a type as TYPE
// followed by its decimal number.
const char* typeName(host::Dword type) {
    switch (type) {
        case host::REG_NONE:
            return "REG_NONE";
        case host::REG_SZ:
            return "REG_SZ";
        case host::REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case host::REG_BINARY:
            return "REG_BINARY";
        case host::REG_DWORD:
            return "REG_DWORD";
        case host::REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case host::REG_QWORD:
            return "REG_QWORD";
        default:
            return nullptr;
    }
}

bool typeFromName(const std::string& name, host::Dword* type) {
    // Each known type is tried against its exact, case-sensitive spelling.
    for (host::Dword t : {host::REG_NONE, host::REG_SZ, host::REG_EXPAND_SZ, host::REG_BINARY,
                          host::REG_DWORD, host::REG_MULTI_SZ, host::REG_QWORD}) {
        if (name == typeName(t)) {
            *type = t;
            return true;
        }
    }
    // Fallback for numbered types: "TYPE11" gives 11. strtoul reads decimal digits after the
    // prefix and yields 0 when there are none.
    if (name.rfind("TYPE", 0) == 0) {
        *type = static_cast<host::Dword>(std::strtoul(name.c_str() + 4, nullptr, 10));
        return true;
    }
    return false;
}

std::string quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Reads a quoted string starting at `pos`; returns the position after it.
size_t unquote(const std::string& line, size_t pos, std::string* out) {
    if (pos >= line.size() || line[pos] != '"') {
        return std::string::npos;
    }
    out->clear();
    // A backslash takes the following character literally. Reaching the end of the line without a
    // closing quote yields npos, which parse and decodeData treat as an unreadable line.
    for (size_t i = pos + 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            *out += line[++i];
        } else if (line[i] == '"') {
            return i + 1;
        } else {
            *out += line[i];
        }
    }
    return std::string::npos;
}

// A string value is written as text when it is exactly "text\0".
bool isPlainString(const RegistryValue& v) {
    if ((v.type != host::REG_SZ && v.type != host::REG_EXPAND_SZ) || v.data.empty() ||
        v.data.back() != 0) {
        return false;
    }
    // The terminating zero must be the only zero: "a\0b\0" has an embedded zero, so it is written
    // as hex and the bytes after the first zero are kept.
    return std::find(v.data.begin(), v.data.end() - 1, 0) == v.data.end() - 1;
}

// Picks the most readable form decodeData reads back: quoted text for a plain string, 0x and eight
// hex digits for a four-byte REG_DWORD, otherwise comma-separated hex bytes, e.g. bytes 01 and ab
// as hex:01,ab and no bytes as hex: alone.
std::string encodeData(const RegistryValue& v) {
    // Sixteen bytes hold "0x", eight digits and the terminator, and each ",xx" piece.
    char buffer[16];
    if (isPlainString(v)) {
        return quote(std::string(v.data.begin(), v.data.end() - 1));
    }
    if (v.type == host::REG_DWORD && v.data.size() == 4) {
        // The DWORD is assembled little-endian: bytes 78 56 34 12 give 0x12345678. The top byte is
        // cast before its shift by 24 so that shift is done in an unsigned type.
        host::Dword d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                        (static_cast<host::Dword>(v.data[3]) << 24);
        std::snprintf(buffer, sizeof buffer, "0x%08x", d);
        return buffer;
    }
    std::string out = "hex:";
    for (size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%s%02x", i ? "," : "", v.data[i]);
        out += buffer;
    }
    return out;
}

// Chooses the form by the leading characters; the type was already read from the TYPE part, so
// form and type are independent. A quoted string gets its terminating zero appended back.
bool decodeData(const std::string& text, RegistryValue* v) {
    v->data.clear();
    if (!text.empty() && text[0] == '"') {
        std::string s;
        if (unquote(text, 0, &s) == std::string::npos) {
            return false;
        }
        v->data.assign(s.begin(), s.end());
        v->data.push_back(0);
        return true;
    }
    if (text.rfind("0x", 0) == 0) {
        // strtoul with base 16 skips the 0x prefix itself; the number is stored as four
        // little-endian bytes whatever the value's type, so "0x00000010" gives 10 00 00 00.
        host::Dword d = static_cast<host::Dword>(std::strtoul(text.c_str(), nullptr, 16));
        for (int i = 0; i < 4; ++i) {
            v->data.push_back(static_cast<host::Byte>(d >> (8 * i)));
        }
        return true;
    }
    if (text.rfind("hex:", 0) == 0) {
        std::stringstream in(text.substr(4));
        std::string byte;
        // Empty pieces are skipped, so "hex:" gives no bytes and "hex:01,,02" gives 01 02; the
        // cast keeps one byte of each piece.
        while (std::getline(in, byte, ',')) {
            if (!byte.empty()) {
                v->data.push_back(static_cast<host::Byte>(std::strtoul(byte.c_str(), nullptr, 16)));
            }
        }
        return true;
    }
    return false;
}

// Cuts at the last backslash: "Root\A\B" gives "Root\A"; a path with no backslash gives an empty
// string, which ends create's recursion.
std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// Linear search without regard to case; the returned pointer stays valid only until values next
// grows or loses an element.
RegistryValue* RegistryKey::findValue(const std::string& name) {
    for (auto& v : values) {
        if (sameName(v.name, name)) {
            return &v;
        }
    }
    return nullptr;
}

// Replacing an existing value keeps its stored name spelling and its place in creation order; only
// type and data change.
void RegistryKey::setValue(RegistryValue value) {
    if (RegistryValue* existing = findValue(value.name)) {
        existing->type = value.type;
        existing->data = std::move(value.data);
    } else {
        values.push_back(std::move(value));
    }
}

// Removes the first value whose name matches without regard to case.
bool RegistryKey::removeValue(const std::string& name) {
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const RegistryValue& v) { return sameName(v.name, name); });
    if (it == values.end()) {
        return false;
    }
    values.erase(it);
    return true;
}

// Strips only trailing backslashes, so "Root\Key\" and "root\key" reach the same entry while
// doubled inner separators stay.
std::string RegistryStore::normalize(const std::string& path) {
    std::string p = lower(path);
    while (!p.empty() && p.back() == '\\') {
        p.pop_back();
    }
    return p;
}

// Line endings with CR are accepted, and lines starting with ';' are comments. Value lines go to
// the key of the most recent header until the next one.
RegistryStore RegistryStore::parse(const std::string& text) {
    RegistryStore store;
    std::stringstream in(text);
    std::string line;
    RegistryKey* current = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            size_t close = line.find(']');
            if (close == std::string::npos) {
                // A header without ']' clears current, so the lines below it are dropped instead
                // of landing in the previous key.
                current = nullptr;
                continue;
            }
            // The flag is set after create because create applies its flag only to a new key, and
            // a header may name a key already made as the parent of an earlier header.
            bool isVolatile = line.find("volatile", close) != std::string::npos;
            current = &store.create(line.substr(1, close - 1), false);
            current->isVolatile = isVolatile;
            continue;
        }
        if (current == nullptr) {
            continue;
        }
        RegistryValue value;
        size_t pos = 0;
        // '@' stands for the unnamed default value, whose name stays empty; any other name must be
        // quoted.
        if (line[0] == '@') {
            pos = 1;
        } else {
            pos = unquote(line, 0, &value.name);
        }
        // The name must be followed directly by '='; the type then runs to the first ':' and the
        // rest is data, e.g. "Size"=REG_DWORD:0x00000010.
        if (pos == std::string::npos || pos >= line.size() || line[pos] != '=') {
            continue;
        }
        size_t colon = line.find(':', pos + 1);
        if (colon == std::string::npos ||
            !typeFromName(line.substr(pos + 1, colon - pos - 1), &value.type) ||
            !decodeData(line.substr(colon + 1), &value)) {
            continue;
        }
        // Through setValue, a later line for the same name replaces the earlier one.
        current->setValue(std::move(value));
    }
    return store;
}

// Keys come out in the map's order of normalized paths, which puts each key before its
// descendants; values follow in creation order.
std::string RegistryStore::serialize() const {
    std::string out = "; simulated Windows registry: [key] lines, then \"name\"=TYPE:data\n";
    for (const auto& [normalized, key] : keys_) {
        out += "[" + key.path + "]" + (key.isVolatile ? " volatile" : "") + "\n";
        for (const auto& v : key.values) {
            const char* type = typeName(v.type);
            // Unknown types keep their number as TYPE<n>, which typeFromName reads back.
            std::string typeText = type ? type : "TYPE" + std::to_string(v.type);
            out += (v.name.empty() ? std::string("@") : quote(v.name)) + "=" + typeText + ":" +
                   encodeData(v) + "\n";
        }
    }
    return out;
}

// Case and trailing backslashes of path do not matter; null when the key is absent.
RegistryKey* RegistryStore::find(const std::string& path) {
    auto it = keys_.find(normalize(path));
    return it == keys_.end() ? nullptr : &it->second;
}

// Trailing backslashes are removed first, so the stored path and its parent are taken from "A\B"
// even when "A\B\" is passed.
RegistryKey& RegistryStore::create(const std::string& path, bool isVolatile, bool* created) {
    std::string trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '\\') {
        trimmed.pop_back();
    }
    std::string parent = parentOf(trimmed);
    // Missing ancestors are created first, recursively up to the root, with this call's
    // volatility; existing ones are left untouched.
    if (!parent.empty() && find(parent) == nullptr) {
        create(parent, isVolatile);
    }
    // An existing key is returned as it is: its spelling and volatile flag are not overwritten,
    // and created reports false.
    auto [it, inserted] = keys_.try_emplace(normalize(trimmed));
    if (inserted) {
        it->second.path = trimmed;
        it->second.isVolatile = isVolatile;
    }
    if (created) {
        *created = inserted;
    }
    return it->second;
}

// Descendants sort directly after "key\" in the map, so a lower_bound on that prefix and a scan
// while it matches erases exactly the subtree; the trailing backslash keeps "a\bc" from counting
// as a child of "a\b".
bool RegistryStore::remove(const std::string& path) {
    std::string key = normalize(path);
    if (keys_.erase(key) == 0) {
        return false;
    }
    std::string prefix = key + "\\";
    for (auto it = keys_.lower_bound(prefix);
         it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
        it = keys_.erase(it);
    }
    return true;
}

// Scans the same prefix range as remove but keeps only entries with no further backslash, the
// direct children; names come from stored paths, so their original case is returned. A missing key
// yields an empty list.
std::vector<std::string> RegistryStore::subkeys(const std::string& path) const {
    std::vector<std::string> names;
    std::string prefix = normalize(path) + "\\";
    for (auto it = keys_.lower_bound(prefix);
         it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        if (it->first.find('\\', prefix.size()) == std::string::npos) {
            names.push_back(it->second.path.substr(prefix.size()));
        }
    }
    return names;
}

// erase returns the following iterator, so removals do not break the walk.
void RegistryStore::dropVolatile() {
    for (auto it = keys_.begin(); it != keys_.end();) {
        it = it->second.isVolatile ? keys_.erase(it) : std::next(it);
    }
}

// The whole file is read as bytes; *store is replaced only when the file opens, and a missing file
// returns false with *store untouched.
bool loadRegistryFile(const std::string& file, RegistryStore* store) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    *store = RegistryStore::parse(text.str());
    return true;
}

// The lock lives on a separate ".lock" file, so the registry file itself can be replaced by rename
// while other processes wait on the lock; the exclusion holds only among callers that take this
// lock.
bool lockedRegistryUpdate(const std::string& file, bool (*change)(RegistryStore&, void*),
                          void* context) {
    int lock = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        return false;
    }
    ::flock(lock, LOCK_EX);
    RegistryStore store;
    // The load result is not checked: a missing file leaves an empty store for change to fill.
    loadRegistryFile(file, &store);
    bool changed = change(store, context);
    bool ok = true;
    // When change returns false nothing is written and the result stays true.
    if (changed) {
        // Writing a temporary and renaming it over the file means readers see either the old or
        // the new contents; the rename happens only if every write succeeded.
        std::string temporary = file + ".tmp";
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << store.serialize();
        out.close();
        ok = out.good() && std::rename(temporary.c_str(), file.c_str()) == 0;
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
}

}  // namespace simhost
