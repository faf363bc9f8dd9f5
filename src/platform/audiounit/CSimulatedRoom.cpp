/*
 * Simulates an echo by convolving played samples with a random decaying impulse response. Play
 * writes into a ring, AddEcho reads it back delayed, and two running counters, played and heard,
 * line the streams up. Both counters start at 0, so a block must be played before the echo that
 * depends on it is asked for.
 */
#include "platform/audiounit/CSimulatedRoom.h"

#include <math.h>

#include <algorithm>
#include <random>

namespace platform
{

CSimulatedRoom::CSimulatedRoom(double dRate, double dDelayMs, double dRt60Ms, double dGainDb, uint32_t uSeed)
    : m_uDelay(size_t(std::max(0.0, dRate * dDelayMs / 1000.0))),
      m_vecResponse(std::max<size_t>(1, size_t(dRate * dRt60Ms / 1000.0)))
{
    std::mt19937 rng(uSeed);
    std::normal_distribution<double> noise;
    std::vector<double> vecTaps(m_vecResponse.size());
    double dEnergy = 0.0;
    for (size_t j = 0; j < vecTaps.size(); ++j)
    {
        // 60 dB down at the end of the response.
        vecTaps[j] = noise(rng) * exp(-6.9078 * double(j) / double(vecTaps.size()));
        dEnergy += vecTaps[j] * vecTaps[j];
    }
    // Dividing by the root of the energy makes the squared taps sum to 1 before the gain; a gain
    // of -20 dB then multiplies each tap by 0.1.
    const double dScale = pow(10.0, dGainDb / 20.0) / sqrt(dEnergy > 0.0 ? dEnergy : 1.0);
    for (size_t j = 0; j < vecTaps.size(); ++j)
    {
        m_vecResponse[j] = float(vecTaps[j] * dScale);
    }
    size_t uHistory = 1;
    // A power of two lets a mask replace the modulo. At 16000 Hz, 40 ms delay and 200 ms decay,
    // 640 + 3200 + 8192 = 12032 gives 16384 entries.
    while (uHistory < m_uDelay + m_vecResponse.size() + 8192)
    {
        uHistory <<= 1;
    }
    m_vecHistory.assign(uHistory, 0.0f);
}

void CSimulatedRoom::Play(const int16_t* psSamples, size_t uCount)
{
    const uint64_t uMask = m_vecHistory.size() - 1;
    for (size_t i = 0; i < uCount; ++i)
    {
        m_vecHistory[(m_uPlayed + i) & uMask] = float(psSamples[i]);
    }
    m_uPlayed += uCount;
}

void CSimulatedRoom::AddEcho(int16_t* psSamples, size_t uCount)
{
    const float* pfH = m_vecResponse.data();
    const float* pfPlayed = m_vecHistory.data();
    const uint64_t uMask = m_vecHistory.size() - 1;
    // Samples older than the history holds count as silence.
    const int64_t iOldest = std::max<int64_t>(0, int64_t(m_uPlayed) - int64_t(m_vecHistory.size()));
    for (size_t i = 0; i < uCount; ++i)
    {
        const int64_t iNewest = int64_t(m_uHeard + i) - int64_t(m_uDelay);
        // Taps j reach sample iNewest - j: only those played and still held.
        const int64_t iFirst = std::max<int64_t>(0, iNewest - (int64_t(m_uPlayed) - 1));
        // With delay 640, 1000 heard and 1000 played, iNewest is 360 and taps 0 to 360 are summed.
        // During the initial delay iNewest is negative, so the loop runs no tap and the sample
        // gets no echo.
        const int64_t iLast = std::min<int64_t>(int64_t(m_vecResponse.size()) - 1, iNewest - iOldest);
        float fSum = 0.0f;
        for (int64_t j = iFirst; j <= iLast; ++j)
        {
            fSum += pfH[j] * pfPlayed[uint64_t(iNewest - j) & uMask];
        }
        const long lOut = lrintf(float(psSamples[i]) + fSum);
        psSamples[i] = int16_t(std::clamp(lOut, -32768L, 32767L));
    }
    m_uHeard += uCount;
}

}  // namespace platform
