#include "Scenario.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "RunLogs.h"
#include "UpdateRun.h"

void runScenario(const std::string& suite, const Scenario& scenario, Build build) {
    CPLDRIX_SKIP_WITHOUT_WINE(build);
    Workspace workspace(suite, scenario.name, build);
    // Wine cases share a few prefixes one after another: a library one case
    // leaves in the system folder turns every later case there into a run
    // on a machine that already had it. Each case must find none and leave
    // none, so that a leftover fails the case that left it.
    std::filesystem::path systemLibrary;
    if (build == Build::kWine) {
        systemLibrary = systemDrive(workspace) / "windows" / "system32" / "tavipm64.dll";
        ASSERT_FALSE(std::filesystem::exists(systemLibrary))
            << "a case before this one left the access library in " << systemLibrary;
    }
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
    if (!systemLibrary.empty()) {
        EXPECT_FALSE(std::filesystem::exists(systemLibrary))
            << "the case left the access library in " << systemLibrary;
    }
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
