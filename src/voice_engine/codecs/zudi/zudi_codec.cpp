/*
 * Speech codec that splits 16 kHz audio into two bands and codes each 30 ms frame as pitch, filter
 * and spectrum data, with one or two frames to a packet. The encoder gathers 160-sample blocks,
 * then EncodeFrame writes the stream and shrinks the signal if it comes out too large.
 * DecodeFrames reads the fields in the same order and rebuilds the bands. One instance serves both
 * directions and shares a bandwidth estimator: decode_BWE feeds it from received packets, and
 * StartPacket reads the send rate from it. Each direction needs its own init call before use.
 */
#include "voice_engine/codecs/zudi/zudi_codec.h"

#include <stdlib.h>
#include <string.h>

#include "voice_engine/codecs/zudi/zudi_analysis.h"
#include "voice_engine/codecs/zudi/zudi_bwe.h"
#include "voice_engine/codecs/zudi/zudi_coder.h"
#include "voice_engine/codecs/zudi/zudi_fixmath.h"
#include "voice_engine/codecs/zudi/zudi_params.h"
#include "voice_engine/codecs/zudi/zudi_transform.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

using namespace zudi;

namespace
{
// EncodeFrame returns such codes negated, while Fail stores them positive and gives the caller -1.
constexpr int16_t kErrAdaptive = 6020;
constexpr int16_t kErrRate = 6030;
constexpr int16_t kErrFrame = 6040;
constexpr int16_t kErrEncoderInit = 6410;
constexpr int16_t kErrMode = 6420;
constexpr int16_t kErrOverflow = 6440;
constexpr int16_t kErrLimit = 6450;
constexpr int16_t kErrDecoderInit = 6610;
constexpr int16_t kErrEmpty = 6620;
constexpr int16_t kErrLength = 6730;
constexpr int kFrame = 480;
constexpr int kBand = 240;
// A private copy of the longest payload, zero-padded past its end for the reader's look-ahead.
constexpr int kCopyWords = (ZUDIFIX_MAX_DECODE_BYTES + 8) / 2;
// Share of the spectrum's first size that still fits, in 32nds: 16 means half. kScaleQ14 holds the
// factor for the same index, so the two tables must stay aligned.
const int16_t kRatioQ5[8] = {0, 6, 9, 12, 16, 19, 22, 25};
const int16_t kScaleQ14[8] = {0, 348, 828, 1408, 2015, 3195, 3500, 3500};
}  // namespace

// State kept between encode calls. A 60 ms packet spans two EncodeFrame runs, so the writer with
// its half-built stream has to survive here too.
struct zudifix_encoder_state
{
    zudifix_bitstream_writer writer;
    zudifix_masking_state masking;
    zudifix_split_filter_state split;
    zudifix_pitch_filter_state pitch_filter;
    zudifix_pitch_analysis_state pitch_analysis;
    zudifix_rate_model rate_model;
    // Samples gathered in frame so far: 0, 160 or 320 between calls.
    int16_t buffer_fill;
    // Length of the packet in progress, 480 or 960. It must not change between the two halves, so
    // a new length waits in next_frame_samples.
    int16_t packet_frame_samples;
    int16_t frame[kFrame];
    // 1 while a 60 ms packet has its first half coded and awaits the second, otherwise 0.
    int16_t half_index;
    int16_t bottleneck;
    int16_t max_delay;
    int16_t next_frame_samples;
    int16_t snr_target;
    int16_t filler_seed;
    int16_t payload_limit_30;
    int16_t payload_limit_60;
};

struct zudifix_decoder_state
{
    zudifix_bitstream_reader reader;
    int16_t low_lattice[13];
    int16_t high_lattice[7];
    zudifix_combine_filter_state combine;
    zudifix_pitch_filter_state pitch_filter;
    // 1 from decoderinit until a frame's spectrum has been decoded, then 3.
    int16_t recovery_state;
    int16_t recovery_overlap[80];
};

struct zudifix_instance_
{
    zudifix_encoder_state encoder;
    zudifix_decoder_state decoder;
    zudifix_bw_estimator bwe;
    int16_t coding_mode;
    int16_t error_code;
    // Value 1 marks the decoder as initialised, value 2 the encoder. A new instance has both
    // clear, so coding calls fail until the matching init.
    int16_t init_flags;
};

