// The mobile echo control: its calls and startup as a table of cases, the ring buffer at its
// limits, the block path with no echo and with too few bins left, and the echo of a synthetic
// room removed through the front end, also after the echo path moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EchoTestSupport.h"
#include "voice_engine/signal_processing/rez/aecm.h"
#include "voice_engine/signal_processing/rez/aecm_core.h"
#include "voice_engine/signal_processing/rez/voice_quality.h"
#include "voice_engine/signal_processing/rez/vqe_instance.h"

using namespace reztest;

namespace
{
// Output samples come 112 samples late: 64 of analysis, 48 of queueing in 80-sample frames.
constexpr size_t kLatency = 112;

struct AecmDeleter
{
    void operator()(AECMOBFIX_DAVU_inst* p) const { AECMOBFIX_DAVU_free(p); }
};
using AecmPtr = std::unique_ptr<AECMOBFIX_DAVU_inst, AecmDeleter>;

AecmPtr MakeAecm(int32_t iRate)
{
    AECMOBFIX_DAVU_inst* p = nullptr;
    EXPECT_EQ(0, AECMOBFIX_DAVU_create(&p));
    EXPECT_EQ(0, AECMOBFIX_DAVU_init(p, iRate, 48000));
    return AecmPtr(p);
}

std::vector<int16_t> Noise(size_t uCount, int iSeed, int iAmplitude = 8000)
{
    std::mt19937 gen{uint32_t(iSeed)};
    std::uniform_int_distribution<int> dist(-iAmplitude, iAmplitude);
    std::vector<int16_t> vec(uCount);
    for (int16_t& r : vec)
    {
        r = int16_t(dist(gen));
    }
    return vec;
}

// One capture block of noise; the result of the call.
int16_t MobileCapture(AECMOBFIX_DAVU_inst* p, int16_t sDelay, std::vector<int16_t>* pvecOut = nullptr)
{
    const size_t uN = size_t(p->iRate / 100);
    std::vector<int16_t> vecNear = Noise(uN, 7), vecOut(uN);
    const int16_t sResult = AECMOBFIX_DAVU_echoSuppressor(p, vecNear.data(), vecOut.data(), int16_t(uN), sDelay);
    if (pvecOut != nullptr)
    {
        *pvecOut = vecOut;
        EXPECT_EQ(vecNear, vecOut);
    }
    return sResult;
}

struct SMobileCase
{
    const char* pszName;
    int32_t iRate;
    std::function<void(AECMOBFIX_DAVU_inst*)> check;
};

TEST(MobileEchoControl, CallsAndStartupAnswerAsTheyShould)
{
    const SMobileCase aCases[] = {
        {"100 samples", 8000,
         [](AECMOBFIX_DAVU_inst* p) {
             std::vector<int16_t> vec(160);
             EXPECT_EQ(-1, AECMOBFIX_DAVU_echoSuppressor(p, vec.data(), vec.data(), 100, 0));
             EXPECT_EQ(AECMOBFIX_DAVU_E_PARAM, AECMOBFIX_DAVU_getErrorCode(p));
             EXPECT_EQ(-1, AECMOBFIX_DAVU_bufferFarend(p, vec.data(), 100));
         }},
        {"null far end", 8000,
         [](AECMOBFIX_DAVU_inst* p) {
             EXPECT_EQ(-1, AECMOBFIX_DAVU_bufferFarend(p, nullptr, 80));
             EXPECT_EQ(AECMOBFIX_DAVU_E_NULL, AECMOBFIX_DAVU_getErrorCode(p));
         }},
        {"init at 11025 Hz", 8000,
         [](AECMOBFIX_DAVU_inst* p) {
             EXPECT_EQ(-1, AECMOBFIX_DAVU_init(p, 11025, 48000));
             EXPECT_EQ(AECMOBFIX_DAVU_E_PARAM, AECMOBFIX_DAVU_getErrorCode(p));
         }},
        {"startup passes the near block through", 16000,
         [](AECMOBFIX_DAVU_inst* p) {
             std::vector<int16_t> vecOut;
             for (int i = 0; i < 5; ++i)
             {
                 EXPECT_EQ(0, MobileCapture(p, 100, &vecOut));
             }
             EXPECT_EQ(1, p->iStartup);
         }},
        {"delay -1 is processed as 0 ms", 8000,
         [](AECMOBFIX_DAVU_inst* p) {
             EXPECT_EQ(-1, MobileCapture(p, -1));
             EXPECT_EQ(AECMOBFIX_DAVU_W_DELAY, AECMOBFIX_DAVU_getErrorCode(p));
             EXPECT_EQ(10, p->sDelay);
         }},
        {"delay 501 is processed as 500 ms", 8000,
         [](AECMOBFIX_DAVU_inst* p) {
             EXPECT_EQ(-1, MobileCapture(p, 501));
             EXPECT_EQ(510, p->sDelay);
         }},
        {"six steady blocks fix the target at 8000 Hz", 8000,
         [](AECMOBFIX_DAVU_inst* p) {
             for (int i = 0; i < 5; ++i)
             {
                 MobileCapture(p, 100 + (i & 1) * 10);
             }
             EXPECT_EQ(1, p->iEstimating);
             MobileCapture(p, 100);
             EXPECT_EQ(0, p->iEstimating);
             EXPECT_EQ((5 * 110 + 120) * 3 / 240, p->sTargetLevel);
         }},
        {"six steady blocks fix the target at 16000 Hz", 16000,
         [](AECMOBFIX_DAVU_inst* p) {
             for (int i = 0; i < 6; ++i)
             {
                 MobileCapture(p, 100);
             }
             EXPECT_EQ(0, p->iEstimating);
             EXPECT_EQ(110 * 2 * 3 / 40, p->sTargetLevel);
         }},
        {"a jumping delay is fixed by the 51st block", 8000,
         [](AECMOBFIX_DAVU_inst* p) {
             for (int i = 0; i < 50; ++i)
             {
                 MobileCapture(p, (i & 1) * 300);
             }
             EXPECT_EQ(1, p->iEstimating);
             MobileCapture(p, 200);
             EXPECT_EQ(0, p->iEstimating);
             EXPECT_EQ(210 * 3 / 40, p->sTargetLevel);
         }},
        {"a long delay is limited to 50 frames", 16000,
         [](AECMOBFIX_DAVU_inst* p) {
             for (int i = 0; i < 6; ++i)
             {
                 MobileCapture(p, 400);
             }
             EXPECT_EQ(50, p->sTargetLevel);
         }},
        {"startup ends once the far buffer is down to the target", 8000,
         [](AECMOBFIX_DAVU_inst* p) {
             std::vector<int16_t> vecFar(80);
             for (int i = 0; i < 20; ++i)
             {
                 AECMOBFIX_DAVU_bufferFarend(p, vecFar.data(), 80);
             }
             for (int i = 0; i < 6; ++i)
             {
                 MobileCapture(p, 100);
             }
             EXPECT_EQ(0, p->iStartup);
             EXPECT_EQ(8 * 80, AECMOBFIX_DAVU_getBufSize(p->pFarBuffer));
         }},
    };
    for (const SMobileCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        AecmPtr p = MakeAecm(rCase.iRate);
        rCase.check(p.get());
    }
}

TEST(MobileEchoControl, RingBufferMovesSamplesAtItsLimits)
{
    AECMOBFIX_DAVU_buf* pBuf = nullptr;
    ASSERT_EQ(0, AECMOBFIX_DAVU_createBuf(&pBuf, 10));
    ASSERT_EQ(0, AECMOBFIX_DAVU_initBuf(pBuf));
    std::vector<int16_t> vecIn(11), vecOut(11, -1);
    for (int i = 0; i < 11; ++i)
    {
        vecIn[size_t(i)] = int16_t(i + 1);
    }
    struct
    {
        const char* pszName;
        std::function<int32_t()> run;
        int32_t iMoved;
        int32_t iFill;
    } aSteps[] = {
        {"write 11 into 10", [&] { return AECMOBFIX_DAVU_writeBuf(pBuf, vecIn.data(), 11); }, -1, 0},
        {"write 0", [&] { return AECMOBFIX_DAVU_writeBuf(pBuf, vecIn.data(), 0); }, 0, 0},
        {"read 0", [&] { return AECMOBFIX_DAVU_readBuf(pBuf, vecOut.data(), 0); }, -1, 0},
        {"read from empty", [&] { return AECMOBFIX_DAVU_readBuf(pBuf, vecOut.data(), 5); }, 0, 0},
        {"stuff into empty gives zeros back", [&] { return AECMOBFIX_DAVU_stuffBuf(pBuf, 3); }, 3, 3},
        {"read the zeros", [&] { return AECMOBFIX_DAVU_readBuf(pBuf, vecOut.data(), 3); }, 3, 0},
        {"write 6", [&] { return AECMOBFIX_DAVU_writeBuf(pBuf, vecIn.data(), 6); }, 6, 6},
        {"write 10 keeps the free room", [&] { return AECMOBFIX_DAVU_writeBuf(pBuf, vecIn.data() + 6, 5); }, 4, 10},
        {"write into full", [&] { return AECMOBFIX_DAVU_writeBuf(pBuf, vecIn.data(), 1); }, 0, 10},
        {"stuff into full", [&] { return AECMOBFIX_DAVU_stuffBuf(pBuf, 1); }, 0, 10},
        {"read 10 across the end", [&] { return AECMOBFIX_DAVU_readBuf(pBuf, vecOut.data(), 10); }, 10, 0},
        {"stuff 11", [&] { return AECMOBFIX_DAVU_stuffBuf(pBuf, 11); }, -1, 0},
        {"stuff 10 brings all back", [&] { return AECMOBFIX_DAVU_stuffBuf(pBuf, 10); }, 10, 10},
        {"flush 11", [&] { return AECMOBFIX_DAVU_flushBuf(pBuf, 11); }, -1, 10},
        {"flush 7", [&] { return AECMOBFIX_DAVU_flushBuf(pBuf, 7); }, 7, 3},
        {"flush beyond the fill", [&] { return AECMOBFIX_DAVU_flushBuf(pBuf, 10); }, 3, 0},
    };
    for (const auto& rStep : aSteps)
    {
        EXPECT_EQ(rStep.iMoved, rStep.run()) << rStep.pszName;
        EXPECT_EQ(rStep.iFill, AECMOBFIX_DAVU_getBufSize(pBuf)) << rStep.pszName;
        if (std::string(rStep.pszName) == "read the zeros")
        {
            EXPECT_EQ(std::vector<int16_t>(3, 0), std::vector<int16_t>(vecOut.begin(), vecOut.begin() + 3));
        }
        if (std::string(rStep.pszName) == "read 10 across the end")
        {
            EXPECT_EQ(std::vector<int16_t>(vecIn.begin(), vecIn.begin() + 10),
                      std::vector<int16_t>(vecOut.begin(), vecOut.begin() + 10));
        }
    }
    AECMOBFIX_DAVU_freeBuf(pBuf);
}

// With an all-zero far end every gain is 1 and no noise is added: the near signal comes back
// through the square-root-Hanning analysis and overlap-add, to the precision of the scaled
// fixed-point transforms (about 41 dB).
TEST(MobileEchoControl, ZeroFarEndGivesTheNearSignalThroughOverlapAdd)
{
    for (int32_t iRate : {8000, 16000})
    {
        SCOPED_TRACE(iRate);
        AecmPtr p = MakeAecm(iRate);
        const Samples vecNear = ReadRaw(FindSpeech(iRate == 8000 ? "voice_female_8k" : "voice_female_16k").strPath);
        const size_t uN = size_t(iRate / 100);
        const size_t uBlocks = 200;
        std::vector<int16_t> vecFar(uN), vecOut(uBlocks * uN);
        size_t uFirst = 0;
        for (size_t b = 0; b < uBlocks; ++b)
        {
            AECMOBFIX_DAVU_bufferFarend(p.get(), vecFar.data(), int16_t(uN));
            const bool bStartup = p->iStartup != 0;
            ASSERT_EQ(0, AECMOBFIX_DAVU_echoSuppressor(p.get(), vecNear.data() + b * uN, vecOut.data() + b * uN,
                                                       int16_t(uN), 0));
            if (bStartup)
            {
                uFirst = b + 1;
            }
        }
        ASSERT_LT(uFirst, size_t(10));
        const size_t uLatency = kLatency;
        double dSignal = 0, dError = 0;
        for (size_t i = uFirst * uN + uLatency; i < vecOut.size(); ++i)
        {
            const double dWant = vecNear[i - uLatency];
            dSignal += dWant * dWant;
            dError += (vecOut[i] - dWant) * (vecOut[i] - dWant);
        }
        EXPECT_GT(Db(dSignal) - Db(dError), 40.0);
    }
}

// The same path against aecm_model.py, which computes it integer for integer: startup pass-through
// for a steady delay, window, rounded FFT, unit gains, block-floating-point inverse FFT, saturating
// overlap-add and the output FIFO. The loud cases are clipped speech, at the top of the range.
TEST(MobileEchoControl, ZeroFarEndEqualsTheFixedPointModel)
{
    struct
    {
        int32_t iRate;
        const char* pszSpeech;
        int16_t sDelay;
        int iGain;
    } const aCases[] = {
        {8000, "voice_female_8k", 0, 1},
        {16000, "voice_male_16k", 100, 1},
        {8000, "voice_male_8k", 40, 6},
        {16000, "voice_female_16k", 250, 6},
    };
    for (const auto& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszSpeech);
        const size_t uN = size_t(rCase.iRate / 100);
        const Samples vecSpeech = ReadRaw(FindSpeech(rCase.pszSpeech).strPath);
        // Three seconds.
        Samples vecNear(std::min(vecSpeech.size() / uN, size_t(300)) * uN);
        for (size_t i = 0; i < vecNear.size(); ++i)
        {
            vecNear[i] = int16_t(std::clamp(vecSpeech[i] * rCase.iGain, -32768, 32767));
        }
        TempDir dir;
        WriteRaw(dir.Path() + "/in.raw", vecNear);
        RunCommand("/usr/bin/python3 " KV_TEST_SOURCE_DIR "/aecm_model.py " + std::to_string(rCase.iRate) + " " +
                   std::to_string(rCase.sDelay) + " " + dir.Path() + "/in.raw " + dir.Path() + "/out.raw");
        const Samples vecModel = ReadRaw(dir.Path() + "/out.raw");

        AecmPtr p = MakeAecm(rCase.iRate);
        const std::vector<int16_t> vecFar(uN);
        Samples vecOut(vecNear.size());
        for (size_t i = 0; i < vecNear.size(); i += uN)
        {
            AECMOBFIX_DAVU_bufferFarend(p.get(), vecFar.data(), int16_t(uN));
            ASSERT_EQ(0, AECMOBFIX_DAVU_echoSuppressor(p.get(), vecNear.data() + i, vecOut.data() + i, int16_t(uN),
                                                       rCase.sDelay));
        }
        ASSERT_EQ(vecModel.size(), vecOut.size());
        size_t uDiffer = 0, uOff = 0;
        for (size_t i = 0; i < vecOut.size(); ++i)
        {
            const int iDiff = vecOut[i] - vecModel[i];
            uDiffer += iDiff != 0 ? 1 : 0;
            uOff += (iDiff < -1 || iDiff > 1) ? 1 : 0;
        }
        EXPECT_EQ(0u, uOff) << uDiffer << " samples differ";
        EXPECT_EQ(0u, uDiffer);
    }
}

