#include "CompleteCopyFile.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>
#include <vector>

#include "BatchPlan.h"
#include "CopyMode.h"
#include "KavelPartition.h"
#include "Md5Hasher.h"
#include "StagingProgress.h"
#include "StoragePath.h"
#include "UpdateManifest.h"
#include "VoskLog.h"
#include "host/host.h"
#include "host/scoped.h"
#include "psu.h"
#include "secureKavel.h"

namespace {

const char* const kCompleteCopyFileTag = "..\\..\\common\\source\\CompleteCopyFile";

const char* const kManifestName = "update.xml";
const char* const kChunkPrefix = "FileChunk";
// The redirections of the command texts the log shows (see doCopy).
const char* const kDiscardErrors = " 2>$null";
const char* const kDiscardOutput = " 1>2>$null";
constexpr std::size_t kMaxPath = 259;

constexpr std::uint16_t kAnnounceLength = 13;
constexpr std::uint16_t kHashPartLength = 17;
constexpr std::uint16_t kSecureCopyResponseLength = 7;

enum class CopyResult { kCopied, kSourceUnreadable, kTargetUnwritable };

// Copies at most `limit` bytes of `source` from `offset` on into a new file
// `target` and forces the written file onto the device before closing it.
// `copied` counts the bytes written. The host does the transfer: its system
// may copy file data without a round trip through the program's memory.
CopyResult copyThroughBuffer(const std::string& source, std::uint64_t offset, std::uint64_t limit,
                             const std::string& target, std::uint64_t& copied) {
    switch (host::get().copyFileRange(source, offset, limit, target, copied)) {
        case host::CopyOutcome::kCopied:
            return CopyResult::kCopied;
        case host::CopyOutcome::kSourceUnreadable:
            return CopyResult::kSourceUnreadable;
        case host::CopyOutcome::kTargetUnwritable:
            break;
    }
    return CopyResult::kTargetUnwritable;
}

bool copyFile(const std::string& source, const std::string& target) {
    std::uint64_t copied = 0;
    return copyThroughBuffer(source, 0, std::numeric_limits<std::uint64_t>::max(), target,
                             copied) == CopyResult::kCopied;
}

// A directory that exists already counts as made.
bool makeDirectory(const std::string& path) {
    host::Host& h = host::get();
    if (h.CreateDirectoryA(path.c_str(), nullptr)) {
        return true;
    }
    const host::Dword attributes = h.GetFileAttributesA(path.c_str());
    return attributes != host::INVALID_FILE_ATTRIBUTES &&
           (attributes & host::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Removes what earlier batches left in the drop box: the files the
// controller has taken over and every chunk file.
void clearEarlierBatches(const std::list<FileRecord>& fileList, std::size_t index,
                         const std::string& mountPoint) {
    host::Host& h = host::get();
    std::size_t position = 0;
    for (const FileRecord& entry : fileList) {
        if (position++ >= index) {
            break;
        }
        if (entry.mode == filecopy || entry.mode == fileappend) {
            std::string target = withBackslashes(entry.destination);
            std::size_t backslash = target.find('\\');
            target = backslash == std::string::npos ? target : target.substr(backslash + 1);
            // The controller has taken the file over; one left behind only
            // takes space this batch plans without.
            (void)h.DeleteFileA((mountPoint + target).c_str());
        }
    }
    std::vector<std::string> chunks;
    host::FindData found;
    // The search ends before the chunks it listed are deleted.
    if (host::ScopedFind search(
            h.FindFirstFileA((mountPoint + kChunkPrefix + "*").c_str(), &found));
        search) {
        do {
            if ((found.dwFileAttributes & host::FILE_ATTRIBUTE_DIRECTORY) == 0) {
                chunks.push_back(mountPoint + found.cFileName);
            }
        } while (h.FindNextFileA(search.get(), &found));
    }
    for (const std::string& chunk : chunks) {
        (void)h.DeleteFileA(chunk.c_str());  // taken over as well, as above
    }
}

// Copies the next chunk of the split file `entry` at position `i` into the
// drop box and writes its manifest entry.
bool stageNextChunk(FileRecord& entry, std::size_t i, const std::string& root,
                    std::ostream& manifest, std::uint32_t chunkSize, std::size_t& index) {
    voskDebugLog(kCompleteCopyFileTag, __LINE__, "Split File: Creating Chunk");
    const unsigned n = entry.copyState >> 6;
    const std::string name = kChunkPrefix + std::to_string(n);
    std::uint64_t copied = 0;
    CopyResult result =
        copyThroughBuffer(entry.source, entry.bytesCopied, chunkSize, root + name, copied);
    if (result == CopyResult::kTargetUnwritable) {
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "doCopy failed");
        return false;
    }
    if (result == CopyResult::kSourceUnreadable || copied == 0) {
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "Could not read file");
        return false;
    }
    FileRecord chunk;
    chunk.order = static_cast<std::int32_t>(i);
    chunk.mode = n == 0 ? filecopy : fileappend;
    chunk.hashAlgorithm = 1;
    chunk.fileSize = static_cast<std::int32_t>(copied);
    chunk.source = name;
    chunk.destination = entry.destination;
    chunk.hash = Md5Hasher().hashFile(root + name);
    if (!AddCfgEntry(manifest, chunk, true)) {
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "AddCfgEntry failed");
        return false;
    }
    entry.bytesCopied += static_cast<std::uint32_t>(copied);
    if (entry.bytesCopied < fileSizeOf(entry)) {
        entry.copyState = static_cast<std::uint16_t>(((n + 1) << 6) | kSplitInProgress);
        index = i;
    } else {
        entry.copyState = kCopyDone;
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "Last Split File Chunk");
        index = i + 1;
    }
    voskDebugLog(kCompleteCopyFileTag, __LINE__, "Split File: Chunk ");
    voskDebugLog(kCompleteCopyFileTag, __LINE__, name);
    return true;
}

