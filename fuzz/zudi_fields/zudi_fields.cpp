// zUDI payload fields from outside input: the first byte says how many 16-byte packet records
// feed the bandwidth estimator; the rest is a payload whose words run through the field decoders
// in payload order, once with the zero-padded copy a decoder gets and once with no padding at all.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "voice_engine/codecs/zudi/zudi_bwe.h"
#include "voice_engine/codecs/zudi/zudi_params.h"

namespace
{
uint32_t Word32(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

void Estimator(const uint8_t* p, size_t uRecords)
{
    zudifix_bw_estimator bwe;
    DAVU_ZUDIFIX_bweInit(&bwe);
    for (size_t i = 0; i < uRecords; ++i, p += 16)
    {
        const uint16_t uSeq = (uint16_t)((p[0] << 8) | p[1]);
        const int16_t sFrameMs = (p[2] & 1) ? 60 : 30;
        const int16_t sBytes = (int16_t)((p[3] << 8) | p[4]);
        const int16_t sRes =
            DAVU_ZUDIFIX_bweUpdate(&bwe, uSeq, sFrameMs, Word32(p + 5), Word32(p + 9), sBytes, (uint16_t)(p[13] % 32));
        if (sRes != 0 && sRes != -6240)
        {
            __builtin_trap();
        }
        if (p[14] & 1)
        {
            if (DAVU_ZUDIFIX_bweIndex2Send(&bwe) > 23)
            {
                __builtin_trap();
            }
        }
        const int16_t sBw = DAVU_ZUDIFIX_bweGetSendBw(&bwe);
        const int16_t sMd = DAVU_ZUDIFIX_bweGetSendMd(&bwe);
        if (sBw < 10000 || sBw > 32000 || sMd < 5 || sMd > 25)
        {
            __builtin_trap();
        }
    }
}

// Decoders in payload order; stops at the first failure, as the frame decoder does.
void Fields(const std::vector<uint16_t>& vecWords)
{
    zudifix_bitstream_reader r;
    ZUDIFIX_DAVU_resetReader(&r, vecWords.data(), (uint16_t)vecWords.size());
    int16_t sFrameSamples = 0;
    int16_t sIndex = 0;
    if (DAVU_ZUDIFIX_decode_FrameLen(&r, &sFrameSamples) < 0 || DAVU_ZUDIFIX_decode_SendBW(&r, &sIndex) < 0)
    {
        return;
    }
    if ((sFrameSamples != 480 && sFrameSamples != 960) || sIndex < 0 || sIndex > 23)
    {
        __builtin_trap();
    }
    for (int iFrame = 0; iFrame < sFrameSamples / 480; ++iFrame)
    {
        int16_t asGains[4];
        int16_t asLags[4];
        int32_t aiLpcGains[12];
        int16_t asLo[72];
        int16_t asHi[36];
        int16_t sModel = 0;
        int16_t asRe[240];
        int16_t asIm[240];
        if (DAVU_ZUDIFIX_decode_PitchGain(&r, asGains) < 0 || DAVU_ZUDIFIX_decode_PitchLag(&r, asGains, asLags) < 0 ||
            DAVU_ZUDIFIX_decode_LPC(aiLpcGains, asLo, asHi, &r, &sModel) < 0)
        {
            return;
        }
        const int16_t sAvg = (int16_t)(((int32_t)asGains[0] + asGains[1] + asGains[2] + asGains[3]) >> 2);
        if (DAVU_ZUDIFIX_decode_spec(&r, asRe, asIm, sAvg) < 0)
        {
            return;
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    if (uSize < 1 || uSize > 4096)
    {
        return 0;
    }
    size_t uRecords = puData[0] % 64;
    if (uRecords * 16 > uSize - 1)
    {
        uRecords = (uSize - 1) / 16;
    }
    Estimator(puData + 1, uRecords);
    const uint8_t* pPayload = puData + 1 + 16 * uRecords;
    const size_t uBytes = uSize - 1 - 16 * uRecords;
    if (uBytes > 600)
    {
        return 0;
    }
    // Exactly the payload's words, big-endian, an odd last byte in a high half.
    std::vector<uint16_t> vecWords((uBytes + 1) / 2);
    for (size_t u = 0; u < uBytes; ++u)
    {
        vecWords[u / 2] = (uint16_t)(vecWords[u / 2] | (pPayload[u] << (u % 2 ? 0 : 8)));
    }
    Fields(vecWords);
    vecWords.resize(vecWords.size() + ZUDIFIX_READER_PAD_WORDS, 0);
    Fields(vecWords);
    return 0;
}
