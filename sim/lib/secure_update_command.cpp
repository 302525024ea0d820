// The secure update: the host announces the drop box, hands over the MD5 of
// its update.xml in four parts, and the controller carries the manifest out
// on its own partitions.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "apply_update.h"
#include "exchange.h"
#include "md5.h"

namespace tavisim {
namespace {

// Step values from byte 5: 0 announces the drop box, 1 carries one of the kHashParts digest parts.
constexpr uint8_t kAnnounce = 0;
constexpr uint8_t kHashPart = 1;
constexpr unsigned kHashParts = 4;

// Called before each announcement and after the last part whether or not the update went through,
// so every update needs a fresh announcement.
void forgetUpdate(ControllerState& state) {
    state.updateSlot = -1;
    state.hashParts = 0;
    state.digest.clear();
}

bool allZero(const Exchange& x, size_t from, size_t to) {
    // Bounds are inclusive: allZero(x, 8, 12) checks five bytes.
    for (size_t i = from; i <= to; ++i) {
        if (x.in(i)) {
            return false;
        }
    }
    return true;
}

void announce(Exchange& x) {
    const uint16_t mask = x.inSlots(6);
    if (!allZero(x, 8, 12)) {
        return x.refuse(kInvalidField, "reserved bytes not zero");
    }
    int slot = -1;
    for (int i = 0; i < kSlotCount; ++i) {
        // Only a mask equal to 1<<i selects slot i; a mask with no bit or several bits leaves slot
        // at -1 and is refused.
        if (mask == (1u << i)) {
            slot = i;
        }
    }
    if (slot < 0 || !x.state.dynamicSlots.count(slot)) {
        return x.refuse(kInvalid, "does not name one dynamic partition");
    }
    if (x.state.attachedDynamic & mask) {
        return x.refuse(kPartitionsAttached, "drop box still attached");
    }
    // A new announcement discards any digest parts already received for an earlier one.
    forgetUpdate(x.state);
    x.state.updateSlot = slot;
}

std::string appendUpdateLog(const ControllerStore& store, unsigned number,
                            const std::vector<std::string>& lines, const std::string& outcome) {
    std::ofstream log(store.updateLog(), std::ios::binary | std::ios::app);
    for (const std::string& line : lines) {
        log << "update " << number << ": " << line << "\n";
    }
    // The outcome line is also returned, so a failure can pass it straight back as the refusal
    // reason.
    log << "update " << number << ": " << outcome << "\n";
    return outcome;
}

// "drop box: a b/c ..." with every file the drop box holds, sorted, so a
// test sees what the host left there for this update.
std::string dropBoxContents(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder, ec)) {
        if (item.is_regular_file(ec)) {
            names.push_back(std::filesystem::relative(item.path(), folder, ec).generic_string());
        }
    }
    std::sort(names.begin(), names.end());
    std::string line = "drop box:";
    for (const std::string& name : names) {
        line += " " + name;
    }
    return line;
}

uint64_t bytesIn(const std::string& folder) {
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder, ec)) {
        if (item.is_regular_file(ec)) {
            total += item.file_size(ec);
        }
    }
    return total;
}

// What the manifest's order attributes and appends must keep to: orders never
// go down, and a fileappend only continues the file written last (in this
// update, or at the end of the one before), under the same order, so the
// pieces of a split file come together in sequence. Empty when they do.
std::string sequenceError(const ControllerState& state, const std::vector<ManifestEntry>& entries,
                          std::string* lastDestination, std::string* lastOrder) {
    *lastDestination = state.appendDestination;
    *lastOrder = state.appendOrder;
    unsigned long long previous = 0;
    for (const ManifestEntry& entry : entries) {
        // Orders are read as decimal and previous starts at 0: orders 1, 1, 3 pass, while 3
        // followed by 2 is refused.
        const unsigned long long order = std::strtoull(entry.order.c_str(), nullptr, 10);
        if (order < previous) {
            return "order " + entry.order + " after order " + std::to_string(previous);
        }
        previous = order;
        // The chain starts from what the previous update left, so a split file may continue across
        // updates; any mode other than copy or append clears the chain, so an append right after
        // such an entry is refused.
        if (entry.mode == EntryMode::FileAppend &&
            (entry.destination != *lastDestination || entry.order != *lastOrder)) {
            return "fileappend to " + entry.destination + " (order " + entry.order +
                   ") continues no split file";
        }
        if (entry.mode == EntryMode::FileCopy || entry.mode == EntryMode::FileAppend) {
            *lastDestination = entry.destination;
            *lastOrder = entry.order;
        } else {
            lastDestination->clear();
            lastOrder->clear();
        }
    }
    return std::string();
}

