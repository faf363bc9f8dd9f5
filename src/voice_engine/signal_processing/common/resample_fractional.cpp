// Polyphase FIR stages for the fractional ratios 3:2, 4:3, 11:8 and 16:11. Each output phase is
// a short fractional-delay filter (Q15) on the block's window; the later phases are the earlier
// ones mirrored, so each phase table is written once.
#include "voice_engine/signal_processing/common/resampler.h"

#include "voice_engine/signal_processing/common/spl_ops.h"

using namespace spl;

namespace
{
constexpr int32_t kRound = 16384;

const int16_t k48To32Phase0[8] = {778, -2050, 1087, 23285, 12903, -3783, 441, 222};

const int16_t k32To24Phase0[8] = {767, -2362, 2434, 24406, 10620, -3838, 721, 90};
const int16_t k32To24Phase1[8] = {386, -381, -2646, 19062, 19062, -2646, -381, 386};

const int16_t k44To32Phase1[9] = {117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138};
const int16_t k44To32Phase2[9] = {-101, 612, -2283, 8532, 29790, -5138, 1789, -524, 91};
const int16_t k44To32Phase3[9] = {50, -292, 1016, -3064, 32010, 3933, -1147, 315, -53};
const int16_t k44To32Phase4[9] = {-156, 974, -3863, 18603, 21691, -6246, 2353, -712, 126};

const int16_t k32To22Phase1[9] = {127, -712, 2359, -6333, 23456, 16775, -3695, 945, -154};
const int16_t k32To22Phase2[9] = {-39, 230, -830, 2785, 32366, -2324, 760, -218, 38};
const int16_t k32To22Phase3[9] = {117, -663, 2222, -6133, 26634, 13070, -3174, 831, -137};
const int16_t k32To22Phase4[9] = {-77, 457, -1677, 5958, 31175, -4136, 1405, -408, 71};
const int16_t k32To22Phase5[9] = {98, -560, 1900, -5406, 29240, 9423, -2480, 663, -110};

// Sum of c[k] p[k] (plain 32 bits, sample-scale inputs give Q15).
template <int N>
inline int64_t Taps(const int16_t (&c)[N], const int32_t* p)
{
    int64_t l = 0;
    for (int k = 0; k < N; ++k)
    {
        l += (int64_t)c[k] * p[k];
    }
    return l;
}

// The mirror phase: the same coefficients in reverse order.
template <int N>
inline int64_t TapsMirrored(const int16_t (&c)[N], const int32_t* p)
{
    int64_t l = 0;
    for (int k = 0; k < N; ++k)
    {
        l += (int64_t)c[N - 1 - k] * p[k];
    }
    return l;
}

inline int32_t Q15(int64_t lSum)
{
    return Wrap32(lSum + kRound);
}

inline int16_t Short(int64_t lSum)
{
    return Sat16((lSum + kRound) >> 15);
}

// The 11 outputs of one 16:11 block before the output format: out0 is p3 itself.
void Block32To22(const int32_t* p, int64_t* plOut)
{
    plOut[1] = Taps(k32To22Phase1, p);
    plOut[2] = Taps(k32To22Phase2, p + 2);
    plOut[3] = Taps(k32To22Phase3, p + 3);
    plOut[4] = Taps(k32To22Phase4, p + 5);
    plOut[5] = Taps(k32To22Phase5, p + 6);
    plOut[6] = TapsMirrored(k32To22Phase5, p + 8);
    plOut[7] = TapsMirrored(k32To22Phase4, p + 9);
    plOut[8] = TapsMirrored(k32To22Phase3, p + 11);
    plOut[9] = TapsMirrored(k32To22Phase2, p + 12);
    plOut[10] = TapsMirrored(k32To22Phase1, p + 14);
}
}  // namespace

extern "C"
{
    void DAVU_resample_48_32_int2int(const int32_t* piIn, int32_t* piOut, int16_t sBlocks)
    {
        for (int b = 0; b < sBlocks; ++b, piIn += 3, piOut += 2)
        {
            const int32_t iOut0 = Q15(Taps(k48To32Phase0, piIn));
            const int32_t iOut1 = Q15(TapsMirrored(k48To32Phase0, piIn + 1));
            piOut[0] = iOut0;
            piOut[1] = iOut1;
        }
    }

    void DAVU_resample_32_24_int2int(const int32_t* piIn, int32_t* piOut, int16_t sBlocks)
    {
        for (int b = 0; b < sBlocks; ++b, piIn += 4, piOut += 3)
        {
            const int32_t iOut0 = Q15(Taps(k32To24Phase0, piIn));
            const int32_t iOut1 = Q15(Taps(k32To24Phase1, piIn + 1));
            const int32_t iOut2 = Q15(TapsMirrored(k32To24Phase0, piIn + 2));
            piOut[0] = iOut0;
            piOut[1] = iOut1;
            piOut[2] = iOut2;
        }
    }

    void DAVU_resample_44_32_int2int(const int32_t* piIn, int32_t* piOut, int16_t sBlocks)
    {
        for (int b = 0; b < sBlocks; ++b, piIn += 11, piOut += 8)
        {
            int32_t aiOut[8];
            aiOut[0] = Q15((int64_t)32768 * piIn[3]);
            aiOut[1] = Q15(Taps(k44To32Phase1, piIn));
            aiOut[2] = Q15(Taps(k44To32Phase2, piIn + 2));
            aiOut[3] = Q15(Taps(k44To32Phase3, piIn + 3));
            aiOut[4] = Q15(Taps(k44To32Phase4, piIn + 5));
            aiOut[5] = Q15(TapsMirrored(k44To32Phase3, piIn + 6));
            aiOut[6] = Q15(TapsMirrored(k44To32Phase2, piIn + 7));
            aiOut[7] = Q15(TapsMirrored(k44To32Phase1, piIn + 9));
            for (int k = 0; k < 8; ++k)
            {
                piOut[k] = aiOut[k];
            }
        }
    }

    void DAVU_resample_32_22_int2int(const int32_t* piIn, int32_t* piOut, int16_t sBlocks)
    {
        for (int b = 0; b < sBlocks; ++b, piIn += 16, piOut += 11)
        {
            int64_t alOut[11];
            Block32To22(piIn, alOut);
            alOut[0] = (int64_t)32768 * piIn[3];
            for (int k = 0; k < 11; ++k)
            {
                piOut[k] = Q15(alOut[k]);
            }
        }
    }

    void DAVU_resample_32_22_int2short(const int32_t* piIn, int16_t* psOut, int16_t sBlocks)
    {
        for (int b = 0; b < sBlocks; ++b, piIn += 16, psOut += 11)
        {
            int64_t alOut[11];
            Block32To22(piIn, alOut);
            psOut[0] = Sat16(piIn[3]);
            for (int k = 1; k < 11; ++k)
            {
                psOut[k] = Short(alOut[k]);
            }
        }
    }
}
