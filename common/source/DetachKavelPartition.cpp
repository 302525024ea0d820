/*
 * Detaches a static partition chosen by number or by name. The name form turns the name into a
 * number and calls the number form, which looks up the partition's record and passes its attach
 * bit to DetachPartition with no dynamic bits.
 */
#include <string>

#include "KavelPartition.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kDetachKavelPartitionTag = "..\\..\\common\\source\\DetachKavelPartition";

}  // namespace

bool secureKavel::DetachKavelPartition(std::uint16_t partitionNumber) {
    return operationBoundary(kDetachKavelPartitionTag, __LINE__, {}, [&] {
        const char* refusal = nullptr;
        // partitionToSwitch returns null for a refused number and then points refusal at the text
        // that is logged.
        const KavelPartition* record = partitionToSwitch(partitionNumber, refusal);
        if (record == nullptr) {
            voskDebugLog(kDetachKavelPartitionTag, __LINE__, refusal);
            raiseKavelStatus(StorageStatus::kPartitionNumber);
        }
        if (!DetachPartition(record->attachBit, 0, partitionNumber)) {
            voskDebugLog(kDetachKavelPartitionTag, __LINE__,
                         "Kavel partition did not got detached.");
            raiseKavelStatus(StorageStatus::kDetachFailed);
        }
        voskDebugLog(kDetachKavelPartitionTag, __LINE__, "Kavel partition got detached.");
        return true;
    });
}

bool secureKavel::DetachKavelPartition(const std::string& name) {
    return operationBoundary(kDetachKavelPartitionTag, __LINE__, {},
                             [&] { return DetachKavelPartition(partitionNumberFromName(name)); });
}
