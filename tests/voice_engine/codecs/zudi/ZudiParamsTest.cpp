// Parameter coding: every field decodes to the value the encoder quantised it to, random and at
// its clamps, with the set and threshold switches the fields have; plus the fixed-point helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "voice_engine/codecs/zudi/zudi_bwe.h"
#include "voice_engine/codecs/zudi/zudi_params.h"
#include "voice_engine/codecs/zudi/zudi_tables.h"

namespace
{
// A finished writer as a receiver holds it: its bytes, then zero words for the look-ahead.
struct Payload
{
    std::vector<uint16_t> vecWords;
    int iLength = 0;
};

// Ends the stream and copies the writer's words into the form a decoder is handed. The length
// stays in bytes, because the decode calls report bytes and the tests compare the two.
Payload Finish(zudifix_bitstream_writer* pW)
{
    Payload p;
    p.iLength = ZUDIFIX_DAVU_encTerminate(pW);
    EXPECT_GT(p.iLength, 0);
    // Rounds up to whole words, so a stream of 5 bytes takes 3.
    p.vecWords.assign(pW->stream, pW->stream + (p.iLength + 1) / 2);
    // With an odd length, only the high byte of the last word belongs to the payload. Clearing the
    // low byte keeps left-over writer bits from reaching the reader.
    if (p.iLength & 1)
    {
        p.vecWords.back() &= 0xFF00;
    }
    p.vecWords.resize(p.vecWords.size() + ZUDIFIX_READER_PAD_WORDS, 0);
    return p;
}

zudifix_bitstream_writer NewWriter()
{
    zudifix_bitstream_writer w;
    ZUDIFIX_DAVU_resetWriter(&w);
    return w;
}

// Starts a reader at the first word. The size handed over counts the padding words too, and p is
// kept as a named local in each test until decoding has ended.
zudifix_bitstream_reader ReaderOf(const Payload& p)
{
    zudifix_bitstream_reader r;
    ZUDIFIX_DAVU_resetReader(&r, p.vecWords.data(), (uint16_t)p.vecWords.size());
    return r;
}
}  // namespace

TEST(ZudiParams, FrameLengthRoundTripsAndRefusesOthers)
{
    for (const int16_t sSamples : {480, 960})
    {
        zudifix_bitstream_writer w = NewWriter();
        ASSERT_EQ(0, DAVU_ZUDIFIX_encode_FrameLen(sSamples, &w));
        const Payload p = Finish(&w);
        zudifix_bitstream_reader r = ReaderOf(p);
        int16_t sGot = 0;
        // The final decode call of a stream returns the bytes used, so equality with the encoder's
        // length shows that nothing is left over or missing.
        EXPECT_EQ(p.iLength, DAVU_ZUDIFIX_decode_FrameLen(&r, &sGot));
        EXPECT_EQ(sSamples, sGot);
    }
    zudifix_bitstream_writer w = NewWriter();
    // The same writer codes symbol 0 next, so the refusal must leave nothing in the stream ahead
    // of it.
    EXPECT_EQ(-6430, DAVU_ZUDIFIX_encode_FrameLen(720, &w));
    // Symbol 0 is never sent: it decodes as another length.
    const int16_t sZero = 0;
    const uint16_t* const apCdf[1] = {DAVU_ZUDIFIX_Frame_Length_cdf};
    // Goes straight to the histogram coder, since the frame length encoder is given sample counts
    // and not symbols.
    ASSERT_EQ(0, ZUDIFIX_DAVU_encHistMulti(&w, &sZero, apCdf, 1));
    const Payload p = Finish(&w);
    zudifix_bitstream_reader r = ReaderOf(p);
    int16_t sGot = 0;
    EXPECT_EQ(-6630, DAVU_ZUDIFIX_decode_FrameLen(&r, &sGot));
    const uint16_t auNothing[1] = {0};
    // One zero word and no padding: a stream that is too short must give its own error, -6640, and
    // not the -6630 of an unassigned symbol.
    ZUDIFIX_DAVU_resetReader(&r, auNothing, 1);
    EXPECT_EQ(-6640, DAVU_ZUDIFIX_decode_FrameLen(&r, &sGot));
}

