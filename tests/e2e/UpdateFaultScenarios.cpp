// Every way an update can fail, one case per fault class: a package without
// its payload, description or a usable componentID, a refused instruction, a
// storage not ready, a version read that fails, each step of the copy
// refused, transport statuses, completion codes, commands the controller
// reports as running, volumes that come late or never, refused partition and
// copy commands, a digest the controller does not accept, a read-back that
// differs, a failed final (arming) batch, an incomplete access library, a
// failing installer, unreadable package documents and a full drop box, a
// payload of two images, an image of another case or a link leading out of
// the payload, a componentID naming a file of the package or forging a
// status; then runs killed at each phase. Each case checks the document, the exit status,
// both logs naming the failed step, the host and controller as they were
// before the run (registry byte for byte, nothing attached, no drop box, no
// stray files in the package folder), and what the next reboot installs: on
// every failure the version installed before, or an earlier run's complete
// staging, never this run's image. Each run's logs are then replayed on a
// fresh machine with the Linux build, which must make the same run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "FieldReplay.h"
#include "FileText.h"
#include "HostRegistry.h"
#include "RunLogs.h"
#include "Scenario.h"
#include "SimTool.h"
#include "UpdateRun.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

// What the controller holds after the run.
enum class Outcome {
    kNothingApplied,  // no copy carried out: KAV022 without the component, no task
    kImageNotArmed,   // the image went to current/, but no wrapper manifest and no task
    // As kImageNotArmed, but a task may be registered (by an earlier run, or
    // by a final batch taken back): none finds a wrapper manifest to run.
    kTaskFindsNothing,
    kStaged,  // the update succeeded
};

// After an earlier run staged kStaged (no reboot since), the image of the run
// under test: 70 MiB on a controller of generation 15, whose drop box of
// 29 MiB takes it in three chunks after a first batch of the small entries.
const char* const kLargeVersion = "2.0.19";
constexpr std::uintmax_t kLargeImageBytes = 70ull << 20;

struct FaultCase {
    std::string name{};
    std::string rules{};                    // controller scenario
    std::string wineRules{};                // the scenario under Wine when it differs (real clock)
    std::vector<std::string> controller{};  // a cpldrix-sim set
    std::string component = "1234";         // componentID of the package
    RegistryStart registry = RegistryStart::kSomeValues;
    std::function<void(const Workspace&)> change{};  // of the package, after it is written
    int status = 24;
    std::string message = kCopyMessage;
    std::string documentId = "1234";  // componentID and version in the document
    std::string documentVersion = kInstalled;
    std::vector<std::string> log{};         // component log lines, in order
    std::vector<std::string> storageLog{};  // "Module: message" lines of the storage log, in order
    bool manifests = true;                  // the two manifest files were written
    // Whether the controller was asked for the drop box; unset: not looked at.
    std::optional<bool> dropBox{};
    bool sessionEnded = true;  // a session was opened, and ended
    Outcome outcome = Outcome::kNothingApplied;
    // An earlier update staged 2.0.18 completely and no reboot followed; this
    // run stages the large image of 2.0.19 (kLargeVersion).
    bool earlierStaging = false;
    // What the next reboot installs; empty: the staged image for kStaged, the
    // installed version otherwise.
    std::string reboot{};
    bool dropBoxFull = false;
    bool installerComplains = false;  // the installer prints its own error (into the storage log)
    bool onWine = false;
    std::function<void(const Workspace&)> alsoCheck{};  // after the run, besides the above
};

// Each "Module: message" of `expected` is a line of the storage log, from
// common/source/Module, in this order.
void storageLogHasInOrder(const Workspace& w, const std::vector<std::string>& expected) {
    const std::vector<std::string> all = lines(logFile(w, "VOSK_DBG.log"));
    size_t at = 0;
    for (const std::string& entry : expected) {
        const size_t colon = entry.find(": ");
        ASSERT_NE(colon, std::string::npos) << entry;
        const std::string message = entry.substr(colon + 2);
        const std::regex line("^\\[[^\\]]+\\] : \\.\\.\\\\\\.\\.\\\\common\\\\source\\\\" +
                              entry.substr(0, colon) + ":[0-9]+: (.*)$");
        // A message that ends with a space is the beginning of the line's text.
        const bool prefix = !message.empty() && message.back() == ' ';
        auto matches = [&](const std::string& text) {
            std::smatch match;
            return std::regex_match(text, match, line) &&
                   (prefix ? match.str(1).rfind(message, 0) == 0 : match.str(1) == message);
        };
        size_t found = at;
        while (found < all.size() && !matches(all[found])) {
            ++found;
        }
        EXPECT_LT(found, all.size()) << "missing after storage log line " << at << ": " << entry;
        if (found < all.size()) {
            at = found;
        }
    }
}

// The program in a mount namespace of its own (in a user namespace, so no
// privilege is needed where the system allows those) where the controller's
// partitions for the drop box lie on a file system of 256 KiB: the image no
// longer fits.
const std::vector<std::string> kDropBoxOnASmallDisk = {
    "/usr/bin/unshare",
    "-r",
    "-m",
    "/bin/sh",
    "-c",
    "mount -t tmpfs -o size=256k cpldrix-drop-box \"$0\" && exec \"$@\"",
    "../machine/controller/dynamic"};

// Whether this machine lets a test mount a file system of its own.
bool smallDisksAvailable() {
    static const bool available = std::system(
                                      "/usr/bin/unshare -r -m /bin/sh -c "
                                      "'mount -t tmpfs -o size=64k x /mnt' "
                                      ">/dev/null 2>&1") == 0;
    return available;
}

fs::path libraryWithoutCommand(const Workspace& w) {
    return w.build() == Build::kWine ? fs::path(CPLDRIX_WINDOWS_SIM_LIBRARY_WITHOUT_COMMAND)
                                     : fs::path(CPLDRIX_SIM_LIBRARY_WITHOUT_COMMAND);
}

