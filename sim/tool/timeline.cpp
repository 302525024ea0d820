#include "timeline.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "commands.h"

namespace simtool {

namespace fs = std::filesystem;

// --- the run's phases, from the logs ---------------------------------------------

namespace {

const char* const kSessionLane = "session";
const char* const kReadBackLane = "read-back";
const char* const kEndLane = "end";

std::string firstLine(const std::string& message) {
    return message.substr(0, message.find('\n'));
}

std::string lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xffu);
    return text;
}

// An attach or detach request names static partitions in bytes 5-6 and
// dynamic ones (the drop box) in bytes 9-10.
bool namesStaticPartition(const std::vector<uint8_t>& request) {
    return request.size() > 6 && (request[5] != 0 || request[6] != 0);
}

// Walks the storage log once and opens lanes and steps where the storage
// library logs the start of a step.
class PhaseReader {
  public:
    explicit PhaseReader(const FieldLogs& logs) : logs_(logs) {
        for (const LoggedExchange& x : logs.exchanges) {
            requests_[x.line] = &x;
        }
        lanes_.push_back({kSessionLane, {}, {}});
    }

    std::vector<TimelineLane> read() {
        for (const StorageEntry& entry : logs_.storage) {
            auto request = requests_.find(entry.line);
            if (request != requests_.end()) {
                onRequest(entry, *request->second);
            } else {
                onEntry(entry);
            }
        }
        return std::move(lanes_);
    }

  private:
    TimelineLane& current() { return lanes_.back(); }
    bool inLane(const char* prefix) const {
        return lanes_.size() > 1 && lanes_.back().name.starts_with(prefix);
    }
    bool inBatch() const { return inLane("batch "); }
    bool inStaging() const { return inBatch() || inLane(kReadBackLane); }
    const std::string& currentStep() const {
        static const std::string none;
        return lanes_.back().steps.empty() ? none : lanes_.back().steps.back().name;
    }
    bool laneHasStep(const std::string& name) const {
        for (const TimelineStep& step : lanes_.back().steps) {
            if (step.name == name) {
                return true;
            }
        }
        return false;
    }

    void openLane(const std::string& name) { lanes_.push_back({name, {}, {}}); }
    void openBatch() { openLane("batch " + std::to_string(++batches_)); }
    void startStep(const std::string& name, const StorageEntry& entry) {
        TimelineStep step;
        step.name = name;
        step.line = entry.line;
        current().steps.push_back(step);
    }

    void onRequest(const StorageEntry& entry, const LoggedExchange& x) {
        const std::string& name = x.name;
        if (name == "CreateDynamicPartition") {
            openBatch();
            startStep("create drop box", entry);
        } else if (name == "AttachPartitions") {
            onAttach(entry, x);
        } else if (name == "DetachPartitions" && inStaging()) {
            startStep("detach", entry);
        } else if (name == "SecureKAVELUpdate" && inBatch() && currentStep() != "secure copy") {
            startStep("secure copy", entry);
        } else if (name == "GetKAVELStatus" && inStaging() && currentStep() != "status polls") {
            startStep("status polls", entry);
        } else if (name == "DeleteDynamicPartition" && inStaging()) {
            startStep("delete drop box", entry);
        } else if (name == "EndKAVELSession") {
            openLane(kEndLane);
            startStep("end session", entry);
            cleanupDue_ = true;
        }
    }

    // KAV022 attached is the read-back; the drop box attached again after a
    // batch went out is the next batch through the same drop box.
    void onAttach(const StorageEntry& entry, const LoggedExchange& x) {
        if (namesStaticPartition(x.request)) {
            openLane(kReadBackLane);
        } else if (!inBatch() || laneHasStep("attach")) {
            openBatch();
        }
        startStep("attach", entry);
    }

