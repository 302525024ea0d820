// The partition catalogue: one record per partition number, 0 the drop box
// "SECUPD", 1 to 256 "KAV001" to "KAV256". Besides the expected layout it
// carries what the controller reported in this run: whether a partition is
// present, its bit in the controller's attach bitmap and where its volume is
// mounted while it is attached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct KavelPartition {
    std::uint16_t partitionNumber;
    std::string contentType;
    std::uint32_t attributeA;
    std::uint16_t sizeMB;
    std::string name;  // also the label of the partition's volume
    std::uint32_t attributeB;
    std::uint8_t attributeC;
    std::string generation;
    std::string mountPoint;  // drive root while attached, e.g. E:\ .
    // The partition's bit in the 16-bit attach bitmap, held in wire order:
    // first byte 0x00, second byte 1 << slot, so (1 << slot) << 8 as a value.
    std::uint16_t attachBit;
    std::uint8_t present;  // the controller reported it in this run
    std::uint64_t sizeBytes;
    std::uint32_t reserved1;
    std::uint16_t reserved2;
    std::uint32_t reserved3;
    std::uint16_t reserved4;
};

// The name of partition 0, the drop box the package is staged in.
inline constexpr char kDropBoxName[] = "SECUPD";

constexpr std::uint16_t kKavelPartitionCount = 257;
constexpr std::uint16_t kHighestPartitionNumber = 256;

// The catalogue of the storage context (StorageContext.h), indexed by
// partition number: kavelPartitionTable[22] is the record of "KAV022".
struct KavelPartitionCatalogue {
    KavelPartition& operator[](std::size_t number) const;
};
inline constexpr KavelPartitionCatalogue kavelPartitionTable{};

// Puts every record of `table` to its start-up contents.
void initKavelPartitionTable(KavelPartition (&table)[kKavelPartitionCount]);

// The number carried by characters 4 to 6 of a name ("KAV022" -> 22), 0 when
// they are not all digits or the name is shorter than six characters. The
// result can reach 999: callers that index the catalogue check it.
std::uint16_t partitionNumberFromName(const std::string& name);

// The record of partition `partitionNumber` for an attach or a detach by
// number; null, with the reason the caller logs in `refusal`, when the number
// is past the catalogue or the controller did not report the partition.
const KavelPartition* partitionToSwitch(std::uint16_t partitionNumber, const char*& refusal);

// An attach bit in wire order for slot 0 to 7.
constexpr std::uint16_t attachBitForSlot(unsigned slot) {
    return static_cast<std::uint16_t>((1u << slot) << 8);
}
