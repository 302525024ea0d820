#include "secureKavel.h"

#include <cstdio>
#include <string>

#include "IPMIRequest.h"
#include "KavelPartition.h"
#include "KoraUtil.h"
#include "NotificationThread.h"
#include "RegistryGuards.h"
#include "VoskLog.h"
#include "host/host.h"
#include "signalHandler.h"

std::int32_t generationCache = -1;

namespace {

const char* const kTag = "..\\..\\common\\source\\SecureKavel";
constexpr host::Dword kSettlePauseMs = 1000;
constexpr std::uint16_t kAccessRequestLength = 4;
constexpr std::uint16_t kAccessResponseLength = 6;
constexpr std::uint8_t kRecoveryState = 2;
const char* const kRecoveryBypassComponent = "28897";
constexpr std::uint32_t kHalvikDropBoxSize = 0x12400000;
constexpr std::uint32_t kEarlierDropBoxSize = 0x1D00000;
constexpr std::uint8_t kHalvikGeneration = 15;  // generation bytes above this are Halvik or later

}  // namespace

secureKavel::secureKavel()
    : errorDetail(0),
      sessionHandle(0),
      sessionActive(0),
      staticPartitionBitmap(0),
      dynamicPartitionBitmap(0),
      stagingState(0),
      lastError(0),
      accessState(0),
      kavelKind(0),
      nextOrder(0),
      m_pNotificationThread(nullptr),
      maxDynamicPartitionSize(0),
      sessionReady(0) {
    try {
        openVoskLog();
        suppressErrorPopups();
        saveAutoplayDefaults();
        host::get().Sleep(kSettlePauseMs);
        disableAutoplay();
        backupAutoplayHandler();
        CSignalHandler().setupSignalHandlers();
        initKoraLibrary();
        if (!sessionReady) {
            voskDebugLog(kTag, __LINE__, "VOSK Library initialization failed");
            errorDetail = 1;
        } else {
            lastError = 0;
        }
    } catch (...) {
        voskDebugLog(kTag, __LINE__, "VOSK internal error");
        lastError = kErrInternal;
    }
}

void secureKavel::initKoraLibrary() {
    sessionReady = 0;
    switch (loadKoraLib()) {
        case 1:
            voskDebugLog(kTag, __LINE__, "loadKoraLib failed");
            lastError = kErrLibrary;
            break;
        case 3:
            voskDebugLog(kTag, __LINE__, "loadKoraLib failed");
            lastError = kErrInstallerMissing;
            break;
        default:
            sessionReady = 1;
            kavelKind = IsKavelPresent();
            break;
    }
}

secureKavel::~secureKavel() {
    try {
        fileList.clear();
        if (sessionHandle != 0 && !EndKavelSession()) {
            voskDebugLog(kTag, __LINE__, "EndKavelSession failed");
        }
        sessionHandle = 0;
        sessionActive = 0;
        staticPartitionBitmap = 0;
        dynamicPartitionBitmap = 0;
        if (UnInstallIPMI() != 0) {
            voskDebugLog(kTag, __LINE__, "UnInstallIPMI failed");
        }
        restoreAutoplay();
        restoreAutoplayHandler();
        restoreErrorMode();
        // No watcher thread outlives the session.
        delete m_pNotificationThread;
        m_pNotificationThread = nullptr;
        voskDebugLog(kTag, __LINE__,
                     "secureKavel::~secureKavel() after delete m_pNotificationThread ");
    } catch (...) {
        voskDebugLog(kTag, __LINE__, "VOSK internal error");
        delete m_pNotificationThread;
        m_pNotificationThread = nullptr;
    }
    closeVoskLog();
}

bool secureKavel::openSession() {
    bool result = false;
    try {
        sessionReady = 0;
        generationCache = GetSystemGeneration();
        kavelKind = IsKavelPresent();
        if (kavelKind != 0) {
            if (!getKavelAccessState()) {
                voskDebugLog(kTag, __LINE__, "Kavel is disabled.");
                lastError = kErrKavelDisabled;
            } else {
                bool started = BeginKavelSessionExtended(kKavelSessionTimeout);
                if (!started) {
                    voskDebugLog(
                        kTag, __LINE__,
                        "BeginKAVELSessionExt Session failed trying with BeginKavelSession");
                    started = BeginKavelSession(kKavelSessionTimeout);
                }
                if (!started) {
                    voskDebugLog(kTag, __LINE__, "Begin Kavel Session Failed.");
                } else {
                    char handle[64];
                    std::snprintf(handle, sizeof handle, "Kavel Session Handle(%x, %x)",
                                  sessionHandle & 0xFF, sessionHandle >> 8);
                    voskDebugLog(kTag, __LINE__, handle);
                    getPartInfo(getPartIndexInfo());
                    detachAll();
                    sessionReady = 1;
                    result = true;
                }
            }
        }
    } catch (...) {
        voskDebugLog(kTag, __LINE__, "VOSK internal error");
        lastError = kErrInternal;
        result = false;
    }
    maxDynamicPartitionSize = generationCache == 1 ? kHalvikDropBoxSize : kEarlierDropBoxSize;
    return result;
}

