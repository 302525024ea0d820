/*
 * Answers the exports of a simulated controller. Each call builds a Call, which takes the folder's
 * interprocess lock, loads the stored state, the scenario and any replay plan, and saves the state
 * when it ends. A command block is logged, then checked as a frame. It is then either answered
 * from a replay log while the program's requests follow that log, or carried out on the model
 * through the handler table. Scenario rules can refuse, delay, drop or hold the answer. Storage
 * sub-commands record their outcome so that a later status poll reports it. systemInfo and
 * cpldVersion follow the same lock, log and match order for the two plain exports.
 */
#include "controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "exchange.h"
#include "platform.h"
#include "replay.h"
#include "request_log.h"
#include "scenario.h"

namespace tavisim {
namespace {

// One row per known command. requestLength must match exactly unless it is zero. responseLength is
// both the least response capacity accepted and the number of bytes answered on success.
// needsSession requires an open session whose handle is in request bytes 3 and 4, counted from
// offset 32.
struct CommandHandler {
    uint8_t command;
    uint8_t sub;
    uint32_t requestLength;  // 0: `run` checks it
    uint32_t responseLength;
    bool needsSession;
    void (*run)(Exchange&);
};

// Searched in order by findHandler. Both begin-session variants share one handler. SecureUpdate
// has requestLength 0, so the exact length check is skipped for it.
constexpr CommandHandler kCommands[] = {
    {kCmdPresence, 0, 4, 6, false, presence},
    {kCmdAccessState, 0, 4, 6, false, accessState},
    {kCmdStorage, kBeginSession, 8, 9, false, beginSession},
    {kCmdStorage, kBeginSessionExtended, 8, 9, false, beginSession},
    {kCmdStorage, kEndSession, 7, 5, true, endSession},
    {kCmdStorage, kPartitionIndexInfo, 7, 13, true, partitionIndex},
    {kCmdStorage, kPartitionInfo, 9, 14, true, partitionInfo},
    {kCmdStorage, kAttachPartitions, 13, 7, true, attachPartitions},
    {kCmdStorage, kDetachPartitions, 13, 7, true, detachPartitions},
    {kCmdStorage, kCreateDynamicPartition, 14, 9, true, createDynamicPartition},
    {kCmdStorage, kDeleteDynamicPartition, 11, 11, true, deleteDynamicPartition},
    {kCmdStorage, kSecureUpdate, 0, 7, true, secureUpdate},
    {kCmdStorage, kGetStatus, 8, 7, true, commandStatus},
};

// Presence kinds 0 to 2 are storage of some kind; anything else means none.
bool storagePresent(uint8_t kind) {
    // carryOut refuses every storage sub-command with kStorageDisabled when this is false, for
    // example for kind 3.
    return kind <= 2;
}

const CommandHandler* findHandler(uint8_t command, uint8_t sub) {
    for (const CommandHandler& handler : kCommands) {
        // The sub byte only selects among storage rows, so a plain command matches its row
        // whatever its sub. A storage request with an unknown sub finds nothing, and carryOut
        // refuses it as an unknown command.
        if (handler.command == command && (command != kCmdStorage || handler.sub == sub)) {
            return &handler;
        }
    }
    return nullptr;
}

// A scenario file that cannot be opened gives an empty Scenario, with no rules. A file that fails
// to parse gives nullopt and the prefixed reason in *problem, so Call::match finds no rule and
// noteFor logs the problem on every answer.
std::optional<Scenario> loadScenario(const ControllerStore& store, std::string* problem) {
    std::ifstream in(store.scenarioFile(), std::ios::binary);
    if (!in) {
        return Scenario();
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto scenario = Scenario::parse(text.str(), problem);
    if (!scenario) {
        *problem = "scenario ignored: " + *problem;
    }
    return scenario;
}

// The logged controller the answers follow, when a replay is loaded. A
// replay of a run that polled thousands of times is asked as often: the plan
// is read again only when its file changed.
std::shared_ptr<const ReplayPlan> loadReplay(const ControllerStore& store, std::string* problem) {
    // The last plan read, keyed by the file's path, size and write time. The parse problem is
    // cached with it, so the problem is reported on every call and not only when the file is read.
    struct Cached {
        std::string path;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type written{};
        std::shared_ptr<const ReplayPlan> plan;
        std::string problem;
    };
    // The cache is shared by the threads of one process under this mutex; each process keeps its
    // own.
    static std::mutex mutex;
    static Cached cached;
    const std::string path = store.replayFile();
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // With no replay file there is no replay, and the cache is left untouched.
    if (ec) {
        return nullptr;
    }
    const auto written = std::filesystem::last_write_time(path, ec);
    std::lock_guard lock(mutex);
    // If the write time cannot be read, the error forces a fresh parse.
    if (ec || cached.path != path || cached.size != size || cached.written != written) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string why;
        auto plan = ReplayPlan::parse(text.str(), &why);
        // A failed parse caches a null plan with its problem, so a broken file is not parsed again
        // until it changes.
        cached = Cached{path, size, written,
                        plan ? std::make_shared<const ReplayPlan>(std::move(*plan)) : nullptr,
                        plan ? std::string() : "replay ignored: " + why};
    }
    if (!cached.problem.empty()) {
        *problem = cached.problem;
    }
    return cached.plan;
}

// One call of an export, from taking the lock to saving the state.
class Call {
  public:
    // The state stays empty when the lock is not held, so ready() is false and the destructor
    // saves nothing. The stored sequence counter is incremented here, giving calls from every
    // process consecutive numbers once saved.
    explicit Call(const ControllerStore& store)
        : store_(store), lock_(lockFile(store)), log_(store.requestLog()) {
        if (lock_.held()) {
            state_ = store.load();
        }
        if (state_) {
            scenario_ = loadScenario(store, &scenarioProblem_);
            // Writes the same problem string as the scenario load, so a replay problem replaces a
            // scenario problem.
            replay_ = loadReplay(store, &scenarioProblem_);
            sequence_ = ++state_->sequence;
        }
    }
    // Saves on every return path, including refusals and no-transfer answers, so occurrence counts
    // and the sequence persist.
    ~Call() {
        if (state_) {
            store_.save(*state_);
        }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    bool ready() const { return state_.has_value(); }
    ControllerState& state() { return *state_; }
    uint64_t sequence() const { return sequence_; }
    const RequestLog& log() const { return log_; }
    const ReplayPlan* replay() const { return replay_.get(); }

    // Counts this occurrence of `selector` and finds the rule that applies.
    Match match(const std::string& selector) {
        // Counted in the stored state across calls, starting at 1, even when no scenario is
        // loaded.
        unsigned occurrence = ++state_->occurrences[selector];
        return scenario_ ? scenario_->match(selector, occurrence) : Match{};
    }
    // Joins the handler's note, the matched rule's line and any scenario or replay problem with ";
    // ". For example, note "no session open" and rule line L give "no session open; scenario: L".
    std::string noteFor(const Match& m, const std::string& note) const {
        std::string out = note;
        auto add = [&](const std::string& text) {
            if (!out.empty()) {
                out += "; ";
            }
            out += text;
        };
        if (m.rule) {
            add("scenario: " + m.rule->line);
        }
        if (!scenarioProblem_.empty()) {
            add(scenarioProblem_);
        }
        return out;
    }

  private:
    // The lock file, in a controller folder that exists.
    static std::string lockFile(const ControllerStore& store) {
        // Makes the folder so that the lock file can be created on first use; the error is ignored
        // here.
        std::error_code ec;
        std::filesystem::create_directories(store.directory(), ec);
        return store.file("state.lock");
    }

    const ControllerStore& store_;
    // Declared before the state, so the lock is taken before the load and is still held while
    // ~Call saves.
    InterprocessLock lock_;
    RequestLog log_;
    std::optional<ControllerState> state_;
    std::optional<Scenario> scenario_;
    std::shared_ptr<const ReplayPlan> replay_;
    std::string scenarioProblem_;
    uint64_t sequence_ = 0;
};

// Writes the answer over the block: transport status, length, and the
// answered bytes from offset 32 with everything after them zeroed.
void writeAnswer(uint8_t* block, int32_t transport, const uint8_t* bytes, uint32_t length) {
    // Clearing everything from offset 32 before copying leaves none of the request's bytes in the
    // answer. Callers keep length within kBlockSize - kNetFn.
    writeLe32(block + kTransportStatus, static_cast<uint32_t>(transport));
    writeLe32(block + kResponseLength, length);
    std::memset(block + kNetFn, 0, kBlockSize - kNetFn);
    if (length > 0) {  // a refusal at transport level answers nothing (bytes null)
        std::memcpy(block + kNetFn, bytes, length);
    }
}

// Checks the frame around the command; the reason when it is not one.
std::string frameProblem(const std::array<uint8_t, kBlockSize>& b) {
    // Checks run in this order, and the first failure is reported: type and address, network
    // function, then the two lengths.
    const uint32_t length = readLe32(&b[kRequestLength]);
    const uint32_t capacity = readLe32(&b[kResponseLength]);
    if (readLe32(&b[kRequestType]) != kRequestTypeValue ||
        readLe16(&b[kAddress]) != kAddressValue) {
        return "not a request of this controller (type or address)";
    }
    if (b[kNetFn] != kOemNetFnRequest) {
        return "network function not 0x30";
    }
    // Both lengths count bytes from offset 32 and must fit in the block. At least 3 are needed,
    // because an answer always holds the network function, the command and a completion code.
    if (length < 3 || length > kBlockSize - kNetFn || capacity < 3 ||
        capacity > kBlockSize - kNetFn) {
        return "request or response length out of range";
    }
    return std::string();
}

// Carries the request out on the model as far as the model accepts it; a
// refusal is left in x.completion and x.note. `leaveUndone` checks it but
// changes nothing.
void carryOut(Exchange& x, const CommandHandler* handler, bool leaveUndone) {
    // Checks run in a fixed order and the first failure wins: handler, zero sub for plain
    // commands, lengths, trailing zero bytes, storage presence, open session, then handle.
    const auto& request = x.block;
    const uint8_t command = request[kCommand], sub = request[kSubCommand];
    const uint32_t length = readLe32(&request[kRequestLength]);
    const uint32_t capacity = readLe32(&request[kResponseLength]);
    ControllerState& state = x.state;
    if (!handler) {
        x.refuse(kInvalidCommand, "unknown command");
    } else if (command != kCmdStorage && sub != 0) {
        x.refuse(kInvalidField, "first data byte not zero");
    } else if ((handler->requestLength && length != handler->requestLength) ||
               capacity < handler->responseLength) {
        x.refuse(kLengthInvalid, "request length " + std::to_string(length) +
                                     " or response length " + std::to_string(capacity) +
                                     " does not fit");
    } else if (std::any_of(request.begin() + kNetFn + length, request.end(),
                           [](uint8_t b) { return b != 0; })) {
        x.refuse(kLengthInvalid, "bytes beyond the request length are not zero");
    } else if (command == kCmdStorage && !storagePresent(state.presenceKind)) {
        x.refuse(kStorageDisabled, "no managed storage");
    } else if (handler->needsSession && !sessionOpen(state, x.store, x.volumes)) {
        x.refuse(kFailure, "no session open");
    } else if (handler->needsSession && x.in16(3) != state.sessionHandle) {
        x.refuse(kFailure, "wrong session handle " + std::to_string(x.in16(3)));
    } else {
        if (handler->needsSession) {
            // Refreshed only after every check has passed, including for a request left undone.
            state.sessionLastUse = nowMilliseconds();
        }
        if (leaveUndone) {
            // Passes every check, but the handler does not run and the completion stays success.
            // answer() then reports it as pending.
            x.note = "left undone: its polls end in a failure";
        } else {
            handler->run(x);
        }
    }
}

// Answers a request the log shows as the logged controller did. The model
// carries it out when the logged controller did, so that the drop box, the
// volumes and the partitions' files are there for the program's next steps.
bool answerFromLog(Call& call, const ControllerStore& store, uint8_t* block,
                   const std::array<uint8_t, kBlockSize>& request, const ReplayStep& step) {
    // For a followed step the logged answer is set.
    const ReplayAnswer& logged = *step.answer;
    std::string note = "replay: log line " + std::to_string(logged.line);
    if (step.carryOut) {
        ControllerState& state = call.state();
        // The request is the logged one, so its handle is the one the logged
        // controller had handed out.
        if (state.sessionHandle != 0 && request[kCommand] == kCmdStorage) {
            state.sessionHandle = readLe16(&request[kNetFn + 3]);
        }
        // What the log shows of the volume or the files, as a scenario rule.
        Rule shown;
        // A logged volume takes precedence over logged damage when both are present.
        if (step.request->volume) {
            shown.action = *step.request->volume;
            shown.count = step.request->volumeMs;
        } else if (!step.request->damage.empty()) {
            shown.action = Action::Damage;
            shown.text = step.request->damage;
        }
        const bool anyShown = step.request->volume || !step.request->damage.empty();
        auto volumes = hostVolumes(store.directory());
        Exchange x(state, store, *volumes, request, anyShown ? &shown : nullptr);
        // A refusal by the model does not change the answer: the logged bytes are sent anyway, and
        // the refusal is only noted.
        carryOut(x, findHandler(request[kCommand], request[kSubCommand]), false);
        if (x.completion != kSuccess) {
            note += "; the model refused it: " + x.note;
        }
        const std::vector<uint8_t>& bytes = logged.bytes;
        // A successful logged storage answer with a nonzero handle in bytes 3 and 4 makes the
        // model adopt that handle, so the program's next requests, which carry it, match.
        if (bytes.size() >= 5 && bytes[2] == kSuccess && request[kCommand] == kCmdStorage &&
            readLe16(&bytes[3]) != 0 && state.sessionHandle != 0) {
            state.sessionHandle = readLe16(&bytes[3]);
        }
    }
    const uint64_t seq = call.sequence();
    // A logged failed transfer returns false, and the block stays as it was.
    if (!logged.transferred) {
        call.log().answer(seq, "no-transfer", "", note);
        return false;
    }
    // Logged bytes longer than the answer area are cut to fit. The cc in the log shows byte 2 only
    // when more than 2 bytes are sent.
    const uint32_t length =
        static_cast<uint32_t>(std::min<std::size_t>(logged.bytes.size(), kBlockSize - kNetFn));
    writeAnswer(block, logged.transport, logged.bytes.data(), length);
    char outcome[48];
    std::snprintf(outcome, sizeof outcome, "transport=%d cc=%02x", logged.transport,
                  length > 2 ? logged.bytes[2] : 0);
    call.log().answer(seq, outcome, hexBytes(logged.bytes.data(), length), note);
    return true;
}

}  // namespace

Controller::Controller(std::string directory) : store_(std::move(directory)) {}

// answer() settles and saves everything under the lock. Only after the Call inside it has ended
// does a hold rule make this call wait.
bool Controller::command(uint8_t* block) {
    std::string holdFile;
    const bool transferred = answer(block, &holdFile);
    // Outside the folder's lock: the held run's answer is settled and saved,
    // only its return is late.
    if (!holdFile.empty()) {
        const std::filesystem::path release = store_.file(holdFile);
        // Creates "<name>.held" so that a watcher knows the run is waiting. It then polls every 20
        // ms for the file <name>, for at most 10 minutes (30000 polls), and returns either way.
        std::ofstream(store_.file(holdFile + ".held"), std::ios::binary) << "held\n";
        constexpr unsigned kPollMs = 20, kBoundMs = 10 * 60 * 1000;
        std::error_code ec;
        // An error from exists counts as the file being absent, so waiting goes on.
        for (unsigned waited = 0; waited < kBoundMs && !std::filesystem::exists(release, ec);
             waited += kPollMs) {
            sleepMilliseconds(kPollMs);
        }
    }
    return transferred;
}

bool Controller::answer(uint8_t* block, std::string* holdFile) {
    // Without the lock or the state, nothing is transferred and the block stays untouched.
    Call call(store_);
    if (!call.ready()) {
        return false;
    }
    std::array<uint8_t, kBlockSize> request;
    std::memcpy(request.data(), block, kBlockSize);
    const uint8_t command = request[kCommand], sub = request[kSubCommand];
    const uint32_t length = readLe32(&request[kRequestLength]);
    const uint64_t seq = call.sequence();
    // Logged before any check, showing at most the bytes that fit after offset 32.
    call.log().request(seq, requestName(command, sub),
                       hexBytes(&request[kNetFn], std::min<uint32_t>(length, kBlockSize - kNetFn)));

    // A bad frame is answered with status kTransportBad and no bytes, and counts as transferred.
    // No scenario occurrence is counted for it.
    if (std::string problem = frameProblem(request); !problem.empty()) {
        writeAnswer(block, kTransportBad, nullptr, 0);
        call.log().answer(seq, "transport=" + std::to_string(kTransportBad), "", problem);
        return true;
    }
    std::string replayNote;
    if (const ReplayPlan* plan = call.replay()) {
        const std::vector<uint8_t> sent(
            request.begin() + kNetFn,
            request.begin() + kNetFn + std::min<uint32_t>(length, kBlockSize - kNetFn));
        // While the program's requests match the log, the logged answer is sent. On a divergence a
        // report is written, and this request is answered by the model.
        ReplayStep step = followReplay(*plan, call.state().replay, sent);
        if (step.kind == ReplayStep::Kind::kFollow) {
            return answerFromLog(call, store_, block, request, step);
        }
        if (step.kind == ReplayStep::Kind::kDiverge) {
            // Each divergence truncates and replaces the report file.
            std::ofstream(store_.replayReportFile(), std::ios::binary | std::ios::trunc)
                << step.divergence.serialize();
            replayNote = "replay: the program left the log at its request " +
                         std::to_string(step.divergence.request) +
                         "; the controller answers for itself from here";
        }
    }
    // Occurrences are counted only for requests that reach here; requests answered from the log do
    // not count.
    Match match = call.match(selectorFor(command, sub));
    const Rule* rule = match.rule;
    // A hold rule does not change the answer; command() waits for the named file afterwards.
    if (rule && rule->action == Action::Hold) {
        *holdFile = rule->text;
    }
    // No bytes are written, so the program sees the block as it sent it.
    if (rule && rule->action == Action::NoTransfer) {
        call.log().answer(seq, "no-transfer", "", call.noteFor(match, ""));
        return false;
    }
    // A transport status that carries no answer sends only that status. Other transport rules go
    // on, and their status is sent with the full answer.
    if (rule && rule->action == Action::Transport && !transportCarriesAnswer(match.transport)) {
        writeAnswer(block, match.transport, nullptr, 0);
        call.log().answer(seq, "transport=" + std::to_string(match.transport), "",
                          call.noteFor(match, ""));
        return true;
    }

    const CommandHandler* handler = findHandler(command, sub);
    ControllerState& state = call.state();
    auto volumes = hostVolumes(store_.directory());
    Exchange x(state, store_, *volumes, request, rule);
    // For an unknown command, 3 bytes: network function, command and completion code.
    uint32_t answered = handler ? handler->responseLength : 3;
    // A completion rule forces its code without running the handler, and the note stays empty.
    if (rule && rule->action == Action::Completion) {
        x.refuse(rule->code, "");
    } else {
        // A command that will be reported as failed has changed nothing.
        const bool leaveUndone = rule && rule->action == Action::Pending && rule->finalStatus &&
                                 *rule->finalStatus != kSuccess && *rule->finalStatus != kPending;
        carryOut(x, handler, leaveUndone);
    }

    // How the command went, as the status poll reports it.
    const uint8_t outcome = x.completion;
    // Each storage sub-command except the poll itself records its outcome under its sub, for
    // GetStatus to report later.
    if (command == kCmdStorage && sub != kGetStatus) {
        state.statuses[sub] = CommandStatus{outcome, 0, outcome};
        if (rule && rule->action == Action::Pending) {
            state.statuses[sub] =
                CommandStatus{kPending, rule->count, rule->finalStatus.value_or(outcome)};
            // The program sees pending even when the handler refused. The final status is the
            // rule's, or else the real outcome.
            x.completion = kPending;
        } else if (rule && rule->action == Action::Processing) {
            x.completion = kProcessing;
        }
    }
    x.response[0] = kOemNetFnResponse;
    x.response[1] = command;
    x.response[2] = x.completion;
    // Any other code cuts the answer to the 3 header bytes. For example, kLengthInvalid answers 3
    // bytes whatever the handler's responseLength.
    if (x.completion != kSuccess && x.completion != kPending && x.completion != kProcessing) {
        answered = 3;
    }
    // A transport rule that reaches this point sends its status together with the full answer;
    // otherwise the status is 0.
    const int32_t transport = rule && rule->action == Action::Transport ? match.transport : 0;
    writeAnswer(block, transport, x.response.data(), answered);
    char outcomeText[48];
    std::snprintf(outcomeText, sizeof outcomeText, "transport=%d cc=%02x", transport, x.completion);
    call.log().answer(
        seq, outcomeText, hexBytes(x.response.data(), answered),
        call.noteFor(match, replayNote.empty() ? x.note : replayNote + "; " + x.note));
    return true;
}

// Precedence runs as follows: a failure logged in the replay, then any matched rule, then the
// selector check, then success. Status 1 means the call could not take the lock or load the state.
// A matched rule returns no block even if its status is 0.
std::optional<std::vector<uint8_t>> Controller::systemInfo(const std::array<uint8_t, 6>& selector,
                                                           uint32_t timeout, int32_t* status) {
    Call call(store_);
    if (!call.ready()) {
        *status = 1;
        return std::nullopt;
    }
    const uint64_t seq = call.sequence();
    call.log().request(seq, "TAVIPMGetSystemInfoParameter",
                       "args " + hexBytes(selector.data(), selector.size()) + " timeout " +
                           std::to_string(timeout));
    // The occurrence is counted even when a replayed failure decides the answer.
    Match match = call.match("systeminfo");
    std::string note;
    const std::array<uint8_t, 6> expected = {0, 0, 0xDD, 2, 0, 0x12};
    if (call.replay() && call.replay()->systemInfoFailure) {
        *status = *call.replay()->systemInfoFailure;
        note = "replay: the logged call failed";
    } else if (match.rule) {
        *status = match.rule->status;
    } else if (selector != expected) {
        *status = kInvalidField;
        note = "unknown parameter selector";
    } else {
        *status = 0;
        // 16 zero bytes, except byte 10, which carries the stored generation.
        std::vector<uint8_t> info(16, 0);
        info[10] = call.state().generation;
        call.log().answer(seq, "status=0", hexBytes(info.data(), info.size()), "");
        return info;
    }
    call.log().answer(seq, "status=" + std::to_string(*status) + " no-block", "",
                      call.noteFor(match, note));
    return std::nullopt;
}

// Same precedence as systemInfo. Only device 0 is known.
std::optional<std::array<uint8_t, 3>> Controller::cpldVersion(uint8_t device, uint32_t timeout,
                                                              int32_t* status) {
    Call call(store_);
    if (!call.ready()) {
        *status = 1;
        return std::nullopt;
    }
    const uint64_t seq = call.sequence();
    call.log().request(seq, "TAVIPMOEMGetCPLDVersion",
                       "args " + hexBytes(&device, 1) + " timeout " + std::to_string(timeout));
    Match match = call.match("cpldversion");
    std::string note;
    if (call.replay() && call.replay()->cpldVersionFailure) {
        *status = *call.replay()->cpldVersionFailure;
        note = "replay: the logged call failed";
    } else if (match.rule) {
        *status = match.rule->status;
    } else if (device != 0) {
        *status = kInvalidField;
        note = "unknown device";
    } else {
        *status = 0;
        // Taken from the stored state, so whatever state is saved sets the version reported.
        std::array<uint8_t, 3> version = call.state().cpldVersion;
        call.log().answer(seq, "status=0", hexBytes(version.data(), version.size()), "");
        return version;
    }
    call.log().answer(seq, "status=" + std::to_string(*status) + " no-block", "",
                      call.noteFor(match, note));
    return std::nullopt;
}

}  // namespace tavisim
