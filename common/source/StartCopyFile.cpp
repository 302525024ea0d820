#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kStartCopyFileTag = "..\\..\\common\\source\\StartCopyFile";

}  // namespace

bool secureKavel::StartCopyFile() {
    return operationBoundary(kStartCopyFileTag, __LINE__, {}, [&] {
        if (stagingState != 0) {
            voskDebugLog(kStartCopyFileTag, __LINE__, "l_state != 0");
            raiseKavelStatus(StorageStatus::kStagingAlreadyStarted);
        }
        fileList.clear();
        armingList.clear();
        disarmingList.clear();
        stagingState = 1;
        nextOrder = 1;
        return true;
    });
}
