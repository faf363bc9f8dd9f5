// VO711A / VO711U: the DODA coder with a fixed law, ready flags and a wrapper error code.
#include <new>
#include <string.h>

#include "voice_engine/codecs/doda/doda_description.h"
#include "voice_engine/codecs/doda/doda_interface.h"

struct VO711_DAVU_inst_t
{
    ZPCMFIX_DAVU_inst_t doda;
    int16_t sError;
};

namespace
{
constexpr int16_t kErrNotReady = 2080;
constexpr int16_t kErrVo711Unreadable = 2050;
constexpr int kMaxDecodedBlocks = doda::kMaxBlocks;

int16_t Create(VO711_DAVU_inst_t** ppInst)
{
    *ppInst = new (std::nothrow) VO711_DAVU_inst_t;
    if (*ppInst == nullptr)
    {
        return -1;
    }
    memset(*ppInst, 0, sizeof(VO711_DAVU_inst_t));
    return 0;
}

int16_t Free(VO711_DAVU_inst_t* pInst)
{
    delete pInst;
    return 0;
}

int16_t InitEncoder(VO711_DAVU_inst_t* pInst, int16_t sLaw, int16_t sInputMode, int16_t sPacketSamples)
{
    if (ZPCMFIX_DAVU_Init_Encoder(&pInst->doda, sLaw, sInputMode, sPacketSamples) != 0)
    {
        pInst->sError = pInst->doda.sError;
        return -1;
    }
    pInst->doda.sEncoderReady = 1;
    pInst->sError = 0;
    return 0;
}

int16_t InitDecoder(VO711_DAVU_inst_t* pInst, int16_t sLaw)
{
    if (ZPCMFIX_DAVU_Init_Decoder(&pInst->doda, sLaw) != 0)
    {
        pInst->sError = pInst->doda.sError;
        return -1;
    }
    pInst->doda.sDecoderReady = 1;
    pInst->sError = 0;
    return 0;
}

int16_t Encode(VO711_DAVU_inst_t* pInst, const int16_t* psSamples, uint8_t* puPayload, int16_t* psLength)
{
    if (!pInst->doda.sEncoderReady)
    {
        pInst->sError = kErrNotReady;
        return -1;
    }
    int16_t sLeft = 0;
    if (ZPCMFIX_DAVU_Encoder(&pInst->doda, psSamples, puPayload, psLength, &sLeft) != 0)
    {
        pInst->sError = pInst->doda.sError;
        return -1;
    }
    pInst->sError = 0;
    return 0;
}

int16_t Decode(VO711_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength, int16_t* psSamples,
               int16_t* psSpeechType)
{
    if (!pInst->doda.sDecoderReady)
    {
        pInst->sError = kErrNotReady;
        return -1;
    }
    if (sLength < 0 || sLength > doda::kMaxPayload)
    {
        pInst->sError = kErrVo711Unreadable;
        return -1;
    }
    int iTotal = 0;
    int16_t sLeft = 0;
    // A packet holds at most four blocks, so the output never exceeds 320 samples.
    for (int iCall = 0; iCall < kMaxDecodedBlocks; ++iCall)
    {
        const int16_t sResult = ZPCMFIX_DAVU_Decoder(&pInst->doda, puPayload, psSamples + iTotal, sLength, &sLeft);
        if (sResult < 0)
        {
            pInst->sError = pInst->doda.sError;
            return -1;
        }
        iTotal += sResult;
        if (sLeft <= 0 || sResult == 0)
        {
            break;
        }
    }
    *psSpeechType = 1;
    pInst->sError = 0;
    return static_cast<int16_t>(iTotal);
}
}  // namespace

extern "C"
{
    int16_t VO711A_DAVU_create(VO711_DAVU_inst_t** ppInst)
    {
        return Create(ppInst);
    }
    int16_t VO711U_DAVU_create(VO711_DAVU_inst_t** ppInst)
    {
        return Create(ppInst);
    }
    int16_t VO711A_DAVU_free(VO711_DAVU_inst_t* pInst)
    {
        return Free(pInst);
    }
    int16_t VO711U_DAVU_free(VO711_DAVU_inst_t* pInst)
    {
        return Free(pInst);
    }
    int16_t VO711A_DAVU_InitEncoder(VO711_DAVU_inst_t* pInst, int16_t sInputMode, int16_t sPacketSamples)
    {
        return InitEncoder(pInst, 1, sInputMode, sPacketSamples);
    }
    int16_t VO711U_DAVU_InitEncoder(VO711_DAVU_inst_t* pInst, int16_t sInputMode, int16_t sPacketSamples)
    {
        return InitEncoder(pInst, 0, sInputMode, sPacketSamples);
    }
    int16_t VO711A_DAVU_Init_Decoder(VO711_DAVU_inst_t* pInst)
    {
        return InitDecoder(pInst, 1);
    }
    int16_t VO711U_DAVU_Init_Decoder(VO711_DAVU_inst_t* pInst)
    {
        return InitDecoder(pInst, 0);
    }
    int16_t VO711A_DAVU_Encoder(VO711_DAVU_inst_t* pInst, const int16_t* psSamples, uint8_t* puPayload,
                                int16_t* psLength)
    {
        return Encode(pInst, psSamples, puPayload, psLength);
    }
    int16_t VO711U_DAVU_Encoder(VO711_DAVU_inst_t* pInst, const int16_t* psSamples, uint8_t* puPayload,
                                int16_t* psLength)
    {
        return Encode(pInst, psSamples, puPayload, psLength);
    }
    int16_t VO711A_DAVU_Decoder(VO711_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength, int16_t* psSamples,
                                int16_t* psSpeechType)
    {
        return Decode(pInst, puPayload, sLength, psSamples, psSpeechType);
    }
    int16_t VO711U_DAVU_Decoder(VO711_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength, int16_t* psSamples,
                                int16_t* psSpeechType)
    {
        return Decode(pInst, puPayload, sLength, psSamples, psSpeechType);
    }
    int16_t VO711A_DAVU_AddLatePacket(VO711_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength)
    {
        return ZPCMFIX_DAVU_AddLatePacket(&pInst->doda, puPayload, sLength);
    }
    int16_t VO711U_DAVU_AddLatePacket(VO711_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength)
    {
        return ZPCMFIX_DAVU_AddLatePacket(&pInst->doda, puPayload, sLength);
    }
    int16_t VO711A_DAVU_DataInMemory(VO711_DAVU_inst_t* pInst)
    {
        return static_cast<int16_t>(ZPCMFIX_DAVU_BlocksInMemory(&pInst->doda) * doda::kBlock);
    }
    int16_t VO711U_DAVU_DataInMemory(VO711_DAVU_inst_t* pInst)
    {
        return static_cast<int16_t>(ZPCMFIX_DAVU_BlocksInMemory(&pInst->doda) * doda::kBlock);
    }
    int16_t VO711A_DAVU_GetErrorCode(VO711_DAVU_inst_t* pInst)
    {
        return pInst->sError;
    }
    int16_t VO711U_DAVU_GetErrorCode(VO711_DAVU_inst_t* pInst)
    {
        return pInst->sError;
    }
    int16_t VO711_DAVU_version(char* pszVersion)
    {
        static const char kText[] = "VO711A\t\t2.2.2\nVO711U\t\t2.2.2\n";
        memcpy(pszVersion, kText, sizeof(kText));
        return 0;
    }
}
