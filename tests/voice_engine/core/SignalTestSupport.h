// Signals, files and commands shared by the engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/CommandOutput.h"
#include "support/TextFileScan.h"

namespace signal_test
{
// The 16-bit samples of a raw file under tests/data (none when it cannot be read).
inline std::vector<short> ReadSamples(const std::string& strPathInData)
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/" + strPathInData, std::ios::binary);
    const std::string strBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<short> vec(strBytes.size() / 2);
    memcpy(vec.data(), strBytes.data(), vec.size() * 2);
    return vec;
}

// A 16-bit speech sample of tests/data/codecs.
inline std::vector<short> ReadSpeech(const char* szName)
{
    return ReadSamples(std::string("codecs/") + szName);
}

// nCount samples at nFs of a sine of dHz with the amplitude.
inline std::vector<short> Tone(int nFs, int nCount, double dHz, double dAmplitude)
{
    std::vector<short> vec(nCount);
    for (int i = 0; i < nCount; ++i)
    {
        vec[i] = static_cast<short>(dAmplitude * sin(2 * M_PI * dHz * i / nFs));
    }
    return vec;
}

// The bytes of the file, none when it cannot be read.
inline std::vector<uint8_t> ReadAll(const std::string& strPath)
{
    const std::string strBytes = test_support::ReadWholeFile(strPath);
    return std::vector<uint8_t>(strBytes.begin(), strBytes.end());
}

// The standard output of the shell command, which must succeed.
inline std::string RunCommand(const std::string& strCommand)
{
    return test_support::CheckedCommandOutput(strCommand);
}

// x little-endian, as WAV headers hold it.
inline void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
    {
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
}

// x little-endian, as WAV headers hold it.
inline void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
}  // namespace signal_test
