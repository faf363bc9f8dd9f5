/*
 * Drives the call tones as small state machines over audio players. A machine advances in two
 * ways: a delayed perform on the main run loop, or audioPlayerDidFinishPlaying, which finds the
 * machine by comparing the player's address. The ringtone cycles through between, vibrate and
 * play, while a silent probe runs beside it and restarts the cycle when its verdict on the silent
 * switch changes. Stopping puts a machine in its idle state and cancels its pending step, so that
 * a late callback finds nothing to do. The environment's callbacks are optional, and so are the
 * players.
 */
#include "app/Shell/Sounds/CRingtoneHandler.h"

#include <algorithm>

#include "Framework/Kernel/CTimer.h"
#include "app/Shell/QVLog.h"
#include "platform/ui/CRunLoop.h"

using platform::ui::CRunLoop;

namespace
{
const char* const g_pszWAV = "wav";
const char* const g_pszSILENCE = "1s_silence";
// A phone waits 0.05 s before the vibration and 0.05 s after it, which adds up to the single 0.1 s
// wait of the other devices.
const double g_dVIBRATE_DELAY_S = 0.05;
const double g_dPLAY_DELAY_S = 0.1;
const double g_dSILENT_VIBRATION_S = 1.5;
}  // namespace

CRingtoneHandler::CRingtoneHandler(SRingtoneEnvironment stEnvironment) : m_stEnvironment(std::move(stEnvironment))
{
    IAudioPlayerFactory* pFactory = m_stEnvironment.pFactory;
    // The environment must already be in its member here, because BundledRingtone searches the
    // list held there.
    m_strRingtone = BundledRingtone(m_stEnvironment.fnStoredRingtone ? m_stEnvironment.fnStoredRingtone() : "");
    // Without a factory the players stay null. The state machines still run, which is why each use
    // of a player is guarded.
    if (pFactory != nullptr)
    {
        m_pRingtone = pFactory->MakePlayer(m_strRingtone, g_pszWAV, this);
        m_pCallWaiting = pFactory->MakePlayer("CallWaitingTone", g_pszWAV, this);
        m_pRingbackTone = pFactory->MakePlayer("RingBackTone", g_pszWAV, this);
        m_pBackgroundSilence = pFactory->MakePlayer(g_pszSILENCE, "caf", this);
        m_pProbe = pFactory->MakePlayer(g_pszSILENCE, "caf", this);
    }
    for (IAudioPlayer* p : {m_pRingtone.get(), m_pCallWaiting.get(), m_pRingbackTone.get()})
    {
        if (p != nullptr)
        {
            p->prepareToPlay();
        }
    }
    if (m_pRingbackTone != nullptr)
    {
        // A negative count loops without end. The ringtone and the call-waiting tone are not
        // looped, since their machines need the finish callback to take the next step.
        m_pRingbackTone->setNumberOfLoops(-1);
    }
    if (m_pBackgroundSilence != nullptr)
    {
        m_pBackgroundSilence->setNumberOfLoops(-1);
        m_pBackgroundSilence->setVolume(0.0f);
        m_pBackgroundSilence->prepareToPlay();
    }
    m_bDeviceIsSilent = m_stEnvironment.nDeviceKind == 0;
}

CRingtoneHandler::~CRingtoneHandler()
{
    // Pending performs carry a raw pointer to this object, so none may outlive it.
    CRunLoop::Main().CancelAllPerforms(this);
}

// Returns only names from the bundled list, or "Default" when that list is empty. With the list
// {"Default", "Bell"}, "Bell" stays and "../x" becomes "Default". Callers pass the result on as a
// file name, so a new path to MakePlayer should go through here too.
std::string CRingtoneHandler::BundledRingtone(const std::string& rstrName) const
{
    const std::vector<std::string>& rvec = m_stEnvironment.vecBundledRingtones;
    if (std::find(rvec.begin(), rvec.end(), rstrName) != rvec.end())
    {
        return rstrName;
    }
    return rvec.empty() ? std::string("Default") : rvec.front();
}

bool CRingtoneHandler::CanRunBackgroundSockets() const
{
    return m_stEnvironment.fnCanRunBackgroundSockets && m_stEnvironment.fnCanRunBackgroundSockets();
}

bool CRingtoneHandler::IsApplicationActive() const
{
    // An unset callback counts as active, while an unset CanRunBackgroundSockets counts as no. A
    // bare environment therefore does not start the silent loop with a ringtone.
    return !m_stEnvironment.fnApplicationActive || m_stEnvironment.fnApplicationActive();
}

