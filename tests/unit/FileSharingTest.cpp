// What keeps a file the read-back has read from changing until the volume is
// gone: the read-back's own open refuses writing and deleting to everybody
// else (Md5Hasher::hashHeldFile), and the removable-disk deny-write policy
// refuses every write to a removable drive. Another process of the machine
// is a second simulated host on the same machine directory, as a Windows
// process would be a second process on the same volume.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "Md5Hasher.h"
#include "TestMachine.h"
#include "host/files.h"
#include "host/host.h"

namespace fs = std::filesystem;

namespace {

const char* const kAbc = "900150983cd24fb0d6963f7d28e17f72";

// What another process tries on a file, and the error it gets for it (0 for
// none) while `path` is held.
struct Attempt {
    const char* what;
    host::Dword (*attempt)(simhost::SimHost& other, const std::string& path);
};

host::Dword openError(simhost::SimHost& other, const std::string& path, host::OpenMode mode) {
    std::unique_ptr<std::streambuf> file =
        other.openFileBuffer(path, mode, host::TextMode::kBinary);
    return file ? host::ERROR_SUCCESS : other.GetLastError();
}

const Attempt kWrites[] = {
    {"write over it",
     [](simhost::SimHost& o, const std::string& p) {
         return openError(o, p, host::OpenMode::kWriteTruncate);
     }},
    {"append to it", [](simhost::SimHost& o,
                        const std::string& p) { return openError(o, p, host::OpenMode::kAppend); }},
    {"delete it",
     [](simhost::SimHost& o, const std::string& p) {
         return o.DeleteFileA(p.c_str()) ? host::ERROR_SUCCESS : o.GetLastError();
     }},
    {"rename it away",
     [](simhost::SimHost& o, const std::string& p) {
         return o.MoveFileExA(p.c_str(), (p + ".moved").c_str(), 0) ? host::ERROR_SUCCESS
                                                                    : o.GetLastError();
     }},
    {"replace it by another file",
     [](simhost::SimHost& o, const std::string& p) {
         const std::string other = p + ".other";
         std::unique_ptr<std::streambuf> file =
             o.openFileBuffer(other, host::OpenMode::kWriteTruncate, host::TextMode::kBinary);
         file.reset();
         return o.MoveFileExA(other.c_str(), p.c_str(), host::MOVEFILE_REPLACE_EXISTING)
                    ? host::ERROR_SUCCESS
                    : o.GetLastError();
     }},
    {"copy onto it",
     [](simhost::SimHost& o, const std::string& p) {
         std::uint64_t copied = 0;
         const std::string source = p + ".source";
         std::unique_ptr<std::streambuf> file =
             o.openFileBuffer(source, host::OpenMode::kWriteTruncate, host::TextMode::kBinary);
         file.reset();
         return o.copyFileRange(source, 0, 100, p, copied) == host::CopyOutcome::kCopied
                    ? host::ERROR_SUCCESS
                    : o.GetLastError();
     }},
};

TEST(FileSharing, AFileReadBackStaysAsReadUntilClosed) {
    TestMachine machine;
    const std::string path = (machine.packageDir() / "image.jbc").string();
    simhost::SimHost other{simhost::Machine(machine.machine().directory())};
    for (const Attempt& a : kWrites) {
        SCOPED_TRACE(a.what);
        machine.writeFile("image.jbc", "abc");
        {
            host::FileStream held;
            EXPECT_EQ(Md5Hasher().hashHeldFile(path, held), kAbc);
            EXPECT_EQ(a.attempt(other, path), host::ERROR_SHARING_VIOLATION);
            EXPECT_EQ(openError(other, path, host::OpenMode::kRead), host::ERROR_SUCCESS)
                << "reading is shared";
            EXPECT_EQ(machine.readFile("image.jbc"), "abc");
        }
        EXPECT_EQ(a.attempt(other, path), host::ERROR_SUCCESS) << "once it is closed";
        fs::remove(path + ".moved");
    }
}

// A file someone has open for writing cannot be held: its digest could
// change under the read-back, which counts it unreadable.
TEST(FileSharing, AFileOpenForWritingCannotBeHeld) {
    TestMachine machine;
    machine.writeFile("image.jbc", "abc");
    const std::string path = (machine.packageDir() / "image.jbc").string();
    simhost::SimHost other{simhost::Machine(machine.machine().directory())};
    std::unique_ptr<std::streambuf> writer =
        other.openFileBuffer(path, host::OpenMode::kAppend, host::TextMode::kBinary);
    ASSERT_TRUE(writer);
    host::FileStream held;
    EXPECT_EQ(Md5Hasher().hashHeldFile(path, held), "-1");
    EXPECT_EQ(machine.host().GetLastError(), host::ERROR_SHARING_VIOLATION);
    writer.reset();
    EXPECT_EQ(Md5Hasher().hashHeldFile(path, held), kAbc);
}

// "Removable Disks: Deny write access" refuses every change to a removable
// drive, to every process, while its value is set; fixed drives are not
// concerned.
TEST(FileSharing, TheDenyWritePolicyKeepsRemovableDrivesUnchanged) {
    TestMachine machine;
    const fs::path folder = machine.root() / "kav022";
    fs::create_directories(folder / "current");
    std::ofstream(folder / "current" / "image.jbc") << "abc";
    const char letter =
        machine.machine().addDrive(host::DRIVE_REMOVABLE, "KAV022", folder.string());
    ASSERT_NE(letter, 0);
    const std::string root = std::string(1, letter) + ":\\";
    simhost::SimHost other{simhost::Machine(machine.machine().directory())};
    auto changes = [&](simhost::SimHost& h, const std::string& base) {
        std::vector<host::Dword> errors;
        errors.push_back(openError(h, base + "current\\new.jbc", host::OpenMode::kWriteTruncate));
        errors.push_back(openError(h, base + "current\\image.jbc", host::OpenMode::kAppend));
        errors.push_back(h.CreateDirectoryA((base + "sub").c_str(), nullptr) ? 0
                                                                             : h.GetLastError());
        errors.push_back(h.MoveFileExA((base + "current\\image.jbc").c_str(),
                                       (base + "current\\moved.jbc").c_str(), 0)
                             ? 0
                             : h.GetLastError());
        return errors;
    };
    const std::vector<host::Dword> denied(4, host::ERROR_ACCESS_DENIED);

    const char* const key =
        "SOFTWARE\\Policies\\Microsoft\\Windows\\RemovableStorageDevices\\"
        "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
    host::HKey policy = nullptr;
    ASSERT_EQ(machine.host().RegCreateKeyExA(host::HKEY_LOCAL_MACHINE, key, 0, nullptr, 0,
                                             host::KEY_ALL_ACCESS, nullptr, &policy, nullptr),
              0);
    const host::Dword one = 1;
    ASSERT_EQ(machine.host().RegSetValueExA(policy, "Deny_Write", 0, host::REG_DWORD,
                                            reinterpret_cast<const host::Byte*>(&one), 4),
              0);
    EXPECT_EQ(changes(other, root), denied);
    EXPECT_EQ(changes(machine.host(), root), denied) << "the run's own process alike";
    EXPECT_FALSE(fs::exists(folder / "current" / "new.jbc"));
    EXPECT_EQ(openError(other, root + "current\\image.jbc", host::OpenMode::kRead), 0u);
    fs::create_directories(machine.packageDir() / "current");
    machine.writeFile("current/image.jbc", "abc");
    const std::string fixed = machine.host().toWindows(machine.packageDir().string()) + "\\";
    EXPECT_EQ(changes(other, fixed), std::vector<host::Dword>(4, 0u)) << "a fixed drive";

    ASSERT_EQ(machine.host().RegDeleteValueA(policy, "Deny_Write"), 0);
    EXPECT_EQ(machine.host().RegCloseKey(policy), 0);
    EXPECT_EQ(changes(other, root), std::vector<host::Dword>(4, 0u)) << "the policy put back";
}

}  // namespace
