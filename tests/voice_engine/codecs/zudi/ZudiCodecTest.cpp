// The codec end to end: frame control and the interface's error contract, then speech through the
// encoder and decoder compared with the input sent through the band split and combiner alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "voice_engine/codecs/zudi/zudi_codec.h"
#include "voice_engine/codecs/zudi/zudi_transform.h"
#include "ZudiTestSupport.h"

namespace
{
using zudi_test::Speech;

// Owns one instance with both directions initialised, which lets a test decode its own packets
// without a second object. Copying is deleted because the destructor frees the instance, and two
// owners would free it twice. Mode 0 is the adaptive mode and mode 1 the one whose rate is set
// through the control call.
struct Codec
{
    ZUDI_FIX_DAVU_inst* pInst = nullptr;
    explicit Codec(int16_t sMode = 0)
    {
        EXPECT_EQ(0, ZUDI_FIX_DAVU_create(&pInst));
        EXPECT_EQ(0, ZUDI_FIX_DAVU_encoderinit(pInst, sMode));
        EXPECT_EQ(0, ZUDI_FIX_DAVU_decoderinit(pInst));
    }
    ~Codec() { ZUDI_FIX_DAVU_free(pInst); }
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
};

// The words are the whole buffer given to the encoder, while iLength counts payload bytes, so the
// valid part is (iLength + 1) / 2 words.
struct Packet
{
    std::vector<uint16_t> vecWords;
    int iLength = 0;
};

// Every packet the encoder gives for the samples (whole 10 ms blocks).
std::vector<Packet> EncodeAll(ZUDI_FIX_DAVU_inst* pInst, const std::vector<int16_t>& vecIn)
{
    std::vector<Packet> vecOut;
    for (size_t i = 0; i + 160 <= vecIn.size(); i += 160)
    {
        Packet p;
        p.vecWords.assign(ZUDIFIX_MAX_PAYLOAD_BYTES / 2 + 1, 0);
        p.iLength = ZUDI_FIX_DAVU_encode(pInst, &vecIn[i], p.vecWords.data());
        EXPECT_GE(p.iLength, 0) << ZUDI_FIX_DAVU_GetErrorCode(pInst);
        // Zero means the block was only buffered and the packet is still filling. Blocks left in
        // an unfinished packet at the end of the input yield nothing.
        if (p.iLength > 0)
        {
            vecOut.push_back(p);
        }
    }
    return vecOut;
}

std::vector<int16_t> DecodeAll(ZUDI_FIX_DAVU_inst* pInst, const std::vector<Packet>& vecPackets)
{
    std::vector<int16_t> vecOut;
    for (const Packet& p : vecPackets)
    {
        int16_t asOut[960];
        int16_t sType = 0;
        const int16_t sN = ZUDI_FIX_DAVU_decode_B(pInst, p.vecWords.data(), (int16_t)p.iLength, asOut, &sType);
        EXPECT_GT(sN, 0) << ZUDI_FIX_DAVU_GetErrorCode(pInst);
        // A failed decode returns a negative count; limiting it to zero appends nothing instead of
        // forming a reversed range.
        vecOut.insert(vecOut.end(), asOut, asOut + std::max<int16_t>(sN, 0));
    }
    return vecOut;
}

// The input through the band split and combiner with nothing coded in between.
std::vector<int16_t> SplitCombine(const std::vector<int16_t>& vecIn)
{
    zudifix_split_filter_state split;
    zudifix_combine_filter_state combine;
    DAVU_ZUDIFIX_init_prefilterbank(&split);
    DAVU_ZUDIFIX_init_postfilterbank(&combine);
    std::vector<int16_t> vecOut;
    for (size_t i = 0; i + 480 <= vecIn.size(); i += 480)
    {
        int16_t asFrame[480];
        // Each band has 240 samples per 480 input samples, and the sum and difference below touch
        // only those. The buffers are 24 longer than that.
        int16_t asLo[264];
        int16_t asHi[264];
        int16_t asOut[480];
        std::copy(vecIn.begin() + i, vecIn.begin() + i + 480, asFrame);
        DAVU_ZUDIFIX_SplitAndFilter_fix(asFrame, asLo, asHi, &split);
        for (int k = 0; k < 240; ++k)
        {
            // Both values are read before either array is overwritten, and the arithmetic is done
            // in int so that the clamp sees the true result: 30000 and 5000 sum to 35001 and are
            // stored as 32767.
            const int lo = asLo[k];
            const int hi = asHi[k];
            asLo[k] = (int16_t)std::clamp(lo + hi + 1, -32768, 32767);
            asHi[k] = (int16_t)std::clamp(lo - hi, -32768, 32767);
        }
        DAVU_ZUDIFIX_FilterAndCombine_fix(asLo, asHi, asOut, &combine);
        vecOut.insert(vecOut.end(), asOut, asOut + 480);
    }
    return vecOut;
}

// Segmental SNR over 10 ms frames within 40 dB of the loudest, each clamped to -10..35 dB.
double SegSnr(const std::vector<int16_t>& vecRef, const std::vector<int16_t>& vecTest, int iDelay)
{
    // The tested signal runs iDelay samples behind, so its sample i + iDelay is set against
    // reference sample i. The delay must not exceed its length, or the unsigned difference wraps.
    const size_t uN = std::min(vecRef.size(), vecTest.size() - iDelay) / 160;
    std::vector<double> vecE(uN);
    std::vector<double> vecS(uN);
    double dMax = 0;
    for (size_t f = 0; f < uN; ++f)
    {
        double dE = 0;
        double dD = 0;
        for (size_t i = 160 * f; i < 160 * (f + 1); ++i)
        {
            const double r = vecRef[i];
            const double d = r - vecTest[i + iDelay];
            dE += r * r;
            dD += d * d;
        }
        vecE[f] = dE;
        // The small terms keep the logarithm finite for silent frames and for exact matches. An
        // exact match of an audible frame ends at the 35 dB limit.
        vecS[f] = std::clamp(10 * std::log10((dE + 1e-9) / (dD + 1e-9)), -10.0, 35.0);
        dMax = std::max(dMax, dE);
    }
    double dSum = 0;
    int iCount = 0;
    for (size_t f = 0; f < uN; ++f)
    {
        // A second pass is needed because the loudest frame is known only after the first. The
        // factor 1e-4 in energy is the 40 dB range, measured on the reference alone.
        if (vecE[f] >= dMax * 1e-4)
        {
            dSum += vecS[f];
            ++iCount;
        }
    }
    return dSum / std::max(iCount, 1);
}

// Log-spectral distance over 32 ms Hann frames, 50-7000 Hz, frames within 40 dB of the loudest.
double Lsd(const std::vector<int16_t>& vecRef, const std::vector<int16_t>& vecTest, int iDelay)
{
    constexpr int kLen = 512;
    // Bins are 31.25 Hz apart. The division gives 1 and the added 1 makes the first bin 2, at 62.5
    // Hz, so nothing below 50 Hz is counted; the last bin is 224, at exactly 7000 Hz.
    const int iLo = 50 * kLen / 16000 + 1;
    const int iHi = 7000 * kLen / 16000;
    // Frames advance by half their length. Both signals must be at least kLen samples long after
    // the delay, or the unsigned subtraction wraps.
    const size_t uN = (std::min(vecRef.size(), vecTest.size() - iDelay) - kLen) / (kLen / 2);
    // Window and DFT kernels once; the frames only multiply.
    std::vector<double> vecCos((iHi + 1) * kLen);
    std::vector<double> vecSin((iHi + 1) * kLen);
    for (int k = iLo; k <= iHi; ++k)
    {
        for (int n = 0; n < kLen; ++n)
        {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * n / kLen);
            vecCos[k * kLen + n] = w * std::cos(2 * M_PI * k * n / kLen);
            vecSin[k * kLen + n] = w * std::sin(2 * M_PI * k * n / kLen);
        }
    }
    auto Spectrum = [&](const std::vector<int16_t>& v, size_t uStart, std::vector<double>& vecP) {
        vecP.assign(iHi + 1, 0);
        for (int k = iLo; k <= iHi; ++k)
        {
            double dRe = 0;
            double dIm = 0;
            for (int n = 0; n < kLen; ++n)
            {
                dRe += vecCos[k * kLen + n] * v[uStart + n];
                dIm -= vecSin[k * kLen + n] * v[uStart + n];
            }
            // Adding 1 keeps empty bins above zero, so the ratio taken later is never a division
            // by zero or the logarithm of zero.
            vecP[k] = dRe * dRe + dIm * dIm + 1.0;
        }
    };
    std::vector<double> vecEnergy(uN);
    double dMax = 0;
    for (size_t f = 0; f < uN; ++f)
    {
        double dE = 0;
        for (int n = 0; n < kLen; ++n)
        {
            dE += (double)vecRef[f * kLen / 2 + n] * vecRef[f * kLen / 2 + n];
        }
        vecEnergy[f] = dE;
        dMax = std::max(dMax, dE);
    }
    double dSum = 0;
    int iCount = 0;
    std::vector<double> vecA;
    std::vector<double> vecB;
    for (size_t f = 0; f < uN; ++f)
    {
        if (vecEnergy[f] < dMax * 1e-4)
        {
            continue;
        }
        Spectrum(vecRef, f * kLen / 2, vecA);
        Spectrum(vecTest, f * kLen / 2 + iDelay, vecB);
        double dD = 0;
        for (int k = iLo; k <= iHi; ++k)
        {
            // The power ratio in dB, squared and averaged over the bins, gives one root mean
            // square per frame. A test signal at twice the level differs by 6.02 dB in each bin
            // where the added 1 is negligible, and so scores about 6.02.
            const double x = 10 * std::log10(vecA[k] / vecB[k]);
            dD += x * x;
        }
        dSum += std::sqrt(dD / (iHi - iLo + 1));
        ++iCount;
    }
    return dSum / std::max(iCount, 1);
}