// Gains for bins 5 .. 4 + kept: 1 where the echo estimate is 0, 0 elsewhere (a large smoothed
// echo); the output for the near block and its negation.
void RunWithKeptBins(int iKept, std::vector<int16_t>* pvecPlus, std::vector<int16_t>* pvecMinus)
{
    AecmCore* pCore = nullptr;
    ASSERT_EQ(0, AecmCoreCreate(&pCore));
    ASSERT_EQ(0, AecmCoreInit(pCore, 8000));
    for (int k = 0; k < kAecmBins; ++k)
    {
        pCore->aiEchoSmooth[k] = (k >= 5 && k < 5 + iKept) ? 0 : 40000000;
    }
    pCore->sSupGain = 3072;
    pCore->sSupTarget = 3072;
    const std::vector<int16_t> vecFar = Noise(kAecmBlock, 3), vecNear = Noise(kAecmBlock, 4, 16000);
    std::vector<int16_t> vecNeg(vecNear.size());
    for (size_t i = 0; i < vecNear.size(); ++i)
    {
        vecNeg[i] = int16_t(-vecNear[i]);
    }
    AecmCore twin;
    memcpy(&twin, pCore, sizeof(twin));
    pvecPlus->assign(kAecmBlock, 0);
    pvecMinus->assign(kAecmBlock, 0);
    // The second block's output holds the first block windowed, with the noise of both.
    std::vector<int16_t> vecScratch(kAecmBlock);
    AecmCoreBlock(pCore, vecFar.data(), vecNear.data(), vecScratch.data());
    AecmCoreBlock(pCore, vecFar.data(), vecNear.data(), pvecPlus->data());
    AecmCoreBlock(&twin, vecFar.data(), vecNeg.data(), vecScratch.data());
    AecmCoreBlock(&twin, vecFar.data(), vecNeg.data(), pvecMinus->data());
    AecmCoreFree(pCore);
}

