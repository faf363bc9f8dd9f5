// Whole RTP packets into the jitter buffer's intake, with control steps in between, over a small
// buffer so that overflow and wrap-around are reached. RED, events, comfort noise, G.729, AMR,
// G.722 (scaled time stamps), a frame-type codec and an MD codec are registered. Each record:
// a control byte; bit 7 clear: a 16-bit big-endian length and that many bytes of packet (in a
// buffer of exactly that size); bit 7 set: six status bytes for a control step whose message
// buffer has exactly the capacity the control byte chooses. Every message must read back whole.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <vector>

#include "voice_engine/signal_processing/zovor/zovor_mcu.h"

namespace
{
void Register(ZOVOR_MCU_t* pMcu, int iCodec, int iPt, uint16_t uRate)
{
    ZOVOR_DecoderFuncs_t funcs;
    memset(&funcs, 0, sizeof funcs);
    ZOVORMCU_CodecDB_Add(&pMcu->codecDB, int16_t(iCodec), int16_t(iPt), &funcs, nullptr, uRate);
}

void CheckMessage(const std::vector<int16_t>& rvecMessage)
{
    ZOVOR_Message_t message;
    if (ZOVORMCU_MessageParse(rvecMessage.data(), int32_t(rvecMessage.size()), &message) != 0)
    {
        __builtin_trap();
    }
    int32_t iPos = message.payloadPos;
    const uint8_t* pu;
    int16_t sLength;
    int iRedundant;
    int iResult;
    while ((iResult = ZOVORMCU_MessageNextPayload(rvecMessage.data(), int32_t(rvecMessage.size()), &iPos, &pu, &sLength,
                                                  &iRedundant)) == 1)
    {
    }
    if (iResult != 0)
    {
        __builtin_trap();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ZOVOR_MCU_t s_mcu;
    static std::vector<int16_t> s_vecMemory(1200);
    memset(&s_mcu, 0, sizeof s_mcu);
    ZOVORMCU_DAVU_reset(&s_mcu);
    ZOVORMCU_packetBufferInit(&s_mcu.packetBuffer, 40, s_vecMemory.data(), int32_t(s_vecMemory.size()));
    ZOVORMCU_DAVU_init(&s_mcu, 8000);
    Register(&s_mcu, ZOVOR_CODEC_PCMU, 0, 8000);
    Register(&s_mcu, ZOVOR_CODEC_VO711U, 3, 8000);
    Register(&s_mcu, 12, 4, 8000);
    Register(&s_mcu, ZOVOR_CODEC_G722, 9, 16000);
    Register(&s_mcu, ZOVOR_CODEC_G729, 18, 8000);
    Register(&s_mcu, ZOVOR_CODEC_AMR, 96, 8000);
    Register(&s_mcu, ZOVOR_CODEC_RED, 127, 8000);
    Register(&s_mcu, ZOVOR_CODEC_AVT, 101, 8000);
    Register(&s_mcu, ZOVOR_CODEC_CNG, 13, 8000);
    Register(&s_mcu, ZOVOR_CODEC_CNG, 98, 16000);
    s_mcu.avtPlayout = 1;

    uint32_t uPlayed = 0;
    uint32_t uArrival = 0;
    size_t uPos = 0;
    while (uPos < size)
    {
        const uint8_t uControl = data[uPos++];
        if (!(uControl & 0x80))
        {
            if (uPos + 2 > size)
            {
                break;
            }
            const size_t uLength = size_t((data[uPos] << 8) | data[uPos + 1]);
            uPos += 2;
            const size_t uTake = uLength <= size - uPos ? uLength : size - uPos;
            std::vector<uint8_t> vecPacket(data + uPos, data + uPos + uTake);
            uPos += uTake;
            uArrival += 80u * (uControl & 0x0F);
            ZOVORMCU_DAVU_RecInPacket(&s_mcu, vecPacket.empty() ? nullptr : vecPacket.data(), int32_t(vecPacket.size()),
                                      uArrival);
            continue;
        }
        if (uPos + 6 > size)
        {
            break;
        }
        const uint8_t* pu = data + uPos;
        uPos += 6;
        s_mcu.playoutMode = (uControl >> 5) & 3;
        uPlayed += uint32_t(int16_t((pu[0] << 8) | pu[1]));
        ZOVOR_DspStatus_t status;
        status.playedOutTS = uPlayed;
        status.samplesLeft = uint16_t(pu[2] * 4);
        status.dataInDecoderMemory = int16_t(pu[3] >> 7);
        status.lastMode = uint16_t((pu[3] & 0x1F) | ((pu[3] & 0x60) << 3));
        status.frameLen = int16_t(pu[4] * 8 - 400);
        const int32_t iCapacity = 36 + (uControl & 0x1F) * 64 + pu[5];
        std::vector<int16_t> vecShared(size_t(iCapacity), 0);
        memcpy(vecShared.data(), &status, sizeof status);
        if (ZOVORMCU_DSP_dsp2mcu_interrupt(&s_mcu, vecShared.data(), iCapacity) == 0)
        {
            CheckMessage(vecShared);
        }
        if (s_mcu.packetBuffer.numPacketsInBuffer < 0 || s_mcu.packetBuffer.numPacketsInBuffer > 40)
        {
            __builtin_trap();
        }
    }
    return 0;
}
