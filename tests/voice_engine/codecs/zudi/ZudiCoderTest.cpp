// Range coder: the bytes of the big-integer model (tests/data/codecs/zudi/coder_model.py), round
// trips of random histogram and logistic streams through both histogram searches, carries, the
// stream's end on both sides, and the logistic curve.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ZudiVectorLines.h"
#include "voice_engine/codecs/zudi/zudi_coder.h"

namespace
{
using Cdf = std::vector<uint16_t>;

// The cdf padded with 65535 to a power-of-two size minus one, as the bisection search wants it.
struct Padded
{
    // Holds 0, rising cut points and 65535 at the end. Symbol s owns the cell from entry s to
    // entry s + 1, so a cdf of n cells has n + 1 entries.
    Cdf vec;
    uint16_t uSize;
};

Padded Pad(const Cdf& cdf)
{
    // The search takes uSize while the vector holds uSize - 1 entries. A cdf of 3 entries gives 4
    // and stays 3 long; one of 4 entries gives 8 and grows to 7. The filler repeats the last real
    // entry, so the added cells are empty and no symbol lies in them.
    uint16_t uSize = 2;
    while (uSize < cdf.size() + 1)
    {
        uSize = (uint16_t)(uSize * 2);
    }
    Padded p{cdf, uSize};
    p.vec.resize(uSize - 1, 65535);
    return p;
}

struct Item
{
    // Chooses which of the fields below count. Histogram items leave the vectors empty, and
    // logistic items leave iCdf, sSymbol and uStart at their defaults.
    bool bLogistic = false;
    int iCdf = 0;  // histogram: which cdf
    int16_t sSymbol = 0;
    // Cell at which the one-step search begins. It may be far from sSymbol and must not change the
    // result; the encoder and the bisection search take no such hint.
    uint16_t uStart = 0;
    std::vector<int32_t> vecEnvSquared;  // logistic: one per 4 values
    // One per value, and the decoder's input. A coded value plus its dither is a multiple of 128.
    std::vector<int16_t> vecDither;
    std::vector<int16_t> vecValues;  // as coded (after moves)
};

// Payload words as a receiver holds them: the coded bytes, then zero words for the look-ahead.
std::vector<uint16_t> ReaderWords(const uint8_t* puBytes, size_t uLen)
{
    // The length is rounded up to whole words, so an odd last byte sits in a high half above a
    // zero low half. Bytes 12 AB 34 become 0x12AB, 0x3400 and then the padding.
    std::vector<uint16_t> vec((uLen + 1) / 2 + ZUDIFIX_READER_PAD_WORDS, 0);
    for (size_t u = 0; u < uLen; ++u)
    {
        vec[u / 2] = (uint16_t)(vec[u / 2] | (puBytes[u] << (u % 2 ? 0 : 8)));
    }
    return vec;
}

std::vector<uint8_t> WriterBytes(const zudifix_bitstream_writer& w, int iLen)
{
    // The inverse of ReaderWords: even bytes come from high halves, odd ones from low halves. Only
    // iLen bytes are taken, so a low half beyond the end is not looked at.
    std::vector<uint8_t> vec;
    for (int i = 0; i < iLen; ++i)
    {
        vec.push_back((uint8_t)(i % 2 ? w.stream[i / 2] & 0xFF : w.stream[i / 2] >> 8));
    }
    return vec;
}

// Codes the items (logistic values may move; they are updated); the length or a negative result.
int Encode(std::vector<Item>& vecItems, const std::vector<Cdf>& vecCdfs, zudifix_bitstream_writer* pW)
{
    // Callers may pass an uninitialised writer, because each stream starts with this reset.
    ZUDIFIX_DAVU_resetWriter(pW);
    for (Item& it : vecItems)
    {
        int16_t sRes = 0;
        if (it.bLogistic)
        {
            std::vector<uint16_t> vecEnv(it.vecEnvSquared.size());
            // The encoder takes envelope roots, whereas the decoder is given the squared values
            // themselves. Both sides must arrive at the same roots or their cells differ.
            ZUDIFIX_DAVU_envelopeRoots(it.vecEnvSquared.data(), (int16_t)vecEnv.size(), vecEnv.data());
            sRes = ZUDIFIX_DAVU_encLogisticMulti2(pW, it.vecValues.data(), vecEnv.data(), (int16_t)it.vecValues.size());
        }
        else
        {
            const uint16_t* const apCdf[1] = {vecCdfs[it.iCdf].data()};
            sRes = ZUDIFIX_DAVU_encHistMulti(pW, &it.sSymbol, apCdf, 1);
        }
        if (sRes != 0)
        {
            // Stops at the first refusal and leaves the stream unterminated. Logistic values of
            // earlier items may already have moved by then.
            return sRes;
        }
    }
    return ZUDIFIX_DAVU_encTerminate(pW);
}

// Decodes the items back with bisection or one-step searches; false with a message on a mismatch.
::testing::AssertionResult Decode(const std::vector<Item>& vecItems, const std::vector<Cdf>& vecCdfs,
                                  const std::vector<uint16_t>& vecWords, int iLen, bool bBisect)
{
    // Kept between calls, since the random test decodes 100000 streams with one list of cdfs. The
    // match is by address and count, not by contents, so a list must stay unchanged while it is in
    // use.
    static std::vector<Padded> s_vecPadded;
    static const std::vector<Cdf>* s_pFor = nullptr;
    if (s_pFor != &vecCdfs || s_vecPadded.size() != vecCdfs.size())
    {
        s_vecPadded.clear();
        for (const Cdf& cdf : vecCdfs)
        {
            s_vecPadded.push_back(Pad(cdf));
        }
        s_pFor = &vecCdfs;
    }
    zudifix_bitstream_reader r;
    ZUDIFIX_DAVU_resetReader(&r, vecWords.data(), (uint16_t)vecWords.size());
    // Each decoder call overwrites this with its result. A negative one is an error; after the
    // last item it must equal the stream's length in bytes.
    int iCount = 0;
    for (size_t i = 0; i < vecItems.size(); ++i)
    {
        const Item& it = vecItems[i];
        if (it.bLogistic)
        {
            // The decoder works in place: the array goes in holding the dither and comes out
            // holding the values, so it gets a copy and the item keeps its dither for the checks
            // below.
            std::vector<int16_t> vecData = it.vecDither;
            iCount =
                ZUDIFIX_DAVU_decLogisticMulti2(vecData.data(), &r, it.vecEnvSquared.data(), (int16_t)vecData.size());
            if (vecData != it.vecValues)
            {
                auto f = ::testing::AssertionFailure() << "logistic item " << i << " result " << iCount << ":";
                for (size_t k = 0; k < vecData.size(); ++k)
                {
                    f << " " << vecData[k] << "/" << it.vecValues[k] << "(d" << it.vecDither[k] << ",e"
                      << it.vecEnvSquared[k / 4] << ")";
                }
                return f;
            }
            for (size_t k = 0; k < vecData.size(); ++k)
            {
                // Also right for negative sums, as the low seven bits of any multiple of 128 are
                // zero. Dither 5 with value -133 gives -128, which passes.
                if (((vecData[k] + it.vecDither[k]) & 127) != 0)
                {
                    return ::testing::AssertionFailure() << "off the dither lattice, item " << i;
                }
            }
        }
        else
        {
            int16_t sSym = -1;
            const Padded& p = s_vecPadded[it.iCdf];
            // The bisection search needs the padded copy and its size; the one-step search reads
            // the plain cdf and uses the start cell instead.
            const uint16_t* const apCdf[1] = {bBisect ? p.vec.data() : vecCdfs[it.iCdf].data()};
            iCount = bBisect ? ZUDIFIX_DAVU_decHistBisectMulti(&sSym, &r, apCdf, &p.uSize, 1)
                             : ZUDIFIX_DAVU_decHistOneStepMulti(&sSym, &r, apCdf, &it.uStart, 1);
            if (sSym != it.sSymbol)
            {
                return ::testing::AssertionFailure() << "symbol item " << i << ": " << sSym << " for " << it.sSymbol;
            }
        }
        // Checked after the values, so this catches an error result that came with matching
        // output.
        if (iCount < 0)
        {
            return ::testing::AssertionFailure() << "item " << i << " gave " << iCount;
        }
    }
    if (iCount != iLen)
    {
        return ::testing::AssertionFailure() << "byte count " << iCount << " for length " << iLen;
    }
    return ::testing::AssertionSuccess();
}

// The coder as arithmetic on one long number: bytes already out of the 32-bit window, carries
// added into them as into any big integer; no words, no half flags.
class ModelEncoder
{
public:
    void Cell(uint16_t uLo, uint16_t uHi)
    {
        // The + 1 keeps neighbouring cells apart, since the upper end belongs to the cell. With
        // m_uW at 0xFFFFFFFF, cell 0 to 32768 gives 1 to 0x7FFFFFFF, and the next one starts at
        // 0x80000000.
        const uint64_t uLower = Scale(uLo) + 1;
        const uint64_t uUpper = Scale(uHi);
        m_uLow += uLower;
        m_uW = uUpper - uLower;
        // Both addends fit in about 32 bits, so at most one carry arises, and it must reach the
        // bytes already out before further ones are appended.
        if (m_uLow >> 32)
        {
            m_uLow &= 0xFFFFFFFFu;
            CarryIntoOut();
        }
        // Restores m_uW to at least 2^24, so that the next Scale has a factor of at least 256.
        // Even a cell of width 1 then leaves m_uW at 255 or more. A cell of width 0 is not
        // allowed: it could leave m_uW at 0 and this loop would not end.
        while (m_uW < (1u << 24))
        {
            m_vecOut.push_back((uint8_t)(m_uLow >> 24));
            // The mask drops the byte just pushed; m_uLow is 64 bits wide and would otherwise keep
            // it as a false carry.
            m_uLow = (m_uLow << 8) & 0xFFFFFFFFu;
            m_uW <<= 8;
        }
    }

