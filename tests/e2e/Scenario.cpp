#include "Scenario.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "RunLogs.h"

void runScenario(const std::string& suite, const Scenario& scenario, Build build) {
    if (build == Build::kWine && !wineAvailable()) {
        // scripts/test builds both presets and sets this, so a missing Windows
        // build fails there instead of passing quietly.
        if (std::getenv("CPLDRIX_REQUIRE_WINE") != nullptr) {
            FAIL() << "the Windows build or Wine is missing";
        }
        GTEST_SKIP() << "the Windows build or Wine is missing";
    }
    Workspace workspace(suite, scenario.name, build);
    if (scenario.prepare) {
        scenario.prepare(workspace);
    }
    // A preparation that cannot set the case up skips or fails it.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
        return;
    }
    std::vector<RunResult> results;
    for (const auto& commandLine : scenario.commandLines) {
        results.push_back(workspace.run(build, commandLine, "", scenario.launcher));
    }
    SCOPED_TRACE("files of this run: " + workspace.root().string());
    scenario.check(workspace, results);
}

bool allLinesAreComponentLines(const std::string& log) {
    static const std::regex line(R"(^[^:\r\n]+:[0-9]+:.*$)");
    const std::vector<std::string> all = lines(log);
    for (const std::string& text : all) {
        if (!std::regex_match(text, line)) {
            return false;
        }
    }
    return !all.empty();
}

std::vector<Scenario> wineCases(const std::vector<Scenario>& table) {
    std::vector<Scenario> cases;
    for (const Scenario& s : table) {
        if (s.onWine) {
            cases.push_back(s);
        }
    }
    return cases;
}
