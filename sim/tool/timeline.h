// `cpldrix-sim timeline`: the phases of a field run, read from its logs, as a
// picture (SVG) or a table. The phases come from the storage log (what the
// storage library logs at the start of each step, and the controller
// exchanges); the outcome from the last message of the component log and,
// when the package's ErrorCodes.xml lies beside the logs, its code.
//
// Extraction (extractTimeline) knows the logs; the two renderings know only
// the Timeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "field_log.h"

namespace simtool {

// A retry: an attempt that got a transport status and was sent again. A
// failure: a refusal, a lost transfer, a volume that never came, a line that
// says a step failed.
enum class MarkKind { kRetry, kFailure };

struct TimelineMark {
    MarkKind kind = MarkKind::kFailure;
    std::size_t line = 0;  // storage log line, from 1
    int64_t seconds = 0;   // since the first entry
    std::string reason;    // "completion code 0x01", "ESM_STATUS_CMD_TIMEOUT, sent again"
    std::string text;      // the log line as written
};

// One step of a lane; it lasts until the next step of the run starts (the
// log records when steps start, and they follow one another).
struct TimelineStep {
    std::string name;  // "attach", "secure copy", ...
    std::size_t line = 0;
    std::size_t endLine = 0;
    int64_t start = 0;  // seconds since the first entry
    int64_t end = 0;
};

// A row of the picture: "session", "batch N", "read-back", "end".
struct TimelineLane {
    std::string name;
    std::vector<TimelineStep> steps;
    std::vector<TimelineMark> marks;

    bool failed() const;
};

struct RunOutcome {
    bool known = false;       // false: no component log, or no message in it
    std::optional<int> code;  // from ErrorCodes.xml beside the logs
    std::string message;
    std::string describe() const;  // "0 The operation completed successfully."
};

struct Timeline {
    std::string firstStamp;  // of the first storage log entry
    int64_t length = 0;      // seconds from the first entry to the last
    std::size_t lastLine = 0;
    std::vector<TimelineLane> lanes;  // session first, then in the order they started
    RunOutcome outcome;

    // The failure with the lowest line number, or null.
    const TimelineMark* firstFailure() const;
    // The lane that holds `mark`.
    const TimelineLane* laneOf(const TimelineMark* mark) const;
};

// The phases of `logs` (which readFieldLogs accepted); `errorCodes` is the
// text of the package's ErrorCodes.xml, empty when there is none.
Timeline extractTimeline(const FieldLogs& logs, const std::string& errorCodes);

// The code of `message` in the error catalogue text `errorCodes`, if it holds it.
std::optional<int> catalogueCode(const std::string& errorCodes, const std::string& message);

// The picture: an SVG document.
std::string renderSvg(const Timeline& timeline);
// The table: one row per step, then the first failure.
std::string renderText(const Timeline& timeline);

}  // namespace simtool
