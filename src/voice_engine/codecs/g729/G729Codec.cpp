#include <cstring>
#include <new>

#include "voice_engine/codecs/g729/G729.h"
#include "voice_engine/codecs/g729/G729Decoder.h"
#include "voice_engine/codecs/g729/G729Encoder.h"

namespace
{
const int kSpeechBits[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
const int kSidBits[4] = {1, 5, 4, 5};
constexpr int kMaxPlcFrames = 32767 / g729::L_FRAME;

// 1 when the parity bit does not match the six upper bits of the first pitch index.
int16_t Check_Parity_Pitch(int16_t pitchIndex, int16_t parity)
{
    int16_t temp = (int16_t)(pitchIndex >> 1);
    int16_t sum = 1;
    for (int i = 0; i <= 5; i++)
    {
        temp = (int16_t)(temp >> 1);
        sum = (int16_t)(sum + (temp & 1));
    }
    return (int16_t)((sum + parity) & 1);
}

void DecodeOne(G729DecInst* st, int16_t* pOut)
{
    int16_t* synth = st->synth_buf + g729::M;
    int16_t vad;
    G729FIX_Decod_ld8a(st, st->parm, synth, st->Az_dec, st->T2, &vad);
    G729FIX_Post_Filter(st, synth, st->Az_dec, st->T2, vad);
    G729FIX_Post_Process(st, synth, g729::L_FRAME);
    memcpy(pOut, synth, g729::L_FRAME * sizeof(int16_t));
}
}  // namespace

void G729FIX_DAVU_pack(const int16_t* prm, uint8_t* pOut)
{
    memset(pOut, 0, 10);
    const int type = prm[0];
    if (type == 0)
    {
        return;
    }
    const int* bits = type == 1 ? kSpeechBits : kSidBits;
    const int n = type == 1 ? 11 : 4;
    // Fields MSB first into a 24-bit window at the field's first byte; no field is wider than 13
    // bits, so a field never reaches past the window's third byte.
    uint8_t buf[12] = {};
    int pos = 0;
    for (int i = 0; i < n; i++)
    {
        const int w = bits[i];
        const uint32_t v = (uint32_t)prm[1 + i] & ((1u << w) - 1);
        const uint32_t placed = v << (24 - w - (pos & 7));
        uint8_t* b = &buf[pos >> 3];
        b[0] = (uint8_t)(b[0] | (placed >> 16));
        b[1] = (uint8_t)(b[1] | (placed >> 8));
        b[2] = (uint8_t)(b[2] | placed);
        pos += w;
    }
    memcpy(pOut, buf, (size_t)(pos + 7) >> 3);
}

void G729FIX_DAVU_unpack(const uint8_t* pIn, bool sid, int16_t* prm)
{
    const int* bits = sid ? kSidBits : kSpeechBits;
    const int n = sid ? 4 : 11;
    // A padded copy, so that the 24-bit window at any field's first byte stays inside it.
    uint8_t buf[12] = {};
    memcpy(buf, pIn, sid ? 2 : 10);
    int pos = 0;
    for (int i = 0; i < n; i++)
    {
        const int w = bits[i];
        const uint8_t* b = &buf[pos >> 3];
        const uint32_t window = ((uint32_t)b[0] << 16) | ((uint32_t)b[1] << 8) | b[2];
        prm[i] = (int16_t)((window >> (24 - w - (pos & 7))) & ((1u << w) - 1));
        pos += w;
    }
}

int16_t G729FIX_DAVU_create_enc(G729EncInst** ppInst)
{
    if (ppInst == nullptr)
    {
        return -1;
    }
    G729EncInst* p = new (std::nothrow) G729EncInst;
    if (p == nullptr)
    {
        return -1;
    }
    *ppInst = p;
    return 0;
}

int16_t G729FIX_DAVU_free_enc(G729EncInst* pInst)
{
    delete pInst;
    return 0;
}

int16_t G729FIX_DAVU_encoderinit(G729EncInst* pInst, int16_t vadFlag)
{
    DAVU_G729a_enc_init(pInst, vadFlag);
    return 0;
}

int16_t G729FIX_DAVU_encode(G729EncInst* pInst, const int16_t* pSpeech, int16_t len, uint8_t* pFrame)
{
    pInst->frame = pInst->frame == 32767 ? (int16_t)256 : (int16_t)(pInst->frame + 1);
    if (len != g729::L_FRAME)
    {
        return -1;
    }
    int16_t* newSpeech = pInst->old_speech + 240 - g729::L_FRAME;
    memcpy(newSpeech, pSpeech, g729::L_FRAME * sizeof(int16_t));
    G729FIX_Pre_Process(pInst, newSpeech, g729::L_FRAME);
    G729FIX_Coder_ld8a(pInst, pInst->prm, pInst->frame, pInst->dtx);
    G729FIX_DAVU_pack(pInst->prm, pFrame);
    switch (pInst->prm[0])
    {
    case 1: return 10;
    case 2: return 2;
    default: return 0;
    }
}

int16_t G729FIX_DAVU_create_dec(G729DecInst** ppInst)
{
    if (ppInst == nullptr)
    {
        return -1;
    }
    G729DecInst* p = new (std::nothrow) G729DecInst;
    if (p == nullptr)
    {
        return -1;
    }
    *ppInst = p;
    return 0;
}

int16_t G729FIX_DAVU_free_dec(G729DecInst* pInst)
{
    delete pInst;
    return 0;
}

int16_t G729FIX_DAVU_decoderinit(G729DecInst* pInst)
{
    DAVU_G729a_dec_init(pInst);
    return 0;
}

int16_t G729FIX_DAVU_decode(G729DecInst* pInst, const uint8_t* pPayload, int16_t len, int16_t* pSpeech,
                            int16_t* pSpeechType)
{
    if (len < 0 || len > 42 || (len % 10 != 0 && len % 10 != 2))
    {
        return -1;
    }
    const int speechFrames = len / 10;
    const bool sid = len % 10 == 2;
    int16_t* out = pSpeech;
    if (len == 0)
    {
        pInst->parm[0] = 0;
        pInst->parm[1] = 0;
        DecodeOne(pInst, out);
        *pSpeechType = 2;
        return g729::L_FRAME;
    }
    for (int f = 0; f < speechFrames; f++)
    {
        pInst->parm[0] = 0;
        pInst->parm[1] = 1;
        G729FIX_DAVU_unpack(pPayload + 10 * f, false, &pInst->parm[2]);
        pInst->parm[5] = Check_Parity_Pitch(pInst->parm[4], pInst->parm[5]);
        DecodeOne(pInst, out);
        out += g729::L_FRAME;
    }
    if (sid)
    {
        pInst->parm[0] = 0;
        pInst->parm[1] = 2;
        G729FIX_DAVU_unpack(pPayload + 10 * speechFrames, true, &pInst->parm[2]);
        DecodeOne(pInst, out);
        out += g729::L_FRAME;
    }
    *pSpeechType = sid ? 2 : 1;
    return (int16_t)(out - pSpeech);
}

int16_t G729FIX_DAVU_decodePLC(G729DecInst* pInst, int16_t* pSpeech, int16_t lostFrames)
{
    if (lostFrames > kMaxPlcFrames)
    {
        return -1;
    }
    for (int f = 0; f < lostFrames; f++)
    {
        pInst->parm[0] = 1;
        pInst->parm[1] = 1;
        DecodeOne(pInst, pSpeech + f * g729::L_FRAME);
    }
    return (int16_t)(lostFrames > 0 ? lostFrames * g729::L_FRAME : 0);
}

int16_t G729FIX_DAVU_GetVersion(char* pText, int16_t len)
{
    if ((uint16_t)len <= 5 || pText == nullptr)
    {
        return -101;
    }
    memcpy(pText, "1.1.4", 6);
    return 0;
}