    std::vector<uint8_t> Finish()
    {
        // The end is a number inside the interval with as few bytes as possible. Adding 2^24 and
        // cutting to the top byte lands above m_uLow by at most 2^24. With a width of 2^25 or
        // more, whatever bits follow still stay inside. A narrower interval needs the same step
        // with 2^16 and two bytes.
        const bool bOne = m_uW >= 0x2000000u;
        m_uLow += bOne ? 0x1000000u : 0x10000u;
        // The rounding step can overflow like a cell can, so the carry goes out before the final
        // bytes.
        if (m_uLow >> 32)
        {
            m_uLow &= 0xFFFFFFFFu;
            CarryIntoOut();
        }
        m_vecOut.push_back((uint8_t)(m_uLow >> 24));
        if (!bOne)
        {
            m_vecOut.push_back((uint8_t)(m_uLow >> 16));
        }
        return m_vecOut;
    }

private:
    // Exactly m_uW * uC / 65536 rounded down, done in two halves: the high half times uC is
    // already whole, so only the low half's product is shifted.
    uint64_t Scale(uint16_t uC) const { return (m_uW >> 16) * uC + (((m_uW & 0xFFFF) * uC) >> 16); }

    void CarryIntoOut()
    {
        // Goes back from the newest byte: 0xFF wraps to 0 and passes the carry on, any other byte
        // takes it and ends the walk. 12 FF FF becomes 13 00 00.
        for (size_t i = m_vecOut.size(); i-- > 0;)
        {
            if (++m_vecOut[i] != 0)
            {
                return;
            }
        }
    }