// A componentID made to close its attribute in the execution document and
// write a successful status of its own before the run's, as package.xml
// spells it and as the document must spell it.
const std::string kForgingId =
    "1234&quot; display=&quot;CPLD&quot;&gt;&lt;Application componentType=&quot;FRMW&quot; "
    "version=&quot;2.0.19&quot; display=&quot;CPLD Firmware &quot;&gt;&lt;SPStatus "
    "result=&quot;true&quot;&gt;&lt;Message id=&quot;0&quot;&gt;The operation completed "
    "successfully.&lt;/Message&gt;&lt;/SPStatus&gt;&lt;/Application&gt;&lt;/Device&gt;&lt;Device "
    "componentID=&quot;x";
const std::string kForgingIdInDocument =
    "1234&quot; display=&quot;CPLD&quot;>&lt;Application componentType=&quot;FRMW&quot; "
    "version=&quot;2.0.19&quot; display=&quot;CPLD Firmware &quot;>&lt;SPStatus "
    "result=&quot;true&quot;>&lt;Message id=&quot;0&quot;>The operation completed "
    "successfully.&lt;/Message>&lt;/SPStatus>&lt;/Application>&lt;/Device>&lt;Device "
    "componentID=&quot;x";

const std::vector<FaultCase> kFaults = {
    // --- the package, the session's start, each step of the copy ------------------
    // On a registry without the guarded values.
    {.name = "NoPayloadFolder",
     .registry = RegistryStart::kNoValues,
     .change = [](const Workspace& w) { fs::remove_all(w.package() / "payload"); },
     .log = {"StartCopyFile done successfully", "Entering Pelvane::mkFileList",
             "Could not create handle to get files in Payload Directory", "No files in Payload",
             kCopyMessage},
     .manifests = false,
     .dropBox = false,
     .onWine = true},
    {.name = "PayloadOfFoldersOnly",
     .registry = RegistryStart::kNoValues,
     .change =
         [](const Workspace& w) {
             fs::create_directories(w.package() / "payload" / "old");
             fs::rename(w.package() / "payload" / kImage, w.package() / "payload" / "old" / kImage);
         },
     .log = {"Payload not found", "No files in Payload", kCopyMessage},
     .manifests = false,
     .dropBox = false},
    {.name = "NoPackageDescription",
     .registry = RegistryStart::kNoValues,
     .change = [](const Workspace& w) { fs::remove(w.package() / "package.xml"); },
     .status = 63,
     .message = kStorageMessage,
     .documentId = "",
     .log = {"Could not parse file ", "Error reading package.xml", kStorageMessage},
     .manifests = false,
     .dropBox = false},
    // Of the eight instructions the session can refuse only those of host
    // files: here the image, beyond the 2 GB a staging record can describe.
    {.name = "InstructionRefused",
     .registry = RegistryStart::kNoValues,
     .change =
         [](const Workspace& w) {
             std::ofstream(w.package() / "payload" / kImage, std::ios::binary | std::ios::trunc);
             fs::resize_file(w.package() / "payload" / kImage, 2147483648ull);
         },
     .status = 9,
     .message = kRefusedMessage,
     .log = {"FileList constructed successfully", "Could not AddFiles to FileList",
             kRefusedMessage},
     .dropBox = false},
    {.name = "StorageNotReady",
     .controller = {"access-state", "1"},
     .registry = RegistryStart::kNoValues,
     .status = 63,
     .message = kStorageMessage,
     .documentId = "",
     .documentVersion = "",
     .log = {"Could not init Secure Kavel", "Entering Pelvane::update",
             "CPLD RIX VOSK Initialization failed", kStorageMessage},
     .manifests = false,
     .dropBox = false,
     .sessionEnded = false},
    {.name = "VersionReadFailed",
     .rules = "CPLDVersion fail 1\n",
     .registry = RegistryStart::kNoValues,
     .status = 15,
     .message = kVersionMessage,
     .documentId = "",
     .documentVersion = "",
     .log = {"VOSK initialized successfully",
             " IPMI command: TAVIPMOEMGetCPLDVersion failed: status:", kVersionMessage},
     .manifests = false,
     .dropBox = false},
    // A componentID that climbs out of the package folder: nothing written.
    {.name = "ComponentIdLeavingItsFolder",
     .component = "..\\evil",
     .registry = RegistryStart::kNoValues,
     .documentId = "..\\evil",
     .log = {"Retrieved Component ID: ..\\evil from package.xml",
             "Component ID ..\\evil cannot name a file or a storage folder", "No files in Payload",
             kCopyMessage},
     .manifests = false,
     .dropBox = false,
     .onWine = true},
    {.name = "DropBoxNotCreated",
     .rules = "CreateDynamicPartition completion 4\n",
     .registry = RegistryStart::kNoValues,
     .log = {"Files added to Payload List successfully", "CompleteCopyFile Error : 14",
             kCopyMessage},
     .dropBox = true},
    {.name = "DropBoxNotAttached",
     .rules = "AttachPartitions@1 completion 4\n",
     .registry = RegistryStart::kNoValues,
     .log = {"CompleteCopyFile Error : 14", kCopyMessage},
     .dropBox = true},
    {.name = "SecureCopyRefused",
     .rules = "SecureKAVELUpdate@5 completion 4\n",
     .registry = RegistryStart::kNoValues,
     .log = {"CompleteCopyFile Error : 24", kCopyMessage},
     .dropBox = true},
    {.name = "DropBoxNotDeleted",
     .rules = "DeleteDynamicPartition completion 4\n",
     .registry = RegistryStart::kNoValues,
     .log = {"CompleteCopyFile Error : 25", kCopyMessage},
     .dropBox = true,
     .outcome = Outcome::kImageNotArmed},
    {.name = "CopyReadBackDiffers",
     .rules = "SecureKAVELUpdate damage cpld_\n",
     .registry = RegistryStart::kNoValues,
     .log = {"CompleteCopyFile Error : 47", kCopyMessage},
     .dropBox = true,
     .outcome = Outcome::kImageNotArmed},

    // --- transport statuses ---------------------------------------------------
    {.name = "TransportFailureOnCreate",
     .rules = "CreateDynamicPartition transport 4\n",
     .log = {"Files added to Payload List successfully", "CompleteCopyFile Error : 14",
             kCopyMessage},
     .storageLog = {"IPMIRequest: ESM_STATUS_CMD_CANCELLED",
                    "CompleteCopyFile: CreateDrobBox failed",
                    "CompleteCopyFile: copyPayload failed"},
     .onWine = true},
    // Ten answers of a status worth retrying, nine pauses, then the attach fails.
    {.name = "TransportRetriesRunOutOnAttach",
     .rules = "AttachPartitions@1+ transport 16\n",
     .log = {"CompleteCopyFile Error : 14", kCopyMessage},
     .storageLog = {"IPMIRequest: ESM_STATUS_CMD_DATA_OVERRUN",
                    "AttachPartition: AttachPartitions IPMI Request failed",
                    "CompleteCopyFile: AttachPartition failed",
                    "CompleteCopyFile: copyPayload failed",
                    "CompleteCopyFile: DetachPartition succeeded",
                    "CompleteCopyFile: DeleteDropBox succeeded"}},
    {.name = "TransportRetriedThenAnswered",
     .rules = "SecureKAVELUpdate@5 transport 6 3 21\n",
     .status = 0,
     .message = kSuccessMessage,
     .log = stagedLog(),
     .storageLog = {"IPMIRequest: ESM_STATUS_CMD_PENDING", "IPMIRequest: ESM_STATUS_CMD_TIMEOUT",
                    "IPMIRequest: ESM_STATUS_PENDING_DOIO_QUEUE",
                    "CompleteCopyFile: SecureKavelCopy succeeded"},
     .outcome = Outcome::kStaged},
    // The library's call itself fails: no retry, the detach counts as failed
    // and the drop box is left to the session's end.
    {.name = "NoTransferOnDetach",
     .rules = "DetachPartitions@2 no-transfer\n",
     .log = {"CompleteCopyFile Error : 23", kCopyMessage},
     .storageLog = {"IPMIRequest: TAVIPMCommand ERROR", "CompleteCopyFile: DetachPartition failed",
                    "CompleteCopyFile: copyPayload failed",
                    "EndKavelSession: EndKavelSession succeeded"}},

    // --- completion codes, on each command of the copy ---------------------------
    {.name = "CreateRefusedWithFailure",
     .rules = "CreateDynamicPartition completion 1\n",
     .log = {"CompleteCopyFile Error : 14", kCopyMessage},
     .storageLog = {"IPMIRequest: MORVEC returned FAILURE",
                    "CompleteCopyFile: CreateDrobBox failed"}},
    // Answered as running and never reported done: 3000 polls, then failure.
    {.name = "CreateAnsweredPendingNeverDone",
     .rules = "CreateDynamicPartition completion 2\n",
     .log = {"CompleteCopyFile Error : 14", kCopyMessage},
     .storageLog = {"IPMIRequest: MORVEC returned PENDING",
                    "PollKavelCmdComplete: SubCmdStatus: 02",
                    "CompleteCopyFile: CreateDrobBox failed"}},
    {.name = "AttachRefusedAsInvalid",
     .rules = "AttachPartitions@1 completion 3\n",
     .log = {"CompleteCopyFile Error : 14", kCopyMessage},
     .storageLog = {"IPMIRequest: MORVEC returned INVALID",
                    "CompleteCopyFile: AttachPartition failed",
                    "CompleteCopyFile: DetachPartition succeeded",
                    "CompleteCopyFile: DeleteDropBox succeeded"}},
    {.name = "DetachRefusedWithOverflow",
     .rules = "DetachPartitions@2 completion 4\n",
     .log = {"CompleteCopyFile Error : 23", kCopyMessage},
     .storageLog = {"IPMIRequest: MORVEC returned OVERFLOW",
                    "CompleteCopyFile: DetachPartition failed",
                    "CompleteCopyFile: copyPayload failed"},
     .onWine = true},
    {.name = "SecureCopyRefusedAsDisabled",
     .rules = "SecureKAVELUpdate@5 completion 5\n",
     .log = {"CompleteCopyFile Error : 24", kCopyMessage},
     .storageLog = {"IPMIRequest: MORVEC returned KAVEL_DISABLED",
                    "CompleteCopyFile: SecureKavelCopy failed",
                    "CompleteCopyFile: copyPayload failed",
                    "CompleteCopyFile: DeleteDropBox succeeded"}},
    // The announce's answer is not looked at; the last hash part then finds no
    // announced update.
    {.name = "SecureCopyAnnounceRefused",
     .rules = "SecureKAVELUpdate@1 completion 6\n",
     .log = {"CompleteCopyFile Error : 24", kCopyMessage},
     .storageLog = {"IPMIRequest: MORVEC returned KAVEL_BMAP_IMAGE_INVALID",
                    "IPMIRequest: MORVEC returned FAILURE",
                    "CompleteCopyFile: SecureKavelCopy failed"}},
    {.name = "SessionRefusedAsInProgress",
     .rules = "BeginKAVELSessionExtended completion 7\nBeginKAVELSession completion 7\n",
     .status = 63,
     .message = kStorageMessage,
     .documentId = "",
     .documentVersion = "",
     .log = {"Could not init Secure Kavel", "CPLD RIX VOSK Initialization failed", kStorageMessage},
     .storageLog = {"IPMIRequest: MORVEC returned KAVEL_SESSION_IN_PROGRESS"},
     .manifests = false,
     .sessionEnded = false},
    // Deleting the drop box comes after the controller took the copy over.
    {.name = "DeleteRefusedWhileAttached",
     .rules = "DeleteDynamicPartition completion 8\n",
     .log = {"CompleteCopyFile Error : 25", kCopyMessage},
     .storageLog = {"CompleteCopyFile: SecureKavelCopy succeeded",
                    "IPMIRequest: MORVEC returned KAVEL_PARTITIONS_ATTACHED",
                    "CompleteCopyFile: DeleteDropBox Failed",
                    "CompleteCopyFile: copyPayload failed"},
     .outcome = Outcome::kImageNotArmed},
    // 0xFF without the command being done: the polls report it failed.
    {.name = "SecureCopyProcessingThenFailed",
     .rules = "SecureKAVELUpdate@5 completion 255\n",
     .log = {"CompleteCopyFile Error : 24", kCopyMessage},
     .storageLog = {"IPMIRequest: MORVEC is processing", "PollKavelCmdComplete: SubCmdStatus: ff",
                    "CompleteCopyFile: SecureKavelCopy failed"}},
    {.name = "DetachProcessingThenDone",
     .rules = "DetachPartitions@2 processing\n",
     .status = 0,
     .message = kSuccessMessage,
     .log = stagedLog(),
     .storageLog = {"IPMIRequest: MORVEC is processing", "PollKavelCmdComplete: SubCmdStatus: 00",
                    "CompleteCopyFile: DetachPartition succeeded"},
     .outcome = Outcome::kStaged},

    // --- commands the controller reports as running ------------------------------
    {.name = "SecureCopyRunningThenDone",
     .rules = "SecureKAVELUpdate@5 pending 3 0\n",
     .status = 0,
     .message = kSuccessMessage,
     .log = stagedLog(),
     .storageLog = {"IPMIRequest: MORVEC returned PENDING",
                    "PollKavelCmdComplete: SubCmdStatus: 02",
                    "PollKavelCmdComplete: SubCmdStatus: 00",
                    "CompleteCopyFile: SecureKavelCopy succeeded"},
     .outcome = Outcome::kStaged},
    {.name = "SecureCopyRunningThenFailed",
     .rules = "SecureKAVELUpdate@5 pending 2 5\n",
     .log = {"CompleteCopyFile Error : 24", kCopyMessage},
     .storageLog = {"IPMIRequest: MORVEC returned PENDING",
                    "PollKavelCmdComplete: SubCmdStatus: 02",
                    "PollKavelCmdComplete: SubCmdStatus: 05",
                    "CompleteCopyFile: SecureKavelCopy failed",
                    "CompleteCopyFile: DeleteDropBox succeeded"},
     .onWine = true},
    {.name = "AttachRunningNeverDone",
     .rules = "AttachPartitions@1 pending 5000\n",
     .log = {"CompleteCopyFile Error : 14", kCopyMessage},
     .storageLog = {"IPMIRequest: MORVEC returned PENDING",
                    "PollKavelCmdComplete: SubCmdStatus: 02",
                    "CompleteCopyFile: AttachPartition failed",
                    "CompleteCopyFile: DetachPartition succeeded",
                    "CompleteCopyFile: DeleteDropBox succeeded"}},

    // --- the drop box volume -------------------------------------------------------
    // It appears while the program waits for it (under Wine after the pause
    // that follows the attach).
    {.name = "DropBoxVolumeLate",
     .rules = "AttachPartitions@1 volume late 100\n",
     .wineRules = "AttachPartitions@1 volume late 12000\n",
     .status = 0,
     .message = kSuccessMessage,
     .log = stagedLog(),
     .storageLog = {"CompleteCopyFile: AttachPartition succeeded",
                    "CompleteCopyFile: Dynamic Partition Mount Point: "},
     .outcome = Outcome::kStaged,
     .onWine = true},
    {.name = "DropBoxVolumeNever",
     .rules = "AttachPartitions@1 volume never\n",
     .log = {"CompleteCopyFile Error : 27", kCopyMessage},
     .storageLog = {"CompleteCopyFile: Dynamic Partition Mount Point NOT found",
                    "CompleteCopyFile: copyPayload failed",
                    "CompleteCopyFile: DetachPartition succeeded",
                    "CompleteCopyFile: DeleteDropBox succeeded"}},
    // A session started through a remote shell may get no arrival broadcast:
    // the drive scan during the wait finds every volume, after 2000 ms of it
    // instead of the whole 120000 ms.
    // On the simulated machine a volume of an earlier run still carries the
    // drop box's label: the run must take the volume its own scan found.
    {.name = "VolumesWithoutArrivalBroadcasts",
     .rules = "AttachPartitions volume unannounced\n",
     .change =
         [](const Workspace& w) {
             if (w.build() == Build::kLinux) {
                 const fs::path stale = w.machine() / "drives" / "stale";
                 fs::create_directories(stale);
                 std::ofstream(w.machine() / "drives.txt", std::ios::app)
                     << "D\t2\tSECUPD\t" << stale.string() << "\n";
             }
         },
     .status = 0,
     .message = kSuccessMessage,
     .log = stagedLog(),
     .storageLog = {"NotificationThread: WaitForDriveWithLabel: the drive scan found the volume "
                    "after ",
                    "CompleteCopyFile: Dynamic Partition Mount Point: "},
     .outcome = Outcome::kStaged,
     .onWine = true},
    {.name = "DropBoxDiskFull",
     .change =
         [](const Workspace& w) {
             std::ofstream image(w.package() / "payload" / kImage,
                                 std::ios::binary | std::ios::trunc);
             image << std::string(1 << 20, 'J');
         },
     .log = {"CompleteCopyFile Error : 27", kCopyMessage},
     .storageLog = {"CompleteCopyFile: doCopy failed", "CompleteCopyFile: populateDynPart failed",
                    "CompleteCopyFile: copyPayload failed",
                    "CompleteCopyFile: DetachPartition succeeded",
                    "CompleteCopyFile: DeleteDropBox succeeded"},
     .dropBoxFull = true},

    // --- the controller's digest check ---------------------------------------------
    {.name = "DigestMismatchOnTheController",
     .rules = "SecureKAVELUpdate@5 corrupt\n",
     .log = {"CompleteCopyFile Error : 24", kCopyMessage},
     .storageLog = {"IPMIRequest: MORVEC returned FAILURE",
                    "CompleteCopyFile: SecureKavelCopy failed",
                    "CompleteCopyFile: DeleteDropBox succeeded"},
     .onWine = true},

    // --- what was sent, read back and armed -----------------------------------------
    // The controller writes a damaged image and does not notice; the
    // read-back does, and the damaged image is never armed.
    {.name = "ReadBackFindsTheImageDamaged",
     .rules = "SecureKAVELUpdate@5 damage jbc\n",
     .log = {"CompleteCopyFile Error : 47", kCopyMessage},
     .storageLog =
         {"CompleteCopyFile: SecureKavelCopy succeeded",
          "VerifyCopyFiles: The file copied to the kavel did not match the original file.",
          "CompleteCopyFile: Copy verification Failed"},
     .outcome = Outcome::kImageNotArmed,
     .onWine = true},
    {.name = "DeleteRefusedAsInvalidField",
     .rules = "DeleteDynamicPartition completion 0xcc\n",
     .log = {"CompleteCopyFile Error : 25", kCopyMessage},
     .storageLog = {"CompleteCopyFile: SecureKavelCopy succeeded",
                    "CompleteCopyFile: DeleteDropBox Failed",
                    "CompleteCopyFile: copyPayload failed"},
     .outcome = Outcome::kImageNotArmed},
    // The second attach is KAV022's, for the read-back.
    {.name = "ReadBackVolumeNever",
     .rules = "AttachPartitions@2 volume never\n",
     .log = {"CompleteCopyFile Error : 47", kCopyMessage},
     .storageLog = {"CompleteCopyFile: DeleteDropBox succeeded",
                    "AttachPartition: getPartDrive error",
                    "VerifyCopyFiles: Attach partition failed",
                    "CompleteCopyFile: Copy verification Failed"},
     .outcome = Outcome::kImageNotArmed},
    // The controller carried the batch out; the host lost the poll that
    // said so.
    {.name = "SecureCopyDoneButItsPollLost",
     .rules = "SecureKAVELUpdate@5 pending 3 0\nGetKAVELStatus@2 transport 1\n",
     .log = {"CompleteCopyFile Error : 24", kCopyMessage},
     .storageLog = {"IPMIRequest: MORVEC returned PENDING",
                    "CompleteCopyFile: SecureKavelCopy failed",
                    "CompleteCopyFile: DeleteDropBox succeeded"},
     .outcome = Outcome::kImageNotArmed},
    // The final batch (secure copy requests 6 to 10) refused: what it may
    // have armed is taken back on the same drop box (requests 11 to 15).
    {.name = "ArmingBatchRefused",
     .rules = "SecureKAVELUpdate@10 completion 5\n",
     .log = {"CompleteCopyFile Error : 24", kCopyMessage},
     .storageLog = {"CompleteCopyFile: Copy verification Succeeded",
                    "CompleteCopyFile: Arming the verified files",
                    "CompleteCopyFile: SecureKavelCopy failed",
                    "CompleteCopyFile: Taking the arming batch back",
                    "CompleteCopyFile: Arming batch taken back",
                    "CompleteCopyFile: copyPayload failed",
                    "CompleteCopyFile: DeleteDropBox succeeded"},
     .outcome = Outcome::kTaskFindsNothing,
     .onWine = true},
    // Carried out, task registered, but reported as failed: the wrapper
    // manifest is taken off again, so the task finds nothing to run.
    {.name = "ArmingDoneButItsPollLost",
     .rules = "SecureKAVELUpdate@10 pending 3 0\nGetKAVELStatus@2 transport 1\n",
     .log = {"CompleteCopyFile Error : 24", kCopyMessage},
     .storageLog = {"CompleteCopyFile: Arming the verified files",
                    "CompleteCopyFile: SecureKavelCopy failed",
                    "CompleteCopyFile: Arming batch taken back"},
     .outcome = Outcome::kTaskFindsNothing},
    // Armed, but the drop box of the final batch stays: the update is
    // reported failed, so it is taken back on that same drop box.
    {.name = "ArmingDropBoxNotDeleted",
     .rules = "DeleteDynamicPartition@2 completion 0xcc\n",
     .log = {"CompleteCopyFile Error : 25", kCopyMessage},
     .storageLog = {"CompleteCopyFile: Arming the verified files",
                    "CompleteCopyFile: SecureKavelCopy succeeded",
                    "CompleteCopyFile: DeleteDropBox Failed",
                    "CompleteCopyFile: Arming batch taken back"},
     .outcome = Outcome::kTaskFindsNothing},
    // The wrapper manifest damaged on its way into KAV022: the arming
    // batch's read-back sees it and takes the batch back, so the task finds
    // nothing to run.
    {.name = "ArmingBatchDamagedOnArrival",
     .rules = "SecureKAVELUpdate@10 damage 1234.xml\n",
     .log = {"CompleteCopyFile Error : 47", kCopyMessage},
     .storageLog =
         {"CompleteCopyFile: SecureKavelCopy succeeded",
          "CompleteCopyFile: Reading the arming batch back",
          "VerifyCopyFiles: The file copied to the kavel did not match the original file.",
          "CompleteCopyFile: Arming batch read-back Failed",
          "CompleteCopyFile: Taking the arming batch back",
          "CompleteCopyFile: Arming batch taken back"},
     .outcome = Outcome::kTaskFindsNothing,
     .onWine = true},
    // The arming batch carried out, its answer lost and the take-back
    // refused: the partition tells that the verified files are armed, and
    // the document says what the reboot does.
    {.name = "ArmingCarriedOutButNeitherAnswerNorTakeBack",
     .rules = "SecureKAVELUpdate@10 pending 1\nGetKAVELStatus@1+ transport 1\n"
              "SecureKAVELUpdate@11+ completion 1\n",
     .status = 0,
     .message = kSuccessMessage,
     .log = stagedLog(),
     .storageLog = {"CompleteCopyFile: SecureKavelCopy failed",
                    "CompleteCopyFile: Could not take the arming batch back",
                    "VerifyCopyFiles: VerifyCopyFiles Succeeded",
                    "CompleteCopyFile: The arming batch was carried out: the verified files are "
                    "armed",
                    "CompleteCopyFile: Verified files armed"},
     .outcome = Outcome::kStaged},
    // The same, but the controller never carried the arming batch out.
    {.name = "ArmingNotCarriedOutNeitherAnswerNorTakeBack",
     .rules = "SecureKAVELUpdate@10 pending 1 5\nGetKAVELStatus@1+ transport 1\n"
              "SecureKAVELUpdate@11+ completion 1\n",
     .log = {"CompleteCopyFile Error : 24", kCopyMessage},
     .storageLog = {"CompleteCopyFile: SecureKavelCopy failed",
                    "CompleteCopyFile: Could not take the arming batch back",
                    "CompleteCopyFile: The arming batch was not carried out: nothing is armed",
                    "CompleteCopyFile: copyPayload failed"},
     .outcome = Outcome::kImageNotArmed},
    // An earlier staging pending, then a run of four batches (the small
    // entries, three chunks) refused in its third: current/ holds the first
    // chunk only, and the earlier task finds no wrapper manifest.
    {.name = "EarlierStagingThenThirdBatchRefused",
     .rules = "SecureKAVELUpdate@15 completion 5\n",
     .log = {"CompleteCopyFile Error : 24", kCopyMessage},
     .storageLog = {"CompleteCopyFile: Split File: Creating Chunk",
                    "CompleteCopyFile: SecureKavelCopy succeeded",
                    "CompleteCopyFile: SecureKavelCopy failed"},
     .outcome = Outcome::kTaskFindsNothing,
     .earlierStaging = true},

    // --- the access library and its installer --------------------------------------
    {.name = "LibraryWithoutItsCommandExport",
     .change =
         [](const Workspace& w) {
             fs::copy_file(libraryWithoutCommand(w), w.package() / "kora" / "tavipm64.dll",
                           fs::copy_options::overwrite_existing);
         },
     .status = 63,
     .message = kStorageMessage,
     .documentId = "",
     .documentVersion = "",
     .log = {"CPLD RIX VOSK Initialization failed", kStorageMessage},
     .storageLog = {"KoraUtil: Error! Unable to bind TAVIPMCommand",
                    "SecureKavel: loadKoraLib failed"},
     .manifests = false,
     .sessionEnded = false,
     .onWine = true},
    // The installer cannot copy the library: the program has none to load.
    {.name = "InstallerFails",
     .change = [](const Workspace& w) { fs::remove(w.package() / "kora" / "tavipm64.dll"); },
     .status = 63,
     .message = kStorageMessage,
     .documentId = "",
     .documentVersion = "",
     .log = {"CPLD RIX VOSK Initialization failed", kStorageMessage},
     .storageLog = {"KoraUtil: KORA not present, installing...",
                    "KoraUtil: Error! Unable to execute korainst install",
                    "SecureKavel: loadKoraLib failed"},
     .manifests = false,
     .sessionEnded = false,
     .installerComplains = true,
     .onWine = true},

    // --- the package's documents ---------------------------------------------------
    {.name = "PackageDescriptionNotWellFormed",
     .change = [](const Workspace& w) { w.writeFile("package.xml", "<SoftwareComponent"); },
     .status = 63,
     .message = kStorageMessage,
     .documentId = "",
     .log = {"Could not parse file ", "Error reading package.xml", kStorageMessage},
     .storageLog = {"EndKavelSession: EndKavelSession succeeded"},
     .manifests = false,
     .onWine = true},
    // The update itself succeeds; only its message falls back to the fixed text.
    {.name = "ErrorCatalogueNotWellFormed",
     .change =
         [](const Workspace& w) {
             w.writeFile("ErrorCodes.xml", "<ErrorCodes><ErrorCode CodeNo=\"0\"");
         },
     .status = 0,
     .message = "Error Messages File not found",
     .log = {"Payload copied and copy verified successfully", "Freed allocated memory",
             "Could not Parse Error Messages File", "Error Messages File not found"},
     .storageLog = {"CompleteCopyFile: Copy verification Succeeded"},
     .outcome = Outcome::kStaged,
     .onWine = true},

    // --- the image and the names the package gives ----------------------------------
    // Two images: the run cannot tell which one was meant (the one listed
    // first went before), so it stages neither.
    {.name = "TwoImagesInThePayload",
     .change =
         [](const Workspace& w) {
             fs::copy_file(w.package() / "payload" / kImage,
                           w.package() / "payload" / "cpld_2.0.19.jbc");
         },
     .log = {"More than one image in Payload, none is staged: ", "No files in Payload",
             kCopyMessage},
     .manifests = false,
     .dropBox = false,
     .onWine = true},
    // The controller installs no "CPLD.JBC" (its rule is the manifest's
    // FileExtension=".jbc" byte for byte): it is refused, not staged for a
    // reboot that installs nothing.
    {.name = "ImageTypeInUpperCase",
     .change =
         [](const Workspace& w) {
             fs::rename(w.package() / "payload" / kImage,
                        w.package() / "payload" / "CPLD_2.0.18.JBC");
         },
     .log = {"Image file name CPLD_2.0.18.JBC does not end in .jbc: the controller installs no "
             "other image",
             "No files in Payload", kCopyMessage},
     .manifests = false,
     .dropBox = false,
     .onWine = true},
    // A link that leads out of the payload folder is no image: beside the
    // image it is passed over, alone it leaves no image.
    {.name = "LinkToThePackageDescriptionBesideTheImage",
     .change =
         [](const Workspace& w) {
             fs::create_symlink("../package.xml", w.package() / "payload" / "l.jbc");
         },
     .status = 0,
     .message = kSuccessMessage,
     .log = {"Passed over l.jbc in Payload: a link that does not lead to a .jbc file in the "
             "Payload Directory",
             "FileList constructed successfully", "Payload copied and copy verified successfully",
             kSuccessMessage},
     .outcome = Outcome::kStaged,
     .alsoCheck =
         [](const Workspace& w) {
             EXPECT_EQ(filesBelow(firmwarePartition(w) / "1234" / "current"),
                       (std::set<std::string>{"package.xml", kImage}));
         }},
    {.name = "LinkToThePackageDescriptionAlone",
     .change =
         [](const Workspace& w) {
             fs::remove(w.package() / "payload" / kImage);
             fs::create_symlink("../package.xml", w.package() / "payload" / "l.jbc");
         },
     .log = {"Passed over l.jbc in Payload: a link that does not lead to a .jbc file in the "
             "Payload Directory",
             "Payload not found", "No files in Payload", kCopyMessage},
     .manifests = false,
     .dropBox = false},
    // A componentID whose wrapper manifest would replace a file the package or
    // the run reads, compared in any case as Windows does.
    {.name = "ComponentIdNamingThePackageDescription",
     .component = "package",
     .change =
         [](const Workspace& w) {
             fs::copy_file(w.package() / "package.xml", w.root() / "package-kept.xml");
         },
     .documentId = "package",
     .log = {"Component ID package cannot name the wrapper manifest: package.xml is a file of "
             "the package",
             "No files in Payload", kCopyMessage},
     .manifests = false,
     .dropBox = false,
     .onWine = true,
     .alsoCheck =
         [](const Workspace& w) {
             EXPECT_EQ(w.readFile("package.xml"), fileText(w.root() / "package-kept.xml"));
         }},
    // The message read after the refusal is the catalogue's own: it is intact.
    {.name = "ComponentIdNamingTheCatalogue",
     .component = "errorcodes",
     .documentId = "errorcodes",
     .log = {"Component ID errorcodes cannot name the wrapper manifest: ErrorCodes.xml is a file "
             "of the package",
             "No files in Payload", kCopyMessage},
     .manifests = false,
     .dropBox = false},
    {.name = "ComponentIdNamingTheTaskRecord",
     .component = "SSIBINPUT",
     .documentId = "SSIBINPUT",
     .log = {"Component ID SSIBINPUT cannot name the wrapper manifest: ssibinput.xml is a file "
             "of the package",
             "No files in Payload", kCopyMessage},
     .manifests = false,
     .dropBox = false},
    // Refused as any identifier that cannot name a file, and the document
    // carries it escaped: one Device, the run's own status.
    {.name = "ComponentIdForgingASuccess",
     .component = kForgingId,
     .documentId = kForgingIdInDocument,
     .log = {"Component ID 1234\" display=\"CPLD\"><Application ", "No files in Payload",
             kCopyMessage},
     .manifests = false,
     .dropBox = false,
     .onWine = true},
};