TEST(MobileEchoControl, FewerThanThreeBinsLeftGiveComfortNoiseOnly)
{
    for (int iKept : {2, 3})
    {
        SCOPED_TRACE(iKept);
        std::vector<int16_t> vecPlus, vecMinus;
        RunWithKeptBins(iKept, &vecPlus, &vecMinus);
        double dEnergy = 0;
        for (int16_t s : vecPlus)
        {
            dEnergy += double(s) * s;
        }
        EXPECT_GT(dEnergy, 0.0);
        // Comfort noise depends on the magnitudes only, not on the sign of the near signal.
        if (iKept < 3)
        {
            EXPECT_EQ(vecPlus, vecMinus);
        }
        else
        {
            EXPECT_NE(vecPlus, vecMinus);
        }
    }
}

TEST(MobileEchoControl, BlockCountStopsBeforeItOverflows)
{
    AecmCore* pCore = nullptr;
    ASSERT_EQ(0, AecmCoreCreate(&pCore));
    ASSERT_EQ(0, AecmCoreInit(pCore, 16000));
    pCore->iBlockCount = INT32_MAX;
    const std::vector<int16_t> vecFar = Noise(kAecmBlock, 1), vecNear = Noise(kAecmBlock, 2);
    std::vector<int16_t> vecOut(kAecmBlock);
    AecmCoreBlock(pCore, vecFar.data(), vecNear.data(), vecOut.data());
    EXPECT_EQ(INT32_MAX, pCore->iBlockCount);
    EXPECT_EQ(2, pCore->sStage);
    AecmCoreFree(pCore);
}