    // The lower end of the interval, below 2^32 between calls; the spare bits above show a carry.
    uint64_t m_uLow = 0;
    // The distance from the lower to the upper end, at least 2^24 between calls.
    uint64_t m_uW = 0xFFFFFFFFu;
    std::vector<uint8_t> m_vecOut;
};

std::vector<uint8_t> ModelBytes(const std::vector<Item>& vecItems, const std::vector<Cdf>& vecCdfs)
{
    // Run this after Encode, on the same items: the model does not move values, so it needs them
    // as they were finally coded.
    ModelEncoder enc;
    for (const Item& it : vecItems)
    {
        if (!it.bLogistic)
        {
            enc.Cell(vecCdfs[it.iCdf][it.sSymbol], vecCdfs[it.iCdf][it.sSymbol + 1]);
            continue;
        }
        std::vector<uint16_t> vecEnv(it.vecEnvSquared.size());
        // Roots and curve come from the coder itself, so this compares only the interval
        // arithmetic and the bytes; the curve and the roots have tests of their own.
        ZUDIFIX_DAVU_envelopeRoots(it.vecEnvSquared.data(), (int16_t)vecEnv.size(), vecEnv.data());
        for (size_t k = 0; k < it.vecValues.size(); ++k)
        {
            const int32_t iE = vecEnv[k / 4];
            // The cell reaches 64 to each side, which is half the lattice step of 128, so the
            // cells of neighbouring values meet without a gap.
            enc.Cell(ZUDIFIX_DAVU_logistic((int16_t)(it.vecValues[k] - 64) * iE),
                     ZUDIFIX_DAVU_logistic((int16_t)(it.vecValues[k] + 64) * iE));
        }
    }
    return enc.Finish();
}

Cdf RandomCdf(std::mt19937& rng)
{
    // The number of cells, not of entries. With 1 there are no cuts and the cdf is 0, 65535, whose
    // single symbol covers everything.
    const int n = std::uniform_int_distribution<int>(1, 24)(rng);
    std::vector<int> vecCut;
    // n - 1 distinct cut points in 1..65534, some of them neighbours (cells of width 1).
    std::uniform_int_distribution<int> cut(1, 65534);
    while ((int)vecCut.size() < n - 1)
    {
        int c = cut(rng);
        if (!vecCut.empty() && rng() % 4 == 0)
        {
            // One more than the cut drawn last, not the largest so far. At 65534 it stays there,
            // is found to be a duplicate and is drawn again.
            c = std::min(65534, vecCut.back() + 1);
        }
        // Duplicates would make cells of width 0, which cannot be coded.
        if (std::find(vecCut.begin(), vecCut.end(), c) == vecCut.end())
        {
            vecCut.push_back(c);
        }
    }
    std::sort(vecCut.begin(), vecCut.end());
    Cdf cdf{0};
    for (int c : vecCut)
    {
        cdf.push_back((uint16_t)c);
    }
    cdf.push_back(65535);
    return cdf;
}

struct Stream
{
    std::vector<Item> vecItems;
    // Expected logistic values of the whole stream after encoding, joined in item order.
    std::vector<int16_t> vecMoved;
    std::string strHex;
};

void ReadVectors(std::vector<Cdf>* pCdfs, std::vector<Stream>* pStreams)
{
    // One record per line, its kind first. The lines h, l, moved and bytes belong to the newest
    // stream, so a stream line must come before them.
    for (const std::string& s : ZudiVectorLines("coder_vectors.txt"))
    {
        std::istringstream in(s);
        std::string strKind;
        in >> strKind;
        if (strKind == "cdf")
        {
            // Read only to get past it: items refer to a cdf by its position in the list, so the
            // cdf lines must stand in index order.
            int id;
            in >> id;
            Cdf cdf;
            for (int v; in >> v;)
            {
                cdf.push_back((uint16_t)v);
            }
            pCdfs->push_back(cdf);
        }
        else if (strKind == "stream")
        {
            pStreams->emplace_back();
        }
        else if (strKind == "h")
        {
            Item it;
            in >> it.iCdf >> it.sSymbol >> it.uStart;
            pStreams->back().vecItems.push_back(std::move(it));
        }
        else if (strKind == "l")
        {
            Item it;
            it.bLogistic = true;
            int iGroups;
            in >> iGroups;
            // The group count fixes the rest of the line: with 2 groups come 2 squared envelopes,
            // 8 dithers and 8 values.
            it.vecEnvSquared.resize(iGroups);
            it.vecDither.resize(4 * iGroups);
            it.vecValues.resize(4 * iGroups);
            for (auto& v : it.vecEnvSquared)
            {
                in >> v;
            }
            for (auto& v : it.vecDither)
            {
                in >> v;
            }
            for (auto& v : it.vecValues)
            {
                in >> v;
            }
            pStreams->back().vecItems.push_back(std::move(it));
        }
        else if (strKind == "moved")
        {
            for (int v; in >> v;)
            {
                pStreams->back().vecMoved.push_back((int16_t)v);
            }
        }
        else if (strKind == "bytes")
        {
            in >> pStreams->back().strHex;
        }
    }
}

std::string Hex(const std::vector<uint8_t>& vec)
{
    std::string str;
    // Two digits and the terminating zero.
    char ac[3];
    for (uint8_t u : vec)
    {
        snprintf(ac, sizeof(ac), "%02x", (unsigned)u);
        str += ac;
    }
    return str;
}
}  // namespace