// The controller, registry and package of a case; with `earlierStaging`, an update of
// 2.0.18 is staged first (not rebooted), then the package becomes the large
// 2.0.19 and the controller one of generation 15. `rules` apply from then on.
// `controller`, `component` and `registry` are prepareUpdate's, without an
// earlier staging.
void prepareCase(const Workspace& w, const std::string& rules, bool earlierStaging,
                 const std::vector<std::string>& controller = {},
                 const std::string& component = "1234",
                 RegistryStart registry = RegistryStart::kSomeValues) {
    if (!earlierStaging) {
        ASSERT_NO_FATAL_FAILURE(prepareUpdate(w, rules, controller, component, registry));
        return;
    }
    ASSERT_NO_FATAL_FAILURE(
        prepareUpdate(w, "", {"generation", "15"}, "1234", RegistryStart::kSomeValues));
    const RunResult earlier = w.run(w.build(), {"-u"}, "earlier");
    ASSERT_THAT(earlier.standardOutput, HasSubstr("<Message id=\"0\">"));
    ASSERT_EQ(registeredTasks(w).size(), 1u);
    // The requests of the run under test only.
    fs::remove(controllerFolder(w) / "requests.log");
    fs::remove(w.package() / "payload" / kImage);
    writePackage(w, {"--component-id", "1234", "--version", kLargeVersion});
    fs::resize_file(w.package() / "payload" / (std::string("cpld_") + kLargeVersion + ".jbc"),
                    kLargeImageBytes);
    ASSERT_NO_FATAL_FAILURE(loadScenario(w, rules));
}

