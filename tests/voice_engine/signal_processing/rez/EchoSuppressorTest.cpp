// The echo suppressor: its calls as a table of cases, the attenuation level and the fade to
// comfort noise under a loud far end, the partial attenuation of echo mode 2, the comfort noise
// against the near-end noise it learnt, and its decisions over a room with double talk against
// aes_model.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "EchoTestSupport.h"
#include "RezTestSupport.h"
#include "voice_engine/signal_processing/rez/aes.h"
#include "voice_engine/signal_processing/rez/aes_core.h"

using namespace reztest;

namespace
{
// Drives the suppressor through its C calls and reads its instance directly to check levels, ramps
// and positions. AesPtr creates an instance and frees it at the end of the scope; it cannot be
// copied, since two owners would free it twice. Creating is not enough: init has to come before
// the first far or near block. Most tests then give a far block with FE ahead of each near block
// with NE, which Step does in one call. The last test replays a whole room scene and compares
// state and output with a Python model.
struct AesPtr
{
    AESFIX_DAVU_inst* p = nullptr;
    AesPtr() { EXPECT_EQ(0, AESFIX_DAVU_API_create(&p)); }
    ~AesPtr() { AESFIX_DAVU_API_free(&p); }
    AesPtr(const AesPtr&) = delete;
    AesPtr& operator=(const AesPtr&) = delete;
};

// Each sample adds fresh noise to dLowPass times the previous state. 0 gives white noise, a
// positive factor favours low frequencies and a negative one high frequencies. Filtering raises
// the deviation to dSigma / sqrt(1 - dLowPass^2).
std::vector<int16_t> Gaussian(size_t uCount, double dSigma, int iSeed, double dLowPass = 0.0)
{
    std::mt19937 gen{uint32_t(iSeed)};
    std::normal_distribution<double> dist(0.0, dSigma);
    std::vector<int16_t> vec(uCount);
    double dState = 0;
    for (int16_t& r : vec)
    {
        dState = dLowPass * dState + dist(gen);
        // Limited before the cast, since a value outside 16 bits would not survive it.
        r = int16_t(std::lround(std::max(-32768.0, std::min(32767.0, dState))));
    }
    return vec;
}

// The check receives the address of the instance pointer, the form in which the calls take it.
struct Case
{
    const char* pszName;
    std::function<void(AESFIX_DAVU_inst**)> check;
};

TEST(EchoSuppressor, CallsAnswerTheirResults)
{
    const Case aCases[] = {
        {"maxAttenuate 0, 1, 31 and 32",
         [](AESFIX_DAVU_inst** pp) {
             // Both neighbours of the valid range 1 to 31 and a negative value are refused.
             for (int16_t s : {0, 32, -1})
             {
                 EXPECT_EQ(-1, AESFIX_DAVU_API_control(pp, &s)) << s;
             }
             for (int16_t s : {1, 31})
             {
                 EXPECT_EQ(0, AESFIX_DAVU_API_control(pp, &s)) << s;
                 EXPECT_EQ(s, (*pp)->sMaxAttenuate);
             }
         }},
        {"init at 8 ms uses 5 sub-blocks",
         [](AESFIX_DAVU_inst** pp) {
             // The code is nonzero, but the instance is set up with the nearest usable delay. A
             // sub-block is 2 ms, as 100 ms gives 50, so 8 ms would be 4 and is raised to 5.
             EXPECT_EQ(153, AESFIX_DAVU_API_init(pp, 8, 0, 0, 0));
             EXPECT_EQ(5, (*pp)->sDelayInUse);
         }},
        {"init at 300 ms uses 100 sub-blocks",
         [](AESFIX_DAVU_inst** pp) {
             // 300 ms would be 150 sub-blocks and is held at 100.
             EXPECT_EQ(152, AESFIX_DAVU_API_init(pp, 300, 0, 0, 0));
             EXPECT_EQ(100, (*pp)->sDelayInUse);
         }},
        {"init at 100 ms uses 50 sub-blocks",
         [](AESFIX_DAVU_inst** pp) {
             EXPECT_EQ(0, AESFIX_DAVU_API_init(pp, 100, 2, 1, 1));
             EXPECT_EQ(50, (*pp)->sDelayInUse);
             // The write position starts ahead by the delay.
             EXPECT_EQ(50, (*pp)->sWrite);
             EXPECT_EQ(28 * 64, (*pp)->asTargetRamp[1]);
         }},
        {"bad echo, transition and pre-filter modes fall back to 0",
         [](AESFIX_DAVU_inst** pp) {
             // As with the delay, a bad mode is reported and replaced, and init still completes.
             // Each of the three modes has its own code.
             EXPECT_EQ(154, AESFIX_DAVU_API_init(pp, 50, 3, 0, 0));
             EXPECT_EQ(0, (*pp)->sEchoMode);
             EXPECT_EQ(255, AESFIX_DAVU_API_init(pp, 50, 0, 2, 0));
             EXPECT_EQ(0, (*pp)->uTransitionMode);
             EXPECT_EQ(150, AESFIX_DAVU_API_init(pp, 50, 0, 0, 2));
             EXPECT_EQ(0, (*pp)->uPreFilter);
         }},
        {"wideband 2",
         [](AESFIX_DAVU_inst** pp) {
             std::vector<int16_t> vec(160), vecOut(160);
             EXPECT_EQ(-101, AESFIX_DAVU_API_FE(pp, vec.data(), 2));
             EXPECT_EQ(-101, AESFIX_DAVU_API_NE(pp, vec.data(), vecOut.data(), 2, 50));
         }},
        {"not initialised",
         [](AESFIX_DAVU_inst** pp) {
             // Created but not initialised, which both calls must notice; the instance from the
             // loop has been initialised and accepts the same block.
             AesPtr fresh;
             std::vector<int16_t> vec(160), vecOut(160);
             EXPECT_EQ(-105, AESFIX_DAVU_API_FE(&fresh.p, vec.data(), 0));
             EXPECT_EQ(-105, AESFIX_DAVU_API_NE(&fresh.p, vec.data(), vecOut.data(), 0, 50));
             EXPECT_EQ(0, AESFIX_DAVU_API_FE(pp, vec.data(), 1));
         }},
        {"version needs room for its terminator",
         [](AESFIX_DAVU_inst**) {
             char ac[16] = {};
             // The text has nine characters, counting the tab, so nine bytes leave no room for the
             // terminator and ten are just enough.
             EXPECT_EQ(-101, AESFIX_DAVU_API_GetVersion(ac, 9));
             EXPECT_EQ(0, AESFIX_DAVU_API_GetVersion(ac, 10));
             EXPECT_STREQ("AES\t1.1.3", ac);
         }},
        {"a delay above 500 acts as 500",
         [](AESFIX_DAVU_inst** pp) {
             // The twin gets the same signals with a delay of 500, so equal outputs in each block
             // show that 700 is treated the same.
             AesPtr twin;
             ASSERT_EQ(0, AESFIX_DAVU_API_init(&twin.p, 50, 0, 0, 0));
             const std::vector<int16_t> vecFar = Gaussian(80 * 100, 3000, 1), vecNear = Gaussian(80 * 100, 300, 2);
             for (size_t b = 0; b < 100; ++b)
             {
                 // Each instance gets its own copy, so neither can alter what the other reads.
                 std::vector<int16_t> f1(vecFar.begin() + long(b * 80), vecFar.begin() + long(b * 80 + 80)), f2 = f1;
                 std::vector<int16_t> n1(vecNear.begin() + long(b * 80), vecNear.begin() + long(b * 80 + 80)), n2 = n1;
                 std::vector<int16_t> o1(80), o2(80);
                 AESFIX_DAVU_API_FE(pp, f1.data(), 0);
                 AESFIX_DAVU_API_FE(&twin.p, f2.data(), 0);
                 AESFIX_DAVU_API_NE(pp, n1.data(), o1.data(), 0, 700);
                 AESFIX_DAVU_API_NE(&twin.p, n2.data(), o2.data(), 0, 500);
                 ASSERT_EQ(o1, o2) << b;
             }
             EXPECT_EQ((*pp)->sDelayInUse, twin.p->sDelayInUse);
             // Init at 50 ms starts with 25 sub-blocks, so a larger value shows that the reported
             // delay took effect and the match is not just two idle instances.
             EXPECT_GT((*pp)->sDelayInUse, 25);
         }},
    };
    for (const Case& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        // A new instance for each case, so modes and errors do not carry over.
        AesPtr aes;
        ASSERT_EQ(0, AESFIX_DAVU_API_init(&aes.p, 50, 0, 0, 0));
        rCase.check(&aes.p);
    }
}

// Runs one 80-sample far and near block; returns the output.
std::vector<int16_t> Step(AESFIX_DAVU_inst** pp, std::vector<int16_t> vecFar, std::vector<int16_t> vecNear)
{
    std::vector<int16_t> vecOut(vecNear.size());
    EXPECT_EQ(0, AESFIX_DAVU_API_FE(pp, vecFar.data(), 0));
    // The same 10 ms as in the tests' init, so the delay does not move while they run.
    EXPECT_EQ(0, AESFIX_DAVU_API_NE(pp, vecNear.data(), vecOut.data(), 0, 10));
    return vecOut;
}

// A constant near signal c and its negation run side by side: the outputs differ by
// 4 (32 - ramp) at every sample, so the ramp can be read off sample by sample.
TEST(EchoSuppressor, LoudFarEndRaisesTheLevelAndFadesToNoiseOver32Samples)
{
    // Both instances see the same far end and so take the same decisions. Their comfort noise is
    // equal too and cancels in the difference.
    AesPtr plus, minus;
    ASSERT_EQ(0, AESFIX_DAVU_API_init(&plus.p, 10, 0, 0, 0));
    ASSERT_EQ(0, AESFIX_DAVU_API_init(&minus.p, 10, 0, 0, 0));
    // 64 is a multiple of 32, so the fade divides without a remainder and the ramp can be
    // recovered exactly.
    const std::vector<int16_t> vecQuiet(80, 0), vecPlus(80, 64), vecMinus(80, -64);
    // Quiet blocks first, so that the fade starts from level 0 and ramp 0.
    for (int b = 0; b < 5; ++b)
    {
        Step(&plus.p, vecQuiet, vecPlus);
        Step(&minus.p, vecQuiet, vecMinus);
    }
    EXPECT_EQ(0, plus.p->sLevel);
    const std::vector<int16_t> vecLoud = Gaussian(80, 8000, 5);
    std::vector<int> vecRamp;
    int iSubBlocks = 0;
    for (int b = 0; b < 4; ++b)
    {
        const std::vector<int16_t> vecA = Step(&plus.p, vecLoud, vecPlus), vecB = Step(&minus.p, vecLoud, vecMinus);
        for (size_t i = 0; i < vecA.size(); ++i)
        {
            ASSERT_EQ(0, (vecA[i] - vecB[i]) % 4);
            // Near samples of 64 and -64 differ by 128 when they pass untouched, which gives ramp
            // 0. A difference of 0 means noise alone and gives 32; 64 would be halfway, 16.
            vecRamp.push_back(32 - (vecA[i] - vecB[i]) / 4);
        }
        if (plus.p->sLevel < 80)
        {
            // Adds a block's five sub-blocks while the level is still below 80 at its end. A total
            // of at most 10 means it got there by the end of the third block.
            iSubBlocks += 5;
        }
    }
    EXPECT_EQ(80, plus.p->sLevel);
    EXPECT_LE(iSubBlocks, 10);
    const auto itFirst = std::find_if(vecRamp.begin(), vecRamp.end(), [](int r) { return r > 0; });
    ASSERT_NE(vecRamp.end(), itFirst);
    // Makes sure that the 40 samples read below exist.
    ASSERT_GE(vecRamp.end() - itFirst, 40);
    for (int i = 0; i < 40; ++i)
    {
        // The ramp climbs by one per sample and then holds: 1, 2, up to 32, then 32 for the last
        // eight.
        EXPECT_EQ(std::min(i + 1, 32), itFirst[i]) << i;
    }
}

TEST(EchoSuppressor, EchoMode2WithMaxAttenuate16KeepsHalfTheNearSignal)
{
    AesPtr aes;
    ASSERT_EQ(0, AESFIX_DAVU_API_init(&aes.p, 10, 2, 0, 0));
    // Half of the full ramp of 32, so half of the near amplitude should stay.
    const int16_t sMax = 16;
    ASSERT_EQ(0, AESFIX_DAVU_API_control(&aes.p, &sMax));
    std::vector<int16_t> vecNear(80);
    for (size_t i = 0; i < vecNear.size(); ++i)
    {
        // 500 Hz at 8000 samples per second repeats every 16 samples, so 80 samples hold five
        // whole periods and the repeated block joins without a step.
        vecNear[i] = int16_t(std::lround(100 * std::sin(2 * M_PI * 500 * double(i) / 8000)));
    }
    double dIn = 0, dOut = 0;
    for (int b = 0; b < 30; ++b)
    {
        const std::vector<int16_t> vecOut = Step(&aes.p, Gaussian(80, 8000, b), vecNear);
        // The first ten blocks give level and ramp time to settle and are left out of the sums.
        if (b >= 10)
        {
            EXPECT_EQ(16, aes.p->sRamp);
            for (size_t i = 0; i < vecOut.size(); ++i)
            {
                dIn += double(vecNear[i]) * vecNear[i];
                dOut += double(vecOut[i]) * vecOut[i];
            }
        }
    }
    // Half the amplitude is a quarter of the energy, 10 log10(0.25) = -6.02 dB.
    EXPECT_NEAR(-6.0, Db(dOut) - Db(dIn), 0.5);
}

// A constant signal vanishes in the differences and an alternating one in the sums, so the two
// results compare low with high content. Added together they give twice the squares of each pair,
// which serves as the overall level.
double BandEnergy(const std::vector<int16_t>& rvec, bool bHigh)
{
    // First difference for the high band, two-point sum for the low band.
    double d = 0;
    for (size_t i = 1; i < rvec.size(); ++i)
    {
        const double v = bHigh ? double(rvec[i]) - rvec[i - 1] : double(rvec[i]) + rvec[i - 1];
        d += v * v;
    }
    return d;
}

// The level settles at three quarters of the residual amplitude with a 64-frame time constant,
// so the model learns for 3 s first.
TEST(EchoSuppressor, ComfortNoiseFollowsTheNearNoiseLevelAndTilt)
{
    // One noise tilted to low frequencies and one to high, so noise of a fixed colour would fail
    // one of them.
    for (double dLowPass : {0.8, -0.6})
    {
        SCOPED_TRACE(dLowPass);
        AesPtr aes;
        ASSERT_EQ(0, AESFIX_DAVU_API_init(&aes.p, 10, 0, 0, 0));
        // Cancels the gain of the filter, so both noises end up with a deviation near 60: the
        // drive is 36 for 0.8 and 48 for -0.6.
        const double dSigma = 60 * std::sqrt(1 - dLowPass * dLowPass);
        const std::vector<int16_t> vecNoise = Gaussian(80 * 360, dSigma, 9, dLowPass);
        const std::vector<int16_t> vecQuiet(80, 0);
        std::vector<int16_t> vecIn, vecOut;
        for (size_t b = 0; b < 360; ++b)
        {
            const std::vector<int16_t> vecNear(vecNoise.begin() + long(b * 80), vecNoise.begin() + long(b * 80 + 80));
            // 320 quiet blocks are 3.2 s of learning; the loud far end after that brings on the
            // suppression.
            const std::vector<int16_t> vecFar = b < 320 ? vecQuiet : Gaussian(80, 8000, int(b));
            const std::vector<int16_t> vecBlock = Step(&aes.p, vecFar, vecNear);
            // Ten loud blocks are left for the fade to finish before anything is measured.
            if (b >= 330)
            {
                // At 32 the output is comfort noise alone, so the comparison is not helped by near
                // signal that leaks through.
                ASSERT_EQ(32, aes.p->sRamp);
                vecIn.insert(vecIn.end(), vecNear.begin(), vecNear.end());
                vecOut.insert(vecOut.end(), vecBlock.begin(), vecBlock.end());
            }
        }
        const double dInLevel = Db(BandEnergy(vecIn, false) + BandEnergy(vecIn, true));
        const double dOutLevel = Db(BandEnergy(vecOut, false) + BandEnergy(vecOut, true));
        EXPECT_NEAR(dInLevel, dOutLevel, 3.0);
        const double dInTilt = BandEnergy(vecIn, false) - BandEnergy(vecIn, true);
        const double dOutTilt = BandEnergy(vecOut, false) - BandEnergy(vecOut, true);
        // Only the direction of the tilt has to agree, not its size.
        EXPECT_EQ(dInTilt > 0, dOutTilt > 0) << dInTilt << " " << dOutTilt;
    }
}

// aes_model.py computes the level, the sub-block suppress flags, both noise levels, the history
// positions and the faded output (comfort noise off) integer for integer. The room echo is as loud
// as the far end; the near talker in double talk passes where the microphone stands clear of the
// echo the far end predicts, and is suppressed elsewhere. The first case steps the reported delay to
// 300 ms and back to 40 ms, which moves the write position; in the second, ten far blocks handed
// over ahead of the first capture keep the write position far ahead until the gap check realigns it.
TEST(EchoSuppressor, DecisionsOverARoomWithDoubleTalkEqualTheModel)
{
    struct
    {
        int16_t sInitialDelay;
        // The entries must be in rising block order, because the search below lets the last match
        // win.
        std::vector<std::pair<size_t, int32_t>> vecDelays;  // from block, ms
        size_t uLead;                                       // far blocks before the first capture
        size_t uBlocks;
        // Whether the gap check is expected to act in this case.
        bool bRealigns;
    } const aCases[] = {
        {100, {{0, 100}, {300, 300}, {420, 40}}, 2, 500, false},
        {20, {{0, 20}}, 10, 640, true},
    };
    const EchoScene scene = MakeEchoScene(8000, 100, 150, "double", 68);
    for (const auto& rCase : aCases)
    {
        SCOPED_TRACE(rCase.sInitialDelay);
        const Samples vecFar(scene.vecFar.begin(), scene.vecFar.begin() + long(rCase.uBlocks * 80));
        const Samples vecMic(scene.vecMic.begin(), scene.vecMic.begin() + long(rCase.uBlocks * 80));
        std::string strDelays;
        for (const auto& rDelay : rCase.vecDelays)
        {
            // Builds a list such as 0:100,300:300,420:40, the form passed to the model.
            strDelays +=
                (strDelays.empty() ? "" : ",") + std::to_string(rDelay.first) + ":" + std::to_string(rDelay.second);
        }
        TempDir dir;
        WriteRaw(dir.Path() + "/far.raw", vecFar);
        WriteRaw(dir.Path() + "/mic.raw", vecMic);
        // The model must have run before its results are opened: one text line per capture block
        // and the raw output.
        RunCommand("/usr/bin/python3 " KV_TEST_SOURCE_DIR "/aes_model.py " + dir.Path() + "/far.raw " + dir.Path() +
                   "/mic.raw " + std::to_string(rCase.sInitialDelay) + " " + strDelays + " " +
                   std::to_string(rCase.uLead) + " " + dir.Path() + "/model.txt " + dir.Path() + "/model.raw");
        std::ifstream model(dir.Path() + "/model.txt");

        AesPtr aes;
        ASSERT_EQ(0, AESFIX_DAVU_API_init(&aes.p, rCase.sInitialDelay, 0, 0, 0));
        // The model's output has no noise in it, so sample by sample equality needs it off here.
        aes.p->sNoiseEnable = 0;
        Samples vecOut(vecMic.size());
        int iSuppressed = 0;
        // Far blocks run ahead of the captures by uLead - 1. With 500 blocks and a lead of 2, k
        // goes to 500, the first capture comes at k = 1, and j covers 0 to 499.
        for (size_t k = 0; k + 1 < rCase.uBlocks + rCase.uLead; ++k)
        {
            // Stays silent once the far signal has run out but captures are still due.
            std::vector<int16_t> vecBlock(80, 0);
            if (k < rCase.uBlocks)
            {
                std::copy_n(vecFar.begin() + long(k * 80), 80, vecBlock.begin());
            }
            ASSERT_EQ(0, AESFIX_DAVU_API_FE(&aes.p, vecBlock.data(), 0));
            // Until the lead is reached, only far blocks are handed over.
            if (k + 1 < rCase.uLead)
            {
                continue;
            }
            const size_t j = k + 1 - rCase.uLead;
            int32_t iDelay = 0;
            for (const auto& rDelay : rCase.vecDelays)
            {
                // Takes the last entry that has started: at block 350 of the first case that is
                // 300 ms, from 420 on 40 ms.
                iDelay = j >= rDelay.first ? rDelay.second : iDelay;
            }
            // The far block has been handed over by now, so its buffer is used again for the
            // microphone.
            std::copy_n(vecMic.begin() + long(j * 80), 80, vecBlock.begin());
            ASSERT_EQ(0, AESFIX_DAVU_API_NE(&aes.p, vecBlock.data(), vecOut.data() + j * 80, 0, iDelay));

            std::string strLine;
            ASSERT_TRUE(std::getline(model, strLine)) << "block " << j;
            std::ostringstream got;
            // Order and single spaces must match the model's line, as the two are compared as
            // text: level, flags, far and near noise, read and write position.
            got << aes.p->sLevel;
            for (int16_t sFlag : aes.p->asSubFlag)
            {
                got << " " << sFlag;
                iSuppressed += sFlag;
            }
            got << " " << aes.p->iFarNoise << " " << aes.p->iNearNoise << " " << aes.p->sRead << " " << aes.p->sWrite;
            ASSERT_EQ(strLine, got.str()) << "block " << j;
        }
        const Samples vecModel = ReadRaw(dir.Path() + "/model.raw");
        // Equal sizes are required before mismatch, which walks the second range by the length of
        // the first.
        ASSERT_EQ(vecModel.size(), vecOut.size());
        const auto pair = std::mismatch(vecModel.begin(), vecModel.end(), vecOut.begin());
        EXPECT_TRUE(pair.first == vecModel.end()) << "first differing sample " << pair.first - vecModel.begin();
        // The scene exercises both sides of the rules, and the gap check where meant to.
        EXPECT_GT(iSuppressed, int(rCase.uBlocks));
        // For 500 blocks the count must lie between 500 and 2250, so neither constant passing nor
        // constant suppression can satisfy the test.
        EXPECT_LT(iSuppressed, int(rCase.uBlocks * 9 / 2));
        EXPECT_EQ(rCase.bRealigns, aes.p->sRealigned > 0);
    }
}
}  // namespace