TEST(ZudiCoder, BytesEqualTheBigIntegerModel)
{
    std::vector<Cdf> vecCdfs;
    std::vector<Stream> vecStreams;
    ReadVectors(&vecCdfs, &vecStreams);
    // Keeps the test from passing on an empty or shortened vector file.
    ASSERT_GT(vecStreams.size(), 100u);
    for (size_t i = 0; i < vecStreams.size(); ++i)
    {
        Stream& st = vecStreams[i];
        zudifix_bitstream_writer w;
        const int iLen = Encode(st.vecItems, vecCdfs, &w);
        ASSERT_GT(iLen, 0) << "stream " << i;
        std::vector<int16_t> vecCoded;
        for (const Item& it : st.vecItems)
        {
            // Encode has moved the values in place by now. Histogram items have none and add
            // nothing.
            vecCoded.insert(vecCoded.end(), it.vecValues.begin(), it.vecValues.end());
        }
        EXPECT_EQ(st.vecMoved, vecCoded) << "stream " << i;
        const std::vector<uint8_t> vecBytes = WriterBytes(w, iLen);
        ASSERT_EQ(st.strHex, Hex(vecBytes)) << "stream " << i;
        const std::vector<uint16_t> vecWords = ReaderWords(vecBytes.data(), vecBytes.size());
        EXPECT_TRUE(Decode(st.vecItems, vecCdfs, vecWords, iLen, false)) << "stream " << i;
        EXPECT_TRUE(Decode(st.vecItems, vecCdfs, vecWords, iLen, true)) << "stream " << i;
    }
}

