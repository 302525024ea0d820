// cpldrix-sim replay: a field run's logs become the controller of the
// simulated machine (replay.h in the library says how it answers), and the
// report of how far the program followed them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "controller_access.h"
#include "field_log.h"
#include "replay.h"
#include "wire.h"

namespace simtool {
namespace {

namespace fs = std::filesystem;
using tavisim::ReplayPlan;
using tavisim::ReplayRequest;

constexpr uint8_t kStorage = 0xA2;
constexpr uint8_t kSubAttach = 5, kSubPartitionInfo = 4, kSubSecureUpdate = 9, kSubStatus = 10;
constexpr uint8_t kSuccess = 0, kPending = 2, kProcessing = 0xFF;
// How late a volume the log shows arriving during the wait comes.
constexpr unsigned long kLateVolumeMs = 100;
// The storage session's last line: a log without it was cut off.
const char* const kSessionEnd = "secureKavel::~secureKavel() after delete m_pNotificationThread";

bool answered(const LoggedAttempt& a) {
    // 0 and 20 carry an answer; so does any value the layer does not know.
    return a.transferred && (a.transport == 0 || !transportStatusValue(a.transportName));
}

// What the program logs when it read the firmware partition after an arming
// batch whose answer and take-back were both lost, and found it carried out.
const char* const kArmingBegins = "Arming the verified files";
const char* const kTakeBackBegins = "Taking the arming batch back";
const char* const kArmingFoundCarriedOut =
    "The arming batch was carried out: the verified files are armed";

// Whether the logged controller carried the request out: its answer was a
// success, or it ran in the background and the polls that followed ended in
// success, or (a secure copy whose polls told nothing) the program later read
// back that it was.
bool carriedOut(const FieldLogs& logs, std::size_t i) {
    const std::vector<LoggedExchange>& all = logs.exchanges;
    const LoggedExchange& x = all[i];
    const LoggedAttempt& last = x.attempts.back();
    if (!answered(last) || last.response.size() < 3) {
        return false;
    }
    const uint8_t code = last.response[2];
    if (code == kSuccess) {
        return true;
    }
    if ((code != kPending && code != kProcessing) || x.command() != kStorage) {
        return false;
    }
    std::optional<uint8_t> status;
    for (std::size_t j = i + 1; j < all.size(); ++j) {
        const LoggedExchange& poll = all[j];
        if (poll.command() != kStorage || poll.subCommand() != kSubStatus ||
            poll.request.size() < 6 || poll.request[5] != x.subCommand()) {
            break;
        }
        const LoggedAttempt& reply = poll.attempts.back();
        if (answered(reply) && reply.response.size() > 5 && reply.response[2] == kSuccess) {
            status = reply.response[5];
        }
    }
    if (!status && x.subCommand() == kSubSecureUpdate) {
        // Only the arming batch's own exchange: after "Arming the verified
        // files", before its take-back began.
        bool arming = false;
        for (const StorageEntry& e : logs.storage) {
            if (e.line < last.line) {
                arming = e.message == kArmingBegins || (arming && e.message != kTakeBackBegins);
            } else if (e.message == kArmingFoundCarriedOut) {
                return arming;
            }
        }
    }
    return status == kSuccess;
}

std::size_t nextRequestLine(const std::vector<LoggedExchange>& all, std::size_t i) {
    return i + 1 < all.size() ? all[i + 1].line : static_cast<std::size_t>(-1);
}

// How the volume of an attach came, from the wait the storage log shows
// between its answer and the next request.
void volumeOf(const FieldLogs& logs, std::size_t i, ReplayRequest* r) {
    const LoggedExchange& x = logs.exchanges[i];
    if (x.command() != kStorage || x.subCommand() != kSubAttach || !r->carry) {
        return;
    }
    const std::size_t from = x.attempts.back().line, to = nextRequestLine(logs.exchanges, i);
    for (const StorageEntry& e : logs.storage) {
        if (e.line <= from || e.line >= to || e.module != "NotificationThread") {
            continue;
        }
        const std::string& m = e.message;
        if (m.find("WaitForSingleObject  timed out") != std::string::npos) {
            r->volume = tavisim::Action::VolumeNever;
            return;
        }
        if (m.find("before any arrival broadcast") != std::string::npos) {
            r->volume = tavisim::Action::VolumeUnannounced;
            return;
        }
        const std::string found = "the arrival broadcast found the volume after ";
        if (std::size_t at = m.find(found); at != std::string::npos) {
            const unsigned long ms = std::strtoul(m.c_str() + at + found.size(), nullptr, 10);
            if (ms > 0) {
                // Late, but not by the logged time: the simulated machine's
                // virtual clock gives a wait only a short real-time chance,
                // and a late volume must still come within the wait.
                r->volume = tavisim::Action::VolumeLate;
                r->volumeMs = static_cast<unsigned>(std::min<unsigned long>(ms, kLateVolumeMs));
            }
            return;
        }
    }
}

// Files the logged read-back found different from what was sent ("File:
// D:\\1234/current/x.jbcTarget File Hash: ..."): each is damaged by the last
// secure update carried out before the read-back, as the logged controller
// must have done.
void damageOf(const FieldLogs& logs, ReplayPlan* plan) {
    const std::string mark = "Target File Hash: ";
    for (const StorageEntry& e : logs.storage) {
        const std::size_t at = e.message.find(mark);
        if (e.module != "VerifyCopyFiles" || e.message.rfind("File: ", 0) != 0 ||
            at == std::string::npos) {
            continue;
        }
        std::string path = e.message.substr(6, at - 6);
        if (std::size_t drive = path.find(":\\"); drive != std::string::npos) {
            path = path.substr(drive + 2);
        }
        std::replace(path.begin(), path.end(), '\\', '/');
        for (auto r = plan->requests.rbegin(); r != plan->requests.rend(); ++r) {
            if (r->line < e.line && r->carry && r->bytes.size() > 2 && r->bytes[1] == kStorage &&
                r->bytes[2] == kSubSecureUpdate) {
                r->damage = path;
                break;
            }
        }
    }
}

bool buildPlan(const FieldLogs& logs, ReplayPlan* plan, std::string* error) {
    if (logs.exchanges.empty()) {
        *error = "it holds no controller requests (the storage log of a run without -d?)";
        return false;
    }
    if (logs.storage.back().message.rfind(kSessionEnd, 0) != 0) {
        *error = "it ends at line " + std::to_string(logs.storage.back().line) +
                 " before the storage session did: the file is cut off";
        return false;
    }
    plan->source = fs::absolute(logs.storagePath).string();
    for (std::size_t i = 0; i < logs.exchanges.size(); ++i) {
        const LoggedExchange& x = logs.exchanges[i];
        if (x.attempts.empty()) {
            *error = "the request of line " + std::to_string(x.line) + " has no answer";
            return false;
        }
        ReplayRequest r;
        r.line = x.line;
        r.name = x.name;
        r.bytes = x.request;
        r.carry = carriedOut(logs, i);
        for (const LoggedAttempt& a : x.attempts) {
            r.answers.push_back({a.line, a.transferred, a.transport, a.response});
        }
        volumeOf(logs, i, &r);
        plan->requests.push_back(std::move(r));
    }
    damageOf(logs, plan);
    for (const StorageEntry& e : logs.storage) {
        const std::string failed = "GetSystemGeneration : pfnGetSystemInfo failed : Return Code - ";
        if (e.message.rfind(failed, 0) == 0) {
            plan->systemInfoFailure = std::atoi(e.message.c_str() + failed.size());
        }
    }
    for (const std::string& line : logs.component) {
        if (line.find("TAVIPMOEMGetCPLDVersion failed") != std::string::npos) {
            plan->cpldVersionFailure = 1;
        }
    }
    return true;
}

// Facts of the machine the log shows: the static partitions' names and the
// system generation's class. Each one taken is described in *taken.
void takeFacts(const FieldLogs& logs, tavisim::ControllerState& state,
               std::vector<std::string>* taken) {
    std::string names;
    for (const LoggedExchange& x : logs.exchanges) {
        const LoggedAttempt& a = x.attempts.back();
        if (x.command() != kStorage || x.subCommand() != kSubPartitionInfo ||
            x.request.size() < 7 || x.request[5] != 0 || !answered(a) || a.response.size() < 13 ||
            a.response[2] != kSuccess || x.request[6] >= tavisim::kSlotCount) {
            continue;
        }
        std::string name(a.response.begin() + 7, a.response.begin() + 13);
        name = name.substr(0, name.find('\0'));
        state.staticSlots[x.request[6]] = name;
        names += (names.empty() ? "" : ",") + name;
    }
    if (!names.empty()) {
        taken->push_back("static partitions " + names);
    }
    for (const StorageEntry& e : logs.storage) {
        if (e.message == "Pre Halvik System" && state.generation > 15) {
            state.generation = 15;
        } else if (e.message == "Halvik or Halvik Plus System" && state.generation <= 15) {
            state.generation = 16;
        } else {
            continue;
        }
        taken->push_back("system generation " + std::to_string(state.generation));
        break;
    }
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int loadLogs(const std::string& where) {
    FieldLogs logs;
    std::string error;
    ReplayPlan plan;
    if (!readFieldLogs(where, &logs, &error)) {
        std::cerr << "cpldrix-sim: cannot replay " << error << "\n";
        return 1;
    }
    if (!buildPlan(logs, &plan, &error)) {
        std::cerr << "cpldrix-sim: cannot replay " << logs.storagePath << ": " << error << "\n";
        return 1;
    }
    tavisim::ControllerStore store = currentStore();
    std::vector<std::string> taken;
    const bool changed = changeController([&](tavisim::ControllerState& state) {
        takeFacts(logs, state, &taken);
        state.replay = tavisim::ReplayProgress();
        std::error_code ec;
        fs::remove(store.scenarioFile(), ec);
        fs::remove(store.replayReportFile(), ec);
        std::ofstream out(store.replayFile(), std::ios::binary | std::ios::trunc);
        out << plan.serialize();
        return out.flush() && store.ensurePartitionFolders(state);
    });
    if (!changed) {
        std::cerr << "cpldrix-sim: cannot write the replay to " << store.directory() << "\n";
        return 1;
    }
    std::size_t retried = 0;
    for (const ReplayRequest& r : plan.requests) {
        retried += r.answers.size() > 1 ? 1 : 0;
    }
    std::cout << "replay: the controller answers " << plan.requests.size() << " logged requests ("
              << retried << " with retries) as in " << plan.source << "\n";
    std::cout << "replay: from the log: answers, transport outcomes, pending commands and their "
                 "polls, volume arrivals";
    for (const std::string& fact : taken) {
        std::cout << ", " << fact;
    }
    if (plan.systemInfoFailure) {
        std::cout << ", the failed system-information call";
    }
    if (plan.cpldVersionFailure) {
        std::cout << ", the failed CPLD version call";
    }
    std::cout << "\n";
    tavisim::ControllerState state;
    readController(&state);
    std::cout << "replay: from the machine's settings: ";
    if (!plan.systemInfoFailure) {
        std::cout << "the system-information block (generation " << unsigned(state.generation)
                  << "), ";
    }
    if (!plan.cpldVersionFailure) {
        std::cout << "the installed CPLD version (" << tavisim::versionText(state.cpldVersion)
                  << "), ";
    }
    std::cout << "the partitions' files, the Windows version, drives and registry\n";
    return 0;
}

// The storage log's lines around `line`, numbered.
void printAround(const std::string& source, std::size_t line) {
    std::ifstream in(source, std::ios::binary);
    if (!in || line == 0) {
        return;
    }
    const std::size_t from = line > 4 ? line - 4 : 1, to = line + 4;
    std::size_t n = 0;
    for (std::string text; std::getline(in, text) && n < to;) {
        if (++n >= from) {
            if (!text.empty() && text.back() == '\r') {
                text.pop_back();
            }
            std::cout << (n == line ? "> " : "  ") << n << ": " << text << "\n";
        }
    }
}

int report() {
    tavisim::ControllerStore store = currentStore();
    std::string error;
    auto plan = ReplayPlan::parse(readText(store.replayFile()), &error);
    tavisim::ControllerState state;
    if (!fs::exists(store.replayFile()) || !plan || !readController(&state)) {
        std::cerr << "cpldrix-sim: no replay is loaded on this machine"
                  << (error.empty() ? "" : " (" + error + ")") << "\n";
        return 1;
    }
    const std::size_t total = plan->requests.size();
    std::cout << "replay of " << plan->source << ": " << total << " logged requests\n";
    auto divergence = tavisim::ReplayDivergence::parse(readText(store.replayReportFile()));
    if (!state.replay.diverged || !divergence) {
        std::cout << "followed: " << state.replay.next << " of " << total
                  << (state.replay.next == total ? ", the whole log" : "")
                  << "; the program sent no request the log does not show\n";
        return 0;
    }
    const unsigned n = divergence->request;
    std::cout << "followed: " << n - 1 << " of " << total << "; then the program's request " << n
              << " differed from the log";
    if (divergence->line == 0) {
        std::cout << " (the log ends before it)\n";
    } else {
        std::cout << " (log line " << divergence->line << ", "
                  << (plan->requests[n - 1].name.empty() ? "-" : plan->requests[n - 1].name)
                  << ")\n";
    }
    std::cout << "  logged:" << (divergence->logged.empty() ? " -" : dumpText(divergence->logged))
              << "\n  actual:" << dumpText(divergence->actual) << "\n";
    std::cout << "from there the controller answered for itself\n";
    if (divergence->line != 0) {
        std::cout << "the log around it:\n";
        printAround(plan->source, divergence->line);
    }
    return 0;
}

}  // namespace

int replayCommand(const Args& args) {
    if (args.size() == 1 && args[0] == "--report") {
        return report();
    }
    if (args.size() == 1 && args[0] == "none") {
        tavisim::ControllerStore store = currentStore();
        std::error_code ec;
        fs::remove(store.replayFile(), ec);
        fs::remove(store.replayReportFile(), ec);
        return changeController([](tavisim::ControllerState& state) {
            state.replay = tavisim::ReplayProgress();
            return true;
        })
                   ? 0
                   : 1;
    }
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        std::cerr << "usage: cpldrix-sim replay LOGS | --report | none\n";
        return 2;
    }
    return loadLogs(args[0]);
}

}  // namespace simtool
