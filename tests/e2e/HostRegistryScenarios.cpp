// The registry preparations of the cases on the simulated machine are written
// by the test's own process (SimRegistry.h), not by a cpldrix-sim reg add
// process each: the registry file must come out byte for byte as those
// commands through cpldrix-sim give it, and a command of another form is left
// to cpldrix-sim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileText.h"
#include "HostRegistry.h"
#include "SimRegistry.h"
#include "SimTool.h"
#include "machine.h"

namespace {

std::string registryFile(const Workspace& w) {
    return simhost::Machine(w.machine().string()).registryFile();
}

TEST(HostRegistry, PreparedInProcessAsCpldrixSimWritesIt) {
    const struct {
        const char* name;
        RegistryValues values;
    } cases[] = {
        {"NoValues", RegistryValues::kNone},
        {"SomeValues", RegistryValues::kSome},
        {"EveryValue", RegistryValues::kEvery},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<std::string>> commands = registryPreparation(c.values);
        Workspace byTool("HostRegistry", std::string(c.name) + "ByCpldrixSim");
        ASSERT_NO_FATAL_FAILURE(startController(byTool));
        for (const auto& command : commands) {
            std::vector<std::string> args = {"reg"};
            args.insert(args.end(), command.begin(), command.end());
            ASSERT_EQ(sim(byTool, args).exitStatus, 0) << command[1];
        }
        Workspace inProcess("HostRegistry", std::string(c.name) + "InProcess");
        ASSERT_NO_FATAL_FAILURE(startController(inProcess));
        const std::string before = fileText(registryFile(inProcess));
        ASSERT_TRUE(simregistry::addToRegistry(registryFile(inProcess), commands));

        const std::string written = fileText(registryFile(inProcess));
        EXPECT_NE(written, before);
        EXPECT_EQ(written, fileText(registryFile(byTool)));
    }
}

TEST(HostRegistry, OtherFormsAreLeftToCpldrixSim) {
    Workspace w("HostRegistry", "OtherForms");
    const std::string file = registryFile(w);
    const std::string before = fileText(file);
    const std::string key = "HKLM\\SOFTWARE\\Test";
    const std::vector<std::vector<std::string>> others[] = {
        {{"add", "HKCR\\.jbc", "/f"}},
        {{"add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", "00ff", "/f"}},
        {{"add", key, "/v", "Mask", "/t", "REG_DWORD", "/d", "0x1g", "/f"}},
        {{"add", key, "/ve", "/d", "text", "/f"}},
        {{"add", key}},
        {{"delete", key, "/f"}},
        {{"query", key}},
        // One command of another form leaves the whole list undone.
        {{"add", key, "/f"}, {"add", key, "/v", "Wide", "/t", "REG_QWORD", "/d", "1", "/f"}},
    };
    for (const auto& commands : others) {
        SCOPED_TRACE(commands.back()[0] + " " + commands.back()[1]);
        EXPECT_FALSE(simregistry::addToRegistry(file, commands));
        EXPECT_EQ(fileText(file), before);
    }
}

}  // namespace