TEST(ZudiParams, PitchGainsAndLagsDecodeToTheQuantisedValues)
{
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> gain(-500, 4500);  // past both clamps of the transform
    std::uniform_int_distribution<int> lag(1000, 20000);
    for (int i = 0; i < 3000; ++i)
    {
        int16_t asGains[4];
        int16_t asLags[4];
        for (int k = 0; k < 4; ++k)
        {
            asGains[k] = (int16_t)gain(rng);
            // Every seventh round sends all four lags at the 16-bit maximum, which drives the lag
            // quantiser to its upper limit. Round 0, and then every 35th, combines this with the
            // equal gains set below.
            asLags[k] = (int16_t)(i % 7 == 0 ? 32767 : lag(rng));
        }
        if (i % 5 == 0)
        {
            asGains[1] = asGains[2] = asGains[3] = asGains[0];
        }
        zudifix_bitstream_writer w = NewWriter();
        // The coder overwrites asGains with the quantised gains, and the lag coder must be given
        // those. The decoder picks its lag set from decoded gains, so passing the raw ones could
        // choose another set and lose the match.
        ASSERT_EQ(0, DAVU_ZUDIFIX_code_PitchGain(asGains, &w));
        ASSERT_EQ(0, DAVU_ZUDIFIX_code_PitchLag(asLags, asGains, &w));
        const Payload p = Finish(&w);
        zudifix_bitstream_reader r = ReaderOf(p);
        int16_t asGotGains[4];
        int16_t asGotLags[4];
        // Gains come first in the stream. This call only has to succeed, as the full byte count is
        // checked after the lags, which are the last field.
        ASSERT_GE(DAVU_ZUDIFIX_decode_PitchGain(&r, asGotGains), 0);
        ASSERT_EQ(p.iLength, DAVU_ZUDIFIX_decode_PitchLag(&r, asGotGains, asGotLags));
        // Both sides are compared after quantisation: the encoder's arrays were rewritten in
        // place, so equality has to be exact and needs no tolerance.
        ASSERT_EQ(0, memcmp(asGains, asGotGains, sizeof(asGains))) << i;
        ASSERT_EQ(0, memcmp(asLags, asGotLags, sizeof(asLags))) << i;
        for (int k = 0; k < 4; ++k)
        {
            // The drawn gains ran from -500 to 4500, so this holds only because quantising pulls
            // them into 0 to 1843.
            EXPECT_LE(asGains[k], 1843);
            EXPECT_GE(asGains[k], 0);
        }
    }
}

TEST(ZudiParams, EqualPitchGainsUseOnlyTheFirstCoefficient)
{
    for (const int16_t sGain : {0, 700, 1500, 3000})
    {
        int16_t asGains[4] = {sGain, sGain, sGain, sGain};
        zudifix_bitstream_writer w = NewWriter();
        ASSERT_EQ(0, DAVU_ZUDIFIX_code_PitchGain(asGains, &w));
        // The index has the middle values of the second and third coefficients (2 and 1).
        int iFound = -1;
        for (int idx = 0; idx < 144; ++idx)
        {
            // The index is 18 * first + 3 * second + third. With second = 2 and third = 1 the
            // remainder modulo 18 is 7, so a first coefficient of 3 gives 61. All four tables must
            // hold the coded gains at such an index.
            if (ZUDIFIX_DAVU_pitchGain2[idx] == asGains[1] && ZUDIFIX_DAVU_pitchGain3[idx] == asGains[2] &&
                ZUDIFIX_DAVU_pitchGain4[idx] == asGains[3] && ZUDIFIX_DAVU_pitchGain1[idx] == asGains[0] &&
                idx % 18 == 7)
            {
                iFound = idx;
            }
        }
        EXPECT_NE(-1, iFound) << sGain;
    }
}

TEST(ZudiParams, PitchGainIndexPastTheTablesIsRefused)
{
    // A value above every cell of the 144 symbols: the padded cdf lets bisection reach past them.
    const uint16_t auWords[6] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    zudifix_bitstream_reader r;
    ZUDIFIX_DAVU_resetReader(&r, auWords, 6);
    int16_t asGains[4];
    EXPECT_EQ(-6660, DAVU_ZUDIFIX_decode_PitchGain(&r, asGains));
}