const char* modeWord(int mode) {
    switch (mode) {
        case filemove:
            return "filemove";
        case dirmove:
            return "dirmove";
        case filedelete:
            return "filedelete";
        case dirdelete:
            return "dirdelete";
        default:
            return "";
    }
}

bool runCopy(const std::string& root, const FileRecord& entry, int mode) {
    if (doCopy(root, entry.destination, entry.source, mode) < 0) {
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "doCopy failed");
        return false;
    }
    voskDebugLog(kCompleteCopyFileTag, __LINE__, "doCopy succeeded");
    return true;
}

// Bytes of host files staged so far, and in all, for the progress report.
void payloadProgress(const std::list<FileRecord>& fileList, std::uint64_t& done,
                     std::uint64_t& total) {
    done = 0;
    total = 0;
    for (const FileRecord& entry : fileList) {
        if (entry.mode != filecopy && entry.mode != ssib) {
            continue;
        }
        total += fileSizeOf(entry);
        if (entry.copyState == kCopyDone) {
            done += fileSizeOf(entry);
        } else if (isSplitInProgress(entry)) {
            done += entry.bytesCopied;
        }
    }
}

}  // namespace

void addConfigHeader(std::ostream& manifest) {
    voskDebugLog(kCompleteCopyFileTag, __LINE__, "Adding the config file header");
    manifest << kUpdateManifestHeader;
}

void addConfigFooter(std::ostream& manifest) {
    voskDebugLog(kCompleteCopyFileTag, __LINE__, "Adding the config file footer");
    manifest << kUpdateManifestFooter;
}

bool AddCfgEntry(std::ostream& manifest, FileRecord record, bool useSource) {
    std::string entry;
    if (!updateManifestEntry(record, useSource, entry)) {
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "doCopy failed");
        return false;
    }
    manifest << entry;
    if (!manifest.good()) {
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "doCopy failed");
        return false;
    }
    return true;
}

