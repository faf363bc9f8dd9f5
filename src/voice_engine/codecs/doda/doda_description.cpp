// Description coder: LSB section raw, 6-bit symbols arithmetic-coded against a piecewise-linear
// distribution centred on an order-6 prediction from the block's own earlier values.
#include "voice_engine/codecs/doda/doda_description.h"

#include <string.h>

#include "voice_engine/codecs/doda/doda_tables.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

namespace doda
{
namespace
{
const int16_t kLpcStep[kLpcOrder] = {369, 536, 881, 759, 733, 1178};
const int16_t kLpcMinBound[kLpcOrder] = {-12902, -7141, -6903, -4551, -4691, -3729};
const int16_t kLpcInvStep[kLpcOrder] = {44, 30, 18, 21, 22, 13};
const int16_t kLpcOffset[kLpcOrder] = {35, 14, 8, 6, 7, 4};
const int16_t kLpcMaxIndex[kLpcOrder] = {63, 31, 15, 15, 15, 7};

constexpr int kMaxCodeDuring = 54;
constexpr int kMaxCode = 56;

// The mode's model tables: value of even index e, and the bound table whose entries e and e + 2
// frame it (also the decoder's search table).
SIndexModel ModelOf(int iMode)
{
    if (iMode == 1)
    {
        return {g_asDodaUlawOddGuarded + 1, g_asDodaUlawEven, kLpcOrder};
    }
    return {g_asDodaUlawEven, g_asDodaUlawOddGuarded, kLpcOrder};
}

// Step-up predictor coefficients (Q10) of every stage: asStage[n][j] for stage n = 1..order.
struct CPredictor
{
    int16_t asStage[kLpcOrder + 1][kLpcOrder + 1];
    int iOrder;

    CPredictor(const int16_t* psK, int iOrderIn) : iOrder(iOrderIn)
    {
        memset(asStage, 0, sizeof(asStage));
        for (int n = 1; n <= iOrder; ++n)
        {
            const int32_t iK = psK[n - 1];
            for (int j = 1; j < n; ++j)
            {
                asStage[n][j] = static_cast<int16_t>(asStage[n - 1][j] + ((iK * asStage[n - 1][n - j]) >> 15));
            }
            asStage[n][n] = static_cast<int16_t>((1024 * iK) >> 15);
        }
    }

    // Negated prediction of sample n from the values before it, clamped to +-8191.
    int16_t Predict(const int16_t* psX, int n) const
    {
        const int iStage = n < iOrder ? n : iOrder;
        int32_t iSum = 0;
        for (int j = 1; j <= iStage; ++j)
        {
            iSum += static_cast<int32_t>(asStage[iStage][j]) * psX[n - j];
        }
        int16_t sP = static_cast<int16_t>(iSum >> 10);
        if (sP > 8191)
        {
            sP = 8191;
        }
        else if (sP < -8191)
        {
            sP = -8191;
        }
        return sP;
    }
};

struct CModel
{
    const uint16_t* puSlope;
    const int32_t* piOff;
    const int16_t* psInvSlope;
    const int32_t* piInvOff;
    int iScale;
};

CModel ModelFor(int iIndex)
{
    if (iIndex >= 10)
    {
        return {g_auDodaSlopeFwd2, g_aiDodaOffFwd2, g_asDodaSlopeInv2, g_aiDodaOffInv2, iIndex - 10};
    }
    return {g_auDodaSlopeFwd1, g_aiDodaOffFwd1, g_asDodaSlopeInv1, g_aiDodaOffInv1, iIndex};
}

// Distribution function at bound D; false when D lies outside the model's 64 segments (only a
// broken code asks for that).
bool Cdf(const CModel& model, int16_t sD, uint16_t* puOut)
{
    const int iSeg = (sD >> model.iScale) + 32;
    if (iSeg < 0 || iSeg > 63)
    {
        return false;
    }
    const int iFrac = static_cast<int>((static_cast<uint32_t>(sD) << (10 - model.iScale)) & 1023);
    *puOut = static_cast<uint16_t>(model.piOff[iSeg] + ((iFrac * model.puSlope[iSeg]) >> 8));
    return true;
}

// W x c for a 32-bit range and a 16-bit probability.
uint32_t Scale(uint32_t uW, uint16_t uC)
{
    return (uW >> 16) * uC + (((uW & 0xFFFF) * uC) >> 16);
}

// Final flush: addend and byte count chosen from the range left.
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

class CArithWriter
{
public:
    explicit CArithWriter(uint8_t* puOut) : m_puOut(puOut) {}

