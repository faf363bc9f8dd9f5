/*
 * Yields 31-bit random numbers from a secure generator, or a repeatable sequence between Seed and
 * Unseed. A mutex guards the state that all callers share.
 */
#include "SipStack/SipUserAgent/CSipUaRandom.h"

#include <mutex>
#include <random>

#include "Framework/Crypto/CSecurePrngTarvoFw.h"

namespace
{
// Guards both variables below.
std::mutex g_mutex;
bool g_bSeeded = false;
uint64_t g_uState = 0;

// splitmix64: a fixed, well-spread sequence for a seeded run.
uint64_t NextSeeded()
{
    uint64_t z = (g_uState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
}  // namespace

uint32_t CSipUaRandom::Next31()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_bSeeded)
        {
            // Shifting 64 bits right by 33 leaves the top 31, the same range as the unseeded path.
            return static_cast<uint32_t>(NextSeeded() >> 33);
        }
    }
    uint8_t auBytes[4] = {0, 0, 0, 0};
    uint32_t uValue = 0;
    if (QV_SUCCEEDED(CSecurePrngTarvoFw::Generate(sizeof(auBytes), auBytes)))
    {
        uValue = static_cast<uint32_t>(auBytes[0]) | (static_cast<uint32_t>(auBytes[1]) << 8) |
                 (static_cast<uint32_t>(auBytes[2]) << 16) | (static_cast<uint32_t>(auBytes[3]) << 24);
    }
    else
    {
        // The kernel's source, should the secure generator fail to seed.
        std::random_device device;
        uValue = device();
    }
    // Clears the top bit, so 0xFFFFFFFF becomes 0x7FFFFFFF.
    return uValue & 0x7FFFFFFFu;
}

void CSipUaRandom::Seed(uint64_t uSeed)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_uState = uSeed;
    g_bSeeded = true;
}

void CSipUaRandom::Unseed()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The old state stays but is unused, as Seed overwrites it.
    g_bSeeded = false;
}
