// The read-back: what the controller will install at the next reboot is
// exactly what the run staged. The partition the files went to is attached
// and every staged file is read back through the host's view of it and
// compared with the digest of its source; a folder the list emptied and made
// again must hold nothing else, since the controller's firmware takes
// whatever image it finds there. From the moment a file is read until the
// partition is detached nobody else may change what was read: each file
// stays open with writing and deleting refused to others, and the host's
// removable-disk deny-write policy keeps new files off the volume for the
// whole time it is attached.
#include <cctype>
#include <iterator>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CopyMode.h"
#include "KavelPartition.h"
#include "Md5Hasher.h"
#include "RegistryGuards.h"
#include "StoragePath.h"
#include "VoskLog.h"
#include "host/files.h"
#include "host/host.h"
#include "host/scoped.h"
#include "secureKavel.h"

namespace {

const char* const kVerifyCopyFilesTag = "..\\..\\common\\source\\VerifyCopyFiles";

// What hashFile answers for a file it cannot read: never a match, even
// against a source that could not be read either.
const char* const kUnreadable = "-1";

using Records = std::list<FileRecord>;

// A file that a later entry of the list deletes is not there to be read
// back: the copy only made sure there was something to delete.
bool deletedLater(const Records& list, Records::const_iterator record) {
    for (auto later = std::next(record); later != list.end(); ++later) {
        if (later->mode == filedelete && later->destination == record->destination) {
            return true;
        }
    }
    return false;
}

bool readBack(const Records& list, Records::const_iterator record) {
    return (record->mode == filecopy || record->mode == fileappend) && !deletedLater(list, record);
}

std::string folderOf(const std::string& storagePath) {
    const std::size_t slash = storagePath.rfind('/');
    return slash == std::string::npos ? std::string() : storagePath.substr(0, slash);
}

std::string nameOf(const std::string& storagePath) {
    return storagePath.substr(storagePath.rfind('/') + 1);
}

// Names on the volume compare as Windows compares them.
std::string foldedName(std::string name) {
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

// The folders the list empties and makes again: a dirmake of a folder that
// an earlier entry moved or deleted away. Once the controller has carried
// the list out, such a folder holds what the list put into it and nothing
// else.
std::vector<std::string> refilledFolders(const Records& list) {
    std::vector<std::string> folders;
    for (auto made = list.begin(); made != list.end(); ++made) {
        if (made->mode != dirmake) {
            continue;
        }
        for (auto earlier = list.begin(); earlier != made; ++earlier) {
            if ((earlier->mode == dirmove || earlier->mode == dirdelete) &&
                earlier->source == made->destination) {
                folders.push_back(made->destination);
                break;
            }
        }
    }
    return folders;
}

// The names the list puts into `folder`, folded.
std::set<std::string> stagedNames(const Records& list, const std::string& folder) {
    std::set<std::string> names;
    for (auto record = list.begin(); record != list.end(); ++record) {
        if (readBack(list, record) && folderOf(record->destination) == folder) {
            names.insert(foldedName(nameOf(record->destination)));
        }
    }
    return names;
}

// The first entry of `folder` on the volume that the list did not put there;
// empty when there is none. A folder that cannot be listed holds nothing: its
// staged files were then not found either.
std::string firstStranger(const std::string& mountPoint, const Records& list,
                          const std::string& folder) {
    const std::set<std::string> staged = stagedNames(list, folder);
    const std::string hostFolder = mountPoint + withBackslashes(afterPartition(folder));
    host::FindData found;
    host::ScopedFind search(host::get().FindFirstFileA((hostFolder + "\\*").c_str(), &found));
    if (!search) {
        return {};
    }
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != ".." && staged.count(foldedName(name)) == 0) {
            return hostFolder + "\\" + name;
        }
    } while (host::get().FindNextFileA(search.get(), &found));
    return {};
}

