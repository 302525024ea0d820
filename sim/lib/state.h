// Everything the controller remembers between requests, and between the
// processes that load it: facts about the machine, the open session, the
// dynamic partitions, what is attached and the progress of a secure update.
// Stored as "key=value" lines in state.txt of the controller folder.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavisim {

constexpr int kSlotCount = 16;  // bits of a 16-bit slot mask

struct DynamicPartition {
    std::string name;
    uint16_t units = 0;    // size in 32 KiB units
    bool reported = true;  // false: hidden from the partition index (scenario)
};

// A sub-command's status as GetKAVELStatus reports it.
struct CommandStatus {
    uint8_t status = 0;       // 0 done, 2 running, other failed
    unsigned pollsLeft = 0;   // polls still answered "running"
    uint8_t finalStatus = 0;  // reported once the running polls are used up
};

// Where an attached partition's volume is (or will be) on the host.
struct Volume {
    std::string drive;  // drive letter, empty while not (yet) present
    std::string mode;   // "" normal, "late", "never"
};

// How far a replay of a logged controller (replay.h) has come.
struct ReplayProgress {
    unsigned next = 0;      // logged request the next one must match, from 0
    unsigned attempt = 0;   // answers of that request already given
    bool diverged = false;  // the program left the log: the controller answers for itself
};

struct ControllerState {
    // Machine facts.
    uint8_t presenceKind = 0;
    uint8_t accessState = 0;
    uint8_t generation = 0x10;
    uint32_t maxDynamicSize = 0;  // largest drop box in bytes; 0: as the generation allows
    std::array<uint8_t, 3> cpldVersion{1, 0, 5};
    std::array<std::string, kSlotCount> staticSlots;  // empty: no partition

    // Session.
    uint16_t sessionHandle = 0;  // 0: none open
    uint16_t sessionTimeout = 0;
    uint8_t sessionKind = 0;     // sub-command that opened it
    int64_t sessionLastUse = 0;  // milliseconds since the epoch
    uint16_t nextHandle = 0x1a;

    // Partitions.
    std::map<int, DynamicPartition> dynamicSlots;
    uint16_t attachedStatic = 0;            // bit i = slot i
    uint16_t attachedDynamic = 0;           // bit i = slot i
    std::map<std::string, Volume> volumes;  // "static.3" / "dynamic.0"

    // Secure update in progress.
    int updateSlot = -1;  // dynamic slot announced, -1 none
    unsigned hashParts = 0;
    std::string digest;
    unsigned updateCount = 0;
    // The file the last secure update ended with when that was a filecopy or
    // fileappend: only it may be continued by a fileappend, under its order.
    std::string appendDestination;
    std::string appendOrder;

    std::map<int, CommandStatus> statuses;        // by sub-command
    std::map<std::string, unsigned> occurrences;  // scenario counters by selector
    uint64_t sequence = 0;                        // request-log sequence number
    ReplayProgress replay;
    std::vector<std::string> tasks;  // registered task records, files under tasks/

    static ControllerState healthy();
    static std::optional<ControllerState> parse(const std::string& text);
    std::string serialize() const;

    static std::string volumeKey(bool dynamic, int slot);
};

std::string versionText(const std::array<uint8_t, 3>& version);
bool parseVersion(const std::string& text, std::array<uint8_t, 3>* version);

}  // namespace tavisim
