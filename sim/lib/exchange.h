// One request being answered: what the handlers of the commands see and fill.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "scenario.h"
#include "state.h"
#include "store.h"
#include "volumes.h"
#include "wire.h"

namespace tavisim {

struct Exchange {
    Exchange(ControllerState& s, const ControllerStore& st, VolumePresenter& v,
             const std::array<uint8_t, kBlockSize>& b, const Rule* r)
        : state(s), store(st), volumes(v), block(b), rule(r) {}

    ControllerState& state;
    const ControllerStore& store;
    VolumePresenter& volumes;
    const std::array<uint8_t, kBlockSize>& block;  // the request as it was sent
    const Rule* rule;                              // scenario rule for this request, or null

    uint8_t completion = kSuccess;
    std::array<uint8_t, kBlockSize - kNetFn> response{};  // answer bytes from offset 32
    std::string note;

    // Byte i of the request counted from offset 32 (0 = network function).
    uint8_t in(size_t i) const { return block[kNetFn + i]; }
    uint16_t in16(size_t i) const { return readLe16(&block[kNetFn + i]); }
    uint16_t inSlots(size_t i) const { return readSlotMask(&block[kNetFn + i]); }
    void out(size_t i, uint8_t value) { response[i] = value; }
    void out16(size_t i, uint16_t value) { writeLe16(&response[i], value); }
    void outSlots(size_t i, uint16_t mask) { writeSlotMask(&response[i], mask); }

    // Refuses the request: completion code and the reason for the log.
    void refuse(uint8_t code, std::string why) {
        completion = code;
        note = std::move(why);
    }
    bool ruleIs(Action action) const { return rule && rule->action == action; }
};

// Handlers of the storage sub-commands and the two plain commands.
void presence(Exchange& x);
void accessState(Exchange& x);
void beginSession(Exchange& x);
void endSession(Exchange& x);
void commandStatus(Exchange& x);
void partitionIndex(Exchange& x);
void partitionInfo(Exchange& x);
void attachPartitions(Exchange& x);
void detachPartitions(Exchange& x);
void createDynamicPartition(Exchange& x);
void deleteDynamicPartition(Exchange& x);
void secureUpdate(Exchange& x);

// Session bookkeeping shared by the handlers.
bool sessionOpen(ControllerState& state, const ControllerStore& store, VolumePresenter& volumes);
void closeSession(ControllerState& state, const ControllerStore& store, VolumePresenter& volumes);

// Partition bookkeeping shared by the handlers.
uint16_t staticSlotMask(const ControllerState& state);
uint16_t reportedDynamicMask(const ControllerState& state);
// Detaches the slots of `mask`; their volumes disappear.
void detachSlots(ControllerState& state, VolumePresenter& volumes, const ControllerStore& store,
                 uint16_t mask, bool dynamic);
// Folder that an attached slot shows to the host.
std::string slotFolder(const ControllerState& state, const ControllerStore& store, int slot,
                       bool dynamic);

}  // namespace tavisim
