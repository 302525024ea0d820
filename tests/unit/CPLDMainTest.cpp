// The run's set-up of the process: a drive without a medium must fail the
// call that asks for it at once, never hold an unattended run with the
// critical-error dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
