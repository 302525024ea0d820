// The request block as the controller sees it: offsets of the 72-byte block,
// the commands and sub-commands it answers, and its completion codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavisim {

constexpr size_t kBlockSize = 72;

// Offsets in the block.
constexpr size_t kTransportStatus = 12;  // int32, written by the controller
constexpr size_t kRequestType = 16;      // uint32, always 0x0B
constexpr size_t kAddress = 20;          // uint16, always 0x20
constexpr size_t kRequestLength = 24;    // uint32, bytes from kNetFn
constexpr size_t kResponseLength = 28;   // uint32, capacity in, bytes answered out
constexpr size_t kNetFn = 32;            // network function << 2 | LUN
constexpr size_t kCommand = 33;
constexpr size_t kSubCommand = 34;  // first data byte; completion code in the answer
constexpr size_t kData = 35;        // further data bytes

constexpr uint32_t kRequestTypeValue = 0x0B;
constexpr uint16_t kAddressValue = 0x20;
constexpr uint8_t kOemNetFnRequest = 0x30 << 2;
constexpr uint8_t kOemNetFnResponse = (0x30 + 1) << 2;

constexpr uint8_t kCmdStorage = 0xA2;
constexpr uint8_t kCmdPresence = 0xAD;
constexpr uint8_t kCmdAccessState = 0xAE;

enum SubCommand : uint8_t {
    kBeginSession = 0,
    kEndSession = 1,
    kPartitionIndexInfo = 3,
    kPartitionInfo = 4,
    kAttachPartitions = 5,
    kDetachPartitions = 6,
    kCreateDynamicPartition = 7,
    kDeleteDynamicPartition = 8,
    kSecureUpdate = 9,
    kGetStatus = 10,
    kBeginSessionExtended = 18,
};

// Completion codes. 0 to 8 belong to the storage command set; the 0xC_ codes
// are the generic ones of the request/response protocol.
enum Completion : uint8_t {
    kSuccess = 0,
    kFailure = 1,
    kPending = 2,
    kInvalid = 3,
    kOverflow = 4,
    kStorageDisabled = 5,
    kBitmapImageInvalid = 6,
    kSessionInProgress = 7,
    kPartitionsAttached = 8,
    kInvalidCommand = 0xC1,
    kLengthInvalid = 0xC7,
    kInvalidField = 0xCC,
    kProcessing = 0xFF,
};

// Transport statuses this controller writes itself; scenarios may write any.
constexpr int32_t kTransportOk = 0;
constexpr int32_t kTransportBad = 2;

// The name a request is logged under: the sub-command name for storage
// commands, otherwise the command's own.
std::string requestName(uint8_t command, uint8_t subCommand);

// True when the transport status lets the completion code through (the
// controller then carries the command out).
bool transportCarriesAnswer(int32_t status);

inline uint16_t readLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t readLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void writeLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void writeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
// Attach bitmaps travel big-endian: bit i of the 16-bit value is slot i.
inline uint16_t readSlotMask(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void writeSlotMask(uint8_t* p, uint16_t mask) {
    p[0] = static_cast<uint8_t>(mask >> 8);
    p[1] = static_cast<uint8_t>(mask);
}

}  // namespace tavisim
