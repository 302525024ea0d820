/* The contract of the management controller's access library "tavipm64.dll".
 *
 * The program loads the library at run time and binds these functions by name;
 * the controller simulator implements them. Blocks are owned by the library.
 * This header is the only code the program and the simulator share: each side
 * frames and reads the 72-byte request block on its own. */
#ifndef TAVIPM_TAVIPM_H
#define TAVIPM_TAVIPM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(TAVIPM_BUILDING_LIBRARY)
#define TAVIPM_API __declspec(dllexport)
#elif defined(TAVIPM_BUILDING_LIBRARY)
#define TAVIPM_API __attribute__((visibility("default")))
#else
#define TAVIPM_API
#endif

/* Size of the request/response block exchanged with TAVIPMCommand. */
#define TAVIPM_BLOCK_SIZE 72

/* Sends the request framed in `request` and leaves the transport status and
 * the response bytes in `response` (the caller passes the same block twice).
 * Non-zero: the block holds the answer; 0: nothing was transferred. */
typedef uint16_t (*PFN_TAVIPMCommand)(uint8_t* request, uint8_t* response);

/* Called as (0, 0, 0xDD, 2, 0, 0x12, &status, 750). Sets *status (0 = success)
 * and returns a block whose byte 10 is the system generation, to be released
 * with TAVIPMIFreeGeneric. */
typedef uint8_t* (*PFN_TAVIPMGetSystemInfoParameter)(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                                                     uint8_t, int32_t* status, uint32_t timeout);

/* Releases a block returned by TAVIPMGetSystemInfoParameter. */
typedef void (*PFN_TAVIPMIFreeGeneric)(void* block);

/* Called as (0, 1000, &out, &status). Sets *status (0 = success) and returns
 * a block whose first three bytes are the CPLD major, minor and revision. */
typedef uint8_t* (*PFN_TAVIPMOEMGetCPLDVersion)(uint8_t, uint32_t timeout, uint32_t* out,
                                                int32_t* status);

#ifdef TAVIPM_BUILDING_LIBRARY
TAVIPM_API uint16_t TAVIPMCommand(uint8_t* request, uint8_t* response);
TAVIPM_API uint8_t* TAVIPMGetSystemInfoParameter(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                                                 uint8_t, int32_t* status, uint32_t timeout);
TAVIPM_API void TAVIPMIFreeGeneric(void* block);
TAVIPM_API uint8_t* TAVIPMOEMGetCPLDVersion(uint8_t, uint32_t timeout, uint32_t* out,
                                            int32_t* status);
#endif

#ifdef __cplusplus
}
#endif

#endif /* TAVIPM_TAVIPM_H */