bool secureKavel::getKavelAccessState() {
    try {
        IpmiRequestBlock& block = ipmiCommandBlock();
        block.clear();
        if (sendOemCommand(kCmdKavelAccessState, 0, block, kAccessRequestLength,
                           kAccessResponseLength) != kRequestSuccess) {
            voskDebugLog(kTag, __LINE__, "The getKavelAccessState IPMI command failed.");
            lastError = kErrAccessStateFailed;
            return false;
        }
        std::uint8_t state = block[IpmiRequestBlock::kData];
        if (state != 0 && byPassRecoveryState()) {
            voskDebugLog(kTag, __LINE__, "VQ recovery state by pass is true.");
            if (state == kRecoveryState) {
                voskDebugLog(kTag, __LINE__, "VQ is in recovery state.");
                state = 0;
            }
        }
        accessState = state;
        lastError = 0;
        return state == 0;
    } catch (...) {
        voskDebugLog(kTag, __LINE__, "VOSK internal error");
        lastError = kErrInternal;
        return false;
    }
}

bool secureKavel::byPassRecoveryState() {
    try {
        std::string componentId;
        if (!getComponentId(componentId)) {
            voskDebugLog(kTag, __LINE__, "byPassRecoveryState: Could not get Component ID");
            return false;
        }
        std::string message = "byPassRecoveryState: Component ID is " + componentId;
        voskDebugLog(kTag, __LINE__, message);
        if (componentId == kRecoveryBypassComponent) {
            voskDebugLog(kTag, __LINE__,
                         "byPassRecoveryState: Component ID Matched for recovery state bypass.");
            return true;
        }
        voskDebugLog(kTag, __LINE__,
                     "byPassRecoveryState: Component ID Didn't match for recovery state bypass.");
        return false;
    } catch (...) {
        voskDebugLog(kTag, __LINE__, "VOSK internal error");
        lastError = kErrInternal;
        return false;
    }
}

int secureKavel::GetSystemGeneration() {
    try {
        voskDebugLog(kTag, __LINE__, "Entering GetSystemGeneration");
        std::string message;
        if (generationCache != -1) {
            message =
                "GetSystemGeneration : Returning Cached Value:" + std::to_string(generationCache);
            voskDebugLog(kTag, __LINE__, message);
            return generationCache;
        }
        auto getSystemInfo = reinterpret_cast<PFN_TAVIPMGetSystemInfoParameter>(
            bindKoraFunction("TAVIPMGetSystemInfoParameter"));
        if (getSystemInfo == nullptr) {
            voskDebugLog(kTag, __LINE__, "GetSystemGeneration : pfnGetSystemInfo is NULL ");
            return -1;
        }
        std::int32_t status = 1;
        std::uint8_t* info = getSystemInfo(0, 0, 0xDD, 2, 0, 0x12, &status, 750);
        if (status != 0 || info == nullptr) {
            message = "GetSystemGeneration : pfnGetSystemInfo failed : Return Code - " +
                      std::to_string(status);
            voskDebugLog(kTag, __LINE__, message);
            return -1;
        }
        int generation = 0;
        if (info[10] > kHalvikGeneration) {
            voskDebugLog(kTag, __LINE__, "Halvik or Halvik Plus System");
            generation = 1;
        } else {
            voskDebugLog(kTag, __LINE__, "Pre Halvik System");
        }
        auto freeGeneric =
            reinterpret_cast<PFN_TAVIPMIFreeGeneric>(bindKoraFunction("TAVIPMIFreeGeneric"));
        if (freeGeneric == nullptr) {
            voskDebugLog(kTag, __LINE__, "Unable to Free Memory");
        } else {
            freeGeneric(info);
        }
        return generation;
    } catch (...) {
        voskDebugLog(kTag, __LINE__, "VOSK internal error");
        lastError = kErrInternal;
        return -1;
    }
}

int getErrorCode(secureKavel* session) {
    if (session == nullptr) {
        voskDebugLog(kTag, __LINE__, "secureKavel object does not exist");
        return kErrNoSessionObject;
    }
    return session->lastError;
}
