// The bandwidth update from outside input: sequence number, stamps and a claimed length from the
// first 12 bytes, then a payload of any length (shorter than 10 bytes too) that the update reads
// only inside, followed by the rate the encoder would take.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "voice_engine/codecs/zudi/zudi_codec.h"

namespace
{
uint32_t Word32(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    if (uSize < 12 || uSize > 12 + 600)
    {
        return 0;
    }
    static ZUDI_FIX_DAVU_inst* s_pInst = nullptr;
    if (s_pInst == nullptr)
    {
        if (ZUDI_FIX_DAVU_create(&s_pInst) != 0)
        {
            return 0;
        }
        ZUDI_FIX_DAVU_encoderinit(s_pInst, 0);
        ZUDI_FIX_DAVU_decoderinit(s_pInst);
    }
    if (puData[0] == 0xFF)
    {
        ZUDI_FIX_DAVU_encoderinit(s_pInst, 0);
    }
    const uint16_t uSeq = (uint16_t)((puData[1] << 8) | puData[2]);
    const uint32_t uSend = Word32(puData + 3);
    const uint32_t uArrival = Word32(puData + 7);
    const size_t uBytes = uSize - 12;
    // Usually the true length; a low bit in byte 11 claims a random one instead.
    const int32_t iLength = (puData[11] & 1) ? (int32_t)((int8_t)puData[11]) * 5 : (int32_t)uBytes;
    if (iLength > (int32_t)uBytes)
    {
        return 0;
    }
    std::vector<uint8_t> vecPayload(puData + 12, puData + uSize);
    const std::vector<uint8_t> vecKept = vecPayload;
    const int16_t sRes = ZUDI_FIX_DAVU_decode_BWE(s_pInst, reinterpret_cast<const uint16_t*>(vecPayload.data()),
                                                  iLength, uSeq, uSend, uArrival);
    if (sRes != 0 && sRes != -1)
    {
        __builtin_trap();
    }
    const int16_t sRate = ZUDI_FIX_DAVU_GetSendBitrate(s_pInst);
    if (sRate < 10000 || sRate > 32000 || vecKept != vecPayload)
    {
        __builtin_trap();
    }
    return 0;
}