int doCopy(const std::string& root, const std::string& destination, const std::string& source,
           int mode) {
    voskDebugLog(kCompleteCopyFileTag, __LINE__, "doCopy");
    const std::string converted = withBackslashes(destination);
    const std::size_t first = converted.find('\\');
    if (first != std::string::npos) {
        for (std::size_t separator = converted.find('\\', first + 1);
             separator != std::string::npos; separator = converted.find('\\', separator + 1)) {
            const std::string directory = root + converted.substr(first + 1, separator - first - 1);
            voskDebugLog(kCompleteCopyFileTag, __LINE__, "Creating directory");
            voskDebugLog(kCompleteCopyFileTag, __LINE__, "mkdir " + directory + kDiscardErrors);
            if (!makeDirectory(directory)) {
                voskDebugLog(kCompleteCopyFileTag, __LINE__, "failed");
                return -1;
            }
            voskDebugLog(kCompleteCopyFileTag, __LINE__, "succeeded");
        }
    }
    const std::string rest = first == std::string::npos ? converted : converted.substr(first + 1);
    // The lines below name the command processor's commands that do the
    // work, redirections included, as service tools reading the log know
    // them; the work itself is done in-process through the host (a command
    // processor's redirection rules differ between hosts, and its exit
    // status says less than the file system's own result).
    std::string command;
    std::string target;
    switch (mode) {
        case filecopy:
            target = root + rest;
            command = "copy /y \"" + source + "\" \"" + target + "\"" + kDiscardOutput;
            break;
        case dirmake:
            target = root + rest;
            command = "mkdir \"" + target + "\" > nul";
            break;
        case ssib:
            target = root + fileNameOf(source);
            command = "copy /y \"" + source + "\" \"" + root + "\"" + kDiscardOutput;
            break;
        default:
            return -1;
    }
    voskDebugLog(kCompleteCopyFileTag, __LINE__, "Cmd: " + command);
    voskDebugLog(kCompleteCopyFileTag, __LINE__, "Executing command ");
    voskDebugLog(kCompleteCopyFileTag, __LINE__, command);
    const bool done = mode == dirmake ? makeDirectory(target) : copyFile(source, target);
    return done ? 0 : -1;
}

bool populateDynPart(secureKavel& session, const std::string& root, std::ostream& manifest,
                     std::size_t& index, std::uint32_t dropBoxSize) {
    return fillBatch(session.fileList, root, manifest, index, dropBoxSize);
}

bool fillBatch(std::list<FileRecord>& list, const std::string& root, std::ostream& manifest,
               std::size_t& index, std::uint32_t dropBoxSize) {
    auto failBatch = [] {
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "populateDynPart failed");
        return false;
    };
    std::uint32_t remaining = dropBoxSize;
    std::size_t i = 0;
    auto it = list.begin();
    for (; i < index && it != list.end(); ++i) {
        ++it;
    }
    for (; it != list.end(); ++it, ++i) {
        FileRecord& entry = *it;
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "SrcName: ");
        voskDebugLog(kCompleteCopyFileTag, __LINE__, entry.source);
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "DstName: ");
        voskDebugLog(kCompleteCopyFileTag, __LINE__, entry.destination);
        std::uint32_t chunkSize = 0;
        switch (planEntry(entry, i == index, remaining, dropBoxSize, chunkSize)) {
            case BatchStep::kChunk:
                return stageNextChunk(entry, i, root, manifest, chunkSize, index) || failBatch();
            case BatchStep::kEndBatch:
                voskDebugLog(kCompleteCopyFileTag, __LINE__, "FileSize > AvailableSpace");
                index = i;
                return true;
            case BatchStep::kWhole:
                break;
        }
        bool write = true;
        switch (entry.mode) {
            case filecopy:
                voskDebugLog(kCompleteCopyFileTag, __LINE__, "filecopy");
                if (!runCopy(root, entry, filecopy)) {
                    return failBatch();
                }
                break;
            case filemove:
            case dirmove:
            case filedelete:
            case dirdelete:
                voskDebugLog(kCompleteCopyFileTag, __LINE__, modeWord(entry.mode));
                break;
            case dirmake:
                voskDebugLog(kCompleteCopyFileTag, __LINE__, "dirmake");
                if (!runCopy(root, entry, dirmake)) {
                    return failBatch();
                }
                break;
            case ssib:
                voskDebugLog(kCompleteCopyFileTag, __LINE__, "ssib");
                if (!runCopy(root, entry, ssib)) {
                    return failBatch();
                }
                break;
            case fileappend:
                voskDebugLog(kCompleteCopyFileTag, __LINE__, "fileappend ignored");
                write = false;
                break;
            default:
                voskDebugLog(kCompleteCopyFileTag, __LINE__, "Unhandled mode");
                write = false;
                break;
        }
        if (write) {
            if (!AddCfgEntry(manifest, entry, false)) {
                voskDebugLog(kCompleteCopyFileTag, __LINE__, "AddCfgEntry failed");
                return failBatch();
            }
            if (entry.mode != ssib) {
                entry.copyState = kCopyDone;
            }
        }
        remaining = spaceAfter(entry, remaining);
    }
    index = i;
    return true;
}