// The decoder's delay against the reference: the lag of the largest cross-correlation.
int BestDelay(const std::vector<int16_t>& vecRef, const std::vector<int16_t>& vecTest)
{
    int iBest = 0;
    // Low enough for delay 0 to be accepted even if its correlation is negative. The strict
    // comparison below keeps the smallest delay on a tie, so silence gives 0.
    double dBest = -1e300;
    for (int d = 0; d < 64; ++d)
    {
        double dSum = 0;
        for (size_t i = 0; i + d < vecTest.size() && i < vecRef.size(); ++i)
        {
            dSum += (double)vecRef[i] * vecTest[i + d];
        }
        if (dSum > dBest)
        {
            dBest = dSum;
            iBest = d;
        }
    }
    return iBest;
}

struct Quality
{
    double dSegSnr;
    double dLsd;
    double dRate;  // bit/s
};

// Codes the speech and scores it against the split-and-combine reference, so the loss of the
// filters themselves is not charged to the coder. The two outputs are lined up first, as both
// measures compare sample positions. The rate argument is used in mode 1 only.
Quality Measure(int16_t sMode, int16_t sRate)
{
    const std::vector<int16_t> vecIn = Speech();
    Codec c(sMode);
    if (sMode == 1)
    {
        EXPECT_EQ(0, ZUDI_FIX_DAVU_control(c.pInst, sRate, 30));
    }
    const std::vector<Packet> vecPackets = EncodeAll(c.pInst, vecIn);
    const std::vector<int16_t> vecOut = DecodeAll(c.pInst, vecPackets);
    const std::vector<int16_t> vecRef = SplitCombine(vecIn);
    double dBytes = 0;
    for (const Packet& p : vecPackets)
    {
        dBytes += p.iLength;
    }
    const int iDelay = BestDelay(vecRef, vecOut);
    // The rate is taken over the samples decoded, not over the input length, so a partial packet
    // at the end does not distort it. Packets of 75 bytes for 480 samples give 20000 bit/s.
    return {SegSnr(vecRef, vecOut, iDelay), Lsd(vecRef, vecOut, iDelay), dBytes * 8 * 16000 / vecOut.size()};
}

