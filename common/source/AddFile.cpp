#include <cerrno>
#include <cstdint>
#include <limits>

#include "CopyMode.h"
#include "KavelPartition.h"
#include "Md5Hasher.h"
#include "VoskLog.h"
#include "host/host.h"
#include "secureKavel.h"

namespace {

const char* const kAddFileTag = "..\\..\\common\\source\\AddFile";

bool needsBothPaths(int mode) {
    return mode == filecopy || mode == dircopy || mode == filemove || mode == dirmove ||
           mode == fileappend || mode == signedunzip;
}

bool copiesHostFile(int mode) {
    return mode == filecopy || mode == fileappend || mode == ssib;
}

// The C run-time's error number for a file the host could not examine.
std::uint8_t runtimeErrorOf(host::Dword win32Error) {
    switch (win32Error) {
        case host::ERROR_FILE_NOT_FOUND:
        case host::ERROR_PATH_NOT_FOUND:
        case host::ERROR_INVALID_DRIVE:
            return ENOENT;
        case host::ERROR_ACCESS_DENIED:
        case host::ERROR_SHARING_VIOLATION:
            return EACCES;
        default:
            return EINVAL;
    }
}

std::uint16_t partitionOfPath(const std::string& path) {
    return partitionNumberFromName(path.substr(0, path.find('/')));
}

}  // namespace

bool secureKavel::AddFile(const std::string& source, const std::string& destination, int mode,
                          StagingPhase phase) {
    return operationBoundary(kAddFileTag, __LINE__, {}, [&] {
        if (needsBothPaths(mode)) {
            if (source.empty()) {
                errorDetail = 4;
                raiseKavelStatus(StorageStatus::kSourceEmpty);
            }
            if (destination.empty()) {
                errorDetail = 3;
                raiseKavelStatus(StorageStatus::kDestinationEmpty);
            }
        }
        if (stagingState == 0) {
            errorDetail = 6;
            raiseKavelStatus(StorageStatus::kStagingNotStarted);
        }
        // A repeat counts within its phase only: the entries that take the
        // arming back repeat what the first batch does on purpose.
        std::list<FileRecord>& list = phase == StagingPhase::kArming      ? armingList
                                      : phase == StagingPhase::kDisarming ? disarmingList
                                                                          : fileList;
        for (const FileRecord& existing : list) {
            if (existing.source == source && existing.destination == destination) {
                return true;
            }
        }

        FileRecord record;
        record.source = source;
        record.destination = destination;
        if (copiesHostFile(mode)) {
            host::FileAttributeData attributes;
            if (!host::get().GetFileAttributesExA(source.c_str(), host::GetFileExInfoStandard,
                                                  &attributes)) {
                accessState = runtimeErrorOf(host::get().GetLastError());
                raiseKavelStatus(StorageStatus::kSourceUnreadable);
            }
            const std::uint64_t size =
                (std::uint64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow;
            // A file the signed 32-bit size of a record cannot hold: the same
            // code as a drop box asked for beyond 2 GB.
            if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                voskDebugLog(kAddFileTag, __LINE__, "VOSK size greater than 2GB: " + source);
                raiseKavelStatus(StorageStatus::kSizeOver2GB);
            }
            record.fileSize = static_cast<std::int32_t>(size);
            record.hash = Md5Hasher().hashFile(source);
        }
        switch (mode) {
            case filecopy:
            case fileappend:
            case filedelete:
            case dirmake:
                record.partitionNumber = partitionOfPath(destination);
                break;
            case filemove:
            case dirmove:
                record.partitionNumber = partitionOfPath(source);
                break;
            case dirdelete:
                record.partitionNumber = partitionOfPath(source);
                record.destination.clear();
                break;
            default:
                break;
        }
        if (mode == filedelete || mode == dirmake) {
            record.source.clear();
        }
        if (mode == ssib) {
            record.destination.clear();
        }
        record.order = nextOrder++;
        record.mode = mode;
        record.hashAlgorithm = 1;
        list.push_back(std::move(record));
        return true;
    });
}
