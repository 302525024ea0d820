// The run's set-up of the process: a drive without a medium must fail the
// call that asks for it at once, never hold an unattended run with the
// critical-error dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "CPLDMain.h"
#include "TestMachine.h"

using ::testing::SizeIs;

namespace {

TEST(CPLDMain, DriveWithoutAMediumRaisesNoDialogOnceTheRunHasStarted) {
    TestMachine machine;
    // An empty card reader: a drive whose folder does not exist.
    machine.machine().addDrive(host::DRIVE_REMOVABLE, "", (machine.root() / "empty").string());
    host::Host& h = machine.host();
    char label[261] = {};
    ASSERT_FALSE(h.GetVolumeInformationA("D:\\", label, sizeof label, nullptr, nullptr, nullptr,
                                         nullptr, 0));
    ASSERT_THAT(machine.host().criticalErrorDialogs(), SizeIs(1)) << "the machine's default";

    const char* const argv[] = {"cpldrix", "-h"};
    EXPECT_EQ(CPLDMain(2, argv), 0);
    EXPECT_FALSE(h.GetVolumeInformationA("D:\\", label, sizeof label, nullptr, nullptr, nullptr,
                                         nullptr, 0));
    EXPECT_EQ(h.GetLastError(), host::ERROR_NOT_READY);
    EXPECT_THAT(machine.host().criticalErrorDialogs(), SizeIs(1));
}

// From the start of the run a library named without a path is looked for in
// the system directory only: a file of its name in the current directory (the
// package folder) or on PATH is anybody's. Also for the usage text alone.
TEST(CPLDMain, LibrariesByNameComeFromTheSystemDirectoryOnly) {
    for (const int argc : {1, 2}) {
        TestMachine machine;
        host::Host& h = machine.host();
        std::filesystem::copy_file(CPLDRIX_SIM_LIBRARY, machine.packageDir() / "tavipm64.dll");
        host::Module before = h.LoadLibraryA("tavipm64.dll");
        ASSERT_NE(before, nullptr) << "the machine's standard search order";
        EXPECT_TRUE(h.FreeLibrary(before));
        EXPECT_EQ(machine.host().defaultDllDirectories(), 0u);

        const char* const argv[] = {"cpldrix", "-h"};
        (void)CPLDMain(argc, argv);
        EXPECT_EQ(machine.host().defaultDllDirectories(), host::LOAD_LIBRARY_SEARCH_SYSTEM32);
        EXPECT_EQ(h.LoadLibraryA("tavipm64.dll"), nullptr) << argc;
        EXPECT_EQ(h.GetLastError(), host::ERROR_MOD_NOT_FOUND);

        std::filesystem::create_directories(machine.machine().systemDirectory());
        std::filesystem::copy_file(CPLDRIX_SIM_LIBRARY,
                                   machine.machine().systemDirectory() + "/tavipm64.dll");
        host::Module installed = h.LoadLibraryA("tavipm64.dll");
        EXPECT_NE(installed, nullptr);
        if (installed != nullptr) {
            EXPECT_TRUE(h.FreeLibrary(installed));
        }
    }
}

}  // namespace
