/*
 * Reads the controller's partition layout into the session. readPartitionIndex fetches the static
 * and dynamic slot bitmaps, and getPartIndexInfo and getDynPartIndexInfo return one of them.
 * getPartInfo and getDynPartInfo ask for the name of the partition in each chosen slot and record
 * its attach bit in kavelPartitionTable. Every request reuses the one shared command block, so an
 * answer must be read before the next request is built, and all of them raise a status when no
 * session is active.
 */
#include <string>

#include "IPMIRequest.h"
#include "KavelPartition.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kGetKavelInfoTag = "..\\..\\common\\source\\GetKavelInfo";

constexpr std::uint16_t kIndexRequestLength = 7;
constexpr std::uint16_t kIndexResponseLength = 13;
constexpr std::uint16_t kPartitionInfoRequestLength = 9;
constexpr std::uint16_t kPartitionInfoResponseLength = 14;
constexpr std::uint8_t kStaticPartitionKind = 0x00;
constexpr std::uint8_t kDynamicPartitionKind = 0x80;
constexpr unsigned kSlots = 8;
constexpr std::size_t kPartitionNameLength = 6;

// A big-endian bitmap of the response, in host order.
std::uint16_t bitmapAt(const IpmiRequestBlock& block, std::size_t n) {
    // Byte n is the high byte: bytes 0x01, 0x02 give 0x0102, unlike IpmiRequestBlock::get16, which
    // reads the low byte first.
    return static_cast<std::uint16_t>((block[ipmiByte(n)] << 8) | block[ipmiByte(n + 1)]);
}

std::string partitionNameOf(const IpmiRequestBlock& block) {
    std::string name;
    // Stops at the first zero byte or after six bytes, so a name filling all six needs no
    // terminator.
    for (std::size_t i = 0; i < kPartitionNameLength && block[ipmiByte(7) + i] != 0; ++i) {
        name += static_cast<char>(block[ipmiByte(7) + i]);
    }
    return name;
}

void requireSession(secureKavel& session) {
    if (!session.IsSessionActive()) {
        voskDebugLog(kGetKavelInfoTag, __LINE__, "KAVEL session not started");
        raiseKavelStatus(StorageStatus::kNoSession);
    }
}

// Asks for the name of the partition of `kind` in `slot`; the answer is left
// in the command block.
RequestResult requestPartitionInfo(secureKavel& session, std::uint8_t kind, unsigned slot) {
    IpmiRequestBlock& block = ipmiCommandBlock();
    block.clear();
    block.put16(ipmiByte(3), session.sessionHandle);
    block[ipmiByte(5)] = kind;
    block[ipmiByte(6)] = static_cast<std::uint8_t>(slot);
    return session.sendKavelCommand(kGetPartitionInfo, block, kPartitionInfoRequestLength,
                                    kPartitionInfoResponseLength);
}

}  // namespace

bool secureKavel::readPartitionIndex() {
    return operationBoundary(kGetKavelInfoTag, __LINE__, {}, [&] {
        requireSession(*this);
        IpmiRequestBlock& block = ipmiCommandBlock();
        block.clear();
        block.put16(ipmiByte(3), sessionHandle);
        if (sendKavelCommand(kGetPartitionIndexInfo, block, kIndexRequestLength,
                             kIndexResponseLength) == kRequestSuccess) {
            // When the controller refuses, both bitmaps keep their earlier values and the call
            // still returns true.
            staticPartitionBitmap = bitmapAt(block, 5);
            dynamicPartitionBitmap = bitmapAt(block, 9);
        }
        return true;
    });
}

std::uint16_t secureKavel::getPartIndexInfo() {
    // Yields 0 when readPartitionIndex reports failure, the same as an index with no static slot
    // set.
    return readPartitionIndex() ? staticPartitionBitmap : 0;
}

std::uint16_t secureKavel::getDynPartIndexInfo() {
    return readPartitionIndex() ? dynamicPartitionBitmap : 0;
}

bool secureKavel::getPartInfo(std::uint16_t staticBitmap) {
    return operationBoundary(kGetKavelInfoTag, __LINE__, {}, [&] {
        requireSession(*this);
        // Bit n of the bitmap selects slot n, so 0x0005 asks for slots 0 and 2; a slot whose
        // request fails is skipped.
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            if ((staticBitmap & (1u << slot)) == 0) {
                continue;
            }
            if (requestPartitionInfo(*this, kStaticPartitionKind, slot) != kRequestSuccess) {
                continue;
            }
            std::string name = partitionNameOf(ipmiCommandBlock());
            std::uint16_t number = partitionNumberFromName(name);
            // A number beyond the catalogue is no partition of this layout either.
            if (number == 0 || number > kHighestPartitionNumber) {
                voskDebugLog(kGetKavelInfoTag, __LINE__,
                             "The partition name [" + name + "]is inconsistent with the standard.");
                continue;
            }
            kavelPartitionTable[number].attachBit = attachBitForSlot(slot);
            kavelPartitionTable[number].present = 1;
        }
        return true;
    });
}

bool secureKavel::getDynPartInfo(std::uint16_t newDynamicBits) {
    return operationBoundary(kGetKavelInfoTag, __LINE__, {}, [&] {
        requireSession(*this);
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            if ((newDynamicBits & (1u << slot)) == 0) {
                continue;
            }
            if (requestPartitionInfo(*this, kDynamicPartitionKind, slot) == kRequestSuccess) {
                kavelPartitionTable[0].attachBit = attachBitForSlot(slot);
                kavelPartitionTable[0].present = 1;
            }
            // Reached whether or not the request succeeded, so a failed request for the first set
            // slot leaves entry 0 as it was and later slots are never tried.
            break;  // only the first new slot is the drop box
        }
        return true;
    });
}