TEST(ZudiCodec, SpeechQualityRisesWithTheRate)
{
    double dPrevLsd = 1e9;
    for (int16_t sRate : {10000, 20000, 32000})
    {
        const Quality q = Measure(1, sRate);
        SCOPED_TRACE(sRate);
        printf("rate %d: segSNR %.2f dB, LSD %.2f dB, %.0f bit/s\n", sRate, q.dSegSnr, q.dLsd, q.dRate);
        // The distance must fall at each step up in rate; the huge starting value lets the first
        // rate pass.
        EXPECT_LT(q.dLsd, dPrevLsd);
        dPrevLsd = q.dLsd;
        if (sRate == 32000)
        {
            EXPECT_GE(q.dSegSnr, 3.0);
        }
        // The rate follows the target, the lowest one included (its side information must be
        // coded with trained tables to fit).
        EXPECT_NEAR(sRate, q.dRate, 0.25 * sRate);
    }
}

std::vector<int16_t> Noise(size_t uN, unsigned uSeed)
{
    std::mt19937 rng(uSeed);
    std::normal_distribution<double> dist(0, 2000);
    std::vector<int16_t> vec(uN);
    for (int16_t& s : vec)
    {
        // Clamped while still a double, because converting an out-of-range double to int16_t is
        // undefined.
        s = (int16_t)std::clamp(dist(rng), -32768.0, 32767.0);
    }
    return vec;
}

