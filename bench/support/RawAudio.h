// Benchmark support: reads a raw audio file (16-bit little-endian mono samples).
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
}  // namespace bench_audio