    void onEntry(const StorageEntry& entry) {
        const std::string& m = entry.message;
        if (cleanupDue_ && entry.module != "IPMIRequest" && entry.module != "EndKavelSession") {
            cleanupDue_ = false;
            startStep("cleanup", entry);
        } else if (!inStaging()) {
            return;
        } else if (entry.module == "CalculateKavelPartitionSize" && currentStep() == "attach" &&
                   m.starts_with("Looking for volume:")) {
            // Only the first lookup after an attach waits; the read-back
            // looks again and finds the volume the attach already found.
            startStep("volume wait", entry);
        } else if (entry.module == "CompleteCopyFile" && m == "Dynamic Partition Mount Point: ") {
            startStep("copy", entry);
        } else if (entry.module == "VerifyCopyFiles" &&
                   m == "Dynamic Partition Mount Point found") {
            startStep("read back", entry);
        } else if (entry.module == "psu" && m.starts_with("Syncing ") && currentStep() != "flush") {
            startStep("flush", entry);
        }
    }

    const FieldLogs& logs_;
    std::map<std::size_t, const LoggedExchange*> requests_;
    std::vector<TimelineLane> lanes_;
    unsigned batches_ = 0;
    bool cleanupDue_ = false;
};

// Lines of the storage log that name a failure in words. The request layer's
// own lines are judged from the exchanges instead (its "MORVEC returned
// FAILURE" repeats the completion code already marked).
std::optional<std::string> failureInWords(const StorageEntry& entry) {
    if (entry.module == "IPMIRequest") {
        return std::nullopt;
    }
    const std::string text = lowered(firstLine(entry.message));
    // The end of the device list a volume lookup walks, in every run.
    if (text.find("error_no_more_items") != std::string::npos) {
        return std::nullopt;
    }
    if (entry.module == "NotificationThread" && text.find("timed out") != std::string::npos) {
        return "the volume did not appear";
    }
    if (entry.module == "PollKavelCmdComplete" && text.starts_with("subcmdstatus: ")) {
        const std::string status = text.substr(14);
        if (status != "00" && status != "02") {
            return "the controller reports status 0x" + status;
        }
        return std::nullopt;
    }
    if (text.find("failed") != std::string::npos || text.find("failure") != std::string::npos) {
        return "the log reports a failure";
    }
    return std::nullopt;
}

class MarkReader {
  public:
    explicit MarkReader(const FieldLogs& logs) : logs_(logs) {
        for (std::size_t i = 0; i < logs.storage.size(); ++i) {
            index_[logs.storage[i].line] = i;
        }
    }

    std::vector<TimelineMark> read() {
        for (const LoggedExchange& x : logs_.exchanges) {
            exchangeMarks(x);
        }
        for (const StorageEntry& entry : logs_.storage) {
            if (auto reason = failureInWords(entry)) {
                add(MarkKind::kFailure, entry.line, *reason);
            }
        }
        std::sort(marks_.begin(), marks_.end(),
                  [](const TimelineMark& a, const TimelineMark& b) { return a.line < b.line; });
        return std::move(marks_);
    }

  private:
    void exchangeMarks(const LoggedExchange& x) {
        const std::string what = x.name.empty() ? "the request" : x.name;
        for (std::size_t i = 0; i < x.attempts.size(); ++i) {
            const LoggedAttempt& a = x.attempts[i];
            const bool last = i + 1 == x.attempts.size();
            if (!a.transferred) {
                add(MarkKind::kFailure, a.line, what + ": nothing transferred");
            } else if (a.transport != 0 && a.transport != 20) {
                const std::string status =
                    a.transportName.empty() ? std::to_string(a.transport) : a.transportName;
                add(last ? MarkKind::kFailure : MarkKind::kRetry, statusLine(a),
                    what + ": transport status " + status + (last ? "" : ", sent again"));
            } else if (a.response.size() > 2 && a.response[2] != 0 && a.response[2] != 2 &&
                       a.response[2] != 0xff) {
                add(MarkKind::kFailure, a.line,
                    what + ": completion code " + hexByte(a.response[2]));
            }
        }
    }

    // The transport status is logged on the line after the response.
    std::size_t statusLine(const LoggedAttempt& a) const {
        auto at = index_.find(a.line);
        if (at != index_.end() && at->second + 1 < logs_.storage.size() &&
            logs_.storage[at->second + 1].message == a.transportName) {
            return logs_.storage[at->second + 1].line;
        }
        return a.line;
    }

