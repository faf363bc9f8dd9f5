// The shared filters against their definition as chains of saturating 16/32-bit operations, on
// inputs from silence to full scale, including the rare sums where scaling or rounding saturates.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "voice_engine/codecs/g729/G729Common.h"
#include "voice_engine/codecs/g729/G729Tables.h"

using namespace g729;

namespace
{
// Saturating chains, one operation at a time; the flag records any saturation.
struct Chain
{
    bool overflow = false;

    Word32 Mac(Word32 s, Word16 a, Word16 b)
    {
        const int64_t exact = (int64_t)s + 2 * (int64_t)a * b;
        overflow = overflow || exact > kMax32 || exact < kMin32 || (a == -32768 && b == -32768);
        return G729FIX_L_mac(s, a, b);
    }
    Word32 Msu(Word32 s, Word16 a, Word16 b)
    {
        const int64_t exact = (int64_t)s - 2 * (int64_t)a * b;
        overflow = overflow || exact > kMax32 || exact < kMin32 || (a == -32768 && b == -32768);
        return G729FIX_L_msu_sat(s, a, b);
    }
    Word32 Shl(Word32 s, Word16 n)
    {
        const int64_t exact = (int64_t)s * ((int64_t)1 << n);
        overflow = overflow || exact > kMax32 || exact < kMin32;
        return G729FIX_L_shl(s, n);
    }
    Word16 Round(Word32 s)
    {
        overflow = overflow || (int64_t)s + 0x8000 > kMax32;
        return G729FIX_round(s);
    }
};

void ResiduByChain(const Word16* a, const Word16* x, Word16* y, int lg)
{
    Chain c;
    for (int i = 0; i < lg; i++)
    {
        Word32 s = G729FIX_L_mult(x[i], a[0]);
        for (int j = 1; j <= M; j++)
        {
            s = c.Mac(s, a[j], x[i - j]);
        }
        y[i] = c.Round(c.Shl(s, 3));
    }
}

bool SynFiltByChain(const Word16* a, const Word16* x, Word16* y, int lg, Word16* mem, bool update)
{
    Chain c;
    std::vector<Word16> yy(mem, mem + M);
    for (int i = 0; i < lg; i++)
    {
        Word32 s = G729FIX_L_mult(x[i], a[0]);
        for (int j = 1; j <= M; j++)
        {
            s = c.Msu(s, a[j], yy[yy.size() - j]);
        }
        yy.push_back(c.Round(c.Shl(s, 3)));
    }
    for (int i = 0; i < lg; i++)
    {
        y[i] = yy[M + i];
    }
    if (update)
    {
        for (int i = 0; i < M; i++)
        {
            mem[i] = y[lg - M + i];
        }
    }
    return c.overflow;
}

void PredLt3ByChain(Word16* exc, Word16 T0, Word16 frac, int lg)
{
    Chain c;
    const Word16* x0 = &exc[-T0];
    frac = (Word16)-frac;
    if (frac < 0)
    {
        frac = (Word16)(frac + 3);
        x0--;
    }
    for (int j = 0; j < lg; j++)
    {
        const Word16* x1 = x0++;
        const Word16* x2 = x0;
        Word32 s = 0;
        for (int i = 0, k = 0; i < 10; i++, k += 3)
        {
            s = c.Mac(s, x1[-i], G729FIX_inter_3l[frac + k]);
            s = c.Mac(s, x2[i], G729FIX_inter_3l[3 - frac + k]);
        }
        exc[j] = c.Round(s);
    }
}

// Samples at one of several levels: silence, speech-like sizes, full scale and the extremes.
struct Source
{
    std::mt19937 rng{29};

    Word16 Sample(int level)
    {
        static const int kSize[] = {0, 100, 3000, 12000, 32767};
        if (level == 5)
        {
            return (rng() & 1) != 0 ? (Word16)32767 : (Word16)-32768;
        }
        const int size = kSize[level];
        return (Word16)((int)(rng() % (2 * size + 1)) - size);
    }
    void Fill(Word16* x, int n, int level)
    {
        for (int i = 0; i < n; i++)
        {
            x[i] = Sample(level);
        }
    }
    // A filter with a0 = 1.0 in Q12, as the codec uses them, and coefficients up to the given size.
    void Filter(Word16* a, int size)
    {
        a[0] = 4096;
        for (int j = 1; j <= M; j++)
        {
            a[j] = (Word16)((int)(rng() % (2 * size + 1)) - size);
        }
    }
};

constexpr int kFilterSizes[] = {0, 500, 4000, 12000, 32767};
}  // namespace