TEST(ZudiCodec, PacketsCompleteOnTheThirdOrSixthBlock)
{
    struct Case
    {
        int16_t sMode;
        std::vector<int> vecPacketCalls;  // calls (1-based) that return a payload
    };
    // Without a control call, mode 1 closes a packet after three blocks (480 samples) and mode 0
    // after six (960).
    const Case aCases[] = {{1, {3, 6, 9, 12}}, {0, {6, 12}}};
    const std::vector<int16_t> vecIn = Noise(160 * 12, 1);
    for (const Case& c : aCases)
    {
        Codec codec(c.sMode);
        std::vector<int> vecGot;
        for (int i = 0; i < 12; ++i)
        {
            // 402 bytes, which holds the 400 byte limit of a 60 ms packet and one word more.
            uint16_t auPayload[201];
            const int16_t sLen = ZUDI_FIX_DAVU_encode(codec.pInst, &vecIn[160 * i], auPayload);
            ASSERT_GE(sLen, 0) << ZUDI_FIX_DAVU_GetErrorCode(codec.pInst);
            if (sLen > 0)
            {
                vecGot.push_back(i + 1);
                EXPECT_LE(sLen, c.sMode == 1 ? 200 : 400);
                int16_t asOut[960];
                int16_t sType = 0;
                EXPECT_EQ(c.sMode == 1 ? 480 : 960,
                          ZUDI_FIX_DAVU_decode_B(codec.pInst, auPayload, sLen, asOut, &sType));
                EXPECT_EQ(1, sType);
            }
        }
        EXPECT_EQ(c.vecPacketCalls, vecGot) << "mode " << c.sMode;
    }
}

TEST(ZudiCodec, AFrameLengthChangeWaitsForThePacketStart)
{
    Codec c(1);
    ASSERT_EQ(0, ZUDI_FIX_DAVU_control(c.pInst, 24000, 60));
    const std::vector<int16_t> vecIn = Noise(160 * 9, 3);
    std::vector<int> vecSamples;
    for (int i = 0; i < 9; ++i)
    {
        if (i == 3)
        {
            // Between the two halves of a 60 ms packet.
            ASSERT_EQ(0, ZUDI_FIX_DAVU_control(c.pInst, 24000, 30));
        }
        uint16_t auPayload[201];
        const int16_t sLen = ZUDI_FIX_DAVU_encode(c.pInst, &vecIn[160 * i], auPayload);
        ASSERT_GE(sLen, 0) << ZUDI_FIX_DAVU_GetErrorCode(c.pInst);
        if (sLen > 0)
        {
            int16_t asOut[960];
            int16_t sType;
            vecSamples.push_back(ZUDI_FIX_DAVU_decode_B(c.pInst, auPayload, sLen, asOut, &sType));
        }
    }
    // The request for 30 ms arrives after three blocks, yet blocks 1 to 6 still form one 960
    // sample packet. Only blocks 7 to 9 make the 480 sample one.
    EXPECT_EQ((std::vector<int>{960, 480}), vecSamples);
}

