#include <iterator>
#include <list>

#include "CopyMode.h"
#include "KavelPartition.h"
#include "Md5Hasher.h"
#include "StoragePath.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kVerifyCopyFilesTag = "..\\..\\common\\source\\VerifyCopyFiles";

// What hashFile answers for a file it cannot read: never a match, even
// against a source that could not be read either.
const char* const kUnreadable = "-1";

// A file that a later entry of the list deletes is not there to be read
// back: the copy only made sure there was something to delete.
bool deletedLater(const std::list<FileRecord>& fileList,
                  std::list<FileRecord>::const_iterator record) {
    for (auto later = std::next(record); later != fileList.end(); ++later) {
        if (later->mode == filedelete && later->destination == record->destination) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool secureKavel::VerifyCopyFiles() {
    std::string name;
    bool attached = false;
    // A partition left attached after a mismatch or a lost volume is detached
    // again; the detach's own failure is logged by it and changes nothing here.
    auto detachAfter = [&](StorageStatus code) {
        if (attached &&
            (code == StorageStatus::kReadBackMismatch || code == StorageStatus::kVolumeNotFound)) {
            (void)DetachKavelPartition(name);
        }
    };
    return operationBoundary(
        kVerifyCopyFilesTag, __LINE__, {"Verification failed.", "Verification failed."}, false,
        [&] {
            if (fileList.empty()) {
                voskDebugLog(kVerifyCopyFilesTag, __LINE__,
                             "VerifyCopyFiles called with an empty file list");
                raiseKavelStatus(StorageStatus::kInternal);
            }
            const std::uint16_t number = fileList.front().partitionNumber;
            if (number > kHighestPartitionNumber) {
                voskDebugLog(kVerifyCopyFilesTag, __LINE__, "Attach partition failed");
                raiseKavelStatus(StorageStatus::kAttachFailed);
            }
            name = kavelPartitionTable[number].name;
            if (!AttachKavelPartition(name)) {
                voskDebugLog(kVerifyCopyFilesTag, __LINE__, "Attach partition failed");
                raiseKavelStatus(StorageStatus::kAttachFailed);
            }
            attached = true;
            voskDebugLog(kVerifyCopyFilesTag, __LINE__, "AttachPartition succeeded");
            std::string mountPoint;
            if (getPartDrive(name, mountPoint) != 1) {
                voskDebugLog(kVerifyCopyFilesTag, __LINE__,
                             "Dynamic Partition Mount Point NOT found");
                raiseKavelStatus(StorageStatus::kVolumeNotFound);
            }
            voskDebugLog(kVerifyCopyFilesTag, __LINE__, "Dynamic Partition Mount Point found");
            voskDebugLog(kVerifyCopyFilesTag, __LINE__, mountPoint);

            const Md5Hasher hasher;
            for (auto it = fileList.cbegin(); it != fileList.cend(); ++it) {
                const FileRecord& record = *it;
                if ((record.mode != filecopy && record.mode != fileappend) ||
                    deletedLater(fileList, it)) {
                    continue;
                }
                voskDebugLog(kVerifyCopyFilesTag, __LINE__, "Constructing the target file name");
                const std::string target = mountPoint + afterPartition(record.destination);
                const std::string digest = hasher.hashFile(target);
                voskDebugLog(kVerifyCopyFilesTag, __LINE__, "Verifying: ");
                voskDebugLog(kVerifyCopyFilesTag, __LINE__, target);
                if (digest != kUnreadable && digest == record.hash) {
                    voskDebugLog(kVerifyCopyFilesTag, __LINE__, "Verify Successful");
                    continue;
                }
                voskDebugLog(kVerifyCopyFilesTag, __LINE__,
                             "File: " + target + "Target File Hash: " + digest +
                                 ", Payload File Hash: " + record.hash);
                voskDebugLog(kVerifyCopyFilesTag, __LINE__,
                             "The file copied to the kavel did not match the original file.");
                raiseKavelStatus(StorageStatus::kReadBackMismatch);
            }
            attached = false;
            if (!DetachKavelPartition(name)) {
                voskDebugLog(kVerifyCopyFilesTag, __LINE__, "DetachPartition failed");
                raiseKavelStatus(StorageStatus::kDetachFailed);
            }
            voskDebugLog(kVerifyCopyFilesTag, __LINE__, "DetachPartition succeeded");
            voskDebugLog(kVerifyCopyFilesTag, __LINE__, "VerifyCopyFiles Succeeded");
            return true;
        },
        detachAfter);
}
