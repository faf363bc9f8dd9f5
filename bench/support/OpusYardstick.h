// libopus at 16 kHz on the benchmarks' speech: one 20 ms frame coded and decoded per iteration,
// counted as two 10 ms items so items_per_second compares with the coders' 10 ms iterations.
#pragma once

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cstdint>
#include <vector>

namespace bench_support
{
inline void OpusEncodeDecode20msFrames(benchmark::State& rState, const std::vector<int16_t>& rIn, int iBitrate,
                                       int iComplexity)
{
    int iError = 0;
    OpusEncoder* pEnc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &iError);
    OpusDecoder* pDec = opus_decoder_create(16000, 1, &iError);
    opus_encoder_ctl(pEnc, OPUS_SET_BITRATE(iBitrate));
    opus_encoder_ctl(pEnc, OPUS_SET_COMPLEXITY(iComplexity));
    unsigned char auPacket[1500];
    int16_t asOut[320];
    size_t uAt = 0;
    for (auto _ : rState)
    {
        const opus_int32 iLength = opus_encode(pEnc, &rIn[uAt], 320, auPacket, sizeof(auPacket));
        benchmark::DoNotOptimize(opus_decode(pDec, auPacket, iLength, asOut, 320, 0));
        benchmark::ClobberMemory();
        uAt = (uAt + 320) % (rIn.size() - rIn.size() % 320);
    }
    rState.SetItemsProcessed(static_cast<int64_t>(rState.iterations()) * 2);
    opus_encoder_destroy(pEnc);
    opus_decoder_destroy(pDec);
}
}  // namespace bench_support
