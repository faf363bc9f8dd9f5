// Upper-band coder: the LPC quantiser, value distributions, arithmetic code and raw packing of the
// split-band coder's upper band, on even samples only, with a gain table reaching down to 1.
#include "voice_engine/codecs/zudilc/zudilc_upper.h"

#include <stdlib.h>

#include <algorithm>

#include "voice_engine/codecs/zpcmwb/zpcmwb_tables.h"
#include "voice_engine/codecs/zpcmwb/zpcmwb_upper.h"
#include "voice_engine/codecs/zudilc/zudilc_lower.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

namespace zudilc
{
namespace
{
constexpr uint32_t kEnergyTop = 1440000000u;
constexpr int kHeader = 5;
constexpr int16_t kLargestValue = 15;

// True when the mean square of the 40 samples is under the squared gain. The product is a signed
// 32-bit int, which holds gains up to 7327.
bool Below(uint32_t uEnergy, int p)
{
    const int32_t iT = HighGain(p);
    return uEnergy < static_cast<uint32_t>(40 * iT * iT);
}
}  // namespace

// Indices 0..2 are the added gains 1, 2 and 3; the shared table follows, shifted by three.
int16_t HighGain(int iIndex)
{
    return iIndex < 3 ? static_cast<int16_t>(iIndex + 1) : zpcmwb::Gain(iIndex - 3);
}

// The factor R1 / (R0 + R2) is the least-squares weight for predicting a sample from the sum of
// its two neighbours. R = 1000, -600, 200 gives 600 / 1200 = 0.5, so magnitude 64 with the sign
// bit: 192.
uint8_t InterpolationByte(const int16_t* psBlock)
{
    int32_t aiR[3];
    int32_t iScale = 0;
    SPLIBFIX_DAVU_autocorr32_bugfixed(psBlock, kHighBlock, 2, aiR, 3, &iScale);
    zpcmwb::LagWindow(aiR, 3);
    const uint8_t uSign = aiR[1] < 0 ? 0x80 : 0;
    const int64_t lNum = llabs(static_cast<int64_t>(aiR[1]));
    const int64_t lDen = static_cast<int64_t>(aiR[0]) + aiR[2];
    // Must come before the ratio test: a silent block has 0 over 0, which would otherwise count as
    // the largest factor.
    if (lNum == 0)
    {
        return 0;
    }
    // The quotient is below 1 only while |R1| < R0 + R2; beyond that the factor is the largest.
    if (lNum >= lDen)
    {
        return static_cast<uint8_t>(uSign | 127);
    }
    const uint64_t uQ31 = (static_cast<uint64_t>(lNum) << 31) / static_cast<uint64_t>(lDen);
    return static_cast<uint8_t>(uSign | ((uQ31 >> 24) & 127));
}

// Finds the largest index whose threshold 40 * gain * gain does not exceed the energy, or 0 if
// there is none; the search needs gains that rise with the index. Energy 200 lies between 160
// (gain 2) and 360 (gain 3), so the result is index 1.
int HighGainIndex(const int16_t* psResidual)
{
    uint32_t uEnergy = 0;
    for (int k = 0; k < kHighHalf; ++k)
    {
        uEnergy += static_cast<uint32_t>(psResidual[2 * k] * psResidual[2 * k]);
        // Testing after each addition keeps the sum within 32 bits, since one square adds at most
        // 2^30.
        if (uEnergy > kEnergyTop)
        {
            return 124;
        }
    }
    int p = Below(uEnergy, 64) ? 32 : 96;
    for (int iStep = 16; iStep >= 1; iStep >>= 1)
    {
        p += Below(uEnergy, p) ? -iStep : iStep;
    }
    return Below(uEnergy, p) ? p - 1 : p;
}

// The energy picks a shape and the peak can then only raise it. The sum of squares must fit 16
// bits; with values limited to 15 it is at most 9000.
int HighShape(const int16_t* psValues)
{
    int iSum = 0;
    int iMax = 0;
    for (int k = 0; k < kHighHalf; ++k)
    {
        iSum += psValues[k] * psValues[k];
        iMax = std::max(iMax, abs(psValues[k]));
    }
    const int32_t iT = static_cast<int16_t>(iSum & 0xFFFF);
    // With these constants, sums up to 43 give shape 0, up to 47 shape 1, up to 112 shape 2, and
    // larger ones shape 3.
    auto holds = [iT](int32_t x) { return x * x * iT <= 2555904; };
    int h = 3;
    if (holds(231))
    {
        h = holds(242) ? 0 : 1;
    }
    else if (holds(151))
    {
        h = 2;
    }
    if (iMax >= 11)
    {
        return 3;
    }
    if (iMax > 7 && h <= 1)
    {
        return 2;
    }
    if (iMax == 7 && h == 0)
    {
        return 1;
    }
    return h;
}

// The shape takes two bits in the arithmetic form, so the LPC words move down and the lowest three
// bits of puV[1] are dropped; EncodeHighBlock puts nothing of its own there. Raw form needs no
// shape, stores both words whole and spends 5 bits per value.
int WriteHighDescription(uint8_t* puDesc, const int16_t* psValues, int iGain, int iShape, const uint16_t* puV)
{
    const int iCode = zpcmwb::ArithEncode(puDesc + kHeader, psValues, iShape);
    if (iCode > 0)
    {
        puDesc[0] = static_cast<uint8_t>(0x80 | iGain);
        puDesc[1] = static_cast<uint8_t>((iShape << 5) | ((puV[0] >> 11) & 31));
        puDesc[2] = static_cast<uint8_t>(puV[0] >> 3);
        puDesc[3] = static_cast<uint8_t>(((puV[0] & 7) << 5) | ((puV[1] >> 11) & 31));
        puDesc[4] = static_cast<uint8_t>(puV[1] >> 3);
        return iCode + kHeader;
    }
    puDesc[0] = static_cast<uint8_t>(iGain & 0x7F);
    puDesc[1] = static_cast<uint8_t>(puV[0] >> 8);
    puDesc[2] = static_cast<uint8_t>(puV[0]);
    puDesc[3] = static_cast<uint8_t>(puV[1] >> 8);
    puDesc[4] = static_cast<uint8_t>(puV[1]);
    zpcmwb::PackRaw(puDesc + kHeader, psValues);
    return kHighRaw;
}

// Spectrum and interpolation factor come from the input, the gain and values from the residual's
// even samples. The residual filter runs over the unwindowed input and keeps its past in the
// state, so blocks must come in order.
int EncodeHighBlock(SUpperEncoder* pState, const int16_t* psIn, uint8_t* puDesc)
{
    const uint8_t uF = InterpolationByte(psIn);
    int16_t asW[kHighBlock];
    for (int k = 0; k < kHighHalf; ++k)
    {
        asW[k] = static_cast<int16_t>((g_asZpcmwbHamming[2 * k] * psIn[k]) >> 15);
        asW[kHighHalf + k] = static_cast<int16_t>((32765 * psIn[kHighHalf + k]) >> 15);
    }
    int32_t aiR[kHighOrder + 1];
    int32_t iScale = 0;
    SPLIBFIX_DAVU_autocorr32_bugfixed(asW, kHighBlock, kHighOrder, aiR, kHighOrder + 1, &iScale);
    int16_t asK[kHighOrder];
    uint16_t auV[2];
    zpcmwb::QuantizeCorrelation(aiR, asK, auV);
    // The factor goes into bits 3-10, below the LPC bits in the top five.
    auV[1] = static_cast<uint16_t>(auV[1] | (uF << 3));

    int16_t asA[kHighOrder + 1];
    SPLIBFIX_DAVU_k2a16(asK, kHighOrder, asA);
    int16_t asE[kHighBlock];
    SPLIBFIX_DAVU_filterma(asA, kHighOrder + 1, psIn, kHighBlock, pState->asResidualState, kHighOrder, asE);

    const int iGain = HighGainIndex(asE);
    const int32_t iB = HighGain(iGain);
    const int iNorm = SPLIBFIX_DAVU_L_norm(iB);
    const int16_t sB16 = static_cast<int16_t>(iNorm >= 16 ? iB << (iNorm - 16) : iB >> (16 - iNorm));
    // Builds a reciprocal so each sample needs a multiply and shift, not a division. Gain 3 has
    // norm 29, giving 24576, then 21845 and a shift of 16; a residual of 20 becomes (436900 +
    // 32768) >> 16 = 7. The numerator is just under 2^29 so that the smallest divisor, 16384,
    // gives 32767 and still fits.
    const int16_t sM = static_cast<int16_t>(SPLIBFIX_DAVU_div_32_16(0x1FFFFFFF, sB16));
    const int iShift = 45 - iNorm;
    int16_t asV[kHighHalf];
    for (int k = 0; k < kHighHalf; ++k)
    {
        const int64_t lProduct = static_cast<int64_t>(asE[2 * k]) * sM;
        // Rounding the magnitude and restoring the sign later treats both signs alike.
        const int64_t lAbs = lProduct < 0 ? -lProduct : lProduct;
        const int16_t sV = static_cast<int16_t>((lAbs + (int64_t{1} << (iShift - 1))) >> iShift);
        // Neither form codes a magnitude beyond 15.
        const int16_t sLimited = std::clamp<int16_t>(sV, -kLargestValue, kLargestValue);
        asV[k] = static_cast<int16_t>(asE[2 * k] < 0 ? -sLimited : sLimited);
    }
    return WriteHighDescription(puDesc, asV, iGain, HighShape(asV), auV);
}

// On a return of 0 the values may already be overwritten, so the description must not be used.
int ReadHighDescription(SUpperDescription* pDesc, const uint8_t* puDesc, int iAvail)
{
    // Every description holds its 5 fixed bytes and at least one more.
    if (iAvail < kHighMinDescription)
    {
        return 0;
    }
    uint16_t auV[2];
    int iLength = kHighRaw;
    if ((puDesc[0] & 0x80) == 0)
    {
        if (iAvail < kHighRaw)
        {
            return 0;
        }
        auV[0] = static_cast<uint16_t>((puDesc[1] << 8) | puDesc[2]);
        auV[1] = static_cast<uint16_t>((puDesc[3] << 8) | puDesc[4]);
        zpcmwb::UnpackRaw(pDesc->asValues, puDesc + kHeader);
    }
    else
    {
        const int iShape = (puDesc[1] >> 5) & 3;
        auV[0] = static_cast<uint16_t>(((puDesc[1] & 31) << 11) | (puDesc[2] << 3) | (puDesc[3] >> 5));
        auV[1] = static_cast<uint16_t>(((puDesc[3] & 31) << 11) | (puDesc[4] << 3));
        const int iCode =
            zpcmwb::ArithDecode(pDesc->asValues, puDesc + kHeader, iAvail - kHeader, (iAvail - 4) / 2, iShape);
        if (iCode == 0)
        {
            return 0;
        }
        iLength = iCode + kHeader;
    }
    // Catches a code whose decoded length runs past the bytes held.
    if (iLength > iAvail)
    {
        return 0;
    }
    pDesc->sGain = static_cast<int16_t>(puDesc[0] & 0x7F);
    // Masks off the interpolation factor, which shares this word with the last LPC bits.
    const uint16_t auLpc[2] = {auV[0], static_cast<uint16_t>(auV[1] & 0xF800)};
    int16_t asK[kHighOrder];
    zpcmwb::DequantizeLpc(auLpc, asK);
    // Only the even-lag part reaches the decoder.
    asK[0] = 0;
    asK[2] = 0;
    asK[4] = 0;
    SPLIBFIX_DAVU_k2a16(asK, kHighOrder, pDesc->asA);
    // Sign and magnitude, not two's complement: 192 becomes -64.
    const int iF = (auV[1] >> 3) & 0xFF;
    pDesc->sPhi = static_cast<int16_t>((iF & 0x80) ? -(iF & 127) : (iF & 127));
    return iLength;
}

// Even positions get gain times value and odd ones zero; since the filter taps only lags 2 and 4,
// the two never mix, and the odd outputs stay zero if their past is zero.
void DecodeHighBlock(SUpperDecoder* pState, const SUpperDescription& rDesc, int16_t* psOut)
{
    const int32_t iGain = HighGain(rDesc.sGain);
    for (int k = 0; k < kHighHalf; ++k)
    {
        psOut[2 * k] = static_cast<int16_t>(iGain * rDesc.asValues[k]);
        psOut[2 * k + 1] = 0;
    }
    // The filter saves its own outputs as state, so the interpolated samples written below never
    // feed into the next block.
    FilterAr(rDesc.asA, kHighOrder + 1, psOut, kHighBlock, pState->asHigh, pState->asLow, psOut);
    const int32_t iPhi = rDesc.sPhi;
    // Stops one short because the last odd sample has no right-hand neighbour in this block; it
    // keeps the filter's output.
    for (int k = 0; k < kHighHalf - 1; ++k)
    {
        const int16_t sA = static_cast<int16_t>((iPhi * psOut[2 * k]) >> 7);
        const int16_t sB = static_cast<int16_t>((iPhi * psOut[2 * k + 2]) >> 7);
        psOut[2 * k + 1] =
            static_cast<int16_t>(SPLIBFIX_DAVU_s_add_sat(SPLIBFIX_DAVU_s_add_sat(sA, sB), psOut[2 * k + 1]) >> 1);
    }
}
}  // namespace zudilc