    void add(MarkKind kind, std::size_t line, const std::string& reason) {
        TimelineMark mark;
        mark.kind = kind;
        mark.line = line;
        mark.reason = reason;
        marks_.push_back(mark);
    }

    const FieldLogs& logs_;
    std::map<std::size_t, std::size_t> index_;
    std::vector<TimelineMark> marks_;
};

// Each step lasts until the next one of the run starts; the last until the
// last entry.
void closeSteps(std::vector<TimelineLane>& lanes, std::size_t firstLine, std::size_t lastLine) {
    std::vector<TimelineStep*> steps;
    for (std::size_t i = 1; i < lanes.size(); ++i) {
        for (TimelineStep& step : lanes[i].steps) {
            steps.push_back(&step);
        }
    }
    std::sort(steps.begin(), steps.end(),
              [](const TimelineStep* a, const TimelineStep* b) { return a->line < b->line; });
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i]->endLine = i + 1 < steps.size() ? steps[i + 1]->line : lastLine;
    }
    TimelineStep session;
    session.name = kSessionLane;
    session.line = firstLine;
    session.endLine = lastLine;
    lanes.front().steps.push_back(session);
}

// A mark belongs to the lane of the step running at its line, else (before
// the first step) to the session.
void placeMarks(std::vector<TimelineLane>& lanes, std::vector<TimelineMark> marks) {
    for (TimelineMark& mark : marks) {
        TimelineLane* owner = &lanes.front();
        std::size_t latest = 0;
        for (std::size_t i = 1; i < lanes.size(); ++i) {
            for (const TimelineStep& step : lanes[i].steps) {
                if (step.line <= mark.line && step.line >= latest) {
                    latest = step.line;
                    owner = &lanes[i];
                }
            }
        }
        owner->marks.push_back(std::move(mark));
    }
}

// The outcome is the last message the driver logged: the error catalogue's
// text for the run's status ("..\..\src\Pelvane:147:The operation ...").
std::optional<std::string> outcomeMessage(const std::vector<std::string>& component) {
    for (auto it = component.rbegin(); it != component.rend(); ++it) {
        const std::size_t tagEnd = it->find(':');
        if (tagEnd == std::string::npos ||
            it->substr(0, tagEnd).find("Pelvane") == std::string::npos) {
            continue;
        }
        const std::size_t lineEnd = it->find(':', tagEnd + 1);
        if (lineEnd != std::string::npos) {
            return it->substr(lineEnd + 1);
        }
    }
    return std::nullopt;
}

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

std::string attributeText(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

}  // namespace

std::optional<int> catalogueCode(const std::string& errorCodes, const std::string& message) {
    if (errorCodes.empty() || message.empty()) {
        return std::nullopt;
    }
    std::unique_ptr<xmlDoc, XmlDocFree> doc(
        xmlReadMemory(errorCodes.data(), static_cast<int>(errorCodes.size()), "ErrorCodes.xml",
                      nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    for (const xmlNode* n = root ? root->children : nullptr; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE ||
            xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>("ErrorCode")) != 0 ||
            attributeText(n, "Discription") != message) {
            continue;
        }
        // The driver compares codes as text: only plain digits name one.
        const std::string code = attributeText(n, "CodeNo");
        if (!code.empty() && code.size() < 10 &&
            code.find_first_not_of("0123456789") == std::string::npos) {
            return std::stoi(code);
        }
    }
    return std::nullopt;
}

