// The registry preparations of the cases on the simulated machine are written
// by the test's own process (SimRegistry.h), not by a cpldrix-sim reg add
// process each: the registry file must come out byte for byte as those
// commands through cpldrix-sim give it, and a command reg.exe would refuse is
// left to cpldrix-sim, which reports it.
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
    const std::string key = "HKLM\\SOFTWARE\\Test";
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> commands;
    } cases[] = {
        {"NoValues", registryPreparation(RegistryValues::kNone)},
        {"SomeValues", registryPreparation(RegistryValues::kSome)},
        {"EveryValue", registryPreparation(RegistryValues::kEvery)},
        // Forms the preparations do not use yet.
        {"OtherForms",
         {{"add", "HKCR\\.jbc", "/f"},
          {"add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", "00ff", "/f"},
          {"add", key, "/ve", "/d", "text", "/f"},
          {"add", key, "/v", "Wide", "/t", "REG_QWORD", "/d", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace byTool("HostRegistry", std::string(c.name) + "ByCpldrixSim");
        ASSERT_NO_FATAL_FAILURE(startController(byTool));
        for (const auto& command : c.commands) {
            std::vector<std::string> args = {"reg"};
            args.insert(args.end(), command.begin(), command.end());
            ASSERT_EQ(sim(byTool, args).exitStatus, 0) << command[1];
        }
        Workspace inProcess("HostRegistry", std::string(c.name) + "InProcess");
        ASSERT_NO_FATAL_FAILURE(startController(inProcess));
        const std::string before = fileText(registryFile(inProcess));
        ASSERT_TRUE(simregistry::addToRegistry(registryFile(inProcess), c.commands));

        const std::string written = fileText(registryFile(inProcess));
        EXPECT_NE(written, before);
        EXPECT_EQ(written, fileText(registryFile(byTool)));
    }
}

TEST(HostRegistry, RefusedCommandsAreLeftToCpldrixSim) {
    Workspace w("HostRegistry", "Refused");
    const std::string file = registryFile(w);
    const std::string before = fileText(file);
    const std::string key = "HKLM\\SOFTWARE\\Test";
    const std::vector<std::vector<std::string>> others[] = {
        {{"add", key, "/v", "Mask", "/t", "REG_DWORD", "/d", "0x1g", "/f"}},
        {{"add", key, "/v", "Odd", "/t", "REG_BINARY", "/d", "0ff", "/f"}},
        {{"add", key, "/v"}},
        {{"add"}},
        {{"delete", key, "/f"}},
        {{"query", key}},
        // One command it refuses leaves the whole list undone.
        {{"add", key, "/f"}, {"add", key, "/v", "Kind", "/t", "REG_LINK", "/d", "x", "/f"}},
    };
    for (const auto& commands : others) {
        SCOPED_TRACE(commands.back()[0]);
        EXPECT_FALSE(simregistry::addToRegistry(file, commands));
        EXPECT_EQ(fileText(file), before);
    }
}

}  // namespace
