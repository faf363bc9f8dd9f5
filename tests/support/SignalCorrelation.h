// Test support: how well a sound was reproduced somewhere within a longer recording.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace test_support
{
// The best normalised cross-correlation of the sound within the played samples (stops looking
// once above 0.99).
inline double BestCorrelation(const std::vector<int16_t>& rvecSound, const std::vector<int16_t>& rvecPlayed)
{
    double dBest = 0.0;
    double dSound = 0.0;
    for (int16_t s : rvecSound)
    {
        dSound += double(s) * s;
    }
    for (size_t uLag = 0; uLag + rvecSound.size() <= rvecPlayed.size(); uLag += 1)
    {
        double dCross = 0.0;
        double dPlayed = 0.0;
        for (size_t u = 0; u < rvecSound.size(); ++u)
        {
            dCross += double(rvecSound[u]) * rvecPlayed[uLag + u];
            dPlayed += double(rvecPlayed[uLag + u]) * rvecPlayed[uLag + u];
        }
        if (dPlayed > 0.0)
        {
            dBest = std::max(dBest, dCross / std::sqrt(dSound * dPlayed));
        }
        if (dBest > 0.99)
        {
            break;
        }
    }
    return dBest;
}
// The normalised cross-correlation of the sound with the played samples from uLag on.
inline double CorrelationAt(const std::vector<int16_t>& rvecSound, const std::vector<int16_t>& rvecPlayed, size_t uLag)
{
    double dCross = 0.0;
    double dSound = 0.0;
    double dPlayed = 0.0;
    for (size_t u = 0; u < rvecSound.size() && uLag + u < rvecPlayed.size(); ++u)
    {
        dCross += double(rvecSound[u]) * rvecPlayed[uLag + u];
        dSound += double(rvecSound[u]) * rvecSound[u];
        dPlayed += double(rvecPlayed[uLag + u]) * rvecPlayed[uLag + u];
    }
    return dSound > 0.0 && dPlayed > 0.0 ? dCross / std::sqrt(dSound * dPlayed) : 0.0;
}

// BestCorrelation for recordings of seconds: the lag is found first on the means of uBlock
// samples, then sample by sample within two blocks either side.
inline double BestCorrelationCoarseToFine(const std::vector<int16_t>& rvecSound, const std::vector<int16_t>& rvecPlayed,
                                          size_t uBlock = 8)
{
    if (rvecSound.size() < uBlock || rvecPlayed.size() < rvecSound.size())
    {
        return 0.0;
    }
    auto Means = [uBlock](const std::vector<int16_t>& rvec) {
        std::vector<int16_t> vec(rvec.size() / uBlock);
        for (size_t u = 0; u < vec.size(); ++u)
        {
            int32_t nSum = 0;
            for (size_t v = 0; v < uBlock; ++v)
            {
                nSum += rvec[u * uBlock + v];
            }
            vec[u] = int16_t(nSum / int32_t(uBlock));
        }
        return vec;
    };
    const std::vector<int16_t> vecSound = Means(rvecSound);
    const std::vector<int16_t> vecPlayed = Means(rvecPlayed);
    size_t uCoarse = 0;
    double dCoarse = -1.0;
    for (size_t uLag = 0; uLag + vecSound.size() <= vecPlayed.size(); ++uLag)
    {
        const double d = CorrelationAt(vecSound, vecPlayed, uLag);
        if (d > dCoarse)
        {
            dCoarse = d;
            uCoarse = uLag;
        }
    }
    double dBest = 0.0;
    const size_t uFirst = uCoarse * uBlock > 2 * uBlock ? uCoarse * uBlock - 2 * uBlock : 0;
    for (size_t uLag = uFirst; uLag <= uCoarse * uBlock + 2 * uBlock && uLag + rvecSound.size() <= rvecPlayed.size();
         ++uLag)
    {
        dBest = std::max(dBest, CorrelationAt(rvecSound, rvecPlayed, uLag));
    }
    return dBest;
}
}  // namespace test_support
