/*
 * Reads and writes replay plans and divergence reports as line-oriented text, and follows a plan
 * as requests arrive. ReplayPlan::parse hands each non-comment line to applyLine, which attaches
 * volume, damage and answer lines to the latest request line; serialize writes the same format
 * back. followReplay matches each actual request against the next planned one and gives out its
 * logged answers one per attempt. It latches a divergence at the first mismatch.
 */
#include "replay.h"

#include <cstdio>
#include <sstream>

namespace tavisim {
namespace {

bool readSize(const std::string& word, std::size_t* out) {
    // Only decimal digits pass, so "-1", "+5" and an empty word are refused before stoull.
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *out = static_cast<std::size_t>(std::stoull(word));
    return true;
}

bool readInt(const std::string& word, int32_t* out) {
    try {
        std::size_t used = 0;
        // A sign is accepted, and used == size rejects trailing characters, so "12x" fails; *out
        // has already been written by then.
        long value = std::stol(word, &used);
        *out = static_cast<int32_t>(value);
        return used == word.size();
    } catch (...) {
        return false;
    }
}

std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// One line of replay.txt applied to `plan`; false when it makes no sense.
bool applyLine(ReplayPlan& plan, const std::string& line) {
    // Everything after "source " is kept verbatim, spaces included.
    if (line.rfind("source ", 0) == 0) {
        plan.source = line.substr(7);
        return true;
    }
    const std::vector<std::string> w = wordsOf(line);
    // "system-info fail -5" sets systemInfoFailure to -5.
    if (w.size() == 3 && w[1] == "fail" && (w[0] == "system-info" || w[0] == "cpld-version")) {
        int32_t status = 0;
        if (!readInt(w[2], &status)) {
            return false;
        }
        (w[0] == "system-info" ? plan.systemInfoFailure : plan.cpldVersionFailure) = status;
        return true;
    }
    if (w.size() == 5 && w[0] == "request") {
        ReplayRequest r;
        if (!readSize(w[1], &r.line) || (w[2] != "carry" && w[2] != "skip") ||
            !parseCompactHex(w[4], &r.bytes)) {
            return false;
        }
        r.carry = w[2] == "carry";
        r.name = w[3] == "-" ? std::string() : w[3];
        plan.requests.push_back(std::move(r));
        return true;
    }
    // Volume, damage and answer lines belong to the latest request, so before the first request
    // they make no sense.
    if (plan.requests.empty()) {
        return false;
    }
    ReplayRequest& last = plan.requests.back();
    if (w.size() >= 2 && w[0] == "volume") {
        if (w[1] == "never" && w.size() == 2) {
            last.volume = Action::VolumeNever;
        } else if (w[1] == "unannounced" && w.size() == 2) {
            last.volume = Action::VolumeUnannounced;
        } else if (w[1] == "late" && w.size() == 3) {
            std::size_t ms = 0;
            if (!readSize(w[2], &ms)) {
                return false;
            }
            last.volume = Action::VolumeLate;
            last.volumeMs = static_cast<unsigned>(ms);
        } else {
            return false;
        }
        return true;
    }
    if (w.size() == 2 && w[0] == "damage") {
        last.damage = w[1];
        return true;
    }
    if (w.size() >= 3 && w[0] == "answer") {
        ReplayAnswer a;
        if (!readSize(w[1], &a.line)) {
            return false;
        }
        // An answer is either "answer <line> no-transfer" or "answer <line> <transport> <hex>",
        // with a signed transport.
        if (w[2] == "no-transfer" && w.size() == 3) {
            a.transferred = false;
        } else if (w.size() != 4 || !readInt(w[2], &a.transport) ||
                   !parseCompactHex(w[3], &a.bytes)) {
            return false;
        }
        last.answers.push_back(std::move(a));
        return true;
    }
    return false;
}

}  // namespace

// "-" stands for no bytes so that every field stays one word for wordsOf; byte 0x0a gives "0a".
std::string compactHex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char piece[3];
    for (uint8_t b : bytes) {
        std::snprintf(piece, sizeof piece, "%02x", b);
        out += piece;
    }
    return out.empty() ? "-" : out;
}

bool parseCompactHex(const std::string& text, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (text == "-") {
        return true;
    }
    // Only lower-case digits pass, so "0aFF" and the odd-length "0a1" are refused.
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes->push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return true;
}