void checkFault(const FaultCase& f, const Workspace& w, const RunResult& run) {
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput,
              executionDocument(f.documentId, f.documentVersion, f.status, f.message));
    // What the installer prints goes to the storage log, never to the
    // program's own streams.
    expectQuietStandardError(w, run);
    if (f.installerComplains && w.build() == Build::kLinux) {
        EXPECT_THAT(logFile(w, "VOSK_DBG.log"),
                    HasSubstr("KORA not present, installing...\nkorainst: cannot copy "));
    }
    logHasInOrder(w, f.log);
    storageLogHasInOrder(w, f.storageLog);
    hostAsBefore(w, f.manifests, f.component);
    EXPECT_FALSE(fs::exists(w.root() / "evil.xml"));

    const std::vector<std::string> names = requestNames(w);
    EXPECT_EQ(std::count(names.begin(), names.end(), "EndKAVELSession"), f.sessionEnded ? 1 : 0);
    if (f.dropBox) {
        EXPECT_EQ(std::count(names.begin(), names.end(), "CreateDynamicPartition") > 0, *f.dropBox);
    }
    const fs::path component = firmwarePartition(w) / f.component;
    std::error_code ignored;
    switch (f.outcome) {
        case Outcome::kNothingApplied:
            // Failures leave the copy list open; nothing after the failed step.
            EXPECT_THAT(componentLog(w), Not(HasSubstr(":Freed allocated memory\n")));
            // A name too long for a file name is there as little as any other.
            EXPECT_FALSE(fs::exists(component, ignored));
            EXPECT_THAT(registeredTasks(w), IsEmpty());
            break;
        case Outcome::kImageNotArmed:
        case Outcome::kTaskFindsNothing:
            EXPECT_THAT(componentLog(w), Not(HasSubstr(":Freed allocated memory\n")));
            EXPECT_TRUE(fs::is_directory(component / "current"));
            EXPECT_FALSE(fs::exists(component / (f.component + ".xml")));
            if (f.outcome == Outcome::kImageNotArmed) {
                EXPECT_THAT(registeredTasks(w), IsEmpty());
            }
            break;
        case Outcome::kStaged:
            EXPECT_EQ(fileText(component / "current" / kImage), w.readFile("payload/" + kImage));
            EXPECT_EQ(fileText(component / "1234.xml"), wrapperManifest("1234") + lineEnd(w));
            EXPECT_EQ(registeredTasks(w),
                      std::vector<std::string>{taskRecord("1234") + lineEnd(w)});
            break;
    }
    const std::string installed = !f.reboot.empty()               ? f.reboot
                                  : f.outcome == Outcome::kStaged ? kStaged
                                                                  : kInstalled;
    EXPECT_EQ(versionAfterReboot(w), installed);
    if (f.alsoCheck) {
        f.alsoCheck(w);
    }
}

