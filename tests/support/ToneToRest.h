// Test support: how clearly one tone stands out of a recording, measured here without numpy.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace test_support
{
// The energy within 50 Hz of a frequency against all the rest, in dB: the samples under a Hann
// window, the band's DFT bins by Goertzel and the whole by Parseval.
inline double ToneToRestDb(const std::vector<int16_t>& rvecSamples, double dHz, int nRate)
{
    const size_t uCount = rvecSamples.size();
    if (uCount == 0)
    {
        return -1000.0;
    }
    std::vector<double> vecWindowed(uCount);
    double dTotal = 0.0;
    for (size_t u = 0; u < uCount; ++u)
    {
        vecWindowed[u] = rvecSamples[u] * (0.5 - 0.5 * cos(2.0 * M_PI * static_cast<double>(u) / uCount));
        dTotal += vecWindowed[u] * vecWindowed[u];
    }
    const double dBinHz = static_cast<double>(nRate) / uCount;
    double dBand = 0.0;
    for (long k = lround((dHz - 50.0) / dBinHz); k <= lround((dHz + 50.0) / dBinHz); ++k)
    {
        const double dCoefficient = 2.0 * cos(2.0 * M_PI * k / uCount);
        double d1 = 0.0;
        double d2 = 0.0;
        for (double d : vecWindowed)
        {
            const double d0 = d + dCoefficient * d1 - d2;
            d2 = d1;
            d1 = d0;
        }
        // |X(k)|^2, counted twice for the mirrored bin.
        dBand += 2.0 * (d1 * d1 + d2 * d2 - dCoefficient * d1 * d2) / uCount;
    }
    return 10.0 * log10(dBand / std::max(dTotal - dBand, 1e-9));
}
}  // namespace test_support
