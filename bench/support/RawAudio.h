// Benchmark support: reads a raw audio file (16-bit little-endian mono samples) and finds how late
// a processed signal comes out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench_audio
{
// The samples of the file; none where it cannot be read.
inline std::vector<int16_t> ReadRaw(const std::string& rstrPath)
{
    std::ifstream in(rstrPath, std::ios::binary);
    const std::string str((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> vec(str.size() / 2);
    for (size_t i = 0; i < vec.size(); ++i)
    {
        vec[i] = int16_t(uint16_t(uint8_t(str[2 * i])) | uint16_t(uint8_t(str[2 * i + 1])) << 8);
    }
    return vec;
}

// The lag (0 .. 400 samples) at which the output best matches the input.
inline size_t BestDelay(const std::vector<int16_t>& rvecIn, const std::vector<int16_t>& rvecOut)
{
    size_t uBest = 0;
    double dBest = -1e300;
    for (size_t uLag = 0; uLag <= 400; ++uLag)
    {
        double d = 0;
        for (size_t i = 0; i + uLag < rvecOut.size() && i < rvecIn.size(); ++i)
        {
            d += double(rvecIn[i]) * rvecOut[i + uLag];
        }
        if (d > dBest)
        {
            dBest = d;
            uBest = uLag;
        }
    }
    return uBest;
}
}  // namespace bench_audio