int CRingtoneHandler::AudioRoute() const
{
    return m_stEnvironment.fnAudioRoute ? m_stEnvironment.fnAudioRoute() : 0;
}

void CRingtoneHandler::StopAndPrepare(IAudioPlayer* pPlayer)
{
    // Leaves the player rewound and prepared, so that the next play starts from the beginning.
    if (pPlayer != nullptr)
    {
        pPlayer->stop();
        pPlayer->setCurrentTime(0);
        pPlayer->prepareToPlay();
    }
}

// ---------------------------------------------------------------------------------------------
// The ringtone

void CRingtoneHandler::startRingtone()
{
    QVLog("[RingtoneHandler startRingtone]");
    // The probe starts with the ringing, so its verdict comes while the first round is already
    // under way. Until then the flag left from before applies.
    PlayProbe();
    if (!IsApplicationActive() && CanRunBackgroundSockets())
    {
        startBackgroundSilence();
    }
    m_eRingtoneState = eRING_BETWEEN;
    RunRingtoneMachineNow();
}

void CRingtoneHandler::PlayProbe()
{
    // The start time is taken before play, because the length of the probe's run is what tells a
    // silenced device.
    m_uProbeStartMs = CTimer::GetSystemUpTimeMs();
    if (m_pProbe != nullptr)
    {
        m_pProbe->stop();
        m_pProbe->setCurrentTime(0);
        m_pProbe->play();
    }
}

void CRingtoneHandler::RunRingtoneMachineNow()
{
    // A step still pending belongs to the pattern being replaced: two would run side by side.
    CRunLoop::Main().CancelPerforms(&RingtoneStepAfterDelay, this, nullptr);
    changeRingtoneState();
}

void CRingtoneHandler::RingtoneStepAfterDelay(void* pTarget, void*)
{
    static_cast<CRingtoneHandler*>(pTarget)->changeRingtoneState();
}

// One step of the ringtone cycle. Each case stores the next state before it schedules or plays
// anything, so whoever calls next, the delayed perform or the finish callback, continues from
// there. Idle falls to the default case and does nothing. While paused, a step is dropped and not
// remembered; resumeRingtone takes the next one itself.
void CRingtoneHandler::changeRingtoneState()
{
    if (m_bRingtonePaused)
    {
        return;
    }
    switch (m_eRingtoneState)
    {
    case eRING_BETWEEN:
        // A ringtone preview must not sound on under a real call.
        if (m_eSampleState != 0 && m_pSample != nullptr)
        {
            m_pSample->stop();
            m_eSampleState = 0;
        }
        if (m_pRingtone != nullptr)
        {
            m_pRingtone->prepareToPlay();
        }
        m_eRingtoneState = m_stEnvironment.nDeviceKind == 0 ? eRING_VIBRATE : eRING_PLAY;
        CRunLoop::Main().PerformAfterDelay(&RingtoneStepAfterDelay, this, nullptr,
                                           m_eRingtoneState == eRING_VIBRATE ? g_dVIBRATE_DELAY_S : g_dPLAY_DELAY_S);
        break;
    case eRING_VIBRATE:
        if (m_stEnvironment.fnVibrate)
        {
            m_stEnvironment.fnVibrate();
        }
        // A silenced phone skips the play state and only vibrates, about every 0.05 + 1.5 = 1.55
        // s. Route 2 is exempt, so a headset still gets the ringtone.
        if (m_bDeviceIsSilent && AudioRoute() != 2)
        {
            m_eRingtoneState = eRING_BETWEEN;
            CRunLoop::Main().PerformAfterDelay(&RingtoneStepAfterDelay, this, nullptr, g_dSILENT_VIBRATION_S);
        }
        else
        {
            m_eRingtoneState = eRING_PLAY;
            CRunLoop::Main().PerformAfterDelay(&RingtoneStepAfterDelay, this, nullptr, g_dVIBRATE_DELAY_S);
        }
        break;
    case eRING_PLAY:
        // Nothing is scheduled here: the ringtone's finish callback starts the next round. Without
        // a player the cycle rests in this state until something else steps it.
        m_eRingtoneState = eRING_BETWEEN;
        if (m_pRingtone != nullptr)
        {
            m_pRingtone->play();
        }
        break;
    default: break;
    }
}

