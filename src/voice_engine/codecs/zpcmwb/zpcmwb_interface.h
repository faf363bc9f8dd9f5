// ZPCMWB: 16 kHz speech split by an all-pass QMF into two 8 kHz bands; the lower band is coded by
// an embedded DODA coder (mu-law levels), the upper band by the upper-band coder, both with
// primaries in their own packet and secondaries in the next. Payloads are bytes in wire order and
// are never written by the decoder.
#pragma once

#include <stdint.h>

#include "voice_engine/codecs/doda/doda_interface.h"
#include "voice_engine/codecs/zpcmwb/zpcmwb_upper.h"

namespace zpcmwb
{
constexpr int kWideBlock = 160;
constexpr int kMaxBlocks = 4;
constexpr int kUpperStream = 120;
// Largest upper-band part for N = 1..4.
constexpr int kMaxUpperPart[kMaxBlocks] = {59, 118, 176, 235};

// One chain of three first-order all-pass sections: per section the last input and output.
struct SAllpassChain
{
    int32_t aiX[3];
    int32_t aiY[3];
};

// Band split and merge (160 samples <-> two bands of 80).
void AnalysisQmf(const int16_t* psIn, int16_t* psLow, int16_t* psHigh, SAllpassChain* pChain1, SAllpassChain* pChain2);
void SynthesisQmf(const int16_t* psLow, const int16_t* psHigh, int16_t* psOut, SAllpassChain* pChain1,
                  SAllpassChain* pChain2);
}  // namespace zpcmwb

struct ZPCMWB_DAVU_inst_t
{
    // Encoder.
    zpcmwb::SAllpassChain encChain1;
    zpcmwb::SAllpassChain encChain2;
    zpcmwb::SUpperEncoder upperEnc;
    int16_t sEncBlocks;
    int16_t sEncCoded;
    int16_t sPrimaryLen;
    int16_t sCurrentSec;
    int16_t asSecLen[2];
    int16_t asSecDescLen[2][zpcmwb::kMaxBlocks];
    uint8_t auPrimary[zpcmwb::kUpperStream];
    uint8_t auSecondary[2][zpcmwb::kUpperStream];

    // Decoder: the upper band's two primary parts and its secondary part, tracked like the lower
    // band's (older part output at full quality, newest part kept for memory output).
    uint8_t auDecPrimary[2][zpcmwb::kUpperStream];
    uint8_t auDecSecondary[zpcmwb::kUpperStream];
    int16_t sNewest;
    int16_t asPrimLen[2];
    int16_t asPrimFirst[2];
    int16_t asPrimPos[2];
    int16_t asPrimLeft[2];
    int16_t sSecLen;
    int16_t sSecPos;
    int16_t sSecBlocks;
    int16_t asL[zpcmwb::kMaxBlocks];
    int16_t sPending;
    int16_t sNextBlock;
    int16_t sError;
    zpcmwb::SAllpassChain decChain1;
    zpcmwb::SAllpassChain decChain2;
    int16_t sNarrowbandOnly;
    int16_t asLowpassState[15];
    zpcmwb::SUpperDecoder upperDec;

    ZPCMFIX_DAVU_inst_t lower;
    int16_t sWrapperError;
};

extern "C"
{
    int16_t ZPCMWBFIX_DAVU_Init_Encoder(ZPCMWB_DAVU_inst_t* pInst, int16_t sPacketSamples);
    // One block of 160 samples; the payload (room for 808 bytes) once the packet is complete.
    int16_t ZPCMWBFIX_DAVU_Encoder(ZPCMWB_DAVU_inst_t* pInst, const int16_t* psIn, uint8_t* puPayload,
                                   int16_t* psLength, int16_t* psBlocksLeft);
    int16_t ZPCMWBFIX_DAVU_Init_Decoder(ZPCMWB_DAVU_inst_t* pInst);
    // One block of 160 samples: 160, 0 or -1; call again with the same payload while blocks are left.
    int16_t ZPCMWBFIX_DAVU_Decoder(ZPCMWB_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t* psOut, int16_t sLength,
                                   int16_t* psBlocksLeft);
    int16_t ZPCMWBFIX_DAVU_AddLatePacket(ZPCMWB_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength);

    int16_t ZPCMWB_DAVU_create(ZPCMWB_DAVU_inst_t** ppInst);
    int16_t ZPCMWB_DAVU_free(ZPCMWB_DAVU_inst_t* pInst);
    int16_t ZPCMWB_DAVU_InitEncoder(ZPCMWB_DAVU_inst_t* pInst, int16_t sPacketSamples);
    int16_t ZPCMWB_DAVU_Init_Decoder(ZPCMWB_DAVU_inst_t* pInst);
    int16_t ZPCMWB_DAVU_Encoder(ZPCMWB_DAVU_inst_t* pInst, const int16_t* psSamples, uint8_t* puPayload,
                                int16_t* psLength);
    // Writes up to 640 samples.
    int16_t ZPCMWB_DAVU_Decoder(ZPCMWB_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength,
                                int16_t* psSamples, int16_t* psSpeechType);
    int16_t ZPCMWB_DAVU_AddLatePacket(ZPCMWB_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength);
    int16_t ZPCMWB_DAVU_DataInMemory(ZPCMWB_DAVU_inst_t* pInst);
    int16_t ZPCMWB_DAVU_GetErrorCode(ZPCMWB_DAVU_inst_t* pInst);
    int16_t ZPCMWB_DAVU_version(char* pszVersion);
}