// The removable-disk deny-write policy while the partition is attached; put
// back when this goes, after the files it kept unchanged are closed.
class RemovableWritesDenied {
  public:
    RemovableWritesDenied() : denied_(denyRemovableWrites()) {}
    ~RemovableWritesDenied() {
        if (denied_) {
            allowRemovableWrites();
        }
    }
    RemovableWritesDenied(const RemovableWritesDenied&) = delete;
    RemovableWritesDenied& operator=(const RemovableWritesDenied&) = delete;

    bool denied() const { return denied_; }

  private:
    bool denied_;
};

}  // namespace

bool secureKavel::VerifyCopyFiles() {
    return readBackStaged(fileList, nullptr);
}

bool secureKavel::readBackStaged(const std::list<FileRecord>& list, bool* missing) {
    std::string name;
    bool attached = false;
    if (missing != nullptr) {
        *missing = false;
    }
    // Destroyed in reverse order: the files read back are closed, then the
    // policy is put back, both once the partition is detached (or the
    // read-back has failed).
    std::unique_ptr<RemovableWritesDenied> policy;
    std::vector<std::unique_ptr<host::FileStream>> held;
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
            if (list.empty()) {
                voskDebugLog(kVerifyCopyFilesTag, __LINE__,
                             "VerifyCopyFiles called with an empty file list");
                raiseKavelStatus(StorageStatus::kInternal);
            }
            const std::uint16_t number = list.front().partitionNumber;
            if (number > kHighestPartitionNumber) {
                voskDebugLog(kVerifyCopyFilesTag, __LINE__, "Attach partition failed");
                raiseKavelStatus(StorageStatus::kAttachFailed);
            }
            name = kavelPartitionTable[number].name;
            // Set before the volume arrives, so that it arrives under it.
            policy = std::make_unique<RemovableWritesDenied>();
            if (!policy->denied()) {
                voskDebugLog(kVerifyCopyFilesTag, __LINE__,
                             "Could not deny writes to removable disks for the read-back");
                raiseKavelStatus(StorageStatus::kAttachFailed);
            }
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
            for (auto it = list.cbegin(); it != list.cend(); ++it) {
                if (!readBack(list, it)) {
                    continue;
                }
                const FileRecord& record = *it;
                voskDebugLog(kVerifyCopyFilesTag, __LINE__, "Constructing the target file name");
                const std::string target = mountPoint + afterPartition(record.destination);
                auto file = std::make_unique<host::FileStream>();
                const std::string digest = hasher.hashHeldFile(target, *file);
                held.push_back(std::move(file));
                voskDebugLog(kVerifyCopyFilesTag, __LINE__, "Verifying: ");
                voskDebugLog(kVerifyCopyFilesTag, __LINE__, target);
                if (digest != kUnreadable && digest == record.hash) {
                    voskDebugLog(kVerifyCopyFilesTag, __LINE__, "Verify Successful");
                    continue;
                }
                if (missing != nullptr && digest == kUnreadable &&
                    host::get().GetFileAttributesA(target.c_str()) ==
                        host::INVALID_FILE_ATTRIBUTES &&
                    host::get().GetLastError() == host::ERROR_FILE_NOT_FOUND) {
                    *missing = true;
                }
                voskDebugLog(kVerifyCopyFilesTag, __LINE__,
                             "File: " + target + "Target File Hash: " + digest +
                                 ", Payload File Hash: " + record.hash);
                voskDebugLog(kVerifyCopyFilesTag, __LINE__,
                             "The file copied to the kavel did not match the original file.");
                raiseKavelStatus(StorageStatus::kReadBackMismatch);
            }
            for (const std::string& folder : refilledFolders(list)) {
                const std::string stranger = firstStranger(mountPoint, list, folder);
                if (!stranger.empty()) {
                    voskDebugLog(kVerifyCopyFilesTag, __LINE__,
                                 "File: " + stranger + " was not staged by this run");
                    raiseKavelStatus(StorageStatus::kReadBackMismatch);
                }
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