Timeline extractTimeline(const FieldLogs& logs, const std::string& errorCodes) {
    Timeline t;
    if (logs.storage.empty()) {
        return t;
    }
    const StorageEntry& first = logs.storage.front();
    t.firstStamp = first.stamp;
    t.length = logs.storage.back().seconds - first.seconds;
    t.lastLine = logs.storage.back().line;
    t.lanes = PhaseReader(logs).read();
    closeSteps(t.lanes, first.line, t.lastLine);

    std::map<std::size_t, int64_t> seconds;
    std::map<std::size_t, const std::string*> text;
    for (const StorageEntry& entry : logs.storage) {
        seconds[entry.line] = entry.seconds - first.seconds;
        text[entry.line] = &entry.text;
    }
    std::vector<TimelineMark> marks = MarkReader(logs).read();
    for (TimelineMark& mark : marks) {
        mark.seconds = seconds[mark.line];
        mark.text = *text[mark.line];
    }
    placeMarks(t.lanes, std::move(marks));
    for (TimelineLane& lane : t.lanes) {
        for (TimelineStep& step : lane.steps) {
            step.start = seconds[step.line];
            step.end = seconds[step.endLine];
        }
    }
    if (auto message = outcomeMessage(logs.component)) {
        t.outcome.known = true;
        t.outcome.message = *message;
        t.outcome.code = catalogueCode(errorCodes, *message);
    }
    return t;
}

bool TimelineLane::failed() const {
    return std::any_of(marks.begin(), marks.end(),
                       [](const TimelineMark& m) { return m.kind == MarkKind::kFailure; });
}

std::string RunOutcome::describe() const {
    if (!known) {
        return "unknown (no component log with the run's message)";
    }
    return (code ? std::to_string(*code) + " " : std::string()) + message;
}

const TimelineMark* Timeline::firstFailure() const {
    const TimelineMark* first = nullptr;
    for (const TimelineLane& lane : lanes) {
        for (const TimelineMark& mark : lane.marks) {
            if (mark.kind == MarkKind::kFailure && (first == nullptr || mark.line < first->line)) {
                first = &mark;
            }
        }
    }
    return first;
}

const TimelineLane* Timeline::laneOf(const TimelineMark* mark) const {
    for (const TimelineLane& lane : lanes) {
        for (const TimelineMark& held : lane.marks) {
            if (&held == mark) {
                return &lane;
            }
        }
    }
    return nullptr;
}

// --- the table -------------------------------------------------------------------

namespace {

std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string rightAligned(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string lineRange(const TimelineStep& step) {
    return std::to_string(step.line) + "-" + std::to_string(step.endLine);
}

}  // namespace

std::string renderText(const Timeline& t) {
    std::ostringstream out;
    out << "outcome: " << t.outcome.describe() << "\n"
        << "run: from " << t.firstStamp << ", " << t.length << " s\n\n"
        << padded("lane", 11) << padded("step", 17) << rightAligned("start (s)", 10)
        << rightAligned("duration (s)", 14) << "  lines\n";
    std::vector<std::size_t> retries;
    for (const TimelineLane& lane : t.lanes) {
        for (const TimelineStep& step : lane.steps) {
            out << padded(lane.name, 11) << padded(step.name, 17)
                << rightAligned(std::to_string(step.start), 10)
                << rightAligned(std::to_string(step.end - step.start), 14) << "  "
                << lineRange(step) << "\n";
        }
        for (const TimelineMark& mark : lane.marks) {
            if (mark.kind == MarkKind::kRetry) {
                retries.push_back(mark.line);
            }
        }
    }
    out << "\nretries: " << retries.size();
    for (std::size_t i = 0; i < retries.size(); ++i) {
        out << (i == 0 ? " (lines " : ", ") << retries[i] << (i + 1 == retries.size() ? ")" : "");
    }
    out << "\n";
    const TimelineMark* failure = t.firstFailure();
    if (failure == nullptr) {
        out << "first failure: none\n";
    } else {
        out << "first failure: line " << failure->line << " (" << t.laneOf(failure)->name << ", "
            << failure->seconds << " s): " << failure->reason << "\n"
            << "  " << failure->text << "\n";
    }
    return out.str();
}

// --- the picture -----------------------------------------------------------------

namespace {

constexpr double kLabelWidth = 110;
constexpr double kRightMargin = 30;
constexpr double kTop = 78;
constexpr double kLaneHeight = 26;
constexpr double kLaneGap = 10;
constexpr double kTimeWidth = 900;  // what a second is worth is fitted to this
constexpr double kMinStepWidth = 14;
constexpr double kMinWidth = 1180;  // the legend's

// Text for XML content and attributes. The log's code page is the host's
// (the Windows build writes ANSI), so bytes beyond ASCII are not known to be
// UTF-8 and are shown as '?', as are control characters XML does not allow.
std::string xmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += (byte < 0x20 && c != '\t') || byte >= 0x80 ? '?' : c;
        }
    }
    return out;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string idOf(const std::string& name) {
    std::string id;
    for (char c : name) {
        id += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    }
    return id;
}

