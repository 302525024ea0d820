/* The contract of the management controller's access library "tavipm64.dll".
 *
 * The program loads the library at run time and binds these functions by the
 * names below; the controller simulator implements them (its export
 * decoration and linker lists live with it). Blocks are owned by the library.
 * This header is the only code the program and the simulator share: each side
 * frames and reads the 72-byte request block on its own. */
#ifndef TAVIPM_TAVIPM_H
#define TAVIPM_TAVIPM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The export names, the one place they are written. The simulator's build
 * reads its list of exports from these four lines. */
#define TAVIPM_COMMAND_NAME "TAVIPMCommand"
#define TAVIPM_GET_SYSTEM_INFO_PARAMETER_NAME "TAVIPMGetSystemInfoParameter"
#define TAVIPM_FREE_GENERIC_NAME "TAVIPMIFreeGeneric"
#define TAVIPM_OEM_GET_CPLD_VERSION_NAME "TAVIPMOEMGetCPLDVersion"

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

#ifdef __cplusplus
}
#endif

#endif /* TAVIPM_TAVIPM_H */