std::vector<Scenario> faultScenarios() {
    std::vector<Scenario> table;
    for (const FaultCase& f : kFaults) {
        Scenario s{f.name,
                   [f](const Workspace& w) {
                       if (f.dropBoxFull && !smallDisksAvailable()) {
                           GTEST_SKIP() << "no mount namespace for a small drop box";
                       }
                       const std::string& rules = w.build() == Build::kWine && !f.wineRules.empty()
                                                      ? f.wineRules
                                                      : f.rules;
                       ASSERT_NO_FATAL_FAILURE(prepareCase(w, rules, f.earlierStaging, f.controller,
                                                           f.component, f.registry));
                       if (f.change) {
                           f.change(w);
                       }
                       if (f.dropBoxFull) {
                           fs::create_directories(controllerFolder(w) / "dynamic");
                       }
                       keepPackageFiles(w);
                   },
                   {{"-u", "-d"}},
                   [f](const Workspace& w, const std::vector<RunResult>& r) {
                       // Each class's logs, replayed with the Linux build on a fresh
                       // machine, make the same run. A full drop box is the host's
                       // doing, which no controller log carries.
                       if (!f.dropBoxFull) {
                           expectReplayReproduces(w, r[0], Build::kLinux, requests(w));
                       }
                       checkFault(f, w, r[0]);
                   },
                   f.onWine};
        if (f.dropBoxFull) {
            s.launcher = kDropBoxOnASmallDisk;
        }
        table.push_back(s);
    }
    return table;
}

