// The fault plan of the simulated host refuses what it cannot inject and
// tells which of its faults fired.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileText.h"
#include "TestMachine.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

// The seam's functions as its headers declare them: every virtual member
// function of the interfaces in host/include/host, destructors aside.
std::set<std::string> seamFunctions() {
    const std::regex comment(R"(//[^\n]*)");
    const std::regex declaration(R"(\bvirtual\s+[^;{}()~]*?\b([A-Za-z_]\w*)\s*\()");
    std::set<std::string> names;
    for (const auto& entry :
         fs::directory_iterator(fs::path(CPLDRIX_SOURCE_DIR) / "host/include/host")) {
        if (entry.path().extension() != ".h") {
            continue;
        }
        const std::string text = std::regex_replace(fileText(entry.path()), comment, "");
        for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
            names.insert((*it)[1]);
        }
    }
    return names;
}

// Seam functions whose fault points carry other names.
const std::map<std::string, std::set<std::string>> kInjectedAs = {
    // The C run-time function it stands for.
    {"setSignalDisposition", {"signal"}},
    // It fails where a copy through the streams of openFileBuffer fails.
    {"copyFileRange", {"openFileBuffer", "FlushFileBuffers"}},
};

// Seam functions with no failure result, so nothing for a plan to inject.
const std::map<std::string, std::string> kCannotFail = {
    {"DefWindowProcA", "returns the message's own result"},
    {"DeleteBoundaryDescriptor", "returns nothing; frees a block of the process's memory"},
    {"DispatchMessageA", "returns the window procedure's result"},
    {"EqualSid", "zero means the two differ; there is no failure result"},
    {"GetCurrentProcess", "a constant pseudo-handle"},
    {"GetLastError", "reads the calling thread's last error"},
    {"GetStartupInfoA", "returns nothing; copies the process's start-up fields"},
    {"GetTickCount64", "reads the tick count, which is always there"},
    {"GetVersion", "reads the system's version, which is always there"},
    {"IsWellKnownSid", "zero means another account; there is no failure result"},
    {"PostQuitMessage", "returns nothing; marks the thread's queue"},
    {"SetErrorMode", "returns the previous mode; there is no failure result"},
    {"SetLastError", "returns nothing; sets the calling thread's last error"},
    {"Sleep", "returns nothing"},
    {"TranslateMessage", "zero means no character message; there is no failure result"},
    {"currentTime", "time() reads the system clock, which is always there"},
    {"standardError", "the stream always exists; a failed write shows in its own state"},
    {"standardErrorIsConsole", "a handle the console API cannot ask is no console: false"},
    {"standardOutput", "the stream always exists; a failed write shows in its own state"},
};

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

// Every seam function can be made to fail in a test, or is listed above with
// the reason it cannot fail: a new function in host/include/host is caught
// here until it has a fault point or a reason. The lists themselves stay true
// to the seam: every entry names a seam function, and no function both has a
// fault point and claims to have none.
TEST(FaultPlan, EverySeamFunctionCanFailOrSaysWhyNot) {
    const std::set<std::string> seam = seamFunctions();
    const std::set<std::string>& known = simhost::FaultPlan::knownFunctions();
    ASSERT_TRUE(seam.count("CreateFileA") && seam.count("GetLastError") &&
                seam.count("copyFileRange"))
        << "the walk found no declarations in " CPLDRIX_SOURCE_DIR "/host/include/host";

    std::set<std::string> injectable;  // fault-point names reached through the seam
    for (const std::string& function : seam) {
        const auto alias = kInjectedAs.find(function);
        const bool injected = known.count(function) != 0 || alias != kInjectedAs.end();
        const bool excused = kCannotFail.count(function) != 0;
        EXPECT_TRUE(injected || excused)
            << function << ": no fault point in the simulated host's fault plan "
            << "(host/sim/fault_plan.cpp) and no reason in kCannotFail";
        EXPECT_FALSE(injected && excused)
            << function << " has a fault point and is listed as unable to fail";
        if (known.count(function) != 0) {
            injectable.insert(function);
        }
        if (alias != kInjectedAs.end()) {
            for (const std::string& name : alias->second) {
                EXPECT_EQ(known.count(name), 1u) << function << " injected as " << name;
                injectable.insert(name);
            }
        }
    }
    for (const auto& [function, reason] : kCannotFail) {
        EXPECT_EQ(seam.count(function), 1u) << "kCannotFail: no seam function " << function;
    }
    for (const auto& [function, names] : kInjectedAs) {
        EXPECT_EQ(seam.count(function), 1u) << "kInjectedAs: no seam function " << function;
    }
    for (const std::string& name : known) {
        EXPECT_EQ(injectable.count(name), 1u) << "fault point " << name << " is no seam function's";
    }
}

// The fault points of the closes, the release of local memory and the drive
// type fail as Win32 does, with the plan's error, and leave the object as it
// was: a second call, unplanned, succeeds on it.
TEST(FaultPlan, ReleasesAndDriveTypeFailAsWin32Does) {
    // Members of a braced list are evaluated in order: the planned call, its
    // last error, the call again.
    struct Outcome {
        bool failed;
        host::Dword error;
        bool succeededAgain;
    };
    const std::map<std::string, std::function<Outcome(host::Host&)>> cases = {
        {"FindClose",
         [](host::Host& h) {
             host::FindData data;
             const host::Handle search = h.FindFirstFileA("a.txt", &data);
             return Outcome{h.FindClose(search) == 0, h.GetLastError(), h.FindClose(search) != 0};
         }},
        {"FindVolumeClose",
         [](host::Host& h) {
             char name[64];
             const host::Handle search = h.FindFirstVolumeA(name, sizeof name);
             return Outcome{h.FindVolumeClose(search) == 0, h.GetLastError(),
                            h.FindVolumeClose(search) != 0};
         }},
        {"LocalFree",
         [](host::Host& h) {
             void* block = h.LocalAlloc(host::LPTR, 16);
             return Outcome{h.LocalFree(block) == block, h.GetLastError(),
                            h.LocalFree(block) == nullptr};
         }},
        {"GetDriveTypeA",
         [](host::Host& h) {
             return Outcome{h.GetDriveTypeA("C:\\") == host::DRIVE_UNKNOWN, h.GetLastError(),
                            h.GetDriveTypeA("C:\\") == host::DRIVE_FIXED};
         }},
    };
    for (const auto& [function, call] : cases) {
        SCOPED_TRACE(function);
        TestMachine machine;
        machine.writeFile("a.txt", "a");
        simhost::FaultPlan& faults = machine.host().faults();
        faults.fail(function, 1, host::ERROR_NOT_READY);
        const Outcome outcome = call(host::get());
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.error, host::ERROR_NOT_READY);
        EXPECT_TRUE(outcome.succeededAgain);
        EXPECT_EQ(faults.fired(function), 1u);
    }
}

}  // namespace