TEST(ZudiCoder, RandomStreamsRoundTripThroughBothSearches)
{
    // A fixed seed, so a failing stream number can be reproduced.
    std::mt19937 rng(78);
    std::vector<Cdf> vecCdfs;
    for (int i = 0; i < 64; ++i)
    {
        vecCdfs.push_back(RandomCdf(rng));
    }
    int iCoded = 0;
    int iFull = 0;
    // One list for every stream: its room is made once (the allocations cost most of this test).
    std::vector<Item> vecItems;
    for (int iStream = 0; iStream < 100000; ++iStream)
    {
        // Lengths spread evenly on a log scale: many short streams, some of the longest.
        const int iTarget =
            (int)std::lround(std::exp(std::uniform_real_distribution<double>(0.0, std::log(600.0))(rng)));
        vecItems.clear();
        // Counts values, not items, so a last logistic item of up to 12 values can pass the
        // target.
        for (int n = 0; n < iTarget;)
        {
            Item it;
            if (rng() % 3 == 0)
            {
                it.bLogistic = true;
                const int iGroups = 1 + (int)(rng() % 3);
                it.vecEnvSquared.reserve(iGroups);
                it.vecDither.reserve(4 * iGroups);
                it.vecValues.reserve(4 * iGroups);
                for (int g = 0; g < iGroups; ++g)
                {
                    // Magnitudes from zero through small and medium to the full range, so that
                    // both steep and flat stretches of the curve are met. The largest is
                    // 0x7FFFFFFF, which can be negated without overflow.
                    const int32_t aiKinds[4] = {0, (int32_t)(rng() % 100), (int32_t)(rng() % (1 << 20)),
                                                (int32_t)(rng() & 0x7FFFFFFF)};
                    it.vecEnvSquared.push_back(aiKinds[rng() % 4] * (rng() % 4 == 0 ? -1 : 1));
                }
                for (int k = 0; k < 4 * iGroups; ++k)
                {
                    const int16_t sD = (int16_t)((int)(rng() % 128) - 64);
                    // One in 16 is stretched twelvefold to reach the flat ends of the curve. The
                    // extreme is 20 * 12 * 128 + 64 = 30784, so adding the half cell of 64 still
                    // fits 16 bits.
                    const int iM = std::uniform_int_distribution<int>(-20, 20)(rng) * (rng() % 16 == 0 ? 12 : 1);
                    it.vecDither.push_back(sD);
                    // Puts the value on its dither lattice, as value plus dither is then 128 * iM;
                    // Decode checks this again.
                    it.vecValues.push_back((int16_t)(-sD + 128 * iM));
                }
                n += 4 * iGroups;
            }
            else
            {
                it.iCdf = (int)(rng() % vecCdfs.size());
                const Cdf& cdf = vecCdfs[it.iCdf];
                // Mostly by the distribution, so most streams fit.
                const uint16_t uDraw = (uint16_t)(rng() % 65535);
                it.sSymbol = 0;
                // The draw is at most 65534 and the last entry is 65535, so the search ends inside
                // the cdf. Wide cells are hit in proportion to their width.
                while (cdf[it.sSymbol + 1] <= uDraw)
                {
                    ++it.sSymbol;
                }
                if (rng() % 50 == 0)
                {
                    // Now and then a symbol is picked regardless of its width, which brings in the
                    // rare, costly ones.
                    it.sSymbol = (int16_t)(rng() % (cdf.size() - 1));
                }
                it.uStart = (uint16_t)(rng() % (cdf.size() - 1));
                ++n;
            }
            vecItems.push_back(std::move(it));
        }
        zudifix_bitstream_writer w;
        const int iLen = Encode(vecItems, vecCdfs, &w);
        // The result for a stream that does not fit. It is expected for some of the long streams;
        // any other negative result fails below.
        if (iLen == -6440)
        {
            ++iFull;
            continue;
        }
        ASSERT_GT(iLen, 0);
        // The writer has room for 200 words, which is 400 bytes.
        ASSERT_LE(iLen, 400);
        const std::vector<uint8_t> vecBytes = WriterBytes(w, iLen);
        ASSERT_EQ(ModelBytes(vecItems, vecCdfs), vecBytes) << "stream " << iStream;
        const std::vector<uint16_t> vecWords = ReaderWords(vecBytes.data(), vecBytes.size());
        ASSERT_TRUE(Decode(vecItems, vecCdfs, vecWords, iLen, false)) << "stream " << iStream;
        ASSERT_TRUE(Decode(vecItems, vecCdfs, vecWords, iLen, true)) << "stream " << iStream;
        ++iCoded;
    }
    // These two bounds show that most streams were really compared and that the full stream was
    // met as well.
    EXPECT_GT(iCoded, 80000);
    EXPECT_GT(iFull, 0);
}

