// Input shared by the wideband codec's tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace zudi_test
{
// The 16 kHz speech sample, as 16-bit samples.
inline std::vector<int16_t> Speech()
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/codecs/speech16k.raw", std::ios::binary);
    std::vector<int16_t> vec;
    int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), 2))
    {
        vec.push_back(s);
    }
    return vec;
}
}  // namespace zudi_test
