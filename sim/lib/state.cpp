/*
 * Turns a ControllerState into "key=value" text and back. parse starts from a default-constructed
 * state and hands each non-comment line to applyLine. applyLine matches the key, reads the value
 * with checked number parsers, and fails the whole text at the first line it cannot use. serialize
 * writes every field in a form applyLine reads back, so saving and loading give the same state.
 * healthy fills the static slots of a new controller.
 */
#include "state.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tavisim {
namespace {

// Reads the whole string as one unsigned number no larger than limit. Base 0 lets strtoull read
// "0x1a" as hex and a leading 0 as octal, so "010" gives 8. Trailing text such as "12a" leaves end
// off the terminator and is refused.
bool parseUnsigned(const std::string& text, unsigned long long limit, unsigned long long* out) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || value > limit) {
        return false;
    }
    *out = value;
    return true;
}

template <typename T>
bool readNumber(const std::string& text, T* out) {
    unsigned long long value = 0;
    // ~T(0) cast back to T is the field's largest value, for example 255 for uint8_t, so "300" for
    // access-state is refused instead of wrapping.
    if (!parseUnsigned(text, static_cast<unsigned long long>(static_cast<T>(~T(0))), &value)) {
        return false;
    }
    *out = static_cast<T>(value);
    return true;
}

// Reads decimal only, unlike readNumber; out is written even when trailing text makes the result
// false.
bool readSigned(const std::string& text, int64_t* out) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    *out = value;
    return *end == '\0';
}

// Splits on any run of whitespace, so "TMP1  64 hidden" gives three words and an empty value gives
// none.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

// Applies one "key=value" line; false when the line makes no sense.
bool applyLine(ControllerState& s, const std::string& key, const std::string& value) {
    // Keys are tried in order and the first match decides; index receives the number from the
    // "slot.", "dynamic." and "status." keys.
    int index = -1;
    if (key == "presence-kind") {
        return readNumber(value, &s.presenceKind);
    }
    if (key == "access-state") {
        return readNumber(value, &s.accessState);
    }
    if (key == "generation") {
        return readNumber(value, &s.generation);
    }
    if (key == "cpld-version") {
        return parseVersion(value, &s.cpldVersion);
    }
    if (key == "max-dynamic-size") {
        return readNumber(value, &s.maxDynamicSize);
    }
    if (key == "append.destination") {
        s.appendDestination = value;
        return true;
    }
    if (key == "append.order") {
        s.appendOrder = value;
        return true;
    }
    // "slot.3=KAV004" names static slot 3; numbers outside 0 to kSlotCount-1 are refused.
    if (std::sscanf(key.c_str(), "slot.%d", &index) == 1) {
        if (index < 0 || index >= kSlotCount) {
            return false;
        }
        s.staticSlots[index] = value;
        return true;
    }
    if (key == "session.handle") {
        return readNumber(value, &s.sessionHandle);
    }
    if (key == "session.timeout") {
        return readNumber(value, &s.sessionTimeout);
    }
    if (key == "session.kind") {
        return readNumber(value, &s.sessionKind);
    }
    if (key == "session.last-use") {
        return readSigned(value, &s.sessionLastUse);
    }
    if (key == "next-handle") {
        return readNumber(value, &s.nextHandle);
    }
    if (std::sscanf(key.c_str(), "dynamic.%d", &index) == 1) {
        // The value is "NAME UNITS" with an optional third word: "TMP1 64 hidden" is 64 units not
        // reported, and any other third word keeps the partition reported.
        std::vector<std::string> w = words(value);
        DynamicPartition p;
        if (index < 0 || index >= kSlotCount || w.size() < 2 || !readNumber(w[1], &p.units)) {
            return false;
        }
        p.name = w[0];
        p.reported = !(w.size() > 2 && w[2] == "hidden");
        s.dynamicSlots[index] = p;
        return true;
    }
    if (key == "attached.static") {
        return readNumber(value, &s.attachedStatic);
    }
    if (key == "attached.dynamic") {
        return readNumber(value, &s.attachedDynamic);
    }
    // "late" and "never" set the mode and any other word sets the drive, the last of each kind
    // winning. The map key is the text after "volume.", for example "static.3" as volumeKey builds
    // it.
    if (key.rfind("volume.", 0) == 0) {
        std::vector<std::string> w = words(value);
        Volume v;
        for (const std::string& item : w) {
            if (item == "late" || item == "never") {
                v.mode = item;
            } else {
                v.drive = item;
            }
        }
        s.volumes[key.substr(7)] = v;
        return true;
    }
    if (key == "update.slot") {
        int64_t slot = 0;
        bool ok = readSigned(value, &slot);
        s.updateSlot = static_cast<int>(slot);
        return ok;
    }
    if (key == "update.parts") {
        return readNumber(value, &s.hashParts);
    }
    if (key == "update.digest") {
        s.digest = value;
        return true;
    }
    if (key == "update.count") {
        return readNumber(value, &s.updateCount);
    }
    if (std::sscanf(key.c_str(), "status.%d", &index) == 1) {
        // Takes exactly three numbers: the current status, the polls still answered "running", and
        // the status reported after them, for example "2 3 0".
        std::vector<std::string> w = words(value);
        CommandStatus c;
        if (w.size() != 3 || !readNumber(w[0], &c.status) || !readNumber(w[1], &c.pollsLeft) ||
            !readNumber(w[2], &c.finalStatus)) {
            return false;
        }
        s.statuses[index] = c;
        return true;
    }
    // The counter name is everything after "count.", so it may itself contain dots.
    if (key.rfind("count.", 0) == 0) {
        unsigned n = 0;
        if (!readNumber(value, &n)) {
            return false;
        }
        s.occurrences[key.substr(6)] = n;
        return true;
    }
    if (key == "sequence") {
        return readNumber(value, &s.sequence);
    }
    if (key == "replay.next") {
        return readNumber(value, &s.replay.next);
    }
    if (key == "replay.attempt") {
        return readNumber(value, &s.replay.attempt);
    }
    if (key == "replay.diverged") {
        s.replay.diverged = value == "1";
        return value == "0" || value == "1";
    }
    // Each "task" line appends, so repeated lines keep their order.
    if (key == "task") {
        s.tasks.push_back(value);
        return true;
    }
    return false;
}

}  // namespace

