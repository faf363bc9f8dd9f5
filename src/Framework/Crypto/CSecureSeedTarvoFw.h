// Makes the 20-byte seed of the secure generator from the kernel's random source and a few
// process values (process and user id, time, a call counter), hashed with SHA-1.
//
// The kernel's bytes are what make the seed secret: when fewer than 32 of them can be had (no
// getrandom and no readable random device) no seed is made and the call fails; a seed is never
// built from the guessable process values alone.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"

class CSecureSeedTarvoFw
{
public:
    static const unsigned uSEED_SIZE = 20;
    // Kernel random bytes hashed into every seed.
    static const unsigned uRANDOM_BYTES = 32;

    // Writes a 20-byte seed; 0x80000003 for a null buffer, 0x80000001 when fewer than 32 random
    // bytes could be read.
    static QvResult GenerateSeed(uint8_t* puOut);

    // Test hook: read the random bytes only from these device files, in order, and never from
    // getrandom. Null restores the normal sources. The array must outlive its use.
    static void SetRandomSourcesForTest(const char* const* ppszPaths, unsigned uCount);

    CSecureSeedTarvoFw() = delete;

private:
    static unsigned ReadKernelRandom(uint8_t* puOut, unsigned uSize);
    static unsigned ReadDevices(const char* const* ppszPaths, unsigned uCount, uint8_t* puOut, unsigned uSize);
};

QvResult InitializeCSecureSeedTarvoFw();
QvResult FinalizeCSecureSeedTarvoFw();
