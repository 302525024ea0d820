#include <string>

#include "IPMIRequest.h"
#include "KavelPartition.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kCreateDropBoxTag = "..\\..\\common\\source\\CreateDropBox";

constexpr std::uint16_t kCreateRequestLength = 14;
constexpr std::uint16_t kCreateResponseLength = 9;
constexpr std::uint16_t kDeleteRequestLength = 11;
constexpr std::uint16_t kDeleteResponseLength = 11;
constexpr std::uint16_t kInfoRequestLength = 9;
constexpr std::uint16_t kInfoResponseLength = 14;
constexpr std::uint8_t kDynamicAttributes = 0x40;
constexpr std::uint8_t kDynamicKind = 0x80;
constexpr std::uint32_t kUnitBytes = 32768;
// The largest size whose unit count fits the request's 16 bits.
constexpr std::uint32_t kLargestSize = 0xFFFFu * kUnitBytes;
constexpr unsigned kDynamicSlots = 8;
constexpr std::size_t kNameLength = 6;

// The slot of the first new dynamic partition, or -1.
int firstNewSlot(std::uint16_t before, std::uint16_t after) {
    std::uint16_t added = static_cast<std::uint16_t>(before ^ after);
    for (unsigned slot = 0; slot < kDynamicSlots; ++slot) {
        if (added & (1u << slot)) {
            return static_cast<int>(slot);
        }
    }
    return -1;
}

// A created partition the index does not report: the first slot outside
// `reported` whose partition is named like the drop box; -1 when none is.
int unreportedDropBoxSlot(secureKavel& session, std::uint16_t reported) {
    IpmiRequestBlock& block = ipmiCommandBlock();
    for (unsigned slot = 0; slot < kDynamicSlots; ++slot) {
        if (reported & (1u << slot)) {
            continue;
        }
        block.clear();
        block.put16(ipmiByte(3), session.sessionHandle);
        block[ipmiByte(5)] = kDynamicKind;
        block[ipmiByte(6)] = static_cast<std::uint8_t>(slot);
        if (session.sendKavelCommand(kGetPartitionInfo, block, kInfoRequestLength,
                                     kInfoResponseLength) != kRequestSuccess) {
            continue;
        }
        std::string name;
        for (std::size_t i = 0; i < kNameLength && block[ipmiByte(7) + i] != 0; ++i) {
            name += static_cast<char>(block[ipmiByte(7) + i]);
        }
        if (name == kDropBoxName) {
            return static_cast<int>(slot);
        }
    }
    return -1;
}

// Removes a drop box whose creation could not be confirmed. The request is
// built like DeleteDropBox's, so that it names the new partition: the slot
// that appeared in the index or, when none did, an unreported slot holding
// a partition of the drop box's name. Without such a slot nothing is sent.
void deleteUnconfirmedDropBox(secureKavel& session, std::uint16_t before, std::uint16_t after) {
    voskDebugLog(kCreateDropBoxTag, __LINE__, "Deleting created partition");
    int slot = firstNewSlot(before, after);
    if (slot < 0) {
        slot = unreportedDropBoxSlot(session, after);
    }
    if (slot < 0) {
        voskDebugLog(kCreateDropBoxTag, __LINE__, "DeleteDynamicPartition failed");
        return;
    }
    IpmiRequestBlock& block = ipmiCommandBlock();
    block.clear();
    block.put16(ipmiByte(3), session.sessionHandle);
    block.put16(ipmiByte(5), attachBitForSlot(static_cast<unsigned>(slot)));
    if (session.sendKavelCommand(kDeleteDynamicPartition, block, kDeleteRequestLength,
                                 kDeleteResponseLength) != kRequestSuccess) {
        voskDebugLog(kCreateDropBoxTag, __LINE__, "DeleteDynamicPartition failed");
    }
}

}  // namespace

bool secureKavel::CreateDropBox(std::uint32_t size, std::uint32_t& allocatedSize) {
    std::uint16_t before = 0;
    std::uint16_t after = 0;
    bool created = false;
    // A partition the controller created but the index cannot confirm is
    // deleted again, so that no stray drop box stays behind.
    auto deleteUnconfirmed = [&](StorageStatus code) {
        if (code == StorageStatus::kDropBoxNotConfirmed && created) {
            deleteUnconfirmedDropBox(*this, before, after);
        }
    };
    const bool result = operationBoundary(
        kCreateDropBoxTag, __LINE__, {"CreateDropBox failed", "CreateDropBox failed"}, false,
        [&] {
            IpmiRequestBlock& block = ipmiCommandBlock();
            block.clear();
            if (!IsSessionActive()) {
                voskDebugLog(kCreateDropBoxTag, __LINE__,
                             "CreateDropBox called with NO active session");
                raiseKavelStatus(StorageStatus::kNoSession);
            }
            before = getDynPartIndexInfo();
            after = before;
            for (std::size_t i = 0; i < kNameLength; ++i) {
                block[ipmiByte(7 + i)] = static_cast<std::uint8_t>(kDropBoxName[i]);
            }
            // Above 65535 units the count would not fit its 16 bits: such a
            // size is refused like one above 2 GB.
            if (size > kLargestSize) {
                voskDebugLog(kCreateDropBoxTag, __LINE__, "VOSK size greater than 2GB");
                raiseKavelStatus(StorageStatus::kSizeOver2GB);
            }
            const auto units =
                static_cast<std::uint16_t>(size / kUnitBytes + (size % kUnitBytes != 0 ? 1 : 0));
            block.put16(ipmiByte(5), units);
            block.put16(ipmiByte(3), sessionHandle);
            block[ipmiByte(13)] = kDynamicAttributes;
            if (sendKavelCommand(kCreateDynamicPartition, block, kCreateRequestLength,
                                 kCreateResponseLength) != kRequestSuccess) {
                voskDebugLog(kCreateDropBoxTag, __LINE__, "CreateDropBox failed");
                raiseKavelStatus(StorageStatus::kDropBoxCreateRefused);
            }
            created = true;
            voskDebugLog(kCreateDropBoxTag, __LINE__, "CreateDynamicPartition succeeded");
            after = getDynPartIndexInfo();
            if (after == before) {
                voskDebugLog(kCreateDropBoxTag, __LINE__,
                             "getDynPartIndexInfo BitMap = 0. Partition Invalid");
                kavelPartitionTable[0].attachBit = 0;
                raiseKavelStatus(StorageStatus::kDropBoxNotConfirmed);
            }
            voskDebugLog(kCreateDropBoxTag, __LINE__,
                         "getDynPartIndexInfo BitMap != 0. Partition is Valid");
            // The record's attach bit, checked below, tells whether the new
            // partition was read.
            (void)getDynPartInfo(static_cast<std::uint16_t>(before ^ after));
            dropBoxName = kavelPartitionTable[0].name;
            if (kavelPartitionTable[0].attachBit == 0) {
                voskDebugLog(kCreateDropBoxTag, __LINE__, "DynPartInfo bitmap = 0");
                raiseKavelStatus(StorageStatus::kDropBoxNotConfirmed);
            }
            allocatedSize = static_cast<std::uint32_t>(units) * kUnitBytes;
            voskDebugLog(kCreateDropBoxTag, __LINE__, "CreateDropBox succeeded");
            return true;
        },
        deleteUnconfirmed);
    if (!result) {
        allocatedSize = 0;
    }
    return result;
}
