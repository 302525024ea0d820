// The scenario table runner: each case prepares a package folder, runs one or
// more command lines and checks documents, exit statuses, files and log lines.
// The same table runs on the Linux build and, for the cases marked so, on the
// Windows build under Wine.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ProgramRun.h"

// The declaration every document begins with.
inline const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct Scenario {
    std::string name;
    std::function<void(const Workspace&)> prepare;
    std::vector<std::vector<std::string>> commandLines;
    // Checks the results, one per command line, in order.
    std::function<void(const Workspace&, const std::vector<RunResult>&)> check;
    bool onWine = false;
    // Words put before the program's own command line (Linux build only).
    std::vector<std::string> launcher{};
};

inline std::ostream& operator<<(std::ostream& out, const Scenario& scenario) {
    return out << scenario.name;
}

// Runs a scenario's command lines in a fresh workspace and checks them.
void runScenario(const std::string& suite, const Scenario& scenario, Build build);

// Every line of `log` that reads tag:line:message (component log format).
bool allLinesAreComponentLines(const std::string& log);

// Registers a table for both builds: <Suite>/Linux.Case/<name> and
// <Suite>/Wine.Case/<name> (the latter only for cases marked onWine).
#define CPLDRIX_SCENARIO_SUITE(Suite, table)                                          \
    class Suite : public ::testing::TestWithParam<Scenario> {};                       \
    TEST_P(Suite, Linux) {                                                            \
        runScenario(#Suite, GetParam(), Build::kLinux);                               \
    }                                                                                 \
    INSTANTIATE_TEST_SUITE_P(All, Suite, ::testing::ValuesIn(table),                  \
                             [](const auto& info) { return info.param.name; });       \
    class Suite##Wine : public ::testing::TestWithParam<Scenario> {};                 \
    TEST_P(Suite##Wine, Wine) {                                                       \
        runScenario(#Suite "Wine", GetParam(), Build::kWine);                         \
    }                                                                                 \
    INSTANTIATE_TEST_SUITE_P(All, Suite##Wine, ::testing::ValuesIn(wineCases(table)), \
                             [](const auto& info) { return info.param.name; });       \
    GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Suite##Wine)

std::vector<Scenario> wineCases(const std::vector<Scenario>& table);
