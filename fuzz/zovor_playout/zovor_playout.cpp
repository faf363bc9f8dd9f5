// Any RTP packets into the jitter buffer with every codec registered (PCMU, PCMA, G.722, G.729,
// AMR, comfort noise, events), interleaved with 10 ms playout. Each record: a control byte; bit 7
// clear: a 16-bit big-endian length and that many bytes of packet (in a buffer of exactly that
// size); bit 7 set: (control & 7) + 1 playout calls, each of which must give 10 ms. Bit 6 of a
// playout control byte switches AVT playout, bit 5 the background-noise mode.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <vector>

#include "support/ZovorRealDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zovor_real::CPlayer player(8000);
    ZOVOR_inst_t* pInst = player.Inst();
    uint32_t uArrival = 0;
    size_t u = 0;
    while (u < size)
    {
        const uint8_t uControl = data[u++];
        if (uControl & 0x80)
        {
            ZOVOR_DAVU_SetAVTPlayout(pInst, (uControl >> 6) & 1);
            ZOVOR_DAVU_SetBGNMode(pInst, (uControl & 0x20) ? DAVU_BGN_FADE : DAVU_BGN_ON);
            for (int i = 0; i <= (uControl & 7); ++i)
            {
                int16_t asOut[640];
                int16_t sCount = 0;
                const int16_t sResult = ZOVOR_DAVU_RecOut(pInst, asOut, &sCount);
                const int16_t sError = ZOVOR_DAVU_GetErrorCode(pInst);
                if (sError == 1005 || (sResult == 0 && sCount != 80 && sCount != 160 && sCount != 320) ||
                    (sResult != 0 && sCount != 80 && sCount != 160 && sCount != 320))
                {
                    __builtin_trap();
                }
                uArrival += (uint32_t)sCount;
            }
            continue;
        }
        if (size - u < 2)
        {
            break;
        }
        size_t uLen = (size_t)data[u] << 8 | data[u + 1];
        u += 2;
        uLen = uLen > size - u ? size - u : uLen;
        std::vector<uint8_t> vecPacket(data + u, data + u + uLen);
        u += uLen;
        ZOVOR_DAVU_RecIn(pInst, vecPacket.data(), (int16_t)vecPacket.size(), uArrival);
    }
    return 0;
}
