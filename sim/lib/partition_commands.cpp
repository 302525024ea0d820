// The partition index and names, attach and detach, and the dynamic
// partitions a host creates for itself (the drop box).
#include <filesystem>

#include "exchange.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace tavisim {
namespace {

constexpr uint8_t kStaticKind = 0x00;
constexpr uint8_t kDynamicKind = 0x80;
constexpr uint8_t kDynamicAttributes = 0x40;
// A new dynamic partition goes only into slots 0 to 7, though masks and loops elsewhere cover
// kSlotCount slots.
constexpr int kDynamicSlots = 8;

// The largest dynamic partition, in 32 KiB units: newer systems (generation
// above 15) have the bigger managed storage; a test may set a lower limit.
uint16_t maxDynamicUnits(const ControllerState& state) {
    // A nonzero maxDynamicSize can only lower the limit: with maxDynamicSize 1048576 the result is
    // 1048576 / 32768 = 32 units.
    uint32_t bytes = state.generation > 15 ? 0x12400000u : 0x1D00000u;
    if (state.maxDynamicSize != 0 && state.maxDynamicSize < bytes) {
        bytes = state.maxDynamicSize;
    }
    return static_cast<uint16_t>(bytes / 32768u);
}

// Counts every dynamic partition, reported or not, so attach and delete accept slots hidden from
// the index; partitions in slots 0 and 3 give 0x0009.
uint16_t existingDynamicMask(const ControllerState& state) {
    uint16_t mask = 0;
    for (const auto& [slot, partition] : state.dynamicSlots) {
        mask |= static_cast<uint16_t>(1u << slot);
    }
    return mask;
}

// Gives ascending slot numbers joined by commas, so mask 0x0005 gives "0,2"; an empty mask shows
// as "[]" in refusal notes.
std::string slotList(uint16_t mask) {
    std::string out;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (mask & (1u << slot)) {
            if (!out.empty()) {
                out += ',';
            }
            out += std::to_string(slot);
        }
    }
    return out;
}

// An empty result means no partition. A static label is read straight from staticSlots, so the
// caller must keep slot below kSlotCount.
std::string labelOf(const ControllerState& state, int slot, bool dynamic) {
    if (!dynamic) {
        return state.staticSlots[slot];
    }
    auto it = state.dynamicSlots.find(slot);
    return it == state.dynamicSlots.end() ? std::string() : it->second.name;
}

// Shows a volume once the scenario's delay has passed, unless the partition
// was detached in the meantime.
void presentLater(const std::string& directory, const std::string& key, bool dynamic, int slot,
                  unsigned delay) {
    // The lambda copies its arguments because it runs after the command has returned. It reloads
    // state under the lock on state.lock, since other commands may have changed it during the
    // delay.
    runDetached([=] {
        sleepMilliseconds(delay);
        ControllerStore store(directory);
        InterprocessLock lock(store.file("state.lock"));
        auto state = store.load();
        if (!lock.held() || !state) {
            return;
        }
        auto it = state->volumes.find(key);
        uint16_t attached = dynamic ? state->attachedDynamic : state->attachedStatic;
        // Gives up when a detach erased the volume entry, when its mode is no longer "late", or
        // when the slot's attached bit was cleared meanwhile.
        if (it == state->volumes.end() || it->second.mode != "late" || !(attached & (1u << slot))) {
            return;
        }
        auto volumes = hostVolumes(directory);
        it->second.drive = volumes->present(labelOf(*state, slot, dynamic),
                                            slotFolder(*state, store, slot, dynamic), true);
        it->second.mode.clear();
        store.save(*state);
    });
}

// An already attached slot returns at once, keeping its volume. VolumeNever records an entry with
// no drive, and VolumeLate schedules presentLater with rule->count as the delay in milliseconds.
// In any other case the volume is presented now, announced unless VolumeUnannounced applies.
void attachSlot(Exchange& x, int slot, bool dynamic) {
    uint16_t& attached = dynamic ? x.state.attachedDynamic : x.state.attachedStatic;
    if (attached & (1u << slot)) {
        return;
    }
    attached |= static_cast<uint16_t>(1u << slot);
    std::string key = ControllerState::volumeKey(dynamic, slot);
    Volume& volume = x.state.volumes[key];
    if (x.ruleIs(Action::VolumeNever)) {
        volume = Volume{"", "never"};
    } else if (x.ruleIs(Action::VolumeLate)) {
        volume = Volume{"", "late"};
        presentLater(x.store.directory(), key, dynamic, slot, x.rule->count);
    } else {
        volume.drive = x.volumes.present(labelOf(x.state, slot, dynamic),
                                         slotFolder(x.state, x.store, slot, dynamic),
                                         !x.ruleIs(Action::VolumeUnannounced));
        // A volume that could not be shown only leaves a note; the slot stays attached and the
        // command is not refused.
        if (volume.drive.empty()) {
            x.note = "no volume could be shown for slot " + std::to_string(slot);
        }
    }
}

