// The acoustic path from a simulated device's loudspeaker back into its microphone: a delay and a
// room's impulse response (exponentially decaying noise, scaled to unit energy so that the echo is
// about as loud as what was played, then by a gain). The loudspeaker's samples go in as they are
// played; each microphone block gets the echo of what was played before it. Everything is
// allocated when the room is made; a block allocates nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace platform
{

class CSimulatedRoom
{
public:
    // The delay must be at least one block, so that a block's echo comes from samples already played.
    CSimulatedRoom(double dRate, double dDelayMs, double dRt60Ms, double dGainDb, uint32_t uSeed = 2026);

    // Loudspeaker samples, in the order played.
    void Play(const int16_t* psSamples, size_t uCount);
    // Adds to the next microphone samples the echo of what was played, saturating.
    void AddEcho(int16_t* psSamples, size_t uCount);

private:
    size_t m_uDelay;
    std::vector<float> m_vecResponse;
    // The last loudspeaker samples, a power of two long; m_uPlayed counts all played.
    std::vector<float> m_vecHistory;
    uint64_t m_uPlayed = 0;
    uint64_t m_uHeard = 0;
};

}  // namespace platform
