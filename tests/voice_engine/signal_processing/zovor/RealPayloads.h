// Payloads written by the real encoders of the voice engine from the test reading.
#pragma once

#include <cstdint>
#include <vector>

#include "voice_engine/codecs/amr/amr_interface.h"
#include "voice_engine/codecs/g722/g722_interface.h"
#include "voice_engine/codecs/g729/G729.h"
#include "ZovorTestSupport.h"

namespace zovor_test
{
// G.729 with VAD/DTX over speech then silence: 10-byte speech frames and 2-byte SID frames.
struct SG729Frames
{
    std::vector<std::vector<uint8_t>> vecSpeech;
    std::vector<std::vector<uint8_t>> vecSid;
};

inline SG729Frames G729Frames()
{
    std::vector<int16_t> vecIn = ReadSamples("codecs/speech8k.raw");
    vecIn.resize(8000);
    for (int i = 0; i < 8000; ++i)
    {
        vecIn.push_back(int16_t((i * 7919) % 61 - 30));  // quiet noise after the speech
    }
    G729EncInst* pEnc = nullptr;
    G729FIX_DAVU_create_enc(&pEnc);
    G729FIX_DAVU_encoderinit(pEnc, 1);
    SG729Frames frames;
    for (size_t u = 0; u + 80 <= vecIn.size(); u += 80)
    {
        uint8_t au[10];
        const int16_t sBytes = G729FIX_DAVU_encode(pEnc, &vecIn[u], 80, au);
        if (sBytes == 10)
        {
            frames.vecSpeech.emplace_back(au, au + 10);
        }
        else if (sBytes == 2)
        {
            frames.vecSid.emplace_back(au, au + 2);
        }
    }
    G729FIX_DAVU_free_enc(pEnc);
    return frames;
}

// 20 ms G.722 packets (160 bytes each) of the 16 kHz reading.
inline std::vector<std::vector<uint8_t>> G722Packets(int iCount)
{
    const std::vector<int16_t> vecIn = ReadSamples("codecs/speech16k.raw");
    G722_DAVU_state_t state;
    G722_DAVU_encoderinit(&state);
    std::vector<std::vector<uint8_t>> vec;
    for (int i = 0; i < iCount; ++i)
    {
        std::vector<uint8_t> vecPacket(160);
        G722_DAVU_encode(&state, &vecIn[size_t(i) * 320 + 8000], 320, vecPacket.data());
        vec.push_back(vecPacket);
    }
    return vec;
}

// An octet-aligned AMR 12.2 payload of two frames.
inline std::vector<uint8_t> AmrPayload()
{
    const std::vector<int16_t> vecIn = ReadSamples("codecs/speech8k.raw");
    AMRENC_DAVU_inst_t* pEnc = nullptr;
    AMRENC_DAVU_create(&pEnc);
    AMRFIX_DAVU_encoderinit(pEnc, 0);
    AMRFIX_DAVU_encodeBitMode(pEnc, 1);
    uint8_t au[128];
    const int16_t sBytes = AMRFIX_DAVU_encode(pEnc, &vecIn[4000], 320, au, 7);
    AMRENC_DAVU_free(pEnc);
    return std::vector<uint8_t>(au, au + (sBytes > 0 ? sBytes : 0));
}
}  // namespace zovor_test
