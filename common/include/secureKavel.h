// The storage session: the one object through which the CPLD driver uses the
// controller's managed secure storage (the Kavel). Its constructor prepares
// the host and loads the access library; openSession checks the storage,
// starts a controller session and catalogues the partitions; the destructor
// ends the session, unloads the library and puts the host back.
//
// Every operation reports through its result and `lastError`; nothing is
// thrown to the caller.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <type_traits>
#include <utility>

#include "FileRecord.h"
#include "IPMIRequest.h"
#include "StorageStatus.h"
#include "VoskLog.h"

class CNotificationThread;
class StagingProgress;

// When an entry of the staging list goes to the controller. Entries that
// make the staged files count (the wrapper manifest and the task record of an
// update) only go once everything before them has been read back and
// matched, in a batch of their own; what takes them back again goes only when
// that batch fails.
enum class StagingPhase {
    kPayload,    // the batches that the read-back checks
    kArming,     // the final batch, after the read-back
    kDisarming,  // staged only when the final batch failed after it was sent
};

// Inside a storage operation a failure is raised as its status code and
// caught at the operation's boundary, which stores it in `lastError`.
struct KavelStatus {
    StorageStatus code;
};

[[noreturn]] inline void raiseKavelStatus(StorageStatus code) {
    throw KavelStatus{code};
}

// What the boundary of a storage operation logs besides storing the code.
struct BoundaryLines {
    const char* onStatus = nullptr;    // after a raised status code
    const char* onInternal = nullptr;  // before the internal-error line
    const char* internalError = "VOSK internal error";
};

// A boundary's clean-up after a raised status when the operation needs none.
struct NoStatusCleanup {
    void operator()(StorageStatus) const noexcept {}
};

// The timeout both session starts pass to the controller.
constexpr std::uint16_t kKavelSessionTimeout = 1200;

// Result of GetSystemGeneration, cached by openSession in the storage
// context (StorageContext.h): 1 Halvik or later, 0 earlier, -1 not known.
// Read and assigned like the number it holds.
struct GenerationCache {
    operator std::int32_t() const;
    const GenerationCache& operator=(std::int32_t generation) const;
};
inline constexpr GenerationCache generationCache{};

class secureKavel {
  public:
    secureKavel();
    virtual ~secureKavel();
    secureKavel(const secureKavel&) = delete;
    secureKavel& operator=(const secureKavel&) = delete;

    [[nodiscard]] bool openSession();
    // 0 none, 1 full managed storage, 2 and 3 reduced variants.
    [[nodiscard]] int IsKavelPresent();
    [[nodiscard]] bool getKavelAccessState();
    [[nodiscard]] bool byPassRecoveryState();
    [[nodiscard]] int GetSystemGeneration();
    [[nodiscard]] bool BeginKavelSessionExtended(std::uint16_t timeout);
    [[nodiscard]] bool BeginKavelSession(std::uint16_t timeout);
    [[nodiscard]] bool EndKavelSession();
    [[nodiscard]] bool IsSessionActive();

    // Request layer and polling.
    [[nodiscard]] RequestResult sendKavelCommand(std::uint8_t subCommand, IpmiRequestBlock& block,
                                                 std::uint16_t requestLength,
                                                 std::uint16_t responseLength);
    // Polls the status of `subCommand`, pending in `command`, at most `tries`
    // times; each status read goes into the completion code of `command`.
    // True when the status last read is 0, done.
    [[nodiscard]] bool PollKavelCmdComplete(int tries, std::uint8_t subCommand,
                                            IpmiRequestBlock& command);

    // Partition catalogue.
    std::uint16_t getPartIndexInfo();
    std::uint16_t getDynPartIndexInfo();
    [[nodiscard]] bool getPartInfo(std::uint16_t staticBitmap);
    [[nodiscard]] bool getDynPartInfo(std::uint16_t newDynamicBits);

    // Partition attach and detach, the drop box (record 0 of the catalogue).
    [[nodiscard]] bool CreateDropBox(std::uint32_t size, std::uint32_t& allocatedSize);
    [[nodiscard]] bool DeleteDropBox();
    [[nodiscard]] bool AttachPartition(std::uint16_t staticBits, std::uint16_t dynamicBits,
                                       std::uint16_t partitionNumber);
    [[nodiscard]] bool DetachPartition(std::uint16_t staticBits, std::uint16_t dynamicBits,
                                       std::uint16_t partitionNumber);
    // Always true: the tidy-up at session start cannot stop the session.
    bool detachAll();
    [[nodiscard]] bool AttachKavelPartition(std::uint16_t partitionNumber);
    [[nodiscard]] bool AttachKavelPartition(const std::string& name);
    [[nodiscard]] bool DetachKavelPartition(std::uint16_t partitionNumber);
    [[nodiscard]] bool DetachKavelPartition(const std::string& name);

    // Volume lookup: the drive root ("E:\\") of the volume labelled `label`;
    // 1 when found, 0 otherwise. The C-string form fills a 260-character
    // buffer only when found.
    [[nodiscard]] std::uint8_t getPartDrive(const std::string& label, std::string& driveRoot);
    [[nodiscard]] std::uint8_t getPartDrive(const char* label, char* driveRoot);
    [[nodiscard]] std::uint8_t getPartDrive2(const std::string& label, std::string& driveRoot);