// Judges the silent switch by how long the probe ran. An end after 80 ms is within the 225 ms
// limit and means silent; an end after 1000 ms means audible. While a ringtone is active the probe
// is started again at the end, so a switch moved during the ringing is noticed about once a
// second.
void CRingtoneHandler::onMuteDetectionSilenceCompleted()
{
    const bool bWasSilent = m_bDeviceIsSilent;
    const uint64_t uNow = CTimer::GetSystemUpTimeMs();
    // The difference is unsigned, so a start time that is not in the past is clamped to 0 instead
    // of wrapping to a huge value.
    const uint64_t uElapsed = uNow > m_uProbeStartMs ? uNow - m_uProbeStartMs : 0;
    if (uElapsed <= uSILENT_PROBE_MS)
    {
        if (AudioRoute() != 2)
        {
            StopAndPrepare(m_pRingtone.get());
        }
        m_bDeviceIsSilent = true;
    }
    else if (m_eRingtoneState != eRING_IDLE)
    {
        m_bDeviceIsSilent = false;
    }
    // The ringing was stopped while the probe ran. Returning before PlayProbe is what ends the
    // chain of probes.
    if (m_eRingtoneState == eRING_IDLE)
    {
        return;
    }
    // Only a changed verdict restarts the cycle. Restarting after every probe would break into the
    // ringtone about once a second.
    if (!m_bRingtonePaused && AudioRoute() != 2 && bWasSilent != m_bDeviceIsSilent)
    {
        m_eRingtoneState = eRING_BETWEEN;
        RunRingtoneMachineNow();
    }
    PlayProbe();
}

void CRingtoneHandler::stopRingtone()
{
    QVLog("[RingtoneHandler stopRingtone]");
    m_eRingtoneState = eRING_IDLE;
    // A probe still running will end with an elapsed time equal to the whole uptime. That is
    // beyond the limit, and with the idle state set the silent flag keeps the value given below.
    m_uProbeStartMs = 0;
    // The next ringing starts as silent until its probe says otherwise. A phone then vibrates
    // first and rings once the probe has run its full length.
    m_bDeviceIsSilent = true;
    CRunLoop::Main().CancelPerforms(&RingtoneStepAfterDelay, this, nullptr);
    if (!IsApplicationActive() && CanRunBackgroundSockets())
    {
        stopBackgroundSilence();
    }
    pauseRingtone();
    if (m_pRingtone != nullptr)
    {
        m_pRingtone->setCurrentTime(0);
    }
    // pauseRingtone was used only to stop the player; a flag left set would block the next
    // startRingtone.
    m_bRingtonePaused = false;
}

void CRingtoneHandler::pauseRingtone()
{
    m_bRingtonePaused = true;
    if (m_pRingtone != nullptr)
    {
        m_pRingtone->stop();
        m_pRingtone->prepareToPlay();
    }
}

void CRingtoneHandler::resumeRingtone()
{
    m_bRingtonePaused = false;
    changeRingtoneState();
}

void CRingtoneHandler::audioRouteChanged(int nRoute)
{
    if (m_eRingtoneState == eRING_IDLE)
    {
        return;
    }
    // The two scales differ: route 2 is a headset, but routing 2 is the loudspeaker. A kind 1
    // device with route 0 is sent to the loudspeaker, and a headset on any device gets routing 1.
    // Route 1 leaves the routing as it is.
    if (m_stEnvironment.fnSetAudioRouting)
    {
        if (m_stEnvironment.nDeviceKind == 1 && nRoute == 0)
        {
            m_stEnvironment.fnSetAudioRouting(2);
        }
        else if (nRoute == 2)
        {
            m_stEnvironment.fnSetAudioRouting(1);
        }
    }
    m_eRingtoneState = eRING_BETWEEN;
    RunRingtoneMachineNow();
}

void CRingtoneHandler::audioInputAvailable(bool bAvailable)
{
    if (bAvailable)
    {
        if (m_eRingtoneState != eRING_IDLE)
        {
            resumeRingtone();
        }
        // The ringback tone starts over from the beginning, since it has no state machine that
        // could take it up again.
        if (m_eRingbackState != 0 && m_pRingbackTone != nullptr)
        {
            m_pRingbackTone->stop();
            m_pRingbackTone->setCurrentTime(0);
            m_pRingbackTone->play();
        }
    }
    else if (!IsApplicationActive() && !CanRunBackgroundSockets())
    {
        startBackgroundSilence();
    }
}

// ---------------------------------------------------------------------------------------------
// Ringback, call waiting, the silent loop

void CRingtoneHandler::startRingbackTone()
{
    m_eRingbackState = 3;
    if (m_pRingbackTone != nullptr)
    {
        m_pRingbackTone->play();
    }
}

void CRingtoneHandler::stopRingbackTone()
{
    m_eRingbackState = 0;
    StopAndPrepare(m_pRingbackTone.get());
}

void CRingtoneHandler::startCallWaitingTone()
{
    m_eCallWaitingState = 3;
    changeCallWaitingState();
}

