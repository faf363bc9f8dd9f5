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
    // The taps from the delay on, first to last.
    const std::vector<float>& Response() const { return m_vecResponse; }

private:
    // Microphone samples worked on together where each sees the whole response: eight vectors of
    // four, as many as the processor's sixteen vector registers hold beside the tap.
    static constexpr size_t kLANES = 32;

    // The echo of microphone sample iNewest + delay, tap by tap from the first.
    float EchoOf(int64_t iNewest) const;
    // The same for kLANES samples from iNewest on, each summed in the same order as EchoOf.
    void LanesEchoOf(int64_t iNewest, float* pfEcho) const;
    // Every tap of the echo of sample iNewest reaches a sample played and still held.
    bool WholeResponseHeld(int64_t iNewest) const;

    size_t m_uDelay;
    std::vector<float> m_vecResponse;
    // The last m_uHeld loudspeaker samples (a power of two) twice over, sample n at n mod m_uHeld
    // and at m_uHeld + n mod m_uHeld, so that any run of the response's length lies in one piece;
    // m_uPlayed counts all played.
    size_t m_uHeld = 1;
    std::vector<float> m_vecHistory;
    uint64_t m_uPlayed = 0;
    uint64_t m_uHeard = 0;
};

}  // namespace platform