    // Codes one interval; false when the code grows too long.
    bool Code(uint16_t uLo, uint16_t uHi)
    {
        const uint32_t uA = Scale(m_uW, uLo) + 1;
        const uint32_t uB = Scale(m_uW, uHi);
        AddToLow(uA);
        m_uW = uB - uA;
        const int n = SPLIBFIX_DAVU_normU32(m_uW) >> 3;
        if (n > 0)
        {
            for (int i = 0; i < n; ++i)
            {
                m_puOut[m_iCount++] = static_cast<uint8_t>(m_uLow >> 24);
                m_uLow <<= 8;
            }
            m_uW <<= 8 * n;
            if (m_iCount >= kMaxCodeDuring)
            {
                return false;
            }
        }
        return true;
    }

    // Code length, or 0 when the finished code would be too long.
    int Finish()
    {
        uint32_t uAddend = 0;
        int iBytes = 0;
        FlushChoice(m_uW, &uAddend, &iBytes);
        if (m_iCount + iBytes > kMaxCode)
        {
            return 0;
        }
        AddToLow(uAddend);
        for (int i = 0; i < iBytes; ++i)
        {
            m_puOut[m_iCount++] = static_cast<uint8_t>(m_uLow >> 24);
            m_uLow <<= 8;
        }
        return m_iCount;
    }

private:
    void AddToLow(uint32_t uAdd)
    {
        const uint32_t uOld = m_uLow;
        m_uLow += uAdd;
        if (m_uLow < uOld)
        {
            for (int i = m_iCount - 1; i >= 0; --i)
            {
                if (++m_puOut[i] != 0)
                {
                    break;
                }
            }
        }
    }

    uint8_t* m_puOut;
    uint32_t m_uLow = 0;
    uint32_t m_uW = 0xFFFFFFFFu;
    int m_iCount = 0;
};

}  // namespace

int EncodeIndices(uint8_t* puCode, int* piModel, const SIndexModel& rTables, const int16_t* psE, const int16_t* psK)
{
    const CPredictor predictor(psK, rTables.iOrder);
    int16_t asX[kBlock];
    int16_t asLo[kBlock];
    int16_t asHi[kBlock];
    uint32_t uEnergy = 0;
    int iMinLo = 32767;
    int iMaxHi = -32768;
    for (int n = 0; n < kBlock; ++n)
    {
        asX[n] = rTables.psValue[psE[n]];
        const int16_t sP = predictor.Predict(asX, n);
        asLo[n] = static_cast<int16_t>(rTables.psBound[psE[n]] + sP);
        asHi[n] = static_cast<int16_t>(rTables.psBound[psE[n] + 2] + sP);
        const int32_t iResidual = asX[n] + sP;
        uEnergy += static_cast<uint32_t>(iResidual * iResidual) >> 2;
        iMinLo = asLo[n] < iMinLo ? asLo[n] : iMinLo;
        iMaxHi = asHi[n] > iMaxHi ? asHi[n] : iMaxHi;
    }
    const int iSpan = (-1 - iMinLo) > iMaxHi ? (-1 - iMinLo) : iMaxHi;
    const int iBits = SPLIBFIX_DAVU_getbits(static_cast<uint32_t>(iSpan));
    const int iScale = iBits < 6 ? 0 : iBits - 5;
    const bool bNarrow = iBits <= 10 && uEnergy < static_cast<uint32_t>(iSpan) * static_cast<uint32_t>(iSpan);
    *piModel = bNarrow ? iScale + 10 : iScale;
    const CModel model = ModelFor(*piModel);
    CArithWriter writer(puCode);
    for (int n = 0; n < kBlock; ++n)
    {
        uint16_t uLo = 0;
        uint16_t uHi = 0;
        Cdf(model, asLo[n], &uLo);
        Cdf(model, asHi[n], &uHi);
        if (!writer.Code(uLo, uHi))
        {
            return 0;
        }
    }
    return writer.Finish();
}

namespace
{
class CArithReader
{
public:
    CArithReader(const uint8_t* puCode, int iStored) : m_puCode(puCode), m_iStored(iStored)
    {
        for (int i = 0; i < 4; ++i)
        {
            m_uS = (m_uS << 8) | Next();
        }
    }

