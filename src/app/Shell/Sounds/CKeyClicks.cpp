/*
 * Plays one key click at a time on an engine channel and ends the channel's playout by a timer.
 * playSound starts the playout and the file and arms m_pDtmfPlaybackDoneTimer; the timer's
 * callback or stopDtmfPlayback clears that pointer and stops the playout. The pointer is thus both
 * the handle for cancelling and the answer of IsPlaying. Nothing sounds until SetEngine has
 * supplied an engine.
 */
#include "app/Shell/Sounds/CKeyClicks.h"

#include "app/Shell/QVLog.h"
#include "platform/ui/CRunLoop.h"

using platform::ui::CRunLoop;
using platform::ui::CUiTimer;

const char* const CKeyClicks::s_apszSOUNDS[CKeyClicks::nSOUNDS] = {
    "DTMF1", "DTMF2", "DTMF3", "DTMF4", "DTMF5", "DTMF6", "DTMF7", "DTMF8", "DTMF9", "DTMFS", "DTMF0", "DTMFP", "tap"};

CKeyClicks::CKeyClicks(std::vector<std::string> vecPaths, std::function<bool()> fnMusicPlaying)
    : m_vecPaths(std::move(vecPaths)), m_fnMusicPlaying(std::move(fnMusicPlaying))
{
    // Missing paths become empty strings, so an index that passes playSound's range check is
    // always inside the vector.
    m_vecPaths.resize(nSOUNDS);
}

CKeyClicks::~CKeyClicks()
{
    if (m_pDtmfPlaybackDoneTimer != nullptr)
    {
        // The timer holds a raw pointer to this object and must not fire once it is gone.
        CRunLoop::Main().Invalidate(m_pDtmfPlaybackDoneTimer);
    }
}

void CKeyClicks::SetEngine(IKeyClickEngine* pEngine, int nChannel)
{
    m_pEngine = pEngine;
    m_nChannel = nChannel;
}

void CKeyClicks::playSound(int nIndex)
{
    QVLog("[iKaveloVumoAppDelegate playSound:%d]", nIndex);
    if (m_pEngine == nullptr || nIndex < 0 || nIndex >= nSOUNDS)
    {
        // No key-click channel yet (or no such key): nothing to play on.
        return;
    }
    if (m_pDtmfPlaybackDoneTimer != nullptr)
    {
        // The previous click is cut; its playout goes on into this one.
        CRunLoop::Main().Invalidate(m_pDtmfPlaybackDoneTimer);
        m_pDtmfPlaybackDoneTimer = nullptr;
    }
    const std::string& rstrPath = m_vecPaths[static_cast<size_t>(nIndex)];
    m_pEngine->StopPlayingFileLocally(m_nChannel);
    int32_t nDurationMs = 100;
    m_pEngine->GetFileDuration(rstrPath, nDurationMs, nFILE_FORMAT);
    m_pEngine->StartPlayout(m_nChannel);
    const bool bMusic = m_fnMusicPlaying && m_fnMusicPlaying();
    m_pEngine->StartPlayingFileLocally(m_nChannel, rstrPath, false, nFILE_FORMAT, bMusic ? fVOLUME_MUSIC : fVOLUME, 0,
                                       0);
    // A 250 ms file gives 0.75 s; an unreadable one reported as -1 gives 0.499 s, so the delay
    // stays positive.
    const double dSeconds = static_cast<double>(nDurationMs + nTAIL_MS) / 1000.0;
    m_pDtmfPlaybackDoneTimer = CRunLoop::Main().ScheduleTimer(dSeconds, false, &OnDtmfPlaybackDone, this);
}

void CKeyClicks::OnDtmfPlaybackDone(CUiTimer*, void* pContext)
{
    CKeyClicks* pThis = static_cast<CKeyClicks*>(pContext);
    // A one-shot timer is freed by the run loop once it has fired.
    pThis->m_pDtmfPlaybackDoneTimer = nullptr;
    // SetEngine may have put the engine back to null while the timer ran.
    if (pThis->m_pEngine != nullptr)
    {
        pThis->m_pEngine->StopPlayout(pThis->m_nChannel);
    }
}

void CKeyClicks::stopDtmfPlayback()
{
    // No timer means no click is pending, and the channel's playout is then left alone.
    if (m_pDtmfPlaybackDoneTimer == nullptr)
    {
        return;
    }
    CRunLoop::Main().Invalidate(m_pDtmfPlaybackDoneTimer);
    m_pDtmfPlaybackDoneTimer = nullptr;
    if (m_pEngine != nullptr)
    {
        m_pEngine->StopPlayout(m_nChannel);
    }
}

void CKeyClicks::StopPlayout()
{
    if (m_pEngine != nullptr)
    {
        m_pEngine->StopPlayout(m_nChannel);
    }
}

void CKeyClicks::StopForCellularCall()
{
    if (m_pEngine != nullptr)
    {
        m_pEngine->StopPlayingFileLocally(m_nChannel);
        m_pEngine->StopPlayout(m_nChannel);
    }
}
