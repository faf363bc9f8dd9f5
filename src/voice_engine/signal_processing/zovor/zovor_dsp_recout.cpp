// The signal unit's 10 ms step: report the state to the control unit, carry out its instruction
// (decode, conceal, comfort noise, tone, ...) and play the next 10 ms from the speech history.
#include <string.h>

#include "voice_engine/signal_processing/common/spl_ops.h"
#include "voice_engine/signal_processing/zovor/zovor_dsp.h"
#include "voice_engine/signal_processing/zovor/zovor_dsp_math.h"

using spl::Sat16;
using namespace zovor_dsp;

namespace
{
// Room for any decode the bound lets through, plus a margin that keeps a decoder which breaks its
// bound inside the buffer; such a decode is refused after the fact.
constexpr int kDecodeRoom = ZOVOR_DSP_MAX_DECODED + 2048;
constexpr int kResultStop = 1;  // the step ended early with its output written

// Working set of one step, handed from function to function. New samples wait in asNew, counted by
// iNew, until TakeIn moves them into the history; psMessage points into a local buffer of
// ZOVORDSP_DAVU_RecOut and must not outlive that call.
struct SStep
{
    ZOVOR_DSP_t* pDsp;
    ZOVOR_MCU_t* pMcu;
    const int16_t* psMessage;
    ZOVOR_Message_t message;
    // A working copy of the message's instruction. Failures on the way rewrite it to
    // ZOVOR_OP_ERROR, which makes Operate conceal instead.
    uint16_t uInstruction;
    int16_t asNew[kDecodeRoom];
    int32_t iNew;
    // Type reported by the last decode; 2 is treated as comfort noise made by the speech decoder,
    // which does not advance the time stamp.
    int16_t sSpeechType;
    // Error to return although the step still delivers 10 ms; errors that end the step travel as
    // return values instead.
    int result;
};

void ZeroOutput(ZOVOR_DSP_t* pDsp, int16_t* psOut, int16_t* psLen)
{
    memset(psOut, 0, (size_t)pDsp->samplesPerCall * sizeof(int16_t));
    *psLen = pDsp->samplesPerCall;
    // The mode goes into the next status report, so the control unit learns that this step failed.
    pDsp->lastMode = ZOVOR_MODE_ERROR;
}

// Shifts the history left and appends the last of the new samples.
void Append(ZOVOR_DSP_t* pDsp, const int16_t* psNew, int32_t iN)
{
    // When more samples arrive than the history holds, the last endPosition of them are kept.
    const int32_t iShift = iN < pDsp->endPosition ? iN : pDsp->endPosition;
    memmove(pDsp->speechBuffer, pDsp->speechBuffer + iShift, (size_t)(pDsp->endPosition - iShift) * sizeof(int16_t));
    memcpy(pDsp->speechBuffer + pDsp->endPosition - iShift, psNew + iN - iShift, (size_t)iShift * sizeof(int16_t));
    // This position follows the samples as they shift. curPosition does not: the callers subtract
    // the appended length themselves.
    pDsp->toneEndPosition -= iShift;
}

// The count includes the overlap tail, so "enough for a step" means samplesPerCall beyond
// overlapLen.
int32_t Unplayed(const ZOVOR_DSP_t* pDsp)
{
    return pDsp->endPosition - pDsp->curPosition;
}

// Expansions appended to the history until 10 ms lie beyond the overlap.
int ExpandIntoHistory(ZOVOR_DSP_t* pDsp)
{
    int16_t asExp[ZOVOR_DSP_EXPAND_VECTOR_MAX];
    // The loop relies on each successful expansion returning a positive length. One pitch period
    // may be shorter than 10 ms, so several rounds can be needed.
    while (Unplayed(pDsp) - pDsp->overlapLen < pDsp->samplesPerCall)
    {
        int16_t sLen = 0;
        const int iResult = ZOVORDSP_DAVU_expand(pDsp, asExp, &sLen, 0);
        if (iResult != 0)
        {
            return iResult;
        }
        Append(pDsp, asExp, sLen);
        // Moving the position back by the appended length keeps it on the same sample of the
        // shifted history.
        pDsp->curPosition -= sLen;
    }
    return 0;
}

// One expansion used only as the start of a cross-fade: no muting, no count.
int16_t OverlapExpansion(ZOVOR_DSP_t* pDsp, int16_t* psExp, int16_t sNoiseOnly)
{
    ZOVOR_Expand_t* pEx = &pDsp->expand;
    // In noise mode the length is an input. 8 fsMult samples are exactly what CrossFadeInto can
    // use.
    int16_t sLen = sNoiseOnly ? (int16_t)(8 * pDsp->fsMult) : 0;
    // The flag is raised for this one call and dropped again right after, so that ordinary
    // concealment keeps its muting.
    pEx->stopMuting = 1;
    if (ZOVORDSP_DAVU_expand(pDsp, psExp, &sLen, sNoiseOnly) != 0)
    {
        // A length of 0 turns the following cross-fade into a no-op, leaving the decoded samples
        // as they are.
        sLen = 0;
    }
    pEx->stopMuting = 0;
    return sLen;
}

// Weights w/32 rising by 4 / fsMult per sample over the first 8 fsMult samples.
void CrossFadeInto(int16_t* psD, int32_t iN, const int16_t* psFrom, int32_t iFromLen, int16_t sFsMult)
{
    const int32_t iLen = 8 * sFsMult;
    for (int32_t i = 0; i < iLen && i < iN && i < iFromLen; ++i)
    {
        // At fsMult 2 the 16 weights run 2, 4, ... 32. The last is the full 32, so the final faded
        // sample is already the decoded one.
        const int32_t w = ((i + 1) * 4) / sFsMult;
        psD[i] = Sat16((w * psD[i] + (32 - w) * psFrom[i]) >> 5);
    }
}

void FadeIn(ZOVOR_DSP_t* pDsp, int16_t* psD, int32_t iN)
{
    if (pDsp->muteFactor < 16384)
    {
        // The slope shrinks with the rate so that the time stays the same: from 0, full gain takes
        // 256 samples at 8000 Hz and 512 at 16000 Hz, 32 ms in both cases. The factor reached is
        // written back, so a fade longer than the frame goes on in the next one.
        ZOVORDSP_UnmuteSignal(psD, psD, &pDsp->muteFactor, (int16_t)(4096 / pDsp->fsMult), (int16_t)iN);
    }
}

// Normal playout of decoded samples, fading in after concealment or comfort noise.
void Normal(ZOVOR_DSP_t* pDsp, int16_t* psD, int32_t iN)
{
    // Leaving lastMode untouched here keeps a pending join with the concealment open until decoded
    // samples really arrive.
    if (iN <= 0)
    {
        return;
    }
    const int16_t f = pDsp->fsMult;
    const uint16_t uLast = pDsp->lastMode;
    if (uLast == ZOVOR_MODE_EXPAND || uLast == ZOVOR_MODE_EXPAND_AFTER_ERROR)
    {
        int16_t asExp[ZOVOR_DSP_EXPAND_VECTOR_MAX];
        const int16_t sExp = OverlapExpansion(pDsp, asExp, uLast == ZOVOR_MODE_EXPAND_AFTER_ERROR);
        // The fade starts from the level the concealment had sunk to, or from silence after an
        // error.
        pDsp->muteFactor = uLast == ZOVOR_MODE_EXPAND_AFTER_ERROR
                               ? 0
                               : (int16_t)((pDsp->expand.expandMuteFactor * pDsp->muteFactor) >> 14);
        // The energy is measured over the first 8 ms at most.
        const int32_t iWin = 64 * f < iN ? 64 * f : iN;
        const int64_t lE = Dot64(psD, psD, iWin) / iWin;
        if (lE > pDsp->bgn.energy)
        {
            // The gain is raised to at least sqrt(noise energy / signal energy), so that the
            // speech does not start below the background noise. The shift by 28 becomes Q14 under
            // the root: with noise energy 2500 and signal energy 40000 the ratio is 1/16 and the
            // floor is 4096, a gain of 1/4.
            const int64_t lFloor = Isqrt64(((int64_t)pDsp->bgn.energy << 28) / lE);
            if (lFloor > pDsp->muteFactor)
            {
                pDsp->muteFactor = (int16_t)(lFloor > 16384 ? 16384 : lFloor);
            }
        }
        // The gain comes before the cross-fade because it is meant for the decoded samples alone;
        // the expansion must not be attenuated by it.
        FadeIn(pDsp, psD, iN);
        CrossFadeInto(psD, iN, asExp, sExp, f);
    }
    else if (uLast == ZOVOR_MODE_CNG_SID)
    {
        // Speech after comfort noise starts at full gain, smoothed by the cross-fade only. 32
        // samples cover the longest one, 8 * 4 at 32000 Hz.
        pDsp->muteFactor = 16384;
        int16_t asCng[32];
        if (pDsp->cngDecoder == nullptr)
        {
            // Cross-fading the samples with a copy of themselves leaves them unchanged.
            memcpy(asCng, psD, (size_t)(iN < 32 ? iN : 32) * sizeof(int16_t));
        }
        else if (CNG_DAVU_direct_10MS16B_generate(pDsp->cngDecoder, asCng, 32, 0) < 0)
        {
            memset(asCng, 0, sizeof asCng);
        }
        CrossFadeInto(psD, iN, asCng, 32, f);
    }
    else
    {
        FadeIn(pDsp, psD, iN);
    }
    pDsp->expand.consecutiveExpands = 0;
    // Callers that need another mode, such as the decoder's comfort noise, must set it after this
    // function returns.
    pDsp->lastMode = ZOVOR_MODE_NORMAL;
}

// Comfort noise from the comfort-noise decoder; the first block after other output fades in
// from the history over the overlap.
int Cng(ZOVOR_DSP_t* pDsp, int16_t* psOut)
{
    // Q15 weight steps indexed by fsMult, about 32768 / (overlapLen + 1): an overlap of 5 gives
    // 32768 / 6 = 5461. The entries for 0 and 3 are placeholders, since ZOVORDSP_DAVU_init accepts
    // no rate with those multiples.
    static const int16_t kStep[5] = {0, 5461, 2979, 0, 1560};
    const int16_t sSpc = pDsp->samplesPerCall;
    if (pDsp->cngDecoder == nullptr)
    {
        memset(psOut, 0, (size_t)sSpc * sizeof(int16_t));
        return 0;
    }
    if (pDsp->lastMode == ZOVOR_MODE_CNG_SID)
    {
        // A running noise period needs no fade, so the generator writes straight to the output;
        // its last argument is 1 only in the first block, further down.
        return CNG_DAVU_direct_10MS16B_generate(pDsp->cngDecoder, psOut, sSpc, 0) < 0
                   ? -CNG_DAVU_direct_10MS16B_GetErrorCodeDec(pDsp->cngDecoder)
                   : 0;
    }
    const int16_t sOverlap = pDsp->overlapLen;
    // Sized for 10 ms plus the overlap at 32000 Hz, the highest rate the instance accepts.
    int16_t asCng[320 + 20];
    if (CNG_DAVU_direct_10MS16B_generate(pDsp->cngDecoder, asCng, (int16_t)(sSpc + sOverlap), 1) < 0)
    {
        return -CNG_DAVU_direct_10MS16B_GetErrorCodeDec(pDsp->cngDecoder);
    }
    const int32_t iStep = kStep[pDsp->fsMult];
    // The first overlapLen noise samples are blended into the end of the history, which has not
    // been played yet; the rest becomes the new output.
    int16_t* psHist = pDsp->speechBuffer + pDsp->endPosition - sOverlap;
    int32_t iWn = iStep;
    for (int i = 0; i < sOverlap; ++i, iWn += iStep)
    {
        psHist[i] = Sat16((psHist[i] * (32768 - iWn) + asCng[i] * iWn + 16384) >> 15);
    }
    memcpy(psOut, asCng + sOverlap, (size_t)sSpc * sizeof(int16_t));
    return 0;
}

void InstallCodec(SStep& rStep)
{
    ZOVOR_DSP_t* pDsp = rStep.pDsp;
    const ZOVOR_DecoderBlock_t& rBlock = rStep.message.decoder;
    ZOVOR_DecoderRecord_t record{};
    // An id of 0 or below, or one that is not registered, leaves the record empty. hasDecoder then
    // ends up 0 and the next status says so.
    if (rBlock.codecId > 0 && ZovORMCU_Codec_DB_get_ptrs(&rStep.pMcu->codecDB, rBlock.codecId, &record) == 0)
    {
        record.timeStamp = rBlock.timeStamp;
    }
    // A rate change clears the whole signal state, so the decoder record and both time stamps must
    // be stored after it. A refused rate leaves the state as it was, and the step conceals at the
    // old rate.
    if (rBlock.sampleRateHz != 0 && rBlock.sampleRateHz != pDsp->fs &&
        ZOVORDSP_DAVU_init(pDsp, rBlock.sampleRateHz) != 0)
    {
        rStep.uInstruction = ZOVOR_OP_ERROR;
    }
    pDsp->decoder = record;
    pDsp->hasDecoder = record.funcs.decode != nullptr;
    // Both time stamps restart at the new stream's value, so that the played position is not
    // compared with the old stream.
    pDsp->endTimestamp = rBlock.timeStamp;
    pDsp->playedTimestamp = rBlock.timeStamp;
    if (pDsp->hasDecoder && record.funcs.decoderInit != nullptr)
    {
        record.funcs.decoderInit(record.decoderState);
    }
    // Row of the comfort-noise decoder in the codec database. A value outside the table keeps the
    // current decoder.
    const int32_t iRow = rStep.message.cngRow;
    if (iRow >= 0 && iRow < ZOVOR_CODECDB_MAX_ROWS)
    {
        pDsp->cngDecoder = static_cast<CNG_dec_inst*>(rStep.pMcu->codecDB.decoderState[iRow]);
        if (pDsp->cngDecoder != nullptr)
        {
            // The decoder may have just been swapped in, so the initialisation inside
            // ZOVORDSP_DAVU_init does not cover it.
            CNG_DAVU_direct_10MS16B_init_dec(pDsp->cngDecoder);
        }
    }
}

void ReadMessage(SStep& rStep)
{
    ZOVOR_DSP_t* pDsp = rStep.pDsp;
    const ZOVOR_DecoderRecord_t& rDec = pDsp->decoder;
    if (rStep.message.hasEvent)
    {
        pDsp->eventPlaying = 1;
        pDsp->event = rStep.message.event;
        pDsp->eventVolume = rStep.message.volume;
        if (pDsp->masterSlave->role == 1)
        {
            // Tells the slave that an event is under way; WriteStatus turns states 3 and 4 into
            // ZOVOR_STATUS_MASTER_EVENT when the slave runs.
            pDsp->masterSlave->extraState = 3;
        }
    }
    // A new codec takes precedence over a reset, and a reset over a late packet. A late packet
    // that comes with either is not passed on, since the decoder starts afresh anyway.
    const uint16_t uCodec = rStep.uInstruction & ZOVOR_CODEC_MASK;
    if (rStep.message.hasNewCodec)
    {
        InstallCodec(rStep);
    }
    else if (uCodec == ZOVOR_CODEC_RESET)
    {
        if (rDec.funcs.decoderInit != nullptr)
        {
            rDec.funcs.decoderInit(rDec.decoderState);
        }
        if (pDsp->cngDecoder != nullptr)
        {
            CNG_DAVU_direct_10MS16B_init_dec(pDsp->cngDecoder);
        }
    }
    else if (rStep.message.hasLatePacket && rDec.funcs.addLatePacket != nullptr)
    {
        rDec.funcs.addLatePacket(rDec.decoderState, rStep.message.puLatePayload, rStep.message.lateLength);
    }
}

// A failed decode: conceal this block and keep the decoder's error.
void DecodeFailed(SStep& rStep)
{
    ZOVOR_DSP_t* pDsp = rStep.pDsp;
    const ZOVOR_DecoderRecord_t& rDec = pDsp->decoder;
    // Samples already decoded from earlier payloads of this message are dropped as well.
    rStep.iNew = 0;
    // Time still moves on by one frame, because the concealment takes the place of the lost one.
    pDsp->endTimestamp += (uint32_t)pDsp->frameLen;
    rStep.uInstruction = ZOVOR_OP_ERROR;
    rStep.result = rDec.funcs.getErrorCode != nullptr ? -rDec.funcs.getErrorCode(rDec.decoderState)
                                                      : -ZOVOR_ERR_DECODER_NO_ERROR_CODE;
}

// Decodes the payload blocks; kResultStop after an overlong decode, -1005 when the instance was
// re-initialised inside the decoder.
int DecodePayloads(SStep& rStep)
{
    ZOVOR_DSP_t* pDsp = rStep.pDsp;
    // A copy, not a reference: a decoder call can re-initialise the instance, and the record in
    // use must not change under the loop.
    const ZOVOR_DecoderRecord_t rDec = pDsp->decoder;
    // Remembered so that a change of the back pointer across a decoder call reveals a
    // re-initialisation.
    void* pInstance = pDsp->main_inst;
    const uint16_t uOp = rStep.uInstruction & ZOVOR_OP_MASK;
    if (uOp == ZOVOR_OP_MERGE && rDec.funcs.decodeConceal != nullptr)
    {
        // Lets the decoder run its own concealment before the packet that follows the loss. iNew
        // stays 0, so the first decode overwrites whatever this wrote.
        rDec.funcs.decodeConceal(rDec.decoderState, rStep.asNew, 1);
    }
    int32_t iPos = rStep.message.payloadPos;
    const uint8_t* puPayload = nullptr;
    int16_t sLength = 0;
    int iRedundant = 0;
    // The 30 ms limit is tested before each payload, so the last one accepted may carry the total
    // past it.
    while (rStep.iNew < 240 * pDsp->fsMult && ZOVORMCU_MessageNextPayload(rStep.psMessage, ZOVOR_MESSAGE_W16, &iPos,
                                                                          &puPayload, &sLength, &iRedundant) == 1)
    {
        const ZOVOR_FuncDecode decode =
            iRedundant && rDec.funcs.decodeRedundant != nullptr ? rDec.funcs.decodeRedundant : rDec.funcs.decode;
        // The room is counted against the 1920 limit, not the larger array; the rest of the array
        // is the margin for a decoder that exceeds its bound.
        const int32_t iRoom = ZOVOR_DSP_MAX_DECODED - rStep.iNew;
        if (decode == nullptr)
        {
            DecodeFailed(rStep);
            return 0;
        }
        // Checked ahead of the call, while nothing has been written yet; the count is checked
        // again afterwards because the decoder may not keep to the bound.
        if (ZOVORDSP_DecodeBound(rStep.pMcu->current_Codec, puPayload, sLength) > iRoom)
        {
            return kResultStop;
        }
        int16_t sType = 1;
        const int16_t sN = decode(rDec.decoderState, puPayload, sLength, rStep.asNew + rStep.iNew, &sType);
        // This test must precede every write to pDsp, whose contents now belong to the new
        // initialisation.
        if (pDsp->main_inst != pInstance)
        {
            return -ZOVOR_ERR_REINITIALISED_IN_DECODER;
        }
        if (sN > iRoom)
        {
            return kResultStop;
        }
        if (sN < 0)
        {
            DecodeFailed(rStep);
            return 0;
        }
        rStep.iNew += sN;
        rStep.sSpeechType = sType;
        // An empty decode keeps the previous frame length, which concealment and error handling
        // use as their block size.
        if (sN > 0)
        {
            pDsp->frameLen = sN;
        }
        if (sType != 2)
        {
            pDsp->endTimestamp += (uint32_t)sN;
        }
    }
    return 0;
}

// Accelerate or pre-emptive expand over the decoded samples, topped up from the end of the history
// when they are short; the part that belongs to the history goes back there.
void TimeScale(SStep& rStep, uint16_t uOp)
{
    ZOVOR_DSP_t* pDsp = rStep.pDsp;
    const int16_t f = pDsp->fsMult;
    const bool bAccelerate = uOp == ZOVOR_OP_ACCELERATE;
    const int32_t iUnplayed = Unplayed(pDsp);
    // Both operations want 30 ms to work on. With 20 ms decoded at 16000 Hz, 320 samples, another
    // 160 are borrowed from the history.
    int32_t iTake = (bAccelerate ? 240 * f : 3 * pDsp->samplesPerCall) - rStep.iNew;
    iTake = iTake < 0 ? 0 : iTake;
    // Accelerating may borrow unplayed samples only, since what has been heard cannot be removed;
    // pre-emptive expansion may look back over the whole history.
    iTake =
        iTake > (bAccelerate ? iUnplayed : pDsp->endPosition) ? (bAccelerate ? iUnplayed : pDsp->endPosition) : iTake;
    // Borrowed samples that have already been played. With 160 borrowed and 10 unplayed, the first
    // 150 are passed as old data that must not change.
    const int32_t iOld = bAccelerate || iTake <= iUnplayed ? 0 : iTake - iUnplayed;
    const int32_t iN = iTake + rStep.iNew;
    if (iN > 2400)
    {
        // Declining leaves the history and the new samples untouched, so they play at normal
        // speed.
        pDsp->lastMode = bAccelerate ? ZOVOR_MODE_ACCELERATE_DECLINED : ZOVOR_MODE_PREEMPTIVE_DECLINED;
        return;
    }
    int16_t asX[2400 + 480];
    memcpy(asX, pDsp->speechBuffer + pDsp->endPosition - iTake, (size_t)iTake * sizeof(int16_t));
    memcpy(asX + iTake, rStep.asNew, (size_t)rStep.iNew * sizeof(int16_t));
    int16_t sOut = 0;
    if (bAccelerate)
    {
        ZOVORDSP_DAVU_accelerate(pDsp, asX, (int16_t)iN, asX, &sOut);
    }
    else
    {
        ZOVORDSP_DAVU_preEmptiveExpand(pDsp, asX, (int16_t)iN, (int16_t)iOld, asX, &sOut);
    }
    // The borrowed stretch of the history has to be refilled completely. A shorter result cannot
    // do that, and nothing has been overwritten so far.
    if (sOut < iTake)
    {
        pDsp->lastMode = bAccelerate ? ZOVOR_MODE_ACCELERATE_DECLINED : ZOVOR_MODE_PREEMPTIVE_DECLINED;
        return;
    }
    memcpy(pDsp->speechBuffer + pDsp->endPosition - iTake, asX, (size_t)iTake * sizeof(int16_t));
    // With 160 borrowed, 320 decoded and a period of 120 removed, 360 samples come back: 160
    // return to their place in the history and 200 remain new.
    rStep.iNew = sOut - iTake;
    memcpy(rStep.asNew, asX + iTake, (size_t)rStep.iNew * sizeof(int16_t));
}

// Concealment of a frame that could not be decoded: one expansion repeated over the frame, faded
// in over the last samples not yet played.
int ErrorConceal(SStep& rStep)
{
    ZOVOR_DSP_t* pDsp = rStep.pDsp;
    // The fade covers at most 10 ms of the unplayed tail, and the next line shortens it when frame
    // and tail together would exceed the buffer.
    int32_t iM = Unplayed(pDsp) < pDsp->samplesPerCall ? Unplayed(pDsp) : pDsp->samplesPerCall;
    const int32_t iFrame = pDsp->frameLen > 0 ? pDsp->frameLen : 0;
    iM = iFrame + iM > 2400 ? 2400 - iFrame : iM;
    iM = iM > 0 ? iM : 0;
    int16_t asExp[ZOVOR_DSP_EXPAND_VECTOR_MAX];
    int16_t sExp = 0;
    const int iResult = ZOVORDSP_DAVU_expand(pDsp, asExp, &sExp, 0);
    if (iResult != 0 || sExp <= 0)
    {
        // With a result of 0 and no samples the step is not ended here; Pass may find it
        // incomplete, and an ordinary expansion then follows.
        rStep.iNew = 0;
        return iResult;
    }
    int16_t asRepeated[2400];
    const int32_t iTotal = iFrame + iM;
    for (int32_t i = 0; i < iTotal; ++i)
    {
        // The pitch period is repeated end to end, so the tail and the new frame form one
        // continuous signal.
        asRepeated[i] = asExp[i % sExp];
    }
    int32_t iStep = 16384;
    // Halves the step once per doubling, so the fade ends at the largest power of two within iM.
    // For 160 samples there are seven halvings, giving 128, and 128 steps of 128 reach 16384.
    for (int32_t k = 2; k <= iM; k *= 2)
    {
        iStep >>= 1;
    }
    int16_t* psTail = pDsp->speechBuffer + pDsp->endPosition - iM;
    int32_t iW = iStep;
    for (int32_t i = 0; i < iM; ++i, iW += iStep)
    {
        // Once the weight is full the concealment is copied as it is, which keeps the other weight
        // from going negative.
        psTail[i] = iW >= 16384 ? asRepeated[i] : Sat16((psTail[i] * (16384 - iW) + asRepeated[i] * iW + 8192) >> 14);
    }
    memcpy(rStep.asNew, asRepeated + iM, (size_t)iFrame * sizeof(int16_t));
    rStep.iNew = iFrame;
    // This mode makes Normal start the next decoded frame from zero gain.
    pDsp->lastMode = ZOVOR_MODE_EXPAND_AFTER_ERROR;
    return 0;
}

// Comfort noise for the step, after the SID payload of the message, if any, has updated the
// comfort-noise decoder; a failed generation plays silence and keeps the error.
int ComfortNoiseFromSid(SStep& rStep)
{
    ZOVOR_DSP_t* pDsp = rStep.pDsp;
    const int16_t sSpc = pDsp->samplesPerCall;
    const uint8_t* puSid = nullptr;
    int16_t sLength = 0;
    int iRedundant = 0;
    int32_t iPos = rStep.message.payloadPos;
    if (pDsp->cngDecoder != nullptr &&
        ZOVORMCU_MessageNextPayload(rStep.psMessage, ZOVOR_MESSAGE_W16, &iPos, &puSid, &sLength, &iRedundant) == 1)
    {
        // A payload longer than CNG_MAX_SID_BYTES is cut to that length.
        uint8_t auSid[CNG_MAX_SID_BYTES];
        const int16_t sCopy = sLength < CNG_MAX_SID_BYTES ? sLength : (int16_t)CNG_MAX_SID_BYTES;
        memcpy(auSid, puSid, (size_t)sCopy);
        CNG_DAVU_direct_10MS16B_updateSID(pDsp->cngDecoder, auSid, sCopy);
    }
    const int iResult = Cng(pDsp, rStep.asNew);
    if (iResult < 0)
    {
        memset(rStep.asNew, 0, (size_t)sSpc * sizeof(int16_t));
        // The function still returns 0, so the silence is played as a complete step and the caller
        // gets the error at the end.
        rStep.result = iResult;
    }
    rStep.iNew = sSpc;
    pDsp->expand.consecutiveExpands = 0;
    // Set after Cng, which needs the previous mode to tell whether a fade from the history is due.
    // endTimestamp stays put; ZOVORDSP_DAVU_RecOut advances the played time instead.
    pDsp->lastMode = ZOVOR_MODE_CNG_SID;
    return 0;
}

// The operation of the instruction: new samples in asNew (iNew), lastMode set.
int Operate(SStep& rStep)
{
    ZOVOR_DSP_t* pDsp = rStep.pDsp;
    const ZOVOR_DecoderRecord_t& rDec = pDsp->decoder;
    const int16_t sSpc = pDsp->samplesPerCall;
    switch (rStep.uInstruction & ZOVOR_OP_MASK)
    {
    case ZOVOR_OP_NORMAL:
    case ZOVOR_OP_MERGE:
    case ZOVOR_OP_ACCELERATE:
    case ZOVOR_OP_PREEMPTIVE:
    {
        const uint16_t uOp = rStep.uInstruction & ZOVOR_OP_MASK;
        // Worked out before Normal or the merge overwrites lastMode. A step without new samples
        // stays in the decoder's comfort-noise mode if it was there before.
        const bool bCng = rStep.sSpeechType == 2 || (pDsp->lastMode == ZOVOR_MODE_CNG_DECODER && rStep.iNew == 0);
        int iResult = 0;
        if (uOp == ZOVOR_OP_MERGE && rStep.iNew > 0)
        {
            int16_t sOut = 0;
            // The result may grow to 3760 samples, which still fits in asNew.
            iResult = ZOVORDSP_DAVU_merge(pDsp, rStep.asNew, (int16_t)rStep.iNew, rStep.asNew, &sOut);
            rStep.iNew = sOut;
        }
        else
        {
            Normal(pDsp, rStep.asNew, rStep.iNew);
        }
        if (bCng)
        {
            pDsp->lastMode = ZOVOR_MODE_CNG_DECODER;
        }
        else if (uOp == ZOVOR_OP_ACCELERATE || uOp == ZOVOR_OP_PREEMPTIVE)
        {
            // Time scaling comes after Normal, so it works on samples that are already faded in.
            // Comfort noise from the decoder is not scaled.
            TimeScale(rStep, uOp);
        }
        return iResult;
    }
    case ZOVOR_OP_EXPAND:
    {
        const int iResult = ExpandIntoHistory(pDsp);
        // The expansions already lie in the history, so there is nothing left for TakeIn to
        // append.
        rStep.iNew = 0;
        return iResult;
    }
    case ZOVOR_OP_CNG_SID: return ComfortNoiseFromSid(rStep);
    case ZOVOR_OP_TONE:
    {
        const int iResult =
            ZOVORDTMFFIX_DAVU_generateSignal(&pDsp->tone, pDsp->event, pDsp->eventVolume, rStep.asNew, pDsp->fs, sSpc);
        if (iResult < 0)
        {
            memset(rStep.asNew, 0, (size_t)sSpc * sizeof(int16_t));
            // An event or volume the generator refuses becomes 10 ms of silence with the error
            // kept.
            rStep.result = iResult;
        }
        rStep.iNew = sSpc;
        // The tone fills its slot of the stream, so time advances as it would for decoded speech.
        pDsp->endTimestamp += (uint32_t)sSpc;
        pDsp->lastMode = ZOVOR_MODE_TONE;
        if (pDsp->masterSlave->role == 1)
        {
            pDsp->masterSlave->extraState = 4;
        }
        return 0;
    }
    case ZOVOR_OP_DECODER_MEMORY:
    case ZOVOR_OP_CNG_DECODER:
    {
        const uint16_t uOp = rStep.uInstruction & ZOVOR_OP_MASK;
        int16_t sType = 1;
        // A null payload of length 0 asks the decoder for output it still holds. A decoder without
        // a decode function is treated as a failure through the -1.
        int16_t sN = rDec.funcs.decode != nullptr
                         ? rDec.funcs.decode(rDec.decoderState, nullptr, 0, rStep.asNew, &sType)
                         : (int16_t)-1;
        if (sN > ZOVOR_DSP_MAX_DECODED)
        {
            return kResultStop;
        }
        if (sN < 1)
        {
            if (rDec.funcs.decoderInit != nullptr)
            {
                // The decoder had nothing to give, so it is restarted and the frame is concealed.
                // The nested call takes the ZOVOR_OP_ERROR branch, which does not recurse.
                rDec.funcs.decoderInit(rDec.decoderState);
            }
            pDsp->endTimestamp += (uint32_t)pDsp->frameLen;
            rStep.uInstruction = ZOVOR_OP_ERROR;
            rStep.iNew = 0;
            return Operate(rStep);
        }
        rStep.iNew = sN;
        // Memory output stands in for the slot whose packet is missing: playout moves on by it, so
        // the next packet is due in its own slot. Comfort noise keeps the time stamp.
        if (uOp == ZOVOR_OP_DECODER_MEMORY && sType != 2)
        {
            pDsp->endTimestamp += (uint32_t)sN;
        }
        Normal(pDsp, rStep.asNew, sN);
        // Overrides the mode that Normal has just set.
        pDsp->lastMode = uOp == ZOVOR_OP_CNG_DECODER ? ZOVOR_MODE_CNG_DECODER : ZOVOR_MODE_DECODER_MEMORY;
        return 0;
    }
    case ZOVOR_OP_CONCEAL_KEEP:
    case ZOVOR_OP_CONCEAL_ADVANCE:
    {
        // Without a concealment function in the decoder, one frame of silence is used.
        int32_t iN = pDsp->frameLen;
        if (rDec.funcs.decodeConceal != nullptr)
        {
            iN = rDec.funcs.decodeConceal(rDec.decoderState, rStep.asNew, 1);
            iN = iN < 0 ? 0 : (iN > ZOVOR_DSP_MAX_DECODED ? ZOVOR_DSP_MAX_DECODED : iN);
        }
        else
        {
            memset(rStep.asNew, 0, (size_t)iN * sizeof(int16_t));
        }
        rStep.iNew = iN;
        if ((rStep.uInstruction & ZOVOR_OP_MASK) == ZOVOR_OP_CONCEAL_ADVANCE)
        {
            // The advancing variant counts the block as stream time, while the keeping variant
            // leaves the next packet due where it was.
            pDsp->endTimestamp += (uint32_t)iN;
        }
        pDsp->lastMode = ZOVOR_MODE_NORMAL;
        return 0;
    }
    case ZOVOR_OP_REPEAT_KEEP:
    case ZOVOR_OP_REPEAT_ADVANCE:
        // Repeats the last 10 ms at the end of the history, including samples not yet played.
        memcpy(rStep.asNew, pDsp->speechBuffer + pDsp->endPosition - sSpc, (size_t)sSpc * sizeof(int16_t));
        rStep.iNew = sSpc;
        if ((rStep.uInstruction & ZOVOR_OP_MASK) == ZOVOR_OP_REPEAT_ADVANCE)
        {
            pDsp->endTimestamp += (uint32_t)sSpc;
        }
        pDsp->lastMode = ZOVOR_MODE_NORMAL;
        return 0;
    case ZOVOR_OP_ERROR: return ErrorConceal(rStep);
    default: rStep.result = -ZOVOR_ERR_UNKNOWN_INSTRUCTION; return kResultStop;
    }
}

// Modes whose signal is no material for the noise model, among them merge (2), accelerate (3, 6)
// and pre-emptive expand (10, 12). A declined time scaling (4, 11) left the signal alone and is
// learnt from.
bool UpdatesNoise(uint16_t uMode)
{
    switch (uMode)
    {
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
    case 10:
    case 12:
    case 13: return false;
    default: return true;
    }
}

void Play(SStep& rStep, int16_t* psOut)
{
    ZOVOR_DSP_t* pDsp = rStep.pDsp;
    const int16_t sSpc = pDsp->samplesPerCall;
    const int32_t iHave = Unplayed(pDsp);
    // The output continues from the unplayed tail and is completed from the new samples. At 16000
    // Hz with 10 unplayed, 150 come from asNew; Pass calls this only when both together suffice.
    const int32_t iFromHistory = sSpc < iHave ? sSpc : iHave;
    memcpy(psOut, pDsp->speechBuffer + pDsp->curPosition, (size_t)iFromHistory * sizeof(int16_t));
    memcpy(psOut + iFromHistory, rStep.asNew, (size_t)(sSpc - iFromHistory) * sizeof(int16_t));
}

void TakeIn(SStep& rStep)
{
    ZOVOR_DSP_t* pDsp = rStep.pDsp;
    if (rStep.iNew > 0)
    {
        Append(pDsp, rStep.asNew, rStep.iNew);
        pDsp->curPosition -= rStep.iNew;
        // The caller adds samplesPerCall afterwards, so this limit brings the position back to 0
        // at worst. At 8000 Hz, position 560 less 720 new samples is -160, held at -80.
        if (pDsp->curPosition < -pDsp->samplesPerCall)
        {
            pDsp->curPosition = -pDsp->samplesPerCall;
        }
    }
    if (UpdatesNoise(pDsp->lastMode))
    {
        // The model is learnt from the end of the history, so the new samples have to be appended
        // first.
        ZOVORDSP_DAVU_BGNupdate(pDsp);
    }
}

void WriteStatus(ZOVOR_DSP_t* pDsp, int16_t* psShared)
{
    ZOVOR_MasterSlaveInfo_t* pRec = pDsp->masterSlave;
    // The overlap is left out of the report because it is held back for the next join and cannot
    // be played yet.
    const int32_t iLeft = Unplayed(pDsp) - pDsp->overlapLen;
    int16_t sInMemory = 0;
    if (pDsp->hasDecoder && pDsp->decoder.funcs.dataInMemory != nullptr)
    {
        sInMemory = pDsp->decoder.funcs.dataInMemory(pDsp->decoder.decoderState) > 0 ? 1 : 0;
    }
    ZOVOR_DspStatus_t status{};
    status.playedOutTS = pDsp->endTimestamp;
    status.samplesLeft = (uint16_t)(iLeft > 0 ? iLeft : 0);
    status.dataInDecoderMemory = sInMemory;
    status.lastMode = pDsp->lastMode;
    if (!pDsp->hasDecoder)
    {
        // The flags share one field with the mode number, so they are added by OR.
        status.lastMode |= ZOVOR_STATUS_NO_DECODER;
    }
    if (pRec->role == 1 || pRec->role == 2)
    {
        status.lastMode |= ZOVOR_STATUS_STEREO;
    }
    // States 3 and 4 were left by the master in its step, which therefore has to run before the
    // slave's.
    if (pRec->role == 2 && (pRec->extraState == 3 || pRec->extraState == 4))
    {
        status.lastMode |= ZOVOR_STATUS_MASTER_EVENT;
    }
    status.frameLen = pDsp->frameLen;
    memcpy(psShared, &status, sizeof status);
    if (pRec->role == 1)
    {
        // The master wipes the record at the start of its step, so event states and instructions
        // in it come from the current step.
        memset(pRec, 0, sizeof *pRec);
        pRec->role = 1;
        pRec->endTimestamp = pDsp->endTimestamp;
        // Counts the overlap too, matching Unplayed in AlignSlave.
        pRec->samplesLeft = (uint16_t)Unplayed(pDsp);
    }
}

// A slave plays from the position that matches the master's.
void AlignSlave(ZOVOR_DSP_t* pDsp)
{
    const ZOVOR_MasterSlaveInfo_t* pRec = pDsp->masterSlave;
    if (pRec->role != 2 || !pDsp->hasDecoder)
    {
        return;
    }
    // Time stamp of the next sample the master plays. With an end of 1000 and 170 left that is
    // 830; a slave at 1000 with 200 unplayed stands at 800 and skips 30 samples.
    const int32_t m = (int32_t)(pRec->endTimestamp - pRec->samplesLeft);
    const int32_t o = (int32_t)(pDsp->endTimestamp - (uint32_t)Unplayed(pDsp));
    const int32_t iMove = m - o;
    int32_t iCur = pDsp->curPosition + iMove;
    const int32_t iMax = pDsp->endPosition - pDsp->overlapLen;
    // The position must leave the overlap unplayed and stay inside the history.
    iCur = iCur > iMax ? iMax : (iCur < 0 ? 0 : iCur);
    pDsp->curPosition = iCur;
}

// One pass; 1 when the output is complete.
int Pass(SStep& rStep, int16_t* psOut, bool bFirst)
{
    ZOVOR_DSP_t* pDsp = rStep.pDsp;
    // Taken before decoding: a failed decode changes uInstruction, which Operate reads afresh,
    // while the tone test below still goes by the operation asked for.
    const uint16_t uOp = rStep.uInstruction & ZOVOR_OP_MASK;
    rStep.iNew = 0;
    rStep.sSpeechType = 1;
    if (uOp == ZOVOR_OP_NORMAL || uOp == ZOVOR_OP_MERGE || uOp == ZOVOR_OP_ACCELERATE || uOp == ZOVOR_OP_PREEMPTIVE)
    {
        const int iResult = DecodePayloads(rStep);
        if (iResult != 0)
        {
            return iResult;
        }
    }
    // The advance belongs to the message, so a second pass must not add it again.
    if (bFirst)
    {
        pDsp->endTimestamp += rStep.message.advance;
    }
    const int iResult = Operate(rStep);
    if (iResult != 0)
    {
        return iResult;
    }
    // Complete when 10 ms can be played and a full overlap still remains for the next join.
    const bool bComplete = rStep.iNew + Unplayed(pDsp) - pDsp->overlapLen >= pDsp->samplesPerCall;
    if (bComplete)
    {
        // Play has to run before TakeIn, which shifts the history and moves curPosition.
        Play(rStep, psOut);
    }
    if (pDsp->eventPlaying && uOp != ZOVOR_OP_TONE && bComplete)
    {
        // The tone goes into the output only. The history takes in the samples from asNew, so
        // later concealment and noise learning build on those.
        ZOVORDTMFFIX_DAVU_generateSignal(&pDsp->tone, pDsp->event, pDsp->eventVolume, psOut, pDsp->fs,
                                         pDsp->samplesPerCall);
    }
    TakeIn(rStep);
    // 2 means that the output is written. 0 means that the samples were taken in but do not yet
    // make up 10 ms, and a second pass must add to them.
    return bComplete ? 2 : 0;
}
}  // namespace

