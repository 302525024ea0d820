// The one-byte status codes of the storage operations: what `lastError` holds
// after an operation, and the number the driver's log shows for a failed
// step. The numbers are read in the logs, so a value never changes once given.
#pragma once

#include <cstdint>

enum class StorageStatus : std::uint8_t {
    kSuccess = 0,                    // nothing failed
    kNoSession = 2,                  // no controller session is active
    kPartitionNumber = 3,            // the partition number is not in the catalogue
    kStartRefused = 5,               // the controller would not start a session
    kSourceEmpty = 6,                // a staging entry that copies has no source
    kDestinationEmpty = 7,           // a staging entry that copies has no destination
    kSourceUnreadable = 8,           // the source of a staging entry cannot be read
    kStagingNotStarted = 9,          // an entry added before StartCopyFile
    kStagingAlreadyStarted = 12,     // StartCopyFile with a staging list already open
    kStagingDropBoxFailed = 14,      // the staging could not create or attach its drop box
    kInstallerMissing = 16,          // the access library's installer is not there
    kNoSessionObject = 17,           // asked for the status of no session at all
    kNoKavel = 20,                   // the controller reports no managed storage
    kDropBoxCreateRefused = 22,      // the controller would not create the drop box
    kDetachFailed = 23,              // a partition could not be detached
    kSecureCopyFailed = 24,          // the controller did not take the secure copy
    kStagingDropBoxNotDeleted = 25,  // the staging could not delete its drop box
    kVolumeNotFound = 27,            // an attached partition's volume was not found or filled
    kSessionAlreadyActive = 29,      // a session start while one is active
    kEndFailed = 30,                 // the controller would not end the session
    kInternal = 31,                  // any failure that is not one of these codes
    kDropBoxNotConfirmed = 35,       // a created drop box is missing from the index
    kSizeOver2GB = 36,               // a file or drop box larger than 2 GB
    kAttachFailed = 37,              // a partition could not be attached
    kDropBoxDeleteRefused = 44,      // the controller would not delete the drop box
    kAccessStateFailed = 45,         // the storage's access state could not be read
    kLibraryNotLoaded = 46,          // the access library could not be loaded
    kReadBackMismatch = 47,          // a staged file read back differs from its source
    kPackageXml = 53,                // "package.xml" names no usable component
    kKavelDisabled = 55,             // the managed storage is disabled
    kStartRefusedHalvik = 63,        // a Halvik controller would not start a session
    kJournalUnwritable = 64,         // the session journal cannot be written: host left unchanged
};

// The byte `lastError` and the logs carry.
constexpr std::uint8_t toByte(StorageStatus status) {
    return static_cast<std::uint8_t>(status);
}
