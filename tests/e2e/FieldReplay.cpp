#include "FieldReplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "FileText.h"
#include "SimTool.h"
#include "UpdateRun.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

std::string withoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The access library and its installer belong to the build that runs.
bool buildsOwn(const std::string& relative) {
    return relative.rfind("kora/", 0) == 0 || relative.rfind("korainst", 0) == 0;
}

}  // namespace

fs::path collectLogs(const Workspace& w, const std::string& folder) {
    const fs::path logs = w.root() / folder;
    fs::create_directories(logs);
    for (const char* name : {"VOSK_DBG.log", "CPLDRIX.log"}) {
        std::error_code ec;
        fs::copy_file(w.package() / name, logs / name, fs::copy_options::overwrite_existing, ec);
    }
    return logs;
}

void prepareReplay(const Workspace& replay, const Workspace& original) {
    ASSERT_NO_FATAL_FAILURE(startController(replay));
    ASSERT_EQ(sim(replay, {"set", "cpld-version", kInstalled}).exitStatus, 0);
    ASSERT_NO_FATAL_FAILURE(writePackage(replay));
    // The package is the original's, file for file; from another build, the
    // access library and its installer stay the replaying build's own.
    const bool sameBuild = replay.build() == original.build();
    for (const std::string& relative : filesBelow(replay.package())) {
        if (sameBuild || !buildsOwn(relative)) {
            fs::remove(replay.package() / relative);
        }
    }
    for (const std::string& relative : packageFilesBefore(original)) {
        if (!sameBuild && buildsOwn(relative)) {
            continue;
        }
        fs::create_directories((replay.package() / relative).parent_path());
        fs::copy_file(original.package() / relative, replay.package() / relative,
                      fs::copy_options::overwrite_existing);
    }
}

void expectReplayReproduces(const Workspace& original, const RunResult& run, Build build,
                            const std::vector<std::pair<std::string, std::string>>& sent) {
    const fs::path logs = collectLogs(original);
    const std::string name = original.root().filename().string() +
                             (original.build() == Build::kWine ? "-from-Wine" : "-from-Linux");
    Workspace w("FieldReplay", name, build);
    ASSERT_NO_FATAL_FAILURE(prepareReplay(w, original));
    const RunResult loaded = sim(w, {"replay", logs.string()});
    const bool requestsLogged =
        fileText(logs / "VOSK_DBG.log").find(" IPMIRequest[") != std::string::npos;
    if (!requestsLogged) {
        // Nothing reached the controller: there is nothing to replay, and
        // the replay says so in one line.
        EXPECT_EQ(loaded.exitStatus, 1);
        EXPECT_THAT(loaded.standardError, HasSubstr("cpldrix-sim: cannot replay "));
        EXPECT_EQ(std::count(loaded.standardError.begin(), loaded.standardError.end(), '\n'), 1);
        return;
    }
    ASSERT_EQ(loaded.exitStatus, 0) << loaded.standardError;
    const RunResult again = w.run(build, {"-u", "-d"}, "replayed");
    const auto replayed = requests(w);
    const std::string report = sim(w, {"replay", "--report"}).standardOutput;
    if (build != original.build()) {
        // Each build writes the manifests it stages with its own line ends,
        // so the digest of the batch that carries them differs: a replay by
        // the other build follows the log up to that digest's hash parts.
        const auto [left, logged] =
            std::mismatch(replayed.begin(), replayed.end(), sent.begin(), sent.end());
        if (left != replayed.end() || logged != sent.end()) {
            ASSERT_NE(left, replayed.end());
            ASSERT_NE(logged, sent.end());
            EXPECT_EQ(left->first, "SecureKAVELUpdate");
            EXPECT_EQ(logged->first, "SecureKAVELUpdate");
            EXPECT_EQ(left->second.substr(0, 18), logged->second.substr(0, 18))
                << "only the hash part's digest digits differ";
            EXPECT_EQ(left->second.substr(14, 3), " 01") << "a hash part";
            EXPECT_THAT(report, HasSubstr("differed from the log"));
            EXPECT_THAT(report, HasSubstr(", SecureKAVELUpdate)"));
            return;
        }
    }
    EXPECT_EQ(withoutCarriageReturns(again.standardOutput),
              withoutCarriageReturns(run.standardOutput));
    EXPECT_EQ(replayed, sent);
    EXPECT_THAT(report, HasSubstr("the whole log"));
}
