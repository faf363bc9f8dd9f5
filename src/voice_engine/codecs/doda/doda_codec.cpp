// DODA packet coder: block levels, packet assembly and the one-packet-behind decoder.
#include <algorithm>
#include <string.h>

#include "voice_engine/codecs/doda/doda_description.h"
#include "voice_engine/codecs/doda/doda_interface.h"
#include "voice_engine/codecs/doda/doda_plan.h"
#include "voice_engine/codecs/doda/doda_tables.h"

namespace
{
using doda::kArithHeader;
using doda::kBlock;
using doda::kMaxBlocks;
using doda::kStreamBytes;

constexpr int kMaxLengthField = 57;
// A primary description is at most 71 bytes; a reader never needs more than 72.
constexpr int kReadWindow = 72;

enum
{
    kErrPacketSize = 2020,
    kErrLaw = 2030,
    kErrInputMode = 2040,
    kErrUnreadable = 2050,
    kErrLate = 2060,
};

const int16_t* Even(int16_t sAlaw)
{
    return sAlaw ? g_asDodaAlawEven : g_asDodaUlawEven;
}
const int16_t* Odd(int16_t sAlaw)
{
    return sAlaw ? g_asDodaAlawOdd : g_asDodaUlawOddGuarded + 1;
}

void Split(int16_t sAlaw, int iLevel, int16_t* psI, int16_t* psJ, int16_t* psS)
{
    int iJ = (iLevel + 1) >> 1;
    if (sAlaw && iJ == 128)
    {
        // Only j's low bit enters the full level, so 126 keeps A-law's top level.
        iJ = 126;
    }
    *psI = static_cast<int16_t>(iLevel >> 1);
    *psJ = static_cast<int16_t>(iJ);
    *psS = Odd(sAlaw)[*psI];
}

// Silent secondary description: raw form of 80 symbols 32 with clear low bits.
void WriteSilentDescription(uint8_t* puOut)
{
    memset(puOut, 0, 11);
    for (int n = 0; n < 20; ++n)
    {
        puOut[11 + 3 * n] = 0x82;
        puOut[12 + 3 * n] = 0x08;
        puOut[13 + 3 * n] = 0x20;
    }
}

class CBitWriter
{
public:
    explicit CBitWriter(uint8_t* puOut) : m_puOut(puOut) {}
    void Put(unsigned uValue, int iBits)
    {
        for (int b = iBits - 1; b >= 0; --b, ++m_iBit)
        {
            m_puOut[m_iBit >> 3] |= static_cast<uint8_t>(((uValue >> b) & 1) << (7 - (m_iBit & 7)));
        }
    }

private:
    uint8_t* m_puOut;
    int m_iBit = 0;
};

class CBitReader
{
public:
    explicit CBitReader(const uint8_t* puIn) : m_puIn(puIn) {}
    unsigned Get(int iBits)
    {
        unsigned uValue = 0;
        for (int b = 0; b < iBits; ++b, ++m_iBit)
        {
            uValue = (uValue << 1) | ((m_puIn[m_iBit >> 3] >> (7 - (m_iBit & 7))) & 1);
        }
        return uValue;
    }

private:
    const uint8_t* m_puIn;
    int m_iBit = 0;
};

int MBits(int iBlocks)
{
    return iBlocks == 1 ? 6 : (iBlocks == 2 ? 7 : 8);
}

void ResetDecoder(ZPCMFIX_DAVU_inst_t* pInst)
{
    memset(pInst->auDecPrimary, 0, sizeof(pInst->auDecPrimary));
    memset(pInst->auDecSecondary, 0, sizeof(pInst->auDecSecondary));
    pInst->sNewest = 1;
    for (int p = 0; p < 2; ++p)
    {
        pInst->asPrimLen[p] = 0;
        pInst->asPrimBlocks[p] = 0;
        pInst->asPrimFirst[p] = 0;
        pInst->asPrimPos[p] = 0;
        pInst->asPrimLeft[p] = 0;
    }
    pInst->sSecLen = 0;
    pInst->sSecPos = 0;
    pInst->sSecBlocks = 0;
    memset(pInst->asL, 0, sizeof(pInst->asL));
    pInst->sPending = 0;
    pInst->sNextBlock = 0;
    pInst->sExpectedLen = 0;
    pInst->sPad = 0;
}

int16_t Fail(ZPCMFIX_DAVU_inst_t* pInst, int16_t sCode, int16_t* psBlocksLeft)
{
    ResetDecoder(pInst);
    pInst->sError = sCode;
    if (psBlocksLeft != nullptr)
    {
        *psBlocksLeft = 0;
    }
    return -1;
}

// Reads the header and stores the payload's secondary part and its primary part into primary
// buffer iTarget; false when the payload is unreadable.
bool Parse(ZPCMFIX_DAVU_inst_t* pInst, const uint8_t* puPayload, int iLength, int iTarget)
{
    if (iLength < 2)
    {
        return false;
    }
    const int iBlocks = (puPayload[0] >> 6) + 1;
    const int iHeader = iBlocks + 1;
    if (iLength < iHeader)
    {
        return false;
    }
    CBitReader reader(puPayload);
    reader.Get(2);
    int16_t asL[kMaxBlocks] = {0, 0, 0, 0};
    int iSecTotal = 0;
    for (int b = 0; b < iBlocks; ++b)
    {
        asL[b] = static_cast<int16_t>(reader.Get(6));
        if (asL[b] > kMaxLengthField)
        {
            return false;
        }
        iSecTotal += asL[b] + kArithHeader;
    }
    const int iM = static_cast<int>(reader.Get(MBits(iBlocks))) + kArithHeader * iBlocks;
    const int iPad = static_cast<int>(reader.Get(1));
    const int iZeroBits = iBlocks == 4 ? 5 : iBlocks;
    if (reader.Get(iZeroBits) != 0 || iM > kReadWindow * iBlocks)
    {
        return false;
    }
    const int iStart = iHeader + iPad;
    const int iSize = iStart + iSecTotal + iM;
    if (iLength < iSize)
    {
        return false;
    }
    // Zeroed past the stored data, so no reader's look-ahead sees an earlier packet.
    memset(pInst->auDecSecondary, 0, kStreamBytes);
    memcpy(pInst->auDecSecondary, puPayload + iStart, static_cast<size_t>(iSecTotal));
    memset(pInst->auDecPrimary[iTarget], 0, kStreamBytes);
    memcpy(pInst->auDecPrimary[iTarget], puPayload + iStart + iSecTotal, static_cast<size_t>(iM));
    memcpy(pInst->asL, asL, sizeof(asL));
    pInst->sSecLen = static_cast<int16_t>(iSecTotal);
    pInst->sSecPos = 0;
    pInst->sSecBlocks = static_cast<int16_t>(iBlocks);
    pInst->asPrimLen[iTarget] = static_cast<int16_t>(iM);
    pInst->asPrimBlocks[iTarget] = static_cast<int16_t>(iBlocks);
    pInst->asPrimFirst[iTarget] = 0;
    pInst->asPrimPos[iTarget] = 0;
    pInst->asPrimLeft[iTarget] = static_cast<int16_t>(iBlocks);
    pInst->sExpectedLen = static_cast<int16_t>(iSize);
    pInst->sPad = static_cast<int16_t>(iPad);
    return true;
}

// Reads the next primary description of part p; its length, or 0 when unreadable.
int ReadPrimary(ZPCMFIX_DAVU_inst_t* pInst, int p, int16_t* psIdx)
{
    const int iPos = pInst->asPrimPos[p];
    const int iStored = pInst->asPrimLen[p] - iPos;
    const int iUsed =
        doda::InflateDescription(psIdx, pInst->auDecPrimary[p] + iPos, 1, std::min(iStored, kReadWindow), iStored);
    if (iUsed > 0)
    {
        pInst->asPrimPos[p] = static_cast<int16_t>(iPos + iUsed);
        ++pInst->asPrimFirst[p];
        --pInst->asPrimLeft[p];
    }
    return iUsed;
}

// One block of the older packet from the stored payload: full quality when its primary is held,
// else the secondary alone.
int16_t EmitPayloadBlock(ZPCMFIX_DAVU_inst_t* pInst, int16_t* psOut, int16_t* psBlocksLeft)
{
    const int iOlder = 1 - pInst->sNewest;
    const int b = pInst->sNextBlock;
    const int iSecAvail = pInst->asL[b] + kArithHeader;
    const uint8_t* puSec = pInst->auDecSecondary + pInst->sSecPos;
    const int16_t* psEven = Even(pInst->sDecAlaw);
    int16_t asIdx[kBlock];
    if (pInst->asPrimLeft[iOlder] == 0)
    {
        if (doda::InflateDescription(asIdx, puSec, 0, iSecAvail, pInst->sSecLen - pInst->sSecPos) != iSecAvail)
        {
            return Fail(pInst, kErrUnreadable, psBlocksLeft);
        }
        for (int n = 0; n < kBlock; ++n)
        {
            psOut[n] = static_cast<int16_t>(4 * psEven[asIdx[n]]);
        }
    }
    else
    {
        if (ReadPrimary(pInst, iOlder, asIdx) == 0)
        {
            return Fail(pInst, kErrUnreadable, psBlocksLeft);
        }
        int16_t asBits[kBlock] = {};
        doda::InflateLsb(asBits, puSec);
        for (int n = 0; n < kBlock; ++n)
        {
            psOut[n] = ZPCMFIX_DAVU_inverse_quant(pInst->sDecAlaw, asIdx[n], asBits[n]);
        }
    }
    pInst->sSecPos = static_cast<int16_t>(pInst->sSecPos + iSecAvail);
    ++pInst->sNextBlock;
    --pInst->sPending;
    *psBlocksLeft = pInst->sPending;
    return kBlock;
}

int16_t EmitFromMemory(ZPCMFIX_DAVU_inst_t* pInst, int16_t* psOut, int16_t* psBlocksLeft)
{
    const int iNewest = pInst->sNewest;
    pInst->sExpectedLen = 0;
    if (pInst->asPrimLeft[iNewest] == 0)
    {
        memset(psOut, 0, kBlock * sizeof(int16_t));
        *psBlocksLeft = 0;
        return 0;
    }
    int16_t asIdx[kBlock];
    if (ReadPrimary(pInst, iNewest, asIdx) == 0)
    {
        return Fail(pInst, kErrUnreadable, psBlocksLeft);
    }
    const int16_t* psOdd = Odd(pInst->sDecAlaw);
    for (int n = 0; n < kBlock; ++n)
    {
        psOut[n] = static_cast<int16_t>(4 * psOdd[asIdx[n]]);
    }
    *psBlocksLeft = pInst->asPrimLeft[iNewest];
    return kBlock;
}
}  // namespace

