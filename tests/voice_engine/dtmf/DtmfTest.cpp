// DTMF queues and the tone generator: bit-exact first samples, continuity across calls, and the
// tones' spectrum measured by numpy (tests/voice_engine/dtmf/dtmf_tones.py) against ITU-T Q.23.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/CommandOutput.h"
#include "voice_engine/dtmf/DTMFInbandQueue.h"
#include "voice_engine/dtmf/DTMFinband.h"
#include "voice_engine/dtmf/DTMFqueue.h"

namespace
{
// Runs one set of queue tests over two queue classes, then checks the tone generator against fixed
// samples, against itself across split calls, and by an outside spectrum measurement. The queues
// are filled and drained through the same four calls, with -1 standing for both a refused add and
// an empty read. A generator is initialised before its first generate call and keeps its phase
// from one call to the next. The last test leans on that: it builds tones from short blocks,
// writes them to temporary files, and compares what a Python script measures with a table of
// expected frequencies.
template <typename TQueue>
class DtmfQueue : public ::testing::Test
{
};

using QueueTypes = ::testing::Types<DTMFqueue, DTMFInbandQueue>;
TYPED_TEST_SUITE(DtmfQueue, QueueTypes);

TYPED_TEST(DtmfQueue, GivesEntriesBackOldestFirst)
{
    TypeParam queue;
    // Start values other than zero, so that an empty read which cleared its outputs would show.
    unsigned short usLength = 1;
    unsigned char ucLevel = 1;
    EXPECT_EQ(-1, queue.NextDTMF(&usLength, &ucLevel));
    EXPECT_EQ(1, usLength) << "nothing written for an empty queue";
    EXPECT_FALSE(queue.PendingDTMF());
    EXPECT_EQ(0, queue.AddDTMF(5, 100, 10));
    EXPECT_EQ(0, queue.AddDTMF(11, 200, 20));
    // 65535 is the top of unsigned short, so a length kept in fewer bits would come back changed.
    EXPECT_EQ(0, queue.AddDTMF(15, 65535, 36));
    EXPECT_TRUE(queue.PendingDTMF());
    const struct
    {
        int nKey;
        unsigned short usLength;
        unsigned char ucLevel;
    } kEXPECTED[] = {{5, 100, 10}, {11, 200, 20}, {15, 65535, 36}};
    for (const auto& rExpected : kEXPECTED)
    {
        EXPECT_EQ(rExpected.nKey, queue.NextDTMF(&usLength, &ucLevel));
        EXPECT_EQ(rExpected.usLength, usLength);
        EXPECT_EQ(rExpected.ucLevel, ucLevel);
    }
    EXPECT_EQ(-1, queue.NextDTMF(&usLength, &ucLevel));
}

TYPED_TEST(DtmfQueue, HoldsTwentyEntries)
{
    TypeParam queue;
    for (int i = 0; i < 20; ++i)
    {
        // Keys repeat after 16 entries but lengths do not: entries 1 and 17 both have key 1, and
        // only the length tells them apart.
        ASSERT_EQ(0, queue.AddDTMF(static_cast<unsigned char>(i % 16), static_cast<unsigned short>(i), 0));
    }
    // The 21st entry is refused; the drain below shows that it neither replaced the oldest entry
    // nor joined the end.
    EXPECT_EQ(-1, queue.AddDTMF(1, 1, 1));
    unsigned short usLength = 0;
    unsigned char ucLevel = 0;
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(i % 16, queue.NextDTMF(&usLength, &ucLevel));
        EXPECT_EQ(i, usLength);
    }
    EXPECT_EQ(-1, queue.NextDTMF(&usLength, &ucLevel));
}

// NextDTMF returns the key itself or -1 for empty. In a signed char 255 turns into -1 and 128 into
// -128, so 127 is the highest key taken.
TYPED_TEST(DtmfQueue, RefusesKeysThatWouldReadBackAsEmpty)
{
    TypeParam queue;
    EXPECT_EQ(-1, queue.AddDTMF(128, 100, 0));
    EXPECT_EQ(-1, queue.AddDTMF(255, 100, 0));
    EXPECT_FALSE(queue.PendingDTMF());
    EXPECT_EQ(0, queue.AddDTMF(127, 100, 0));
    unsigned short usLength = 0;
    unsigned char ucLevel = 0;
    EXPECT_EQ(127, queue.NextDTMF(&usLength, &ucLevel));
}