// The steps in the order a batch goes through them, with their colours; the
// legend lists them so, since most bars are too narrow for their names.
const std::vector<std::pair<const char*, const char*>>& stepColours() {
    static const std::vector<std::pair<const char*, const char*>> colours = {
        {"create drop box", "#8fb3de"}, {"attach", "#a6cee3"},
        {"volume wait", "#fdd49e"},     {"copy", "#b2df8a"},
        {"flush", "#cab2d6"},           {"detach", "#6fa8a0"},
        {"secure copy", "#1f78b4"},     {"status polls", "#e7ba52"},
        {"delete drop box", "#5b7fa8"}, {"read back", "#33a02c"},
        {"end session", "#9a9a9a"},     {"cleanup", "#cfcfcf"},
    };
    return colours;
}

const char* stepColour(const std::string& step) {
    for (const auto& [name, colour] : stepColours()) {
        if (step == name) {
            return colour;
        }
    }
    return "#d9dee7";  // the session
}

void legend(std::ostream& svg, double y) {
    svg << "<g class=\"legend\">\n";
    double x = 8;
    for (const auto& [name, colour] : stepColours()) {
        svg << "<rect x=\"" << number(x) << "\" y=\"" << number(y - 9) << "\" width=\"10\" "
            << "height=\"10\" fill=\"" << colour << "\"/><text x=\"" << number(x + 13) << "\" y=\""
            << number(y) << "\" fill=\"#333\">" << name << "</text>\n";
        x += 20 + 6.6 * static_cast<double>(std::string(name).size());
    }
    svg << "<polygon points=\"" << number(x + 5) << "," << number(y - 10) << " " << number(x + 10)
        << "," << number(y - 4) << " " << number(x + 5) << "," << number(y + 2) << " " << number(x)
        << "," << number(y - 4) << "\" fill=\"#e31a1c\"/><text x=\"" << number(x + 14) << "\" y=\""
        << number(y) << "\" fill=\"#333\">failure</text>\n";
    x += 70;
    svg << "<circle cx=\"" << number(x + 5) << "\" cy=\"" << number(y - 4)
        << "\" r=\"5\" fill=\"#ff7f00\"/><text x=\"" << number(x + 14) << "\" y=\"" << number(y)
        << "\" fill=\"#333\">retry</text>\n"
        << "</g>\n";
}

// Time across, in seconds since the first entry. The stamps have whole
// seconds and many steps share one, so a second that holds more starts than
// fit is widened until each gets kMinStepWidth; the order of the log is kept
// and every whole second still has its tick.
class TimeScale {
  public:
    explicit TimeScale(const Timeline& t) {
        perSecond_ =
            std::clamp(kTimeWidth / static_cast<double>(std::max<int64_t>(t.length, 1)), 2.0, 60.0);
        std::map<std::size_t, int64_t> points;  // line -> second
        for (const TimelineLane& lane : t.lanes) {
            for (const TimelineStep& step : lane.steps) {
                points[step.line] = step.start;
                points[step.endLine] = step.end;
            }
            for (const TimelineMark& mark : lane.marks) {
                points[mark.line] = mark.seconds;
            }
        }
        std::map<int64_t, std::vector<std::size_t>> bySecond;
        for (const auto& [line, second] : points) {
            bySecond[second].push_back(line);
        }
        double x = kLabelWidth;
        for (int64_t s = 0; s <= t.length; ++s) {
            secondX_.push_back(x);
            const std::vector<std::size_t>& lines = bySecond[s];
            const double width =
                std::max(perSecond_, kMinStepWidth * static_cast<double>(lines.size()));
            for (std::size_t k = 0; k < lines.size(); ++k) {
                lineX_[lines[k]] =
                    x + width * static_cast<double>(k) / static_cast<double>(lines.size());
            }
            x += width;
        }
        end_ = x;
    }

