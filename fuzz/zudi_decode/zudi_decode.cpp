// zUDI payloads from outside input (1-600 bytes) through the whole decoder: the payload sits in a
// buffer of exactly its length, which the decoder must neither read past nor write.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "voice_engine/codecs/zudi/zudi_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    if (uSize < 2 || uSize > 601)
    {
        return 0;
    }
    static ZUDI_FIX_DAVU_inst* s_pInst = nullptr;
    if (s_pInst == nullptr && ZUDI_FIX_DAVU_create(&s_pInst) != 0)
    {
        return 0;
    }
    // The first byte's low bit starts from a fresh decoder; otherwise the state carries over.
    if ((puData[0] & 1) || ZUDI_FIX_DAVU_GetErrorCode(s_pInst) == 6610)
    {
        ZUDI_FIX_DAVU_decoderinit(s_pInst);
    }
    const size_t uBytes = uSize - 1;
    std::vector<uint8_t> vecPayload(puData + 1, puData + uSize);
    const std::vector<uint8_t> vecKept = vecPayload;
    int16_t asOut[ZUDIFIX_MAX_OUTPUT_SAMPLES];
    int16_t sType = 0;
    const int16_t sRes = ZUDI_FIX_DAVU_decode_B(s_pInst, reinterpret_cast<const uint16_t*>(vecPayload.data()),
                                                (int16_t)uBytes, asOut, &sType);
    if (sRes != -1 && sRes != 480 && sRes != 960)
    {
        __builtin_trap();
    }
    if (sRes == -1)
    {
        const int16_t sCode = ZUDI_FIX_DAVU_GetErrorCode(s_pInst);
        if (sCode < 6600 || sCode > 6730)
        {
            __builtin_trap();
        }
    }
    if (memcmp(vecKept.data(), vecPayload.data(), uBytes) != 0)
    {
        __builtin_trap();
    }
    return 0;
}
