// The fault plan of the simulated host refuses what it cannot inject and
// tells which of its faults fired.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

#include "FileText.h"
#include "TestMachine.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A misspelt function would never fire; the plan refuses it at once, so a
// test cannot pass on the success path under the name of a failure.
TEST(FaultPlan, RefusesANameThatIsNotASeamFunction) {
    TestMachine machine;
    simhost::FaultPlan& faults = machine.host().faults();
    for (const char* name : {"RegSetValueEx", "regsetvalueexa", "CopyFileA", ""}) {
        EXPECT_THROW(faults.fail(name, 1, host::ERROR_ACCESS_DENIED), std::invalid_argument)
            << name;
    }
    EXPECT_THAT(faults.unfired(), IsEmpty());
}

TEST(FaultPlan, RecordsWhichPlannedFaultsFired) {
    TestMachine machine;
    simhost::FaultPlan& faults = machine.host().faults();
    faults.fail("GetFileAttributesA", 2, host::ERROR_ACCESS_DENIED, 2);
    faults.fail("DeleteFileA", 1, host::ERROR_ACCESS_DENIED);

    host::Host& h = host::get();
    EXPECT_NE(h.GetFileAttributesA("."), host::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(faults.fired("GetFileAttributesA"), 0u);
    EXPECT_THAT(faults.unfired(), ElementsAre("DeleteFileA #1", "GetFileAttributesA #2"));

    EXPECT_EQ(h.GetFileAttributesA("."), host::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(h.GetLastError(), host::ERROR_ACCESS_DENIED);
    EXPECT_EQ(h.GetFileAttributesA("."), host::INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(h.GetFileAttributesA("."), host::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(faults.fired("GetFileAttributesA"), 2u);
    EXPECT_EQ(faults.uses("GetFileAttributesA"), 4u);
    EXPECT_THAT(faults.unfired(), ElementsAre("DeleteFileA #1"));

    EXPECT_EQ(h.DeleteFileA("no-such-file"), 0);
    EXPECT_EQ(faults.fired("DeleteFileA"), 1u);
    EXPECT_THAT(faults.unfired(), IsEmpty());
}

// The plan's list of names and the simulated host's injection points are the
// same set: a new seam function is injectable as soon as it is listed, and a
// listed name always reaches an injection point.
TEST(FaultPlan, KnowsExactlyTheInjectionPointsOfTheSimulatedHost) {
    std::set<std::string> injected;
    const std::regex call(R"re(injectFault\("([A-Za-z0-9_]+)"\))re");
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(CPLDRIX_SOURCE_DIR) / "host/sim")) {
        if (entry.path().extension() != ".cpp") {
            continue;
        }
        std::string text = fileText(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
            injected.insert((*it)[1]);
        }
    }
    EXPECT_EQ(injected, simhost::FaultPlan::knownFunctions());
}

}  // namespace