extern "C"
{
    void ZPCMFIX_DAVU_quant(int16_t sAlaw, const int16_t* psX, int16_t* psI, int16_t* psJ, int16_t* psS)
    {
        const int16_t* psEven = Even(sAlaw);
        const int16_t* psOdd = Odd(sAlaw);
        for (int n = 0; n < kBlock; ++n)
        {
            const int16_t sX = static_cast<int16_t>(psX[n] >> 2);
            const int iI = static_cast<int>(std::upper_bound(psEven + 1, psEven + 128, sX) - (psEven + 1));
            int iJ = static_cast<int>(std::upper_bound(psOdd, psOdd + 128, sX) - psOdd);
            if (iJ == 128)
            {
                iJ = sAlaw ? 126 : 127;
            }
            psI[n] = static_cast<int16_t>(iI);
            psJ[n] = static_cast<int16_t>(iJ);
            psS[n] = psOdd[iI];
        }
    }

    void ZPCMFIX_DAVU_trans_PCM(int16_t sAlaw, const uint8_t* puBytes, int16_t* psI, int16_t* psJ, int16_t* psS)
    {
        for (int n = 0; n < kBlock; ++n)
        {
            const int a = puBytes[n];
            int iLevel = 0;
            if (sAlaw)
            {
                iLevel = a >= 128 ? (a ^ 0x55) : 127 - (a ^ 0x55);
            }
            else
            {
                iLevel = a >= 128 ? 382 - a : a;
            }
            Split(sAlaw, iLevel, psI + n, psJ + n, psS + n);
        }
    }

    int16_t ZPCMFIX_DAVU_inverse_quant(int16_t sAlaw, int16_t sI, int16_t sJ)
    {
        const int iD = ((sJ & 1) ^ sI) & 1;
        return static_cast<int16_t>(2 * (Even(sAlaw)[sI + iD] + Odd(sAlaw)[sI]));
    }

    uint8_t ZPCMFIX_DAVU_alaw_to_ulaw(uint8_t uA)
    {
        return static_cast<uint8_t>((uA & 0x80) ? 0xFF ^ g_auDodaA2u[uA ^ 0xD5] : 0x7F ^ g_auDodaA2u[uA ^ 0x55]);
    }

    uint8_t ZPCMFIX_DAVU_ulaw_to_alaw(uint8_t uU)
    {
        return static_cast<uint8_t>((uU & 0x80) ? 0xD5 ^ (g_auDodaU2a[0xFF ^ uU] - 1)
                                                : 0x55 ^ (g_auDodaU2a[0x7F ^ uU] - 1));
    }

    int16_t ZPCMFIX_DAVU_Init_Encoder(ZPCMFIX_DAVU_inst_t* pInst, int16_t sLaw, int16_t sInputMode,
                                      int16_t sPacketSamples)
    {
        int16_t sError = 0;
        if (sPacketSamples != 80 && sPacketSamples != 160 && sPacketSamples != 240 && sPacketSamples != 320)
        {
            sError = kErrPacketSize;
        }
        if (sLaw < 0 || sLaw > 1)
        {
            sError = kErrLaw;
        }
        if (sInputMode < 0 || sInputMode > 2)
        {
            sError = kErrInputMode;
        }
        if (sError != 0)
        {
            pInst->sError = sError;
            return -1;
        }
        pInst->sEncBlocks = static_cast<int16_t>(sPacketSamples / kBlock);
        pInst->sEncCoded = 0;
        pInst->sEncAlaw = sLaw;
        pInst->sInputMode = sInputMode;
        pInst->sPrimaryLen = 0;
        pInst->sCurrentSec = 0;
        memset(pInst->auPrimary, 0, sizeof(pInst->auPrimary));
        memset(pInst->auSecondary, 0, sizeof(pInst->auSecondary));
        pInst->asSecLen[0] = 0;
        for (int b = 0; b < kMaxBlocks; ++b)
        {
            pInst->asSecDescLen[0][b] = 0;
            pInst->asSecDescLen[1][b] = 0;
        }
        // The first packet carries silent secondaries for a packet that never existed.
        for (int b = 0; b < pInst->sEncBlocks; ++b)
        {
            WriteSilentDescription(pInst->auSecondary[1] + doda::kRawLength * b);
            pInst->asSecDescLen[1][b] = doda::kRawLength;
        }
        pInst->asSecLen[1] = static_cast<int16_t>(doda::kRawLength * pInst->sEncBlocks);
        return 0;
    }

    int16_t ZPCMFIX_DAVU_Encoder(ZPCMFIX_DAVU_inst_t* pInst, const void* pInput, uint8_t* puPayload, int16_t* psLength,
                                 int16_t* psBlocksLeft)
    {
        int16_t asI[kBlock];
        int16_t asJ[kBlock];
        int16_t asS[kBlock];
        if (pInst->sInputMode == 0)
        {
            ZPCMFIX_DAVU_quant(pInst->sEncAlaw, static_cast<const int16_t*>(pInput), asI, asJ, asS);
        }
        else
        {
            const uint8_t* puBytes = static_cast<const uint8_t*>(pInput);
            uint8_t auConverted[kBlock];
            const bool bAlawInput = pInst->sInputMode == 1;
            if (bAlawInput != (pInst->sEncAlaw != 0))
            {
                for (int n = 0; n < kBlock; ++n)
                {
                    auConverted[n] =
                        bAlawInput ? ZPCMFIX_DAVU_alaw_to_ulaw(puBytes[n]) : ZPCMFIX_DAVU_ulaw_to_alaw(puBytes[n]);
                }
                puBytes = auConverted;
            }
            ZPCMFIX_DAVU_trans_PCM(pInst->sEncAlaw, puBytes, asI, asJ, asS);
        }
        int16_t asK[doda::kLpcOrder];
        uint16_t auW[2];
        doda::QuantizeLpc(asS, asK, auW);
        const int iCur = pInst->sCurrentSec;
        const int iBlock = pInst->sEncCoded;
        pInst->sPrimaryLen = static_cast<int16_t>(
            pInst->sPrimaryLen + doda::CompressDescription(pInst->auPrimary + pInst->sPrimaryLen, asI, asK, 1, auW));
        const int iSecLen =
            doda::CompressDescription(pInst->auSecondary[iCur] + pInst->asSecLen[iCur], asJ, asK, 0, auW);
        pInst->asSecDescLen[iCur][iBlock] = static_cast<int16_t>(iSecLen);
        pInst->asSecLen[iCur] = static_cast<int16_t>(pInst->asSecLen[iCur] + iSecLen);
        ++pInst->sEncCoded;
        const int iBlocks = pInst->sEncBlocks;
        *psBlocksLeft = static_cast<int16_t>(iBlocks - pInst->sEncCoded);
        *psLength = 0;
        if (pInst->sEncCoded < iBlocks)
        {
            return 0;
        }
        const int iPrev = 1 - iCur;
        const int iHeader = iBlocks + 1;
        memset(puPayload, 0, static_cast<size_t>(iHeader));
        CBitWriter writer(puPayload);
        writer.Put(static_cast<unsigned>(iBlocks - 1), 2);
        for (int b = 0; b < iBlocks; ++b)
        {
            writer.Put(static_cast<unsigned>(pInst->asSecDescLen[iPrev][b] - kArithHeader), 6);
        }
        writer.Put(static_cast<unsigned>(pInst->sPrimaryLen - kArithHeader * iBlocks), MBits(iBlocks));
        memcpy(puPayload + iHeader, pInst->auSecondary[iPrev], static_cast<size_t>(pInst->asSecLen[iPrev]));
        memcpy(puPayload + iHeader + pInst->asSecLen[iPrev], pInst->auPrimary, static_cast<size_t>(pInst->sPrimaryLen));
        const int iTotal = iHeader + pInst->asSecLen[iPrev] + pInst->sPrimaryLen;
        // This packet's secondaries travel in the next one.
        pInst->sCurrentSec = static_cast<int16_t>(iPrev);
        pInst->asSecLen[iPrev] = 0;
        pInst->sPrimaryLen = 0;
        pInst->sEncCoded = 0;
        *psLength = static_cast<int16_t>(iTotal);
        return 0;
    }

    int16_t ZPCMFIX_DAVU_Init_Decoder(ZPCMFIX_DAVU_inst_t* pInst, int16_t sLaw)
    {
        if (sLaw < 0 || sLaw > 1)
        {
            pInst->sError = kErrLaw;
            return -1;
        }
        ResetDecoder(pInst);
        pInst->sDecAlaw = sLaw;
        return 0;
    }

    int16_t ZPCMFIX_DAVU_Decoder(ZPCMFIX_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t* psOut, int16_t sLength,
                                 int16_t* psBlocksLeft)
    {
        if (sLength < 0 || sLength > doda::kMaxPayload)
        {
            return Fail(pInst, kErrUnreadable, psBlocksLeft);
        }
        if (pInst->sPending > 0)
        {
            return EmitPayloadBlock(pInst, psOut, psBlocksLeft);
        }
        if (sLength == 0)
        {
            return EmitFromMemory(pInst, psOut, psBlocksLeft);
        }
        const int iOlder = pInst->sNewest;
        if (!Parse(pInst, puPayload, sLength, 1 - iOlder))
        {
            return Fail(pInst, kErrUnreadable, psBlocksLeft);
        }
        pInst->sNewest = static_cast<int16_t>(1 - iOlder);
        doda::PlanOlderBlocks(pInst, kArithHeader);
        if (pInst->sPending == 0)
        {
            memset(psOut, 0, kBlock * sizeof(int16_t));
            *psBlocksLeft = 0;
            return 0;
        }
        return EmitPayloadBlock(pInst, psOut, psBlocksLeft);
    }

    int16_t ZPCMFIX_DAVU_AddLatePacket(ZPCMFIX_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength)
    {
        const int iOlder = pInst->sNewest;
        // Only while the newest packet is being played from memory and after at least one block.
        if (sLength <= 0 || sLength > doda::kMaxPayload || pInst->sPending != 0 || pInst->asPrimFirst[iOlder] == 0)
        {
            return Fail(pInst, kErrLate, nullptr);
        }
        if (!Parse(pInst, puPayload, sLength, 1 - iOlder))
        {
            return Fail(pInst, kErrLate, nullptr);
        }
        pInst->sNewest = static_cast<int16_t>(1 - iOlder);
        if (pInst->asPrimLeft[iOlder] == 0)
        {
            // Everything of the older packet was played: only the late packet's own blocks remain.
            pInst->sPending = 0;
            return 0;
        }
        doda::PlanOlderBlocks(pInst, kArithHeader);
        pInst->asPrimLeft[pInst->sNewest] = pInst->sPending;
        return 0;
    }

    void ZPCMFIX_DAVU_errorReset(ZPCMFIX_DAVU_inst_t* pInst)
    {
        ResetDecoder(pInst);
    }

    int16_t ZPCMFIX_DAVU_BlocksInMemory(const ZPCMFIX_DAVU_inst_t* pInst)
    {
        return pInst->asPrimLeft[pInst->sNewest];
    }

    int16_t ZPCMFIX_DAVU_version(char* pszVersion)
    {
        memcpy(pszVersion, "2.2.2", 6);
        return 0;
    }
}
