#include "KavelPartition.h"

namespace {

struct AssignedPartition {
    std::uint16_t number;
    const char* contentType;
    std::uint16_t sizeMB;
    std::uint32_t attributeB;
};

// The layout the system expects; every other number is reserved.
const AssignedPartition kAssigned[] = {
    {1, "UEFI", 25, 1},
    {2, "Service_Diags", 15, 2},
    {3, "ELI", 100, 3},
    {4, "Online_Diags", 35, 1},
    {5, "WinPE", 200, 1},
    {21, "DriverStore", 150, 1},
    {22, "FirmwareImages", 160, 1},
    {23, "AmbrelLog", 2, 1},
};

constexpr std::uint64_t kMebibyte = 1048576;
constexpr std::uint16_t kLastDescribedRecord = 20;  // records 0 to 20 carry attributeC 1

std::string numberedName(std::uint16_t number) {
    char digits[4] = {static_cast<char>('0' + number / 100),
                      static_cast<char>('0' + number / 10 % 10),
                      static_cast<char>('0' + number % 10), '\0'};
    return std::string("KAV") + digits;
}

}  // namespace

void initKavelPartitionTable(KavelPartition (&table)[kKavelPartitionCount]) {
    for (std::uint16_t number = 0; number < kKavelPartitionCount; ++number) {
        KavelPartition& record = table[number];
        record = KavelPartition{};
        record.partitionNumber = number;
        record.contentType = "Reserved";
        record.attributeA = 1;
        record.sizeMB = 0;
        record.name = number == 0 ? kDropBoxName : numberedName(number);
        record.attributeB = 0;
        record.attributeC = number <= kLastDescribedRecord ? 1 : 0;
        record.generation = "N/A";
        record.attachBit = 0;
        record.present = 0;
        record.sizeBytes = 0;
    }
    for (const AssignedPartition& assigned : kAssigned) {
        KavelPartition& record = table[assigned.number];
        record.contentType = assigned.contentType;
        record.sizeMB = assigned.sizeMB;
        record.attributeB = assigned.attributeB;
        record.generation = "Brevik";
        record.sizeBytes = assigned.sizeMB * kMebibyte;
    }
}

std::uint16_t partitionNumberFromName(const std::string& name) {
    if (name.size() < 6) {
        return 0;
    }
    std::uint16_t number = 0;
    for (std::size_t i = 3; i < 6; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return 0;
        }
        number = static_cast<std::uint16_t>(number * 10 + (name[i] - '0'));
    }
    return number;
}

const KavelPartition* partitionToSwitch(std::uint16_t partitionNumber, const char*& refusal) {
    if (partitionNumber > kHighestPartitionNumber) {
        refusal = "Invalid Kavel partition specfied";
        return nullptr;
    }
    const KavelPartition& record = kavelPartitionTable[partitionNumber];
    if (record.present != 1) {
        refusal = "Kavel partition is not present.";
        return nullptr;
    }
    return &record;
}
