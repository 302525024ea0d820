// The IPMI request layer: every request to the management controller is framed
// in a 72-byte block, handed to the access library's TAVIPMCommand, retried on
// transient transport states and decoded into one result byte. Log tag
// "..\..\common\source\IPMIRequest".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The block exchanged with TAVIPMCommand as request and response, little-endian.
struct IpmiRequestBlock {
    static constexpr std::size_t kSize = 72;
    static constexpr std::size_t kTransportStatus = 12;  // int32 after the call
    static constexpr std::size_t kRequestType = 16;      // uint32, always 0x0B
    static constexpr std::size_t kAddress = 20;          // uint16, always 0x20
    static constexpr std::size_t kRequestLength = 24;    // uint32, bytes from kNetFn
    static constexpr std::size_t kResponseLength = 28;   // uint32, bytes from kNetFn
    static constexpr std::size_t kNetFn = 32;            // network function << 2 | LUN
    static constexpr std::size_t kCommand = 33;
    static constexpr std::size_t kFirstData = 34;  // sub-command; completion code after the call
    static constexpr std::size_t kData = 35;       // further data bytes
    // Bytes from kNetFn that the block can hold.
    static constexpr std::size_t kPayloadCapacity = kSize - kNetFn;

    std::uint8_t bytes[kSize] = {};

    void clear();
    std::uint8_t& operator[](std::size_t offset) { return bytes[offset]; }
    std::uint8_t operator[](std::size_t offset) const { return bytes[offset]; }
    void put16(std::size_t offset, std::uint16_t value);
    std::uint16_t get16(std::size_t offset) const;
    void put32(std::size_t offset, std::uint32_t value);
    std::uint32_t get32(std::size_t offset) const;
    std::uint8_t completionCode() const { return bytes[kFirstData]; }
};
static_assert(sizeof(IpmiRequestBlock) == IpmiRequestBlock::kSize);

// Offset of byte n of a request or response, counted from the
// network-function byte.
constexpr std::size_t ipmiByte(std::size_t n) {
    return IpmiRequestBlock::kNetFn + n;
}

// The storage context's two blocks: one shared by every command, one for the
// status poll alone, so that a pending command's block stays as it was.
IpmiRequestBlock& ipmiCommandBlock();
IpmiRequestBlock& ipmiStatusBlock();

// Outcome of a request: 0 success, 1 failure, 2 pending or retries exhausted,
// 3 to 8 the command's own completion codes.
using RequestResult = std::uint8_t;
constexpr RequestResult kRequestSuccess = 0;
constexpr RequestResult kRequestFailure = 1;
constexpr RequestResult kRequestPending = 2;

constexpr std::uint8_t kOemNetFn = 0x30 << 2;  // network function 0x30, LUN 0
constexpr std::uint8_t kCmdKavel = 0xA2;       // managed-storage command
constexpr std::uint8_t kCmdKavelPresence = 0xAD;
constexpr std::uint8_t kCmdKavelAccessState = 0xAE;

// Managed-storage sub-commands (first data byte of command 0xA2).
enum KavelSubCommand : std::uint8_t {
    kBeginKavelSession = 0,
    kEndKavelSession = 1,
    kGetPartitionIndexInfo = 3,
    kGetPartitionInfo = 4,
    kAttachPartitions = 5,
    kDetachPartitions = 6,
    kCreateDynamicPartition = 7,
    kDeleteDynamicPartition = 8,
    kSecureKavelUpdate = 9,
    kGetKavelStatus = 10,
    kBeginKavelSessionExtended = 18,
};

// The name the request dump shows; empty for an unknown code.
const char* kavelCommandName(std::uint8_t subCommand);
[[nodiscard]] RequestResult executeRequest(IpmiRequestBlock& block);
[[nodiscard]] RequestResult checkCompletionCode(IpmiRequestBlock& block);
// Frames offsets 16 to 34 over the data bytes the caller placed, then sends.
[[nodiscard]] RequestResult sendOemCommand(std::uint8_t command, std::uint8_t firstData,
                                           IpmiRequestBlock& block, std::uint16_t requestLength,
                                           std::uint16_t responseLength);

// `value` as two lower-case hexadecimal digits, as the dumps show bytes.
std::string hexByte(std::uint8_t value);