TYPED_TEST(DtmfQueue, ResetDropsEveryEntry)
{
    TypeParam queue;
    // Two entries, so that a reset which removed just one would be noticed.
    queue.AddDTMF(1, 100, 0);
    queue.AddDTMF(2, 100, 0);
    queue.ResetDTMF();
    EXPECT_FALSE(queue.PendingDTMF());
    unsigned short usLength = 0;
    unsigned char ucLevel = 0;
    EXPECT_EQ(-1, queue.NextDTMF(&usLength, &ucLevel));
}

// Uses a new generator per call, so the samples start from the initial phase. sSamples must not be
// negative here, because it also sizes the vector.
std::vector<int16_t> Generate(int16_t sKey, int16_t sLevel, int16_t sSamples, int16_t sFs)
{
    DTMFinband generator;
    generator.DTMFFIX_DAVU_Init();
    std::vector<int16_t> vec(static_cast<size_t>(sSamples));
    EXPECT_EQ(0, generator.DTMFFIX_DAVU_generate(vec.data(), sKey, sLevel, sSamples, sFs));
    return vec;
}

TEST(DTMFinband, FirstSamplesAreBitExact)
{
    // Compared without tolerance: a change in rounding or start state that alters one of these
    // samples fails, even if nobody could hear it. Just 8000 Hz is pinned this way.
    EXPECT_EQ((std::vector<int16_t>{-20485, -24621, -10976, 6498, 12554}), Generate(5, 0, 5, 8000));
    EXPECT_EQ((std::vector<int16_t>{-19065, -25421, -16042, 561}), Generate(1, 0, 4, 8000));
}

TEST(DTMFinband, ConsecutiveCallsContinueTheTonesUntilReInit)
{
    for (int16_t sFs : {8000, 16000, 32000})
    {
        const std::vector<int16_t> vecWhole = Generate(9, 3, 160, sFs);
        DTMFinband generator;
        generator.DTMFFIX_DAVU_Init();
        std::vector<int16_t> vecParts(160);
        ASSERT_EQ(0, generator.DTMFFIX_DAVU_generate(vecParts.data(), 9, 3, 80, sFs));
        ASSERT_EQ(0, generator.DTMFFIX_DAVU_generate(vecParts.data() + 80, 9, 3, 80, sFs));
        EXPECT_EQ(vecWhole, vecParts) << sFs;
        // The generator now stands 160 samples into the tones. After ReInit it must give samples 0
        // to 79 again, not carry on from 160.
        generator.DTMFFIX_DAVU_ReInit();
        std::vector<int16_t> vecRestart(80);
        ASSERT_EQ(0, generator.DTMFFIX_DAVU_generate(vecRestart.data(), 9, 3, 80, sFs));
        EXPECT_EQ(std::vector<int16_t>(vecWhole.begin(), vecWhole.begin() + 80), vecRestart) << sFs;
    }
}

TEST(DTMFinband, RefusesWhatItCannotGenerateAndWritesNothing)
{
    DTMFinband generator;
    generator.DTMFFIX_DAVU_Init();
    // Each row spoils one argument and keeps the others valid. Keys 16 and -1 lie just outside 0
    // to 15, levels 37 and -1 just outside 0 to 36. 44000 does not fit int16_t and arrives as
    // 44000 - 65536 = -21536.
    const struct
    {
        int16_t sKey, sLevel, sSamples, sFs;
    } kREFUSED[] = {{5, 0, 80, static_cast<int16_t>(44000)},
                    {5, 0, 80, 0},
                    {5, 0, 80, 11025},
                    {16, 0, 80, 8000},
                    {-1, 0, 80, 8000},
                    {5, 37, 80, 8000},
                    {5, -1, 80, 8000},
                    {5, 0, -1, 8000}};
    for (const auto& rCase : kREFUSED)
    {
        // The fill value reveals a call that writes silence or part of a tone before it refuses.
        std::vector<int16_t> vec(80, 1234);
        EXPECT_EQ(-1, generator.DTMFFIX_DAVU_generate(vec.data(), rCase.sKey, rCase.sLevel, rCase.sSamples, rCase.sFs));
        EXPECT_EQ(std::vector<int16_t>(80, 1234), vec);
    }
}

// ITU-T Q.23: rows 697, 770, 852, 941 Hz; columns 1209, 1336, 1477, 1633 Hz; keys as RFC 4733.
struct SKeyTones
{
    double dRow;
    double dColumn;
};
// Indexed by key: 0 to 9 are the digits, 10 is star, 11 is hash, 12 to 15 are A to D. Key 5 gives
// 770 and 1336 Hz.
const SKeyTones kQ23[16] = {{941, 1336}, {697, 1209}, {697, 1336}, {697, 1477}, {770, 1209}, {770, 1336},
                            {770, 1477}, {852, 1209}, {852, 1336}, {852, 1477}, {941, 1209}, {941, 1477},
                            {697, 1633}, {770, 1633}, {852, 1633}, {941, 1633}};

