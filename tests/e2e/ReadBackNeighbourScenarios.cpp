// A hostile neighbour on the server during the read-back: another account's
// process that writes to the firmware partition while the run has it
// attached as a removable volume. The controller's firmware installs
// whatever image it finds in current/ at the next reboot, so the run must
// either see what was added (and arm nothing) or keep it from being added,
// and what it verified must stay so until the volume is gone. The controller
// holds the answer to a request of the run's (the hold rule) while the
// neighbour acts, so each case meets the run at the same point on every
// machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "FileText.h"
#include "RunLogs.h"
#include "UpdateRun.h"
#include "host/files.h"
#include "sim_host.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

struct NeighbourCase {
    std::string name;
    std::string request;  // REQUEST@N whose answer waits while the neighbour acts
    std::function<void(const Workspace&)> neighbour;
    int status;
    std::string reboot;      // what the next reboot installs
    std::string storageLog;  // a line of the storage log ends with this
};

std::ostream& operator<<(std::ostream& out, const NeighbourCase& c) {
    return out << c.name;
}

fs::path currentFolder(const Workspace& w) {
    return firmwarePartition(w) / "1234" / "current";
}

// current/ as the host shows it while KAV022 is attached: "X:\1234\current".
std::string currentOnTheVolume(const Workspace& w) {
    for (const simhost::Drive& drive : simhost::Machine(w.machine().string()).drives()) {
        if (drive.label == "KAV022") {
            return std::string(1, drive.letter) + ":\\1234\\current";
        }
    }
    ADD_FAILURE() << "KAV022 is not attached";
    return "";
}

// Another process of the machine writes `text` into the file at `path`
// through the simulated host, as a Windows program does: the error it gets,
// 0 when written.
host::Dword writeAsNeighbour(const Workspace& w, const std::string& path, const std::string& text) {
    simhost::SimHost neighbour{simhost::Machine(w.machine().string())};
    std::unique_ptr<std::streambuf> file =
        neighbour.openFileBuffer(path, host::OpenMode::kWriteTruncate, host::TextMode::kBinary);
    if (file == nullptr) {
        return neighbour.GetLastError();
    }
    file->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    return file->pubsync() == 0 ? host::ERROR_SUCCESS : host::ERROR_ACCESS_DENIED;
}

host::Dword deleteAsNeighbour(const Workspace& w, const fs::path& path) {
    simhost::SimHost neighbour{simhost::Machine(w.machine().string())};
    return neighbour.DeleteFileA(path.string().c_str()) ? host::ERROR_SUCCESS
                                                        : neighbour.GetLastError();
}

const std::vector<NeighbourCase> kNeighbours = {
    // A second image lands in current/ before the run reads it back (on a
    // host that does not enforce the deny-write policy, or before it took
    // effect): the read-back finds a file it did not stage, and nothing is
    // armed.
    {"ImagePlantedBeforeTheReadBack", "AttachPartitions@2",
     [](const Workspace& w) {
         std::ofstream(currentFolder(w) / "a.jbc", std::ios::binary) << "planted image\n";
     },
     24, kInstalled, " was not staged by this run\n"},
    // While KAV022 is attached for the read-back, the removable-disk policy
    // refuses every write to it: no new file, no changed image.
    {"WritesRefusedWhileAttached", "AttachPartitions@2",
     [](const Workspace& w) {
         const std::string current = currentOnTheVolume(w);
         EXPECT_EQ(writeAsNeighbour(w, current + "\\b.jbc", "planted image\n"),
                   host::ERROR_ACCESS_DENIED);
         EXPECT_EQ(writeAsNeighbour(w, current + "\\" + kImage, "altered"),
                   host::ERROR_ACCESS_DENIED);
         EXPECT_FALSE(fs::exists(currentFolder(w) / "b.jbc"));
     },
     0, kStaged, ": Arming batch read back\n"},
    // Once read, the image stays open with writing and deleting refused to
    // others until the volume is detached (the detach of KAV022 is carried
    // out while its answer waits).
    {"ImageHeldUntilTheDetach", "DetachPartitions@3",
     [](const Workspace& w) {
         EXPECT_EQ(writeAsNeighbour(w, (currentFolder(w) / kImage).string(), "altered"),
                   host::ERROR_SHARING_VIOLATION);
         EXPECT_EQ(deleteAsNeighbour(w, currentFolder(w) / kImage), host::ERROR_SHARING_VIOLATION);
     },
     0, kStaged, ": Arming batch read back\n"},
};

class ReadBackNeighbour : public ::testing::TestWithParam<NeighbourCase> {};

TEST_P(ReadBackNeighbour, Linux) {
    const NeighbourCase& c = GetParam();
    Workspace w("ReadBackNeighbour", c.name);
    ASSERT_NO_FATAL_FAILURE(prepareUpdate(w, c.request + " hold go\n"));
    const pid_t pid = w.start(Build::kLinux, {"-u", "-d"}, "update");
    ASSERT_GT(pid, 0);
    const bool held = waitWhileRunning(
        pid, [&] { return fs::exists(controllerFolder(w) / "go.held"); }, 600);
    if (held) {
        c.neighbour(w);
    }
    std::ofstream(controllerFolder(w) / "go") << "go\n";
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(held) << "the run never reached " << c.request;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string document = fileText(w.root() / "update.stdout");
    EXPECT_EQ(document, executionDocument("1234", kInstalled, c.status,
                                          c.status == 0 ? kSuccessMessage : kCopyMessage));
    EXPECT_THAT(logFile(w, "VOSK_DBG.log"), HasSubstr(c.storageLog));
    if (c.status != 0) {
        EXPECT_FALSE(fs::exists(firmwarePartition(w) / "1234" / "1234.xml"));
        EXPECT_THAT(registeredTasks(w), IsEmpty());
    }
    // The policy is put back with the other guarded values.
    EXPECT_THAT(fileText(w.machine() / "registry.txt"), Not(HasSubstr("Deny_Write")));
    EXPECT_EQ(versionAfterReboot(w), c.reboot);
}

INSTANTIATE_TEST_SUITE_P(All, ReadBackNeighbour, ::testing::ValuesIn(kNeighbours),
                         [](const auto& info) { return info.param.name; });

}  // namespace
