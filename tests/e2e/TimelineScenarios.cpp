// cpldrix-sim timeline on the logs of real runs of the Linux build (-u -d):
// a multi-batch update with retries and a pending secure copy, failures in
// three places of the run, and logs it cannot read. The picture must render
// (rsvg-convert makes a PNG of it) and name what the logs say: the lanes of
// the run in order, every mark on the lane where it happened, naming the log
// line; the table the same phases and the first failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "FileText.h"
#include "RunLogs.h"
#include "SimTool.h"
#include "UpdateRun.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace {

const char* const kSuite = "Timeline";

RunResult timeline(const Workspace& w, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"timeline"};
    all.insert(all.end(), args.begin(), args.end());
    return sim(w, all);
}

// The picture of the run in the package folder, checked to render.
std::string picture(const Workspace& w) {
    const fs::path svg = w.root() / "run.svg";
    const fs::path png = w.root() / "run.png";
    const RunResult drawn = timeline(w, {w.package().string(), "-o", svg.string()});
    EXPECT_EQ(drawn.exitStatus, 0) << drawn.standardError;
    const RunResult converted =
        runProcess({"/usr/bin/env", "rsvg-convert", "-o", png.string(), svg.string()}, w.root(), {},
                   w.root(), "rsvg-convert");
    EXPECT_EQ(converted.exitStatus, 0) << converted.standardError;
    EXPECT_THAT(fileText(png), StartsWith("\x89PNG"));
    return fileText(svg);
}

struct Lane {
    std::string name;
    std::string content;  // up to the next lane
};

// The lanes of a picture, in order.
std::vector<Lane> lanes(const std::string& svg) {
    std::vector<std::size_t> starts;
    for (std::size_t at = svg.find("<g class=\"lane\""); at != std::string::npos;
         at = svg.find("<g class=\"lane\"", at + 1)) {
        starts.push_back(at);
    }
    std::vector<Lane> out;
    const std::regex name("^<g class=\"lane\"[^>]* data-lane=\"([^\"]+)\"");
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : svg.size();
        Lane lane{"", svg.substr(starts[i], end - starts[i])};
        std::smatch match;
        if (std::regex_search(lane.content, match, name)) {
            lane.name = match.str(1);
        }
        out.push_back(lane);
    }
    return out;
}

std::vector<std::string> laneNames(const std::vector<Lane>& all) {
    std::vector<std::string> names;
    for (const Lane& lane : all) {
        names.push_back(lane.name);
    }
    return names;
}

std::vector<std::string> attributeValues(const std::string& text, const std::string& pattern) {
    std::vector<std::string> values;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it) {
        values.push_back(it->str(1));
    }
    return values;
}

std::vector<std::string> steps(const Lane& lane) {
    return attributeValues(lane.content, "class=\"step\" data-step=\"([^\"]+)\"");
}

std::vector<std::string> markLines(const Lane& lane, const std::string& kind) {
    return attributeValues(lane.content, "<g class=\"" + kind + "\" data-line=\"([0-9]+)\"");
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The lines of the storage log holding `needle`: their numbers and texts.
std::vector<std::pair<std::size_t, std::string>> storageLines(const Workspace& w,
                                                              const std::string& needle) {
    std::vector<std::pair<std::size_t, std::string>> found;
    const std::vector<std::string> all = lines(logFile(w, "VOSK_DBG.log"));
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].find(needle) != std::string::npos) {
            found.emplace_back(i + 1, all[i]);
        }
    }
    return found;
}

// A row of the table: lane, step, start and duration in whole seconds.
bool hasRow(const std::string& table, const std::string& lane, const std::string& step) {
    return std::regex_search(table,
                             std::regex("(^|\n)" + lane + " +" + step + " +[0-9]+ +[0-9]+ "));
}