bool secureKavel::SecureKavelCopy(std::uint16_t handle, const std::string& digest) {
    return operationBoundary(kCompleteCopyFileTag, __LINE__, {}, [&] {
        IpmiRequestBlock& block = ipmiCommandBlock();
        block.clear();
        block.put16(ipmiByte(3), handle);
        block[ipmiByte(5)] = 0;
        // The attach bit goes out in the byte order it is held in.
        block.put16(ipmiByte(6), kavelPartitionTable[0].attachBit);
        // Only the last hash part's answer tells whether the controller took
        // the manifest: a refused announcement makes that part fail too.
        (void)sendKavelCommand(kSecureKavelUpdate, block, kAnnounceLength,
                               kSecureCopyResponseLength);

        RequestResult last = kRequestFailure;
        for (unsigned part = 0; part < 4; ++part) {
            block.clear();
            block.put16(ipmiByte(3), handle);
            block[ipmiByte(5)] = 1;
            const std::size_t from = part * 10;
            const std::size_t count = part < 3 ? 10 : 2;
            std::string line = "Secure Kavel CopyPart " + std::to_string(part + 1) + " Hash: ";
            for (std::size_t k = 0; k < count && from + k < digest.size(); ++k) {
                block[ipmiByte(6 + k)] = static_cast<std::uint8_t>(digest[from + k]);
                line += digest[from + k];
                line += ' ';
            }
            voskDebugLog(kCompleteCopyFileTag, __LINE__, line);
            last = sendKavelCommand(kSecureKavelUpdate, block, kHashPartLength,
                                    kSecureCopyResponseLength);
        }
        return last == kRequestSuccess;
    });
}

namespace {

void raiseStep(std::uint32_t line, const char* message, StorageStatus code) {
    voskDebugLog(kCompleteCopyFileTag, line, message);
    raiseKavelStatus(code);
}

void reportStep(secureKavel& session, StagingProgress::Step step, unsigned batch,
                unsigned batches) {
    if (session.progress != nullptr) {
        std::uint64_t bytesDone = 0;
        std::uint64_t bytesTotal = 0;
        payloadProgress(session.fileList, bytesDone, bytesTotal);
        session.progress->report(step, batch, batches, bytesDone, bytesTotal);
    }
}

}  // namespace

unsigned secureKavel::stageBatches(std::list<FileRecord>& list, std::uint32_t dropBoxSize,
                                   bool report, bool& sent) {
    std::size_t index = 0;
    const unsigned batches = plannedBatches(list, 0, dropBoxSize);
    unsigned batch = 0;
    while (index < list.size()) {
        ++batch;
        std::ostringstream manifest;
        addConfigHeader(manifest);
        if (!AttachPartition(0, kavelPartitionTable[0].attachBit, 0)) {
            raiseStep(__LINE__, "AttachPartition failed", StorageStatus::kStagingDropBoxFailed);
        }
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "AttachPartition succeeded");
        std::string mountPoint;
        if (getPartDrive(kDropBoxName, mountPoint) != 1) {
            raiseStep(__LINE__, "Dynamic Partition Mount Point NOT found",
                      StorageStatus::kVolumeNotFound);
        }
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "Dynamic Partition Mount Point: ");
        voskDebugLog(kCompleteCopyFileTag, __LINE__, mountPoint);
        clearEarlierBatches(list, index, mountPoint);

        if (report) {
            reportStep(*this, StagingProgress::Step::kCopying, batch, std::max(batch, batches));
        }
        if (!fillBatch(list, mountPoint, manifest, index, dropBoxSize)) {
            raiseStep(__LINE__, "populateDynPart failed", StorageStatus::kVolumeNotFound);
        }
        addConfigFooter(manifest);
        const std::string text = manifest.str();
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "update.xml Contents: ");
        voskDebugLog(kCompleteCopyFileTag, __LINE__, text);
        const std::string digest = Md5Hasher().hashString(text);
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "update.xml Hash: ");
        voskDebugLog(kCompleteCopyFileTag, __LINE__, digest);

        const std::string manifestPath = mountPoint + kManifestName;
        if (manifestPath.size() > kMaxPath) {
            raiseStep(__LINE__, "Dynamic Partition volumeLabel too long",
                      StorageStatus::kVolumeNotFound);
        }
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "Dynamic Partition volumeLabel: ");
        voskDebugLog(kCompleteCopyFileTag, __LINE__, manifestPath);
        if (host::writeWholeFile(manifestPath, text, host::OpenMode::kWriteThrough,
                                 host::TextMode::kBinary) != host::WriteOutcome::kWritten) {
            // A manifest the controller cannot read whole would be refused
            // or, worse, carried out in part.
            raiseStep(__LINE__, "Could not write update.xml", StorageStatus::kVolumeNotFound);
        }
        // A volume that cannot be opened is left to the detach, which
        // writes it back as the host lets the device go.
        (void)flushVolume(mountPoint);

        if (!DetachPartition(0, kavelPartitionTable[0].attachBit, 0)) {
            raiseStep(__LINE__, "DetachPartition failed", StorageStatus::kDetachFailed);
        }
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "DetachPartition succeeded");
        if (report) {
            reportStep(*this, StagingProgress::Step::kSecureCopy, batch, std::max(batch, batches));
        }
        sent = true;
        if (!SecureKavelCopy(sessionHandle, digest)) {
            raiseStep(__LINE__, "SecureKavelCopy failed", StorageStatus::kSecureCopyFailed);
        }
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "SecureKavelCopy succeeded");
    }
    return batch;
}

