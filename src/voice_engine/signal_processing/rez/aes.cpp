// Echo suppressor: far-end energy history, the attenuation level per 2 ms sub-block, and the
// output faded towards comfort noise.
#include "voice_engine/signal_processing/rez/aes.h"

#include "voice_engine/signal_processing/common/resampler.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"
#include "voice_engine/signal_processing/rez/aes_core.h"

#include <new>
#include <string.h>

#include <algorithm>

using namespace spl;

namespace
{
constexpr int kSub = 16;  // narrowband samples per sub-block
// Ten milliseconds at 8 kHz, or five sub-blocks of kSub. A wideband call carries twice as many
// samples.
constexpr int kBlock = 80;

// Every far-history position is brought into 0 .. 999, whatever arithmetic led to it.
int16_t HistoryPos(int32_t i)
{
    // The C++ remainder keeps the sign of the dividend: with 1000 positions, -3 stays -3 here and
    // the next line turns it into 997.
    i %= kAesHistory;
    return (int16_t)(i < 0 ? i + kAesHistory : i);
}

// Undoes the scale that the energy call reports and divides by 128 in the same shift, so that loud
// and quiet sub-blocks share one unit. The fixed thresholds further down, such as 16000 and
// 400000, are in this unit, summed over five sub-blocks.
int32_t SubBlockEnergy(const int16_t* psX)
{
    int32_t iScale = 0;
    const int32_t iEnergy = SPLIBFIX_DAVU_energy(psX, kSub, &iScale);
    return ShiftLeft32(iEnergy, iScale - 7);
}

// Folds a block minimum into a history of minima over five blocks per entry.
void FoldMinimum(int32_t* piHistory, int16_t* psIndex, int16_t* psCount, int32_t iValue)
{
    // A count of 0 means the entry still holds a minimum from the last trip round the ring, so the
    // first value replaces it whatever its size. The next four can only lower it.
    int32_t& rEntry = piHistory[*psIndex];
    rEntry = *psCount == 0 || iValue < rEntry ? iValue : rEntry;
    if (++*psCount == 5)
    {
        *psCount = 0;
        *psIndex = (int16_t)((*psIndex + 1) % kAesMinima);
    }
}

// Moves the noise level towards iC by 1/64 a block, or by 1/8 once the level is at least four
// times iC, so it climbs slowly through speech and drops quickly afterwards. Level 400 with iC
// 1600 gives 418; level 8000 with iC 1000 gives 7125.
void UpdateNoise(int32_t* piLevel, int32_t iC)
{
    const int64_t lLevel = *piLevel;
    *piLevel = lLevel < 4 * (int64_t)iC ? Sat32((iC + 63 * lLevel) / 64) : Sat32((iC + 7 * lLevel) / 8);
}

// Second-order recursive high-pass filter with coefficients in Q12, run in place. psState carries
// the last two inputs and the last two outputs from block to block, each output as a 16-bit sample
// (h) plus the bits below it (l), which gives the feedback more precision than the samples have.
void Prefilter(int16_t* psState, int16_t* psX, int n)
{
    int16_t& x1 = psState[0];
    int16_t& x2 = psState[1];
    int16_t& h1 = psState[2];
    int16_t& l1 = psState[3];
    int16_t& h2 = psState[4];
    int16_t& l2 = psState[5];
    for (int i = 0; i < n; ++i)
    {
        const int16_t x = psX[i];
        int32_t t = SPLIBFIX_DAVU_l_add_sat(SPLIBFIX_DAVU_l_add_sat(-3733 * h2, (-3733 * l2) >> 16),
                                            SPLIBFIX_DAVU_l_add_sat(7807 * h1, (7807 * l1) >> 16));
        // The input weights 3798, -7596 and 3798 add up to zero, so a constant offset is
        // cancelled. Even at full scale the sum stays near 498 million, well inside 32 bits.
        t = SPLIBFIX_DAVU_l_add_sat(t, 3798 * x2 + 3798 * x - 7596 * x1);
        t = SPLIBFIX_DAVU_l_add_sat(t, 2048);
        const int16_t y = t < -0x8000000 ? (int16_t)-32768 : Sat16(t >> 12);
        x2 = x1;
        x1 = x;
        h2 = h1;
        l2 = l1;
        h1 = y;
        // Keeps the twelve bits that the shift by 12 dropped, moved up by four to fill 16 bits;
        // the >> 16 in the feedback terms expects that position.
        l1 = Low16(MulWrap32(t, 16));
        psX[i] = y;
    }
}

// Reads sEchoMode and sMaxAttenuate, so both must be set first. The targets are indexed by state:
// 0 passes the near end, 1 suppresses it and 2 lies between. A ramp of 2048 removes the near
// signal fully; with sMaxAttenuate 28 in echo mode 2 the target is 1792, which leaves an eighth of
// it.
void InitTransition(AESFIX_DAVU_inst* p)
{
    p->sHold = 0;
    p->sHoldLow = 375;
    p->sHoldHigh = 625;
    p->sFarAttenuation = 0;
    p->sLastState = 0;
    memset(p->asSubState, 0, sizeof(p->asSubState));
    p->asTargetRamp[0] = 0;
    p->asTargetRamp[1] = (int16_t)(p->sEchoMode == 2 ? p->sMaxAttenuate * 64 : 2048);
    p->asTargetRamp[2] = 1280;
    p->asFarTarget[0] = 512;
    p->asFarTarget[1] = 0;
    p->asFarTarget[2] = 512;
}

// Takes the delay in use as the last average, so sDelayInUse must already hold its new value when
// this is called.
void RestartDelayCheck(AESFIX_DAVU_inst* p)
{
    p->iGapSum = 0;
    p->iGapCount = 0;
    p->iLastAverageGap = p->sDelayInUse;
    p->iStableWindows = 0;
}

// Puts the write position the delay ahead of the read position.
void AlignWrite(AESFIX_DAVU_inst* p)
{
    // With the read position at 950 and a delay of 100, the write position becomes 50 and its wrap
    // count one more than the reader's. The two Advance functions need that count to tell which
    // position is ahead.
    const int32_t iWrite = p->sRead + p->sDelayInUse;
    p->sWrite = HistoryPos(iWrite);
    p->iWriteWraps = p->iReadWraps + (iWrite >= kAesHistory ? 1 : 0);
}

// Checks every 512 sub-blocks that the write-read gap is steady; realigns after five steady windows
// that are well above the delay. True when it realigned.
bool CheckGap(AESFIX_DAVU_inst* p)
{
    int32_t iGap = p->sWrite - p->sRead;
    iGap = iGap < 0 ? iGap + kAesHistory : iGap;
    p->sGap = (int16_t)iGap;
    p->iGapSum += iGap;
    if (++p->iGapCount < 512)
    {
        return false;
    }
    // The shift divides by the 512 sub-blocks of the window, about one second of far signal.
    const int32_t iAverage = p->iGapSum >> 9;
    const int32_t iDiff = iAverage - p->iLastAverageGap;
    p->iGapSum = 0;
    p->iGapCount = 0;
    p->iLastAverageGap = iAverage;
    // The first window after a restart is compared with the delay itself, and an average above
    // twice the delay and at least 51 differs from it by more than 10. That window therefore never
    // counts, and a realignment takes at least six windows, about 6 seconds.
    if ((iDiff < 0 ? -iDiff : iDiff) < 10 && iAverage > 2 * p->sDelayInUse && iAverage >= 51)
    {
        if (++p->iStableWindows >= 5)
        {
            // The write position must move before the check restarts. Returning true tells the
            // caller not to advance it, so the next far sum lands exactly the delay ahead of the
            // reader.
            AlignWrite(p);
            RestartDelayCheck(p);
            p->sRealigned++;
            return true;
        }
        return false;
    }
    p->iStableWindows = 0;
    return false;
}

// Moves the far writer on by one unless that would bring it within two entries of a reader it has
// lapped. On a stall the next far sum overwrites the same entry: with the reader at 10 and the
// writer at 8, the writer stays at 8.
void AdvanceWrite(AESFIX_DAVU_inst* p)
{
    const int32_t iNext = p->sWrite + 1;
    if (p->iWriteWraps > p->iReadWraps && p->sRead - iNext < 2)
    {
        p->iWriteStalls += p->iWriteStalls < kMax32 ? 1 : 0;
        return;
    }
    if (iNext >= kAesHistory)
    {
        p->sWrite = 0;
        p->iWriteWraps++;
    }
    else
    {
        p->sWrite = (int16_t)iNext;
    }
}

// Counterpart of AdvanceWrite, run once per near sub-block. The reader waits when the writer is
// not far enough ahead, so far and near calls may come unevenly without the reader passing data
// not yet written.
void AdvanceRead(AESFIX_DAVU_inst* p)
{
    const int32_t iNext = p->sRead + 1;
    const bool bEqualWraps = p->iWriteWraps <= p->iReadWraps;
    // On the same lap the writer must stay at least two ahead of the new read position: writer 20
    // and reader 18 stall. One lap apart, the reader may not wrap onto a writer that stands at 0.
    if ((bEqualWraps && p->sWrite - iNext < 2) || (!bEqualWraps && iNext >= kAesHistory && p->sWrite == 0))
    {
        p->iReadStalls += p->iReadStalls < kMax32 ? 1 : 0;
        return;
    }
    if (iNext >= kAesHistory)
    {
        p->sRead = 0;
        p->iReadWraps++;
    }
    else
    {
        p->sRead = (int16_t)iNext;
    }
}

// The far sum expected at the echo: the largest near the read position.
int32_t ExpectedFar(const AESFIX_DAVU_inst* p)
{
    const int32_t iRead = p->sRead, iWrite = p->sWrite;
    // The window runs from five entries behind the read position to twelve ahead, which absorbs an
    // error in the delay of about 10 ms one way and 24 ms the other.
    int32_t iFirst = iRead >= 5 ? iRead - 5 : 0;
    int32_t iLast;
    if (iWrite > iRead)
    {
        // Entries from the write position on are old, so the window ends just before it.
        iLast = iWrite - 1;
        iLast = iLast > iFirst + 17 ? iFirst + 17 : iLast;
    }
    else if (kAesHistory + iWrite - iRead >= 100)
    {
        // The writer has wrapped and is at least 100 entries ahead: the single entry at the read
        // position is used instead of a maximum.
        return p->aiFarHistory[HistoryPos(iRead)];
    }
    else
    {
        // The window stops at the end of the buffer and does not wrap: with the reader at 995 and
        // the writer at 20, it covers 990 to 999.
        iLast = iRead + 12 > kAesHistory - 1 ? kAesHistory - 1 : iRead + 12;
    }
    int32_t iMax = p->aiFarHistory[HistoryPos(iFirst)];
    for (int32_t i = iFirst + 1; i <= iLast; ++i)
    {
        iMax = p->aiFarHistory[HistoryPos(i)] > iMax ? p->aiFarHistory[HistoryPos(i)] : iMax;
    }
    return iMax;
}

// How far above the echo the coupling predicts a near sum shows a near talker.
constexpr int64_t kAesNearOverEcho = 16;

// Attenuation levels stay within 0 to 80; this and Rise hold the two ends.
int16_t Fall(int16_t a, int iBy)
{
    return (int16_t)(a - iBy < 0 ? 0 : a - iBy);
}

int16_t Rise(int16_t a, int iBy)
{
    return (int16_t)(a + iBy > 80 ? 80 : a + iBy);
}

// One sub-block's attenuation step from the far sum u at the echo, the far and near maxima over
// the last 50 sub-blocks and the near sum E.
int16_t Attenuation(const AESFIX_DAVU_inst* p, int64_t u, int64_t Fm, int64_t Nm, int64_t E)
{
    // The rules are tried in order and the first that fits decides: two that release for a near
    // talker, then a loud far end that raises the level, then a far end lately loud that holds it,
    // then slow release. The level drives uSuppress, which switches on at 80 and off at 0.
    int16_t a = p->sLevel;
    const int64_t Nf = p->iFarNoise, Nn = p->iNearNoise;
    if (p->sEchoMode != 1 && (Fm < Nm / 16 || u < Nm / 1024) && (32 * Nn < E || E > 400000))
    {
        // The weaker the far end beside the near sum, the faster the release. With E at 64000, u
        // below 1000 falls by 4, u below 2000 by 3 and anything else by 1.
        return Fall(a, u < E / 64 ? 4 : (u < E / 32 ? 3 : 1));
    }
    // The far end's rules below take a loud far end for echo at the microphone. Where the coupling
    // learnt keeps that echo under the near end's noise, or far under the near sum, there is no
    // echo to suppress but a near talker, who must not be cut.
    const int64_t lEcho = (p->lCoupling * (u > Fm ? u : Fm)) >> 24;
    // With a coupling of a quarter and a far maximum of 40000, the predicted echo is 10000, so the
    // near sum must exceed 160000, and 32 times its noise, to count as a talker here.
    if (lEcho <= Nn || (32 * Nn < E && E > kAesNearOverEcho * lEcho))
    {
        return Fall(a, lEcho < E / 64 ? 4 : (lEcho < E / 32 ? 3 : 1));
    }
    if (u > 32 * Nf && u > 16000)
    {
        // In echo mode 1 a very loud far end adds 20 before the usual step. When it is also above
        // 128 times the far noise, the level goes 0, 28, 56, 80 in three sub-blocks, or 6 ms.
        if (u > 1200000 && p->sEchoMode == 1)
        {
            a = Rise(a, 20);
        }
        // Steps of 8 take the level from 0 to 80 in ten sub-blocks, 20 ms.
        if (u > 400000 && u > 128 * Nf)
        {
            return a < 72 ? (int16_t)(a + 8) : (int16_t)80;
        }
        if (u > 64 * Nf)
        {
            return a < 76 ? (int16_t)(a + 4) : (int16_t)80;
        }
        if (p->uSuppress == 1)
        {
            return Rise(a, 1);
        }
        if (a < 60)
        {
            return (int16_t)(a + 1);
        }
        // Echo mode 1 stops at 60 for a moderately loud far end, short of the 80 that would switch
        // suppression on; the other modes go on climbing.
        return p->sEchoMode != 1 ? Rise(a, 1) : a;
    }
    // The far sum at the echo has dropped but was loud within the recent window: suppression that
    // is on is kept on through the gap, and otherwise the level waits.
    if (Fm > 32 * Nf && Fm > 16000)
    {
        return p->uSuppress == 1 ? Rise(a, 1) : a;
    }
    const int64_t M = u > Fm ? u : Fm;
    if (M < Nm / 4 && 32 * Nn < E)
    {
        return Fall(a, Fm < E / 128 ? 4 : (Fm < E / 64 ? 3 : 1));
    }
    // The far end is close to its noise or very quiet, so the level drains by 1 per sub-block: 160
    // ms from 80 to 0.
    if (M < 3 * Nf || Fm < 4080)
    {
        return Fall(a, 1);
    }
    return a;
}

// Tracks the near-to-far ratio in Q24, where 1 << 24 means equally loud. It falls by 1/256 but
// rises by 1/1024, so it settles where about one ratio in five lies below it, and loud near speech
// lifts it slowly.
void LearnCoupling(AESFIX_DAVU_inst* p, int64_t u, int64_t E)
{
    // At this lowest value the upward step, a shift by 10, is still 1. Any lower and it would be
    // 0, and the coupling could not rise again.
    constexpr int64_t kLowest = 1 << 10;
    constexpr int64_t kHighest = 1LL << 28;
    // Learns from a far end well above its noise; the second limit also keeps the division below
    // from dividing by zero.
    if (u <= 32 * (int64_t)p->iFarNoise || u <= 16000)
    {
        return;
    }
    if ((E << 24) / u < p->lCoupling)
    {
        p->lCoupling = std::max(kLowest, p->lCoupling - (p->lCoupling >> 8));
    }
    else
    {
        p->lCoupling = std::min(kHighest, p->lCoupling + (p->lCoupling >> 10));
    }
}

// Double talk: the near end louder than the echo the far end predicts, by more than the far end's
// echo alone strays from it. The rules above would take the loud far end for echo and cut the
// near talker with it; while double talk holds the attenuation level and its transitions wait,
// and the near signal passes. The coupling is learnt only outside double talk, where the near sum
// is no more than echo could make it.
bool DoubleTalk(AESFIX_DAVU_inst* p, int64_t u, int64_t E)
{
    // 100 sub-blocks, 200 ms, that double talk lasts after the last sub-block that showed it.
    constexpr int16_t kHold = 100;
    p->lTalkNear += (E - p->lTalkNear) >> 5;
    p->lTalkFar += (u - p->lTalkFar) >> 5;
    const int64_t lFar = p->lTalkFar;
    bool bTalk = false;
    if (lFar > 32 * (int64_t)p->iFarNoise && lFar > 16000)
    {
        // With a mean far sum of 64000 and a coupling of a quarter, the echo is put at 16000. A
        // near mean above 40000 is then a talker, and one of 64000 or more no longer teaches the
        // coupling.
        const int64_t lEcho = (p->lTalkCoupling * lFar) >> 24;
        bTalk = 2 * p->lTalkNear > 5 * lEcho && E > 32 * (int64_t)p->iNearNoise;
        // The hold tested here is still the one left by the previous sub-block, since it is
        // renewed further down.
        if (p->sTalkHold == 0 && p->lTalkNear < 4 * lEcho)
        {
            const int64_t lStep = p->lTalkCoupling >> 10;
            p->lTalkCoupling = p->lTalkNear > lEcho ? std::min<int64_t>(1LL << 28, p->lTalkCoupling + lStep)
                                                    : std::max<int64_t>(1 << 10, p->lTalkCoupling - lStep);
        }
    }
    p->sTalkHold = bTalk ? kHold : (int16_t)(p->sTalkHold > 0 ? p->sTalkHold - 1 : 0);
    return p->sTalkHold > 0;
}

// Transition mode 1: a hold state machine over the attenuation level.
void TransitionStep(AESFIX_DAVU_inst* p)
{
    // State 0 passes and state 1 suppresses, and every change between them goes through state 2.
    // There sHold counts up at level 80 and down at level 0 until it meets one of the two limits.
    const int16_t a = p->sLevel;
    // At levels in between, the limits grow by one. In states 0 and 1 this offsets the shrinking
    // below; in state 2 it makes the decision take longer.
    if (a > 0 && a < 80)
    {
        p->sHoldLow = (int16_t)(p->sHoldLow < 375 ? p->sHoldLow + 1 : 375);
        p->sHoldHigh = (int16_t)(p->sHoldHigh < 625 ? p->sHoldHigh + 1 : 625);
    }
    switch (p->sLastState)
    {
    case 0:
        // The longer the near end has been passed, the shorter the wait in state 2: after about a
        // second at level 0 the upper limit has gone from 625 sub-blocks to 100, so 200 ms at
        // level 80 is enough to suppress.
        p->sHoldLow = (int16_t)(p->sHoldLow > 100 ? p->sHoldLow - 1 : 100);
        p->sHoldHigh = (int16_t)(p->sHoldHigh > 100 ? p->sHoldHigh - 1 : 100);
        if (a == 80)
        {
            p->sLastState = 2;
            p->sHold = 0;
        }
        break;
    case 2:
        p->sHold = (int16_t)(p->sHold + (a == 80 ? 1 : (a == 0 ? -1 : 0)));
        if (p->sHold <= -p->sHoldLow || p->sHold >= p->sHoldHigh)
        {
            // Both limits return to their longest values, 750 ms and 1.25 s, as state 2 is left.
            p->sLastState = p->sHold >= p->sHoldHigh ? 1 : 0;
            p->sHoldLow = 375;
            p->sHoldHigh = 625;
        }
        break;
    default:
        p->sHoldLow = (int16_t)(p->sHoldLow > 50 ? p->sHoldLow - 1 : 50);
        p->sHoldHigh = (int16_t)(p->sHoldHigh > 100 ? p->sHoldHigh - 1 : 100);
        if (a == 0)
        {
            p->sLastState = 2;
            p->sHold = 0;
        }
        break;
    }
}

// Per sub-block decisions; returns true when all five sub-blocks were quiet.
bool NearSubBlocks(AESFIX_DAVU_inst* p, const int16_t* psNear, int32_t* piMinE)
{
    bool bAllQuiet = true;
    *piMinE = 0x7fffffff;
    for (int s = 0; s < kAesSubBlocks; ++s)
    {
        const int32_t iEnergy = SubBlockEnergy(psNear + s * kSub);
        // Running sum over the last five sub-blocks: the new energy goes in and the one it
        // replaces in the ring comes out, so the sum must be updated before the ring entry is
        // overwritten.
        p->iNearSum = AddWrap32(p->iNearSum, SubWrap32(iEnergy, p->aiNearRing[p->sNearRingPos]));
        p->aiNearRing[p->sNearRingPos] = iEnergy;
        p->sNearRingPos = (int16_t)((p->sNearRingPos + 1) % kAesSubBlocks);
        const int32_t E = p->iNearSum;
        *piMinE = E < *piMinE ? E : *piMinE;
        p->aiFarAtDelay[p->sFarAtDelayPos] = p->aiFarHistory[HistoryPos(p->sRead)];
        p->sFarAtDelayPos = (int16_t)((p->sFarAtDelayPos + 1) % kAesRecent);
        p->aiNearRecent[p->sNearRecentPos] = E;
        p->sNearRecentPos = (int16_t)((p->sNearRecentPos + 1) % kAesRecent);

        const int32_t Fm = SPLIBFIX_DAVU_w32maxValue(p->aiFarAtDelay, kAesRecent),
                      Nm = SPLIBFIX_DAVU_w32maxValue(p->aiNearRecent, kAesRecent);
        const int32_t u = ExpectedFar(p);
        // Runs on every sub-block, before the level moves, because its averages and hold must keep
        // time even when nothing is suppressed.
        const bool bTalk = DoubleTalk(p, u, E);
        p->asSubTalk[s] = bTalk ? 1 : 0;
        if (!bTalk)
        {
            p->sLevel = Attenuation(p, u, Fm, Nm, E);
        }
        // Comes after the level step, so a sub-block is judged by the coupling learnt before it.
        LearnCoupling(p, u, E);
        // Between 0 and 80 the former choice stands, so a level that wavers does not switch the
        // suppression back and forth.
        p->uSuppress = p->sLevel == 80 ? 1 : (p->sLevel == 0 ? 0 : p->uSuppress);
        if (p->uTransitionMode == 1)
        {
            if (!bTalk)
            {
                TransitionStep(p);
            }
            // Double talk reports state 0 to the output and to the far-end gain, while sLastState
            // keeps its place for when the talker stops.
            p->asSubState[s] = bTalk ? 0 : p->sLastState;
        }
        p->asSubFlag[s] = bTalk ? 0 : (int16_t)p->uSuppress;
        // One sub-block at twice the noise or more, or with suppression on, keeps the whole block
        // out of the comfort noise estimate.
        bAllQuiet = bAllQuiet && (int64_t)E < 2 * (int64_t)p->iNearNoise && p->uSuppress == 0;
        AdvanceRead(p);
    }
    return bAllQuiet;
}

// With noise disabled the buffer is zeroed, so the output fades to silence instead.
void MakeNoise(AESFIX_DAVU_inst* p, int16_t* psNoise, int n)
{
    if (p->sNoiseEnable)
    {
        AesNoiseSynthesis(&p->cng, psNoise, n);
    }
    else
    {
        memset(psNoise, 0, sizeof(int16_t) * size_t(n));
    }
}

void OutputMode0(AESFIX_DAVU_inst* p, const int16_t* psNear, int16_t* psOut, int L)
{
    int16_t asNoise[160];
    // If the last sub-block is to be suppressed, the whole block is, so the fade starts up to four
    // sub-blocks ahead of the decision.
    const bool bWhole = p->asSubFlag[kAesSubBlocks - 1] == 1;
    if (bWhole)
    {
        p->uSuppress = 1;
        MakeNoise(p, asNoise, kAesSubBlocks * L);
    }
    for (int s = 0; s < kAesSubBlocks; ++s)
    {
        const int16_t* psIn = psNear + s * L;
        const int16_t* psNoise = asNoise + s * L;
        int16_t* psDst = psOut + s * L;
        if (!bWhole)
        {
            // The flag of the last sub-block remains in uSuppress after the loop, and the next
            // block's level rules start from it.
            p->uSuppress = (uint16_t)p->asSubFlag[s];
            MakeNoise(p, asNoise + s * L, L);
        }
        if (!p->sSuppressEnable || (p->uSuppress == 0 && p->sRamp == 0))
        {
            // memmove allows the output to be the near buffer itself.
            memmove(psDst, psIn, sizeof(int16_t) * size_t(L));
            continue;
        }
        // The ramp counts in 32nds and moves one step per sample: 32 is noise alone, while 28 in
        // echo mode 2 leaves an eighth of the near signal.
        const int16_t sTop = (int16_t)(p->uSuppress == 1 && p->sEchoMode == 2 ? p->sMaxAttenuate : 32);
        for (int i = 0; i < L; ++i)
        {
            if (p->uSuppress == 0)
            {
                p->sRamp = (int16_t)(p->sRamp > 0 ? p->sRamp - 1 : 0);
            }
            else if (p->sRamp < sTop)
            {
                p->sRamp++;
            }
            psDst[i] =
                p->sRamp == 32 ? psNoise[i] : (int16_t)((psIn[i] * (32 - p->sRamp) + psNoise[i] * p->sRamp) >> 5);
        }
    }
}

void OutputMode1(AESFIX_DAVU_inst* p, const int16_t* psNear, int16_t* psOut, int L)
{
    int16_t asNoise[160];
    const bool bWhole = p->asSubState[kAesSubBlocks - 1] != 0;
    if (bWhole)
    {
        MakeNoise(p, asNoise, kAesSubBlocks * L);
    }
    for (int s = 0; s < kAesSubBlocks; ++s)
    {
        const int16_t* psIn = psNear + s * L;
        int16_t* psDst = psOut + s * L;
        const int iState = p->asSubState[s];
        if (!p->sSuppressEnable || (iState == 0 && p->sRamp <= 0))
        {
            memmove(psDst, psIn, sizeof(int16_t) * size_t(L));
            continue;
        }
        if (!bWhole)
        {
            MakeNoise(p, asNoise + s * L, L);
        }
        // The ramp counts in 2048ths here. Without a talker it moves by 1 per sample, so a full
        // swing takes 256 ms at 8 kHz and 128 ms at 16 kHz.
        const int16_t sTarget = p->asTargetRamp[iState];
        const int32_t iNoiseTop = p->asTargetRamp[2];
        // A near talker comes back within 4 ms, not a whole ramp's 2048 samples; after the talker
        // the suppression returns as fast to where it was.
        const int iStep = p->asSubTalk[s] || p->uTalkReturn ? 64 : 1;
        // Set during talk and kept afterwards, so the fast step lasts until the ramp has reached
        // its target again.
        p->uTalkReturn = p->asSubTalk[s] ? 1 : p->uTalkReturn;
        for (int i = 0; i < L; ++i)
        {
            // Within one step of the target the ramp lands on it exactly, so steps of 64 do not
            // overshoot.
            p->sRamp =
                (int16_t)(sTarget - p->sRamp > iStep ? p->sRamp + iStep
                                                     : (p->sRamp - sTarget > iStep ? p->sRamp - iStep : sTarget));
            p->uTalkReturn = p->sRamp == sTarget && !p->asSubTalk[s] ? 0 : p->uTalkReturn;
            // Noise rises with the ramp only up to the state 2 target: at ramp 2048 the near
            // weight is 0 and the noise weight 1280, or 0.625.
            const int32_t iNoiseGain = p->sRamp < iNoiseTop ? p->sRamp : iNoiseTop;
            psDst[i] = Sat16((psIn[i] * (2048 - p->sRamp) + iNoiseGain * asNoise[s * L + i]) >> 11);
        }
    }
}

// Halves 160 wideband samples to 80. The filter state must belong to one signal, so far and near
// each keep their own.
int16_t Downsample(const int16_t* psIn, int16_t* psOut, int32_t* piState)
{
    int32_t aiScratch[160];
    DAVU_downsampling2_fast(psIn, 160, psOut, aiScratch, piState);
    return 0;
}

// Gives the instance to the two block functions once init has set sInitialised to 1, and null
// otherwise.
AESFIX_DAVU_inst* ReadyInstance(AESFIX_DAVU_inst** pp)
{
    return pp == nullptr || *pp == nullptr || (*pp)->sInitialised != 1 ? nullptr : *pp;
}
}  // namespace

