// Fault rules that make the controller misbehave on purpose. A scenario file
// holds one rule a line ('#' starts a comment):
//
//   REQUEST[@N[+]] ACTION [ARGUMENTS]
//
// REQUEST names what the rule watches: a storage sub-command by name
// (BeginKAVELSession, GetPartitionInfo, SecureKAVELUpdate, ...) or as 0xa2/N,
// Presence (0xAD), AccessState (0xAE), SystemInfo (TAVIPMGetSystemInfoParameter)
// or CPLDVersion (TAVIPMOEMGetCPLDVersion); names are not case-sensitive.
// @N picks the N-th occurrence of that request since the scenario was loaded
// (counted across processes), @N+ that one and every later one; without @ the
// rule applies to every occurrence. The first rule that applies wins.
//
// ACTION, for requests through TAVIPMCommand:
//   transport S1 [S2 ...]  occurrences N, N+1, ... get these transport
//                          statuses (with @N+ the last one repeats); 0 and 20
//                          answer normally, -1..22 otherwise carry nothing
//   completion C           answer completion code C without carrying it out
//   pending POLLS [FINAL]  carry it out, answer 2; the next POLLS GetKAVELStatus
//                          polls for this sub-command report 2 (running), then
//                          FINAL (default: the command's own outcome); a FINAL
//                          that is a failure leaves the command undone
//   processing             carry it out, answer 0xFF; polls report the outcome
//   no-transfer            TAVIPMCommand returns 0 and leaves the block alone
//   report-name NAME       GetPartitionInfo: answer NAME as the partition name
//   bitmap-unchanged       CreateDynamicPartition: the new partition is left out
//                          of the partition index, so the bitmap seems unchanged
//   volume late MS         AttachPartitions: the volume appears MS ms later
//   volume never           AttachPartitions: the volume never appears
//   corrupt [TEXT]         SecureKAVELUpdate: damage the drop-box piece of the
//                          first copied file whose destination contains TEXT;
//                          its digest no longer fits and the update is refused
//   damage [TEXT]          SecureKAVELUpdate: after applying, damage the first
//                          copied file whose destination contains TEXT (the
//                          controller does not notice; a read-back does)
//   hold FILE              carry it out and answer it, but hand the answer
//                          back only once FILE exists in the controller's
//                          folder (FILE.held appears while it waits; after
//                          ten minutes the answer goes back anyway): a test
//                          stops a run at a request of its choosing
// and for SystemInfo and CPLDVersion:
//   fail [STATUS]          set the status (default 1) and return no block
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavisim {

enum class Action {
    Transport,
    Completion,
    Pending,
    Processing,
    NoTransfer,
    ReportName,
    BitmapUnchanged,
    VolumeLate,
    VolumeNever,
    VolumeUnannounced,
    Corrupt,
    Damage,
    Hold,
    Fail,
};

struct Rule {
    std::string selector;  // canonical request key, see selectorFor
    unsigned first = 1;
    bool onwards = true;
    Action action = Action::Completion;
    std::vector<int32_t> transports;
    uint8_t code = 0;    // completion
    unsigned count = 0;  // polls, milliseconds
    std::optional<uint8_t> finalStatus;
    int32_t status = 1;  // fail
    std::string text;    // report-name, corrupt, damage, hold
    std::string line;    // as written, for the request log
};

// A rule that applies to one occurrence, with the transport status it picks.
struct Match {
    const Rule* rule = nullptr;
    int32_t transport = 0;
};

class Scenario {
  public:
    static std::optional<Scenario> parse(const std::string& text, std::string* error);

    Match match(const std::string& selector, unsigned occurrence) const;
    bool empty() const { return rules_.empty(); }

  private:
    std::vector<Rule> rules_;
};

// Canonical keys: "presence", "accessstate", "a2/N", "systeminfo", "cpldversion".
std::string selectorFor(uint8_t command, uint8_t subCommand);
// Maps a REQUEST as written to its key; false for an unknown name.
bool canonicalSelector(const std::string& written, std::string* key);

}  // namespace tavisim