// A call's first seconds before the far talker's first word teach the channel nothing: the stage
// that learns it fast (the first 512 blocks) starts with his speech, however long the silence
// before it, while the microphone hears its own noise.
TEST(MobileEchoControl, TheFastStageStartsWithTheFarEndsFirstWord)
{
    AecmCore* pCore = nullptr;
    ASSERT_EQ(0, AecmCoreCreate(&pCore));
    ASSERT_EQ(0, AecmCoreInit(pCore, 16000));
    const std::vector<int16_t> vecSilence(kAecmBlock, 0);
    std::vector<int16_t> vecOut(kAecmBlock);
    int iBlock = 0;
    // Far blocks as speech comes: loud and quiet in turn.
    auto run = [&](int iCount, bool bFarSpeaks) {
        for (int b = 0; b < iCount; ++b, ++iBlock)
        {
            const std::vector<int16_t> vecNear = Noise(kAecmBlock, 1000 + iBlock, 30);
            const std::vector<int16_t> vecFar = Noise(kAecmBlock, iBlock, iBlock / 8 % 2 == 0 ? 8000 : 300);
            AecmCoreBlock(pCore, bFarSpeaks ? vecFar.data() : vecSilence.data(), vecNear.data(), vecOut.data());
        }
    };
    run(600, false);
    EXPECT_EQ(0, pCore->sStage);
    run(100, true);
    EXPECT_EQ(0, pCore->sStage);
    run(600, true);
    EXPECT_EQ(1, pCore->sStage);
    AecmCoreFree(pCore);
}