TEST(ZudiCodec, ControlAndInitRefuseWhatTheyCannotDo)
{
    Codec adaptive(0);
    EXPECT_EQ(-1, ZUDI_FIX_DAVU_control(adaptive.pInst, 20000, 30));
    EXPECT_EQ(6020, ZUDI_FIX_DAVU_GetErrorCode(adaptive.pInst));
    struct Case
    {
        int16_t sRate;
        int16_t sFrameMs;
        int16_t sResult;
        int16_t sCode;
    };
    const Case aCases[] = {
        {9999, 30, -1, 6030}, {32001, 30, -1, 6030}, {20000, 40, -1, 6040}, {10000, 60, 0, 6040}, {32000, 30, 0, 6040}};
    // One instance runs through all the cases in order, and a successful call does not clear the
    // error code. The last two rows therefore succeed but still read 6040 from the row before
    // them, so reordering the table changes the expected codes.
    Codec fixed(1);
    for (const Case& c : aCases)
    {
        EXPECT_EQ(c.sResult, ZUDI_FIX_DAVU_control(fixed.pInst, c.sRate, c.sFrameMs)) << c.sRate;
        EXPECT_EQ(c.sCode, ZUDI_FIX_DAVU_GetErrorCode(fixed.pInst)) << c.sRate;
    }
    // An unknown mode leaves the encoder unusable until a valid init.
    const std::vector<int16_t> vecIn = Noise(160, 2);
    uint16_t auPayload[201];
    EXPECT_EQ(-1, ZUDI_FIX_DAVU_encoderinit(fixed.pInst, 2));
    EXPECT_EQ(6420, ZUDI_FIX_DAVU_GetErrorCode(fixed.pInst));
    EXPECT_EQ(-1, ZUDI_FIX_DAVU_encode(fixed.pInst, vecIn.data(), auPayload));
    EXPECT_EQ(6410, ZUDI_FIX_DAVU_GetErrorCode(fixed.pInst));
    EXPECT_EQ(0, ZUDI_FIX_DAVU_encoderinit(fixed.pInst, 1));
    // Zero here is success: the first block of a packet is only buffered.
    EXPECT_EQ(0, ZUDI_FIX_DAVU_encode(fixed.pInst, vecIn.data(), auPayload));

    // Created by hand because Codec initialises both directions, while this part needs a decoder
    // that has had no init.
    ZUDI_FIX_DAVU_inst* pFresh = nullptr;
    ASSERT_EQ(0, ZUDI_FIX_DAVU_create(&pFresh));
    int16_t asOut[960];
    int16_t sType;
    EXPECT_EQ(-1, ZUDI_FIX_DAVU_decode_B(pFresh, auPayload, 10, asOut, &sType));
    EXPECT_EQ(6610, ZUDI_FIX_DAVU_GetErrorCode(pFresh));
    EXPECT_EQ(-1, ZUDI_FIX_DAVU_decode_BWE(pFresh, auPayload, 10, 0, 0, 0));
    EXPECT_EQ(6610, ZUDI_FIX_DAVU_GetErrorCode(pFresh));
    char acVersion[8];
    EXPECT_EQ(0, ZUDI_FIX_DAVU_version(acVersion));
    EXPECT_STREQ("3.5.1", acVersion);
    ZUDI_FIX_DAVU_free(pFresh);
}

