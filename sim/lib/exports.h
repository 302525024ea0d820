// The four functions of the access library as this simulator exports them.
// The contract (types, names) is tavipm/tavipm.h; the export decoration is the
// library's own business. On Linux the linker's version script, generated from
// the contract's names, keeps everything else inside.
#pragma once

#include "tavipm/tavipm.h"

#if defined(_WIN32)
#define TAVIPM_API __declspec(dllexport)
#else
#define TAVIPM_API __attribute__((visibility("default")))
#endif

extern "C" {
TAVIPM_API uint16_t TAVIPMCommand(uint8_t* request, uint8_t* response);
TAVIPM_API uint8_t* TAVIPMGetSystemInfoParameter(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                                                 uint8_t, int32_t* status, uint32_t timeout);
TAVIPM_API void TAVIPMIFreeGeneric(void* block);
TAVIPM_API uint8_t* TAVIPMOEMGetCPLDVersion(uint8_t, uint32_t timeout, uint32_t* out,
                                            int32_t* status);
}
