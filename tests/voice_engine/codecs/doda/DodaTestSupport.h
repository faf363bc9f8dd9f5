// Shared helpers of the DODA tests: speech input, G.711 references and per-block quality.
#pragma once

#include <math.h>
#include <string.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "voice_engine/codecs/g711/g711_interface.h"

namespace doda_test
{
inline std::vector<int16_t> Speech8k()
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/codecs/speech8k.raw", std::ios::binary);
    std::vector<char> vecBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> vec(vecBytes.size() / 2);
    memcpy(vec.data(), vecBytes.data(), vec.size() * 2);
    return vec;
}

// What plain G.711 of the law makes of the samples.
inline std::vector<int16_t> G711RoundTrip(const std::vector<int16_t>& rvecIn, bool bAlaw)
{
    std::vector<int16_t> vecOut(rvecIn.size());
    std::vector<uint8_t> vecCodes(rvecIn.size() + 1);
    for (size_t u = 0; u < rvecIn.size(); u += 80)
    {
        const int16_t n = static_cast<int16_t>(rvecIn.size() - u < 80 ? rvecIn.size() - u : 80);
        if (bAlaw)
        {
            G711_DAVU_encodeA(&rvecIn[u], n, vecCodes.data());
            G711_DAVU_decodeA(vecCodes.data(), &vecOut[u], n);
        }
        else
        {
            G711_DAVU_encodeM(&rvecIn[u], n, vecCodes.data());
            G711_DAVU_decodeM(vecCodes.data(), &vecOut[u], n);
        }
    }
    return vecOut;
}

// Segmental SNR over 80-sample segments, each limited to -10..35 dB; segments of near silence
// in the reference are skipped.
inline double SegmentalSnr(const int16_t* psRef, const int16_t* psDeg, size_t uCount)
{
    double dSum = 0;
    int iSegments = 0;
    for (size_t u = 0; u + 80 <= uCount; u += 80)
    {
        double dSignal = 0;
        double dNoise = 0;
        for (size_t k = u; k < u + 80; ++k)
        {
            dSignal += double(psRef[k]) * psRef[k];
            dNoise += (double(psRef[k]) - psDeg[k]) * (double(psRef[k]) - psDeg[k]);
        }
        if (dSignal < 80.0 * 100.0)
        {
            continue;
        }
        double dSnr = dNoise == 0 ? 35.0 : 10.0 * log10(dSignal / dNoise);
        dSnr = dSnr > 35.0 ? 35.0 : (dSnr < -10.0 ? -10.0 : dSnr);
        dSum += dSnr;
        ++iSegments;
    }
    return iSegments == 0 ? 35.0 : dSum / iSegments;
}
}  // namespace doda_test
