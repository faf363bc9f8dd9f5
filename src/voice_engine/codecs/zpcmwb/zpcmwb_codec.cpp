// ZPCMWB: band split, the two bands' packet assembly and the one-packet-behind decoder of the
// upper band, kept in step with the embedded DODA lower band.
#include <algorithm>
#include <new>
#include <string.h>

#include "voice_engine/codecs/doda/doda_plan.h"
#include "voice_engine/codecs/zpcmwb/zpcmwb_interface.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

namespace zpcmwb
{
namespace
{
const uint16_t kAllpass1[3] = {6418, 36982, 57261};
const uint16_t kAllpass2[3] = {21333, 49062, 63010};

int32_t Section(int32_t iX, int32_t* piXPrev, int32_t* piYPrev, uint16_t uC)
{
    const int32_t iDiff = static_cast<int32_t>(static_cast<uint32_t>(iX) - static_cast<uint32_t>(*piYPrev));
    const int32_t iStep = static_cast<int32_t>((static_cast<int64_t>(iDiff) * uC) >> 16);
    const int32_t iY = static_cast<int32_t>(static_cast<uint32_t>(*piXPrev) + static_cast<uint32_t>(iStep));
    *piXPrev = iX;
    *piYPrev = iY;
    return iY;
}

int32_t Chain(int32_t iX, SAllpassChain* pChain, const uint16_t* puCoef)
{
    for (int s = 0; s < 3; ++s)
    {
        iX = Section(iX, &pChain->aiX[s], &pChain->aiY[s], puCoef[s]);
    }
    return iX;
}

int16_t Sat16(int64_t lV)
{
    return static_cast<int16_t>(lV > 32767 ? 32767 : (lV < -32768 ? -32768 : lV));
}
}  // namespace

void AnalysisQmf(const int16_t* psIn, int16_t* psLow, int16_t* psHigh, SAllpassChain* pChain1, SAllpassChain* pChain2)
{
    for (int i = 0; i < kBlock; ++i)
    {
        const int64_t lA = Chain(static_cast<int32_t>(psIn[2 * i + 1]) * 1024, pChain1, kAllpass1);
        const int64_t lB = Chain(static_cast<int32_t>(psIn[2 * i]) * 1024, pChain2, kAllpass2);
        psLow[i] = Sat16((lA + lB + 1024) >> 11);
        psHigh[i] = Sat16((lA - lB + 1024) >> 11);
    }
}

void SynthesisQmf(const int16_t* psLow, const int16_t* psHigh, int16_t* psOut, SAllpassChain* pChain1,
                  SAllpassChain* pChain2)
{
    for (int i = 0; i < kBlock; ++i)
    {
        const int64_t lS = Chain((static_cast<int32_t>(psLow[i]) + psHigh[i]) * 1024, pChain2, kAllpass2);
        const int64_t lD = Chain((static_cast<int32_t>(psLow[i]) - psHigh[i]) * 1024, pChain1, kAllpass1);
        psOut[2 * i] = Sat16((lD + 512) >> 10);
        psOut[2 * i + 1] = Sat16((lS + 512) >> 10);
    }
}
}  // namespace zpcmwb