TEST(ZudiCoder, CarryRunsThroughFullWords)
{
    // The same carry with the last byte in a high half and in a low half.
    struct
    {
        uint16_t auBefore[4];
        // The word that gets the next byte.
        uint16_t uIndex;
        // 1 when the next byte goes into the high half, 0 when it goes into the low half. With
        // index 3 and 1 the last byte is the low half of word 2; with index 2 and 0 it is the high
        // half of word 2.
        int16_t sHalf;
        uint16_t auAfter[3];
    } const aCases[] = {
        {{0x12AB, 0xFFFF, 0xFFFF, 0}, 3, 1, {0x12AC, 0x0000, 0x0000}},
        {{0x12AB, 0xFFFF, 0xFF00, 0}, 2, 0, {0x12AC, 0x0000, 0x0000}},
        {{0x12FF, 0xFFFF, 0xFF00, 0}, 2, 0, {0x1300, 0x0000, 0x0000}},
    };
    const Cdf cdf{0, 32768, 65535};
    for (const auto& c : aCases)
    {
        zudifix_bitstream_writer w;
        ZUDIFIX_DAVU_resetWriter(&w);
        memcpy(w.stream, c.auBefore, sizeof(c.auBefore));
        w.word_index = c.uIndex;
        w.half_flag = c.sHalf;
        // Close enough to the top that symbol 1 must carry. By the model's arithmetic from
        // 0xFFFFFFFF its cell starts at 0x80000000, and the sum 0x17FFFFF00 passes 32 bits. The
        // interval stays wide, so no new byte disturbs the words.
        w.low = 0xFFFFFF00u;
        const int16_t sSymbol = 1;
        const uint16_t* const apCdf[1] = {cdf.data()};
        ASSERT_EQ(0, ZUDIFIX_DAVU_encHistMulti(&w, &sSymbol, apCdf, 1));
        EXPECT_EQ(c.auAfter[0], w.stream[0]);
        EXPECT_EQ(c.auAfter[1], w.stream[1]);
        // With the low half still unwritten only the high half is settled, so the rest is masked
        // off.
        EXPECT_EQ(c.auAfter[2], w.stream[2] & (c.sHalf == 0 ? 0xFF00 : 0xFFFF));
    }
}

