// The four functions of the access library. Each call builds a controller on
// the folder named by the environment at that moment (so a test can switch
// machines between calls) and never lets an exception reach the caller.
#include <cstring>
#include <mutex>
#include <set>

#include "controller.h"
#include "exports.h"
#include "platform.h"

namespace {

// Blocks handed out by TAVIPMGetSystemInfoParameter and not yet freed.
std::mutex blocksMutex;
std::set<void*>& liveBlocks() {
    static std::set<void*> blocks;
    return blocks;
}

tavisim::Controller controller() {
    return tavisim::Controller(tavisim::controllerDirectory());
}

}  // namespace

#ifndef TAVIPM_SIM_WITHOUT_COMMAND
extern "C" uint16_t TAVIPMCommand(uint8_t* request, uint8_t* response) {
    if (request == nullptr || response == nullptr) {
        return 0;
    }
    try {
        if (response != request) {
            std::memmove(response, request, TAVIPM_BLOCK_SIZE);
        }
        return controller().command(response) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
#endif

#ifndef TAVIPM_SIM_WITHOUT_SYSTEM_INFO
extern "C" uint8_t* TAVIPMGetSystemInfoParameter(uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                                                 uint8_t e, uint8_t f, int32_t* status,
                                                 uint32_t timeout) {
    int32_t ignored = 0;
    int32_t* out = status ? status : &ignored;
    try {
        auto info = controller().systemInfo({a, b, c, d, e, f}, timeout, out);
        if (!info) {
            return nullptr;
        }
        auto* block = new uint8_t[info->size()];
        std::memcpy(block, info->data(), info->size());
        std::lock_guard<std::mutex> guard(blocksMutex);
        liveBlocks().insert(block);
        return block;
    } catch (...) {
        *out = 1;
        return nullptr;
    }
}
#endif

#ifndef TAVIPM_SIM_WITHOUT_FREE
extern "C" void TAVIPMIFreeGeneric(void* block) {
    std::lock_guard<std::mutex> guard(blocksMutex);
    // Only blocks this library handed out are released; anything else is
    // left alone rather than corrupting the heap.
    if (liveBlocks().erase(block)) {
        delete[] static_cast<uint8_t*>(block);
    }
}
#endif

#ifndef TAVIPM_SIM_WITHOUT_CPLD_VERSION
// The version block is never freed by callers: one per process, rewritten.
static uint8_t versionBlock[8];

extern "C" uint8_t* TAVIPMOEMGetCPLDVersion(uint8_t device, uint32_t timeout, uint32_t* out,
                                            int32_t* status) {
    int32_t ignored = 0;
    int32_t* result = status ? status : &ignored;
    try {
        auto version = controller().cpldVersion(device, timeout, result);
        if (!version) {
            return nullptr;
        }
        std::memcpy(versionBlock, version->data(), version->size());
        if (out) {
            *out = static_cast<uint32_t>(version->size());
        }
        return versionBlock;
    } catch (...) {
        *result = 1;
        return nullptr;
    }
}
#endif