namespace
{
using namespace zpcmwb;

enum
{
    kErrPacketSize = 2020,
    kErrUnreadable = 2050,
    kErrLate = 2060,
    kErrLength = 2070,
    kErrNotReady = 2080,
};

const int16_t kLowpass[16] = {2, 19, -50, 11, 181, -357, 25, 2218, 2218, 25, -357, 181, 11, -50, 19, 2};

int HeaderBytes(int iBlocks)
{
    return (5 * iBlocks + 7) / 8;
}

void ResetUpper(ZPCMWB_DAVU_inst_t* pInst)
{
    memset(pInst->auDecPrimary, 0, sizeof(pInst->auDecPrimary));
    memset(pInst->auDecSecondary, 0, sizeof(pInst->auDecSecondary));
    pInst->sNewest = 1;
    for (int p = 0; p < 2; ++p)
    {
        pInst->asPrimLen[p] = 0;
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
}

int16_t Fail(ZPCMWB_DAVU_inst_t* pInst, int16_t sCode, int16_t* psBlocksLeft)
{
    ZPCMFIX_DAVU_errorReset(&pInst->lower);
    ResetUpper(pInst);
    pInst->sError = sCode;
    if (psBlocksLeft != nullptr)
    {
        *psBlocksLeft = 0;
    }
    return -1;
}

// Stores the upper-band part (secondaries of the previous packet, then this packet's primaries)
// into primary buffer iTarget; false when unreadable.
bool ParseUpper(ZPCMWB_DAVU_inst_t* pInst, const uint8_t* puPart, int iSize, int iBlocks, int iTarget)
{
    const int iHeader = HeaderBytes(iBlocks);
    if (iBlocks < 1 || iBlocks > kMaxBlocks || iSize < iHeader || iSize > kMaxUpperPart[iBlocks - 1])
    {
        return false;
    }
    int16_t asL[kMaxBlocks] = {0, 0, 0, 0};
    int iSum = 0;
    for (int b = 0; b < iBlocks; ++b)
    {
        int iField = 0;
        for (int k = 0; k < 5; ++k)
        {
            const int iBit = 5 * b + k;
            iField = (iField << 1) | ((puPart[iBit >> 3] >> (7 - (iBit & 7))) & 1);
        }
        if (iField > kMaxDescription)
        {
            return false;
        }
        asL[b] = static_cast<int16_t>(iField);
        iSum += iField;
    }
    const int iPrimary = iSize - iHeader - iSum;
    if (iSize < iSum + 2 || iPrimary < 0 || iPrimary >= kUpperStream)
    {
        return false;
    }
    // Zeroed past the stored data, so no reader's look-ahead sees an earlier packet.
    memset(pInst->auDecSecondary, 0, kUpperStream);
    memcpy(pInst->auDecSecondary, puPart + iHeader, static_cast<size_t>(iSum));
    memset(pInst->auDecPrimary[iTarget], 0, kUpperStream);
    memcpy(pInst->auDecPrimary[iTarget], puPart + iHeader + iSum, static_cast<size_t>(iPrimary));
    memcpy(pInst->asL, asL, sizeof(asL));
    pInst->sSecLen = static_cast<int16_t>(iSum);
    pInst->sSecPos = 0;
    pInst->sSecBlocks = static_cast<int16_t>(iBlocks);
    pInst->asPrimLen[iTarget] = static_cast<int16_t>(iPrimary);
    pInst->asPrimFirst[iTarget] = 0;
    pInst->asPrimPos[iTarget] = 0;
    pInst->asPrimLeft[iTarget] = static_cast<int16_t>(iBlocks);
    return true;
}

// Reads the next primary of part p; primary reads end at min(position + 29, part end).
int ReadPrimary(ZPCMWB_DAVU_inst_t* pInst, int p, SDescription* pDesc)
{
    const int iPos = pInst->asPrimPos[p];
    const int iStored = pInst->asPrimLen[p] - iPos;
    const int iUsed =
        ReadDescription(pDesc, pInst->auDecPrimary[p] + iPos, std::min(iStored, kMaxDescription), iStored);
    if (iUsed > 0)
    {
        pInst->asPrimPos[p] = static_cast<int16_t>(iPos + iUsed);
        ++pInst->asPrimFirst[p];
        --pInst->asPrimLeft[p];
    }
    return iUsed;
}

// One upper-band block from the stored payload; false when a description is unreadable.
bool EmitPayloadBlock(ZPCMWB_DAVU_inst_t* pInst, int16_t* psUpper, int16_t* psBlocksLeft)
{
    const int iOlder = 1 - pInst->sNewest;
    const int iSecLen = pInst->asL[pInst->sNextBlock];
    SDescription secondary;
    // A length field of 0 announces no description at all: unreadable, like a short one.
    const int iUsed =
        ReadDescription(&secondary, pInst->auDecSecondary + pInst->sSecPos, iSecLen, pInst->sSecLen - pInst->sSecPos);
    if (iUsed == 0 || iUsed != iSecLen)
    {
        return false;
    }
    if (pInst->asPrimLeft[iOlder] > 0)
    {
        SDescription primary;
        if (ReadPrimary(pInst, iOlder, &primary) == 0)
        {
            return false;
        }
        ReconstructBoth(&pInst->upperDec, primary, secondary, psUpper);
    }
    else
    {
        ReconstructOne(&pInst->upperDec, secondary, false, psUpper);
    }
    pInst->sSecPos = static_cast<int16_t>(pInst->sSecPos + iSecLen);
    ++pInst->sNextBlock;
    --pInst->sPending;
    *psBlocksLeft = pInst->sPending;
    return true;
}

int16_t Merge(ZPCMWB_DAVU_inst_t* pInst, const int16_t* psLow, const int16_t* psUpper, int16_t* psOut)
{
    SynthesisQmf(psLow, psUpper, psOut, &pInst->decChain1, &pInst->decChain2);
    if (pInst->sNarrowbandOnly)
    {
        int16_t asFiltered[kWideBlock];
        SPLIBFIX_DAVU_filterma(kLowpass, 16, psOut, kWideBlock, pInst->asLowpassState, 15, asFiltered);
        memcpy(psOut, asFiltered, sizeof(asFiltered));
    }
    return kWideBlock;
}

void AppendUpperPart(ZPCMWB_DAVU_inst_t* pInst, uint8_t* puOut, int* piLength)
{
    const int iBlocks = pInst->sEncBlocks;
    const int iPrev = 1 - pInst->sCurrentSec;
    const int iHeader = HeaderBytes(iBlocks);
    memset(puOut, 0, static_cast<size_t>(iHeader));
    for (int b = 0; b < iBlocks; ++b)
    {
        for (int k = 0; k < 5; ++k)
        {
            const int iBit = 5 * b + k;
            puOut[iBit >> 3] |=
                static_cast<uint8_t>(((pInst->asSecDescLen[iPrev][b] >> (4 - k)) & 1) << (7 - (iBit & 7)));
        }
    }
    memcpy(puOut + iHeader, pInst->auSecondary[iPrev], static_cast<size_t>(pInst->asSecLen[iPrev]));
    memcpy(puOut + iHeader + pInst->asSecLen[iPrev], pInst->auPrimary, static_cast<size_t>(pInst->sPrimaryLen));
    *piLength = iHeader + pInst->asSecLen[iPrev] + pInst->sPrimaryLen;
    // This packet's secondaries travel in the next one.
    pInst->sCurrentSec = static_cast<int16_t>(iPrev);
    pInst->asSecLen[iPrev] = 0;
    pInst->sPrimaryLen = 0;
    pInst->sEncCoded = 0;
}
}  // namespace

extern "C"
{
    int16_t ZPCMWBFIX_DAVU_Init_Encoder(ZPCMWB_DAVU_inst_t* pInst, int16_t sPacketSamples)
    {
        int16_t sResult = 0;
        int iBlocks = sPacketSamples / kWideBlock;
        if (sPacketSamples != 160 && sPacketSamples != 320 && sPacketSamples != 480 && sPacketSamples != 640)
        {
            pInst->sError = kErrPacketSize;
            iBlocks = 1;
            sResult = -1;
        }
        pInst->sEncBlocks = static_cast<int16_t>(iBlocks);
        pInst->sEncCoded = 0;
        pInst->sPrimaryLen = 0;
        pInst->sCurrentSec = 0;
        memset(&pInst->encChain1, 0, sizeof(pInst->encChain1));
        memset(&pInst->encChain2, 0, sizeof(pInst->encChain2));
        memset(&pInst->upperEnc, 0, sizeof(pInst->upperEnc));
        memset(pInst->auPrimary, 0, sizeof(pInst->auPrimary));
        memset(pInst->auSecondary, 0, sizeof(pInst->auSecondary));
        memset(pInst->asSecDescLen, 0, sizeof(pInst->asSecDescLen));
        pInst->asSecLen[0] = 0;
        for (int b = 0; b < iBlocks; ++b)
        {
            WriteSilentDescription(pInst->auSecondary[1] + kRawLength * b);
            pInst->asSecDescLen[1][b] = kRawLength;
        }
        pInst->asSecLen[1] = static_cast<int16_t>(kRawLength * iBlocks);
        if (ZPCMFIX_DAVU_Init_Encoder(&pInst->lower, 0, 0, static_cast<int16_t>(80 * iBlocks)) != 0)
        {
            pInst->sError = pInst->lower.sError;
            sResult = -1;
        }
        return sResult;
    }

    int16_t ZPCMWBFIX_DAVU_Encoder(ZPCMWB_DAVU_inst_t* pInst, const int16_t* psIn, uint8_t* puPayload,
                                   int16_t* psLength, int16_t* psBlocksLeft)
    {
        int16_t asLow[kBlock];
        int16_t asHigh[kBlock];
        AnalysisQmf(psIn, asLow, asHigh, &pInst->encChain1, &pInst->encChain2);
        int16_t sLowerLength = 0;
        if (ZPCMFIX_DAVU_Encoder(&pInst->lower, asLow, puPayload, &sLowerLength, psBlocksLeft) != 0)
        {
            pInst->sError = pInst->lower.sError;
            return -1;
        }
        const int iCur = pInst->sCurrentSec;
        int iPrimary = 0;
        int iSecondary = 0;
        EncodeBlock(&pInst->upperEnc, asHigh, pInst->auPrimary + pInst->sPrimaryLen, &iPrimary,
                    pInst->auSecondary[iCur] + pInst->asSecLen[iCur], &iSecondary);
        pInst->sPrimaryLen = static_cast<int16_t>(pInst->sPrimaryLen + iPrimary);
        pInst->asSecDescLen[iCur][pInst->sEncCoded] = static_cast<int16_t>(iSecondary);
        pInst->asSecLen[iCur] = static_cast<int16_t>(pInst->asSecLen[iCur] + iSecondary);
        ++pInst->sEncCoded;
        *psLength = 0;
        if (sLowerLength == 0)
        {
            return 0;
        }
        int iUpper = 0;
        AppendUpperPart(pInst, puPayload + sLowerLength, &iUpper);
        *psLength = static_cast<int16_t>(sLowerLength + iUpper);
        return 0;
    }

    int16_t ZPCMWBFIX_DAVU_Init_Decoder(ZPCMWB_DAVU_inst_t* pInst)
    {
        ResetUpper(pInst);
        memset(&pInst->decChain1, 0, sizeof(pInst->decChain1));
        memset(&pInst->decChain2, 0, sizeof(pInst->decChain2));
        memset(&pInst->upperDec, 0, sizeof(pInst->upperDec));
        memset(pInst->asLowpassState, 0, sizeof(pInst->asLowpassState));
        pInst->sNarrowbandOnly = 0;
        if (ZPCMFIX_DAVU_Init_Decoder(&pInst->lower, 0) != 0)
        {
            pInst->sError = pInst->lower.sError;
            return -1;
        }
        return 0;
    }

    int16_t ZPCMWBFIX_DAVU_Decoder(ZPCMWB_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t* psOut, int16_t sLength,
                                   int16_t* psBlocksLeft)
    {
        if (sLength < 0 || sLength > doda::kMaxPayload)
        {
            return Fail(pInst, kErrLength, psBlocksLeft);
        }
        const bool bNewPacket = sLength != 0 && pInst->sPending == 0;
        int16_t asLow[kBlock];
        int16_t sLowerLeft = 0;
        const int16_t sLower = ZPCMFIX_DAVU_Decoder(&pInst->lower, puPayload, asLow, sLength, &sLowerLeft);
        if (sLower < 0)
        {
            return Fail(pInst, pInst->lower.sError, psBlocksLeft);
        }
        if (sLower == 0)
        {
            memset(psOut, 0, kWideBlock * sizeof(int16_t));
            *psBlocksLeft = 0;
            return 0;
        }
        const int iLowerSize = pInst->lower.sExpectedLen;
        const int iBlocks = pInst->lower.sSecBlocks;
        int16_t asHigh[kBlock] = {};
        if (!pInst->sNarrowbandOnly)
        {
            const int iUpperSize = sLength - iLowerSize;
            if (iBlocks < 1 || iUpperSize > kMaxUpperPart[iBlocks - 1])
            {
                return Fail(pInst, kErrUnreadable, psBlocksLeft);
            }
            if (iLowerSize != 0 && iLowerSize == sLength)
            {
                pInst->sNarrowbandOnly = 1;
            }
        }
        if (pInst->sNarrowbandOnly)
        {
            *psBlocksLeft = sLowerLeft;
            return Merge(pInst, asLow, asHigh, psOut);
        }
        if (bNewPacket)
        {
            const int iOlder = pInst->sNewest;
            if (!ParseUpper(pInst, puPayload + iLowerSize, sLength - iLowerSize, iBlocks, 1 - iOlder))
            {
                return Fail(pInst, kErrUnreadable, psBlocksLeft);
            }
            pInst->sNewest = static_cast<int16_t>(1 - iOlder);
            doda::PlanOlderBlocks(pInst, 0);
        }
        if (pInst->sPending > 0)
        {
            if (!EmitPayloadBlock(pInst, asHigh, psBlocksLeft))
            {
                return Fail(pInst, kErrUnreadable, psBlocksLeft);
            }
            return Merge(pInst, asLow, asHigh, psOut);
        }
        const int iNewest = pInst->sNewest;
        if (sLength != 0 || pInst->asPrimLeft[iNewest] == 0)
        {
            memset(psOut, 0, kWideBlock * sizeof(int16_t));
            *psBlocksLeft = 0;
            return 0;
        }
        SDescription primary;
        if (ReadPrimary(pInst, iNewest, &primary) == 0)
        {
            return Fail(pInst, kErrUnreadable, psBlocksLeft);
        }
        ReconstructOne(&pInst->upperDec, primary, true, asHigh);
        *psBlocksLeft = pInst->asPrimLeft[iNewest];
        return Merge(pInst, asLow, asHigh, psOut);
    }

    int16_t ZPCMWBFIX_DAVU_AddLatePacket(ZPCMWB_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength)
    {
        if (ZPCMFIX_DAVU_AddLatePacket(&pInst->lower, puPayload, sLength) != 0)
        {
            return Fail(pInst, pInst->lower.sError, nullptr);
        }
        if (pInst->sNarrowbandOnly)
        {
            return 0;
        }
        if (pInst->sPending != 0)
        {
            return Fail(pInst, kErrLate, nullptr);
        }
        const int iOlder = pInst->sNewest;
        const int iLowerSize = pInst->lower.sExpectedLen;
        if (!ParseUpper(pInst, puPayload + iLowerSize, sLength - iLowerSize, pInst->lower.sSecBlocks, 1 - iOlder))
        {
            return Fail(pInst, kErrUnreadable, nullptr);
        }
        pInst->sNewest = static_cast<int16_t>(1 - iOlder);
        if (pInst->asPrimLeft[iOlder] == 0)
        {
            pInst->sPending = 0;
            return 0;
        }
        doda::PlanOlderBlocks(pInst, 0);
        pInst->asPrimLeft[pInst->sNewest] = pInst->sPending;
        return 0;
    }

    int16_t ZPCMWB_DAVU_create(ZPCMWB_DAVU_inst_t** ppInst)
    {
        *ppInst = new (std::nothrow) ZPCMWB_DAVU_inst_t;
        if (*ppInst == nullptr)
        {
            return -1;
        }
        memset(*ppInst, 0, sizeof(ZPCMWB_DAVU_inst_t));
        return 0;
    }

    int16_t ZPCMWB_DAVU_free(ZPCMWB_DAVU_inst_t* pInst)
    {
        delete pInst;
        return 0;
    }

    int16_t ZPCMWB_DAVU_InitEncoder(ZPCMWB_DAVU_inst_t* pInst, int16_t sPacketSamples)
    {
        if (ZPCMWBFIX_DAVU_Init_Encoder(pInst, sPacketSamples) != 0)
        {
            pInst->sWrapperError = pInst->sError;
            return -1;
        }
        pInst->lower.sEncoderReady = 1;
        pInst->sWrapperError = 0;
        return 0;
    }

    int16_t ZPCMWB_DAVU_Init_Decoder(ZPCMWB_DAVU_inst_t* pInst)
    {
        if (ZPCMWBFIX_DAVU_Init_Decoder(pInst) != 0)
        {
            pInst->sWrapperError = pInst->sError;
            return -1;
        }
        pInst->lower.sDecoderReady = 1;
        pInst->sWrapperError = 0;
        return 0;
    }

    int16_t ZPCMWB_DAVU_Encoder(ZPCMWB_DAVU_inst_t* pInst, const int16_t* psSamples, uint8_t* puPayload,
                                int16_t* psLength)
    {
        if (!pInst->lower.sEncoderReady)
        {
            pInst->sWrapperError = kErrNotReady;
            return -1;
        }
        int16_t sLeft = 0;
        if (ZPCMWBFIX_DAVU_Encoder(pInst, psSamples, puPayload, psLength, &sLeft) != 0)
        {
            pInst->sWrapperError = pInst->sError;
            return -1;
        }
        pInst->sWrapperError = 0;
        return 0;
    }

    int16_t ZPCMWB_DAVU_Decoder(ZPCMWB_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength,
                                int16_t* psSamples, int16_t* psSpeechType)
    {
        if (!pInst->lower.sDecoderReady)
        {
            pInst->sWrapperError = kErrNotReady;
            return -1;
        }
        if (sLength < 0 || sLength > doda::kMaxPayload)
        {
            pInst->sWrapperError = kErrUnreadable;
            return -1;
        }
        int iTotal = 0;
        int16_t sLeft = 0;
        // A packet holds at most four blocks, so the output never exceeds 640 samples.
        for (int iCall = 0; iCall < kMaxBlocks; ++iCall)
        {
            const int16_t sResult = ZPCMWBFIX_DAVU_Decoder(pInst, puPayload, psSamples + iTotal, sLength, &sLeft);
            if (sResult < 0)
            {
                pInst->sWrapperError = pInst->sError;
                return -1;
            }
            iTotal += sResult;
            if (sLeft <= 0 || sResult == 0)
            {
                break;
            }
        }
        *psSpeechType = 1;
        pInst->sWrapperError = 0;
        return static_cast<int16_t>(iTotal);
    }

    int16_t ZPCMWB_DAVU_AddLatePacket(ZPCMWB_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength)
    {
        return ZPCMWBFIX_DAVU_AddLatePacket(pInst, puPayload, sLength);
    }

    int16_t ZPCMWB_DAVU_DataInMemory(ZPCMWB_DAVU_inst_t* pInst)
    {
        const int iBlocks =
            pInst->sNarrowbandOnly ? ZPCMFIX_DAVU_BlocksInMemory(&pInst->lower) : pInst->asPrimLeft[pInst->sNewest];
        return static_cast<int16_t>(iBlocks * kWideBlock);
    }

    int16_t ZPCMWB_DAVU_GetErrorCode(ZPCMWB_DAVU_inst_t* pInst)
    {
        return pInst->sWrapperError;
    }

    int16_t ZPCMWB_DAVU_version(char* pszVersion)
    {
        static const char kText[] = "ZPCMWB\t\t2.2.2\n";
        memcpy(pszVersion, kText, sizeof(kText));
        return 0;
    }
}