    // Staging: StartCopyFile, AddFile per entry, CompleteCopyFile (drop box,
    // batches, secure copy, verification), EndCopyFile.
    [[nodiscard]] bool StartCopyFile();
    [[nodiscard]] bool AddFile(const std::string& source, const std::string& destination, int mode,
                               StagingPhase phase = StagingPhase::kPayload);
    [[nodiscard]] bool CompleteCopyFile();
    [[nodiscard]] bool EndCopyFile();
    [[nodiscard]] bool VerifyCopyFiles();
    // The secure-copy exchange: announce the drop box, then the manifest
    // digest in four parts; true when the last part was accepted.
    [[nodiscard]] bool SecureKavelCopy(std::uint16_t handle, const std::string& digest);

    // Where CompleteCopyFile reports its steps for a person watching; null
    // (the default) reports nothing. Not owned.
    StagingProgress* progress = nullptr;

    // Component identity from "package.xml".
    [[nodiscard]] bool getComponentId(std::string& componentId);

    std::int32_t errorDetail;
    std::uint16_t sessionHandle;
    std::uint8_t sessionActive;
    std::uint16_t staticPartitionBitmap;
    std::uint16_t dynamicPartitionBitmap;
    std::list<FileRecord> fileList;
    // The entries of the later phases (StagingPhase), in the order added.
    std::list<FileRecord> armingList;
    std::list<FileRecord> disarmingList;
    std::int32_t stagingState;
    std::uint8_t lastError;
    std::uint8_t accessState;
    std::int32_t kavelKind;
    std::int32_t nextOrder;
    std::string dropBoxName;
    CNotificationThread* m_pNotificationThread;
    std::string lastMountPoint;
    std::string lastLabel;
    std::uint32_t maxDynamicPartitionSize;
    std::uint8_t sessionReady;

    // The boundary of one storage operation: runs `body` and returns its
    // result. A raised status code goes to `lastError`; any other failure is
    // logged as an internal error and stored as 31; both return `failure`.
    // After a raised status, `onStatus` (given the code) undoes what the
    // operation left half done; the code is stored again after it, so a
    // failure of the clean-up never replaces the operation's own. Every line
    // is logged under `line`, the boundary's call site.
    template <typename Body, typename OnStatus = NoStatusCleanup>
    [[nodiscard]] std::invoke_result_t<Body&> operationBoundary(
        const char* tag, std::uint32_t line, const BoundaryLines& lines,
        std::type_identity_t<std::invoke_result_t<Body&>> failure, Body&& body,
        OnStatus&& onStatus = {});
    // The same for a result whose failure is its empty value (false, 0).
    template <typename Body>
    [[nodiscard]] std::invoke_result_t<Body&> operationBoundary(const char* tag, std::uint32_t line,
                                                                const BoundaryLines& lines,
                                                                Body&& body) {
        return operationBoundary(tag, line, lines, std::invoke_result_t<Body&>{},
                                 std::forward<Body>(body));
    }

  private:
    // Stages `list` in as many batches as it takes on the drop box of
    // `dropBoxSize` bytes, which exists and is detached; a failed step raises
    // its code. `report`: the batches are shown as progress. `sent` is set
    // once a secure copy has been asked for: from then on the controller may
    // have carried a batch out. The number of batches staged.
    unsigned stageBatches(std::list<FileRecord>& list, std::uint32_t dropBoxSize, bool report,
                          bool& sent);
    // The arming phase: a drop box of its own, the arming entries in one
    // batch, the drop box deleted; a failure after the batch was sent stages
    // the disarming entries (best effort) before its code is raised.
    void armStagedFiles();
    // The disarming entries, on the drop box that still exists; true when
    // the controller took them.
    bool disarm(std::uint32_t dropBoxSize);
    // The read-back of `list` (VerifyCopyFiles for the staging list): every
    // staged file on the partition byte for byte, nothing else in a folder
    // the list made again, all of it unchanged until the detach. `missing`
    // (may be null) tells whether a mismatch was a file that is not there.
    [[nodiscard]] bool readBackStaged(const std::list<FileRecord>& list, bool* missing);
    // The arming batch's read-back, on the drop box that still exists: a
    // mismatch takes the batch back and raises 47.
    void readBackArming(std::uint32_t dropBoxSize);
    // After an arming batch whose outcome and take-back both failed: whether
    // the partition holds the arming batch as sent, so that the reboot
    // installs the verified files.
    [[nodiscard]] bool armedAfterAll();
    void initKoraLibrary();
    // Ends the controller session an interrupted run left open, if any.
    void endStaleSession();
    // Holds no session any more: no handle, nothing attached.
    void forgetSession();
    [[nodiscard]] bool beginSession(bool extended, std::uint16_t timeout);
    // Reads the index of static and dynamic partitions into the bitmaps;
    // false (with lastError) when there is no session.
    [[nodiscard]] bool readPartitionIndex();
};

template <typename Body, typename OnStatus>
std::invoke_result_t<Body&> secureKavel::operationBoundary(
    const char* tag, std::uint32_t line, const BoundaryLines& lines,
    std::type_identity_t<std::invoke_result_t<Body&>> failure, Body&& body, OnStatus&& onStatus) {
    try {
        return body();
    } catch (const KavelStatus& status) {
        lastError = toByte(status.code);
        if (lines.onStatus != nullptr) {
            voskDebugLog(tag, line, lines.onStatus);
        }
        try {
            onStatus(status.code);
        } catch (...) {
            voskDebugLog(tag, line, lines.internalError);
        }
        lastError = toByte(status.code);
        return failure;
    } catch (...) {
        if (lines.onInternal != nullptr) {
            voskDebugLog(tag, line, lines.onInternal);
        }
        voskDebugLog(tag, line, lines.internalError);
        lastError = toByte(StorageStatus::kInternal);
        return failure;
    }
}

// `lastError` of the session; 17 (logged) when there is no session object.
int getErrorCode(secureKavel* session);