namespace
{
// With word_index 5 this gives 10 when half_flag is 1 and 11 when it is 0.
int16_t WriterBytes(const zudifix_bitstream_writer& w)
{
    return (int16_t)(2 * w.word_index + 1 - w.half_flag);
}

// Takes the writer back to the recorded position, so that a retry codes gains and spectrum again
// while the fields before them stay in the stream. Interval, low and the words belong together;
// restoring only some of them would break the stream for the decoder.
void RestoreWriter(zudifix_bitstream_writer* pW, const zudifix_transcode_record& r)
{
    pW->interval = r.interval;
    pW->low = r.low;
    pW->word_index = r.word_index;
    pW->half_flag = r.half_flag;
    // The word before the position is put back as well, since a carry from the discarded attempt
    // may have altered it. Position 0 has no such word.
    if (r.word_index >= 1)
    {
        pW->stream[r.word_index - 1] = r.words[0];
    }
    if (r.word_index < ZUDIFIX_STREAM_WORDS)
    {
        pW->stream[r.word_index] = r.words[1];
    }
    // Words past the restored position may hold the discarded attempt; the coder overwrites them.
    for (int i = r.word_index + 1; i < ZUDIFIX_STREAM_WORDS; ++i)
    {
        pW->stream[i] = 0;
    }
}

// Binary search for the largest ratio that fits, or 0 if none of 1 to 7 does. With 60 bytes left
// (1920 in Q5) and a 100-byte spectrum, index 4 needs 1600 and fits, 6 needs 2200 and does not, 5
// needs 1900 and fits, so the result is 5.
int16_t ScaleIndex(int16_t sBytesLeftQ5, int16_t sSpecBytes)
{
    int idx = 4;
    auto Fits = [&](int i) { return (int32_t)sBytesLeftQ5 >= (int32_t)kRatioQ5[i] * sSpecBytes; };
    idx += Fits(idx) ? 2 : -2;
    idx += Fits(idx) ? 1 : -1;
    idx += Fits(idx) ? 0 : -1;
    return (int16_t)idx;
}

// A new packet: fresh writer, send rate and target, then the frame length and bandwidth fields.
int16_t StartPacket(zudifix_instance_* pI, bool bAdaptive, int iFrameMode)
{
    zudifix_encoder_state& e = pI->encoder;
    zudifix_bitstream_writer* pW = &e.writer;
    int16_t sRes;
    ZUDIFIX_DAVU_resetWriter(pW);
    if (bAdaptive)
    {
        // Rate and delay are read once per packet, so both halves of a 60 ms packet work with the
        // same values.
        e.bottleneck = DAVU_ZUDIFIX_bweGetSendBw(&pI->bwe);
        e.max_delay = DAVU_ZUDIFIX_bweGetSendMd(&pI->bwe);
        if (iFrameMode == 0)
        {
            // A 30 ms packet picks the length of its successor here; a 60 ms packet does so after
            // its second half, in EncodeFrame.
            e.next_frame_samples = DAVU_ZUDIFIX_getNewFramelength(e.bottleneck, e.packet_frame_samples);
        }
    }
    // Takes about 12% off the rate before the target is looked up: 32000 becomes 28156.
    e.snr_target = DAVU_ZUDIFIX_getSNR((int16_t)((e.bottleneck * 901) >> 10), e.packet_frame_samples);
    if ((sRes = DAVU_ZUDIFIX_encode_FrameLen(e.packet_frame_samples, pW)) < 0)
    {
        return sRes;
    }
    const int16_t sIndex = (int16_t)DAVU_ZUDIFIX_bweIndex2Send(&pI->bwe);
    return DAVU_ZUDIFIX_encode_ReceiveBW(&sIndex, pW);
}

// Shrinks the spectrum and the coded gains by one Q14 factor to fit the payload.
void ScaleFrame(int16_t sScale, int16_t* psLoRes, int16_t* psHiRes, zudifix_transcode_record* pRecord)
{
    for (int k = 0; k < kBand; ++k)
    {
        // The shift rounds down, so 1000 at factor 2015 becomes 122, while a small negative value
        // ends at -1 unless the factor is 0.
        psLoRes[k] = (int16_t)((psLoRes[k] * sScale) >> 14);
        psHiRes[k] = (int16_t)((psHiRes[k] * sScale) >> 14);
    }
    for (int32_t& g : pRecord->gains)
    {
        g = MulR14(g, sScale);
    }
}

// Terminates the stream and, for the adaptive rate, pads with filler up to the minimum size.
int16_t FinishPacket(zudifix_encoder_state* pE, bool bAdaptive, int iFrameMode)
{
    zudifix_encoder_state& e = *pE;
    zudifix_bitstream_writer* pW = &e.writer;
    const int16_t L = ZUDIFIX_DAVU_encTerminate(pW);
    if (L < 0)
    {
        return L;
    }
    if (!bAdaptive)
    {
        // The fixed-rate path adds no filler, but the rate model is still told the size sent.
        DAVU_ZUDIFIX_updateRateModel(&e.rate_model, L, e.packet_frame_samples, e.bottleneck);
        return L;
    }
    int iMin = DAVU_ZUDIFIX_getMinBytes(&e.rate_model, L, e.packet_frame_samples, e.bottleneck, e.max_delay);
    const int iCap = iFrameMode == 0 ? e.payload_limit_30 : e.payload_limit_60;
    iMin = iMin > iCap ? iCap : iMin;
    // The amount of filler is sent in a single byte, which limits it to 255.
    iMin = iMin > L + 255 ? L + 255 : iMin;
    if (iMin <= L)
    {
        return L;
    }
    // Writing an even byte clears the odd byte after it in the same word, so the filler has to be
    // written in ascending order.
    auto PutByte = [pW](int i, int v) {
        uint16_t& w = pW->stream[i >> 1];
        w = (i & 1) ? (uint16_t)((w & 0xFF00) | (v & 0xFF)) : (uint16_t)((v & 0xFF) << 8);
    };
    for (int i = L; i < iMin; ++i)
    {
        e.filler_seed = (int16_t)(((e.filler_seed * 18816) >> 7) & 0x7FFF);
        PutByte(i, e.filler_seed & 0xFF);
    }
    // The first filler byte is replaced by the filler count, which decode_B uses to check the
    // length. For L = 50 and iMin = 60, byte 50 holds 10 and bytes 51 to 59 are filler. An even L
    // also zeroes the byte after it, which is filler or lies past the end.
    PutByte(L, iMin - L);
    return (int16_t)iMin;
}

// One 30 ms frame through analysis, coding and the spectrum; the packet's result or 0.
int16_t EncodeFrame(zudifix_instance_* pI)
{
    zudifix_encoder_state& e = pI->encoder;
    const bool bAdaptive = pI->coding_mode == 0;
    const int iFrameMode = e.packet_frame_samples / 960;
    zudifix_bitstream_writer* pW = &e.writer;
    int16_t sRes;
    // The second half of a 60 ms packet skips this and goes on writing in the same stream.
    if (iFrameMode == 0 || e.half_index == 0)
    {
        if ((sRes = StartPacket(pI, bAdaptive, iFrameMode)) < 0)
        {
            return sRes;
        }
    }

    // The extra 24 values let the pitch and LPC analysis start 24 samples further on than the
    // lattice filters, which read from the start of the arrays.
    int16_t asLower[264];
    int16_t asUpper[264];
    DAVU_ZUDIFIX_SplitAndFilter_fix(e.frame, asLower, asUpper, &e.split);

    int16_t asWeighted[264];
    int16_t asLags[4];
    int16_t asPitchGains[4];
    DAVU_ZUDIFIX_pitch_analysis(asLower + 24, asWeighted, &e.pitch_analysis, asLags, asPitchGains);
    // Gains go before lags because the lag coding takes the gains as input. DecodeFrames relies on
    // the same order, here and for the LPC data and spectrum that follow.
    if ((sRes = DAVU_ZUDIFIX_code_PitchGain(asPitchGains, pW)) < 0)
    {
        return sRes;
    }
    if ((sRes = DAVU_ZUDIFIX_code_PitchLag(asLags, asPitchGains, pW)) < 0)
    {
        return sRes;
    }

    int32_t aiGains[12];
    int16_t asLoCoef[72];
    int16_t asHiCoef[36];
    DAVU_ZUDIFIX_LPC_getcoeffs(asWeighted, asUpper + 24, &e.masking, e.snr_target, asPitchGains, aiGains, asLoCoef,
                               asHiCoef);
    zudifix_transcode_record record;
    // Keeps a copy of the gains for the retry to scale and code, as the lattice filters need
    // aiGains unscaled.
    memcpy(record.gains, aiGains, sizeof(aiGains));
    int16_t sModel = 0;
    int32_t iBits = 0;
    if ((sRes = DAVU_ZUDIFIX_encode_LPC(aiGains, asLoCoef, asHiCoef, &sModel, &iBits, pW, &record)) < 0)
    {
        return sRes;
    }
    // Marks where the spectrum begins, so that a retry can tell its bytes from those already
    // spent.
    int16_t sBytesBefore = WriterBytes(*pW);

    int16_t asLoRes[kBand];
    int16_t asHiRes[kBand];
    int16_t asTmp[kBand];
    DAVU_ZUDIFIX_normlattice_filter_ma(12, e.masking.low_lattice_state, asLower, asLoCoef, aiGains, 0, asTmp);
    DAVU_ZUDIFIX_pitchfilter(asTmp, asLoRes, &e.pitch_filter, asLags, asPitchGains, 1);
    DAVU_ZUDIFIX_normlattice_filter_ma(6, e.masking.high_lattice_state, asUpper, asHiCoef, aiGains, 1, asHiRes);
    DAVU_ZUDIFIX_time2spec(asLoRes, asHiRes, asLoRes, asHiRes);

    const int16_t sAvgPg = (int16_t)((asPitchGains[0] + asPitchGains[1] + asPitchGains[2] + asPitchGains[3]) >> 2);
    int16_t sStatus = DAVU_ZUDIFIX_encode_spec(asLoRes, asHiRes, pW, sAvgPg);
    // Running out of stream space is not final here; the loop below shrinks the frame and tries
    // again.
    if (sStatus < 0 && sStatus != -kErrOverflow)
    {
        return sStatus;
    }
    const bool bFirstHalf = iFrameMode == 1 && e.half_index == 0;
    // The frame that ends a packet must stay 3 bytes under the limit, as the stream is not yet
    // terminated. The initial limits give 197 bytes for 30 ms, 200 for a first half and 397 for
    // both halves together.
    const int iLimit =
        iFrameMode == 0 ? e.payload_limit_30 - 3 : (bFirstHalf ? e.payload_limit_60 >> 1 : e.payload_limit_60 - 3);
    for (int iPass = 0; 2 * pW->word_index > iLimit || sStatus == -kErrOverflow; ++iPass)
    {
        // Only one retry is made. A first half still over its share is kept, because the second
        // half is tested against the limit for the whole packet. In the other cases the packet
        // fails.
        if (iPass == 1)
        {
            if (bFirstHalf)
            {
                e.half_index = 1;
                return 0;
            }
            e.half_index = 0;
            return sStatus == -kErrOverflow ? -kErrOverflow : -kErrLimit;
        }
        // After an overflow the spectrum's full size is unknown, so index 0 stays, and its factor
        // 0 blanks the spectrum and zeroes the gains.
        int16_t sIdx = 0;
        if (sStatus != -kErrOverflow)
        {
            const int16_t sLeftQ5 = (int16_t)((iLimit - sBytesBefore) << 5);
            const int16_t sSpecBytes = (int16_t)(WriterBytes(*pW) - sBytesBefore);
            sIdx = ScaleIndex(sLeftQ5, sSpecBytes);
        }
        ScaleFrame(kScaleQ14[sIdx], asLoRes, asHiRes, &record);
        // Must come before the gains are coded again, or they would follow the rejected attempt in
        // the stream.
        RestoreWriter(pW, record);
        if ((sRes = DAVU_ZUDIFIX_estcode_LPCGain(record.gains, pW)) < 0)
        {
            return sRes;
        }
        sBytesBefore = WriterBytes(*pW);
        sStatus = DAVU_ZUDIFIX_encode_spec(asLoRes, asHiRes, pW, sAvgPg);
        if (sStatus < 0 && sStatus != -kErrOverflow)
        {
            return sStatus;
        }
    }
    if (bFirstHalf)
    {
        e.half_index = 1;
        return 0;
    }
    if (iFrameMode == 1)
    {
        e.half_index = 0;
        if (bAdaptive)
        {
            e.next_frame_samples = DAVU_ZUDIFIX_getNewFramelength(e.bottleneck, e.packet_frame_samples);
        }
    }
    return FinishPacket(&e, bAdaptive, iFrameMode);
}

// The stored code stays until the next failure; neither a successful call nor an init clears it.
int16_t Fail(zudifix_instance_* pI, int16_t sCode)
{
    pI->error_code = sCode;
    return -1;
}

// Converts min(bytes, capacity) payload bytes into zero-padded host-order words.
void CopyWords(const uint16_t* puPayload, int iBytes, uint16_t* puWords, int iWords)
{
    memset(puWords, 0, sizeof(uint16_t) * iWords);
    const uint8_t* pb = (const uint8_t*)puPayload;
    for (int i = 0; i < iBytes && i < 2 * iWords; ++i)
    {
        // The first byte of a pair becomes the high half on any host: 0x12, 0x34 gives 0x1234. An
        // odd length leaves the last low half zero.
        puWords[i >> 1] = (uint16_t)(puWords[i >> 1] | ((i & 1) ? pb[i] : pb[i] << 8));
    }
}

// Returns a negative code or the byte count from the last decode_spec. One reader runs through
// both frames, so that count covers the whole packet.
int16_t DecodeFrames(zudifix_decoder_state* pD, int16_t* psOut, int16_t* psFrameSamples)
{
    zudifix_bitstream_reader* pR = &pD->reader;
    int16_t sRes = DAVU_ZUDIFIX_decode_FrameLen(pR, psFrameSamples);
    if (sRes < 0)
    {
        return sRes;
    }
    int16_t sIndex;
    // The index is not used here, as decode_BWE handles it, but it has to be read to bring the
    // reader to the pitch data.
    if ((sRes = DAVU_ZUDIFIX_decode_SendBW(pR, &sIndex)) < 0)
    {
        return sRes;
    }
    const int iFrames = *psFrameSamples / 960 + 1;
    int16_t sBytes = 0;
    for (int f = 0; f < iFrames; ++f)
    {
        int16_t asPg[4];
        int16_t asLags[4];
        int32_t aiGains[12];
        int16_t asLo[72];
        int16_t asHi[36];
        int16_t sModel = 0;
        if ((sRes = DAVU_ZUDIFIX_decode_PitchGain(pR, asPg)) < 0 ||
            (sRes = DAVU_ZUDIFIX_decode_PitchLag(pR, asPg, asLags)) < 0 ||
            (sRes = DAVU_ZUDIFIX_decode_LPC(aiGains, asLo, asHi, pR, &sModel)) < 0)
        {
            return sRes;
        }
        const int16_t sAvgPg = (int16_t)((asPg[0] + asPg[1] + asPg[2] + asPg[3]) >> 2);
        int16_t asRe[kBand];
        int16_t asIm[kBand];
        if ((sBytes = DAVU_ZUDIFIX_decode_spec(pR, asRe, asIm, sAvgPg)) < 0)
        {
            return sBytes;
        }
        int32_t aiLo[kBand];
        int32_t aiHi[kBand];
        DAVU_ZUDIFIX_spec2time(asRe, asIm, aiLo, aiHi);
        int16_t asLoRes[kBand];
        for (int k = 0; k < kBand; ++k)
        {
            // Rounds Q7 to whole samples: 200 gives (200 + 64) >> 7 = 2.
            asLoRes[k] = (int16_t)Shr(Wrap((int64_t)aiLo[k] + 64), 7);
        }
        // Eases in the first frame after decoderinit: its first pitch gain is cut to 700/1024 and
        // 80 low-band samples are cross-faded with recovery_overlap, which init leaves at zero.
        // sAvgPg was taken earlier, so the gain below still follows the uncut value.
        if (pD->recovery_state == 1)
        {
            pD->recovery_state = 3;
            asPg[0] = (int16_t)((asPg[0] * 700) >> 10);
            int16_t asW[80];
            SPLIBFIX_DAVU_hanning(asW, 80);
            for (int k = 0; k < 80; ++k)
            {
                asLoRes[k] =
                    Sat16((int64_t)((pD->recovery_overlap[k] * asW[79 - k]) >> 14) + ((asLoRes[k] * asW[k]) >> 14));
            }
        }
        int16_t asPf[kBand];
        DAVU_ZUDIFIX_pitchfilter(asLoRes, asPf, &pD->pitch_filter, asLags, asPg, 4);
        // The low-band gain falls as the average pitch gain rises: 8192 at 0, 7285 at 1000. The
        // shifts by 3 and 9 then bring both bands to Q16; at gain 8192 a low-band sample of 100
        // becomes 100 * 65536.
        const int16_t sGain = (int16_t)((262144 - sAvgPg * 29) >> 5);
        for (int k = 0; k < kBand; ++k)
        {
            aiLo[k] = Shl(asPf[k] * sGain, 3);
            aiHi[k] = Shl(aiHi[k], 9);
        }
        int16_t asLoOut[kBand];
        int16_t asHiOut[kBand];
        DAVU_ZUDIFIX_normlattice_filter_ar(12, pD->low_lattice, aiLo, asLo, aiGains, 0, asLoOut);
        DAVU_ZUDIFIX_normlattice_filter_ar(6, pD->high_lattice, aiHi, asHi, aiGains, 1, asHiOut);
        for (int k = 0; k < kBand; ++k)
        {
            // Both values are read before either is replaced, because sum and difference go back
            // into the same arrays.
            const int32_t lo = asLoOut[k];
            const int32_t hi = asHiOut[k];
            asLoOut[k] = Sat16((int64_t)lo + hi + 1);
            asHiOut[k] = Sat16((int64_t)lo - hi);
        }
        DAVU_ZUDIFIX_FilterAndCombine_fix(asLoOut, asHiOut, psOut + kFrame * f, &pD->combine);
    }
    return sBytes;
}
}  // namespace

