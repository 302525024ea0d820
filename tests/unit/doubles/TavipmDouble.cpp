// A stand-in for the access library in unit tests of the CPLD version read.
// It answers with what the test put in the environment and records every call,
// so the tests need no controller simulator:
//   TAVIPM_DOUBLE_STATUS  the status it sets (default 0)
//   TAVIPM_DOUBLE_BYTES   "major minor revision" as numbers 0..255, or "none"
//                         for a null block (default "0 0 0")
//   TAVIPM_DOUBLE_CALLS   a file that gets "<arg0> <timeout> <out given> <status
//                         preset>" per call
// Its system-information call answers a block whose byte 10 (the generation)
// is TAVIPM_DOUBLE_GENERATION (default 16), with TAVIPM_DOUBLE_INFO_STATUS as
// status (default 0), or no block when that variable is "none:<status>". The
// calls file gets "info <status>" per call and "free <block>" per release,
// with "ours" or "foreign" for a block it did or did not hand out.
#include <tavipm/tavipm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::uint8_t block[TAVIPM_BLOCK_SIZE];
std::uint8_t infoBlock[16];

void record(const char* text, int value) {
    if (const char* calls = std::getenv("TAVIPM_DOUBLE_CALLS")) {
        if (FILE* file = std::fopen(calls, "a")) {
            std::fprintf(file, "%s %d\n", text, value);
            std::fclose(file);
        }
    }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) uint8_t* TAVIPMGetSystemInfoParameter(
    uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, int32_t* status, uint32_t) {
    const char* statusText = std::getenv("TAVIPM_DOUBLE_INFO_STATUS");
    const bool noBlock = statusText != nullptr && std::strncmp(statusText, "none:", 5) == 0;
    const int code = statusText == nullptr ? 0 : std::atoi(noBlock ? statusText + 5 : statusText);
    record("info", code);
    if (status != nullptr) {
        *status = code;
    }
    if (noBlock) {
        return nullptr;
    }
    const char* generation = std::getenv("TAVIPM_DOUBLE_GENERATION");
    std::memset(infoBlock, 0, sizeof infoBlock);
    infoBlock[10] = static_cast<std::uint8_t>(generation != nullptr ? std::atoi(generation) : 16);
    return infoBlock;
}

extern "C" __attribute__((visibility("default"))) void TAVIPMIFreeGeneric(void* released) {
    if (const char* calls = std::getenv("TAVIPM_DOUBLE_CALLS")) {
        if (FILE* file = std::fopen(calls, "a")) {
            std::fprintf(file, "free %s\n", released == infoBlock ? "ours" : "foreign");
            std::fclose(file);
        }
    }
}

extern "C" __attribute__((visibility("default"))) uint8_t* TAVIPMOEMGetCPLDVersion(
    uint8_t first, uint32_t timeout, uint32_t* out, int32_t* status) {
    if (const char* calls = std::getenv("TAVIPM_DOUBLE_CALLS")) {
        if (FILE* file = std::fopen(calls, "a")) {
            std::fprintf(file, "%u %u %d %d\n", first, timeout, out != nullptr ? 1 : 0,
                         status != nullptr ? *status : -999);
            std::fclose(file);
        }
    }
    const char* statusText = std::getenv("TAVIPM_DOUBLE_STATUS");
    if (status != nullptr) {
        *status = statusText != nullptr ? std::atoi(statusText) : 0;
    }
    const char* bytes = std::getenv("TAVIPM_DOUBLE_BYTES");
    if (bytes != nullptr && std::strcmp(bytes, "none") == 0) {
        return nullptr;
    }
    unsigned major = 0, minor = 0, revision = 0;
    if (bytes != nullptr) {
        std::sscanf(bytes, "%u %u %u", &major, &minor, &revision);
    }
    std::memset(block, 0, sizeof block);
    block[0] = static_cast<std::uint8_t>(major);
    block[1] = static_cast<std::uint8_t>(minor);
    block[2] = static_cast<std::uint8_t>(revision);
    return block;
}