bool secureKavel::disarm(std::uint32_t dropBoxSize) {
    voskDebugLog(kCompleteCopyFileTag, __LINE__, "Taking the arming batch back");
    bool sent = false;
    try {
        (void)stageBatches(disarmingList, dropBoxSize, false, sent);
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "Arming batch taken back");
        return true;
    } catch (const KavelStatus& status) {
        // The drop box may still be attached; the code of the arming batch
        // stays the operation's, so this one is only logged.
        if (status.code == StorageStatus::kVolumeNotFound ||
            status.code == StorageStatus::kStagingDropBoxFailed) {
            (void)DetachPartition(0, kavelPartitionTable[0].attachBit, 0);
        }
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "Could not take the arming batch back");
        return false;
    }
}

void secureKavel::readBackArming(std::uint32_t dropBoxSize) {
    voskDebugLog(kCompleteCopyFileTag, __LINE__, "Reading the arming batch back");
    if (readBackStaged(armingList, nullptr)) {
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "Arming batch read back");
        return;
    }
    // What the reboot would run is not what was sent: taken back, and the
    // update fails whether or not the take-back is accepted (a damaged or
    // missing wrapper manifest installs nothing).
    voskDebugLog(kCompleteCopyFileTag, __LINE__, "Arming batch read-back Failed");
    (void)disarm(dropBoxSize);
    raiseKavelStatus(StorageStatus::kReadBackMismatch);
}

bool secureKavel::armedAfterAll() {
    voskDebugLog(kCompleteCopyFileTag, __LINE__,
                 "Neither the arming batch nor its take-back was confirmed: reading the "
                 "partition to learn what the next reboot installs");
    bool missing = false;
    if (readBackStaged(armingList, &missing)) {
        voskDebugLog(kCompleteCopyFileTag, __LINE__,
                     "The arming batch was carried out: the verified files are armed");
        return true;
    }
    voskDebugLog(kCompleteCopyFileTag, __LINE__,
                 missing ? "The arming batch was not carried out: nothing is armed"
                         : "The arming batch could not be read back: the next reboot installs "
                           "nothing of this run");
    return false;
}