TEST(ZudiCodec, DecodeChecksTheLengthAndNeverWritesThePayload)
{
    Codec c(0);
    const std::vector<int16_t> vecIn = Speech();
    const std::vector<Packet> vecPackets =
        EncodeAll(c.pInst, std::vector<int16_t>(vecIn.begin(), vecIn.begin() + 16000));
    ASSERT_FALSE(vecPackets.empty());
    bool bOdd = false;
    for (const Packet& p : vecPackets)
    {
        // 640 bytes, so that even the length of 601 stays inside the buffer. The words after the
        // payload are zero, and a second copy is kept to detect writes.
        std::vector<uint16_t> vecBuf(320, 0);
        std::copy(p.vecWords.begin(), p.vecWords.end(), vecBuf.begin());
        const std::vector<uint16_t> vecKept = vecBuf;
        int16_t asOut[960];
        int16_t sType;
        struct Case
        {
            int iLength;
            int16_t sResult;
            int16_t sCode;
        };
        const Case aCases[] = {
            {p.iLength, 960, 0}, {p.iLength - 1, -1, 6730}, {p.iLength + 1, -1, 6730}, {0, -1, 6620}, {-3, -1, 6620},
            {601, -1, 6730}};
        for (const Case& k : aCases)
        {
            // The marker value shows that the zeros checked after a failure were written by this
            // decode call and were not left from an earlier one.
            std::fill(asOut, asOut + 960, 77);
            const int16_t sRes = ZUDI_FIX_DAVU_decode_B(c.pInst, vecBuf.data(), (int16_t)k.iLength, asOut, &sType);
            const int16_t sCode = ZUDI_FIX_DAVU_GetErrorCode(c.pInst);
            if (k.iLength == p.iLength - 1)
            {
                // The copy ends with the payload, so a cut payload may fail inside a field, or
                // decode whole when its last byte was only the coder's flush.
                EXPECT_TRUE(sRes == 960 || sCode == 6730 || (sCode >= 6630 && sCode <= 6690)) << sRes << " " << sCode;
                if (sRes == 960)
                {
                    EXPECT_EQ(vecKept, vecBuf);
                    // A successful decode leaves audio in the output, so the silence check below
                    // must not run for it.
                    continue;
                }
            }
            else
            {
                EXPECT_EQ(k.sResult, sRes) << k.iLength << " of " << p.iLength;
            }
            if (k.sResult < 0 && k.iLength != p.iLength - 1)
            {
                EXPECT_EQ(k.sCode, sCode);
            }
            // A length that does not match the payload gives silence as well as the error. The
            // length of 601, above the 600 byte limit, is held to the error code only.
            if (k.sCode == 6730 && k.iLength <= 600)
            {
                EXPECT_TRUE(std::all_of(asOut, asOut + 960, [](int16_t s) { return s == 0; }));
            }
            EXPECT_EQ(vecKept, vecBuf);
        }
        EXPECT_EQ(0, ZUDI_FIX_DAVU_decode_BWE(c.pInst, vecBuf.data(), p.iLength, 1, 960, 960));
        EXPECT_EQ(vecKept, vecBuf);
        // At least one payload has to have an odd length, or the case of a half-used last word
        // would go untested.
        bOdd = bOdd || (p.iLength & 1);
    }
    EXPECT_TRUE(bOdd);
}

TEST(ZudiCodec, TheBandwidthUpdateReadsOnlyTheBytesItIsGiven)
{
    Codec c(1);
    const std::vector<int16_t> vecIn = Noise(480, 5);
    uint16_t auPayload[201];
    int16_t sLen = 0;
    for (int i = 0; i < 3; ++i)
    {
        sLen = ZUDI_FIX_DAVU_encode(c.pInst, &vecIn[160 * i], auPayload);
    }
    // Three blocks complete one packet, so the last length is the payload's. It must exceed 10 for
    // the prefixes below to be real cuts of it.
    ASSERT_GT(sLen, 10);
    for (int iBytes : {1, 2, 3, 9, 10})
    {
        // Exactly the given bytes on the heap: a read past them is a sanitizer error.
        std::vector<uint8_t> vecShort(reinterpret_cast<uint8_t*>(auPayload),
                                      reinterpret_cast<uint8_t*>(auPayload) + iBytes);
        // The sequence number and both stamps grow with the byte count, so each call looks like a
        // later packet than the one before. A short prefix may decode or be refused; reading past
        // it or changing it is what must not happen.
        const int16_t sRes = ZUDI_FIX_DAVU_decode_BWE(c.pInst, reinterpret_cast<const uint16_t*>(vecShort.data()),
                                                      iBytes, (uint16_t)iBytes, 480u * iBytes, 480u * iBytes + 100);
        EXPECT_TRUE(sRes == 0 || sRes == -1) << iBytes;
        EXPECT_EQ(0, std::memcmp(vecShort.data(), auPayload, iBytes));
    }
}