TEST(G729Filters, ResidualEqualsTheSaturatingChainAtEveryLevel)
{
    Source src;
    for (int trial = 0; trial < 3000; trial++)
    {
        Word16 a[MP1];
        src.Filter(a, kFilterSizes[trial % 5]);
        std::vector<Word16> x(M + L_SUBFR);
        src.Fill(x.data(), (int)x.size(), (trial / 5) % 6);
        Word16 got[L_SUBFR], want[L_SUBFR];
        G729FIX_Residu(a, x.data() + M, got, L_SUBFR);
        ResiduByChain(a, x.data() + M, want, L_SUBFR);
        for (int i = 0; i < L_SUBFR; i++)
        {
            ASSERT_EQ(want[i], got[i]) << "trial " << trial << " sample " << i;
        }
    }
}

TEST(G729Filters, SynthesisEqualsTheSaturatingChainAndFlagsItsSaturation)
{
    Source src;
    int flagged = 0;
    for (int trial = 0; trial < 3000; trial++)
    {
        Word16 a[MP1];
        src.Filter(a, kFilterSizes[trial % 5]);
        const int level = (trial / 5) % 6;
        Word16 x[L_SUBFR], memGot[M], memWant[M];
        src.Fill(x, L_SUBFR, level);
        src.Fill(memGot, M, level);
        std::copy(memGot, memGot + M, memWant);
        Word16 got[L_SUBFR], want[L_SUBFR];
        Word32 overflow = 0;
        G729FIX_Syn_filt(a, x, got, L_SUBFR, memGot, 1, &overflow);
        const bool wantOverflow = SynFiltByChain(a, x, want, L_SUBFR, memWant, true);
        for (int i = 0; i < L_SUBFR; i++)
        {
            ASSERT_EQ(want[i], got[i]) << "trial " << trial << " sample " << i;
        }
        for (int i = 0; i < M; i++)
        {
            ASSERT_EQ(memWant[i], memGot[i]) << "trial " << trial;
        }
        ASSERT_EQ(wantOverflow, overflow != 0) << "trial " << trial;
        flagged += wantOverflow ? 1 : 0;
    }
    // Both the plain and the saturating paths were taken.
    EXPECT_GT(flagged, 100);
    EXPECT_LT(flagged, 2900);
}

TEST(G729Filters, AdaptiveCodebookEqualsTheSaturatingChainForEveryLagAndFraction)
{
    Source src;
    constexpr int kPast = PIT_MAX + L_INTERPOL + 1;
    for (int trial = 0; trial < 3000; trial++)
    {
        // Short lags make the output read samples it has just written.
        const Word16 T0 = (Word16)(10 + trial % (PIT_MAX - 9));
        const Word16 frac = (Word16)(trial % 3 - 1);
        std::vector<Word16> got(kPast + L_SUBFR + L_INTERPOL);
        src.Fill(got.data(), (int)got.size(), (trial / 7) % 6);
        std::vector<Word16> want = got;
        G729FIX_Pred_lt_3(got.data() + kPast, T0, frac, L_SUBFR);
        PredLt3ByChain(want.data() + kPast, T0, frac, L_SUBFR);
        ASSERT_EQ(want, got) << "trial " << trial << " T0 " << T0 << " frac " << frac;
    }
}

TEST(G729Filters, ResidualRoundsAndSaturatesAtTheEdgesOfTheScaledRange)
{
    // a = 1.0 and 1/4096 of the previous sample: the sum is 4096 x[i] + x[i - 1], which lands on
    // each side of the largest sum whose scaling and rounding stay plain, and on each side of
    // the smallest. Each case fills a block of eight outputs, so that no other case's sum
    // decides how the block is taken.
    struct Case
    {
        Word16 x, prev;
    };
    const Case kCases[] = {{32767, 2047}, {32767, 2048}, {-32768, 0}, {-32768, -1}, {-32767, -4096}};
    Word16 a[MP1] = {4096, 1};
    std::vector<Word16> x(M + L_SUBFR);
    for (int i = 0; i < L_SUBFR; i += 2)
    {
        const Case& c = kCases[i / 8];
        x[M + i] = c.prev;
        x[M + i + 1] = c.x;
    }
    Word16 got[L_SUBFR], want[L_SUBFR];
    G729FIX_Residu(a, x.data() + M, got, L_SUBFR);
    ResiduByChain(a, x.data() + M, want, L_SUBFR);
    for (int i = 0; i < L_SUBFR; i++)
    {
        EXPECT_EQ(want[i], got[i]) << "sample " << i;
    }
}