// Both masks of an attach or detach request, and the reserved bytes between.
bool readMasks(Exchange& x, uint16_t* staticMask, uint16_t* dynamicMask) {
    // Bytes 7, 8, 11 and 12 must be zero; the static mask is read from byte 5 and the dynamic mask
    // from byte 9.
    if (x.in(7) || x.in(8) || x.in(11) || x.in(12)) {
        x.refuse(kInvalidField, "reserved bytes not zero");
        return false;
    }
    *staticMask = x.inSlots(5);
    *dynamicMask = x.inSlots(9);
    return true;
}

}  // namespace

uint16_t staticSlotMask(const ControllerState& state) {
    uint16_t mask = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (!state.staticSlots[slot].empty()) {
            mask |= static_cast<uint16_t>(1u << slot);
        }
    }
    return mask;
}

// Includes only partitions whose reported flag is set; createDynamicPartition clears it under
// BitmapUnchanged, so such a partition exists but is left out here.
uint16_t reportedDynamicMask(const ControllerState& state) {
    uint16_t mask = 0;
    for (const auto& [slot, partition] : state.dynamicSlots) {
        if (partition.reported) {
            mask |= static_cast<uint16_t>(1u << slot);
        }
    }
    return mask;
}

std::string slotFolder(const ControllerState& state, const ControllerStore& store, int slot,
                       bool dynamic) {
    return dynamic ? store.dynamicFolder(slot) : store.partitionFolder(state.staticSlots[slot]);
}

// Only slots set both in mask and in the attached mask are touched. The bit is cleared first, so a
// slot without a volume entry still ends detached. A drive is withdrawn only when one was
// presented, and erasing the entry also makes a pending presentLater give up.
void detachSlots(ControllerState& state, VolumePresenter& volumes, const ControllerStore& store,
                 uint16_t mask, bool dynamic) {
    uint16_t& attached = dynamic ? state.attachedDynamic : state.attachedStatic;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (!(mask & attached & (1u << slot))) {
            continue;
        }
        attached &= static_cast<uint16_t>(~(1u << slot));
        auto it = state.volumes.find(ControllerState::volumeKey(dynamic, slot));
        if (it == state.volumes.end()) {
            continue;
        }
        if (!it->second.drive.empty()) {
            volumes.withdraw(it->second.drive, slotFolder(state, store, slot, dynamic));
        }
        state.volumes.erase(it);
    }
}

// The last mask limits attached dynamic slots to reported ones, so an unreported partition stays
// hidden even while attached.
void partitionIndex(Exchange& x) {
    x.out16(3, x.state.sessionHandle);
    x.outSlots(5, staticSlotMask(x.state));
    x.outSlots(7, x.state.attachedStatic);
    x.outSlots(9, reportedDynamicMask(x.state));
    x.outSlots(11, x.state.attachedDynamic & reportedDynamicMask(x.state));
}

void partitionInfo(Exchange& x) {
    const uint8_t kind = x.in(5), slot = x.in(6);
    if ((kind != kStaticKind && kind != kDynamicKind) || x.in(7) || x.in(8)) {
        return x.refuse(kInvalidField, "bad partition kind or reserved bytes");
    }
    const bool dynamic = kind == kDynamicKind;
    // A slot at or past kSlotCount gets an empty name, which keeps labelOf from indexing
    // staticSlots past its end and leads to the refusal below.
    std::string name = slot < kSlotCount ? labelOf(x.state, slot, dynamic) : std::string();
    if (name.empty()) {
        return x.refuse(kInvalid, "no partition in slot " + std::to_string(slot));
    }
    if (x.ruleIs(Action::ReportName)) {
        name = x.rule->text;
    }
    x.out16(3, x.state.sessionHandle);
    x.out(5, kind);
    x.out(6, slot);
    // At most six name bytes go to bytes 7 to 12, so a longer name, including a ReportName text,
    // is cut to six characters.
    for (size_t i = 0; i < 6 && i < name.size(); ++i) {
        x.out(7 + i, static_cast<uint8_t>(name[i]));
    }
    uint16_t attached = dynamic ? x.state.attachedDynamic : x.state.attachedStatic;
    x.out(13, (attached >> slot) & 1);
}