TEST(ZudiCoder, ByteIntoWord200IsRefused)
{
    // Width-1 cells cost 16 bits each: 200 words fill after 200 symbols.
    const Cdf cdf{0, 1, 65535};
    const uint16_t* const apCdf[1] = {cdf.data()};
    zudifix_bitstream_writer w;
    ZUDIFIX_DAVU_resetWriter(&w);
    const uint32_t uGuard = 0xA5A5A5A5u;
    int16_t sRes = 0;
    int i = 0;
    // Ends at the first refusal; 400 is only a limit should none come. The refused call is counted
    // in i too.
    for (; i < 400 && sRes == 0; ++i)
    {
        const int16_t sSymbol = 0;
        w.interval = w.interval == 0 ? uGuard : w.interval;
        sRes = ZUDIFIX_DAVU_encHistMulti(&w, &sSymbol, apCdf, 1);
    }
    EXPECT_EQ(-6440, sRes);
    EXPECT_GE(i, 199);
    // The index may stop just behind the last word but goes no further.
    EXPECT_LE(w.word_index, ZUDIFIX_STREAM_WORDS);
}

TEST(ZudiCoder, TerminationThatDoesNotFitIsRefused)
{
    zudifix_bitstream_writer w;
    ZUDIFIX_DAVU_resetWriter(&w);
    // The high half of the last word is taken, which leaves its low half as the only free byte.
    w.word_index = 199;
    w.half_flag = 0;
    w.interval = 0x1800000u;  // two bytes to flush, one place left
    EXPECT_EQ(-6440, ZUDIFIX_DAVU_encTerminate(&w));
    ZUDIFIX_DAVU_resetWriter(&w);
    w.word_index = 199;
    w.half_flag = 0;
    w.interval = 0x3000000u;  // one byte: the stream ends full at 400 bytes
    EXPECT_EQ(400, ZUDIFIX_DAVU_encTerminate(&w));
}

TEST(ZudiCoder, ReadersStopAtTheirWordCount)
{
    // A long valid stream read with fewer words than it needs: -2 from the first symbol that
    // would read past them, and no read beyond (the vector is exactly that long).
    std::mt19937 rng(5);
    const Cdf cdf = RandomCdf(rng);
    const Padded padded = Pad(cdf);
    std::vector<int16_t> vecSymbols(300);
    for (auto& s : vecSymbols)
    {
        s = (int16_t)(rng() % (cdf.size() - 1));
    }
    // The calls take one cdf pointer per symbol, so the same pointer is repeated 300 times.
    const std::vector<const uint16_t*> vecCdf(300, cdf.data());
    zudifix_bitstream_writer w;
    ZUDIFIX_DAVU_resetWriter(&w);
    ASSERT_EQ(0, ZUDIFIX_DAVU_encHistMulti(&w, vecSymbols.data(), vecCdf.data(), 300));
    const int16_t sLen = ZUDIFIX_DAVU_encTerminate(&w);
    // More than 20 words, so even the largest count tried below, 19, cuts the stream short.
    ASSERT_GT(sLen, 40);
    const std::vector<uint8_t> vecBytes = WriterBytes(w, sLen);
    for (const size_t uWords : {0, 1, 2, 10, 19})
    {
        std::vector<uint16_t> vecWords = ReaderWords(vecBytes.data(), vecBytes.size());
        // Cuts off the zero padding as well as the data; with 0 words the reader gets nothing at
        // all.
        vecWords.resize(uWords);
        vecWords.shrink_to_fit();
        std::vector<int16_t> vecOut(300);
        const std::vector<uint16_t> vecStart(300, 0);
        const std::vector<const uint16_t*> vecPadded(300, padded.vec.data());
        const std::vector<uint16_t> vecSize(300, padded.uSize);
        zudifix_bitstream_reader r;
        ZUDIFIX_DAVU_resetReader(&r, vecWords.data(), (uint16_t)uWords);
        EXPECT_EQ(-2, ZUDIFIX_DAVU_decHistOneStepMulti(vecOut.data(), &r, vecCdf.data(), vecStart.data(), 300));
        // No reset in between: the error stays with the reader, so even a single further symbol is
        // refused.
        EXPECT_EQ(-2, ZUDIFIX_DAVU_decHistOneStepMulti(vecOut.data(), &r, vecCdf.data(), vecStart.data(), 1));
        ZUDIFIX_DAVU_resetReader(&r, vecWords.data(), (uint16_t)uWords);
        EXPECT_EQ(-2, ZUDIFIX_DAVU_decHistBisectMulti(vecOut.data(), &r, vecPadded.data(), vecSize.data(), 300));
        std::vector<int16_t> vecCoef(8, 0);
        const int32_t aiEnv[2] = {1000, 1000};
        ZUDIFIX_DAVU_resetReader(&r, vecWords.data(), (uint16_t)uWords);
        // Puts the reader into its error state first, so that the logistic call after it is tested
        // on a reader that has already failed.
        EXPECT_EQ(-2, ZUDIFIX_DAVU_decHistOneStepMulti(vecOut.data(), &r, vecCdf.data(), vecStart.data(), 300));
        EXPECT_LT(ZUDIFIX_DAVU_decLogisticMulti2(vecCoef.data(), &r, aiEnv, 8), 0);
    }
}