    double at(std::size_t line) const {
        auto it = lineX_.find(line);
        return it == lineX_.end() ? kLabelWidth : it->second;
    }
    double second(int64_t s) const { return secondX_[static_cast<std::size_t>(s)]; }
    double end() const { return end_; }
    // Seconds between labelled ticks, so that labels stay apart.
    int64_t labelEvery() const {
        for (int64_t step : {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600}) {
            if (perSecond_ * static_cast<double>(step) >= 36) {
                return step;
            }
        }
        return 7200;
    }

  private:
    double perSecond_ = 1;
    std::vector<double> secondX_;
    std::map<std::size_t, double> lineX_;
    double end_ = kLabelWidth;
};

void axis(std::ostream& svg, const Timeline& t, const TimeScale& scale, double bottom) {
    svg << "<g class=\"axis\" stroke=\"#999\">\n";
    const int64_t every = scale.labelEvery();
    for (int64_t s = 0; s <= t.length; ++s) {
        const double x = scale.second(s);
        const bool labelled = s % every == 0;
        svg << "<line x1=\"" << number(x) << "\" y1=\"" << number(kTop - (labelled ? 8 : 4))
            << "\" x2=\"" << number(x) << "\" y2=\"" << number(labelled ? bottom : kTop)
            << "\" stroke-opacity=\"" << (labelled ? "0.35" : "1") << "\"/>\n";
        if (labelled) {
            svg << "<text x=\"" << number(x) << "\" y=\"" << number(kTop - 11)
                << "\" stroke=\"none\" fill=\"#555\" text-anchor=\"middle\">" << s << "</text>\n";
        }
    }
    svg << "</g>\n";
}

void stepBar(std::ostream& svg, const TimelineStep& step, const TimeScale& scale, double y) {
    const double x = scale.at(step.line);
    const double width = std::max(scale.at(step.endLine) - x, 2.0);
    svg << "<rect class=\"step\" data-step=\"" << xmlText(step.name) << "\" x=\"" << number(x)
        << "\" y=\"" << number(y) << "\" width=\"" << number(width) << "\" height=\""
        << number(kLaneHeight) << "\" fill=\"" << stepColour(step.name)
        << "\" stroke=\"#fff\"><title>" << xmlText(step.name) << ": from " << step.start
        << " s for " << step.end - step.start << " s, log lines " << lineRange(step)
        << "</title></rect>\n";
    // A name that fits is written on its bar.
    if (width >= 6.5 * static_cast<double>(step.name.size()) + 6) {
        svg << "<text x=\"" << number(x + 3) << "\" y=\"" << number(y + kLaneHeight / 2 + 4)
            << "\" fill=\"" << (step.name == "secure copy" ? "#fff" : "#222") << "\">"
            << xmlText(step.name) << "</text>\n";
    }
}

void markSymbol(std::ostream& svg, const TimelineMark& mark, const TimeScale& scale, double y) {
    const double x = scale.at(mark.line);
    const bool failure = mark.kind == MarkKind::kFailure;
    svg << "<g class=\"" << (failure ? "failure" : "retry") << "\" data-line=\"" << mark.line
        << "\"><title>line " << mark.line << ": " << xmlText(mark.reason) << "\n"
        << xmlText(mark.text) << "</title>";
    if (failure) {
        svg << "<polygon points=\"" << number(x) << "," << number(y - 2) << " " << number(x + 6)
            << "," << number(y + kLaneHeight / 2) << " " << number(x) << ","
            << number(y + kLaneHeight + 2) << " " << number(x - 6) << ","
            << number(y + kLaneHeight / 2) << "\" fill=\"#e31a1c\" stroke=\"#7a0000\"/>";
    } else {
        svg << "<circle cx=\"" << number(x) << "\" cy=\"" << number(y + kLaneHeight / 2)
            << "\" r=\"5\" fill=\"#ff7f00\" stroke=\"#8a4500\"/>";
    }
    svg << "</g>\n";
}

