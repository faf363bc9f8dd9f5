// Made-up video payloads for the sender and receiver tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace video_test
{
using Bytes = std::vector<uint8_t>;

// Payload types the tests give the codecs.
inline constexpr int8_t kH264 = 96;
inline constexpr int8_t kH263 = 34;
inline constexpr int8_t kH263p = 98;
inline constexpr int8_t kVp7 = 99;
inline constexpr int8_t kI420 = 101;
inline constexpr int8_t kLsvx = 102;
inline constexpr int8_t kLsvxS = 103;
inline constexpr uint8_t kRedPt = 116;
inline constexpr uint8_t kFecPt = 117;

// The marker bit of an RTP packet.
inline bool Marker(const Bytes& rvec)
{
    return (rvec[1] & 0x80) != 0;
}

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
