// Mobile echo control, outer side: the far-end ring buffer, its level set at startup from the
// reported delay, and the 80-sample frames handed to the core.
#include "voice_engine/signal_processing/rez/aecm.h"

#include "voice_engine/signal_processing/rez/aecm_core.h"

#include <new>
#include <string.h>

namespace
{
int32_t Fill(const AECMOBFIX_DAVU_buf* pBuf)
{
    // Equal positions mean either empty or full, and uWrapped tells which. With capacity 100, read
    // 70, write 20 and the flag set, 50 samples are waiting.
    return pBuf->uWrapped ? pBuf->iCapacity + pBuf->iWrite - pBuf->iRead : pBuf->iWrite - pBuf->iRead;
}

int32_t Limit(int32_t i, int32_t iLow, int32_t iHigh)
{
    return i < iLow ? iLow : (i > iHigh ? iHigh : i);
}

// The code stays until the next failure replaces it; the successful paths here do not reset it.
int16_t AecmFail(AECMOBFIX_DAVU_inst* pInst, int32_t iError)
{
    pInst->iLastError = iError;
    return -1;
}

// Ends the stable-run estimate of the far-buffer level, or the estimate by the 51st block.
void EstimateTarget(AECMOBFIX_DAVU_inst* pInst)
{
    const int32_t m = pInst->iRate / 8000;
    pInst->sStartupBlocks++;
    // A count of 0 starts a new run, with the current delay as the reference for the blocks that
    // follow.
    if (pInst->sStableCount == 0)
    {
        pInst->sStableReference = pInst->sDelay;
        pInst->sStableSum = 0;
    }
    // A fifth of the current delay, but at least 8 ms: a delay of 100 allows differences below 20,
    // a delay of 30 differences below 8.
    double dTolerance = 0.2 * pInst->sDelay;
    if (dTolerance < 8)
    {
        dTolerance = 8;
    }
    const int32_t iDiff = pInst->sStableReference - pInst->sDelay;
    if ((iDiff < 0 ? -iDiff : iDiff) < dTolerance)
    {
        pInst->sStableSum = (int16_t)(pInst->sStableSum + pInst->sDelay);
        pInst->sStableCount++;
        if (pInst->sStableCount > 5)
        {
            // Three quarters of the mean delay, in 80-sample frames: a millisecond is 8 * m
            // samples, hence the factor 3 * m / 40. Six delays of 100 at 8 kHz give 1800 / 240 = 7
            // frames. The target is capped at 50 frames.
            const int32_t iTarget = pInst->sStableSum * m * 3 / (pInst->sStableCount * 40);
            pInst->sTargetLevel = (int16_t)(iTarget < 50 ? iTarget : 50);
            pInst->iEstimating = 0;
        }
    }
    else
    {
        // A delay outside the tolerance discards the run; the next block begins a new one with its
        // own delay as reference.
        pInst->sStableCount = 0;
    }
    // With a jittery delay no run may ever complete, so from here the current delay alone sets the
    // target, also replacing one that a run has set in this same block.
    if (pInst->sStartupBlocks > 50)
    {
        const int32_t iScaled = pInst->sDelay * m * 3;
        pInst->sTargetLevel = (int16_t)(iScaled >= 2000 ? 50 : iScaled / 40);
        pInst->iEstimating = 0;
    }
}

// The near block passes through while the far buffer is brought to its target level.
void StartupStep(AECMOBFIX_DAVU_inst* pInst)
{
    if (pInst->iEstimating)
    {
        EstimateTarget(pInst);
        if (pInst->iEstimating)
        {
            // iStartup stays set, so the near signal keeps passing through until a target exists.
            return;
        }
    }
    const int32_t iFill = Fill(pInst->pFarBuffer);
    const int32_t iFrames = iFill / kAecmFrame;
    // With fewer frames than the target nothing happens, and startup waits for more far-end
    // blocks.
    if (pInst->sTargetLevel == iFrames)
    {
        pInst->iStartup = 0;
    }
    else if (pInst->sTargetLevel < iFrames)
    {
        // Drops the oldest samples down to exactly the target: a fill of 1000 with target 7
        // discards 440 and leaves 560.
        AECMOBFIX_DAVU_flushBuf(pInst->pFarBuffer, iFill - pInst->sTargetLevel * kAecmFrame);
        pInst->iStartup = 0;
    }
}

void RunFrames(AECMOBFIX_DAVU_inst* pInst, const int16_t* psNear, int16_t* psOut, int16_t sCount)
{
    const int32_t m = pInst->iRate / 8000;
    const int iFrames = sCount / kAecmFrame;
    for (int f = 0; f < iFrames; ++f)
    {
        const int iSlot = f < 2 ? f : 1;
        // On underrun the slot keeps the far frame it held before, and that one goes to the core
        // again, so the core still gets one far frame for each near frame.
        if (Fill(pInst->pFarBuffer) >= kAecmFrame)
        {
            AECMOBFIX_DAVU_readBuf(pInst->pFarBuffer, pInst->aasFarFrame[iSlot], kAecmFrame);
        }
        // Keep the buffer from running ahead of the delay.
        if (iSlot == m - 1 && pInst->sDelay * 8 * m - Fill(pInst->pFarBuffer) < kAecmFrame)
        {
            // Reached at most once per 10 ms block, in its last slot. At 16 kHz with sDelay = 50
            // the delay is 800 samples, so a fill above 720 loses its oldest frame.
            AECMOBFIX_DAVU_flushBuf(pInst->pFarBuffer, kAecmFrame);
        }
        AecmCoreFrame(pInst->pCore, pInst->aasFarFrame[iSlot], psNear + f * kAecmFrame, psOut + f * kAecmFrame);
    }
}
}  // namespace

