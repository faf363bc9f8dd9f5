// ZUDILC payloads through the decoder as a stream of records [kind, length high, length low,
// bytes]: kind 0 decodes the bytes with their length, 1 decodes with length 0, 2 decodes with the
// record's length (which may pass the bytes held, up to 420) from a buffer of exactly 410 bytes.
// The output buffer is exactly the 640 samples a decode may write, and the payload must come back
// unchanged.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "voice_engine/codecs/zudilc/zudilc_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    if (uSize > 20000)
    {
        return 0;
    }
    ZUDILC_DAVU_inst_t* pInst = nullptr;
    if (ZUDILCFIX_DAVU_Create(&pInst) != 0)
    {
        return 0;
    }
    ZUDILCFIX_DAVU_InitDecoder(pInst);
    size_t uPos = 0;
    while (uPos + 3 <= uSize)
    {
        const int iKind = puData[uPos] % 3;
        const size_t uWanted = ((static_cast<size_t>(puData[uPos + 1]) << 8) | puData[uPos + 2]) % 421;
        uPos += 3;
        const size_t uLength = std::min(uWanted, uSize - uPos);
        // A heap copy of exactly the payload (or of 410 bytes), so any read past it is caught.
        std::vector<uint8_t> vecPayload(puData + uPos, puData + uPos + uLength);
        uPos += uLength;
        int16_t sLength = static_cast<int16_t>(uLength);
        if (iKind == 1)
        {
            sLength = 0;
        }
        else if (iKind == 2)
        {
            vecPayload.resize(zudilc::kMaxPayload, 0);
            sLength = static_cast<int16_t>(uWanted);
        }
        const std::vector<uint8_t> vecCopy = vecPayload;
        std::vector<int16_t> vecOut(zudilc::kMaxOutput);
        int16_t sType = 0;
        const int16_t sResult = ZUDILCFIX_DAVU_Decode(pInst, vecPayload.data(), sLength, vecOut.data(), &sType);
        if (sResult > zudilc::kMaxOutput || (sResult >= 0 && sResult % 160 != 0) ||
            (sLength > zudilc::kMaxPayload && sResult != -1))
        {
            __builtin_trap();
        }
        if (vecPayload != vecCopy)
        {
            __builtin_trap();
        }
        ZUDILCFIX_DAVU_GetErrorCode(pInst);
    }
    ZUDILCFIX_DAVU_Free(pInst);
    return 0;
}
