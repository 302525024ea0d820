// A logged controller, followed request by request. `cpldrix-sim replay`
// reads a field run's storage log and leaves its controller exchanges in
// replay.txt of the controller's folder; from then on the controller answers
// each request the program sends with the bytes and transport outcome the
// logged controller gave, as long as the request is the logged one. What the
// program needs besides the answers (the drop box, the volumes, the files a
// read-back finds) comes from the simulator's own model: a request whose
// logged answer says it was carried out is carried out on the model too.
// The first request that differs from the log ends the replay: it and every
// later one are answered by the model alone, and replay-report.txt records
// where it happened.
//
// replay.txt, one item a line:
//
//   source PATH                 the storage log it came from
//   system-info fail STATUS     TAVIPMGetSystemInfoParameter failed so
//   cpld-version fail STATUS    TAVIPMOEMGetCPLDVersion failed so
//   request LINE carry|skip NAME HEX
//   volume never|unannounced|late MS    of the request before (an attach)
//   damage PATH                 of the request before (a secure update)
//   answer LINE no-transfer
//   answer LINE TRANSPORT HEX
//
// LINE is the request's or answer's line in the storage log, NAME the
// sub-command name ("-" for the plain commands), HEX the bytes from offset 32
// as lower-case hex digits without spaces. `carry` marks a request the logged
// controller carried out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scenario.h"
#include "state.h"

namespace tavisim {

struct ReplayAnswer {
    std::size_t line = 0;
    bool transferred = true;
    int32_t transport = 0;
    std::vector<uint8_t> bytes;
};

struct ReplayRequest {
    std::size_t line = 0;
    bool carry = false;
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<ReplayAnswer> answers;  // one per attempt, in order
    // How the volume of an attach came: a scenario action of the volume kind
    // (VolumeNever, VolumeLate, VolumeUnannounced), or none.
    std::optional<Action> volume;
    unsigned volumeMs = 0;
    // A secure update after which the logged read-back found this file (a
    // path in the partition) different from what was sent: the model damages
    // it as it applies the update.
    std::string damage;
};

struct ReplayPlan {
    std::string source;
    std::optional<int32_t> systemInfoFailure;
    std::optional<int32_t> cpldVersionFailure;
    std::vector<ReplayRequest> requests;

    static std::optional<ReplayPlan> parse(const std::string& text, std::string* error);
    std::string serialize() const;
};

// Where the program left the log: the request's number (from 1), the logged
// bytes (none when the log had no more requests) and the bytes sent.
struct ReplayDivergence {
    unsigned request = 0;
    std::size_t line = 0;  // the logged request's line, 0 when there was none
    std::vector<uint8_t> logged;
    std::vector<uint8_t> actual;

    static std::optional<ReplayDivergence> parse(const std::string& text);
    std::string serialize() const;
};

// What the controller does with one request while a plan is loaded.
struct ReplayStep {
    enum class Kind { kModel, kFollow, kDiverge };
    Kind kind = Kind::kModel;
    const ReplayRequest* request = nullptr;
    const ReplayAnswer* answer = nullptr;
    bool carryOut = false;  // the model carries the request out (its last answer)
    ReplayDivergence divergence;
};

// Matches `actual` (the request's bytes from offset 32) against the plan and
// moves `progress` on.
ReplayStep followReplay(const ReplayPlan& plan, ReplayProgress& progress,
                        const std::vector<uint8_t>& actual);

std::string compactHex(const std::vector<uint8_t>& bytes);
bool parseCompactHex(const std::string& text, std::vector<uint8_t>* bytes);

}  // namespace tavisim