void secureKavel::armStagedFiles() {
    voskDebugLog(kCompleteCopyFileTag, __LINE__, "Arming the verified files");
    // One drop box for the arming batch and, should it fail, for taking it
    // back: a drop box that could not be deleted is still there for that.
    std::list<FileRecord> both = armingList;
    both.insert(both.end(), disarmingList.begin(), disarmingList.end());
    std::uint32_t dropBoxSize = 0;
    if (!CreateDropBox(dropBoxRequestSize(both, maxDynamicPartitionSize), dropBoxSize)) {
        raiseStep(__LINE__, "CreateDrobBox failed", StorageStatus::kStagingDropBoxFailed);
    }
    voskDebugLog(kCompleteCopyFileTag, __LINE__, "CreateDropBox succeeded");
    bool sent = false;
    try {
        (void)stageBatches(armingList, dropBoxSize, false, sent);
        readBackArming(dropBoxSize);
        if (!DeleteDropBox()) {
            raiseStep(__LINE__, "DeleteDropBox Failed", StorageStatus::kStagingDropBoxNotDeleted);
        }
        voskDebugLog(kCompleteCopyFileTag, __LINE__, "DeleteDropBox succeeded");
    } catch (const KavelStatus& status) {
        // Once the batch was sent the controller may have carried it out,
        // whatever its answer said: a failed update is never armed. A
        // read-back that failed has taken it back already.
        if (!sent || disarmingList.empty() || status.code == StorageStatus::kReadBackMismatch ||
            disarm(dropBoxSize)) {
            throw;
        }
        // Armed or not, the document must say what the reboot will do.
        if (!armedAfterAll()) {
            throw;
        }
        if (!DeleteDropBox()) {
            voskDebugLog(kCompleteCopyFileTag, __LINE__, "DeleteDropBox Failed");
        } else {
            voskDebugLog(kCompleteCopyFileTag, __LINE__, "DeleteDropBox succeeded");
        }
    }
    voskDebugLog(kCompleteCopyFileTag, __LINE__, "Verified files armed");
}

bool secureKavel::CompleteCopyFile() {
    // What a failed step leaves behind on the controller is taken back: the
    // drop box attached while it was filled, the drop box itself. Each
    // undoing step logs its own outcome; the step that failed stays the
    // operation's status.
    auto undo = [&](StorageStatus code) {
        if (code == StorageStatus::kVolumeNotFound ||
            code == StorageStatus::kStagingDropBoxFailed) {
            if (!DetachPartition(0, kavelPartitionTable[0].attachBit, 0)) {
                voskDebugLog(kCompleteCopyFileTag, __LINE__, "DetachPartition Failed");
            } else {
                voskDebugLog(kCompleteCopyFileTag, __LINE__, "DetachPartition succeeded");
            }
        }
        if (code == StorageStatus::kSecureCopyFailed || code == StorageStatus::kVolumeNotFound ||
            code == StorageStatus::kStagingDropBoxFailed) {
            if (!DeleteDropBox()) {
                voskDebugLog(kCompleteCopyFileTag, __LINE__, "DeleteDropBox Failed");
            } else {
                voskDebugLog(kCompleteCopyFileTag, __LINE__, "DeleteDropBox succeeded");
            }
        }
    };
    const bool staged = operationBoundary(
        kCompleteCopyFileTag, __LINE__, {"copyPayload failed", "copyPayload failed"}, false,
        [&] {
            if (fileList.empty()) {
                voskDebugLog(kCompleteCopyFileTag, __LINE__,
                             "CompleteCopyFile called with an empty file list");
                lastError = toByte(StorageStatus::kInternal);
                return false;
            }
            reportStep(*this, StagingProgress::Step::kDropBox, 0, 0);
            std::uint32_t dropBoxSize = 0;
            if (!CreateDropBox(dropBoxRequestSize(fileList, maxDynamicPartitionSize),
                               dropBoxSize)) {
                raiseStep(__LINE__, "CreateDrobBox failed", StorageStatus::kStagingDropBoxFailed);
            }
            voskDebugLog(kCompleteCopyFileTag, __LINE__, "CreateDropBox succeeded");
            bool sent = false;
            const unsigned batches = stageBatches(fileList, dropBoxSize, true, sent);

            if (!DeleteDropBox()) {
                raiseStep(__LINE__, "DeleteDropBox Failed",
                          StorageStatus::kStagingDropBoxNotDeleted);
            }
            voskDebugLog(kCompleteCopyFileTag, __LINE__, "DeleteDropBox succeeded");
            reportStep(*this, StagingProgress::Step::kVerification, batches, batches);
            if (!VerifyCopyFiles()) {
                raiseStep(__LINE__, "Copy verification Failed", StorageStatus::kReadBackMismatch);
            }
            voskDebugLog(kCompleteCopyFileTag, __LINE__, "Copy verification Succeeded");
            // Only what was read back and matched is armed.
            if (!armingList.empty()) {
                reportStep(*this, StagingProgress::Step::kArming, batches, batches);
                armStagedFiles();
            }
            stagingState = 0;
            reportStep(*this, StagingProgress::Step::kDone, batches, batches);
            return true;
        },
        undo);
    if (!staged) {
        stagingState = 0;
        reportStep(*this, StagingProgress::Step::kFailed, 0, 0);
    }
    return staged;
}
