// A fresh simulated machine per test (CPLDRIX_MACHINE points at a temporary
// folder) with the controller simulator loaded from the built tavipm64.dll,
// and request blocks built by hand from the wire layout.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "machine.h"

namespace simtest {

using Block = std::array<uint8_t, 72>;

// The library's four functions, bound by name like the program does.
struct Library {
    void* handle = nullptr;
    uint16_t (*command)(uint8_t*, uint8_t*) = nullptr;
    uint8_t* (*systemInfo)(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, int32_t*,
                           uint32_t) = nullptr;
    void (*freeGeneric)(void*) = nullptr;
    uint8_t* (*cpldVersion)(uint8_t, uint32_t, uint32_t*, int32_t*) = nullptr;

    static const Library& simulator();
};

// A storage request (command 0xA2): sub-command, lengths and data bytes given
// as {index from offset 32, value}; the session handle goes to bytes 3-4.
Block storageRequest(uint8_t sub, uint32_t requestLength, uint32_t responseLength,
                     std::initializer_list<std::pair<size_t, uint8_t>> bytes = {},
                     uint16_t handle = 0);
Block plainRequest(uint8_t command);

inline uint8_t completion(const Block& b) {
    return b[34];
}
inline int32_t transport(const Block& b) {
    return static_cast<int32_t>(b[12] | (b[13] << 8) | (b[14] << 16) | (b[15] << 24));
}
inline uint8_t responseByte(const Block& b, size_t i) {
    return b[32 + i];
}
inline uint16_t responseBigEndian(const Block& b, size_t i) {
    return static_cast<uint16_t>((b[32 + i] << 8) | b[32 + i + 1]);
}

std::string md5Hex(const std::string& bytes);
std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);
// Every file below `folder` with its content, for before/after comparisons.
std::vector<std::pair<std::string, std::string>> snapshot(const std::filesystem::path& folder);

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    simhost::Machine machine() const { return simhost::Machine(machineDir_.string()); }
    std::filesystem::path controllerDir() const { return machineDir_ / "controller"; }
    std::filesystem::path partitionDir(const std::string& name) const {
        return controllerDir() / "partitions" / name;
    }
    std::filesystem::path root() const { return root_; }

    // Sends the block through TAVIPMCommand; returns the 16-bit result.
    uint16_t send(Block& block) const;
    // Sends and expects a transfer with transport status 0; returns the completion code.
    uint8_t exchange(Block& block) const;

    // Session helpers over the raw requests.
    uint16_t beginSession();
    void endSession();
    uint8_t attach(uint16_t staticMask, uint16_t dynamicMask, Block* out = nullptr);
    uint8_t detach(uint16_t staticMask, uint16_t dynamicMask);
    uint8_t createDropBox(uint16_t units, Block* out = nullptr);
    uint8_t deleteDynamic(uint16_t mask);
    uint8_t pollStatus(uint8_t sub);
    // Announce plus the four hash parts; returns the completion of the last.
    uint8_t secureUpdate(uint16_t dropBoxMask, const std::string& digest);
    // The drive letter showing a volume with this label (0 when none).
    char driveLabelled(const std::string& label) const;
    // The folder behind the drive that shows `label` (must exist).
    std::filesystem::path volumeFolder(const std::string& label) const;

    // Installs a scenario the way cpldrix-sim does (file plus fresh counters).
    void loadScenario(const std::string& text);
    // Runs cpldrix-sim with the test's machine; returns its exit status.
    int runSim(const std::string& arguments, std::string* output = nullptr) const;
    // Prepares the test's machine with cpldrix-sim's command `args` (its name
    // first) in this process, as cpldrix-sim would (sim/tool/in_process.h);
    // returns its exit status. The tests of the tool itself use runSim.
    int prepare(const std::vector<std::string>& args) const;

    // Lines of the request log split at TABs.
    std::vector<std::vector<std::string>> requestLog() const;
    // The answer line (split) of the last request logged under `name`.
    std::vector<std::string> lastAnswerTo(const std::string& name) const;

    uint16_t handle_ = 0;

  private:
    std::filesystem::path root_;
    std::filesystem::path machineDir_;
};

// The files an update puts into the drop box and the update.xml naming
// them, written the way a host stages a CPLD image for component `id`.
struct StagedUpdate {
    std::string id = "1234";
    std::string image = "cpld image bytes\nversion=1.0.6\n";
    std::string imageName = "cpld_1.0.6.jbc";
    std::vector<std::string> extraEntries;  // appended to the manifest as written

    // Writes files and update.xml into `dropBox`; returns the update.xml text.
    std::string writeTo(const std::filesystem::path& dropBox) const;
};

std::string manifestEntry(int order, const std::string& body);

}  // namespace simtest