// A strong echo path and a loud far end give echo estimates near 2^31; the smoothed estimate
// must move part of the way towards them, not wrap round to a negative value.
TEST(MobileEchoControl, SmoothedEchoFollowsEstimatesNearTheTopOfItsRange)
{
    AecmCore* pCore = nullptr;
    ASSERT_EQ(0, AecmCoreCreate(&pCore));
    ASSERT_EQ(0, AecmCoreInit(pCore, 8000));
    pCore->iBlockCount = 600;  // past the stage that copies the adaptive channel
    for (int k = 0; k < kAecmBins; ++k)
    {
        pCore->asChannelStored[k] = 32767;
    }
    const std::vector<int16_t> vecFar = Noise(kAecmBlock, 1, 30000), vecNear = Noise(kAecmBlock, 2, 30000);
    std::vector<int16_t> vecOut(kAecmBlock);
    uint32_t auLargest[kAecmBins] = {};
    uint32_t uLargest = 0;
    // The far end reaches the initial delay of 8 blocks, then the estimates jump from 0.
    for (int b = 0; b < 12; ++b)
    {
        AecmCoreBlock(pCore, vecFar.data(), vecNear.data(), vecOut.data());
        for (int k = 0; k < kAecmBins; ++k)
        {
            auLargest[k] = std::max(auLargest[k], pCore->auEchoEstimate[k]);
            uLargest = std::max(uLargest, auLargest[k]);
            EXPECT_GE(pCore->aiEchoSmooth[k], 0) << b << " " << k;
            EXPECT_LE((uint32_t)pCore->aiEchoSmooth[k], auLargest[k]) << b << " " << k;
        }
    }
    EXPECT_GT(uLargest, (uint32_t)INT32_MAX / 50);  // the case that overflows 32-bit arithmetic
    AecmCoreFree(pCore);
}