void CRingtoneHandler::stopCallWaitingTone()
{
    m_eCallWaitingState = 0;
    CRunLoop::Main().CancelPerforms(&CallWaitingStepAfterDelay, this, nullptr);
    StopAndPrepare(m_pCallWaiting.get());
}

void CRingtoneHandler::CallWaitingStepAfterDelay(void* pTarget, void*)
{
    static_cast<CRingtoneHandler*>(pTarget)->changeCallWaitingState();
}

// State 3 is due to play and state 1 is playing. The finish callback turns 1 into 3 and waits 10
// s, so a 2 s tone sounds every 12 s. State 0 matches neither branch, which ends the cycle after
// stopCallWaitingTone.
void CRingtoneHandler::changeCallWaitingState()
{
    if (m_eCallWaitingState == 3)
    {
        m_eCallWaitingState = 1;
        if (m_pCallWaiting != nullptr)
        {
            m_pCallWaiting->play();
        }
    }
    else if (m_eCallWaitingState == 1)
    {
        m_eCallWaitingState = 3;
        CRunLoop::Main().PerformAfterDelay(&CallWaitingStepAfterDelay, this, nullptr, dCALL_WAITING_REPEAT_S);
    }
}

void CRingtoneHandler::startBackgroundSilence()
{
    if (m_pBackgroundSilence != nullptr)
    {
        m_pBackgroundSilence->play();
    }
}

void CRingtoneHandler::stopBackgroundSilence()
{
    StopAndPrepare(m_pBackgroundSilence.get());
}

// ---------------------------------------------------------------------------------------------
// Choice and preview

void CRingtoneHandler::selectRingtone(const std::string& rstrName)
{
    // Replacing m_pRingtone frees the old player, which must not happen while the ringtone cycle
    // is using it.
    if (m_eRingtoneState != eRING_IDLE)
    {
        return;
    }
    m_strRingtone = BundledRingtone(rstrName);
    if (m_stEnvironment.fnStoreRingtone)
    {
        // The checked name is stored, not the requested one, so an unknown choice is saved as the
        // default.
        m_stEnvironment.fnStoreRingtone(m_strRingtone);
    }
    if (m_stEnvironment.pFactory != nullptr)
    {
        m_pRingtone = m_stEnvironment.pFactory->MakePlayer(m_strRingtone, g_pszWAV, this);
        if (m_pRingtone != nullptr)
        {
            m_pRingtone->prepareToPlay();
        }
    }
}

void CRingtoneHandler::playRingtoneSample(const std::string& rstrName)
{
    if (m_eRingtoneState != eRING_IDLE || m_stEnvironment.pFactory == nullptr)
    {
        return;
    }
    m_pSample = m_stEnvironment.pFactory->MakePlayer(BundledRingtone(rstrName), g_pszWAV, this);
    // Set before play, so that a finish callback arriving from within play can still reset it to
    // 0.
    m_eSampleState = 3;
    if (m_pSample != nullptr)
    {
        m_pSample->play();
    }
}

void CRingtoneHandler::audioPlayerDidFinishPlaying(IAudioPlayer* pPlayer, bool)
{
    // A null pointer would compare equal to any player that was not made, such as m_pSample before
    // the first preview, and step the wrong machine.
    if (pPlayer == nullptr)
    {
        return;
    }
    if (pPlayer == m_pProbe.get())
    {
        onMuteDetectionSilenceCompleted();
    }
    else if (pPlayer == m_pRingtone.get())
    {
        changeRingtoneState();
    }
    else if (pPlayer == m_pCallWaiting.get())
    {
        changeCallWaitingState();
    }
    else if (pPlayer == m_pSample.get())
    {
        // The preview is freed with the next one: its own callback is running now.
        m_eSampleState = 0;
    }
    else if (pPlayer == m_pRingbackTone.get())
    {
        QVLog("audioPlayerDidFinishPlaying-m_pRingbackTone");
    }
    else if (pPlayer == m_pBackgroundSilence.get())
    {
        QVLog("background is playing %i", pPlayer->isPlaying() ? 1 : 0);
        pPlayer->play();
    }
}

void CRingtoneHandler::audioPlayerBeginInterruption(IAudioPlayer* pPlayer)
{
    QVLog("audioPlayerBeginInterruption");
    const bool bOtherAudio = m_stEnvironment.fnOtherAudioPlaying && m_stEnvironment.fnOtherAudioPlaying();
    // Only the silent loop is taken up again, and only when no other audio is playing.
    if (pPlayer != nullptr && pPlayer == m_pBackgroundSilence.get() && !bOtherAudio)
    {
        pPlayer->play();
    }
}
