// Presence, access state, session begin/end and the status poll.
#include <filesystem>

#include "exchange.h"
#include "platform.h"

namespace tavisim {
namespace {

// Access states that keep a session from starting: 0 is open and 2 (the
// recovery state) still lets a host in; anything else disables the storage.
bool accessAllowsSession(uint8_t accessState) {
    return accessState == 0 || accessState == 2;
}

}  // namespace

void presence(Exchange& x) {
    x.out(3, x.state.presenceKind);
}

void accessState(Exchange& x) {
    x.out(3, x.state.accessState);
}

bool sessionOpen(ControllerState& state, const ControllerStore& store, VolumePresenter& volumes) {
    if (state.sessionHandle == 0) {
        return false;
    }
    int64_t idle = nowMilliseconds() - state.sessionLastUse;
    if (state.sessionTimeout != 0 && idle > int64_t(state.sessionTimeout) * 1000) {
        closeSession(state, store, volumes);
        return false;
    }
    return true;
}

// Closing a session takes away whatever it left behind: host access to the
// partitions, the temporary partitions, an unfinished secure update.
void closeSession(ControllerState& state, const ControllerStore& store, VolumePresenter& volumes) {
    detachSlots(state, volumes, store, state.attachedStatic, false);
    detachSlots(state, volumes, store, state.attachedDynamic, true);
    std::error_code ec;
    for (const auto& [slot, partition] : state.dynamicSlots) {
        std::filesystem::remove_all(store.dynamicFolder(slot), ec);
    }
    state.dynamicSlots.clear();
    state.sessionHandle = 0;
    state.updateSlot = -1;
    state.hashParts = 0;
    state.digest.clear();
}

void beginSession(Exchange& x) {
    const bool extended = x.in(2) == kBeginSessionExtended;
    if (x.in(3) != (extended ? 2 : 0)) {
        return x.refuse(kInvalidField, "session flag byte does not fit the sub-command");
    }
    if (sessionOpen(x.state, x.store, x.volumes)) {
        return x.refuse(kSessionInProgress, "a session is open");
    }
    if (!accessAllowsSession(x.state.accessState)) {
        return x.refuse(kStorageDisabled, "access state refuses sessions");
    }
    uint16_t handle = x.state.nextHandle ? x.state.nextHandle : 1;
    x.state.nextHandle = static_cast<uint16_t>(handle + 1);
    x.state.sessionHandle = handle;
    x.state.sessionTimeout = x.in16(4);
    x.state.sessionKind = x.in(2);
    x.state.sessionLastUse = nowMilliseconds();
    x.out16(3, handle);
}

void endSession(Exchange& x) {
    closeSession(x.state, x.store, x.volumes);
    x.out16(3, 0);
}

// Reports how a sub-command went: 0 done, 2 still running, other failed. A
// pending command answers "running" for as many polls as its rule says.
void commandStatus(Exchange& x) {
    if (x.in(6) != 0 || x.in(7) != 0) {
        return x.refuse(kInvalidField, "reserved bytes not zero");
    }
    CommandStatus& c = x.state.statuses[x.in(5)];
    if (c.status == kPending) {
        if (c.pollsLeft > 0) {
            --c.pollsLeft;
        } else {
            c.status = c.finalStatus;
        }
    }
    x.out16(3, x.state.sessionHandle);
    x.out(5, c.status);
}

}  // namespace tavisim
