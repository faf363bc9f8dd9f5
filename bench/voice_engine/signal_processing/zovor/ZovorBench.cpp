// The jitter buffer's control unit on a steady 20 ms PCMU stream: per iteration one packet through
// the RTP parse and the intake and the two control steps that play it, over the voice engine's
// usual buffer (240 slots), with 0 or 5 packets waiting. "allocs" counts heap blocks per packet,
// "stored" the packets in the buffer at the end. Goals: <= 1 us a packet, no
// allocation. Beside it, the comfort-noise codec per 10 ms block, for information.
#include <benchmark/benchmark.h>

#include <stddef.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/HeapCount.h"
#include "support/ZovorRealDecoders.h"
#include "voice_engine/signal_processing/zovor/cng_interface.h"
#include "voice_engine/signal_processing/zovor/zovor_mcu.h"

namespace
{
int16_t DecodePcmuLength(void*, const uint8_t*, int16_t sLength, int16_t*, int16_t* psType)
{
    *psType = 1;
    return sLength;
}

// What the signal unit would report after playing the previous message.
struct SPlayer
{
    uint32_t uEndTs = 0;
    int iLeft = 0;
    uint16_t uMode = 0;
    bool bDecoder = false;

    ZOVOR_DspStatus_t Status() const
    {
        return {uEndTs, uint16_t(iLeft), 0, uint16_t(uMode | (bDecoder ? 0 : ZOVOR_STATUS_NO_DECODER)), 160};
    }

    void Play(const int16_t* psMessage)
    {
        ZOVOR_Message_t message;
        ZOVORMCU_MessageParse(psMessage, ZOVOR_MESSAGE_W16, &message);
        if (message.hasNewCodec)
        {
            uEndTs = message.decoder.timeStamp;
            bDecoder = true;
        }
        uEndTs += message.advance;
        int32_t iPos = message.payloadPos;
        const uint8_t* pu;
        int16_t sLength;
        int iRedundant;
        while (ZOVORMCU_MessageNextPayload(psMessage, ZOVOR_MESSAGE_W16, &iPos, &pu, &sLength, &iRedundant) == 1)
        {
            uEndTs += uint32_t(sLength);
            iLeft += sLength;
        }
        uMode = (message.instruction & ZOVOR_OP_MASK) == ZOVOR_OP_EXPAND ? ZOVOR_MODE_EXPAND : ZOVOR_MODE_NORMAL;
        iLeft = iLeft > 80 ? iLeft - 80 : 0;
    }
};

void BM_PacketAndTwoSteps(benchmark::State& rState)
{
    static ZOVOR_MCU_t s_mcu;
    std::vector<int16_t> vecMemory(35360 / 2);
    memset(&s_mcu, 0, sizeof s_mcu);
    ZOVORMCU_DAVU_reset(&s_mcu);
    ZOVORMCU_packetBufferInit(&s_mcu.packetBuffer, 240, vecMemory.data(), int32_t(vecMemory.size()));
    ZOVORMCU_DAVU_init(&s_mcu, 8000);
    ZOVOR_DecoderFuncs_t funcs;
    memset(&funcs, 0, sizeof funcs);
    funcs.decode = DecodePcmuLength;
    const int aiCodecs[][3] = {{ZOVOR_CODEC_PCMU, 0, 8000},  {ZOVOR_CODEC_PCMA, 8, 8000}, {ZOVOR_CODEC_G729, 18, 8000},
                               {ZOVOR_CODEC_G722, 9, 16000}, {ZOVOR_CODEC_AMR, 96, 8000}, {ZOVOR_CODEC_RED, 127, 8000},
                               {ZOVOR_CODEC_AVT, 101, 8000}, {ZOVOR_CODEC_CNG, 13, 8000}};
    for (const auto& rCodec : aiCodecs)
    {
        ZOVORMCU_CodecDB_Add(&s_mcu.codecDB, int16_t(rCodec[0]), int16_t(rCodec[1]), &funcs, nullptr,
                             uint16_t(rCodec[2]));
    }
    uint8_t auPacket[12 + 160];
    const uint8_t auHeader[12] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
    memcpy(auPacket, auHeader, 12);
    for (int i = 0; i < 160; ++i)
    {
        auPacket[12 + i] = uint8_t(i * 37);
    }
    static int16_t s_asShared[ZOVOR_MESSAGE_W16];
    SPlayer player;
    uint16_t uSeq = 0;
    uint32_t uTs = 16000;
    uint32_t uArrival = 0;
    auto Step = [&] {
        const ZOVOR_DspStatus_t status = player.Status();
        memcpy(s_asShared, &status, sizeof status);
        ZOVORMCU_DSP_dsp2mcu_interrupt(&s_mcu, s_asShared, ZOVOR_MESSAGE_W16);
        player.Play(s_asShared);
    };
    auto Packet = [&] {
        auPacket[2] = uint8_t(uSeq >> 8);
        auPacket[3] = uint8_t(uSeq);
        auPacket[4] = uint8_t(uTs >> 24);
        auPacket[5] = uint8_t(uTs >> 16);
        auPacket[6] = uint8_t(uTs >> 8);
        auPacket[7] = uint8_t(uTs);
        ZOVORMCU_DAVU_RecInPacket(&s_mcu, auPacket, sizeof auPacket, uArrival);
        ++uSeq;
        uTs += 160;
        uArrival += 160;
    };
    // Playing steadily with the argument's number of packets waiting in the buffer.
    for (int64_t i = 0; i < rState.range(0); ++i)
    {
        Packet();
    }
    for (int i = 0; i < 50; ++i)
    {
        Packet();
        Step();
        Step();
    }
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        Packet();
        Step();
        Step();
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uBefore) / double(rState.iterations()));
    rState.counters["stored"] = s_mcu.packetBuffer.numPacketsInBuffer;
}
BENCHMARK(BM_PacketAndTwoSteps)->Arg(0)->Arg(5);