void attachPartitions(Exchange& x) {
    uint16_t staticMask = 0, dynamicMask = 0;
    if (!readMasks(x, &staticMask, &dynamicMask)) {
        return;
    }
    if (!staticMask && !dynamicMask) {
        return x.refuse(kInvalidField, "no partition named");
    }
    // Every named slot is checked before any is attached, so a refused request attaches nothing:
    // static mask 0x0003 with only slot 0 defined names static slots [1] dynamic slots [].
    uint16_t unknownStatic = staticMask & ~staticSlotMask(x.state);
    uint16_t unknownDynamic = dynamicMask & ~existingDynamicMask(x.state);
    if (unknownStatic || unknownDynamic) {
        return x.refuse(kInvalid, "no partition in static slots [" + slotList(unknownStatic) +
                                      "] dynamic slots [" + slotList(unknownDynamic) + "]");
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (staticMask & (1u << slot)) {
            attachSlot(x, slot, false);
        }
        if (dynamicMask & (1u << slot)) {
            attachSlot(x, slot, true);
        }
    }
    x.out16(3, x.state.sessionHandle);
    x.outSlots(5, x.state.attachedStatic);
}

// Detaching what is not attached (or does not exist) is no error: a host
// starts from a clean state by detaching every slot of both kinds.
void detachPartitions(Exchange& x) {
    uint16_t staticMask = 0, dynamicMask = 0;
    if (!readMasks(x, &staticMask, &dynamicMask)) {
        return;
    }
    detachSlots(x.state, x.volumes, x.store, staticMask, false);
    detachSlots(x.state, x.volumes, x.store, dynamicMask, true);
    x.out16(3, x.state.sessionHandle);
    x.outSlots(5, x.state.attachedStatic);
}

void createDynamicPartition(Exchange& x) {
    const uint16_t units = x.in16(5);
    std::string name;
    // The name is read up to the first zero byte and is at most six bytes long: 'D','R','O','P',0
    // gives "DROP".
    for (size_t i = 7; i <= 12 && x.in(i); ++i) {
        name += static_cast<char>(x.in(i));
    }
    if (x.in(13) != kDynamicAttributes) {
        return x.refuse(kInvalidField, "unknown partition attributes");
    }
    if (units == 0 || name.empty()) {
        return x.refuse(kInvalidField, "no size or no name");
    }
    for (char c : name) {
        if (c < 0x21 || c > 0x7e) {
            return x.refuse(kInvalidField, "name is not printable");
        }
    }
    if (units > maxDynamicUnits(x.state)) {
        return x.refuse(kOverflow, std::to_string(units) + " units exceed the storage");
    }
    int slot = 0;
    while (slot < kDynamicSlots && x.state.dynamicSlots.count(slot)) {
        ++slot;
    }
    // The duplicate-name check runs before the free-slot check, so a duplicate name is refused
    // with kFailure even when every slot is taken.
    for (const auto& [existing, partition] : x.state.dynamicSlots) {
        if (partition.name == name) {
            return x.refuse(kFailure, "a dynamic partition " + name + " exists");
        }
    }
    if (slot == kDynamicSlots) {
        return x.refuse(kOverflow, "no free dynamic slot");
    }
    std::error_code ec;
    // Files left in this slot's folder by an earlier partition are removed first. The partition is
    // recorded only after the folder exists.
    fs::remove_all(x.store.dynamicFolder(slot), ec);
    fs::create_directories(x.store.dynamicFolder(slot), ec);
    if (ec) {
        return x.refuse(kFailure, "cannot make the partition folder");
    }
    x.state.dynamicSlots[slot] = DynamicPartition{name, units, !x.ruleIs(Action::BitmapUnchanged)};
    x.out16(3, x.state.sessionHandle);
    x.outSlots(5, reportedDynamicMask(x.state));
}

void deleteDynamicPartition(Exchange& x) {
    const uint16_t mask = x.inSlots(5);
    if (!mask || x.in(7) || x.in(8) || x.in(9) || x.in(10)) {
        return x.refuse(kInvalidField, "no partition named or reserved bytes set");
    }
    // Every named slot must exist and none may be attached before anything is deleted, so a
    // refused request deletes nothing.
    if (uint16_t unknown = mask & ~existingDynamicMask(x.state)) {
        return x.refuse(kInvalid, "no dynamic partition in slots [" + slotList(unknown) + "]");
    }
    if (mask & x.state.attachedDynamic) {
        return x.refuse(kPartitionsAttached, "still attached");
    }
    std::error_code ec;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (mask & (1u << slot)) {
            x.state.dynamicSlots.erase(slot);
            fs::remove_all(x.store.dynamicFolder(slot), ec);
            // Deleting the slot that updateSlot names also resets the update progress: updateSlot
            // becomes -1 and hashParts 0.
            if (x.state.updateSlot == slot) {
                x.state.updateSlot = -1;
                x.state.hashParts = 0;
            }
        }
    }
    x.out16(3, x.state.sessionHandle);
    x.outSlots(5, reportedDynamicMask(x.state));
}

}  // namespace tavisim
