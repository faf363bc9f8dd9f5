// DODA: multiple-description G.711 in 10 ms blocks. Each block's G.711 level travels as a primary
// description in its own packet and a secondary one in the next, so the decoder runs one packet
// behind and rebuilds a lost packet at half resolution. VO711A/VO711U wrap it with a fixed law.
// Payloads are bytes in wire order and are never written by the decoder.
#pragma once

#include <stdint.h>

namespace doda
{
constexpr int kMaxBlocks = 4;
constexpr int kStreamBytes = 288;
// Largest payload this encoder writes (four blocks) and the largest a decoder accepts.
constexpr int kMaxEncodedPayload = 573;
constexpr int kMaxPayload = 808;
}  // namespace doda

struct ZPCMFIX_DAVU_inst_t
{
    int16_t sEncoderReady;
    int16_t sDecoderReady;
    int16_t sError;

    // Encoder.
    int16_t sEncBlocks;  // N
    int16_t sEncCoded;   // blocks coded in the current packet
    int16_t sEncAlaw;
    int16_t sInputMode;  // 0 linear, 1 A-law bytes, 2 mu-law bytes
    int16_t sPrimaryLen;
    int16_t sCurrentSec;  // which of the two secondary streams is being filled
    int16_t asSecLen[2];
    int16_t asSecDescLen[2][doda::kMaxBlocks];
    uint8_t auPrimary[doda::kStreamBytes];
    uint8_t auSecondary[2][doda::kStreamBytes];

    // Decoder. The two primary parts: the older one (whose blocks are being output at full
    // quality) and the newest one (whose blocks can be output from memory).
    int16_t sDecAlaw;
    uint8_t auDecPrimary[2][doda::kStreamBytes];
    uint8_t auDecSecondary[doda::kStreamBytes];
    int16_t sNewest;  // index of the newest primary part
    int16_t asPrimLen[2];
    int16_t asPrimBlocks[2];  // blocks each part held when parsed (N of its packet)
    int16_t asPrimFirst[2];   // block index at the part's read position
    int16_t asPrimPos[2];
    int16_t asPrimLeft[2];  // blocks left to output from the part
    int16_t sSecLen;
    int16_t sSecPos;
    int16_t sSecBlocks;
    int16_t asL[doda::kMaxBlocks];
    int16_t sPending;
    int16_t sNextBlock;  // block of the older packet output next from a payload
    int16_t sExpectedLen;
    int16_t sPad;
};

extern "C"
{
    // law 0 mu-law, 1 A-law; inputMode 0 linear, 1 A-law bytes, 2 mu-law bytes; packetSamples
    // 80, 160, 240 or 320.
    int16_t ZPCMFIX_DAVU_Init_Encoder(ZPCMFIX_DAVU_inst_t* pInst, int16_t sLaw, int16_t sInputMode,
                                      int16_t sPacketSamples);
    // One block of 80 samples (or 80 G.711 bytes in time order); the payload (room for 573 bytes)
    // and its length once the packet's last block is coded, else length 0.
    int16_t ZPCMFIX_DAVU_Encoder(ZPCMFIX_DAVU_inst_t* pInst, const void* pInput, uint8_t* puPayload, int16_t* psLength,
                                 int16_t* psBlocksLeft);
    int16_t ZPCMFIX_DAVU_Init_Decoder(ZPCMFIX_DAVU_inst_t* pInst, int16_t sLaw);
    // One block of 80 samples: 80, 0 (nothing stored, out zeroed) or -1. Call again with the same
    // payload while *psBlocksLeft > 0; length 0 means no packet is due.
    int16_t ZPCMFIX_DAVU_Decoder(ZPCMFIX_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t* psOut, int16_t sLength,
                                 int16_t* psBlocksLeft);
    int16_t ZPCMFIX_DAVU_AddLatePacket(ZPCMFIX_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength);
    void ZPCMFIX_DAVU_errorReset(ZPCMFIX_DAVU_inst_t* pInst);
    // Blocks the decoder can still output from memory.
    int16_t ZPCMFIX_DAVU_BlocksInMemory(const ZPCMFIX_DAVU_inst_t* pInst);
    int16_t ZPCMFIX_DAVU_version(char* pszVersion);

    // Level conversions: 80 linear samples or G.711 bytes to primary i, secondary j and the
    // analysis value s; the full reconstruction from i and j.
    void ZPCMFIX_DAVU_quant(int16_t sAlaw, const int16_t* psX, int16_t* psI, int16_t* psJ, int16_t* psS);
    void ZPCMFIX_DAVU_trans_PCM(int16_t sAlaw, const uint8_t* puBytes, int16_t* psI, int16_t* psJ, int16_t* psS);
    int16_t ZPCMFIX_DAVU_inverse_quant(int16_t sAlaw, int16_t sI, int16_t sJ);
    uint8_t ZPCMFIX_DAVU_alaw_to_ulaw(uint8_t uA);
    uint8_t ZPCMFIX_DAVU_ulaw_to_alaw(uint8_t uU);

    // Enhanced G.711 (A and U differ only in law).
    struct VO711_DAVU_inst_t;
    int16_t VO711A_DAVU_create(VO711_DAVU_inst_t** ppInst);
    int16_t VO711U_DAVU_create(VO711_DAVU_inst_t** ppInst);
    int16_t VO711A_DAVU_free(VO711_DAVU_inst_t* pInst);
    int16_t VO711U_DAVU_free(VO711_DAVU_inst_t* pInst);
    int16_t VO711A_DAVU_InitEncoder(VO711_DAVU_inst_t* pInst, int16_t sInputMode, int16_t sPacketSamples);
    int16_t VO711U_DAVU_InitEncoder(VO711_DAVU_inst_t* pInst, int16_t sInputMode, int16_t sPacketSamples);
    int16_t VO711A_DAVU_Init_Decoder(VO711_DAVU_inst_t* pInst);
    int16_t VO711U_DAVU_Init_Decoder(VO711_DAVU_inst_t* pInst);
    int16_t VO711A_DAVU_Encoder(VO711_DAVU_inst_t* pInst, const int16_t* psSamples, uint8_t* puPayload,
                                int16_t* psLength);
    int16_t VO711U_DAVU_Encoder(VO711_DAVU_inst_t* pInst, const int16_t* psSamples, uint8_t* puPayload,
                                int16_t* psLength);
    // Writes up to 320 samples (N x 80 of the previous packet).
    int16_t VO711A_DAVU_Decoder(VO711_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength, int16_t* psSamples,
                                int16_t* psSpeechType);
    int16_t VO711U_DAVU_Decoder(VO711_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength, int16_t* psSamples,
                                int16_t* psSpeechType);
    int16_t VO711A_DAVU_AddLatePacket(VO711_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength);
    int16_t VO711U_DAVU_AddLatePacket(VO711_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength);
    int16_t VO711A_DAVU_DataInMemory(VO711_DAVU_inst_t* pInst);
    int16_t VO711U_DAVU_DataInMemory(VO711_DAVU_inst_t* pInst);
    int16_t VO711A_DAVU_GetErrorCode(VO711_DAVU_inst_t* pInst);
    int16_t VO711U_DAVU_GetErrorCode(VO711_DAVU_inst_t* pInst);
    int16_t VO711_DAVU_version(char* pszVersion);
}
