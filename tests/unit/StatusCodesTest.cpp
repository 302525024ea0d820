// The numbers of the two status spaces. The logs, `lastError` and the result
// documents carry them as plain numbers, and "ErrorCodes.xml" is keyed by the
// driver's: a renumbered value changes what a reader of those sees.
#include <gtest/gtest.h>

#include "DriverStatus.h"
#include "StorageStatus.h"

namespace {

TEST(StatusCodes, StorageCodesKeepTheirBytes) {
    const struct {
        StorageStatus status;
        int byte;
    } cases[] = {
        {StorageStatus::kSuccess, 0},
        {StorageStatus::kNoSession, 2},
        {StorageStatus::kPartitionNumber, 3},
        {StorageStatus::kStartRefused, 5},
        {StorageStatus::kSourceEmpty, 6},
        {StorageStatus::kDestinationEmpty, 7},
        {StorageStatus::kSourceUnreadable, 8},
        {StorageStatus::kStagingNotStarted, 9},
        {StorageStatus::kStagingAlreadyStarted, 12},
        {StorageStatus::kStagingDropBoxFailed, 14},
        {StorageStatus::kInstallerMissing, 16},
        {StorageStatus::kNoSessionObject, 17},
        {StorageStatus::kNoKavel, 20},
        {StorageStatus::kDropBoxCreateRefused, 22},
        {StorageStatus::kDetachFailed, 23},
        {StorageStatus::kSecureCopyFailed, 24},
        {StorageStatus::kStagingDropBoxNotDeleted, 25},
        {StorageStatus::kVolumeNotFound, 27},
        {StorageStatus::kSessionAlreadyActive, 29},
        {StorageStatus::kEndFailed, 30},
        {StorageStatus::kInternal, 31},
        {StorageStatus::kDropBoxNotConfirmed, 35},
        {StorageStatus::kSizeOver2GB, 36},
        {StorageStatus::kAttachFailed, 37},
        {StorageStatus::kDropBoxDeleteRefused, 44},
        {StorageStatus::kAccessStateFailed, 45},
        {StorageStatus::kLibraryNotLoaded, 46},
        {StorageStatus::kReadBackMismatch, 47},
        {StorageStatus::kPackageXml, 53},
        {StorageStatus::kKavelDisabled, 55},
        {StorageStatus::kStartRefusedHalvik, 63},
        {StorageStatus::kJournalUnwritable, 64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toByte(c.status), c.byte);
    }
}

TEST(StatusCodes, DriverCodesKeepTheirNumbers) {
    const struct {
        DriverStatus status;
        int code;
    } cases[] = {
        {DriverStatus::kSuccess, 0},
        {DriverStatus::kInstructionRefused, 9},
        {DriverStatus::kLibraryUnavailable, 15},
        {DriverStatus::kCopyFailed, 24},
        {DriverStatus::kPackageUnusable, 58},
        {DriverStatus::kSessionUnusable, 63},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toCode(c.status), c.code);
    }
}

}  // namespace