extern "C"
{
    // Allocates the instance; init must follow before the block functions accept it.
    int16_t AESFIX_DAVU_API_create(AESFIX_DAVU_inst** ppInst)
    {
        if (ppInst == nullptr)
        {
            return -1;
        }
        *ppInst = new (std::nothrow) AESFIX_DAVU_inst();
        return *ppInst == nullptr ? -1 : 0;
    }

    int16_t AESFIX_DAVU_API_free(AESFIX_DAVU_inst** ppInst)
    {
        if (ppInst == nullptr)
        {
            return -1;
        }
        // Deleting null does nothing, and the pointer is cleared afterwards, so freeing twice
        // through the same pointer returns 0 again.
        delete *ppInst;
        *ppInst = nullptr;
        return 0;
    }

    int16_t AESFIX_DAVU_API_init(AESFIX_DAVU_inst** ppInst, int16_t sDelayMs, int16_t sEchoMode,
                                 int16_t sTransitionMode, int16_t sPreFilter)
    {
        if (ppInst == nullptr || *ppInst == nullptr)
        {
            return -1;
        }
        AESFIX_DAVU_inst* p = *ppInst;
        // Clears all state, so init can also restart a running instance.
        memset(p, 0, sizeof(*p));
        // A parameter out of range is replaced and reported as a warning, and the instance still
        // works. If several are wrong, the last one checked is returned.
        int16_t sResult = 0;
        int32_t iSub = sDelayMs / 2;
        if (sDelayMs < 10)
        {
            iSub = 5;
            sResult = AESFIX_DAVU_W_DELAY_LOW;
        }
        else if (sDelayMs > 200)
        {
            iSub = 100;
            sResult = AESFIX_DAVU_W_DELAY_HIGH;
        }
        if (sEchoMode < 0 || sEchoMode > 2)
        {
            sEchoMode = 0;
            sResult = AESFIX_DAVU_W_ECHO_MODE;
        }
        if (sTransitionMode != 0 && sTransitionMode != 1)
        {
            sTransitionMode = 0;
            sResult = AESFIX_DAVU_W_TRANSITION;
        }
        if (sPreFilter != 0 && sPreFilter != 1)
        {
            sPreFilter = 0;
            sResult = AESFIX_DAVU_W_PREFILTER;
        }
        p->sInitialised = 1;
        p->sNoiseEnable = 1;
        p->sSuppressEnable = 1;
        p->uPreFilter = (uint16_t)sPreFilter;
        p->sEchoMode = sEchoMode;
        p->uTransitionMode = (uint16_t)sTransitionMode;
        // The smoother in the near call settles at 128 times the delay in ms, so it starts there.
        // Shifted right by 8 this gives sub-blocks: 100 ms is 12800, or 50.
        p->iDelaySmoothed = 128 * (int32_t)sDelayMs;
        p->sDelaySub = (int16_t)iSub;
        p->sDelayInUse = (int16_t)iSub;
        p->sWrite = p->sDelayInUse;
        // Zeroed histories would hold the minimum at 0 until each entry had been written.
        for (int i = 0; i < kAesMinima; ++i)
        {
            p->aiFarMin[i] = 1600;
            p->aiNearMin[i] = 1600;
        }
        p->iFarNoise = 400;
        p->iNearNoise = 400;
        // Until learnt, the echo is taken as loud as the far end.
        p->lCoupling = 1 << 24;
        p->lTalkNear = 0;
        p->lTalkFar = 0;
        p->lTalkCoupling = 1 << 24;
        p->sTalkHold = 0;
        p->uTalkReturn = 0;
        memset(p->asSubTalk, 0, sizeof(p->asSubTalk));
        // The energy rings start empty, so this 400 stays in the running sums as an offset, and
        // digital silence reads 400 rather than 0.
        p->iFarSum = 400;
        p->iNearSum = 400;
        RestartDelayCheck(p);
        AesNoiseInit(&p->cng);
        // Must be set before InitTransition, which derives a ramp target from it.
        p->sMaxAttenuate = 28;
        InitTransition(p);
        return sResult;
    }

    int16_t AESFIX_DAVU_API_control(AESFIX_DAVU_inst** ppInst, const int16_t* psMaxAttenuate)
    {
        AESFIX_DAVU_inst* p = ppInst == nullptr ? nullptr : *ppInst;
        if (p == nullptr || psMaxAttenuate == nullptr || *psMaxAttenuate < 1 || *psMaxAttenuate > 31)
        {
            return -1;
        }
        p->sMaxAttenuate = *psMaxAttenuate;
        if (p->uTransitionMode == 1 && p->sEchoMode == 2)
        {
            p->asTargetRamp[1] = (int16_t)(p->sMaxAttenuate * 64);
            // Keeps the middle state at least 64 below the suppressing one: a setting of 10 gives
            // targets of 640 and 576.
            const int16_t sCap = (int16_t)(p->sMaxAttenuate * 64 - 64);
            p->asTargetRamp[2] = p->asTargetRamp[2] < sCap ? p->asTargetRamp[2] : sCap;
        }
        return 0;
    }

    int16_t AESFIX_DAVU_API_FE(AESFIX_DAVU_inst** ppInst, int16_t* psFar, int16_t sWideband)
    {
        AESFIX_DAVU_inst* p = ReadyInstance(ppInst);
        if (p == nullptr || psFar == nullptr)
        {
            return AESFIX_DAVU_E_NOT_INIT;
        }
        if (sWideband != 0 && sWideband != 1)
        {
            return AESFIX_DAVU_E_PARAM;
        }
        int16_t asNarrow[kBlock];
        const int16_t* psX = psFar;
        if (sWideband == 1)
        {
            Downsample(psFar, asNarrow, p->aiFarDecim);
            psX = asNarrow;
        }
        int32_t iMinSum = 0x7fffffff;
        // Energies are taken before the far signal is attenuated below, so the history describes
        // the far end as it came in.
        for (int s = 0; s < kAesSubBlocks; ++s)
        {
            const int32_t iEnergy = SubBlockEnergy(psX + s * kSub);
            p->iFarSum = AddWrap32(p->iFarSum, SubWrap32(iEnergy, p->aiFarRing[p->sFarRingPos]));
            p->aiFarRing[p->sFarRingPos] = iEnergy;
            p->sFarRingPos = (int16_t)((p->sFarRingPos + 1) % kAesSubBlocks);
            p->aiFarHistory[HistoryPos(p->sWrite)] = p->iFarSum;
            iMinSum = p->iFarSum < iMinSum ? p->iFarSum : iMinSum;
            if (!CheckGap(p))
            {
                AdvanceWrite(p);
            }
        }
        // In state 1 the far end is left at full level, and the loop is skipped once its
        // attenuation has run out. The other states lead to 512, a gain of 0.75, one step per
        // sample.
        if (p->uTransitionMode == 1 && p->sSuppressEnable && (p->sLastState != 1 || p->sFarAttenuation > 0))
        {
            const int16_t sTarget = p->asFarTarget[p->asSubState[kAesSubBlocks - 1]];
            for (int i = 0; i < (sWideband ? 2 : 1) * kBlock; ++i)
            {
                p->sFarAttenuation = (int16_t)(p->sFarAttenuation + (p->sFarAttenuation < sTarget ? 1 : 0) -
                                               (p->sFarAttenuation > sTarget ? 1 : 0));
                psFar[i] = (int16_t)((psFar[i] * (2048 - p->sFarAttenuation)) >> 11);
            }
        }
        FoldMinimum(p->aiFarMin, &p->sFarMinIndex, &p->sFarMinCount, iMinSum);
        // The noise follows the loudest recent far sum at the delay, but no higher than four times
        // the lowest minimum, so speech does not pass for noise.
        int32_t iC = SPLIBFIX_DAVU_w32maxValue(p->aiFarAtDelay, kAesRecent);
        iC = iC > 800000 ? 800000 : iC;
        const int64_t lMin4 = 4 * (int64_t)SPLIBFIX_DAVU_w32minValue(p->aiFarMin, kAesMinima);
        UpdateNoise(&p->iFarNoise, (int32_t)(iC < lMin4 ? iC : lMin4));
        return 0;
    }

    int16_t AESFIX_DAVU_API_NE(AESFIX_DAVU_inst** ppInst, int16_t* psNear, int16_t* psOut, int16_t sWideband,
                               int32_t iDelayMs)
    {
        AESFIX_DAVU_inst* p = ReadyInstance(ppInst);
        if (p == nullptr || psNear == nullptr || psOut == nullptr)
        {
            return AESFIX_DAVU_E_NOT_INIT;
        }
        if (sWideband != 0 && sWideband != 1)
        {
            return AESFIX_DAVU_E_PARAM;
        }
        const int n = sWideband ? 2 * kBlock : kBlock;
        // Filters the caller's near buffer in place, so the output is made from the filtered
        // signal too.
        if (p->uPreFilter)
        {
            Prefilter(p->asPreFilter, psNear, n);
        }
        int16_t asNarrow[kBlock];
        const int16_t* psX = psNear;
        if (sWideband == 1)
        {
            Downsample(psNear, asNarrow, p->aiNearDecim);
            psX = asNarrow;
        }
        // The reported delay, smoothed, moves the far read-out in steps of 10 sub-blocks.
        const int32_t iD = (iDelayMs < 500 ? iDelayMs : 500) + ((p->iDelaySmoothed * 127 + 64) >> 7);
        p->iDelaySmoothed = iD;
        const int32_t iWanted = iD >> 8;
        // The delay moves by 10 sub-blocks per call, and only when the smoothed report is more
        // than 10 away. Starting from 50, reports of a longer delay must bring it to 61 first.
        if (iWanted - p->sDelaySub > 10 || p->sDelaySub - iWanted > 10)
        {
            if (iWanted > p->sDelaySub)
            {
                p->sDelaySub = (int16_t)(p->sDelaySub + 10);
            }
            else if (p->sDelaySub > 10)
            {
                p->sDelaySub = (int16_t)(p->sDelaySub - 10);
            }
            // sDelaySub may run past 100 to follow long reports; the delay in use stays within 5
            // to 100, or 10 to 200 ms.
            p->sDelayInUse = (int16_t)(p->sDelaySub < 5 ? 5 : (p->sDelaySub > 100 ? 100 : p->sDelaySub));
            AlignWrite(p);
            RestartDelayCheck(p);
        }
        int32_t iMinE = 0;
        // Runs before the noise update, so the block is judged against the noise of earlier
        // blocks.
        const bool bQuiet = NearSubBlocks(p, psX, &iMinE);
        FoldMinimum(p->aiNearMin, &p->sNearMinIndex, &p->sNearMinCount, iMinE);
        const int64_t lMin4 = 4 * (int64_t)SPLIBFIX_DAVU_w32minValue(p->aiNearMin, kAesMinima);
        UpdateNoise(&p->iNearNoise, (int32_t)(lMin4 < 160000 ? lMin4 : 160000));
        // Comfort noise is learnt from quiet near blocks alone, at the rate in which it will be
        // played.
        if (bQuiet && p->iNearSum <= 159999)
        {
            AesNoiseEstimate(&p->cng, sWideband ? psNear : psX);
        }
        if (p->uTransitionMode == 1)
        {
            OutputMode1(p, psNear, psOut, n / kAesSubBlocks);
        }
        else
        {
            OutputMode0(p, psNear, psOut, n / kAesSubBlocks);
        }
        return 0;
    }

    int16_t AESFIX_DAVU_API_GetVersion(char* pszBuffer, int16_t sLength)
    {
        static const char s_szVersion[] = "AES\t1.1.3";
        // The text has nine characters, so the buffer must hold at least ten to take the closing
        // zero that the copy includes.
        if (pszBuffer == nullptr || sLength <= (int16_t)(sizeof(s_szVersion) - 1))
        {
            return AESFIX_DAVU_E_PARAM;
        }
        memcpy(pszBuffer, s_szVersion, sizeof(s_szVersion));
        return 0;
    }
}