// The lowest bins take the largest steps and the adaptive channel swings in them from 0 to the top:
// a store that caught one of them at 0 would leave its echo unestimated, and passed whole, until
// the next store seconds later. Such a bin keeps the stored value; the others take the adaptive.
TEST(MobileEchoControl, AStoreKeepsABinTheAdaptiveChannelHasJustLost)
{
    AecmCore* pCore = nullptr;
    ASSERT_EQ(0, AecmCoreCreate(&pCore));
    ASSERT_EQ(0, AecmCoreInit(pCore, 16000));
    pCore->sStage = 2;
    pCore->fCoherence = 0.5f;  // echo the far end explains
    pCore->sFarThresholdUp = 0;
    pCore->asFarLog[0] = 1000;  // a strong far block ...
    pCore->sStrongFar = 29;     // ... the thirtieth in a row
    // The adaptive channel explains the near energies, the stored one does not.
    for (int i = 0; i < 20; ++i)
    {
        pCore->asNearLog[i] = 2000;
        pCore->asAdaptLog[i] = 2000;
        pCore->asStoredLog[i] = 1500;
    }
    for (int k = 0; k < kAecmBins; ++k)
    {
        pCore->asChannelStored[k] = 3000;
        pCore->asChannelAdapt[k] = int16_t(k == 1 ? 0 : 4000 + k);
        pCore->auFarRoom[k] = 1000;
    }
    const std::vector<uint16_t> vecNear(kAecmBins, 1000);
    AecmUpdateChannel(pCore, vecNear.data(), 0);
    EXPECT_EQ(3000, pCore->asChannelStored[1]);
    EXPECT_EQ(3000u * 1000u, pCore->auEchoEstimate[1]);
    for (int k : {0, 2, 3, kAecmBins - 1})
    {
        EXPECT_EQ(4000 + k, pCore->asChannelStored[k]) << k;
    }
    AecmCoreFree(pCore);
}

