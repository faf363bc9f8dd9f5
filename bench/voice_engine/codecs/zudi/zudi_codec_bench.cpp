// Cost of the whole zUDI codec: 60 s of speech encoded and decoded per iteration, instantaneous at
// 32000 bit/s and adaptive (the decoder's bandwidth update fed as a peer's would be). "rt%" is the
// share of real time one core spends; "allocs" counts heap blocks per iteration (0 expected).
// libopus at 16 kHz, 32 kbit/s, complexity 5, 20 ms frames on the same input is the yardstick.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#ifdef KV_HAVE_OPUS
#include <opus/opus.h>
#endif

#include "support/HeapCount.h"
#include "support/RawAudio.h"
#include "voice_engine/codecs/zudi/zudi_codec.h"

namespace
{
constexpr int kSeconds = 60;

std::vector<int16_t> Minute()
{
    const std::vector<int16_t> vecSpeech = bench_audio::ReadRaw(KV_TEST_DATA "/codecs/speech16k.raw");
    std::vector<int16_t> vec(16000u * kSeconds, 0);
    for (size_t i = 0; i < vec.size() && !vecSpeech.empty(); ++i)
    {
        vec[i] = vecSpeech[i % vecSpeech.size()];
    }
    return vec;
}

void BM_ZudiMinute(benchmark::State& rState)
{
    const int16_t sMode = (int16_t)rState.range(0);
    const std::vector<int16_t> vecIn = Minute();
    ZUDI_FIX_DAVU_inst* pEnc = nullptr;
    ZUDI_FIX_DAVU_inst* pDec = nullptr;
    ZUDI_FIX_DAVU_create(&pEnc);
    ZUDI_FIX_DAVU_create(&pDec);
    int64_t lBytes = 0;
    unsigned long long uBlocks = 0;
    for (auto _ : rState)
    {
        ZUDI_FIX_DAVU_encoderinit(pEnc, sMode);
        ZUDI_FIX_DAVU_decoderinit(pEnc);
        ZUDI_FIX_DAVU_encoderinit(pDec, 0);
        ZUDI_FIX_DAVU_decoderinit(pDec);
        if (sMode == 1)
        {
            ZUDI_FIX_DAVU_control(pEnc, 32000, 30);
        }
        const unsigned long long uBefore = bench_heap::Blocks();
        uint16_t auPayload[ZUDIFIX_MAX_PAYLOAD_BYTES / 2 + 1];
        int16_t asOut[ZUDIFIX_MAX_OUTPUT_SAMPLES];
        uint32_t uStamp = 0;
        uint16_t uSeq = 0;
        for (size_t i = 0; i + 160 <= vecIn.size(); i += 160)
        {
            const int16_t sLen = ZUDI_FIX_DAVU_encode(pEnc, &vecIn[i], auPayload);
            if (sLen > 0)
            {
                int16_t sType;
                ZUDI_FIX_DAVU_decode_BWE(pDec, auPayload, sLen, uSeq++, uStamp, uStamp);
                benchmark::DoNotOptimize(ZUDI_FIX_DAVU_decode_B(pDec, auPayload, sLen, asOut, &sType));
                lBytes += sLen;
            }
            uStamp += 160;
        }
        uBlocks += bench_heap::Blocks() - uBefore;
    }
    // CPU seconds per iteration over the 60 s of audio, in per cent.
    rState.counters["rt%"] = benchmark::Counter((double)rState.iterations() * kSeconds / 100.0,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    rState.counters["bit/s"] = (double)lBytes * 8 / (kSeconds * (double)rState.iterations());
    rState.counters["allocs"] = (double)uBlocks / (double)rState.iterations();
    ZUDI_FIX_DAVU_free(pEnc);
    ZUDI_FIX_DAVU_free(pDec);
}
BENCHMARK(BM_ZudiMinute)->Arg(1)->Arg(0)->ArgNames({"adaptive0_fixed1"})->Unit(benchmark::kMillisecond);

#ifdef KV_HAVE_OPUS
void BM_OpusMinute(benchmark::State& rState)
{
    const std::vector<int16_t> vecIn = Minute();
    int iErr = 0;
    OpusEncoder* pEnc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &iErr);
    OpusDecoder* pDec = opus_decoder_create(16000, 1, &iErr);
    opus_encoder_ctl(pEnc, OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(pEnc, OPUS_SET_COMPLEXITY(5));
    int64_t lBytes = 0;
    for (auto _ : rState)
    {
        unsigned char acPacket[1500];
        int16_t asOut[320];
        for (size_t i = 0; i + 320 <= vecIn.size(); i += 320)
        {
            const int iLen = opus_encode(pEnc, &vecIn[i], 320, acPacket, sizeof(acPacket));
            benchmark::DoNotOptimize(opus_decode(pDec, acPacket, iLen, asOut, 320, 0));
            lBytes += iLen;
        }
    }
    // CPU seconds per iteration over the 60 s of audio, in per cent.
    rState.counters["rt%"] = benchmark::Counter((double)rState.iterations() * kSeconds / 100.0,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    rState.counters["bit/s"] = (double)lBytes * 8 / (kSeconds * (double)rState.iterations());
    opus_encoder_destroy(pEnc);
    opus_decoder_destroy(pDec);
}
BENCHMARK(BM_OpusMinute)->Unit(benchmark::kMillisecond);
#endif
}  // namespace