TEST(ZudiParams, LagSetsSwitchAtTheMeanGainThresholds)
{
    // Equal lags of 5040 (Q7) at mean gains on both sides of each threshold: each set has its own
    // trained reconstruction, so the lag changes across a threshold and not inside a set; every
    // set keeps it within a lower-band sample, and the decoder agrees to the bit.
    const int16_t asMeans[] = {819, 820, 1638, 1639};
    int16_t asFirst[4];
    for (int i = 0; i < 4; ++i)
    {
        const int16_t sMean = asMeans[i];
        // Four equal gains make the mean exactly sMean. They are not coded into the stream:
        // encoder and decoder are both handed this same array.
        const int16_t asGains[4] = {sMean, sMean, sMean, sMean};
        int16_t asLags[4] = {5040, 5040, 5040, 5040};
        zudifix_bitstream_writer w = NewWriter();
        ASSERT_EQ(0, DAVU_ZUDIFIX_code_PitchLag(asLags, asGains, &w));
        // In Q7 one sample is 128, so the requested lag is 5040 / 128 = 39.375 samples and the
        // quantised one may be at most one sample away.
        EXPECT_NEAR(5040, asLags[0], 128) << sMean;
        asFirst[i] = asLags[0];
        const Payload p = Finish(&w);
        zudifix_bitstream_reader r = ReaderOf(p);
        int16_t asGot[4];
        EXPECT_EQ(p.iLength, DAVU_ZUDIFIX_decode_PitchLag(&r, asGains, asGot));
        EXPECT_EQ(0, memcmp(asLags, asGot, sizeof(asGot)));
    }
    // Entries 1 and 2 (means 820 and 1638) share the middle set, while 819 and 1639 fall in the
    // sets on either side.
    EXPECT_NE(asFirst[0], asFirst[1]);
    EXPECT_EQ(asFirst[1], asFirst[2]);
    EXPECT_NE(asFirst[2], asFirst[3]);
}

TEST(ZudiParams, LpcDecodesToTheEncodersQuantisedEnvelope)
{
    std::mt19937 rng(2);
    for (int i = 0; i < 300; ++i)
    {
        // Six subframes with 12 lower-band and 6 upper-band coefficients each, which gives 72 and
        // 36, and two gains per subframe.
        int16_t asLo[72];
        int16_t asHi[36];
        int32_t aiGains[12];
        // Every third round uses nearly the whole 16-bit range to reach the clamps; the others
        // stay within 20000.
        const int iSpread = i % 3 == 0 ? 32767 : 20000;
        std::uniform_int_distribution<int> coef(-iSpread, iSpread);
        for (auto& s : asLo)
        {
            s = (int16_t)coef(rng);
        }
        for (auto& s : asHi)
        {
            s = (int16_t)coef(rng);
        }
        for (auto& g : aiGains)
        {
            // The exponent is uniform, so small and large gains come up equally often. Values run
            // from 2 to about 1.32e9, which fits int32_t and is never zero.
            g = (int32_t)std::exp(std::uniform_real_distribution<double>(0.0, 21.0)(rng)) + 1;
        }
        zudifix_bitstream_writer w = NewWriter();
        zudifix_transcode_record rec;
        int16_t sModel = -1;
        int32_t iBits = 0;
        // Gains and both coefficient arrays are replaced by their quantised values, and the
        // comparisons below rely on that. The -1 put in sModel beforehand shows that the encoder
        // really sets the model.
        ASSERT_EQ(0, DAVU_ZUDIFIX_encode_LPC(aiGains, asLo, asHi, &sModel, &iBits, &w, &rec));
        EXPECT_EQ(0, sModel);
        EXPECT_GT(iBits, 0);
        const Payload p = Finish(&w);
        zudifix_bitstream_reader r = ReaderOf(p);
        int16_t asGotLo[72];
        int16_t asGotHi[36];
        int32_t aiGotGains[12];
        int16_t sGotModel = -1;
        ASSERT_EQ(p.iLength, DAVU_ZUDIFIX_decode_LPC(aiGotGains, asGotLo, asGotHi, &r, &sGotModel));
        EXPECT_EQ(0, sGotModel);
        ASSERT_EQ(0, memcmp(aiGains, aiGotGains, sizeof(aiGains))) << i;
        ASSERT_EQ(0, memcmp(asLo, asGotLo, sizeof(asLo))) << i;
        ASSERT_EQ(0, memcmp(asHi, asGotHi, sizeof(asHi))) << i;
    }
}

