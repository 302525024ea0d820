// The drop box the batch tests copy through: small enough that a few files
// fill it, so that a copy needs more than one batch.
#pragma once

#include <cstdint>

#include "BatchPlan.h"

// A drop box with 300 KiB of payload space.
inline constexpr std::uint32_t kPayload = 300 * 1024;
inline constexpr std::uint32_t kDropBoxSize = DROP_BOX_RESERVE + kPayload;