std::optional<ReplayPlan> ReplayPlan::parse(const std::string& text, std::string* error) {
    ReplayPlan plan;
    std::istringstream in(text);
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        // number also counts blank and comment lines, so the error names the line as it sits in
        // the file.
        ++number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (!applyLine(plan, line)) {
            *error = "replay.txt line " + std::to_string(number) + " makes no sense";
            return std::nullopt;
        }
    }
    // Every request needs an answer because followReplay indexes answers by attempt.
    for (const ReplayRequest& r : plan.requests) {
        if (r.answers.empty()) {
            *error =
                "replay.txt: the request of log line " + std::to_string(r.line) + " has no answer";
            return std::nullopt;
        }
    }
    return plan;
}

std::string ReplayPlan::serialize() const {
    std::ostringstream out;
    out << "# A logged controller, followed request by request (cpldrix-sim replay)\n"
        << "source " << source << "\n";
    // Failure and volume lines are written only when set, in the form parse reads back.
    if (systemInfoFailure) {
        out << "system-info fail " << *systemInfoFailure << "\n";
    }
    if (cpldVersionFailure) {
        out << "cpld-version fail " << *cpldVersionFailure << "\n";
    }
    for (const ReplayRequest& r : requests) {
        out << "request " << r.line << " " << (r.carry ? "carry" : "skip") << " "
            << (r.name.empty() ? "-" : r.name) << " " << compactHex(r.bytes) << "\n";
        if (r.volume == Action::VolumeNever) {
            out << "volume never\n";
        } else if (r.volume == Action::VolumeUnannounced) {
            out << "volume unannounced\n";
        } else if (r.volume == Action::VolumeLate) {
            out << "volume late " << r.volumeMs << "\n";
        }
        if (!r.damage.empty()) {
            out << "damage " << r.damage << "\n";
        }
        for (const ReplayAnswer& a : r.answers) {
            out << "answer " << a.line << " ";
            if (a.transferred) {
                out << a.transport << " " << compactHex(a.bytes) << "\n";
            } else {
                out << "no-transfer\n";
            }
        }
    }
    return out.str();
}

std::optional<ReplayDivergence> ReplayDivergence::parse(const std::string& text) {
    ReplayDivergence d;
    std::istringstream in(text);
    bool request = false, line = false, logged = false, actual = false;
    for (std::string l; std::getline(in, l);) {
        const std::vector<std::string> w = wordsOf(l);
        // Lines other than key-value pairs are skipped, and a repeated key takes its last value.
        // All four keys must appear.
        if (w.size() != 2) {
            continue;
        }
        std::size_t n = 0;
        if (w[0] == "request" && readSize(w[1], &n)) {
            d.request = static_cast<unsigned>(n);
            request = true;
        } else if (w[0] == "line" && readSize(w[1], &d.line)) {
            line = true;
        } else if (w[0] == "logged") {
            logged = parseCompactHex(w[1], &d.logged);
        } else if (w[0] == "actual") {
            actual = parseCompactHex(w[1], &d.actual);
        }
    }
    if (!request || !line || !logged || !actual) {
        return std::nullopt;
    }
    return d;
}

std::string ReplayDivergence::serialize() const {
    return "request " + std::to_string(request) + "\nline " + std::to_string(line) + "\nlogged " +
           compactHex(logged) + "\nactual " + compactHex(actual) + "\n";
}

ReplayStep followReplay(const ReplayPlan& plan, ReplayProgress& progress,
                        const std::vector<uint8_t>& actual) {
    ReplayStep step;
    // Once diverged, every later call returns the step as constructed, without comparing.
    if (progress.diverged) {
        return step;
    }
    // A request past the end of the plan also diverges: with two planned requests, a third call
    // reports request 3 with the actual bytes and no line or logged bytes.
    if (progress.next >= plan.requests.size() || plan.requests[progress.next].bytes != actual) {
        progress.diverged = true;
        step.kind = ReplayStep::Kind::kDiverge;
        step.divergence.request = progress.next + 1;
        step.divergence.actual = actual;
        if (progress.next < plan.requests.size()) {
            step.divergence.line = plan.requests[progress.next].line;
            step.divergence.logged = plan.requests[progress.next].bytes;
        }
        return step;
    }
    const ReplayRequest& request = plan.requests[progress.next];
    step.kind = ReplayStep::Kind::kFollow;
    step.request = &request;
    // A retry sends the same bytes again and gets the next logged answer; one
    // more than the log shows meets the next logged request and diverges.
    const unsigned index = progress.attempt;
    step.answer = &request.answers[index];
    // Only the last logged answer of a carry request sets carryOut. With two answers the first
    // call gets answer 0 and the second gets answer 1 with carryOut; the next call moves on to the
    // following request.
    step.carryOut = request.carry && index + 1 == request.answers.size();
    if (++progress.attempt >= request.answers.size()) {
        ++progress.next;
        progress.attempt = 0;
    }
    return step;
}

}  // namespace tavisim
