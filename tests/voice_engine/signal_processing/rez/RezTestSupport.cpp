/*
 * Loads 16-bit speech recordings, has a Python script mix noise into them, and derives speech
 * labels from the energy of the clean signal. The table in SpeechFiles drives it all: one script
 * run receives its rates and paths, and Noisy later finds a mix by entry name, noise and SNR. The
 * mixes sit in a temporary folder owned by a function-local static, built on the first request.
 * Problems are reported as gtest failures without stopping the caller, which goes on with an empty
 * or fallback value.
 */
#include "RezTestSupport.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

#include "support/CommandOutput.h"

namespace reztest
{
Samples ReadRaw(const std::string& rstrPath)
{
    std::ifstream in(rstrPath, std::ios::binary);
    if (!in.good())
    {
        ADD_FAILURE() << "test data file missing or unreadable: " << rstrPath;
        return {};
    }
    const std::string str((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Samples vec(str.size() / 2);
    for (size_t i = 0; i < vec.size(); ++i)
    {
        // The bytes pass through uint8_t because plain char may be signed, and a low byte such as
        // 0xFF would then spread ones over the high byte. Bytes 0x34 0xFF give 0xFF34, which is
        // -204.
        vec[i] = int16_t(uint16_t(uint8_t(str[2 * i])) | uint16_t(uint8_t(str[2 * i + 1])) << 8);
    }
    return vec;
}

void WriteRaw(const std::string& rstrPath, const Samples& rvec)
{
    std::ofstream out(rstrPath, std::ios::binary);
    for (int16_t s : rvec)
    {
        const char ac[2] = {char(uint16_t(s) & 0xff), char(uint16_t(s) >> 8)};
        out.write(ac, 2);
    }
    ASSERT_TRUE(out.good()) << rstrPath;
}

std::string RunCommand(const std::string& rstrCommand)
{
    return test_support::CheckedCommandOutput(rstrCommand);
}

TempDir::TempDir()
{
    // mkdtemp overwrites the six X in place, so this has to be a writable array and not a pointer
    // to a literal.
    char acDir[] = "/tmp/rez_test_XXXXXX";
    if (mkdtemp(acDir) == nullptr)
    {
        ADD_FAILURE() << "mkdtemp";
    }
    m_strPath = acDir;
}

TempDir::~TempDir()
{
    // rmdir accepts only an empty folder, so the files are unlinked first.
    if (DIR* pDir = opendir(m_strPath.c_str()))
    {
        while (dirent* pEntry = readdir(pDir))
        {
            const std::string strName = pEntry->d_name;
            if (strName != "." && strName != "..")
            {
                unlink((m_strPath + "/" + strName).c_str());
            }
        }
        closedir(pDir);
    }
    rmdir(m_strPath.c_str());
}

const std::vector<Speech>& SpeechFiles()
{
    static const std::vector<Speech> s_vec = {
        {"voice_male_16k", 16000, KV_TEST_DATA "/rez/voice_male_16k.raw"},
        {"voice_male_8k", 8000, KV_TEST_DATA "/rez/voice_male_8k.raw"},
        {"voice_female_16k", 16000, KV_TEST_DATA "/rez/voice_female_16k.raw"},
        {"voice_female_8k", 8000, KV_TEST_DATA "/rez/voice_female_8k.raw"},
        {"speech16k", 16000, KV_TEST_DATA "/codecs/speech16k.raw"},
        {"speech8k", 8000, KV_TEST_DATA "/codecs/speech8k.raw"},
    };
    return s_vec;
}

const Speech& FindSpeech(const std::string& rstrName)
{
    for (const Speech& r : SpeechFiles())
    {
        if (r.strName == rstrName)
        {
            return r;
        }
    }
    ADD_FAILURE() << rstrName;
    return SpeechFiles().front();
}

namespace
{
const TempDir& Mixes()
{
    // The lambda runs on the first call only; the static then keeps the folder until the program
    // exits, when its destructor deletes the mixes.
    static const std::unique_ptr<TempDir> s_p = [] {
        auto p = std::make_unique<TempDir>();
        std::string strCommand = "/usr/bin/python3 " KV_TEST_SOURCE_DIR "/make_noisy.py " + p->Path();
        for (const Speech& r : SpeechFiles())
        {
            strCommand += " " + std::to_string(r.iRate) + " " + r.strPath;
        }
        RunCommand(strCommand);
        return p;
    }();
    return *s_p;
}
}  // namespace

Samples Noisy(const Speech& rSpeech, const std::string& rstrNoise, int iSnr)
{
    // A negative SNR picks the file with "noise" in place of the number: pink at -1 ends in
    // "_pink_noise.raw", at 10 in "_pink_10.raw".
    const std::string strSnr = iSnr < 0 ? "noise" : std::to_string(iSnr);
    return ReadRaw(Mixes().Path() + "/" + rSpeech.strName + "_" + rstrNoise + "_" + strSnr + ".raw");
}

std::vector<double> FrameEnergies(const Samples& rvec, size_t uFrame, size_t uDelay)
{
    std::vector<double> vec;
    // Only whole frames count: 250 samples with frames of 80 and a delay of 10 give frames at 10,
    // 90 and 170.
    for (size_t i = uDelay; i + uFrame <= rvec.size(); i += uFrame)
    {
        double d = 0;
        for (size_t j = 0; j < uFrame; ++j)
        {
            d += double(rvec[i + j]) * rvec[i + j];
        }
        vec.push_back(d);
    }
    return vec;
}

std::vector<int> SpeechLabels(const Samples& rvecClean, int iRate, int iFrameMs)
{
    const size_t u10ms = size_t(iRate / 100);
    const std::vector<double> vecEnergy = FrameEnergies(rvecClean, u10ms);
    const double dMax = *std::max_element(vecEnergy.begin(), vecEnergy.end());
    std::vector<int> vec10(vecEnergy.size());
    for (size_t i = 0; i < vecEnergy.size(); ++i)
    {
        vec10[i] = vecEnergy[i] >= dMax * std::pow(10.0, -3.5) ? 1 : 0;
    }
    // Bridge gaps under 100 ms.
    size_t uLast = SIZE_MAX;
    for (size_t i = 0; i < vec10.size(); ++i)
    {
        if (vec10[i] == 1)
        {
            // A distance of 10 means nine quiet blocks, 90 ms, and is filled; a distance of 11 is
            // a full 100 ms and stays a pause.
            if (uLast != SIZE_MAX && i - uLast > 1 && i - uLast <= 10)
            {
                std::fill(vec10.begin() + long(uLast), vec10.begin() + long(i), 1);
            }
            uLast = i;
        }
    }
    const size_t uPer = size_t(iFrameMs / 10);
    std::vector<int> vec;
    for (size_t i = 0; i + uPer <= vec10.size(); i += uPer)
    {
        int n = 0;
        for (size_t j = 0; j < uPer; ++j)
        {
            n += vec10[i + j];
        }
        // Half the blocks are enough: one of two at 20 ms, but two of three at 30 ms.
        vec.push_back(2 * n >= int(uPer) ? 1 : 0);
    }
    return vec;
}

double Db(double dEnergy)
{
    // The floor turns zero energy into -90 dB instead of minus infinity.
    return 10 * std::log10(std::max(dEnergy, 1e-9));
}
}  // namespace reztest