extern "C"
{
    int16_t ZUDI_FIX_DAVU_create(ZUDI_FIX_DAVU_inst** ppInst)
    {
        *ppInst = (ZUDI_FIX_DAVU_inst*)calloc(1, sizeof(zudifix_instance_));
        return *ppInst == nullptr ? -1 : 0;
    }

    int16_t ZUDI_FIX_DAVU_free(ZUDI_FIX_DAVU_inst* pInst)
    {
        free(pInst);
        return 0;
    }

    // Mode 0 takes the rate from the bandwidth estimator, mode 1 from control. The estimator is
    // reset too, so what it learnt from received packets is lost.
    int16_t ZUDI_FIX_DAVU_encoderinit(ZUDI_FIX_DAVU_inst* pI, int16_t sMode)
    {
        if (sMode != 0 && sMode != 1)
        {
            // Never coded from an unknown mode: encode refuses until a valid init.
            pI->init_flags = (int16_t)(pI->init_flags & ~2);
            return Fail(pI, kErrMode);
        }
        pI->init_flags = (int16_t)(pI->init_flags | 2);
        zudifix_encoder_state& e = pI->encoder;
        e.next_frame_samples = sMode == 0 ? 960 : 480;
        pI->coding_mode = sMode;
        DAVU_ZUDIFIX_init_masking_enc(&e.masking);
        DAVU_ZUDIFIX_init_prefilterbank(&e.split);
        DAVU_ZUDIFIX_init_pitchfilter(&e.pitch_filter);
        DAVU_ZUDIFIX_init_pitch_analysis(&e.pitch_analysis);
        DAVU_ZUDIFIX_bweInit(&pI->bwe);
        DAVU_ZUDIFIX_initRate(&e.rate_model);
        e.buffer_fill = 0;
        e.packet_frame_samples = 0;
        e.half_index = 0;
        e.snr_target = 0;
        memset(e.writer.stream, 0, sizeof(e.writer.stream));
        // Starting values: in mode 0 each packet start replaces them, in mode 1 the rate holds
        // until control changes it.
        e.bottleneck = 32000;
        e.max_delay = 10;
        e.filler_seed = 4447;
        e.payload_limit_30 = 200;
        e.payload_limit_60 = 400;
        return 0;
    }

    int16_t ZUDI_FIX_DAVU_decoderinit(ZUDI_FIX_DAVU_inst* pI)
    {
        pI->init_flags = (int16_t)(pI->init_flags | 1);
        zudifix_decoder_state& d = pI->decoder;
        // Clearing has to come first, as the calls below fill parts of the same struct. The
        // estimator lies outside it and keeps its estimates.
        memset(&d, 0, sizeof(d));
        DAVU_ZUDIFIX_init_postfilterbank(&d.combine);
        DAVU_ZUDIFIX_init_pitchfilter(&d.pitch_filter);
        d.recovery_state = 1;
        return 0;
    }

    // Takes 160 samples per call and returns 0 until a packet is complete, on the third call for
    // 30 ms or the sixth for 60 ms. It then returns the byte count, or -1 on failure.
    int16_t ZUDI_FIX_DAVU_encode(ZUDI_FIX_DAVU_inst* pI, const int16_t* psSpeech, uint16_t* puPayload)
    {
        if ((pI->init_flags & 2) == 0)
        {
            return Fail(pI, kErrEncoderInit);
        }
        zudifix_encoder_state& e = pI->encoder;
        // The frame length changes only where a packet starts.
        if (e.buffer_fill == 0 && e.half_index == 0)
        {
            e.packet_frame_samples = e.next_frame_samples;
        }
        memcpy(e.frame + e.buffer_fill, psSpeech, 160 * sizeof(int16_t));
        if (e.buffer_fill + 160 < kFrame)
        {
            e.buffer_fill = (int16_t)(e.buffer_fill + 160);
            return 0;
        }
        e.buffer_fill = 0;
        const int16_t sRes = EncodeFrame(pI);
        if (sRes < 0)
        {
            // Drops a half-built packet, so that the next frame starts a new one.
            e.half_index = 0;
            return Fail(pI, (int16_t)-sRes);
        }
        // Whole words are written, high byte first, so puPayload needs room for an even size: a
        // 51-byte packet stores 52 bytes.
        for (int i = 0; i < (sRes + 1) / 2; ++i)
        {
            const uint16_t w = e.writer.stream[i];
            uint8_t* pb = (uint8_t*)(puPayload + i);
            pb[0] = (uint8_t)(w >> 8);
            pb[1] = (uint8_t)(w & 0xFF);
        }
        return sRes;
    }

    // Returns the packet's sample count or -1. psSpeech must hold ZUDIFIX_MAX_OUTPUT_SAMPLES,
    // because a decoding error clears that many.
    int16_t ZUDI_FIX_DAVU_decode_B(ZUDI_FIX_DAVU_inst* pI, const uint16_t* puPayload, int16_t sLength,
                                   int16_t* psSpeech, int16_t* psSpeechType)
    {
        if ((pI->init_flags & 1) == 0)
        {
            return Fail(pI, kErrDecoderInit);
        }
        if (sLength <= 0)
        {
            return Fail(pI, kErrEmpty);
        }
        if (sLength > ZUDIFIX_MAX_DECODE_BYTES)
        {
            return Fail(pI, kErrLength);
        }
        uint16_t auWords[kCopyWords];
        CopyWords(puPayload, sLength, auWords, kCopyWords);
        *psSpeechType = 1;
        zudifix_decoder_state& d = pI->decoder;
        ZUDIFIX_DAVU_resetReader(&d.reader, auWords, (uint16_t)((sLength + 1) / 2 + ZUDIFIX_READER_PAD_WORDS));
        int16_t sFrameSamples = 0;
        const int16_t L = DecodeFrames(&d, psSpeech, &sFrameSamples);
        if (L < 0)
        {
            memset(psSpeech, 0, sizeof(int16_t) * ZUDIFIX_MAX_OUTPUT_SAMPLES);
            return Fail(pI, (int16_t)-L);
        }
        // Byte L holds the filler count if the packet was padded; it is the low half of its word
        // when L is odd. With L = 50 and a count of 10, lengths 50 and 60 are accepted.
        const int iFiller = (L & 1) ? (auWords[(L - 1) / 2] & 0xFF) : (auWords[L / 2] >> 8);
        if (sLength != L && sLength != L + iFiller)
        {
            memset(psSpeech, 0, sizeof(int16_t) * sFrameSamples);
            return Fail(pI, kErrLength);
        }
        return sFrameSamples;
    }

    // Reads only the leading fields, with a reader of its own, so the audio decoder's state is not
    // touched.
    int16_t ZUDI_FIX_DAVU_decode_BWE(ZUDI_FIX_DAVU_inst* pI, const uint16_t* puPayload, int32_t iLength, uint16_t uSeq,
                                     uint32_t uSendTs, uint32_t uArrivalTs)
    {
        if (iLength <= 0)
        {
            return Fail(pI, kErrEmpty);
        }
        if (iLength > ZUDIFIX_MAX_DECODE_BYTES)
        {
            return Fail(pI, kErrLength);
        }
        if ((pI->init_flags & 1) == 0)
        {
            return Fail(pI, kErrDecoderInit);
        }
        uint16_t auWords[5 + ZUDIFIX_READER_PAD_WORDS];
        CopyWords(puPayload, iLength < 10 ? iLength : 10, auWords, 5 + ZUDIFIX_READER_PAD_WORDS);
        zudifix_bitstream_reader reader;
        ZUDIFIX_DAVU_resetReader(&reader, auWords, 5 + ZUDIFIX_READER_PAD_WORDS);
        int16_t sFrameSamples = 0;
        int16_t sIndex = 0;
        int16_t sRes = DAVU_ZUDIFIX_decode_FrameLen(&reader, &sFrameSamples);
        if (sRes >= 0)
        {
            sRes = DAVU_ZUDIFIX_decode_SendBW(&reader, &sIndex);
        }
        if (sRes >= 0)
        {
            // 480 samples become 30 ms and 960 become 60. The estimator gets the full packet
            // length, though at most 10 bytes were copied above.
            sRes = DAVU_ZUDIFIX_bweUpdate(&pI->bwe, uSeq, (int16_t)(sFrameSamples * 1000 / 16000), uSendTs, uArrivalTs,
                                          (int16_t)iLength, (uint16_t)sIndex);
        }
        return sRes < 0 ? Fail(pI, (int16_t)-sRes) : 0;
    }

    // Works only in mode 1, and a new instance starts at 0, so encoderinit must come first. A new
    // frame length takes effect at the next packet start.
    int16_t ZUDI_FIX_DAVU_control(ZUDI_FIX_DAVU_inst* pI, int16_t sRate, int16_t sFrameMs)
    {
        if (pI->coding_mode == 0)
        {
            return Fail(pI, kErrAdaptive);
        }
        if (sRate < 10000 || sRate > 32000)
        {
            return Fail(pI, kErrRate);
        }
        // Stored before the frame length is checked, so the new rate holds even if that check
        // fails.
        pI->encoder.bottleneck = sRate;
        if (sFrameMs != 30 && sFrameMs != 60)
        {
            return Fail(pI, kErrFrame);
        }
        pI->encoder.next_frame_samples = (int16_t)(sFrameMs * 16);
        return 0;
    }

    // Reports the estimator's rate even in mode 1, where the encoder uses the one given to
    // control.
    int16_t ZUDI_FIX_DAVU_GetSendBitrate(ZUDI_FIX_DAVU_inst* pI)
    {
        return DAVU_ZUDIFIX_bweGetSendBw(&pI->bwe);
    }

    int16_t ZUDI_FIX_DAVU_GetErrorCode(ZUDI_FIX_DAVU_inst* pI)
    {
        return pI->error_code;
    }

    int16_t ZUDI_FIX_DAVU_version(char* pszVersion)
    {
        // Five characters and the terminating zero, so the buffer needs at least 6 bytes.
        memcpy(pszVersion, "3.5.1", 6);
        return 0;
    }
}