const std::vector<Scenario> kUpdateFaultClasses = faultScenarios();

// --- runs killed at each phase ---------------------------------------------------
// The controller carries the request out and holds its answer until the run
// is killed (SIGKILL: no destructor, no clean-up), so the kill lands exactly
// after that request, on every machine.
struct KillCase {
    std::string name;
    std::string request;  // REQUEST@N whose answer the run never sees
    std::string reboot;   // what the next reboot installs
    bool earlierStaging = false;
    bool onWine = false;
};

std::ostream& operator<<(std::ostream& out, const KillCase& k) {
    return out << k.name;
}

const std::vector<KillCase> kKills = {
    // The first batch carried out: current/ holds the unverified image.
    {"WhileTheImageIsCopied", "SecureKAVELUpdate@5", kInstalled, false, true},
    // KAV022 attached for the read-back.
    {"WhileReadingBack", "AttachPartitions@2", kInstalled},
    // The drop box of the final batch attached, nothing armed yet.
    {"BeforeTheArmingIsSent", "AttachPartitions@3", kInstalled, false, true},
    // The final batch carried out: what it armed was read back and matched.
    {"OnceTheArmingIsCarriedOut", "SecureKAVELUpdate@10", kStaged},
    // An earlier staging pending; killed after the first batch of the image
    // (the small entries went in the batch before): current/ holds one chunk.
    {"EarlierStagingThenAfterTheFirstImageChunk", "AttachPartitions@3", kInstalled, true},
};