TEST(ZudiParams, GainRecodingFromTheSavedWriterGivesTheSameStream)
{
    std::mt19937 rng(3);
    int16_t asLo[72];
    int16_t asHi[36];
    int32_t aiGains[12];
    for (auto& s : asLo)
    {
        // The subtraction is unsigned and wraps, but the cast to 16 bits brings back the negative
        // value: a remainder of 5 becomes -19995.
        s = (int16_t)(rng() % 40000 - 20000);
    }
    for (auto& s : asHi)
    {
        s = (int16_t)(rng() % 40000 - 20000);
    }
    for (auto& g : aiGains)
    {
        g = (int32_t)(rng() % 1000000 + 1000);
    }
    int32_t aiOriginal[12];
    // The encoder is about to quantise aiGains in place. Recoding has to start from the same
    // unquantised input, so a copy is kept.
    memcpy(aiOriginal, aiGains, sizeof(aiGains));
    zudifix_bitstream_writer w = NewWriter();
    zudifix_transcode_record rec;
    int16_t sModel;
    int32_t iBits;
    ASSERT_EQ(0, DAVU_ZUDIFIX_encode_LPC(aiGains, asLo, asHi, &sModel, &iBits, &w, &rec));
    // A full copy of the writer after the first coding, taken before the restore below changes it.
    const zudifix_bitstream_writer first = w;
    // Restore the writer to just before the gains and code them again.
    w.interval = rec.interval;
    w.low = rec.low;
    w.word_index = rec.word_index;
    w.half_flag = rec.half_flag;
    // The word before the current one is restored too, since coding the gains may have altered it.
    // At index 0 there is no such word, and the write would fall before the array.
    if (rec.word_index > 0)
    {
        w.stream[rec.word_index - 1] = rec.words[0];
    }
    w.stream[rec.word_index] = rec.words[1];
    // Quantises aiOriginal in place as the first pass did with aiGains, so the two arrays must now
    // be equal.
    ASSERT_EQ(0, DAVU_ZUDIFIX_estcode_LPCGain(aiOriginal, &w));
    EXPECT_EQ(0, memcmp(aiGains, aiOriginal, sizeof(aiGains)));
    EXPECT_EQ(first.interval, w.interval);
    EXPECT_EQ(first.low, w.low);
    EXPECT_EQ(first.word_index, w.word_index);
    // The current word is included, hence the + 1. Words beyond it are not compared.
    EXPECT_EQ(0, memcmp(first.stream, w.stream, sizeof(uint16_t) * (w.word_index + 1)));
}

TEST(ZudiParams, OtherLpcModelsDecodeInsideTheirTables)
{
    // Every level of models 1 and 2, coded by hand: the top, bottom and a random index of each.
    std::mt19937 rng(4);
    for (int16_t sModel = 1; sModel <= 2; ++sModel)
    {
        for (int iPass = 0; iPass < 20; ++iPass)
        {
            int16_t asShape[108];
            int16_t asGain[12];
            for (int k = 0; k < 108; ++k)
            {
                // The tables hold 108 shape pointers per model (72 lower plus 36 upper), so those
                // of model 2 start at entry 216.
                const uint16_t* pCdf = DAVU_cdf_ptr_shape[108 * sModel + k];
                int n = 1;
                // A cdf ends at its first 65535, so n becomes the number of symbols: {0, 20000,
                // 65535} gives 2, with valid symbols 0 and 1. Entry 0 is only the lower bound, so
                // the count starts at 1.
                while (pCdf[n] != 65535)
                {
                    ++n;
                }
                asShape[k] = (int16_t)(iPass == 0 ? 0 : iPass == 1 ? n - 1 : (int)(rng() % n));
            }
            for (int k = 0; k < 12; ++k)
            {
                const uint16_t* pCdf = DAVU_cdf_ptr_gain_30[12 * sModel + k];
                int n = 1;
                while (pCdf[n] != 65535)
                {
                    ++n;
                }
                asGain[k] = (int16_t)(iPass == 0 ? 0 : iPass == 1 ? n - 1 : (int)(rng() % n));
            }
            zudifix_bitstream_writer w = NewWriter();
            const uint16_t* const apModel[1] = {DAVU_Model_cdf};
            // Model, shapes, gains: the stream must follow the order in which the decoder reads
            // them, because the model decides which cdfs apply to the rest.
            ASSERT_EQ(0, ZUDIFIX_DAVU_encHistMulti(&w, &sModel, apModel, 1));
            ASSERT_EQ(0, ZUDIFIX_DAVU_encHistMulti(&w, asShape, DAVU_cdf_ptr_shape + 108 * sModel, 108));
            ASSERT_EQ(0, ZUDIFIX_DAVU_encHistMulti(&w, asGain, DAVU_cdf_ptr_gain_30 + 12 * sModel, 12));
            const Payload p = Finish(&w);
            zudifix_bitstream_reader r = ReaderOf(p);
            int32_t aiLars[108];
            int32_t aiGains[12];
            int16_t sGot = -1;
            // Only the byte count and the model are checked. The streams were built from indices,
            // so there are no encoder values to compare the coefficients with.
            EXPECT_EQ(p.iLength, DAVU_ZUDIFIX_decode_LPCCoef(&r, aiLars, aiGains, &sGot));
            EXPECT_EQ(sModel, sGot);
        }
    }
}

