#include <string>

#include "KavelPartition.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kTag = "..\\..\\common\\source\\DetachKavelPartition";

}  // namespace

bool secureKavel::DetachKavelPartition(std::uint16_t partitionNumber) {
    return operationBoundary(kTag, __LINE__, {}, [&] {
        const char* refusal = nullptr;
        const KavelPartition* record = partitionToSwitch(partitionNumber, refusal);
        if (record == nullptr) {
            voskDebugLog(kTag, __LINE__, refusal);
            raiseKavelStatus(StorageStatus::kPartitionNumber);
        }
        if (!DetachPartition(record->attachBit, 0, partitionNumber)) {
            voskDebugLog(kTag, __LINE__, "Kavel partition did not got detached.");
            raiseKavelStatus(StorageStatus::kDetachFailed);
        }
        voskDebugLog(kTag, __LINE__, "Kavel partition got detached.");
        return true;
    });
}

bool secureKavel::DetachKavelPartition(const std::string& name) {
    return operationBoundary(kTag, __LINE__, {},
                             [&] { return DetachKavelPartition(partitionNumberFromName(name)); });
}
