#include "base/audiounit/CSimulatedRoom.h"

#include <math.h>
#include <string.h>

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
    const double dScale = pow(10.0, dGainDb / 20.0) / sqrt(dEnergy > 0.0 ? dEnergy : 1.0);
    for (size_t j = 0; j < vecTaps.size(); ++j)
    {
        m_vecResponse[j] = float(vecTaps[j] * dScale);
    }
    while (m_uHeld < m_uDelay + m_vecResponse.size() + 8192)
    {
        m_uHeld <<= 1;
    }
    m_vecHistory.assign(2 * m_uHeld, 0.0f);
}

void CSimulatedRoom::Play(const int16_t* psSamples, size_t uCount)
{
    const uint64_t uMask = m_uHeld - 1;
    for (size_t i = 0; i < uCount; ++i)
    {
        const size_t uAt = size_t((m_uPlayed + i) & uMask);
        m_vecHistory[uAt] = float(psSamples[i]);
        m_vecHistory[m_uHeld + uAt] = float(psSamples[i]);
    }
    m_uPlayed += uCount;
}

float CSimulatedRoom::EchoOf(int64_t iNewest) const
{
    const float* pfH = m_vecResponse.data();
    const float* pfPlayed = m_vecHistory.data();
    const uint64_t uMask = m_uHeld - 1;
    // Samples older than the history holds count as silence.
    const int64_t iOldest = std::max<int64_t>(0, int64_t(m_uPlayed) - int64_t(m_uHeld));
    // Taps j reach sample iNewest - j: only those played and still held.
    const int64_t iFirst = std::max<int64_t>(0, iNewest - (int64_t(m_uPlayed) - 1));
    const int64_t iLast = std::min<int64_t>(int64_t(m_vecResponse.size()) - 1, iNewest - iOldest);
    float fSum = 0.0f;
    for (int64_t j = iFirst; j <= iLast; ++j)
    {
        fSum += pfH[j] * pfPlayed[uint64_t(iNewest - j) & uMask];
    }
    return fSum;
}

bool CSimulatedRoom::WholeResponseHeld(int64_t iNewest) const
{
    const int64_t iOldest = std::max<int64_t>(0, int64_t(m_uPlayed) - int64_t(m_uHeld));
    return iNewest <= int64_t(m_uPlayed) - 1 && iNewest - int64_t(m_vecResponse.size() - 1) >= iOldest;
}

void CSimulatedRoom::LanesEchoOf(int64_t iNewest, float* pfEcho) const
{
    // The run of samples iNewest - j .. iNewest - j + kLANES - 1 starts at pfRun - j: from the
    // upper copy, or from the lower one where the upper would end past the history.
    const size_t uAt = size_t(uint64_t(iNewest) & (m_uHeld - 1));
    const float* pfRun = m_vecHistory.data() + (uAt + kLANES <= m_uHeld ? m_uHeld + uAt : uAt);
    const float* pfH = m_vecResponse.data();
    // Four lanes to a vector the compiler keeps in a register; lane k sums its taps in EchoOf's
    // order, so the echo is the same to the bit.
    typedef float V4 __attribute__((vector_size(16)));
    constexpr size_t kVECTORS = kLANES / 4;
    V4 avSum[kVECTORS] = {};
    for (size_t j = 0; j < m_vecResponse.size(); ++j)
    {
        const V4 vH = {pfH[j], pfH[j], pfH[j], pfH[j]};
        const float* pfPlayed = pfRun - j;
        for (size_t k = 0; k < kVECTORS; ++k)
        {
            V4 vPlayed;
            memcpy(&vPlayed, pfPlayed + 4 * k, sizeof(vPlayed));
            avSum[k] += vH * vPlayed;
        }
    }
    memcpy(pfEcho, avSum, sizeof(avSum));
}

void CSimulatedRoom::AddEcho(int16_t* psSamples, size_t uCount)
{
    size_t i = 0;
    while (i < uCount)
    {
        // A last group short of kLANES samples is worked out from further back, some again.
        const size_t uFrom = uCount >= kLANES ? std::min(i, uCount - kLANES) : i;
        const int64_t iFrom = int64_t(m_uHeard + uFrom) - int64_t(m_uDelay);
        float afEcho[kLANES];
        size_t uEnd = i + 1;
        if (uCount >= kLANES && WholeResponseHeld(iFrom) && WholeResponseHeld(iFrom + int64_t(kLANES) - 1))
        {
            LanesEchoOf(iFrom, afEcho);
            uEnd = uFrom + kLANES;
        }
        else
        {
            afEcho[i - uFrom] = EchoOf(int64_t(m_uHeard + i) - int64_t(m_uDelay));
        }
        for (; i < uEnd; ++i)
        {
            const long lOut = lrintf(float(psSamples[i]) + afEcho[i - uFrom]);
            psSamples[i] = int16_t(std::clamp(lOut, -32768L, 32767L));
        }
    }
    m_uHeard += uCount;
}

}  // namespace platform
