// Made-up video payloads for the sender and receiver tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace video_test
{
using Bytes = std::vector<uint8_t>;

// Bytes with no zero among them, so that no start code appears by chance.
inline Bytes Filler(size_t uSize, uint8_t uSeed)
{
    Bytes vec(uSize);
    for (size_t u = 0; u < uSize; ++u)
    {
        vec[u] = static_cast<uint8_t>(1 + (uSeed + u * 7) % 250);
    }
    return vec;
}

// A NAL unit: its header byte and filler up to the size.
inline Bytes Nalu(uint8_t uHeader, size_t uSize, uint8_t uSeed)
{
    Bytes vec = Filler(uSize, uSeed);
    vec[0] = uHeader;
    if (uSize > 1 && ((uHeader & 0x1F) == 1 || (uHeader & 0x1F) == 5))
    {
        vec[1] |= 0x80;  // first_mb_in_slice 0
    }
    return vec;
}

// An access unit in byte-stream form: each unit after a 4-byte start code.
inline Bytes AnnexB(const std::vector<Bytes>& rvecUnits)
{
    Bytes vec;
    for (const Bytes& unit : rvecUnits)
    {
        vec.insert(vec.end(), {0, 0, 0, 1});
        vec.insert(vec.end(), unit.begin(), unit.end());
    }
    return vec;
}
}  // namespace video_test
