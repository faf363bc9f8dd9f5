// Named fixed-point steps of the signal library. Sums the library calls plain 32-bit wrap
// through uint32_t, so no signed overflow happens whatever the input; saturating steps say so
// in their name. Shift amounts of 32 or more are defined: 0 to the left, the sign to the right.
#pragma once

#include <stdint.h>

namespace spl
{
constexpr int32_t kMax32 = 0x7fffffff;
constexpr int32_t kMin32 = (int32_t)0x80000000;

inline int16_t Sat16(int32_t i)
{
    return (int16_t)(i > 32767 ? 32767 : (i < -32768 ? -32768 : i));
}

inline int16_t Sat16(int64_t l)
{
    return (int16_t)(l > 32767 ? 32767 : (l < -32768 ? -32768 : l));
}

inline int32_t Sat32(int64_t l)
{
    return (int32_t)(l > kMax32 ? kMax32 : (l < kMin32 ? kMin32 : l));
}

// "Kept to 16 bits": the low 16 bits as a signed value.
inline int16_t Low16(int32_t i)
{
    return (int16_t)i;
}

// The low 32 bits of an exact value.
inline int32_t Wrap32(int64_t l)
{
    return (int32_t)(uint32_t)(uint64_t)l;
}

inline int32_t AddWrap32(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a + (uint32_t)b);
}

inline int32_t SubWrap32(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a - (uint32_t)b);
}

inline int32_t MulWrap32(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a * (uint32_t)b);
}

// Magnitude in 32 bits; -2^31 stays -2^31 as plain arithmetic gives it.
inline int32_t AbsWrap32(int32_t a)
{
    return a < 0 ? (int32_t)(0u - (uint32_t)a) : a;
}

// Arithmetic right shift (towards minus infinity); a negative amount shifts left.
inline int32_t ShiftRight32(int32_t v, int s);

inline int32_t ShiftLeft32(int32_t v, int s)
{
    if (s < 0)
    {
        return ShiftRight32(v, -s);
    }
    return s >= 32 ? 0 : (int32_t)((uint32_t)v << s);
}

inline int32_t ShiftRight32(int32_t v, int s)
{
    if (s < 0)
    {
        return ShiftLeft32(v, -s);
    }
    return s >= 32 ? (v < 0 ? -1 : 0) : v >> s;
}

// Q15 x Q15 product rounded back to Q15 (the product of two int16 always fits 32 bits).
inline int16_t MulQ15Round(int16_t a, int16_t b)
{
    return Low16(((int32_t)a * b + 0x4000) >> 15);
}

// Leading zero bits of a 32-bit word; 32 for 0.
inline int CountLeadingZeros32(uint32_t u)
{
    return u == 0 ? 32 : __builtin_clz(u);
}

// Unrolled by four with a remainder loop; f(i) is called for i = 0 .. n - 1 in order.
template <typename F>
inline void ForEachUnrolled4(int n, F&& f)
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        f(i);
        f(i + 1);
        f(i + 2);
        f(i + 3);
    }
    for (; i < n; ++i)
    {
        f(i);
    }
}

// Wrapping 32-bit sum of term(i) for i = 0 .. n - 1, four partial sums at a time; modular
// addition makes the result independent of the order.
template <typename F>
inline int32_t SumWrapUnrolled4(int n, F&& term)
{
    uint32_t u0 = 0, u1 = 0, u2 = 0, u3 = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        u0 += (uint32_t)term(i);
        u1 += (uint32_t)term(i + 1);
        u2 += (uint32_t)term(i + 2);
        u3 += (uint32_t)term(i + 3);
    }
    for (; i < n; ++i)
    {
        u0 += (uint32_t)term(i);
    }
    return (int32_t)(u0 + u1 + u2 + u3);
}
}  // namespace spl