// Reads the drop box's update.xml, checks it against the digest and applies
// it; returns the reason of a failure, empty on success.
std::string carryOut(Exchange& x, int slot) {
    // The number grows on every attempt, failed ones included, so each attempt's update-log lines
    // carry their own number.
    const unsigned number = ++x.state.updateCount;
    const std::string dropBox = x.store.dynamicFolder(slot);
    std::ifstream in(dropBox + "/update.xml", std::ios::binary);
    if (!in) {
        return appendUpdateLog(x.store, number, {}, "failed: no update.xml in the drop box");
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string contents = dropBoxContents(dropBox);
    // The digest is checked before the size and the manifest, so a mismatching update.xml fails
    // before anything is applied.
    if (md5OfText(bytes.str()) != x.state.digest) {
        return appendUpdateLog(x.store, number, {contents}, "failed: update.xml digest differs");
    }
    // For example, 4 units give 131072 bytes, and the sum of every regular file in the drop box,
    // update.xml included, must not exceed it.
    const uint64_t capacity = uint64_t{x.state.dynamicSlots[slot].units} * 32768u;
    if (bytesIn(dropBox) > capacity) {
        return appendUpdateLog(
            x.store, number, {contents},
            "failed: the drop box holds more than its " + std::to_string(capacity) + " bytes");
    }
    std::string why;
    auto entries = readManifest(bytes.str(), &why);
    if (!entries) {
        return appendUpdateLog(x.store, number, {contents}, "failed: " + why);
    }
    std::string lastDestination, lastOrder;
    why = sequenceError(x.state, *entries, &lastDestination, &lastOrder);
    if (!why.empty()) {
        return appendUpdateLog(x.store, number, {contents}, "failed: " + why);
    }
    UpdateInput input;
    input.dropBox = dropBox;
    // Only non-empty static slots are offered as partitions, and those whose bit is set in
    // attachedStatic are also marked attached.
    for (int i = 0; i < kSlotCount; ++i) {
        if (!x.state.staticSlots[i].empty()) {
            input.partitions.insert(x.state.staticSlots[i]);
            if (x.state.attachedStatic & (1u << i)) {
                input.attached.insert(x.state.staticSlots[i]);
            }
        }
    }
    if (x.ruleIs(Action::Corrupt)) {
        input.corrupt = x.rule->text;
    } else if (x.ruleIs(Action::Damage)) {
        input.damage = x.rule->text;
    }
    // New task numbers continue after those already recorded; the tasks and the append chain are
    // stored only after applyUpdate succeeds, so a failed update leaves both as they were.
    input.firstTask = static_cast<unsigned>(x.state.tasks.size()) + 1;
    UpdateResult result = applyUpdate(x.store, *entries, input);
    result.log.insert(result.log.begin(), contents);
    if (!result.ok) {
        return appendUpdateLog(x.store, number, result.log, "failed: " + result.error);
    }
    x.state.tasks.insert(x.state.tasks.end(), result.tasks.begin(), result.tasks.end());
    x.state.appendDestination = lastDestination;
    x.state.appendOrder = lastOrder;
    appendUpdateLog(x.store, number, result.log, "done");
    return std::string();
}

void hashPart(Exchange& x) {
    if (x.state.updateSlot < 0 || !x.state.dynamicSlots.count(x.state.updateSlot)) {
        return x.refuse(kFailure, "no secure update announced");
    }
    // Parts one to three carry 10 hex characters and the last carries 2, 32 in all, starting at
    // byte 6; the bytes after them up to 16 must be zero.
    const bool last = x.state.hashParts + 1 == kHashParts;
    const size_t characters = last ? 2 : 10;
    if (!allZero(x, 6 + characters, 16)) {
        return x.refuse(kInvalidField, "bytes after the digest part not zero");
    }
    std::string part;
    for (size_t i = 0; i < characters; ++i) {
        char c = static_cast<char>(x.in(6 + i));
        // A refused part is neither appended nor counted, so the host may send the same part
        // again.
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return x.refuse(kInvalidField, "digest part is not hexadecimal");
        }
        part += c;
    }
    x.state.digest += part;
    ++x.state.hashParts;
    if (!last) {
        return;
    }
    const int slot = x.state.updateSlot;
    // Checked again at the last part, because the drop box may have been attached after the
    // announcement.
    if (x.state.attachedDynamic & (1u << slot)) {
        forgetUpdate(x.state);
        return x.refuse(kPartitionsAttached, "drop box attached again");
    }
    // The update is forgotten whatever carryOut returns, and a failure reason becomes the refusal
    // text.
    std::string why = carryOut(x, slot);
    forgetUpdate(x.state);
    if (!why.empty()) {
        x.refuse(kFailure, why);
    }
}

}  // namespace

void secureUpdate(Exchange& x) {
    const uint8_t step = x.in(5);
    const uint32_t length = readLe32(&x.block[kRequestLength]);
    // An announcement must have length 13 and a digest part 17; an unknown step passes this check
    // and is refused below.
    if ((step == kAnnounce && length != 13) || (step == kHashPart && length != 17)) {
        return x.refuse(kLengthInvalid, "length does not fit the step");
    }
    if (step == kAnnounce) {
        announce(x);
    } else if (step == kHashPart) {
        hashPart(x);
    } else {
        return x.refuse(kInvalidField, "unknown step");
    }
    // Reached after announce and hashPart whether or not they refused, so the session handle is
    // written to the answer unless the length or step was refused first.
    x.out16(3, x.state.sessionHandle);
}

}  // namespace tavisim