TEST(ZudiCoder, LogisticCurveEqualsTheModel)
{
    int iPoints = 0;
    for (const std::string& s : ZudiVectorLines("curve_vectors.txt"))
    {
        std::istringstream in(s);
        int64_t x, y;
        in >> x >> y;
        ASSERT_EQ(y, ZUDIFIX_DAVU_logistic((int32_t)x)) << x;
        ++iPoints;
    }
    // Guards against a vector file that is missing most of its points.
    EXPECT_GT(iPoints, 800);
}

TEST(ZudiCoder, FlatCellsMoveTowardsZeroInStepsOf128)
{
    // The curve is flat beyond about 5 envelopes, so such values move in until their cell has width.
    struct
    {
        int16_t sIn;
        uint16_t uEnv;
    } const aCases[] = {{30000, 10}, {-30000, 10}, {20000, 12}, {-9000, 40}, {300, 0}, {5000, 1}};
    for (const auto& c : aCases)
    {
        // The tested value twice, then two zeros, to fill the group of four that shares one
        // envelope.
        int16_t asData[4] = {c.sIn, c.sIn, 0, 0};
        const uint16_t auEnv[1] = {c.uEnv};
        zudifix_bitstream_writer w;
        ZUDIFIX_DAVU_resetWriter(&w);
        ASSERT_EQ(0, ZUDIFIX_DAVU_encLogisticMulti2(&w, asData, auEnv, 4));
        const int iMoved = c.sIn - asData[0];
        EXPECT_EQ(0, iMoved % 128) << c.sIn;
        EXPECT_LE(std::abs(asData[0]), std::abs(c.sIn)) << c.sIn;
        // Of the cases, 30000 * 10, 20000 * 12 and 9000 * 40 exceed this and must move. 300 with
        // envelope 0 and 5000 * 1 may stay where they are.
        if (std::abs(c.sIn * c.uEnv) > 180000)
        {
            EXPECT_NE(0, iMoved) << c.sIn;
        }
        // An envelope of 0 is coded as 1, so the cell is worked out with the same factor here.
        const uint16_t uE = c.uEnv == 0 ? 1 : c.uEnv;
        const uint16_t uLo = ZUDIFIX_DAVU_logistic((int16_t)(asData[0] - 64) * uE);
        const uint16_t uHi = ZUDIFIX_DAVU_logistic((int16_t)(asData[0] + 64) * uE);
        // The cell must be at least 2 wide after the move, one more than merely not empty.
        EXPECT_GT(uHi, uLo + 1) << c.sIn;
    }
}

TEST(ZudiCoder, EnvelopeRootOfZeroIsOneWithoutDividing)
{
    // Zeros stand before, between and after other values, so each position has to be handled by
    // itself. The last entry is the lowest 32-bit number, whose magnitude 2^31 does not fit
    // int32_t.
    const int32_t aiSquared[5] = {0, 0, 10000, 0, -2147483647 - 1};
    uint16_t auRoot[5];
    ZUDIFIX_DAVU_envelopeRoots(aiSquared, 5, auRoot);
    EXPECT_EQ(1, auRoot[0]);
    EXPECT_EQ(1, auRoot[1]);
    EXPECT_EQ(100, auRoot[2]);
    EXPECT_EQ(1, auRoot[3]);
    // The root of 2^31 is about 46340.95, so rounding either way is accepted.
    EXPECT_NEAR(46341, auRoot[4], 1);
}
