/*
 * Puts library resampling routines with differing signatures behind the one Converter shape, a
 * whole int16 signal in and doubles out, and measures what comes out. A test makes input with
 * Tone, passes it to a converter's run, and hands a settled stretch of the output to
 * FitAmplitudes, which solves for the level at known frequencies. Filter state is local to a run
 * and carried from block to block, so runs do not affect one another, but the blocks of one run
 * must go through in order.
 */
#include "ConverterSupport.h"

#include <gtest/gtest.h>

#include <cmath>

#include "voice_engine/signal_processing/common/resampler.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

namespace spltest
{
namespace
{
// Runs a block routine over the input in blocks of iIn samples (the tail that does not fill a
// block is dropped), each giving iOut outputs.
template <typename T, typename Block>
std::vector<double> InBlocks(const std::vector<int16_t>& rvecIn, int iIn, int iOut, Block block)
{
    std::vector<double> vecOut;
    std::vector<T> vecBlock(iOut);
    // With iIn = 160, an input of 3300 samples gives 20 blocks and drops the last 100; an input
    // shorter than one block gives an empty result.
    for (size_t u = 0; u + iIn <= rvecIn.size(); u += iIn)
    {
        block(rvecIn.data() + u, vecBlock.data());
        vecOut.insert(vecOut.end(), vecBlock.begin(), vecBlock.end());
    }
    return vecOut;
}

// Samples in Q15 with the rounding offset of a later >> 15, as the int2short stages take them.
std::vector<int32_t> Q15(const int16_t* ps, int iCount)
{
    std::vector<int32_t> vec(iCount);
    for (int i = 0; i < iCount; ++i)
    {
        // A sample of 1 becomes 49152, and 49152 >> 15 is 1 again, so the offset does not disturb
        // whole samples. The extremes -32768 and 32767 land near -2^30 and 2^30, inside int32_t.
        vec[i] = ps[i] * 32768 + 16384;
    }
    return vec;
}

// The two routines are template arguments, so the returned lambda captures only rates and sizes,
// by value because it outlives this call. A block is a hundredth of a second: 22000 and 16000 give
// 220 samples in and 160 out, so both rates must divide by 100.
template <void (*Resample)(const int16_t*, int16_t*, int32_t*, int32_t*), void (*Reset)(int32_t*)>
Converter Block10ms(const char* pszName, int iRateIn, int iRateOut, int iStateWords, int iScratchWords)
{
    return {pszName, iRateIn, iRateOut, [=](const std::vector<int16_t>& rvecIn) {
                std::vector<int32_t> vecState(iStateWords), vecScratch(iScratchWords);
                // Reset comes before the first block only. After that vecState runs through the
                // whole signal, since clearing it between blocks would break the filter's
                // continuity at every boundary.
                Reset(vecState.data());
                return InBlocks<int16_t>(rvecIn, iRateIn / 100, iRateOut / 100,
                                         [&](const int16_t* psIn, int16_t* psOut) {
                                             Resample(psIn, psOut, vecState.data(), vecScratch.data());
                                         });
            }};
}

// The block length is ten times the rate in kHz, so 11 means 110 samples at a nominal 11000 Hz.
// InBlocks does not fit here because the output count comes back from each call instead of being
// fixed beforehand.
Converter To16(int iRateKHz)
{
    return {
        "to16_" + std::to_string(iRateKHz), iRateKHz * 1000, 16000, [=](const std::vector<int16_t>& rvecIn) {
            DAVU_ResamplerTo16_state state;
            EXPECT_EQ(0, DAVU_ResamplerTo16_init(&state, int16_t(iRateKHz)));
            std::vector<double> vecOut;
            std::vector<int16_t> vecBlock(DAVU_ResamplerTo16_maxOutCount(int16_t(iRateKHz), int16_t(iRateKHz * 10)));
            for (size_t u = 0; u + iRateKHz * 10 <= rvecIn.size(); u += iRateKHz * 10)
            {
                int32_t iCount = -1;
                EXPECT_EQ(
                    0, DAVU_ResamplerTo16(&state, rvecIn.data() + u, int16_t(iRateKHz * 10), vecBlock.data(), &iCount));
                // Only the first iCount entries belong to this block; whatever follows in vecBlock
                // is left from earlier blocks or from its zero fill.
                vecOut.insert(vecOut.end(), vecBlock.begin(), vecBlock.begin() + iCount);
            }
            return vecOut;
        }};
}
}  // namespace

const std::vector<Converter>& Converters()
{
    // Built on the first call and constant afterwards, so references to its elements, such as the
    // one Find returns in the tests, stay valid.
    static const std::vector<Converter> s_vec = [] {
        std::vector<Converter> vec = {
            {"plain_down2", 16000, 8000,
             [](const std::vector<int16_t>& rvecIn) {
                 int32_t aiState[8] = {};
                 return InBlocks<int16_t>(rvecIn, 160, 80, [&](const int16_t* psIn, int16_t* psOut) {
                     SPLIBFIX_DAVU_downsampling2(psIn, 160, psOut, aiState);
                 });
             }},
            {"plain_up2", 8000, 16000,
             [](const std::vector<int16_t>& rvecIn) {
                 int32_t aiState[8] = {};
                 return InBlocks<int16_t>(rvecIn, 80, 160, [&](const int16_t* psIn, int16_t* psOut) {
                     SPLIBFIX_DAVU_upsampling2(psIn, 80, psOut, aiState);
                 });
             }},
            {"fast_down2", 16000, 8000,
             [](const std::vector<int16_t>& rvecIn) {
                 int32_t aiState[8] = {}, aiScratch[160];
                 return InBlocks<int16_t>(rvecIn, 160, 80, [&](const int16_t* psIn, int16_t* psOut) {
                     DAVU_downsampling2_fast(psIn, 160, psOut, aiScratch, aiState);
                 });
             }},
            {"fast_down2_q15", 16000, 8000,
             [](const std::vector<int16_t>& rvecIn) {
                 int32_t aiState[8] = {};
                 return InBlocks<int16_t>(rvecIn, 160, 80, [&](const int16_t* psIn, int16_t* psOut) {
                     // The Q15 copy is made anew for each block and is writable, so the routine
                     // may work in it without touching rvecIn.
                     std::vector<int32_t> vecIn = Q15(psIn, 160);
                     DAVU_downsampling2_fast_int2short(vecIn.data(), 160, psOut, aiState);
                 });
             }},
            {"fast_up2", 8000, 16000,
             [](const std::vector<int16_t>& rvecIn) {
                 int32_t aiState[8] = {};
                 return InBlocks<int32_t>(rvecIn, 80, 160, [&](const int16_t* psIn, int32_t* piOut) {
                     DAVU_upsampling2_fast_short2int(psIn, 80, piOut, aiState);
                 });
             }},
            {"fast_up2_q15", 8000, 16000,
             [](const std::vector<int16_t>& rvecIn) {
                 int32_t aiState[8] = {};
                 return InBlocks<int16_t>(rvecIn, 80, 160, [&](const int16_t* psIn, int16_t* psOut) {
                     const std::vector<int32_t> vecIn = Q15(psIn, 80);
                     DAVU_upsampling2_fast_int2short(vecIn.data(), 80, psOut, aiState);
                 });
             }},
            {"lowpass2", 16000, 16000,
             [](const std::vector<int16_t>& rvecIn) {
                 int32_t aiState[16] = {};
                 return InBlocks<int32_t>(rvecIn, 160, 160, [&](const int16_t* psIn, int32_t* piOut) {
                     DAVU_lowpass2_fast_short2int(psIn, 160, piOut, aiState);
                 });
             }},
            Block10ms<DAVU_resample_22_16_10ms, DAVU_reset_22_16>("22_16", 22000, 16000, DAVU_STATE_22_16,
                                                                  DAVU_SCRATCH_22_16),
            Block10ms<DAVU_resample_16_22_10ms, DAVU_reset_16_22>("16_22", 16000, 22000, DAVU_STATE_16_22,
                                                                  DAVU_SCRATCH_16_22),
            Block10ms<DAVU_resample_22_8_10ms, DAVU_reset_22_8>("22_8", 22000, 8000, DAVU_STATE_22_8,
                                                                DAVU_SCRATCH_22_8),
            Block10ms<DAVU_resample_8_22_10ms, DAVU_reset_8_22>("8_22", 8000, 22000, DAVU_STATE_8_22,
                                                                DAVU_SCRATCH_8_22),
            Block10ms<DAVU_resample_48_16_10ms, DAVU_reset_48_16>("48_16", 48000, 16000, DAVU_STATE_48_16,
                                                                  DAVU_SCRATCH_48_16),
            Block10ms<DAVU_resample_16_48_10ms, DAVU_reset_16_48>("16_48", 16000, 48000, DAVU_STATE_16_48,
                                                                  DAVU_SCRATCH_16_48),
        };
        for (int iRate : {8, 11, 12, 16, 22, 24, 32, 44, 48})
        {
            vec.push_back(To16(iRate));
        }
        return vec;
    }();
    return s_vec;
}

// A cosine and a sine column per frequency keep the unknown phase a linear problem: one frequency
// makes 3 columns, two make 5. The frequencies must be distinct and lie strictly between 0 and
// half of dRate, because at either end the sine column vanishes and leaves no usable pivot. An
// empty frequency list gives an empty result.
std::vector<double> FitAmplitudes(const double* pdY, size_t uCount, const std::vector<double>& rvecFreqs, double dRate)
{
    // Normal equations of the columns 1, cos, sin per frequency, solved by Gaussian elimination.
    const size_t uCols = 1 + 2 * rvecFreqs.size();
    std::vector<double> vecGram(uCols * uCols, 0.0), vecRhs(uCols, 0.0), vecRow(uCols);
    for (size_t n = 0; n < uCount; ++n)
    {
        vecRow[0] = 1.0;
        for (size_t f = 0; f < rvecFreqs.size(); ++f)
        {
            const double dPhase = 2 * M_PI * rvecFreqs[f] * double(n) / dRate;
            vecRow[1 + 2 * f] = std::cos(dPhase);
            vecRow[2 + 2 * f] = std::sin(dPhase);
        }
        for (size_t i = 0; i < uCols; ++i)
        {
            vecRhs[i] += vecRow[i] * pdY[n];
            // The matrix is symmetric, so only its lower triangle is summed per sample; the
            // mirroring loop below must run before the elimination, which reads whole rows.
            for (size_t j = 0; j <= i; ++j)
            {
                vecGram[i * uCols + j] += vecRow[i] * vecRow[j];
            }
        }
    }
    for (size_t i = 0; i < uCols; ++i)
    {
        for (size_t j = i + 1; j < uCols; ++j)
        {
            vecGram[i * uCols + j] = vecGram[j * uCols + i];
        }
    }
    for (size_t c = 0; c < uCols; ++c)
    {
        // Takes the largest remaining entry of column c as the pivot, which keeps the factors at
        // or below 1 in size and limits rounding error.
        size_t uPivot = c;
        for (size_t r = c + 1; r < uCols; ++r)
        {
            if (std::fabs(vecGram[r * uCols + c]) > std::fabs(vecGram[uPivot * uCols + c]))
            {
                uPivot = r;
            }
        }
        for (size_t j = 0; j < uCols; ++j)
        {
            std::swap(vecGram[c * uCols + j], vecGram[uPivot * uCols + j]);
        }
        std::swap(vecRhs[c], vecRhs[uPivot]);
        for (size_t r = c + 1; r < uCols; ++r)
        {
            const double dFactor = vecGram[r * uCols + c] / vecGram[c * uCols + c];
            for (size_t j = c; j < uCols; ++j)
            {
                vecGram[r * uCols + j] -= dFactor * vecGram[c * uCols + j];
            }
            vecRhs[r] -= dFactor * vecRhs[c];
        }
    }
    std::vector<double> vecCoef(uCols);
    // Tests before decrementing, so the unsigned index visits 2, 1, 0 for three columns and then
    // stops.
    for (size_t c = uCols; c-- > 0;)
    {
        double d = vecRhs[c];
        for (size_t j = c + 1; j < uCols; ++j)
        {
            d -= vecGram[c * uCols + j] * vecCoef[j];
        }
        vecCoef[c] = d / vecGram[c * uCols + c];
    }
    std::vector<double> vecAmp;
    for (size_t f = 0; f < rvecFreqs.size(); ++f)
    {
        // The phase drops out here: coefficients 3 and 4 give amplitude 5 however they are split
        // between cosine and sine. The constant in column 0 is fitted but not returned.
        vecAmp.push_back(std::hypot(vecCoef[1 + 2 * f], vecCoef[2 + 2 * f]));
    }
    return vecAmp;
}

// A tone of 4000 Hz at 16000 Hz with amplitude 16384 gives 0, 16384, 0, -16384 and repeats. The
// amplitude must not exceed 32767, or the rounded peaks no longer fit int16_t.
std::vector<int16_t> Tone(double dFreq, int iRate, size_t uCount, double dAmplitude)
{
    std::vector<int16_t> vec(uCount);
    for (size_t n = 0; n < uCount; ++n)
    {
        vec[n] = int16_t(std::lround(dAmplitude * std::sin(2 * M_PI * dFreq * double(n) / iRate)));
    }
    return vec;
}
}  // namespace spltest