std::vector<int16_t> Noise(int iCount)
{
    std::vector<int16_t> vec(static_cast<size_t>(iCount));
    uint32_t uSeed = 1;
    for (int16_t& rs : vec)
    {
        uSeed = uSeed * 1103515245u + 12345u;
        rs = int16_t(int((uSeed >> 16) % 2001u) - 1000);
    }
    return vec;
}

void BM_ComfortNoiseEncode(benchmark::State& rState)
{
    CNG_enc_inst* pEnc = nullptr;
    DAVU_CNG_direct_10MS16B_create_enc(&pEnc);
    CNG_DAVU_direct_10MS16B_init_enc(pEnc, 8000, 100, 12);
    const std::vector<int16_t> vecIn = Noise(80);
    uint8_t auSid[CNG_MAX_SID_BYTES];
    int16_t sLength;
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        benchmark::DoNotOptimize(CNG_DAVU_direct_10MS16B_encode(pEnc, vecIn.data(), 80, auSid, &sLength, 0));
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uBefore) / double(rState.iterations()));
    CNG_DAVU_direct_10MS16B_free_enc(pEnc);
}
BENCHMARK(BM_ComfortNoiseEncode);

void BM_ComfortNoiseGenerate(benchmark::State& rState)
{
    CNG_dec_inst* pDec = nullptr;
    DAVU_CNG_direct_10MS16B_create_dec(&pDec);
    CNG_DAVU_direct_10MS16B_init_dec(pDec);
    uint8_t auSid[13] = {50, 30, 200, 100, 150, 120, 130, 127, 127, 127, 127, 127, 127};
    CNG_DAVU_direct_10MS16B_updateSID(pDec, auSid, 13);
    int16_t asOut[80];
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        CNG_DAVU_direct_10MS16B_generate(pDec, asOut, 80, 0);
        benchmark::DoNotOptimize(asOut);
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uBefore) / double(rState.iterations()));
    CNG_DAVU_direct_10MS16B_free_dec(pDec);
}
BENCHMARK(BM_ComfortNoiseGenerate);

// The whole jitter buffer per 10 ms call (decode included) on a voiced 20 ms stream with 5 % of
// the packets lost (fixed-seed generator): PCMU at 8 kHz (arg 0) and G.722 at 16 kHz (arg 1).
// Goal: <= 100 us a call, no allocation.
void BM_RecOut10ms(benchmark::State& rState)
{
    const bool bWide = rState.range(0) == 1;
    const int iRate = bWide ? 16000 : 8000;
    const int iPacketSamples = iRate / 50;
    std::vector<std::vector<uint8_t>> vecPayloads;
    G722_DAVU_state_t enc;
    G722_DAVU_encoderinit(&enc);
    for (int p = 0; p < 50; ++p)
    {
        std::vector<int16_t> vecIn((size_t)iPacketSamples);
        for (int i = 0; i < iPacketSamples; ++i)
        {
            const double t = double(p * iPacketSamples + i) / iRate;
            vecIn[(size_t)i] = int16_t(3000 * std::sin(2 * M_PI * 140 * t) + 1500 * std::sin(2 * M_PI * 420 * t) +
                                       700 * std::sin(2 * M_PI * 980 * t));
        }
        std::vector<uint8_t> vec(160);
        bWide ? G722_DAVU_encode(&enc, vecIn.data(), (int16_t)iPacketSamples, vec.data())
              : G711U_DAVU_encode(nullptr, vecIn.data(), (int16_t)iPacketSamples, vec.data());
        vecPayloads.push_back(vec);
    }
    zovor_real::CPlayer player(8000);
    const int iPt = bWide ? zovor_real::kPtG722 : zovor_real::kPtPcmu;
    uint32_t uSeed = 60;
    uint32_t uCall = 0;
    std::vector<uint8_t> vecPacket(12 + 160);
    int16_t asOut[640];
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        if (uCall % 2 == 0)
        {
            const uint32_t p = uCall / 2;
            uSeed = uSeed * 1664525u + 1013904223u;
            if ((uSeed >> 8) % 100 >= 5)
            {
                const uint32_t uTs = p * 160;
                const uint8_t auHeader[12] = {0x80,
                                              (uint8_t)iPt,
                                              (uint8_t)(p >> 8),
                                              (uint8_t)p,
                                              (uint8_t)(uTs >> 24),
                                              (uint8_t)(uTs >> 16),
                                              (uint8_t)(uTs >> 8),
                                              (uint8_t)uTs,
                                              1,
                                              2,
                                              3,
                                              4};
                memcpy(vecPacket.data(), auHeader, 12);
                memcpy(vecPacket.data() + 12, vecPayloads[p % 50].data(), 160);
                ZOVOR_DAVU_RecIn(player.Inst(), vecPacket.data(), (int16_t)vecPacket.size(),
                                 uCall * (uint32_t)(iRate / 100));
            }
        }
        int16_t sCount = 0;
        ZOVOR_DAVU_RecOut(player.Inst(), asOut, &sCount);
        benchmark::DoNotOptimize(asOut);
        ++uCall;
    }
    rState.counters["allocs"] =
        benchmark::Counter(double(bench_heap::Blocks() - uBefore) / double(rState.iterations()));
}
BENCHMARK(BM_RecOut10ms)->Arg(0)->Arg(1);
}  // namespace
