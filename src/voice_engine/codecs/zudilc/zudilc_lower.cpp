// Lower-band coder: first-order whitening with a noise-shaping coefficient sent as a 5-bit code,
// noise-feedback quantisation on the block's step set, and the description coder over the indices.
#include "voice_engine/codecs/zudilc/zudilc_lower.h"

#include <string.h>

#include <algorithm>

#include "voice_engine/codecs/doda/doda_description.h"
#include "voice_engine/codecs/zpcmwb/zpcmwb_upper.h"
#include "voice_engine/codecs/zudilc/zudilc_tables.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

namespace zudilc
{
namespace
{
// CompressDescription and InflateDescription must use this same model, or the arithmetic decoder
// falls out of step with the coded indices.
const doda::SIndexModel kIndexModel = {g_asZudilcModelValues, g_asZudilcModelBounds, kLowOrder};

// In the arithmetic form bytes 0-1 are the head word, 2-4 the 23 LPC index bits, 5-14 one low bit
// for each of the 80 indices, and the code follows from 15. The raw form carries no LPC bytes, so
// its low bits start at 2 and its 60 bytes of 6-bit symbols at 12.
constexpr int kLsbAt = 5;
constexpr int kCodeAt = 15;
constexpr int kRawLsbAt = 2;
constexpr int kRawSymbolsAt = 12;

// Noise-shaping coefficient quantiser: step, lower bound.
constexpr int16_t kShapeStep = 682;
constexpr int16_t kShapeMinBound = -10278;

// Lower end and spacing of segment j of a step row.
int SegmentStart(const int16_t* psP, int j)
{
    return j == 0 ? 0 : psP[j - 1];
}

int16_t Limit16(int32_t i)
{
    return static_cast<int16_t>(std::clamp<int32_t>(i, -32768, 32767));
}
}  // namespace

// The search starts at the second table entry, and an energy equal to a bound takes the higher
// row, so the result is 0..31.
int QuantPow(uint32_t uEnergy)
{
    const uint32_t* puInner = g_auZudilcEnergyBounds + 1;
    return static_cast<int>(std::upper_bound(puInner, puInner + 31, uEnergy) - puInner);
}

// Index 63 is zero and the sign picks the side. With a first bound of 64 the step is 4: t = 41
// gives magnitude 10, k = (20 + 3) / 8 = 2, index 65 and level 8. A segment entered here must be
// at least 16 wide, or its step is zero and the division fails.
void PusqEncode(int16_t sT, int iRow, int16_t* psIdx, int16_t* psLevel)
{
    const int16_t* psP = g_asZudilcSteps[iRow];
    // The shift rounds down before the sign is dropped, so negative samples round away from zero:
    // 41 gives 10, -41 gives 11.
    const int iU = sT >= 0 ? (sT >> 2) : -(sT >> 2);
    int iC = 63;
    int iLevel = psP[3];
    if (iU < psP[3])
    {
        const int j = iU < psP[0] ? 0 : (iU < psP[1] ? 1 : (iU < psP[2] ? 2 : 3));
        const int iStart = SegmentStart(psP, j);
        const int iG = (psP[j] - iStart) / 16;
        const int iD = iU - iStart;
        // Nearest level, the lower one on a tie.
        int k = (2 * iD + iG - 1) / (2 * iG);
        // Rounding can give k = 16, which is simply the first level of the next segment. The last
        // segment has no next one, so there the index stops at 63.
        if (16 * j + k > 63)
        {
            k = 63 - 16 * j;
        }
        iC = 16 * j + k;
        iLevel = iStart + k * iG;
    }
    *psIdx = static_cast<int16_t>(sT >= 0 ? 63 + iC : 63 - iC);
    *psLevel = static_cast<int16_t>(sT >= 0 ? iLevel : -iLevel);
}

// Undoes the quarter scale with the factor 4: index 65 on a row whose first bound is 64 gives 4 *
// 8 = 32. Index 127 has a distance of 64, so the segment is held at 3 and the level lands one step
// past that of index 126.
int16_t PusqDecode(int iRow, int iIdx)
{
    const int16_t* psP = g_asZudilcSteps[iRow];
    const int iC = iIdx < 63 ? 63 - iIdx : iIdx - 63;
    const int j = std::min(iC >> 4, 3);
    const int iStart = SegmentStart(psP, j);
    const int iLevel = iStart + (iC - 16 * j) * ((psP[j] - iStart) >> 4);
    return static_cast<int16_t>(iIdx < 63 ? -4 * iLevel : 4 * iLevel);
}

// The code rests on the lag-1 correlation of the windowed input; the window table holds only the
// rising half and is read backwards for the second. From q = 16 up, q * 2048 no longer fits a
// positive int16_t, so the code is negative: q = 22 is stored as -20480.
int16_t NoiseShapeCode(const int16_t* psBlock)
{
    int16_t asW[kLowBlock];
    for (int k = 0; k < 40; ++k)
    {
        asW[k] = static_cast<int16_t>((g_asZudilcHann[k] * psBlock[k]) >> 15);
        asW[40 + k] = static_cast<int16_t>((g_asZudilcHann[39 - k] * psBlock[40 + k]) >> 15);
    }
    int32_t aiR[2];
    int32_t iScale = 0;
    SPLIBFIX_DAVU_autocorr32_bugfixed(asW, kLowBlock, 1, aiR, 2, &iScale);
    zpcmwb::LagWindow(aiR, 2);
    int16_t sLar = 0;
    SPLIBFIX_DAVU_reflectionCoeff16(aiR, 1, &sLar);
    SPLIBFIX_DAVU_k2lar16(&sLar, 1);
    const int16_t sQ = static_cast<int16_t>(16 + ((24 * sLar) >> 15));
    return static_cast<int16_t>(std::clamp<int16_t>(sQ, 0, 31) * 2048);
}

// Encoder and decoder both derive the coefficient from the code here, so the whitening filter and
// its inverse match. For q = 22 the log-area ratio is 682 + 2 * (682 * 22 - 10278) = 10134, which
// is then turned into a reflection coefficient.
int16_t NoiseShapeCoefficient(int16_t sCode)
{
    const int iQ = (static_cast<uint16_t>(sCode) >> 11) & 31;
    int16_t sK = SPLIBFIX_DAVU_s_add_sat(kShapeStep, static_cast<int16_t>((kShapeStep * iQ + kShapeMinBound) * 2));
    SPLIBFIX_DAVU_lar2k16(&sK, 1);
    return sK;
}

// Analyses the quantised levels rather than the input, and returns coefficients rebuilt from the
// indices, so the index coder predicts with what the decoder will have. The fields take 6, 5, 4, 4
// and 4 bits; the fourth straddles the words, so 10 leaves a 1 in bit 0 of the first and a 2 at
// the top of the second.
void QuantizeLpc(const int16_t* psLevels, int16_t* psK, uint16_t* puW)
{
    int32_t aiR[kLowOrder + 1];
    int32_t iScale = 0;
    SPLIBFIX_DAVU_autocorr32_bugfixed(psLevels, kLowBlock, kLowOrder, aiR, kLowOrder + 1, &iScale);
    int16_t asLar[kLowOrder];
    SPLIBFIX_DAVU_reflectionCoeff16(aiR, kLowOrder, asLar);
    SPLIBFIX_DAVU_k2lar16(asLar, kLowOrder);
    int16_t asQ[kLowOrder];
    doda::QuantizeLar(asLar, kLowOrder, asQ);
    puW[0] = static_cast<uint16_t>(asQ[0] * 1024 + asQ[1] * 32 + asQ[2] * 2 + (asQ[3] >> 3));
    puW[1] = static_cast<uint16_t>((asQ[3] & 7) * 8192 + asQ[4] * 512);
    doda::ReconstructLpc(asQ, kLowOrder, psK);
}

void DequantizeLpc(const uint16_t* puW, int16_t* psK)
{
    int16_t asQ[kLowOrder];
    asQ[0] = static_cast<int16_t>((puW[0] >> 10) & 63);
    asQ[1] = static_cast<int16_t>((puW[0] >> 5) & 31);
    asQ[2] = static_cast<int16_t>((puW[0] >> 1) & 15);
    asQ[3] = static_cast<int16_t>(((puW[0] & 1) << 3) | ((puW[1] >> 13) & 7));
    asQ[4] = static_cast<int16_t>((puW[1] >> 9) & 15);
    doda::ReconstructLpc(asQ, kLowOrder, psK);
}

int CompressDescription(uint8_t* puDesc, const int16_t* psIdx, const int16_t* psK, const uint16_t* puW, int16_t sCode,
                        int iRow)
{
    int16_t asE[kLowBlock];
    for (int n = 0; n < kLowBlock; ++n)
    {
        // Only the even part goes through the model; the low bits travel unmodelled in their own
        // 10 bytes.
        asE[n] = static_cast<int16_t>(psIdx[n] & ~1);
    }
    // Head word: q in bits 9-13, the row in bits 4-8, the model number in bits 0-3, and bit 14
    // marks the arithmetic form. q = 22 with row 9 gives 0x2C90.
    uint16_t uD0 = static_cast<uint16_t>((static_cast<uint16_t>(sCode) >> 2) | (iRow << 4));
    int iModel = 0;
    const int iCode = doda::EncodeIndices(puDesc + kCodeAt, &iModel, kIndexModel, asE, psK);
    if (iCode == 0)
    {
        puDesc[0] = static_cast<uint8_t>(uD0 >> 8);
        puDesc[1] = static_cast<uint8_t>(uD0);
        doda::WriteLsb(puDesc + kRawLsbAt, psIdx);
        doda::WriteSymbols(puDesc + kRawSymbolsAt, psIdx);
        return kLowRaw;
    }
    uD0 = static_cast<uint16_t>(uD0 | 0x4000 | iModel);
    puDesc[0] = static_cast<uint8_t>(uD0 >> 8);
    puDesc[1] = static_cast<uint8_t>(uD0);
    puDesc[2] = static_cast<uint8_t>(puW[0] >> 8);
    puDesc[3] = static_cast<uint8_t>(puW[0]);
    puDesc[4] = static_cast<uint8_t>((puW[1] >> 8) & 0xFE);
    doda::WriteLsb(puDesc + kLsbAt, psIdx);
    return iCode + kCodeAt;
}

// A return of 0 can leave the code and row already overwritten, so the description may be used
// only after a nonzero length.
int InflateDescription(SLowerDescription* pDesc, const uint8_t* puDesc, int iAvail)
{
    if (iAvail < 2)
    {
        return 0;
    }
    const uint16_t uD0 = static_cast<uint16_t>((puDesc[0] << 8) | puDesc[1]);
    pDesc->sCode = static_cast<int16_t>((uD0 & 0x3E00) << 2);
    pDesc->sRow = static_cast<int16_t>((uD0 >> 4) & 31);
    if ((uD0 & 0x4000) == 0)
    {
        // The raw form has a fixed size; all of it must be held.
        if (iAvail < kLowRaw)
        {
            return 0;
        }
        // The symbols must be read first, since the low bits are then ORed into them.
        doda::ReadSymbols(pDesc->asIdx, puDesc + kRawSymbolsAt);
        doda::OrLsb(pDesc->asIdx, puDesc + kRawLsbAt);
        return kLowRaw;
    }
    // Every arithmetic-form description is longer than its fixed part, so fewer bytes than that
    // plus one can never hold it.
    if (iAvail <= kLowArithHeader)
    {
        return 0;
    }
    const uint16_t auW[2] = {static_cast<uint16_t>((puDesc[2] << 8) | puDesc[3]),
                             static_cast<uint16_t>((puDesc[4] & 0xFE) << 8)};
    int16_t asK[kLowOrder];
    DequantizeLpc(auW, asK);
    // The third size is the held code bytes counted in pairs, rounded up: 18 bytes held leave 3 of
    // code and give 2.
    const int iLength = doda::DecodeIndices(pDesc->asIdx, kIndexModel, puDesc + kCodeAt, iAvail - kCodeAt,
                                            (iAvail - 14) / 2, asK, uD0 & 15);
    if (iLength == 0 || iLength + kCodeAt > iAvail)
    {
        return 0;
    }
    doda::OrLsb(pDesc->asIdx, puDesc + kLsbAt);
    return iLength + kCodeAt;
}

// Whitens the block, picks the step row from the residual's energy, quantises with feedback, then
// describes the indices. The state carries the last input and last error over, so blocks must be
// coded in order.
int EncodeBlock(SLowerEncoder* pState, const int16_t* psIn, uint8_t* puDesc)
{
    const int16_t sCode = NoiseShapeCode(psIn);
    const int16_t sK = NoiseShapeCoefficient(sCode);
    const int16_t asB[2] = {4096, static_cast<int16_t>(sK >> 3)};
    int16_t asR[kLowBlock];
    SPLIBFIX_DAVU_filterma(asB, 2, psIn, kLowBlock, &pState->sLast, 1, asR);

    // Energy that would pass 32 bits leaves the sample out.
    uint32_t uEnergy = 0;
    for (int n = 0; n < kLowBlock; ++n)
    {
        const uint32_t uSquare = static_cast<uint32_t>(asR[n] * asR[n]);
        // Comparing against the remaining room keeps the test itself from wrapping; a later,
        // smaller square can still be added.
        if (uEnergy <= 0xFFFFFFFFu - uSquare)
        {
            uEnergy += uSquare;
        }
    }
    const int iRow = QuantPow(uEnergy);

    // The feedback weight is about 0.7 of the coefficient: 16384 gives 11520.
    const int16_t sBeta = static_cast<int16_t>((sK * 180) >> 8);
    int16_t asIdx[kLowBlock];
    int16_t asLevel[kLowBlock];
    int16_t sError = pState->sError;
    for (int n = 0; n < kLowBlock; ++n)
    {
        // Barring saturation, the sent residual is r[n] - e[n] - beta * e[n-1], so the decoder's
        // synthesis filter sees shaped noise instead of a flat error.
        const int16_t sT = SPLIBFIX_DAVU_s_sub_sat(asR[n], static_cast<int16_t>((sBeta * sError) >> 15));
        PusqEncode(sT, iRow, &asIdx[n], &asLevel[n]);
        sError = SPLIBFIX_DAVU_s_sub_sat(sT, static_cast<int16_t>(4 * asLevel[n]));
    }
    pState->sError = sError;

    int16_t asK[kLowOrder];
    uint16_t auW[2];
    QuantizeLpc(asLevel, asK, auW);
    return CompressDescription(puDesc, asIdx, asK, auW, sCode, iRow);
}

// The rebuilt residual is filtered in place, undoing the encoder's first-order whitening.
void DecodeBlock(SLowerDecoder* pState, const SLowerDescription& rDesc, int16_t* psOut)
{
    for (int n = 0; n < kLowBlock; ++n)
    {
        psOut[n] = PusqDecode(rDesc.sRow, rDesc.asIdx[n]);
    }
    const int16_t sK = NoiseShapeCoefficient(rDesc.sCode);
    const int16_t asA[2] = {4096, static_cast<int16_t>(sK >> 3)};
    FilterAr(asA, 2, psOut, kLowBlock, &pState->sHigh, &pState->sLow, psOut);
}

// Works on local copies of the history, which is what allows psOut to be psIn. The arrays limit it
// to 8 past outputs and 80 samples per call.
void FilterAr(const int16_t* psA, int iALen, const int16_t* psIn, int iN, int16_t* psStateHigh, int16_t* psStateLow,
              int16_t* psOut)
{
    constexpr int kMaxHistory = 8;
    constexpr int kMaxN = kLowBlock;
    const int iPast = iALen - 1;
    int16_t asHigh[kMaxHistory + kMaxN];
    int16_t asLow[kMaxHistory + kMaxN];
    memcpy(asHigh, psStateHigh, sizeof(int16_t) * iPast);
    memcpy(asLow, psStateLow, sizeof(int16_t) * iPast);
    for (int n = 0; n < iN; ++n)
    {
        int32_t iS = psIn[n] * 4096;
        int32_t iLow = 0;
        for (int j = 1; j < iALen; ++j)
        {
            iS = SPLIBFIX_DAVU_l_sub_sat(iS, psA[j] * asHigh[iPast + n - j]);
            iLow = SPLIBFIX_DAVU_l_sub_sat(iLow, psA[j] * asLow[iPast + n - j]);
        }
        // A plain 32-bit sum: wraps rather than saturates.
        const int32_t iC = static_cast<int32_t>(static_cast<uint32_t>(iS) + static_cast<uint32_t>(iLow >> 12));
        // The output is rounded and the remainder kept in Q12 for later samples: 11000 gives 3 and
        // a low part of 11000 - 12288 = -1288. Without the low part, rounding errors would
        // recirculate through the filter.
        const int16_t sHigh = Limit16(SPLIBFIX_DAVU_l_add_sat(iC, 2048) >> 12);
        asHigh[iPast + n] = sHigh;
        asLow[iPast + n] = Limit16(SPLIBFIX_DAVU_l_sub_sat(iC, sHigh * 4096));
        psOut[n] = sHigh;
    }
    memcpy(psStateHigh, asHigh + iN, sizeof(int16_t) * iPast);
    memcpy(psStateLow, asLow + iN, sizeof(int16_t) * iPast);
}
}  // namespace zudilc