TEST(ZudiCodec, ExtremeSignalsRoundTrip)
{
    const size_t uN = 160 * 60;
    std::vector<std::pair<const char*, std::vector<int16_t>>> vecSignals;
    vecSignals.emplace_back("silence", std::vector<int16_t>(uN, 0));
    std::vector<int16_t> vecSquare(uN);
    std::vector<int16_t> vecClicks(uN, 0);
    std::vector<int16_t> vecLoud(uN);
    std::mt19937 rng(8);
    for (size_t n = 0; n < uN; ++n)
    {
        // Eight samples at each extreme make a full-scale square wave of 1 kHz.
        vecSquare[n] = (n / 8) % 2 ? 32767 : -32768;
        // The spacing of 997 is 37 more than two 480 sample frames, so the clicks fall at a
        // different place in the frame each time.
        vecClicks[n] = n % 997 == 0 ? 32767 : (n % 997 == 1 ? -32768 : 0);
        vecLoud[n] = (int16_t)(rng() & 0xFFFF);
    }
    vecSignals.emplace_back("square", vecSquare);
    vecSignals.emplace_back("clicks", vecClicks);
    vecSignals.emplace_back("full-scale noise", vecLoud);
    for (int16_t sMode : {0, 1})
    {
        for (const auto& [pszName, vecIn] : vecSignals)
        {
            Codec c(sMode);
            int iPackets = 0;
            for (size_t i = 0; i + 160 <= vecIn.size(); i += 160)
            {
                uint16_t auPayload[201];
                const int16_t sLen = ZUDI_FIX_DAVU_encode(c.pInst, &vecIn[i], auPayload);
                if (sLen < 0)
                {
                    // Only a payload over its limit may be given up.
                    const int16_t sCode = ZUDI_FIX_DAVU_GetErrorCode(c.pInst);
                    EXPECT_TRUE(sCode == 6440 || sCode == 6450) << pszName << " " << sCode;
                    // Encoding goes on with the same instance after a payload is given up, so the
                    // test also covers the encoder's recovery. At least one packet must still come
                    // out of each signal.
                    continue;
                }
                if (sLen > 0)
                {
                    ++iPackets;
                    int16_t asOut[960];
                    int16_t sType;
                    EXPECT_GT(ZUDI_FIX_DAVU_decode_B(c.pInst, auPayload, sLen, asOut, &sType), 0)
                        << pszName << " " << ZUDI_FIX_DAVU_GetErrorCode(c.pInst);
                }
            }
            EXPECT_GT(iPackets, 0) << pszName << " mode " << sMode;
        }
    }
}

TEST(ZudiCodec, AnOddPayloadWritesItsLastWordOnly)
{
    Codec c(1);
    const std::vector<int16_t> vecIn = Speech();
    int iOdd = 0;
    for (size_t i = 0; i + 160 <= vecIn.size() && iOdd < 3; i += 160)
    {
        // One word more than the other tests use, so there is a word after the largest payload to
        // hold the marker.
        uint16_t auPayload[202];
        std::fill(auPayload, auPayload + 202, 0xA5A5);
        const int16_t sLen = ZUDI_FIX_DAVU_encode(c.pInst, &vecIn[i], auPayload);
        ASSERT_GE(sLen, 0);
        if (sLen > 0)
        {
            // For a length of 75 the last word written is number 37, and number 38 must keep the
            // marker. An even length of 76 ends at the same word.
            EXPECT_NE(0xA5A5, auPayload[(sLen + 1) / 2 - 1]);
            EXPECT_EQ(0xA5A5, auPayload[(sLen + 1) / 2]);
            // The loop stops after three odd payloads, and the final check fails if the speech
            // runs out before that.
            iOdd += sLen & 1;
        }
    }
    EXPECT_EQ(3, iOdd);
}

}  // namespace