TEST(MobileEchoControl, RealignmentSaturatesInsteadOfOverflowing)
{
    const struct
    {
        int16_t sValue;
        int iShift;
        int16_t sExpected;
    } aCases[] = {
        {1000, 0, 1000},   {1000, 3, 8000}, {1000, 5, 32000}, {1000, 6, 32767}, {16384, 1, 32767},
        {16383, 1, 32766}, {1, 15, 32767},  {3, 14, 32767},   {32767, -15, 0},  {32767, -3, 4095},
    };
    for (const auto& r : aCases)
    {
        EXPECT_EQ(r.sExpected, AecmRealign(r.sValue, r.iShift)) << r.sValue << " << " << r.iShift;
    }
}

// The scene through the front end as a sound card paces it: a capture block comes in once it has
// been recorded, after the far block of the next 10 ms has gone to the loudspeaker buffer.
Samples RunFrontEnd(VEROVAV_inst* p, const EchoScene& rScene, int32_t iRate, uint16_t uDelayMs)
{
    const size_t uN = size_t(iRate / 100);
    const Samples vecSilence(uN, 0);
    EXPECT_EQ(0, VEROVAV_ProcessRender(p, rScene.vecFar.data(), uint16_t(uN)));
    return ProcessBlocks(rScene.vecMic, iRate, [&](const int16_t* psIn, int16_t* psOut) {
        const size_t uNext = size_t(psIn - rScene.vecMic.data()) + uN;
        const int16_t* psFar = uNext + uN <= rScene.vecFar.size() ? rScene.vecFar.data() + uNext : vecSilence.data();
        EXPECT_EQ(0, VEROVAV_ProcessRender(p, psFar, uint16_t(uN)));
        std::copy(psIn, psIn + uN, psOut);
        uint16_t uLevel = 128;
        uint8_t uVad = 1;
        EXPECT_EQ(0, VEROVAV_ProcessCapture(p, psOut, uint16_t(uN), uDelayMs, 0, &uLevel, &uVad));
    });
}