    uint32_t Next()
    {
        const uint32_t uByte = m_iTaken < m_iStored ? m_puCode[m_iTaken] : 0;
        ++m_iTaken;
        return uByte;
    }

    const uint8_t* m_puCode;
    int m_iStored;
    int m_iTaken = 0;
    uint32_t m_uS = 0;
    uint32_t m_uW = 0xFFFFFFFFu;
};

}  // namespace

int DecodeIndices(int16_t* psE, const SIndexModel& rTables, const uint8_t* puCode, int iStored, int iWordLimit,
                  const int16_t* psK, int iModel)
{
    const CPredictor predictor(psK, rTables.iOrder);
    const CModel model = ModelFor(iModel);
    const int16_t* psT = rTables.psBound;
    CArithReader reader(puCode, iStored);
    int16_t asX[kBlock];
    for (int n = 0; n < kBlock; ++n)
    {
        const int16_t sD = predictor.Predict(asX, n);
        const uint32_t uW = reader.m_uW;
        const int c = SPLIBFIX_DAVU_normU32(uW);
        uint32_t uV = ((uW + (1u << (15 - c))) >> (16 - c)) & 0xFFFF;
        if (uV == 0)
        {
            uV = 0xFFFF;
        }
        const uint32_t uQ = ((reader.m_uS << c) / uV) & 0xFFFF;
        const int iSeg = static_cast<int>(uQ >> 10);
        const int16_t sY = static_cast<int16_t>(model.piInvOff[iSeg] +
                                                ((static_cast<int32_t>(uQ & 1023) * model.psInvSlope[iSeg]) >> 8));
        const int16_t sX = static_cast<int16_t>((sY >> (10 - model.iScale)) - sD);
        int p = sX > psT[64] ? 96 : 32;
        for (int iStep = 16; iStep >= 2; iStep >>= 1)
        {
            p += sX > psT[p] ? iStep : -iStep;
        }
        int iPos = 0;
        if (sX > psT[p])
        {
            iPos = sX > psT[p + 1] ? p + 2 : p + 1;
        }
        else
        {
            iPos = sX > psT[p - 1] ? p : p - 1;
        }
        int iE = iPos & ~1;
        uint16_t uC = 0;
        if (!Cdf(model, static_cast<int16_t>(sD + psT[iE]), &uC))
        {
            return 0;
        }
        const uint32_t uJ = Scale(uW, uC);
        uint32_t uLower = 0;
        uint32_t uUpper = 0;
        if (uJ < reader.m_uS)
        {
            if (iE >= 128 || !Cdf(model, static_cast<int16_t>(sD + psT[iE + 2]), &uC))
            {
                return 0;
            }
            uLower = uJ;
            uUpper = Scale(uW, uC);
        }
        else
        {
            iE -= 2;
            if (iE < 0 || !Cdf(model, static_cast<int16_t>(sD + psT[iE]), &uC))
            {
                return 0;
            }
            uUpper = uJ;
            uLower = Scale(uW, uC);
        }
        reader.m_uW = uUpper - (uLower + 1);
        reader.m_uS -= uLower + 1;
        psE[n] = static_cast<int16_t>(iE);
        asX[n] = rTables.psValue[iE];
        const int iShift = SPLIBFIX_DAVU_normU32(reader.m_uW) >> 3;
        if (iShift > 0)
        {
            for (int i = 0; i < iShift; ++i)
            {
                reader.m_uS = (reader.m_uS << 8) | reader.Next();
            }
            reader.m_uW <<= 8 * iShift;
            if (reader.m_iTaken / 2 > iWordLimit + 2)
            {
                return 0;
            }
        }
    }
    uint32_t uAddend = 0;
    int iBytes = 0;
    FlushChoice(reader.m_uW, &uAddend, &iBytes);
    return reader.m_iTaken - 4 + iBytes;
}

void WriteLsb(uint8_t* puOut, const int16_t* psIdx)
{
    memset(puOut, 0, kLsbBytes);
    for (int n = 0; n < kBlock; ++n)
    {
        puOut[n >> 3] |= static_cast<uint8_t>((psIdx[n] & 1) << (7 - (n & 7)));
    }
}

void OrLsb(int16_t* psIdx, const uint8_t* puLsb)
{
    for (int n = 0; n < kBlock; ++n)
    {
        psIdx[n] |= (puLsb[n >> 3] >> (7 - (n & 7))) & 1;
    }
}

void WriteSymbols(uint8_t* puSymbols, const int16_t* psIdx)
{
    memset(puSymbols, 0, kSymbolBytes);
    for (int n = 0; n < kBlock; ++n)
    {
        const int iSymbol = (psIdx[n] >> 1) & 63;
        for (int b = 0; b < 6; ++b)
        {
            const int iBit = 6 * n + b;
            puSymbols[iBit >> 3] |= static_cast<uint8_t>(((iSymbol >> (5 - b)) & 1) << (7 - (iBit & 7)));
        }
    }
}

void ReadSymbols(int16_t* psIdx, const uint8_t* puSymbols)
{
    for (int n = 0; n < kBlock; ++n)
    {
        int iSymbol = 0;
        for (int b = 0; b < 6; ++b)
        {
            const int iBit = 6 * n + b;
            iSymbol = (iSymbol << 1) | ((puSymbols[iBit >> 3] >> (7 - (iBit & 7))) & 1);
        }
        psIdx[n] = static_cast<int16_t>(iSymbol << 1);
    }
}

void QuantizeLar(const int16_t* psLar, int iOrder, int16_t* psQ)
{
    for (int j = 0; j < iOrder; ++j)
    {
        int16_t sQ = static_cast<int16_t>(kLpcOffset[j] + ((kLpcInvStep[j] * psLar[j]) >> 15));
        if (sQ > kLpcMaxIndex[j])
        {
            sQ = kLpcMaxIndex[j];
        }
        else if (sQ < 0)
        {
            sQ = 0;
        }
        psQ[j] = sQ;
    }
}

void ReconstructLpc(const int16_t* psQ, int iOrder, int16_t* psK)
{
    for (int j = 0; j < iOrder; ++j)
    {
        const int16_t sCell = static_cast<int16_t>((kLpcStep[j] * psQ[j] + kLpcMinBound[j]) * 2);
        psK[j] = SPLIBFIX_DAVU_s_add_sat(kLpcStep[j], sCell);
    }
    SPLIBFIX_DAVU_lar2k16(psK, static_cast<int16_t>(iOrder));
}

namespace
{
void WriteRaw(uint8_t* puDesc, const int16_t* psIdx)
{
    puDesc[0] = 0;
    WriteLsb(puDesc + 1, psIdx);
    WriteSymbols(puDesc + 1 + kLsbBytes, psIdx);
}

void ReadRaw(int16_t* psIdx, const uint8_t* puDesc)
{
    ReadSymbols(psIdx, puDesc + 1 + kLsbBytes);
    OrLsb(psIdx, puDesc + 1);
}
}  // namespace

void QuantizeLpc(const int16_t* psValues, int16_t* psK, uint16_t* puW)
{
    int32_t aiR[kLpcOrder + 1];
    SPLIBFIX_DAVU_autocorr32(psValues, kBlock, kLpcOrder, aiR);
    int16_t asLar[kLpcOrder];
    SPLIBFIX_DAVU_reflectionCoeff16(aiR, kLpcOrder, asLar);
    SPLIBFIX_DAVU_k2lar16(asLar, kLpcOrder);
    int16_t asQ[kLpcOrder];
    QuantizeLar(asLar, kLpcOrder, asQ);
    puW[0] = static_cast<uint16_t>(asQ[0] * 1024 + asQ[1] * 32 + asQ[2] * 2 + (asQ[3] >> 3));
    puW[1] = static_cast<uint16_t>((asQ[3] & 7) * 8192 + asQ[4] * 512 + asQ[5] * 64);
    ReconstructLpc(asQ, kLpcOrder, psK);
}

void DequantizeLpc(const uint16_t* puW, int16_t* psK)
{
    int16_t asQ[kLpcOrder];
    asQ[0] = static_cast<int16_t>((puW[0] >> 10) & 63);
    asQ[1] = static_cast<int16_t>((puW[0] >> 5) & 31);
    asQ[2] = static_cast<int16_t>((puW[0] >> 1) & 15);
    asQ[3] = static_cast<int16_t>(((puW[0] & 1) << 3) | ((puW[1] >> 13) & 7));
    asQ[4] = static_cast<int16_t>((puW[1] >> 9) & 15);
    asQ[5] = static_cast<int16_t>((puW[1] >> 6) & 7);
    ReconstructLpc(asQ, kLpcOrder, psK);
}

int CompressDescription(uint8_t* puDesc, const int16_t* psIdx, const int16_t* psK, int iMode, const uint16_t* puW)
{
    int16_t asE[kBlock];
    for (int n = 0; n < kBlock; ++n)
    {
        asE[n] = static_cast<int16_t>(psIdx[n] & ~1);
    }
    int iModel = 0;
    const int iCode = EncodeIndices(puDesc + kArithHeader, &iModel, ModelOf(iMode), asE, psK);
    if (iCode == 0)
    {
        WriteRaw(puDesc, psIdx);
        return kRawLength;
    }
    const uint16_t uD0 = static_cast<uint16_t>(0x4000 | (iModel << 10) | (puW[1] >> 6));
    puDesc[0] = static_cast<uint8_t>(uD0 >> 8);
    puDesc[1] = static_cast<uint8_t>(uD0);
    puDesc[2] = static_cast<uint8_t>(puW[0] >> 8);
    puDesc[3] = static_cast<uint8_t>(puW[0]);
    WriteLsb(puDesc + 4, psIdx);
    return iCode + kArithHeader;
}

int InflateDescription(int16_t* psIdx, const uint8_t* puDesc, int iMode, int iAvail, int iStored)
{
    if (iStored < 1)
    {
        return 0;
    }
    if ((puDesc[0] & 0x40) == 0)
    {
        // The raw form has a fixed size; all of it must be held.
        if (iStored < kRawLength)
        {
            return 0;
        }
        ReadRaw(psIdx, puDesc);
        return kRawLength;
    }
    if (iStored < kArithHeader || iAvail < kArithHeader)
    {
        return 0;
    }
    const uint16_t uD0 = static_cast<uint16_t>((puDesc[0] << 8) | puDesc[1]);
    const uint16_t auW[2] = {static_cast<uint16_t>((puDesc[2] << 8) | puDesc[3]), static_cast<uint16_t>(uD0 << 6)};
    int16_t asK[kLpcOrder];
    DequantizeLpc(auW, asK);
    const int iLength = DecodeIndices(psIdx, ModelOf(iMode), puDesc + kArithHeader, iStored - kArithHeader,
                                      (iAvail - 13) / 2, asK, (uD0 >> 10) & 15);
    if (iLength == 0 || iLength + kArithHeader > iAvail)
    {
        return 0;
    }
    OrLsb(psIdx, puDesc + 4);
    return iLength + kArithHeader;
}

void InflateLsb(int16_t* psBits, const uint8_t* puDesc)
{
    OrLsb(psBits, puDesc + ((puDesc[0] & 0x40) ? 4 : 1));
}

int ModelIndex(const uint8_t* puDesc, int iLength)
{
    if (iLength < kArithHeader || (puDesc[0] & 0x40) == 0)
    {
        return -1;
    }
    return (puDesc[0] >> 2) & 15;
}
}  // namespace doda