// The image of 2.0.18 grown to 40 MiB on a controller of generation 15: the
// drop box of 29 MiB takes it in two chunks after a first batch of the small
// entries, then the read-back, the arming batch and its own read-back. The catalogue is asked
// twice for partition 1 (timed out, then answered), the first secure copy
// runs through two status polls.
TEST(Timeline, MultiBatchUpdate) {
    Workspace w(kSuite, "MultiBatchUpdate");
    ASSERT_NO_FATAL_FAILURE(
        prepareUpdate(w, "GetPartitionInfo@3 transport 3 3 0\nSecureKAVELUpdate@5 pending 2 0\n",
                      {"generation", "15"}));
    fs::resize_file(w.package() / "payload" / (std::string("cpld_") + kStaged + ".jbc"), 40 << 20);
    const RunResult run = w.run(Build::kLinux, {"-u", "-d"});
    ASSERT_THAT(run.standardOutput, HasSubstr("<Message id=\"0\">"));

    const std::string svg = picture(w);
    EXPECT_THAT(svg, HasSubstr("<title>cpldrix run, outcome: 0 " + std::string(kSuccessMessage)));
    const std::vector<Lane> all = lanes(svg);
    ASSERT_THAT(laneNames(all), ElementsAre("session", "batch 1", "batch 2", "batch 3", "read-back",
                                            "batch 4", "read-back", "end"));
    // Each batch is one secure copy: five requests to the controller.
    const auto sent = requests(w);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const auto& r) { return r.first == "SecureKAVELUpdate"; }),
              4 * 5);
    EXPECT_THAT(steps(all[1]), ElementsAre("create drop box", "attach", "volume wait", "copy",
                                           "flush", "detach", "secure copy", "status polls"));
    EXPECT_THAT(steps(all[2]),
                ElementsAre("attach", "volume wait", "copy", "flush", "detach", "secure copy"));
    EXPECT_THAT(steps(all[3]), ElementsAre("attach", "volume wait", "copy", "flush", "detach",
                                           "secure copy", "delete drop box"));
    EXPECT_THAT(steps(all[4]), ElementsAre("attach", "volume wait", "read back", "detach"));
    EXPECT_THAT(steps(all[6]),
                ElementsAre("attach", "volume wait", "read back", "detach", "delete drop box"));
    EXPECT_THAT(steps(all[7]), ElementsAre("end session", "cleanup"));
    EXPECT_EQ(count(svg, "class=\"failure\""), 0u);
    // The two timed-out attempts, each on its status line.
    std::vector<std::string> timedOut;
    for (const auto& [line, text] : storageLines(w, ": ESM_STATUS_CMD_TIMEOUT")) {
        timedOut.push_back(std::to_string(line));
    }
    ASSERT_EQ(timedOut.size(), 2u);
    EXPECT_EQ(markLines(all[0], "retry"), timedOut);

    const RunResult text = timeline(w, {w.package().string(), "--text"});
    EXPECT_EQ(text.exitStatus, 0);
    EXPECT_THAT(text.standardOutput, StartsWith("outcome: 0 " + std::string(kSuccessMessage)));
    for (const auto& [lane, step] :
         std::vector<std::pair<std::string, std::string>>{{"session", "session"},
                                                          {"batch 1", "create drop box"},
                                                          {"batch 1", "status polls"},
                                                          {"batch 3", "delete drop box"},
                                                          {"read-back", "read back"},
                                                          {"batch 4", "secure copy"},
                                                          {"end", "cleanup"}}) {
        EXPECT_TRUE(hasRow(text.standardOutput, lane, step)) << lane << " / " << step;
    }
    EXPECT_THAT(text.standardOutput,
                HasSubstr("\nretries: 2 (lines " + timedOut[0] + ", " + timedOut[1] + ")\n"));
    EXPECT_THAT(text.standardOutput, HasSubstr("\nfirst failure: none\n"));
}

struct FailureCase {
    std::string name;
    std::string rules;
    std::string lane;    // where the first failure is marked
    std::string needle;  // what its storage log line holds
    std::vector<std::string> lanes;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& f) {
    return out << f.name;
}

class TimelineFailure : public ::testing::TestWithParam<FailureCase> {};