void lane(std::ostream& svg, const TimelineLane& l, const TimeScale& scale, double y) {
    svg << "<g class=\"lane\" id=\"lane-" << idOf(l.name) << "\" data-lane=\"" << xmlText(l.name)
        << "\"" << (l.failed() ? " data-failed=\"true\"" : "") << ">\n"
        << "<text class=\"lane-label\" x=\"8\" y=\"" << number(y + kLaneHeight / 2 + 4)
        << "\" font-weight=\"bold\" fill=\"" << (l.failed() ? "#c00000" : "#222") << "\">"
        << xmlText(l.name) << "</text>\n";
    for (const TimelineStep& step : l.steps) {
        stepBar(svg, step, scale, y);
    }
    for (const TimelineMark& mark : l.marks) {
        markSymbol(svg, mark, scale, y);
    }
    svg << "</g>\n";
}

}  // namespace

std::string renderSvg(const Timeline& t) {
    const TimeScale scale(t);
    const double width = std::max(scale.end() + kRightMargin, kMinWidth);
    const double bottom = kTop + static_cast<double>(t.lanes.size()) * (kLaneHeight + kLaneGap) + 4;
    const double height = bottom + 26;
    const TimelineMark* failure = t.firstFailure();
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number(width) << "\" height=\""
        << number(height) << "\" viewBox=\"0 0 " << number(width) << " " << number(height)
        << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
        << "<title>cpldrix run, outcome: " << xmlText(t.outcome.describe()) << "</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n"
        << "<text class=\"outcome\" x=\"8\" y=\"20\" font-size=\"14\" font-weight=\"bold\" fill=\""
        << (failure ? "#c00000" : "#222") << "\">Outcome: " << xmlText(t.outcome.describe())
        << "</text>\n"
        << "<text x=\"8\" y=\"40\" fill=\"#555\">Run from " << xmlText(t.firstStamp) << ", "
        << t.length
        << " s; seconds since the first storage log entry; a mark's tooltip quotes its line"
        << (failure ? "; first failure at log line " + std::to_string(failure->line) : "")
        << "</text>\n";
    axis(svg, t, scale, bottom);
    double y = kTop + 4;
    for (const TimelineLane& l : t.lanes) {
        lane(svg, l, scale, y);
        y += kLaneHeight + kLaneGap;
    }
    legend(svg, height - 8);
    svg << "</svg>\n";
    return svg.str();
}

// --- the command -----------------------------------------------------------------

namespace {

struct TimelineOptions {
    std::string logs;
    std::string output;  // -o FILE
    bool text = false;
};

bool parseOptions(const Args& args, TimelineOptions* options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--text") {
            options->text = true;
        } else if (args[i] == "-o" && i + 1 < args.size()) {
            options->output = args[++i];
        } else if (options->logs.empty() && !args[i].starts_with("-")) {
            options->logs = args[i];
        } else {
            return false;
        }
    }
    return !options->logs.empty() && (options->text != !options->output.empty());
}

std::string errorCatalogue(const FieldLogs& logs) {
    const fs::path path = fs::path(logs.storagePath).parent_path() / "ErrorCodes.xml";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) {
        text << in.rdbuf();
    }
    return text.str();
}

bool writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int timelineCommand(const Args& args) {
    TimelineOptions options;
    if (!parseOptions(args, &options)) {
        std::cerr << "usage: cpldrix-sim timeline LOGS (-o FILE.svg | --text)\n";
        return 2;
    }
    FieldLogs logs;
    std::string error;
    if (!readFieldLogs(options.logs, &logs, &error)) {
        std::cerr << "cpldrix-sim timeline: " << error << "\n";
        return 1;
    }
    const Timeline timeline = extractTimeline(logs, errorCatalogue(logs));
    if (options.text) {
        std::cout << renderText(timeline);
        return 0;
    }
    if (!writeFile(options.output, renderSvg(timeline))) {
        std::cerr << "cpldrix-sim timeline: cannot write " << options.output << "\n";
        return 1;
    }
    return 0;
}

}  // namespace simtool
