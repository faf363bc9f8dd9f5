// Fixed-point products of the zUDI signal path. Sums wrap at 32 bits, as the codec's arithmetic
// does, so that no input can make them undefined.
#pragma once

#include <stdint.h>

namespace zudi
{
inline int32_t Wrap(int64_t l)
{
    return (int32_t)(uint32_t)(uint64_t)l;
}

inline int32_t Shl(int32_t v, int s)  // s >= 0, wrapping
{
    return s >= 32 ? 0 : (int32_t)((uint32_t)v << s);
}

inline int32_t Shr(int32_t v, int s)  // s >= 0, arithmetic
{
    return s >= 32 ? (v < 0 ? -1 : 0) : v >> s;
}

inline int32_t ShiftBy(int32_t v, int s)  // left for s > 0, right for s < 0
{
    return s >= 0 ? Shl(v, s) : Shr(v, -s);
}

inline int16_t Sat16(int64_t l)
{
    return (int16_t)(l > 32767 ? 32767 : (l < -32768 ? -32768 : l));
}

inline int32_t Clamp32(int64_t l, int64_t lo, int64_t hi)
{
    return (int32_t)(l > hi ? hi : (l < lo ? lo : l));
}

inline int32_t Mul16(int16_t c, int32_t x)  // about c x / 2^16
{
    return Wrap((int64_t)c * (x >> 16) + (((int64_t)c * ((x & 0xFFFF) >> 1) + 16384) >> 15));
}

inline int32_t Mul15(int16_t c, int32_t x)  // about c x / 2^15
{
    return Wrap((int64_t)c * (Shl(x, 1) >> 16) + (((int64_t)c * (x & 0x7FFF) + 16384) >> 15));
}

inline int32_t MulR15(int32_t x, int16_t c)  // about x c / 2^15
{
    return Wrap(2 * (int64_t)c * (x >> 16) + (((((int64_t)(x & 0xFFFF) * c) >> 1) + 8192) >> 14));
}

inline int32_t MulR14(int32_t x, int16_t c)  // about x c / 2^14
{
    return Wrap(4 * (int64_t)c * (x >> 16) + (((((int64_t)(x & 0xFFFF) * c) >> 1) + 4096) >> 13));
}

inline int32_t MulR10(int32_t x, int16_t c)  // about x c / 2^11
{
    return Wrap(32 * (int64_t)c * (x >> 16) + (((((int64_t)(x & 0xFFFF) * c) >> 1) + 512) >> 10));
}

inline int32_t Mul32(int32_t a, int32_t b)  // about a b / 2^31
{
    const int64_t ah = a >> 16, al = (a & 0xFFFF) >> 1, bh = b >> 16, bl = (b & 0xFFFF) >> 1;
    return Wrap(ah * bh + ((ah * bl + 16384) >> 15) + ((bh * al + ((bl * al + 16384) >> 15)) >> 15));
}

// Q16 coefficient times x, the coefficient split into a rounded high half and a signed low half.
inline int32_t LatMul(int32_t c, int32_t x)
{
    const int64_t lo = (int16_t)(c & 0xFFFF);
    const int64_t hi = lo < 0 ? (c >> 16) + 1 : (c >> 16);
    return Wrap((int64_t)x * hi + lo * (x >> 16) + ((lo * ((x & 0xFFFF) >> 1) + 16384) >> 15));
}
}  // namespace zudi