const std::vector<FailureCase> kFailures = {
    // The controller refuses the first secure copy: the answer's completion code.
    {"RefusedSecureCopy",
     "SecureKAVELUpdate@5 completion 1\n",
     "batch 1",
     "IPMIResponse[ 0xc4 0xa2 0x01]",
     {"session", "batch 1", "end"}},
    // The image read back differs from the package's.
    {"ReadBackDiffers",
     "SecureKAVELUpdate damage jbc\n",
     "read-back",
     ": Verification failed.",
     {"session", "batch 1", "read-back", "end"}},
    // The arming batch gets no drop box: a transport status, on its own line.
    {"ArmingDropBoxLost",
     "CreateDynamicPartition@2+ transport 4\n",
     "batch 2",
     ": ESM_STATUS_CMD_CANCELLED",
     {"session", "batch 1", "read-back", "batch 2", "end"}},
};

TEST_P(TimelineFailure, MarksTheFailedStep) {
    const FailureCase& f = GetParam();
    Workspace w(kSuite, f.name);
    ASSERT_NO_FATAL_FAILURE(prepareUpdate(w, f.rules));
    const RunResult run = w.run(Build::kLinux, {"-u", "-d"});
    ASSERT_THAT(run.standardOutput, HasSubstr("<Message id=\"24\">"));
    const auto found = storageLines(w, f.needle);
    ASSERT_FALSE(found.empty()) << f.needle;
    const auto& [line, lineText] = found.front();

    const std::string svg = picture(w);
    EXPECT_THAT(svg, HasSubstr("<title>cpldrix run, outcome: 24 " + std::string(kCopyMessage)));
    const std::vector<Lane> all = lanes(svg);
    ASSERT_THAT(laneNames(all), ElementsAreArray(f.lanes));
    for (const Lane& lane : all) {
        const std::vector<std::string> failures = markLines(lane, "failure");
        if (lane.name == f.lane) {
            ASSERT_FALSE(failures.empty());
            EXPECT_EQ(failures.front(), std::to_string(line));
            EXPECT_THAT(lane.content, HasSubstr("data-failed=\"true\""));
            EXPECT_THAT(lane.content, HasSubstr("<title>line " + std::to_string(line) + ": "));
            EXPECT_THAT(lane.content, HasSubstr(lineText + "</title>"));
        } else {
            EXPECT_THAT(failures, ::testing::IsEmpty()) << lane.name;
        }
    }

    const RunResult text = timeline(w, {w.package().string(), "--text"});
    EXPECT_EQ(text.exitStatus, 0);
    EXPECT_THAT(text.standardOutput, StartsWith("outcome: 24 " + std::string(kCopyMessage)));
    EXPECT_TRUE(hasRow(text.standardOutput, f.lane, "[a-z ]+")) << text.standardOutput;
    EXPECT_THAT(text.standardOutput,
                HasSubstr("\nfirst failure: line " + std::to_string(line) + " (" + f.lane + ", "));
    EXPECT_THAT(text.standardOutput, HasSubstr("\n  " + lineText + "\n"));
}

INSTANTIATE_TEST_SUITE_P(All, TimelineFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return info.param.name; });

// Logs it cannot read: one line on standard error, nothing drawn, status 1.
TEST(Timeline, UnreadableLogs) {
    Workspace w(kSuite, "UnreadableLogs");
    ASSERT_NO_FATAL_FAILURE(startController(w));
    ASSERT_NO_FATAL_FAILURE(writePackage(w));
    w.writeFile("empty/VOSK_DBG.log", "");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a foreign file", (w.package() / "package.xml").string()},
        {"an empty log", (w.package() / "empty").string()},
        {"no log at all", (w.root() / "nowhere").string()},
    };
    for (const auto& [what, logs] : cases) {
        SCOPED_TRACE(what);
        const fs::path svg = w.root() / "unreadable.svg";
        const RunResult drawn = timeline(w, {logs, "-o", svg.string()});
        EXPECT_EQ(drawn.exitStatus, 1);
        EXPECT_THAT(drawn.standardError, StartsWith("cpldrix-sim timeline: "));
        EXPECT_EQ(count(drawn.standardError, "\n"), 1u) << drawn.standardError;
        EXPECT_FALSE(fs::exists(svg));
        const RunResult text = timeline(w, {logs, "--text"});
        EXPECT_EQ(text.exitStatus, 1);
        EXPECT_EQ(text.standardOutput, "");
        EXPECT_EQ(text.standardError, drawn.standardError);
    }
}

}  // namespace