std::string RunCommand(const std::string& strCommand)
{
    return test_support::CheckedCommandOutput(strCommand);
}

TEST(DTMFinband, EveryKeyAtEveryRateHoldsExactlyItsTwoTonesAtTheirLevels)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char szDir[] = "/tmp/ve_dtmf_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szDir));
    const std::string strManifest = std::string(szDir) + "/tones.txt";
    const std::string strSamples = std::string(szDir) + "/tones.pcm";
    FILE* pManifest = fopen(strManifest.c_str(), "w");
    FILE* pSamples = fopen(strSamples.c_str(), "wb");
    ASSERT_TRUE(pManifest != nullptr && pSamples != nullptr);
    for (int16_t sFs : {8000, 16000, 32000})
    {
        // The level depends on the rate too, so a key is tried at different attenuations: key 5
        // gets 36 at 8000 Hz, 37 % 37 = 0 at 16000 and 39 % 37 = 2 at 32000.
        for (int16_t sKey = 0; sKey < 16; ++sKey)
        {
            // 100 ms, as a digit is sent, made in 10 ms blocks; attenuations across 0 to 36 dB.
            const int16_t sLevel = static_cast<int16_t>((sKey * 7 + sFs / 8000) % 37);
            const int16_t sBlock = static_cast<int16_t>(sFs / 100);
            DTMFinband generator;
            generator.DTMFFIX_DAVU_Init();
            std::vector<int16_t> vecTone(static_cast<size_t>(sBlock) * 10);
            for (int i = 0; i < 10; ++i)
            {
                // A phase jump between blocks would spread energy outside the two tones and raise
                // the residual checked below.
                ASSERT_EQ(0, generator.DTMFFIX_DAVU_generate(vecTone.data() + i * sBlock, sKey, sLevel, sBlock, sFs));
            }
            // The tones lie back to back in one sample file, so the sample count is needed to find
            // where each ends.
            fprintf(pManifest, "%d %d %d %zu\n", sFs, sKey, sLevel, vecTone.size());
            fwrite(vecTone.data(), sizeof(int16_t), vecTone.size(), pSamples);
        }
    }
    // Closing flushes the buffered output, which must reach the files before the script reads
    // them.
    fclose(pManifest);
    fclose(pSamples);
    std::istringstream results(
        RunCommand("/usr/bin/python3 " KV_TEST_SOURCE_DIR "/dtmf_tones.py " + strManifest + " " + strSamples));
    // The script's output is already held in a string. rmdir needs an empty directory, so both
    // files go first.
    unlink(strManifest.c_str());
    unlink(strSamples.c_str());
    rmdir(szDir);
    int nTones = 0;
    int nFs, nKey, nLevel;
    double dLow, dHigh, dLowAmplitude, dHighAmplitude, dResidual;
    // Stops at the first line that does not parse as eight numbers; the count after the loop turns
    // short output into a failure.
    while (results >> nFs >> nKey >> nLevel >> dLow >> dHigh >> dLowAmplitude >> dHighAmplitude >> dResidual)
    {
        ++nTones;
        const SKeyTones& rTones = kQ23[nKey];
        const std::string strTone = std::to_string(nFs) + " Hz key " + std::to_string(nKey);
        // For 697 Hz the margin is about 10.5 Hz, far less than the 73 Hz to the next row, so a
        // neighbouring tone cannot pass.
        EXPECT_NEAR(rTones.dRow, dLow, rTones.dRow * 0.015) << strTone;
        EXPECT_NEAR(rTones.dColumn, dHigh, rTones.dColumn * 0.015) << strTone;
        EXPECT_LT(dResidual, 0.02) << strTone << ": more than the two tones";
        // The row tone is expected 3 dB below the column tone, an amplitude ratio of about 0.71.
        EXPECT_NEAR(-3.0, 20 * log10(dLowAmplitude / dHighAmplitude), 0.3) << strTone;
        // 16141 is the column tone's expected amplitude at level 0. Each 20 dB divides it by ten,
        // so level 20 gives about 1614 and level 36 about 256.
        const double dExpectedLevel = 16141 * pow(10.0, -nLevel / 20.0);
        EXPECT_NEAR(0.0, 20 * log10(dHighAmplitude / dExpectedLevel), 0.3) << strTone << " at -" << nLevel << " dB";
    }
    // Three rates times sixteen keys.
    EXPECT_EQ(48, nTones);
}
}  // namespace