TEST(ZudiParams, SpectrumDecodesToTheCodedLattice)
{
    std::mt19937 rng(5);
    int iCoded = 0;
    for (int i = 0; i < 300; ++i)
    {
        // Averages from 0 to 1399 fall on both sides of the dither switch at 613.
        const int16_t sAvg = (int16_t)(rng() % 1400);
        const int iAmp = 1 << (rng() % 14);
        int16_t asRe[240];
        int16_t asIm[240];
        for (int k = 0; k < 240; ++k)
        {
            // A falling spectrum with a few peaks.
            const double dEnv = iAmp * (1.0 + 3.0 * (k % 40 < 3)) / (1.0 + k / 60.0);
            asRe[k] = (int16_t)std::lround(std::normal_distribution<double>(0, dEnv)(rng));
            asIm[k] = (int16_t)std::lround(std::normal_distribution<double>(0, dEnv)(rng));
        }
        zudifix_bitstream_writer w = NewWriter();
        // Something before the spectrum, so the dither seed is not the fresh interval.
        const int16_t sBw = (int16_t)(rng() % 24);
        ASSERT_EQ(0, DAVU_ZUDIFIX_encode_ReceiveBW(&sBw, &w));
        // The interval has to be read here, after the bandwidth field and before the spectrum is
        // coded, because the dither is seeded from it and further coding changes it.
        const uint32_t uSeed = w.interval;
        int16_t asCoded[480];
        const int16_t sRes = DAVU_ZUDIFIX_encode_spec_coded(asRe, asIm, &w, sAvg, asCoded);
        // A spectrum the encoder turns down with -6440 is skipped and not counted. The count after
        // the loop makes sure such skips stay a minority.
        if (sRes == -6440)
        {
            continue;
        }
        ASSERT_EQ(0, sRes) << i;
        const Payload p = Finish(&w);
        zudifix_bitstream_reader r = ReaderOf(p);
        int16_t sGotBw;
        // The bandwidth must be read first, so that the reader reaches the spectrum with the
        // interval the writer had there and derives the same dither.
        ASSERT_GE(DAVU_ZUDIFIX_decode_SendBW(&r, &sGotBw), 0);
        int16_t asGotRe[240];
        int16_t asGotIm[240];
        int16_t asGot[480];
        ASSERT_EQ(p.iLength, DAVU_ZUDIFIX_decode_spec_coded(&r, asGotRe, asGotIm, sAvg, asGot)) << i;
        ASSERT_EQ(0, memcmp(asCoded, asGot, sizeof(asGot))) << i;
        int16_t asDither[480];
        DAVU_ZUDIFIX_generate_ditherQ7(asDither, uSeed, 480, sAvg);
        for (int k = 0; k < 480; ++k)
        {
            // Coded values are multiples of 128 less the dither: with a dither of 30 they can be
            // -158, -30, 98 or 226. Adding the dither back clears the low seven bits, for negative
            // values too.
            ASSERT_EQ(0, (asGot[k] + asDither[k]) & 127) << k;
        }
        ++iCoded;
    }
    EXPECT_GT(iCoded, 200);
}