TEST(MobileEchoControl, RemovesRoomEchoThroughTheFrontEnd)
{
    for (int32_t iRate : {8000, 16000})
    {
        for (uint16_t uReported : {100, 80})
        {
            SCOPED_TRACE(::testing::Message() << iRate << " Hz, reported " << uReported << " ms");
            const EchoScene scene = MakeEchoScene(iRate, 100, 150, "split", 68);
            FrontEndPtr p = MakeEchoFrontEnd(iRate, 3);
            const Samples vecOut = RunFrontEnd(p.get(), scene, iRate, uReported);
            const std::vector<int> vecEcho = SpeechLabels(scene.vecEcho, iRate, 10);
            const std::vector<int> vecNearSpeech = SpeechLabels(scene.vecNear, iRate, 10);
            const double dErle = SegmentRatioDb(scene.vecMic, vecOut, iRate, 5.0, 7.0, vecEcho, kLatency);
            const double dNearLoss = SegmentRatioDb(scene.vecMic, vecOut, iRate, 7.6, 9.9, vecNearSpeech, kLatency);
            const std::string strRow = std::to_string(iRate) + "_" + std::to_string(uReported);
            RecordProperty("erle_db_" + strRow, std::to_string(dErle));
            RecordProperty("near_loss_db_" + strRow, std::to_string(dNearLoss));
            EXPECT_GE(dErle, 15.0);
            EXPECT_NEAR(dNearLoss, 0.0, 1.0);

            // Far samples still queued after the last capture block delay the far end by that
            // much less one block (the capture block came in a block late); the rest of the echo
            // delay is left to the estimator, in 64-sample blocks.
            const auto* pMobile = static_cast<const AECMOBFIX_DAVU_inst*>(p->echo.pMobile);
            const int iQueued = AECMOBFIX_DAVU_getBufSize(pMobile->pFarBuffer);
            const int iTrueBlocks = (iRate / 10 + iRate / 100 - iQueued + 32) / 64;
            EXPECT_NEAR(pMobile->pCore->sDelayBlocks, iTrueBlocks, 2) << "queued " << iQueued;
        }
    }
}
// An echo path whose delay grows by 60 ms in the middle of far speech (the card buffers more)
// looks like a near talker to the stored channel: the delay estimator, which rests while a near
// talker speaks, must find the new delay all the same, and the echo is down again seconds later.
// One that comes 30 ms sooner (the sound server skipped its playout) looks like a talker too until
// the delay follows it, a fraction of a second later: from then on the echo is taken down as
// before the move, not held as a near talker's.
TEST(MobileEchoControl, FindsTheEchoAgainAfterItsPathMoves)
{
    const struct
    {
        int32_t iRate;
        double dRt60Ms;
        const char* pszLayout;
        // The least echo removed over the second after the move, if any.
        double dFirstSecondDb;
    } kROOMS[] = {{8000, 300.0, "moved", 0.0}, {16000, 150.0, "moved", 0.0}, {16000, 150.0, "sooner", 10.0}};
    for (const auto& r : kROOMS)
    {
        SCOPED_TRACE(::testing::Message() << r.iRate << " Hz, RT60 " << r.dRt60Ms << " ms, " << r.pszLayout);
        const EchoScene scene = MakeEchoScene(r.iRate, 100, r.dRt60Ms, r.pszLayout, 68);
        FrontEndPtr p = MakeEchoFrontEnd(r.iRate, 3);
        const Samples vecOut = RunFrontEnd(p.get(), scene, r.iRate, 100);
        const std::vector<int> vecEcho = SpeechLabels(scene.vecEcho, r.iRate, 10);
        const std::string strRow = std::string(r.pszLayout) + "_" + std::to_string(r.iRate);
        const double dFirstSecond = SegmentRatioDb(scene.vecMic, vecOut, r.iRate, 3.0, 4.0, vecEcho, kLatency);
        const double dLastSecond = SegmentRatioDb(scene.vecMic, vecOut, r.iRate, 9.0, 10.0, vecEcho, kLatency);
        RecordProperty("erle_first_second_db_" + strRow, std::to_string(dFirstSecond));
        RecordProperty("erle_last_second_db_" + strRow, std::to_string(dLastSecond));
        EXPECT_GE(dFirstSecond, r.dFirstSecondDb);
        EXPECT_GE(dLastSecond, 15.0);
    }
}
}  // namespace
