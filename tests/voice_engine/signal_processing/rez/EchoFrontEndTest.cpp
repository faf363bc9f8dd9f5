// Echo control inside the front end: mode switches, far blocks reaching the selected stage, the
// suppressor on a room echo, and random call orders, delays, rates and modes.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "EchoTestSupport.h"
#include "voice_engine/signal_processing/rez/aecm.h"
#include "voice_engine/signal_processing/rez/aecm_core.h"
#include "voice_engine/signal_processing/rez/aes.h"
#include "voice_engine/signal_processing/rez/aes_core.h"
#include "voice_engine/signal_processing/rez/voice_quality.h"
#include "voice_engine/signal_processing/rez/vqe_instance.h"

using namespace reztest;

namespace
{
// Feeds the front end 10 ms far blocks through ProcessRender and near blocks through
// ProcessCapture, and checks return codes, the state of the two echo stages and the sound that
// comes out. Mobile and Suppressor look into the instance at the stage used by mode 3 and the one
// used by mode 2. The early tests fix what a mode switch resets and which stage a far block
// reaches. The random ones mix call orders, delays, rates and modes, and the last one measures
// echo and near speech over a synthetic room.
const AECMOBFIX_DAVU_inst* Mobile(const VEROVAV_inst* p)
{
    return static_cast<const AECMOBFIX_DAVU_inst*>(p->echo.pMobile);
}

const AESFIX_DAVU_inst* Suppressor(const VEROVAV_inst* p)
{
    return static_cast<const AESFIX_DAVU_inst*>(p->echo.pSuppressor);
}

// Processes one block in place, so the caller's samples are replaced by the output. The level and
// voice flag are required arguments here, but their results are dropped.
int32_t Capture(VEROVAV_inst* p, std::vector<int16_t>& rvec, uint16_t uDelay)
{
    uint16_t uLevel = 128;
    uint8_t uVad = 1;
    return VEROVAV_ProcessCapture(p, rvec.data(), uint16_t(rvec.size()), uDelay, 0, &uLevel, &uVad);
}

// Uniform noise up to 12000 either way; the same count and seed give the same block again.
std::vector<int16_t> Loud(size_t uCount, uint32_t uSeed)
{
    std::mt19937 gen{uSeed};
    std::uniform_int_distribution<int> dist(-12000, 12000);
    std::vector<int16_t> vec(uCount);
    for (int16_t& r : vec)
    {
        r = int16_t(dist(gen));
    }
    return vec;
}

TEST(EchoFrontEnd, SwitchingModesReinitialisesTheStage)
{
    for (int32_t iRate : {8000, 16000})
    {
        SCOPED_TRACE(iRate);
        // Samples in 10 ms: 80 or 160.
        const size_t uN = size_t(iRate / 100);
        FrontEndPtr p = MakeEchoFrontEnd(iRate, 3);
        for (uint32_t b = 0; b < 20; ++b)
        {
            std::vector<int16_t> vecFar = Loud(uN, b), vecNear = Loud(uN, b + 100);
            ASSERT_EQ(0, VEROVAV_ProcessRender(p.get(), vecFar.data(), uint16_t(uN)));
            ASSERT_EQ(0, Capture(p.get(), vecNear, 50));
        }
        // The stage must have left its startup phase first, or the check after the switch would
        // prove nothing.
        ASSERT_EQ(0, Mobile(p.get())->iStartup);
        // Going to mode 2 and back is what has to restart the mobile stage.
        ASSERT_EQ(0, VEROVAV_SetEcMode(p.get(), 1, 2));
        ASSERT_EQ(0, VEROVAV_SetEcMode(p.get(), 1, 3));
        EXPECT_EQ(1, Mobile(p.get())->iStartup);
        std::vector<int16_t> vecNear = Loud(uN, 7);
        ASSERT_EQ(0, Capture(p.get(), vecNear, 50));
        // The first capture after the switch counts as startup block one, so the old count was
        // cleared as well.
        EXPECT_EQ(1, Mobile(p.get())->sStartupBlocks);

        // The suppressor forgets its level and far history.
        ASSERT_EQ(0, VEROVAV_SetEcMode(p.get(), 1, 2));
        for (uint32_t b = 0; b < 15; ++b)
        {
            // A loud far end over a silent near end gives the suppressor reason to raise its
            // level.
            std::vector<int16_t> vecFar = Loud(uN, b), vecQuiet(uN, 0);
            ASSERT_EQ(0, VEROVAV_ProcessRender(p.get(), vecFar.data(), uint16_t(uN)));
            ASSERT_EQ(0, Capture(p.get(), vecQuiet, 100));
        }
        EXPECT_GT(Suppressor(p.get())->sLevel, 0);
        // Mode 2 is already active; setting it again must reset the stage all the same.
        ASSERT_EQ(0, VEROVAV_SetEcMode(p.get(), 1, 2));
        EXPECT_EQ(0, Suppressor(p.get())->sLevel);
        // 400 is the sum's value after a reset; the next test relies on it as the mark for no far
        // signal.
        EXPECT_EQ(400, Suppressor(p.get())->iFarSum);
    }
}

TEST(EchoFrontEnd, RenderBlocksReachTheSelectedStage)
{
    for (int32_t iRate : {8000, 16000})
    {
        for (int32_t iMode : {2, 3})
        {
            SCOPED_TRACE(::testing::Message() << iRate << " Hz, mode " << iMode);
            const size_t uN = size_t(iRate / 100);
            FrontEndPtr p = MakeEchoFrontEnd(iRate, iMode);
            std::vector<int16_t> vecFar = Loud(uN, 3);
            ASSERT_EQ(0, VEROVAV_ProcessRender(p.get(), vecFar.data(), uint16_t(uN)));
            // Only mode 3 queues the block's samples for the mobile stage; in mode 2 its buffer
            // stays empty.
            EXPECT_EQ(iMode == 3 ? int32_t(uN) : 0, AECMOBFIX_DAVU_getBufSize(Mobile(p.get())->pFarBuffer));
            EXPECT_EQ(iMode == 2, Suppressor(p.get())->iFarSum > 400);
            // Echo control off: nothing reaches either stage.
            ASSERT_EQ(0, VEROVAV_SetEcMode(p.get(), 0, 0));
            ASSERT_EQ(0, VEROVAV_ProcessRender(p.get(), vecFar.data(), uint16_t(uN)));
            // The count from the first block stays as it was: a second delivery would double it,
            // and switching off does not clear it.
            EXPECT_EQ(iMode == 3 ? int32_t(uN) : 0, AECMOBFIX_DAVU_getBufSize(Mobile(p.get())->pFarBuffer));
        }
    }
}

// Random bursts of renders and captures, delays of 0 to 600 ms, rate and mode switches.
TEST(EchoFrontEnd, SurvivesRandomDelaysBurstsRatesAndModes)
{
    std::mt19937 gen{68};
    FrontEndPtr p = MakeEchoFrontEnd(8000, 3);
    int32_t iRate = 8000;
    for (int iRound = 0; iRound < 120; ++iRound)
    {
        const size_t uN = size_t(iRate / 100);
        // Zero to ten of each, drawn separately, so far blocks pile up in some rounds and run
        // short in others.
        const int nRenders = int(gen() % 11), nCaptures = int(gen() % 11);
        for (int i = 0; i < nRenders; ++i)
        {
            std::vector<int16_t> vec = Loud(uN, gen());
            ASSERT_EQ(0, VEROVAV_ProcessRender(p.get(), vec.data(), uint16_t(uN)));
        }
        for (int i = 0; i < nCaptures; ++i)
        {
            std::vector<int16_t> vec = Loud(uN, gen());
            const uint16_t uDelay = uint16_t(gen() % 601);
            // A delay above 500 ms answers -1 and leaves the clamp error, yet the calls after it
            // must go on working.
            ASSERT_EQ(uDelay > 500 ? -1 : 0, Capture(p.get(), vec, uDelay));
            int32_t iError = 0;
            VEROVAV_GetLastError(p.get(), &iError);
            // The error is compared only after a failing call; otherwise both sides are 0.
            ASSERT_EQ(uDelay > 500 ? VEROVAV_ERR_DELAY_CLAMPED : 0, uDelay > 500 ? iError : 0);
        }
        switch (gen() % 4)
        {
        case 0:
            // The block size follows the new rate at the top of the next round.
            iRate = iRate == 8000 ? 16000 : 8000;
            ASSERT_EQ(0, VEROVAV_Reset(p.get(), iRate, 48000));
            break;
        case 1: ASSERT_EQ(0, VEROVAV_SetEcMode(p.get(), 1, 2 + int32_t(gen() % 2))); break;
        case 2:
            // Packs three settings into one word: 0 to 2 in the low byte, a flag at bit 8, and 1
            // to 31 from bit 16. For 2, 1 and 16 that is 0x100102.
            ASSERT_EQ(0, VEROVAV_SetAesConfig(p.get(), (gen() % 3) | ((gen() % 2) << 8) | ((1 + gen() % 31) << 16)));
            break;
        default: break;
        }
    }
}

// The suppressor's far history is read only inside its 1000 entries whatever delays and call
// orders arrive, at either rate and in either transition mode.
TEST(EchoFrontEnd, SuppressorPositionsStayInsideTheHistory)
{
    std::mt19937 gen{123};
    AESFIX_DAVU_inst* p = nullptr;
    ASSERT_EQ(0, AESFIX_DAVU_API_create(&p));
    for (int iRound = 0; iRound < 400; ++iRound)
    {
        // Round 0 initialises before the first block, which the calls need; later ones restart
        // from whatever positions were reached.
        if (iRound % 50 == 0)
        {
            // The result is not checked, because some of these delays answer with a nonzero code
            // although the instance is initialised.
            AESFIX_DAVU_API_init(&p, int16_t(gen() % 400), int16_t(gen() % 3), int16_t(gen() % 2), int16_t(gen() % 2));
        }
        // The bandwidth changes between rounds without a new init, so the positions have to
        // survive that too.
        const int16_t sWide = int16_t(gen() % 2);
        const size_t uN = sWide ? 160 : 80;
        const int nFar = int(gen() % 11), nNear = int(gen() % 11);
        for (int i = 0; i < nFar; ++i)
        {
            std::vector<int16_t> vec = Loud(uN, gen());
            ASSERT_EQ(0, AESFIX_DAVU_API_FE(&p, vec.data(), sWide));
        }
        for (int i = 0; i < nNear; ++i)
        {
            std::vector<int16_t> vec = Loud(uN, gen()), vecOut(uN);
            // Runs from -50 to 649 ms, beyond both ends of the usable range.
            const int32_t iDelay = int32_t(gen() % 700) - 50;
            ASSERT_EQ(0, AESFIX_DAVU_API_NE(&p, vec.data(), vecOut.data(), sWide, iDelay));
        }
        // Both positions index the history directly, so the valid range ends one below its size.
        ASSERT_GE(p->sRead, 0);
        ASSERT_LT(p->sRead, kAesHistory);
        ASSERT_GE(p->sWrite, 0);
        ASSERT_LT(p->sWrite, kAesHistory);
    }
    AESFIX_DAVU_API_free(&p);
}

TEST(EchoFrontEnd, SuppressorRemovesRoomEchoAndPassesTheNearTalker)
{
    for (int32_t iRate : {8000, 16000})
    {
        SCOPED_TRACE(iRate);
        const EchoScene scene = MakeEchoScene(iRate, 100, 150, "split", 69);
        FrontEndPtr p = MakeEchoFrontEnd(iRate, 2);
        const Samples vecOut = ProcessBlocks(scene.vecMic, iRate, [&](const int16_t* psIn, int16_t* psOut) {
            const size_t uN = size_t(iRate / 100);
            // The block's place in the scene comes from its address, so psIn must point into
            // vecMic itself and not into a copy.
            const size_t uAt = size_t(psIn - scene.vecMic.data());
            // The far block goes in before the capture of the same 10 ms, as its echo can only
            // follow it.
            EXPECT_EQ(0, VEROVAV_ProcessRender(p.get(), scene.vecFar.data() + uAt, uint16_t(uN)));
            // Capture overwrites its block, and the scene is needed intact for the ratios below.
            std::vector<int16_t> vec(psIn, psIn + uN);
            EXPECT_EQ(0, Capture(p.get(), vec, 100));
            std::copy(vec.begin(), vec.end(), psOut);
        });
        const std::vector<int> vecEcho = SpeechLabels(scene.vecEcho, iRate, 10);
        const std::vector<int> vecNear = SpeechLabels(scene.vecNear, iRate, 10);
        const double dErle = SegmentRatioDb(scene.vecMic, vecOut, iRate, 2.0, 7.0, vecEcho);
        const double dNearLoss = SegmentRatioDb(scene.vecMic, vecOut, iRate, 8.0, 9.9, vecNear);
        // Ten dB means a tenth of the power may remain, while the near talker may change by at
        // most 1 dB.
        EXPECT_GE(dErle, 10.0);
        EXPECT_NEAR(dNearLoss, 0.0, 1.0);
    }
}
}  // namespace
