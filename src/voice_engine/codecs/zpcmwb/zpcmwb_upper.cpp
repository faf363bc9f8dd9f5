// Upper-band coder: windowed order-5 LPC, gain-normalised residual, shape-selected fixed
// distributions for the arithmetic code.
#include "voice_engine/codecs/zpcmwb/zpcmwb_upper.h"

#include <string.h>

#include "voice_engine/codecs/zpcmwb/zpcmwb_tables.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

namespace zpcmwb
{
namespace
{
// A cell is 2 * kLpcStep wide in log-area-ratio units and starts at 2 * (kLpcStep * index +
// kLpcMinBound). kLpcInvStep is 16384 / kLpcStep rounded down, so the encoder divides by a cell
// width with a multiply and a shift by 15.
const int16_t kLpcStep[kOrder] = {682, 593, 1011, 864, 1505};
const int16_t kLpcMinBound[kOrder] = {-10278, -9552, -8027, -6171, -5439};
const int16_t kLpcInvStep[kOrder] = {24, 27, 16, 18, 10};
const int16_t kLpcOffset[kOrder] = {16, 17, 8, 8, 4};
// The top index of each coefficient fills its bit field: 5, 5, 4, 4 and 3 bits, 21 in total.
// Changing one means changing the packing in QuantizeCorrelation and DequantizeLpc too.
const int16_t kLpcMaxIndex[kOrder] = {31, 31, 15, 15, 7};
const int16_t kLagWindow[kOrder + 1] = {32005, 31260, 30532, 29821, 29126, 28448};

// Must stay in rising order with 128 entries: GainIndex searches it by bisection, and the index
// travels in 7 bits beside the flag bit.
const int16_t kGain[128] = {
    4,   5,   6,    7,    8,    9,    10,   11,   12,   13,   14,   15,   16,   17,   18,  19,  20,  21,  22,
    23,  24,  25,   26,   27,   28,   29,   30,   31,   32,   33,   34,   35,   36,   38,  39,  40,  42,  43,
    45,  46,  48,   50,   52,   54,   56,   58,   60,   62,   64,   66,   68,   70,   72,  75,  78,  81,  84,
    87,  90,  93,   96,   99,   102,  105,  108,  112,  116,  120,  124,  128,  133,  138, 143, 148, 153, 159,
    165, 171, 177,  183,  189,  197,  204,  211,  219,  227,  236,  246,  256,  267,  278, 289, 301, 313, 326,
    340, 355, 372,  390,  409,  428,  448,  470,  494,  520,  548,  578,  610,  644,  680, 718, 758, 802, 850,
    902, 958, 1018, 1082, 1152, 1226, 1306, 1392, 1483, 1725, 3000, 5181, 8973, 17184};

const int16_t kShapeThresholds[3] = {242, 231, 151};
// Position in kCdf where the value 0 begins, so value v covers entries start + v to start + v + 1.
// Shape 0 starts at 6 and its entries 0..13 therefore serve -6..6.
const int kStartPos[4] = {6, 21, 40, 67};
const int kShapeFirst[4] = {0, 14, 30, 52};
const int kShapeLast[4] = {13, 29, 51, 83};
const int kShapeMax[4] = {6, 7, 10, 15};
// Cumulative distributions (Q15) of the four shapes, one after another; 32768 ends each.
const uint16_t kCdf[84] = {0,     7,     29,    107,   430,   2014,  8957,  24703, 30953, 32363, 32664, 32739,
                           32761, 32768, 0,     4,     9,     30,    108,   469,   2272,  9609,  24122, 30766,
                           32344, 32668, 32740, 32759, 32764, 32768, 0,     1,     3,     7,     10,    16,
                           38,    146,   739,   3411,  11444, 24215, 30568, 32324, 32672, 32738, 32753, 32758,
                           32761, 32765, 32767, 32768, 0,     1,     2,     4,     12,    26,    28,    36,
                           52,    87,    94,    117,   198,   512,   6897,  11667, 23889, 26826, 27505, 32623,
                           32676, 32693, 32701, 32722, 32732, 32735, 32736, 32758, 32764, 32766, 32767, 32768};

// The raw form needs 25 bytes for 40 values, so a longer arithmetic code would gain nothing. One
// value shifts out at most two bytes, so stopping at 24 also keeps the writes inside those 25
// bytes.
constexpr int kMaxCodeDuring = 24;
constexpr int kMaxCode = 25;
constexpr uint32_t kEnergyTop = 1440000000u;

// W x c for a Q15 probability.
uint32_t Scale(uint32_t uW, uint32_t uC)
{
    // Splitting W into halves keeps each product within 32 bits. At W = 0xFFFFFFFF and c = 32768
    // the parts are 0xFFFF0000 and 0xFFFF, which give W back exactly.
    return (uW >> 16) * uC * 2 + (((uW & 0xFFFF) * uC) >> 15);
}

// Chooses the fewest closing bytes that still name a point inside the last interval. With W of at
// least 2^25, adding 2^24 and keeping one byte works whatever bytes follow, since the dropped part
// stays below another 2^24. Encoder and decoder both call this, so the decoder knows the code
// length without a length field.
void FlushChoice(uint32_t uW, uint32_t* puAddend, int* piCount)
{
    if (uW >= (1u << 25))
    {
        *puAddend = 1u << 24;
        *piCount = 1;
    }
    else if (uW >= (1u << 17))
    {
        *puAddend = 1u << 16;
        *piCount = 2;
    }
    else if (uW >= (1u << 9))
    {
        *puAddend = 1u << 8;
        *piCount = 3;
    }
    else
    {
        *puAddend = 0;
        *piCount = 4;
    }
}

void ReconstructLpc(const int16_t* psQ, int16_t* psK)
{
    for (int j = 0; j < kOrder; ++j)
    {
        const int16_t sCell = static_cast<int16_t>((kLpcStep[j] * psQ[j] + kLpcMinBound[j]) * 2);
        // Adding one step moves from the lower edge to the middle of the cell. For the first
        // coefficient, index 0 starts at -20556 and yields -19874.
        psK[j] = SPLIBFIX_DAVU_s_add_sat(kLpcStep[j], sCell);
    }
    SPLIBFIX_DAVU_lar2k16(psK, kOrder);
}

}  // namespace

int16_t Gain(int iIndex)
{
    return kGain[iIndex];
}

// Narrows the interval [low, low + W] once per value and moves finished top bytes out. The values
// must lie in the range of the shape, which ChooseShape ensures, because the table index is not
// checked here.
int ArithEncode(uint8_t* puCode, const int16_t* psValues, int iShape)
{
    uint32_t uLow = 0;
    uint32_t uW = 0xFFFFFFFFu;
    int iCount = 0;
    auto add = [&](uint32_t uAdd) {
        const uint32_t uOld = uLow;
        uLow += uAdd;
        if (uLow < uOld)
        {
            // When low wraps, the carry goes into bytes already written: 12 FF becomes 13 00, and
            // the loop stops at the first byte that does not turn to zero.
            for (int i = iCount - 1; i >= 0 && ++puCode[i] == 0; --i)
            {
            }
        }
    };
    for (int n = 0; n < kHalf; ++n)
    {
        const int iIndex = kStartPos[iShape] + psValues[n];
        const uint32_t uA = Scale(uW, kCdf[iIndex]) + 1;
        const uint32_t uB = Scale(uW, kCdf[iIndex + 1]);
        add(uA);
        uW = uB - uA;
        // Whole-byte shifts keep W at 2^24 or more, so even a table step of 1 leaves a width of
        // about 511 and the interval cannot become empty.
        const int iShift = SPLIBFIX_DAVU_normU32(uW) >> 3;
        if (iShift > 0)
        {
            for (int i = 0; i < iShift; ++i)
            {
                puCode[iCount++] = static_cast<uint8_t>(uLow >> 24);
                uLow <<= 8;
            }
            uW <<= 8 * iShift;
            if (iCount >= kMaxCodeDuring)
            {
                return 0;
            }
        }
    }
    uint32_t uAddend = 0;
    int iBytes = 0;
    FlushChoice(uW, &uAddend, &iBytes);
    if (iCount + iBytes > kMaxCode)
    {
        return 0;
    }
    add(uAddend);
    for (int i = 0; i < iBytes; ++i)
    {
        puCode[iCount++] = static_cast<uint8_t>(uLow >> 24);
        uLow <<= 8;
    }
    return iCount;
}

// Mirrors ArithEncode with uS as the distance of the code from low. Bytes past iStored read as
// zero but still count in iTaken, so the returned length does not depend on how much was held.
int ArithDecode(int16_t* psValues, const uint8_t* puCode, int iStored, int iWordLimit, int iShape)
{
    int iTaken = 0;
    auto next = [&]() -> uint32_t {
        const uint32_t uByte = iTaken < iStored ? puCode[iTaken] : 0;
        ++iTaken;
        return uByte;
    };
    uint32_t uS = 0;
    for (int i = 0; i < 4; ++i)
    {
        uS = (uS << 8) | next();
    }
    // The encoder raises low by at least 1 on the first value, so four leading zero bytes cannot
    // come from it.
    if (uS == 0)
    {
        return 0;
    }
    uint32_t uW = 0xFFFFFFFFu;
    const int c = kStartPos[iShape];
    for (int n = 0; n < kHalf; ++n)
    {
        uint32_t uLower = 0;
        uint32_t uUpper = 0;
        // The search starts at zero and walks outwards to the entry pair with lower < uS <= upper.
        // In shape 0, a code between entries 7 and 8 decodes to 1.
        if (Scale(uW, kCdf[c + 1]) < uS)
        {
            int i = c + 1;
            while (i <= kShapeLast[iShape] && Scale(uW, kCdf[i]) < uS)
            {
                ++i;
            }
            // The last entry scales to exactly W, so running past it means uS lies outside the
            // interval and the bytes are no valid code.
            if (i > kShapeLast[iShape])
            {
                return 0;
            }
            psValues[n] = static_cast<int16_t>(i - c - 1);
            uLower = Scale(uW, kCdf[i - 1]);
            uUpper = Scale(uW, kCdf[i]);
        }
        else
        {
            int i = c;
            while (i >= kShapeFirst[iShape] && Scale(uW, kCdf[i]) >= uS)
            {
                --i;
            }
            if (i < kShapeFirst[iShape])
            {
                return 0;
            }
            psValues[n] = static_cast<int16_t>(i - c);
            uLower = Scale(uW, kCdf[i]);
            uUpper = Scale(uW, kCdf[i + 1]);
        }
        uW = uUpper - uLower - 1;
        uS -= uLower + 1;
        const int iShift = SPLIBFIX_DAVU_normU32(uW) >> 3;
        if (iShift > 0)
        {
            for (int i = 0; i < iShift; ++i)
            {
                uS = (uS << 8) | next();
            }
            uW <<= 8 * iShift;
            // Stops a code that runs on past its allowance; the extra 2 words are the four bytes
            // loaded in advance. This limit is coarse, and ReadDescription compares the exact
            // length afterwards.
            if (iTaken / 2 > iWordLimit + 2)
            {
                return 0;
            }
        }
    }
    uint32_t uAddend = 0;
    int iBytes = 0;
    FlushChoice(uW, &uAddend, &iBytes);
    // Four bytes were loaded ahead of the shifts. After 12 shifted bytes iTaken is 16, and a
    // one-byte flush makes the length 13, as the encoder returned.
    return iTaken - 4 + iBytes;
}

void PackRaw(uint8_t* puOut, const int16_t* psValues)
{
    // The bits are ORed in, so the bytes must start at zero. This also removes what a failed
    // ArithEncode left in the same place.
    memset(puOut, 0, 25);
    for (int n = 0; n < kHalf; ++n)
    {
        const int iField = (psValues[n] + 16) & 31;
        for (int b = 0; b < 5; ++b)
        {
            const int iBit = 5 * n + b;
            puOut[iBit >> 3] |= static_cast<uint8_t>(((iField >> (4 - b)) & 1) << (7 - (iBit & 7)));
        }
    }
}

void UnpackRaw(int16_t* psValues, const uint8_t* puIn)
{
    for (int n = 0; n < kHalf; ++n)
    {
        int iField = 0;
        for (int b = 0; b < 5; ++b)
        {
            const int iBit = 5 * n + b;
            iField = (iField << 1) | ((puIn[iBit >> 3] >> (7 - (iBit & 7))) & 1);
        }
        psValues[n] = static_cast<int16_t>(iField - 16);
    }
}

namespace
{
// Both forms begin with four header bytes. The top bit of the first tells them apart: set means
// arithmetic code, with two shape bits in the second byte; clear means raw values. The coded form
// spreads the 21 LPC bits over three bytes behind the shape, while the raw form stores them
// byte-aligned.
int WriteDescription(uint8_t* puOut, const int16_t* psValues, int iGain, int iShape, const uint16_t* puV)
{
    const int iCode = ArithEncode(puOut + 4, psValues, iShape);
    if (iCode > 0)
    {
        puOut[0] = static_cast<uint8_t>(0x80 | iGain);
        puOut[1] = static_cast<uint8_t>((iShape << 5) | ((puV[0] >> 11) & 31));
        puOut[2] = static_cast<uint8_t>(puV[0] >> 3);
        puOut[3] = static_cast<uint8_t>(((puV[0] & 7) << 5) | ((puV[1] >> 11) & 31));
        return iCode + 4;
    }
    puOut[0] = static_cast<uint8_t>(iGain & 0x7F);
    puOut[1] = static_cast<uint8_t>(puV[0] >> 8);
    puOut[2] = static_cast<uint8_t>(puV[0]);
    puOut[3] = static_cast<uint8_t>(puV[1] >> 8);
    PackRaw(puOut + 4, psValues);
    return kRawLength;
}

// Takes off about 5 percent, rounded: 17184 becomes 16325, while gains up to 10 stay as they are.
int16_t ReducedGain(int iGain)
{
    const int32_t iT = kGain[iGain];
    return static_cast<int16_t>(iT - ((iT * 3276 + 32768) >> 16));
}

void Synthesise(SUpperDecoder* pState, const int16_t* psA, const int16_t* psX, int16_t* psOut)
{
    int16_t asLow[kBlock];
    SPLIBFIX_DAVU_filterar(psA, kOrder + 1, psX, kBlock, pState->asHigh, kOrder, pState->asLow, kOrder, psOut, kBlock,
                           asLow);
}
}  // namespace

void QuantizeLpc(const int16_t* psWindowed, int16_t* psK, uint16_t* puV)
{
    int32_t aiR[kOrder + 1];
    SPLIBFIX_DAVU_autocorr32(psWindowed, kBlock, kOrder, aiR);
    QuantizeCorrelation(aiR, psK, puV);
}

void LagWindow(int32_t* piR, int iCount)
{
    for (int k = 0; k < iCount; ++k)
    {
        // Working on the magnitude rounds both signs towards zero, and 64 bits hold the magnitude
        // of the most negative value.
        const int64_t lMagnitude = piR[k] < 0 ? -static_cast<int64_t>(piR[k]) : piR[k];
        const int32_t iScaled = static_cast<int32_t>((lMagnitude * kLagWindow[k]) >> 15);
        piR[k] = piR[k] < 0 ? -iScaled : iScaled;
    }
}

// Returns in psK the coefficients rebuilt from the indices, not the measured ones, so the encoder
// filters with the same polynomial the decoder will derive from puV.
void QuantizeCorrelation(int32_t* piR, int16_t* psK, uint16_t* puV)
{
    LagWindow(piR, kOrder + 1);
    int16_t asLar[kOrder];
    SPLIBFIX_DAVU_reflectionCoeff16(piR, kOrder, asLar);
    SPLIBFIX_DAVU_k2lar16(asLar, kOrder);
    int16_t asQ[kOrder];
    for (int j = 0; j < kOrder; ++j)
    {
        // The shift rounds down, also below zero: for the first coefficient 3000 gives 16 + 2 = 18
        // and -1 gives 15.
        int16_t sQ = static_cast<int16_t>(kLpcOffset[j] + ((kLpcInvStep[j] * asLar[j]) >> 15));
        sQ = sQ > kLpcMaxIndex[j] ? kLpcMaxIndex[j] : (sQ < 0 ? 0 : sQ);
        asQ[j] = sQ;
    }
    // The fourth index straddles the words: its top two bits end the first and its low two bits
    // open the second. The low 11 bits of the second word stay zero, so the raw form can send just
    // its upper byte.
    puV[0] = static_cast<uint16_t>(asQ[0] * 2048 + asQ[1] * 64 + asQ[2] * 4 + (asQ[3] >> 2));
    puV[1] = static_cast<uint16_t>((asQ[3] & 3) * 16384 + asQ[4] * 2048);
    ReconstructLpc(asQ, psK);
}

void DequantizeLpc(const uint16_t* puV, int16_t* psK)
{
    int16_t asQ[kOrder];
    asQ[0] = static_cast<int16_t>((puV[0] >> 11) & 31);
    asQ[1] = static_cast<int16_t>((puV[0] >> 6) & 31);
    asQ[2] = static_cast<int16_t>((puV[0] >> 2) & 15);
    asQ[3] = static_cast<int16_t>(((puV[0] & 3) << 2) | ((puV[1] >> 14) & 3));
    asQ[4] = static_cast<int16_t>((puV[1] >> 11) & 7);
    ReconstructLpc(asQ, psK);
}

// Returns the highest index whose gain does not exceed the RMS of the 80 samples. Loud blocks
// leave the search and take 124..127 from the number of times the 32-bit energy wraps.
int GainIndex(const int16_t* psResidual)
{
    uint32_t uEnergy = 0;
    int iGain = 0;
    int iWraps = 0;
    for (int n = 0; n < kBlock; ++n)
    {
        const uint32_t uOld = uEnergy;
        uEnergy += static_cast<uint32_t>(static_cast<int32_t>(psResidual[n]) * psResidual[n]);
        if (iGain == 0 && uEnergy > kEnergyTop)
        {
            iGain = 124;
        }
        else if (iGain >= 124 && uEnergy < uOld)
        {
            // Crossing kEnergyTop cannot itself wrap, as one square adds at most 2^30. After that,
            // 1, 3 and 11 wraps raise the index to 125, 126 and 127.
            ++iWraps;
            if (iWraps == 1 || iWraps == 3 || iWraps == 11)
            {
                ++iGain;
            }
        }
    }
    if (iGain != 0)
    {
        return iGain;
    }
    auto below = [&](int p) { return static_cast<uint64_t>(uEnergy) < 80ull * kGain[p] * kGain[p]; };
    // With 80 samples of 100 the energy is 800000: the search goes 32, 48, 56, 60, 62, 61 and ends
    // at index 61, gain 99, because gain 102 would need 832320.
    int p = below(64) ? 32 : 96;
    for (int iStep = 16; iStep >= 1; iStep >>= 1)
    {
        p += below(p) ? -iStep : iStep;
    }
    return below(p) ? p - 1 : p;
}

// Reads all 80 values, so both descriptions of a block share one shape.
int ChooseShape(const int16_t* psValues)
{
    int iSum = 0;
    int iMax = 0;
    for (int n = 0; n < kBlock; ++n)
    {
        iSum += psValues[n] * psValues[n];
        const int iAbs = psValues[n] < 0 ? -psValues[n] : psValues[n];
        iMax = iAbs > iMax ? iAbs : iMax;
    }
    const int16_t sT = static_cast<int16_t>(iSum & 0xFFFF);
    auto holds = [sT](int x) { return static_cast<int16_t>(sT * x) * x <= 5177344; };
    // Two tests on the sum of squares pick one of four shapes. A sum of 97 passes 231, as 97 * 231
    // * 231 = 5176017, and 98 does not; the second test then picks within the pair.
    const int i = holds(kShapeThresholds[1]) ? 0 : 2;
    const int p = i == 0 ? kShapeThresholds[0] : kShapeThresholds[2];
    const int k = holds(p) ? i : i + 1;
    // The peak overrides the energy choice, since the tables end at 6, 7, 10 and 15 and
    // ArithEncode would otherwise index outside its shape.
    if (iMax >= 11)
    {
        return 3;
    }
    if (iMax > 7 && k <= 1)
    {
        return 2;
    }
    if (iMax == 7 && k == 0)
    {
        return 1;
    }
    return k;
}

// The window shapes only the LPC analysis; the residual comes from the unwindowed samples, with
// filter history carried in pState. Each description repeats the gain, shape and LPC, so either
// one can be decoded alone.
void EncodeBlock(SUpperEncoder* pState, const int16_t* psUpper, uint8_t* puPrimary, int* piPrimary,
                 uint8_t* puSecondary, int* piSecondary)
{
    int16_t asW[kBlock];
    for (int j = 0; j < kHalf; ++j)
    {
        asW[j] = static_cast<int16_t>((g_asZpcmwbHamming[j] * psUpper[j]) >> 15);
        asW[kHalf + j] = static_cast<int16_t>((g_asZpcmwbHamming[kHalf - 1 - j] * psUpper[kHalf + j]) >> 15);
    }
    int16_t asK[kOrder];
    uint16_t auV[2];
    QuantizeLpc(asW, asK, auV);
    int16_t asA[kOrder + 1];
    SPLIBFIX_DAVU_k2a16(asK, kOrder, asA);
    int16_t asE[kBlock];
    SPLIBFIX_DAVU_filterma(asA, kOrder + 1, psUpper, kBlock, pState->asResidualState, kOrder, asE);
    const int iGain = GainIndex(asE);
    const int32_t iB = kGain[iGain];
    // Divides by the gain through a normalised reciprocal; the two shifts cancel to sample / gain.
    // For gain 4 the norm is 28, lM is 32767 and iShift 17, so a sample of 11 becomes 3.
    const int iNorm = SPLIBFIX_DAVU_L_norm(iB);
    const int16_t sB16 = static_cast<int16_t>(iNorm >= 16 ? iB << (iNorm - 16) : iB >> (16 - iNorm));
    const int64_t lM = SPLIBFIX_DAVU_div_32_16(0x1FFFFFFF, sB16);
    const int iShift = 45 - iNorm;
    int16_t asV[kBlock];
    for (int n = 0; n < kBlock; ++n)
    {
        const int64_t lProduct = static_cast<int64_t>(asE[n]) * lM;
        const int64_t lAbs = lProduct < 0 ? -lProduct : lProduct;
        int64_t lV = (lAbs + (int64_t{1} << (iShift - 1))) >> iShift;
        // Neither form codes beyond +-15.
        lV = lV > 15 ? 15 : lV;
        asV[n] = static_cast<int16_t>(asE[n] < 0 ? -lV : lV);
    }
    const int iShape = ChooseShape(asV);
    int16_t asEven[kHalf];
    int16_t asOdd[kHalf];
    for (int k = 0; k < kHalf; ++k)
    {
        asEven[k] = asV[2 * k];
        asOdd[k] = asV[2 * k + 1];
    }
    *piPrimary = WriteDescription(puPrimary, asEven, iGain, iShape, auV);
    *piSecondary = WriteDescription(puSecondary, asOdd, iGain, iShape, auV);
}

// Needs the lead bytes before it can tell the form. On failure asValues may already be
// overwritten, while sGain and asA change only on success.
int ReadDescription(SDescription* pDesc, const uint8_t* puDesc, int iAvail, int iStored)
{
    if (iStored < 1 || iAvail < 1)
    {
        return 0;
    }
    uint16_t auV[2];
    int iLength = 0;
    if ((puDesc[0] & 0x80) == 0)
    {
        if (iStored < kRawLength || iAvail < kRawLength)
        {
            return 0;
        }
        auV[0] = static_cast<uint16_t>((puDesc[1] << 8) | puDesc[2]);
        auV[1] = static_cast<uint16_t>(puDesc[3] << 8);
        UnpackRaw(pDesc->asValues, puDesc + 4);
        iLength = kRawLength;
    }
    else
    {
        if (iAvail < 3 || iStored < 4)
        {
            return 0;
        }
        const int iShape = (puDesc[1] >> 5) & 3;
        auV[0] = static_cast<uint16_t>(((puDesc[1] & 31) << 11) | (puDesc[2] << 3) | (puDesc[3] >> 5));
        auV[1] = static_cast<uint16_t>((puDesc[3] & 31) << 11);
        const int iCode = ArithDecode(pDesc->asValues, puDesc + 4, iStored - 4, (iAvail - 3) / 2, iShape);
        if (iCode == 0)
        {
            return 0;
        }
        iLength = iCode + 4;
    }
    if (iLength > iAvail)
    {
        return 0;
    }
    pDesc->sGain = static_cast<int16_t>(puDesc[0] & 0x7F);
    int16_t asK[kOrder];
    DequantizeLpc(auV, asK);
    SPLIBFIX_DAVU_k2a16(asK, kOrder, pDesc->asA);
    return iLength;
}

// Takes gain and polynomial from the primary alone, so both descriptions must come from the same
// block.
void ReconstructBoth(SUpperDecoder* pState, const SDescription& rPrimary, const SDescription& rSecondary,
                     int16_t* psOut)
{
    const int32_t iGain = ReducedGain(rPrimary.sGain);
    int16_t asX[kBlock];
    for (int k = 0; k < kHalf; ++k)
    {
        asX[2 * k] = static_cast<int16_t>(iGain * rPrimary.asValues[k]);
        asX[2 * k + 1] = static_cast<int16_t>(iGain * rSecondary.asValues[k]);
    }
    Synthesise(pState, rPrimary.asA, asX, psOut);
}

// The absent half stays zero at its odd or even places, and the synthesis filter carries the
// signal across the gaps.
void ReconstructOne(SUpperDecoder* pState, const SDescription& rDesc, bool bPrimary, int16_t* psOut)
{
    const int32_t iGain = ReducedGain(rDesc.sGain);
    int16_t asX[kBlock] = {};
    const int iParity = bPrimary ? 0 : 1;
    for (int k = 0; k < kHalf; ++k)
    {
        asX[2 * k + iParity] = static_cast<int16_t>(iGain * rDesc.asValues[k]);
    }
    Synthesise(pState, rDesc.asA, asX, psOut);
}

void WriteSilentDescription(uint8_t* puOut)
{
    const int16_t asZero[kHalf] = {};
    // These words hold the indices 16, 17, 8, 8 and 4, equal to kLpcOffset, which
    // QuantizeCorrelation produces when every log-area ratio is zero.
    const uint16_t auV[2] = {0x8462, 0x2000};
    puOut[0] = 0;
    puOut[1] = static_cast<uint8_t>(auV[0] >> 8);
    puOut[2] = static_cast<uint8_t>(auV[0]);
    puOut[3] = static_cast<uint8_t>(auV[1] >> 8);
    PackRaw(puOut + 4, asZero);
}
}  // namespace zpcmwb