void killedUpdate(const KillCase& k, Build build) {
    CPLDRIX_SKIP_WITHOUT_WINE(build);
    Workspace w(build == Build::kWine ? "KilledUpdateWine" : "KilledUpdate", k.name, build);
    ASSERT_NO_FATAL_FAILURE(prepareCase(w, k.request + " hold release\n", k.earlierStaging));
    const pid_t pid = w.start(build, {"-u", "-d"}, "killed");
    ASSERT_GT(pid, 0);
    const bool held = waitWhileRunning(
        pid, [&] { return fs::exists(controllerFolder(w) / "release.held"); }, 600);
    // The program and every process it runs with, at once; only its own
    // process group, as other Wine cases share the prefix.
    ::kill(-pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(held) << "the run never reached " << k.request;
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(versionAfterReboot(w), k.reboot);
    // The next run puts the host back as it was before the killed one (under
    // Wine the registry is the prefix's, which the following cases share).
    const RunResult next = w.run(build, {"-i"}, "next");
    EXPECT_EQ(next.exitStatus, 0);
    EXPECT_THAT(next.standardOutput, HasSubstr(inventoryVersion(k.reboot)));
    expectRegistryAsBefore(w);
}

class KilledUpdate : public ::testing::TestWithParam<KillCase> {};
TEST_P(KilledUpdate, Linux) {
    killedUpdate(GetParam(), Build::kLinux);
}
INSTANTIATE_TEST_SUITE_P(All, KilledUpdate, ::testing::ValuesIn(kKills),
                         [](const auto& info) { return info.param.name; });

std::vector<KillCase> wineKills() {
    std::vector<KillCase> cases;
    std::copy_if(kKills.begin(), kKills.end(), std::back_inserter(cases),
                 [](const KillCase& k) { return k.onWine; });
    return cases;
}

class KilledUpdateWine : public ::testing::TestWithParam<KillCase> {};
TEST_P(KilledUpdateWine, Wine) {
    killedUpdate(GetParam(), Build::kWine);
}
INSTANTIATE_TEST_SUITE_P(All, KilledUpdateWine, ::testing::ValuesIn(wineKills()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

CPLDRIX_SCENARIO_SUITE(UpdateFaultClass, kUpdateFaultClasses);
