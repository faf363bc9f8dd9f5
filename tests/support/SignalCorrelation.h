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
}  // namespace test_support
