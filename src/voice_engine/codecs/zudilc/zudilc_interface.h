// ZUDILC: a low-complexity 16 kHz speech coder. An all-pass QMF splits each 10 ms block into two
// 8 kHz bands; the lower band is coded by a noise-feedback quantiser with an entropy-coded
// description, the upper band as a decimated LPC residual with an interpolation factor. A packet
// holds N = 1..4 blocks, each described once. Payloads are bytes in wire order; the decoder never
// writes them.
#pragma once

#include <stdint.h>

#include "voice_engine/codecs/zpcmwb/zpcmwb_interface.h"
#include "voice_engine/codecs/zudilc/zudilc_lower.h"
#include "voice_engine/codecs/zudilc/zudilc_upper.h"

namespace zudilc
{
constexpr int kWideBlock = 160;
constexpr int kMaxBlocks = 4;
constexpr int kMaxPayload = 410;
constexpr int kMaxOutput = kMaxBlocks * kWideBlock;
constexpr int kLowPartMax = kMaxBlocks * kLowRaw;
constexpr int kHighPartMax = kMaxBlocks * kHighRaw;

constexpr int16_t kErrorUnreadable = 6930;
constexpr int16_t kErrorEncoderNotReady = 6950;
constexpr int16_t kErrorDecoderNotReady = 6960;
}  // namespace zudilc

struct ZUDILC_DAVU_inst_t
{
    // Encoder.
    zpcmwb::SAllpassChain encChain1;
    zpcmwb::SAllpassChain encChain2;
    zudilc::SLowerEncoder lowerEnc;
    zudilc::SUpperEncoder upperEnc;
    int16_t sEncBlocks;
    int16_t sEncCoded;
    int16_t sLowLen;
    int16_t sHighLen;
    uint8_t auLowStream[zudilc::kLowPartMax];
    uint8_t auHighStream[zudilc::kHighPartMax];
    // Bit 0: decoder initialised; bit 1: encoder initialised.
    int16_t sReady;

    // Decoder: each band holds one packet's part, its read position and its blocks pending.
    uint8_t auDecLow[zudilc::kLowPartMax];
    int16_t sDecBlocks;
    int16_t sLowStored;
    int16_t sLowPos;
    int16_t sLowPending;
    // Where the upper part starts in the packet (lower part's end), or 0 after an empty call.
    int16_t sLowEnd;
    uint8_t auDecHigh[zudilc::kHighPartMax];
    int16_t sHighStored;
    int16_t sHighPos;
    int16_t sHighPending;
    zpcmwb::SAllpassChain decChain1;
    zpcmwb::SAllpassChain decChain2;
    zudilc::SLowerDecoder lowerDec;
    zudilc::SUpperDecoder upperDec;

    int16_t sError;
};

extern "C"
{
    int16_t ZUDILCFIX_DAVU_Create(ZUDILC_DAVU_inst_t** ppInst);
    int16_t ZUDILCFIX_DAVU_Free(ZUDILC_DAVU_inst_t* pInst);
    // Encoder for 160, 320, 480 or 640 samples per packet, then the decoder; the decoder's result.
    int16_t ZUDILCFIX_DAVU_InitCodec(ZUDILC_DAVU_inst_t* pInst, int16_t sFrameSamples);
    int16_t ZUDILCFIX_DAVU_InitDecoder(ZUDILC_DAVU_inst_t* pInst);
    // One block of 160 samples; 0 until the packet is complete, then its length (payload room:
    // 410 bytes); -1 on failure.
    int16_t ZUDILCFIX_DAVU_Encode(ZUDILC_DAVU_inst_t* pInst, const int16_t* psIn, uint8_t* puPayload);
    // A whole payload; writes up to 640 samples and returns how many, or -1.
    int16_t ZUDILCFIX_DAVU_Decode(ZUDILC_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength, int16_t* psOut,
                                  int16_t* psSpeechType);
    // Returns the error code and clears it.
    int16_t ZUDILCFIX_DAVU_GetErrorCode(ZUDILC_DAVU_inst_t* pInst);
    // Copies the version text with its terminating zero (6 bytes).
    int16_t ZUDILCFIX_DAVU_version(char* pszVersion);
}