// An instance is created, then initialised, then fed block by block: bufferFarend only stores
// loudspeaker samples, and echoSuppressor later takes them out together with the microphone block.
// Both refuse to work until init has succeeded. The far buffer links the two calls, and its level
// stands for the delay between playing a sound and hearing its echo.
extern "C"
{
    int16_t AECMOBFIX_DAVU_createBuf(AECMOBFIX_DAVU_buf** ppBuf, int32_t iCapacity)
    {
        if (ppBuf == nullptr || iCapacity < 1)
        {
            return -1;
        }
        *ppBuf = nullptr;
        AECMOBFIX_DAVU_buf* pBuf = new (std::nothrow) AECMOBFIX_DAVU_buf();
        int16_t* psData = new (std::nothrow) int16_t[size_t(iCapacity)]();
        // Either allocation may have failed alone; deleting a null pointer does nothing, so both
        // can be released unconditionally.
        if (pBuf == nullptr || psData == nullptr)
        {
            delete pBuf;
            delete[] psData;
            return -1;
        }
        pBuf->psData = psData;
        pBuf->iCapacity = iCapacity;
        *ppBuf = pBuf;
        return 0;
    }

    int16_t AECMOBFIX_DAVU_initBuf(AECMOBFIX_DAVU_buf* pBuf)
    {
        if (pBuf == nullptr)
        {
            return -1;
        }
        pBuf->iRead = 0;
        pBuf->iWrite = 0;
        pBuf->uWrapped = 0;
        // The store is cleared as well as the positions, because stuffBuf can step back onto
        // samples that were never written; they then read as silence.
        memset(pBuf->psData, 0, sizeof(int16_t) * size_t(pBuf->iCapacity));
        return 0;
    }

    int16_t AECMOBFIX_DAVU_freeBuf(AECMOBFIX_DAVU_buf* pBuf)
    {
        if (pBuf == nullptr)
        {
            return -1;
        }
        delete[] pBuf->psData;
        delete pBuf;
        return 0;
    }

    int32_t AECMOBFIX_DAVU_getBufSize(const AECMOBFIX_DAVU_buf* pBuf)
    {
        return pBuf == nullptr ? -1 : Fill(pBuf);
    }

    int32_t AECMOBFIX_DAVU_writeBuf(AECMOBFIX_DAVU_buf* pBuf, const int16_t* psData, int32_t iCount)
    {
        if (pBuf == nullptr || psData == nullptr || iCount < 0 || iCount > pBuf->iCapacity)
        {
            return -1;
        }
        const int32_t iMoved = Limit(iCount, 0, pBuf->iCapacity - Fill(pBuf));
        // Up to the end of the store, then on from its start: it wraps at most once.
        const int32_t iFirst = Limit(iMoved, 0, pBuf->iCapacity - pBuf->iWrite);
        memcpy(pBuf->psData + pBuf->iWrite, psData, sizeof(int16_t) * size_t(iFirst));
        pBuf->iWrite += iFirst;
        // Reaching the end exactly also wraps, so iWrite stays below the capacity. With capacity
        // 100, read 50 and write 90, 30 samples go to 90..99 and 0..19, and the fill becomes 100 +
        // 20 - 50 = 70.
        if (pBuf->iWrite == pBuf->iCapacity)
        {
            pBuf->iWrite = 0;
            pBuf->uWrapped = 1;
        }
        memcpy(pBuf->psData + pBuf->iWrite, psData + iFirst, sizeof(int16_t) * size_t(iMoved - iFirst));
        pBuf->iWrite += iMoved - iFirst;
        return iMoved;
    }

    int32_t AECMOBFIX_DAVU_readBuf(AECMOBFIX_DAVU_buf* pBuf, int16_t* psData, int32_t iCount)
    {
        if (pBuf == nullptr || psData == nullptr || iCount < 1 || iCount > pBuf->iCapacity)
        {
            return -1;
        }
        // With less in the buffer than asked for, the rest of psData is left untouched, so callers
        // must check the fill or the returned count.
        const int32_t iMoved = Limit(iCount, 0, Fill(pBuf));
        const int32_t iFirst = Limit(iMoved, 0, pBuf->iCapacity - pBuf->iRead);
        memcpy(psData, pBuf->psData + pBuf->iRead, sizeof(int16_t) * size_t(iFirst));
        pBuf->iRead += iFirst;
        // The read position has followed the write position past the end; both are on the same lap
        // again, so the flag is cleared.
        if (pBuf->iRead == pBuf->iCapacity)
        {
            pBuf->iRead = 0;
            pBuf->uWrapped = 0;
        }
        memcpy(psData + iFirst, pBuf->psData + pBuf->iRead, sizeof(int16_t) * size_t(iMoved - iFirst));
        pBuf->iRead += iMoved - iFirst;
        return iMoved;
    }

    int32_t AECMOBFIX_DAVU_flushBuf(AECMOBFIX_DAVU_buf* pBuf, int32_t iCount)
    {
        if (pBuf == nullptr || iCount < 1 || iCount > pBuf->iCapacity)
        {
            return -1;
        }
        const int32_t iMoved = Limit(iCount, 0, Fill(pBuf));
        pBuf->iRead += iMoved;
        if (pBuf->iRead >= pBuf->iCapacity)
        {
            pBuf->iRead -= pBuf->iCapacity;
            pBuf->uWrapped = 0;
        }
        return iMoved;
    }

    int32_t AECMOBFIX_DAVU_stuffBuf(AECMOBFIX_DAVU_buf* pBuf, int32_t iCount)
    {
        if (pBuf == nullptr || iCount < 1 || iCount > pBuf->iCapacity)
        {
            return -1;
        }
        // Limited to the free room, so the read position can't step back over samples that are
        // still unread.
        const int32_t iMoved = Limit(iCount, 0, pBuf->iCapacity - Fill(pBuf));
        pBuf->iRead -= iMoved;
        // Stepping back past the start puts the two positions on different laps: capacity 100,
        // read 10 and write 30, moved by 25, give read 85 and a fill of 45.
        if (pBuf->iRead < 0)
        {
            pBuf->iRead += pBuf->iCapacity;
            pBuf->uWrapped = 1;
        }
        return iMoved;
    }

    int16_t AECMOBFIX_DAVU_create(AECMOBFIX_DAVU_inst** ppInst)
    {
        if (ppInst == nullptr)
        {
            return -1;
        }
        *ppInst = nullptr;
        AECMOBFIX_DAVU_inst* pInst = new (std::nothrow) AECMOBFIX_DAVU_inst();
        if (pInst == nullptr)
        {
            return -1;
        }
        // If the core fails, the buffer is not attempted and its pointer is still null; both
        // release functions cope with null, so free can take a half-built instance.
        if (AecmCoreCreate(&pInst->pCore) != 0 || AECMOBFIX_DAVU_createBuf(&pInst->pFarBuffer, kAecmFarBuffer) != 0)
        {
            AECMOBFIX_DAVU_free(pInst);
            return -1;
        }
        *ppInst = pInst;
        return 0;
    }

    int16_t AECMOBFIX_DAVU_free(AECMOBFIX_DAVU_inst* pInst)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        AecmCoreFree(pInst->pCore);
        AECMOBFIX_DAVU_freeBuf(pInst->pFarBuffer);
        delete pInst;
        return 0;
    }

    int16_t AECMOBFIX_DAVU_init(AECMOBFIX_DAVU_inst* pInst, int32_t iRate, int32_t iSoundCardRate)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        // Checked before anything is stored, so a refused call leaves a running instance with its
        // old rates and state.
        if ((iRate != 8000 && iRate != 16000) || iSoundCardRate < 1 || iSoundCardRate > 96000)
        {
            return AecmFail(pInst, AECMOBFIX_DAVU_E_PARAM);
        }
        pInst->iRate = iRate;
        pInst->iSoundCardRate = iSoundCardRate;
        if (AecmCoreInit(pInst->pCore, iRate) != 0 || AECMOBFIX_DAVU_initBuf(pInst->pFarBuffer) != 0)
        {
            return AecmFail(pInst, AECMOBFIX_DAVU_E_INIT);
        }
        // The mark that bufferFarend and echoSuppressor test for; it is set only once the core and
        // the far buffer are ready.
        pInst->sInitialised = 42;
        pInst->sStableCount = 0;
        pInst->sStableSum = 0;
        pInst->sStableReference = 0;
        pInst->sStartupBlocks = 0;
        pInst->sTargetLevel = 0;
        pInst->sDelay = 0;
        memset(pInst->aasFarFrame, 0, sizeof(pInst->aasFarFrame));
        // Each init goes through startup again, with the delay estimated afresh.
        pInst->iStartup = 1;
        pInst->iEstimating = 1;
        return 0;
    }

    int16_t AECMOBFIX_DAVU_getVersion(char* pszBuffer, int16_t sLength)
    {
        static const char s_szVersion[] = "1.0.0";
        if (pszBuffer == nullptr || sLength < (int16_t)sizeof(s_szVersion))
        {
            return -1;
        }
        memcpy(pszBuffer, s_szVersion, sizeof(s_szVersion));
        return 0;
    }

    int16_t AECMOBFIX_DAVU_bufferFarend(AECMOBFIX_DAVU_inst* pInst, const int16_t* psFar, int16_t sCount)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        if (sCount != 80 && sCount != 160)
        {
            return AecmFail(pInst, AECMOBFIX_DAVU_E_PARAM);
        }
        if (psFar == nullptr)
        {
            return AecmFail(pInst, AECMOBFIX_DAVU_E_NULL);
        }
        if (pInst->sInitialised != 42)
        {
            return AecmFail(pInst, AECMOBFIX_DAVU_E_NOT_INIT);
        }
        // During startup the level is left to StartupStep; correcting it here would work against
        // the fill it is waiting for.
        if (!pInst->iStartup)
        {
            const int32_t m = pInst->iRate / 8000;
            const int32_t iFill = Fill(pInst->pFarBuffer);
            // The sound card's buffer has run ahead of ours: read older samples again. The level
            // kept is the one startup chose, three quarters of the delay: held at the whole delay,
            // the far end at 16 kHz would reach the core after its own echo, which the delay
            // estimate (never negative) could not follow.
            const int32_t iLevel = pInst->sTargetLevel * kAecmFrame;
            // At 8 kHz with target 7 the level is 560 and the limit 176, so this acts on a fill
            // below 384. A fill of 100 is moved back by 280 - 100 = 180 samples, a fill of 300 by
            // the minimum of 80.
            if (iLevel - iFill > 256 - 80 * m)
            {
                AECMOBFIX_DAVU_stuffBuf(pInst->pFarBuffer, Limit(iLevel / 2 - iFill, 80, 800));
            }
        }
        AECMOBFIX_DAVU_writeBuf(pInst->pFarBuffer, psFar, sCount);
        return 0;
    }

    int16_t AECMOBFIX_DAVU_echoSuppressor(AECMOBFIX_DAVU_inst* pInst, const int16_t* psNear, int16_t* psOut,
                                          int16_t sCount, int16_t sDelayMs)
    {
        if (pInst == nullptr)
        {
            return -1;
        }
        if (sCount != 80 && sCount != 160)
        {
            return AecmFail(pInst, AECMOBFIX_DAVU_E_PARAM);
        }
        if (psNear == nullptr || psOut == nullptr)
        {
            return AecmFail(pInst, AECMOBFIX_DAVU_E_NULL);
        }
        if (pInst->sInitialised != 42)
        {
            return AecmFail(pInst, AECMOBFIX_DAVU_E_NOT_INIT);
        }
        int16_t sResult = 0;
        // An out-of-range delay is limited and the block still processed, so -1 with this code
        // comes with valid output in psOut, unlike the failures above.
        if (sDelayMs < 0 || sDelayMs > 500)
        {
            sDelayMs = sDelayMs < 0 ? 0 : 500;
            sResult = AecmFail(pInst, AECMOBFIX_DAVU_W_DELAY);
        }
        pInst->sDelay = (int16_t)(sDelayMs + 10);
        if (pInst->iStartup)
        {
            // memmove allows psOut to be the same buffer as psNear. The block in which startup
            // ends is still passed through; processing begins with the next one.
            memmove(psOut, psNear, sizeof(int16_t) * size_t(sCount));
            StartupStep(pInst);
        }
        else
        {
            RunFrames(pInst, psNear, psOut, sCount);
        }
        return sResult;
    }

    int32_t AECMOBFIX_DAVU_getErrorCode(const AECMOBFIX_DAVU_inst* pInst)
    {
        return pInst == nullptr ? -1 : pInst->iLastError;
    }
}
