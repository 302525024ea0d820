#include <string>

#include "IPMIRequest.h"
#include "KavelPartition.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kTag = "..\\..\\common\\source\\GetKavelInfo";

// Byte n of the request or response, counted from the network-function byte.
constexpr std::size_t at(std::size_t n) {
    return IpmiRequestBlock::kNetFn + n;
}

constexpr std::uint16_t kIndexRequestLength = 7;
constexpr std::uint16_t kIndexResponseLength = 13;
constexpr std::uint16_t kInfoRequestLength = 9;
constexpr std::uint16_t kInfoResponseLength = 14;
constexpr std::uint8_t kStaticKind = 0x00;
constexpr std::uint8_t kDynamicKind = 0x80;
constexpr unsigned kSlots = 8;
constexpr std::size_t kNameLength = 6;

// A big-endian bitmap of the response, in host order.
std::uint16_t bitmapAt(const IpmiRequestBlock& block, std::size_t n) {
    return static_cast<std::uint16_t>((block[at(n)] << 8) | block[at(n + 1)]);
}

std::string partitionNameOf(const IpmiRequestBlock& block) {
    std::string name;
    for (std::size_t i = 0; i < kNameLength && block[at(7) + i] != 0; ++i) {
        name += static_cast<char>(block[at(7) + i]);
    }
    return name;
}

}  // namespace

void secureKavel::readPartitionIndex() {
    if (!IsSessionActive()) {
        voskDebugLog(kTag, __LINE__, "KAVEL session not started");
        raiseKavelStatus(kErrNoSession);
    }
    IpmiRequestBlock& block = ipmiCommandBlock();
    block.clear();
    block.put16(at(3), sessionHandle);
    if (sendKavelCommand(kGetPartitionIndexInfo, block, kIndexRequestLength,
                         kIndexResponseLength) == kRequestSuccess) {
        staticPartitionBitmap = bitmapAt(block, 5);
        dynamicPartitionBitmap = bitmapAt(block, 9);
    }
}

std::uint16_t secureKavel::getPartIndexInfo() {
    try {
        readPartitionIndex();
        return staticPartitionBitmap;
    } catch (const KavelStatus& status) {
        lastError = status.code;
        return 0;
    } catch (...) {
        voskDebugLog(kTag, __LINE__, "VOSK internal error");
        lastError = kErrInternal;
        return 0;
    }
}

std::uint16_t secureKavel::getDynPartIndexInfo() {
    try {
        readPartitionIndex();
        return dynamicPartitionBitmap;
    } catch (const KavelStatus& status) {
        lastError = status.code;
        return 0;
    } catch (...) {
        voskDebugLog(kTag, __LINE__, "VOSK internal error");
        lastError = kErrInternal;
        return 0;
    }
}

bool secureKavel::getPartInfo(std::uint16_t staticBitmap) {
    try {
        if (!IsSessionActive()) {
            voskDebugLog(kTag, __LINE__, "KAVEL session not started");
            raiseKavelStatus(kErrNoSession);
        }
        IpmiRequestBlock& block = ipmiCommandBlock();
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            if ((staticBitmap & (1u << slot)) == 0) {
                continue;
            }
            block.clear();
            block.put16(at(3), sessionHandle);
            block[at(5)] = kStaticKind;
            block[at(6)] = static_cast<std::uint8_t>(slot);
            if (sendKavelCommand(kGetPartitionInfo, block, kInfoRequestLength,
                                 kInfoResponseLength) != kRequestSuccess) {
                continue;
            }
            std::string name = partitionNameOf(block);
            std::uint16_t number = partitionNumberFromName(name);
            // A number beyond the catalogue is no partition of this layout either.
            if (number == 0 || number > kHighestPartitionNumber) {
                std::string message =
                    "The partition name [" + name + "]is inconsistent with the standard.";
                voskDebugLog(kTag, __LINE__, message);
                continue;
            }
            kavelPartitionTable[number].attachBit = attachBitForSlot(slot);
            kavelPartitionTable[number].present = 1;
        }
        return true;
    } catch (const KavelStatus& status) {
        lastError = status.code;
        return false;
    } catch (...) {
        voskDebugLog(kTag, __LINE__, "VOSK internal error");
        lastError = kErrInternal;
        return false;
    }
}

bool secureKavel::getDynPartInfo(std::uint16_t newDynamicBits) {
    try {
        if (!IsSessionActive()) {
            voskDebugLog(kTag, __LINE__, "KAVEL session not started");
            raiseKavelStatus(kErrNoSession);
        }
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            if ((newDynamicBits & (1u << slot)) == 0) {
                continue;
            }
            IpmiRequestBlock& block = ipmiCommandBlock();
            block.clear();
            block.put16(at(3), sessionHandle);
            block[at(5)] = kDynamicKind;
            block[at(6)] = static_cast<std::uint8_t>(slot);
            if (sendKavelCommand(kGetPartitionInfo, block, kInfoRequestLength,
                                 kInfoResponseLength) == kRequestSuccess) {
                kavelPartitionTable[0].attachBit = attachBitForSlot(slot);
                kavelPartitionTable[0].present = 1;
            }
            break;  // only the first new slot is the drop box
        }
        return true;
    } catch (const KavelStatus& status) {
        lastError = status.code;
        return false;
    } catch (...) {
        voskDebugLog(kTag, __LINE__, "VOSK internal error");
        lastError = kErrInternal;
        return false;
    }
}
