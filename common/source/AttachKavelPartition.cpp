#include <string>

#include "KavelPartition.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kTag = "..\\..\\common\\source\\AttachKavelPartition";

}  // namespace

bool secureKavel::AttachKavelPartition(std::uint16_t partitionNumber) {
    return operationBoundary(kTag, __LINE__, {}, [&] {
        const char* refusal = nullptr;
        const KavelPartition* record = partitionToSwitch(partitionNumber, refusal);
        if (record == nullptr) {
            voskDebugLog(kTag, __LINE__, refusal);
            raiseKavelStatus(StorageStatus::kPartitionNumber);
        }
        if (!AttachPartition(record->attachBit, 0, partitionNumber)) {
            voskDebugLog(kTag, __LINE__, "AttachKavelPartition failed");
            raiseKavelStatus(StorageStatus::kAttachFailed);
        }
        voskDebugLog(kTag, __LINE__, "AttachKavelPartition successful");
        return true;
    });
}

// A name without a number ("SECUPD") is record 0, the drop box.
bool secureKavel::AttachKavelPartition(const std::string& name) {
    return operationBoundary(kTag, __LINE__, {},
                             [&] { return AttachKavelPartition(partitionNumberFromName(name)); });
}
