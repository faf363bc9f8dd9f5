// Comfort-noise SIDs of any length and content into the decoder, with noise generated between
// them, and the encoder on arbitrary samples. Each record: a control byte; bit 7 set: a block of
// (control & 0x3F) x 10 + 1 samples taken from the input bytes is encoded; otherwise
// (control & 0x1F) SID bytes follow (in a buffer of exactly that size) and then one byte chooses
// how many samples to generate.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <vector>

#include "voice_engine/signal_processing/zovor/cng_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CNG_dec_inst* pDec = nullptr;
    CNG_enc_inst* pEnc = nullptr;
    if (DAVU_CNG_direct_10MS16B_create_dec(&pDec) != 0 || DAVU_CNG_direct_10MS16B_create_enc(&pEnc) != 0)
    {
        __builtin_trap();
    }
    CNG_DAVU_direct_10MS16B_init_dec(pDec);
    CNG_DAVU_direct_10MS16B_init_enc(pEnc, 8000, 100, size > 0 ? int16_t(data[0] % 13) : 12);
    std::vector<int16_t> vecOut(CNG_MAX_SAMPLES);
    size_t uPos = 0;
    while (uPos < size)
    {
        const uint8_t uControl = data[uPos++];
        if (uControl & 0x80)
        {
            const size_t uCount = size_t(uControl & 0x3F) * 10 + 1;
            std::vector<int16_t> vecBlock(uCount);
            for (size_t i = 0; i < uCount && uPos + 1 < size; ++i, uPos += 2)
            {
                vecBlock[i] = int16_t((data[uPos] << 8) | data[uPos + 1]);
            }
            uint8_t auSid[CNG_MAX_SID_BYTES];
            int16_t sLength = 0;
            const int16_t sResult = CNG_DAVU_direct_10MS16B_encode(pEnc, vecBlock.data(), int16_t(uCount), auSid,
                                                                   &sLength, int16_t(uControl & 0x40));
            if (sResult < 0 || sResult > CNG_MAX_SID_BYTES || sLength != sResult)
            {
                __builtin_trap();
            }
            continue;
        }
        const size_t uLength = uControl & 0x1F;
        if (uPos + uLength + 1 > size)
        {
            break;
        }
        std::vector<uint8_t> vecSid(data + uPos, data + uPos + uLength);
        uPos += uLength;
        CNG_DAVU_direct_10MS16B_updateSID(pDec, vecSid.empty() ? nullptr : vecSid.data(), int16_t(uLength));
        const int16_t sCount = int16_t(data[uPos++] * 3);
        if (CNG_DAVU_direct_10MS16B_generate(pDec, vecOut.data(), sCount, int16_t(uControl >> 6)) !=
            (sCount > 640 ? -1 : 0))
        {
            __builtin_trap();
        }
    }
    CNG_DAVU_direct_10MS16B_free_dec(pDec);
    CNG_DAVU_direct_10MS16B_free_enc(pEnc);
    return 0;
}