extern "C"
{
    int32_t ZOVORDSP_DecodeBound(int16_t sCodecId, const uint8_t* puPayload, int16_t sLength)
    {
        if (sLength <= 0)
        {
            return 0;
        }
        switch (sCodecId)
        {
        case ZOVOR_CODEC_PCMU:
        case ZOVOR_CODEC_PCMA: return sLength;
        case ZOVOR_CODEC_G722: return 2 * (int32_t)sLength;
        case ZOVOR_CODEC_VO711U:
        case ZOVOR_CODEC_VO711A: return 320;  // up to four 10 ms blocks of the previous packet
        case ZOVOR_CODEC_ZPCMWB:
        case ZOVOR_CODEC_ZUDILC: return 640;  // up to four 160-sample blocks
        case ZOVOR_CODEC_ZUDI: return 960;    // one 60 ms packet
        // 80 samples per started 10 bytes: 22 bytes give (22 + 9) / 10 = 3 frames, 240 samples.
        case ZOVOR_CODEC_G729: return 80 * (((int32_t)sLength + 9) / 10);
        case ZOVOR_CODEC_AMR: (void)puPayload; return 3 * 160;  // the decoder takes at most three frames of a payload
        // Other codecs are assumed to fill the whole limit, so DecodePayloads accepts such a
        // payload only while no samples are stored yet.
        default: return ZOVOR_DSP_MAX_DECODED;
        }
    }

    int ZOVORDSP_DAVU_RecOut(ZOVOR_DSP_t* pDsp, ZOVOR_MCU_t* pMcu, int16_t* psOut, int16_t* psLen)
    {
        // Tested first because the steps below read the record without checking it.
        if (pDsp->masterSlave == nullptr)
        {
            ZeroOutput(pDsp, psOut, psLen);
            return -1007;
        }
        static_assert(sizeof(ZOVOR_DspStatus_t) == 12, "status layout");
        // Carries the status to the control unit and its message back. Payloads are read from it
        // throughout the step, so it must stay unchanged after the parse.
        int16_t asShared[ZOVOR_MESSAGE_W16];
        SStep rStep{};
        rStep.pDsp = pDsp;
        rStep.pMcu = pMcu;
        rStep.psMessage = asShared;

        // The slave is aligned before the status is written, so the reported sample count matches
        // the position it will play from.
        AlignSlave(pDsp);
        WriteStatus(pDsp, asShared);
        const int iMcu = ZOVORMCU_DSP_dsp2mcu_interrupt(pMcu, asShared, ZOVOR_MESSAGE_W16);
        if (iMcu < 0 || ZOVORMCU_MessageParse(asShared, ZOVOR_MESSAGE_W16, &rStep.message) != 0)
        {
            // Without a usable message the step still conceals a block, so there is output to play
            // along with the error.
            rStep.uInstruction = ZOVOR_OP_ERROR;
            rStep.result = iMcu < 0 ? iMcu : -ZOVOR_ERR_UNKNOWN_INSTRUCTION;
        }
        else
        {
            rStep.uInstruction = rStep.message.instruction;
        }
        if (pDsp->masterSlave->role == 1)
        {
            // Published after WriteStatus, which clears the master's record.
            pDsp->masterSlave->instruction = (int16_t)(rStep.uInstruction & ZOVOR_OP_MASK);
        }
        ReadMessage(rStep);

        int iPass = Pass(rStep, psOut, true);
        if (iPass == 0)
        {
            // The first pass fell short of 10 ms. Its samples are already in the history, and
            // expansions are appended after them.
            rStep.uInstruction = ZOVOR_OP_EXPAND;
            iPass = Pass(rStep, psOut, false);
            if (iPass == 0)
            {
                ZeroOutput(pDsp, psOut, psLen);
                return -ZOVOR_ERR_NO_FRAME;
            }
        }
        if (iPass == -ZOVOR_ERR_REINITIALISED_IN_DECODER)
        {
            *psLen = 0;
            // Returns without touching the instance or the output, since the state has been set up
            // anew inside the decoder call.
            return iPass;
        }
        if (iPass == kResultStop || iPass < 0)
        {
            ZeroOutput(pDsp, psOut, psLen);
            // An error noted earlier in the step, such as an unknown instruction, takes precedence
            // over the general "too long" code.
            return iPass == kResultStop ? (rStep.result != 0 ? rStep.result : -ZOVOR_ERR_DECODED_TOO_LONG) : iPass;
        }
        const int16_t sSpc = pDsp->samplesPerCall;
        // The position moves only now, after TakeIn has shifted it along with the new samples.
        pDsp->curPosition += sSpc;
        if (pDsp->lastMode == ZOVOR_MODE_EXPAND || pDsp->lastMode == ZOVOR_MODE_CNG_SID)
        {
            // Concealment and comfort noise leave endTimestamp alone, so the played time is
            // counted directly.
            pDsp->playedTimestamp += (uint32_t)sSpc;
        }
        else
        {
            const uint32_t uPlayed = pDsp->endTimestamp - (uint32_t)Unplayed(pDsp);
            // The signed difference keeps the comparison right when the 32-bit time stamp wraps,
            // and the played time never steps back here.
            if ((int32_t)(uPlayed - pDsp->playedTimestamp) > 0)
            {
                pDsp->playedTimestamp = uPlayed;
            }
        }
        if (!rStep.message.hasEvent)
        {
            // A message without an event ends the tone, so the next event starts its oscillators
            // afresh.
            pDsp->tone.restart = 1;
            pDsp->eventPlaying = 0;
        }
        *psLen = sSpc;
        return rStep.result;
    }
}
