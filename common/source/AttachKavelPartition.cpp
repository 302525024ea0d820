#include <string>

#include "KavelPartition.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kAttachKavelPartitionTag = "..\\..\\common\\source\\AttachKavelPartition";

}  // namespace

bool secureKavel::AttachKavelPartition(std::uint16_t partitionNumber) {
    return operationBoundary(kAttachKavelPartitionTag, __LINE__, {}, [&] {
        const char* refusal = nullptr;
        const KavelPartition* record = partitionToSwitch(partitionNumber, refusal);
        if (record == nullptr) {
            voskDebugLog(kAttachKavelPartitionTag, __LINE__, refusal);
            raiseKavelStatus(StorageStatus::kPartitionNumber);
        }
        if (!AttachPartition(record->attachBit, 0, partitionNumber)) {
            voskDebugLog(kAttachKavelPartitionTag, __LINE__, "AttachKavelPartition failed");
            raiseKavelStatus(StorageStatus::kAttachFailed);
        }
        voskDebugLog(kAttachKavelPartitionTag, __LINE__, "AttachKavelPartition successful");
        return true;
    });
}

// A name without a number ("SECUPD") is record 0, the drop box.
bool secureKavel::AttachKavelPartition(const std::string& name) {
    return operationBoundary(kAttachKavelPartitionTag, __LINE__, {},
                             [&] { return AttachKavelPartition(partitionNumberFromName(name)); });
}
