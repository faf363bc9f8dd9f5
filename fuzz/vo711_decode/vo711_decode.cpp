// VO711 payloads through both laws' decoders as a stream: the first byte picks the law, then
// records of [kind, length, bytes]: kind 0 decodes the bytes, 1 offers them as a late packet,
// 2 decodes with length 0. The output buffer is exactly the 320 samples a decode may write, and
// the payload must come back unchanged.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "voice_engine/codecs/doda/doda_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    if (uSize < 1 || uSize > 20000)
    {
        return 0;
    }
    const bool bAlaw = puData[0] & 1;
    VO711_DAVU_inst_t* pInst = nullptr;
    if (VO711A_DAVU_create(&pInst) != 0)
    {
        return 0;
    }
    bAlaw ? VO711A_DAVU_Init_Decoder(pInst) : VO711U_DAVU_Init_Decoder(pInst);
    size_t uPos = 1;
    while (uPos + 2 <= uSize)
    {
        const int iKind = puData[uPos] % 3;
        size_t uLength = static_cast<size_t>(puData[uPos + 1]) * 4;
        uPos += 2;
        if (uLength > uSize - uPos)
        {
            uLength = uSize - uPos;
        }
        // A heap copy of exactly the payload, so any read past it is caught.
        std::vector<uint8_t> vecPayload(puData + uPos, puData + uPos + uLength);
        const std::vector<uint8_t> vecCopy = vecPayload;
        uPos += uLength;
        std::vector<int16_t> vecOut(320);
        int16_t sType = 0;
        const int16_t sLength = iKind == 2 ? 0 : static_cast<int16_t>(uLength);
        if (iKind == 1)
        {
            bAlaw ? VO711A_DAVU_AddLatePacket(pInst, vecPayload.data(), sLength)
                  : VO711U_DAVU_AddLatePacket(pInst, vecPayload.data(), sLength);
        }
        else
        {
            const int16_t sResult = bAlaw
                                        ? VO711A_DAVU_Decoder(pInst, vecPayload.data(), sLength, vecOut.data(), &sType)
                                        : VO711U_DAVU_Decoder(pInst, vecPayload.data(), sLength, vecOut.data(), &sType);
            if (sResult > 320 || (sResult >= 0 && sResult % 80 != 0))
            {
                __builtin_trap();
            }
        }
        if (vecPayload != vecCopy || (bAlaw ? VO711A_DAVU_DataInMemory(pInst) : VO711U_DAVU_DataInMemory(pInst)) > 320)
        {
            __builtin_trap();
        }
    }
    VO711A_DAVU_free(pInst);
    return 0;
}
