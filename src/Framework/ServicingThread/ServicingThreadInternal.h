// Helpers shared by the servicing thread's own sources.
#pragma once

#include <stdint.h>

namespace ServicingThreadInternal
{
// uA + uB, held at UINT64_MAX rather than wrapping round: a time that far away reads as never.
inline uint64_t SaturatingAdd(uint64_t uA, uint64_t uB)
{
    return uA > UINT64_MAX - uB ? UINT64_MAX : uA + uB;
}
}  // namespace ServicingThreadInternal
