// ZPCMWB payloads through the wideband decoder as a stream of records [kind, length / 4, bytes]:
// kind 0 decodes the bytes, 1 offers them as a late packet, 2 decodes with length 0. The output
// buffer is exactly the 640 samples a decode may write, and the payload must come back unchanged.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "voice_engine/codecs/zpcmwb/zpcmwb_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    if (uSize > 20000)
    {
        return 0;
    }
    ZPCMWB_DAVU_inst_t* pInst = nullptr;
    if (ZPCMWB_DAVU_create(&pInst) != 0)
    {
        return 0;
    }
    ZPCMWB_DAVU_Init_Decoder(pInst);
    size_t uPos = 0;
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
        std::vector<int16_t> vecOut(640);
        int16_t sType = 0;
        const int16_t sLength = iKind == 2 ? 0 : static_cast<int16_t>(uLength);
        if (iKind == 1)
        {
            ZPCMWB_DAVU_AddLatePacket(pInst, vecPayload.data(), sLength);
        }
        else
        {
            const int16_t sResult = ZPCMWB_DAVU_Decoder(pInst, vecPayload.data(), sLength, vecOut.data(), &sType);
            if (sResult > 640 || (sResult >= 0 && sResult % 160 != 0))
            {
                __builtin_trap();
            }
        }
        if (vecPayload != vecCopy || ZPCMWB_DAVU_DataInMemory(pInst) > 640)
        {
            __builtin_trap();
        }
    }
    ZPCMWB_DAVU_free(pInst);
    return 0;
}