// Slots 0 to 7 get the eight names below and slots 8 to 15 stay empty; every other field keeps its
// default.
ControllerState ControllerState::healthy() {
    ControllerState s;
    const char* names[] = {"KAV001", "KAV002", "KAV003", "KAV004",
                           "KAV005", "KAV021", "KAV022", "KAV023"};
    for (int i = 0; i < 8; ++i) {
        s.staticSlots[i] = names[i];
    }
    return s;
}

std::optional<ControllerState> ControllerState::parse(const std::string& text) {
    ControllerState s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Drops a trailing CR so files with Windows line endings parse the same.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Splits at the first '=', so a value may itself contain '='; a line with no '=' fails the
        // whole text.
        size_t eq = line.find('=');
        if (eq == std::string::npos || !applyLine(s, line.substr(0, eq), line.substr(eq + 1))) {
            return std::nullopt;
        }
    }
    return s;
}

std::string ControllerState::serialize() const {
    std::ostringstream out;
    // uint8_t fields are cast to unsigned so they print as numbers rather than characters, for
    // example generation 0x10 as "16".
    out << "# controller simulator state\n"
        << "presence-kind=" << unsigned(presenceKind) << "\n"
        << "access-state=" << unsigned(accessState) << "\n"
        << "generation=" << unsigned(generation) << "\n"
        << "max-dynamic-size=" << maxDynamicSize << "\n"
        << "cpld-version=" << versionText(cpldVersion) << "\n";
    for (int i = 0; i < kSlotCount; ++i) {
        // Empty slots are left out; parse leaves them empty, which restores them.
        if (!staticSlots[i].empty()) {
            out << "slot." << i << "=" << staticSlots[i] << "\n";
        }
    }
    out << "session.handle=" << sessionHandle << "\n"
        << "session.timeout=" << sessionTimeout << "\n"
        << "session.kind=" << unsigned(sessionKind) << "\n"
        << "session.last-use=" << sessionLastUse << "\n"
        << "next-handle=" << nextHandle << "\n";
    for (const auto& [slot, p] : dynamicSlots) {
        out << "dynamic." << slot << "=" << p.name << " " << p.units
            << (p.reported ? "" : " hidden") << "\n";
    }
    out << "attached.static=" << attachedStatic << "\n"
        << "attached.dynamic=" << attachedDynamic << "\n";
    for (const auto& [key, v] : volumes) {
        // The space is written only when both drive and mode are set, so "E late", "E" and "late"
        // each read back through words() into the same fields.
        out << "volume." << key << "=" << v.drive << (v.drive.empty() || v.mode.empty() ? "" : " ")
            << v.mode << "\n";
    }
    out << "update.slot=" << updateSlot << "\n"
        << "update.parts=" << hashParts << "\n"
        << "update.digest=" << digest << "\n"
        << "update.count=" << updateCount << "\n"
        << "append.destination=" << appendDestination << "\n"
        << "append.order=" << appendOrder << "\n";
    for (const auto& [sub, c] : statuses) {
        out << "status." << sub << "=" << unsigned(c.status) << " " << c.pollsLeft << " "
            << unsigned(c.finalStatus) << "\n";
    }
    for (const auto& [selector, n] : occurrences) {
        out << "count." << selector << "=" << n << "\n";
    }
    out << "sequence=" << sequence << "\n"
        << "replay.next=" << replay.next << "\n"
        << "replay.attempt=" << replay.attempt << "\n"
        << "replay.diverged=" << (replay.diverged ? 1 : 0) << "\n";
    for (const std::string& task : tasks) {
        out << "task=" << task << "\n";
    }
    return out.str();
}

std::string ControllerState::volumeKey(bool dynamic, int slot) {
    return std::string(dynamic ? "dynamic." : "static.") + std::to_string(slot);
}

std::string versionText(const std::array<uint8_t, 3>& v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

// %c catches anything after the third number and makes sscanf return 4, so "1.0.5x" is refused, as
// is "1.0" (return 2); each part must fit in a byte.
bool parseVersion(const std::string& text, std::array<uint8_t, 3>* version) {
    unsigned a = 0, b = 0, c = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 255 || b > 255 ||
        c > 255) {
        return false;
    }
    *version = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)};
    return true;
}

}  // namespace tavisim
