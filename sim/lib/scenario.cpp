/*
 * Turns a scenario text into an ordered list of rules and finds the rule that applies to one
 * occurrence of a request. Each non-blank line is split into words. The first word is resolved to
 * a canonical selector and an optional occurrence, and the rest to an action that is checked
 * against what that selector allows. The first bad line stops parsing and reports its line number.
 * match walks the rules in file order and returns the first that applies, so earlier lines take
 * precedence.
 */
#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "wire.h"

namespace tavisim {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool parseNumber(const std::string& text, long long low, long long high, long long* out) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // Base 0 lets strtoll read decimal, 0x hexadecimal and leading-0 octal, so "0x1f" and "31"
    // both give 31; trailing text or a value outside low..high rejects the word and leaves *out as
    // it was.
    long long value = std::strtoll(text.c_str(), &end, 0);
    if (*end != '\0' || value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

bool isCall(const std::string& selector) {
    return selector == "systeminfo" || selector == "cpldversion";
}

// Reads REQUEST[@N[+]] into the rule.
bool parseTarget(const std::string& word, Rule* rule, std::string* error) {
    size_t at = word.find('@');
    if (!canonicalSelector(word.substr(0, at), &rule->selector)) {
        *error = "unknown request '" + word.substr(0, at) + "'";
        return false;
    }
    // Without '@' the rule keeps its defaults, first=1 and onwards, so it covers every occurrence.
    if (at == std::string::npos) {
        return true;
    }
    std::string occurrence = word.substr(at + 1);
    // A trailing '+' is stripped before the number is read: "@3+" gives first=3 with onwards, "@3"
    // only the third occurrence, and "@+" leaves an empty number, which is refused.
    rule->onwards = !occurrence.empty() && occurrence.back() == '+';
    if (rule->onwards) {
        occurrence.pop_back();
    }
    long long n = 0;
    if (!parseNumber(occurrence, 1, 1000000, &n)) {
        *error = "bad occurrence '" + word.substr(at) + "'";
        return false;
    }
    rule->first = static_cast<unsigned>(n);
    return true;
}

// Checks that an action fits the request it watches.
bool fits(const Rule& rule) {
    // An action tied to one request key fits only that key; fail fits only the two calls, and
    // every other action fits any request except those calls.
    switch (rule.action) {
        case Action::Fail:
            return isCall(rule.selector);
        case Action::ReportName:
            return rule.selector == "a2/4";
        case Action::BitmapUnchanged:
            return rule.selector == "a2/7";
        case Action::VolumeLate:
        case Action::VolumeNever:
        case Action::VolumeUnannounced:
            return rule.selector == "a2/5";
        case Action::Corrupt:
        case Action::Damage:
            return rule.selector == "a2/9";
        default:
            return !isCall(rule.selector);
    }
}

bool parseAction(const std::vector<std::string>& w, Rule* rule, std::string* error) {
    const std::string action = lower(w[1]);
    // w[0] is the request and w[1] the action, so args counts the words after the action; the
    // caller has already made sure there are at least two words.
    const size_t args = w.size() - 2;
    long long n = 0;
    auto bad = [&](const std::string& why) {
        *error = why;
        return false;
    };
    if (action == "transport") {
        if (args == 0) {
            return bad("transport needs at least one status");
        }
        rule->action = Action::Transport;
        for (size_t i = 2; i < w.size(); ++i) {
            if (!parseNumber(w[i], INT32_MIN, INT32_MAX, &n)) {
                return bad("bad transport status '" + w[i] + "'");
            }
            rule->transports.push_back(static_cast<int32_t>(n));
        }
    } else if (action == "completion") {
        if (args != 1 || !parseNumber(w[2], 0, 255, &n)) {
            return bad("completion needs one code 0..255");
        }
        rule->action = Action::Completion;
        rule->code = static_cast<uint8_t>(n);
    } else if (action == "pending") {
        // "pending 3 0x80" gives count 3 and finalStatus 128; without the second argument
        // finalStatus stays unset.
        if (args < 1 || args > 2 || !parseNumber(w[2], 0, 100000, &n)) {
            return bad("pending needs a poll count and an optional final status");
        }
        rule->action = Action::Pending;
        rule->count = static_cast<unsigned>(n);
        if (args == 2) {
            if (!parseNumber(w[3], 0, 255, &n)) {
                return bad("bad final status '" + w[3] + "'");
            }
            rule->finalStatus = static_cast<uint8_t>(n);
        }
    } else if (action == "processing" && args == 0) {
        rule->action = Action::Processing;
    } else if (action == "no-transfer" && args == 0) {
        rule->action = Action::NoTransfer;
    } else if (action == "report-name" && args == 1) {
        rule->action = Action::ReportName;
        rule->text = w[2];
    } else if (action == "bitmap-unchanged" && args == 0) {
        rule->action = Action::BitmapUnchanged;
    } else if (action == "volume" && args == 1 && lower(w[2]) == "never") {
        rule->action = Action::VolumeNever;
    } else if (action == "volume" && args == 1 && lower(w[2]) == "unannounced") {
        rule->action = Action::VolumeUnannounced;
    } else if (action == "volume" && args == 2 && lower(w[2]) == "late" &&
               parseNumber(w[3], 0, 3600000, &n)) {
        rule->action = Action::VolumeLate;
        rule->count = static_cast<unsigned>(n);
    } else if ((action == "corrupt" || action == "damage") && args <= 1) {
        rule->action = action == "corrupt" ? Action::Corrupt : Action::Damage;
        rule->text = args ? w[2] : std::string();
    } else if (action == "hold" && args == 1) {
        if (w[2].find_first_of("/\\:") != std::string::npos || w[2] == "." || w[2] == "..") {
            return bad("hold needs a plain file name");
        }
        rule->action = Action::Hold;
        rule->text = w[2];
    } else if (action == "fail" && args <= 1) {
        rule->action = Action::Fail;
        if (args == 1) {
            if (!parseNumber(w[2], INT32_MIN, INT32_MAX, &n)) {
                return bad("bad status '" + w[2] + "'");
            }
            rule->status = static_cast<int32_t>(n);
        }
    } else {
        return bad("unknown action or wrong arguments: '" + w[1] + "'");
    }
    // Checked only after the action is set, because fits judges the action and the selector
    // together.
    if (!fits(*rule)) {
        return bad("action '" + w[1] + "' does not apply to " + w[0]);
    }
    return true;
}

}  // namespace

std::string selectorFor(uint8_t command, uint8_t subCommand) {
    if (command == kCmdPresence) {
        return "presence";
    }
    if (command == kCmdAccessState) {
        return "accessstate";
    }
    if (command == kCmdStorage) {
        return "a2/" + std::to_string(subCommand);
    }
    // Any other command gives "cmd/N", a key canonicalSelector never produces, so no rule can
    // target it.
    return "cmd/" + std::to_string(command);
}

bool canonicalSelector(const std::string& written, std::string* key) {
    std::string name = lower(written);
    if (name == "presence" || name == "accessstate" || name == "systeminfo" ||
        name == "cpldversion") {
        *key = name;
        return true;
    }
    // The N in 0xa2/N may be written in any base parseNumber accepts and is stored in decimal, so
    // "0xA2/0x09" and "0xa2/9" both become "a2/9".
    if (name.rfind("0xa2/", 0) == 0) {
        long long n = 0;
        if (!parseNumber(name.substr(5), 0, 255, &n)) {
            return false;
        }
        *key = "a2/" + std::to_string(n);
        return true;
    }
    // Names that requestName gives starting with "0x" are skipped, so such a sub-command can be
    // named only in the 0xa2/N form.
    for (int sub = 0; sub < 256; ++sub) {
        std::string known = requestName(kCmdStorage, static_cast<uint8_t>(sub));
        if (known.rfind("0x", 0) != 0 && lower(known) == name) {
            *key = "a2/" + std::to_string(sub);
            return true;
        }
    }
    return false;
}

std::optional<Scenario> Scenario::parse(const std::string& text, std::string* error) {
    Scenario scenario;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Everything from the first '#' is dropped, so a comment may follow a rule on the same
        // line.
        std::string content = line.substr(0, line.find('#'));
        std::istringstream fields(content);
        std::vector<std::string> w;
        for (std::string word; fields >> word;) {
            w.push_back(word);
        }
        if (w.empty()) {
            continue;
        }
        Rule rule;
        std::string why;
        // Setting why here makes the short-circuit below skip parseTarget and parseAction, which
        // would read the missing w[1].
        if (w.size() < 2) {
            why = "a rule needs a request and an action";
        }
        if (!why.empty() || !parseTarget(w[0], &rule, &why) || !parseAction(w, &rule, &why)) {
            *error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        }
        while (!content.empty() && std::isspace(static_cast<unsigned char>(content.back()))) {
            content.pop_back();
        }
        // The text kept for the request log has the comment removed and surrounding whitespace
        // trimmed; w is not empty, so a non-blank character is always found.
        rule.line = content.substr(content.find_first_not_of(" \t"));
        scenario.rules_.push_back(std::move(rule));
    }
    return scenario;
}

Match Scenario::match(const std::string& selector, unsigned occurrence) const {
    for (const Rule& rule : rules_) {
        if (rule.selector != selector || occurrence < rule.first) {
            continue;
        }
        // occurrence counts from 1. A transport rule {5, 7} at @2 gives 5 for occurrence 2 and 7
        // for occurrence 3; at occurrence 4 it gives 7 again with @2+, and otherwise the search
        // moves on to later rules.
        unsigned index = occurrence - rule.first;
        if (rule.action == Action::Transport) {
            if (index < rule.transports.size()) {
                return Match{&rule, rule.transports[index]};
            }
            if (rule.onwards) {
                return Match{&rule, rule.transports.back()};
            }
            continue;
        }
        // Every other action applies at its first occurrence only, or from it onwards.
        if (index == 0 || rule.onwards) {
            return Match{&rule, 0};
        }
    }
    return Match{};
}

}  // namespace tavisim
