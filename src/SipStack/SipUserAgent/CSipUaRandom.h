// The user agent's one source of random numbers (first CSeq numbers, waits, Retry-After values).
// It draws from the secure generator; a test or a reproducible run may seed it, after which it
// gives a fixed sequence until Unseed.
#pragma once

#include <stdint.h>

class CSipUaRandom
{
public:
    // A number from 0 to 0x7fffffff.
    static uint32_t Next31();
    static void Seed(uint64_t uSeed);
    static void Unseed();

    CSipUaRandom() = delete;
};
