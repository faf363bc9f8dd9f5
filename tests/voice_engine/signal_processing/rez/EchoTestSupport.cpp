/*
 * Builds the inputs for echo tests and measures their outcome. A scene comes from a Python script
 * that writes raw files into a temporary directory, from which they are read back as samples. The
 * ratio measure sums 10 ms frame energies of two signals under a mask, and the front end is handed
 * out in an owning pointer that frees it.
 */
#include "EchoTestSupport.h"

#include <cmath>

namespace reztest
{
EchoScene MakeEchoScene(int iRate, double dEchoMs, double dRt60Ms, const std::string& rstrLayout, int iSeed)
{
    TempDir dir;
    const std::string strRate = iRate == 8000 ? "8k" : "16k";
    RunCommand("/usr/bin/python3 " KV_TEST_SOURCE_DIR "/make_echo.py " + dir.Path() + " " + std::to_string(iRate) +
               " " + FindSpeech("voice_male_" + strRate).strPath + " " + FindSpeech("voice_female_" + strRate).strPath +
               " " + std::to_string(dEchoMs) + " " + std::to_string(dRt60Ms) + " " + rstrLayout + " " +
               std::to_string(iSeed));
    EchoScene scene;
    scene.vecFar = ReadRaw(dir.Path() + "/far.raw");
    scene.vecMic = ReadRaw(dir.Path() + "/mic.raw");
    scene.vecEcho = ReadRaw(dir.Path() + "/echo.raw");
    scene.vecNear = ReadRaw(dir.Path() + "/near.raw");
    return scene;
}

double SegmentRatioDb(const Samples& rvecA, const Samples& rvecB, int iRate, double dFirstS, double dLastS,
                      const std::vector<int>& rvecMask, size_t uLateB)
{
    // 80 samples at 8000 Hz and 160 at 16000 Hz, so seconds times 100 give a frame index: 7.5 s is
    // frame 750.
    const size_t uFrame = size_t(iRate / 100);
    const std::vector<double> vecA = FrameEnergies(rvecA, uFrame), vecB = FrameEnergies(rvecB, uFrame, uLateB);
    double dA = 0, dB = 0;
    for (size_t f = size_t(dFirstS * 100); f < size_t(dLastS * 100) && f < vecA.size() && f < vecB.size(); ++f)
    {
        // Frames past the end of the mask count as not selected.
        if (f < rvecMask.size() && rvecMask[f])
        {
            dA += vecA[f];
            dB += vecB[f];
        }
    }
    // This is the ratio of the summed energies, not a mean of frame ratios, so loud frames weigh
    // most.
    return Db(dA) - Db(dB);
}

FrontEndPtr MakeEchoFrontEnd(int32_t iRate, int32_t iMode)
{
    VEROVAV_inst* p = nullptr;
    EXPECT_EQ(0, VEROVAV_Create(&p, 16000, (500u << 16) | 100u, 255u << 16, 0xffff, 0));
    EXPECT_EQ(0, VEROVAV_Init(p, iRate, 48000));
    EXPECT_EQ(0, VEROVAV_SetEcMode(p, 1, iMode));
    return FrontEndPtr(p);
}
}  // namespace reztest