TEST(ZudiParams, DitherAndOutputScalingSwitchOneApart)
{
    // Dither: pairs with one zero above 613, triples with one zero up to it.
    int16_t as613[480];
    int16_t as614[480];
    // Seed and length are the same in both calls, so any difference comes from the average gain
    // alone.
    DAVU_ZUDIFIX_generate_ditherQ7(as613, 12345, 480, 613);
    DAVU_ZUDIFIX_generate_ditherQ7(as614, 12345, 480, 614);
    for (int k = 0; k < 480; k += 2)
    {
        EXPECT_TRUE(as614[k] == 0 || as614[k + 1] == 0);
    }
    for (int k = 0; k < 480; k += 3)
    {
        EXPECT_TRUE(as613[k] == 0 || as613[k + 1] == 0 || as613[k + 2] == 0);
    }
    EXPECT_NE(0, memcmp(as613, as614, sizeof(as613)));

    // The same stream (sparse dither for both) read with 614 and 615: the same coefficients,
    // different output scales.
    int16_t asRe[240];
    int16_t asIm[240];
    for (int k = 0; k < 240; ++k)
    {
        asRe[k] = (int16_t)(300 - k);
        asIm[k] = (int16_t)(k - 90);
    }
    zudifix_bitstream_writer w = NewWriter();
    ASSERT_EQ(0, DAVU_ZUDIFIX_encode_spec(asRe, asIm, &w, 614));
    const Payload p = Finish(&w);
    int16_t asOut614[480];
    int16_t asOut615[480];
    int16_t asCoded614[480];
    int16_t asCoded615[480];
    zudifix_bitstream_reader r = ReaderOf(p);
    // Real and imaginary parts go into the two halves of one array, so a single comparison covers
    // both.
    ASSERT_EQ(p.iLength, DAVU_ZUDIFIX_decode_spec_coded(&r, asOut614, asOut614 + 240, 614, asCoded614));
    // A new reader starts again at the first word; the previous one has used up the payload.
    r = ReaderOf(p);
    ASSERT_EQ(p.iLength, DAVU_ZUDIFIX_decode_spec_coded(&r, asOut615, asOut615 + 240, 615, asCoded615));
    EXPECT_EQ(0, memcmp(asCoded614, asCoded615, sizeof(asCoded614)));
    EXPECT_NE(0, memcmp(asOut614, asOut615, sizeof(asOut614)));
}

TEST(ZudiParams, CosineTableIsTheClosedForm)
{
    for (int r = 0; r < 6; ++r)
    {
        for (int n = 0; n < 60; ++n)
        {
            // Row r holds the cosine of order r + 1 over 60 points, scaled by 512. The first entry
            // is 512 * cos(pi / 240) = 511.96, stored as 512.
            EXPECT_EQ(std::lround(512 * std::cos((r + 1) * M_PI * (n + 0.5) / 120)), ZUDIFIX_DAVU_cosine[60 * r + n])
                << r << " " << n;
        }
    }
}

TEST(ZudiParams, LogAndExpFollowTheNaturalOnes)
{
    // The log's mantissa is linear between powers of two; its offset centres that error, which
    // stays within 11 units.
    double dWorst = 0;
    // Steps of about 3 % visit each octave many times. The 64-bit type is needed because x * 33
    // passes 32 bits well before the loop ends.
    for (int64_t x = 1; x < (1LL << 31); x = x * 33 / 32 + 1)
    {
        // Input in Q17, result in Q8: 131072 stands for 1.0 and gives 0, while x = 1 gives about
        // -3017.
        const double dExact = 256.0 * std::log((double)x / 131072.0);
        EXPECT_NEAR(dExact, DAVU_ZUDIFIX_logq8((int32_t)x), 11.0) << x;
        dWorst = std::max(dWorst, std::fabs(dExact - DAVU_ZUDIFIX_logq8((int32_t)x)));
    }
    RecordProperty("logq8_worst_error", std::to_string(dWorst));
    // The power's mantissa is linear between powers of two too: at most about 6 % above.
    double dWorstRatio = 1;
    // The upper limit keeps the result in range: 2450 gives about 1.88e9, which still fits int32_t
    // with 6.5 % added.
    for (int v = -1500; v <= 2450; v += 7)
    {
        const double dExact = 131072.0 * std::exp(v / 256.0);
        const double dGot = DAVU_ZUDIFIX_expq17((int16_t)v);
        EXPECT_NEAR(dExact, dGot, dExact * 0.065) << v;
        // Takes the ratio in both directions, so a result that is too small counts as much as one
        // that is too large.
        dWorstRatio = std::max(dWorstRatio, std::max(dGot / dExact, dExact / dGot));
    }
    RecordProperty("expq17_worst_ratio", std::to_string(dWorstRatio));
}
