// Every sound of a call the voice engine does not play: the ringtone (with vibration steps where
// the device vibrates, and a probe that tells a silenced device by a one-second silent sound that
// ends early), the ringback tone while an outgoing call rings, the call-waiting tone every 10 s
// after each play, a ringtone preview, and a silent loop that keeps the audio alive in the
// background. Main thread only; the machine's steps are delayed performs on the main run loop.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audioplayer/IAudioPlayer.h"
#include "app/Shell/Sounds/IRingtoneHandler.h"

struct SRingtoneEnvironment
{
    IAudioPlayerFactory* pFactory = nullptr;
    // 0 a phone (vibration steps), 1 and 2 players, 3 a tablet.
    int nDeviceKind = 3;
    // 0 receiver or none, 1 speaker, 2 other (a headset).
    std::function<int()> fnAudioRoute;
    std::function<bool()> fnApplicationActive;
    std::function<bool()> fnCanRunBackgroundSockets;
    std::function<bool()> fnOtherAudioPlaying;
    // 1 receiver or accessory, 2 loudspeaker.
    std::function<void(int)> fnSetAudioRouting;
    std::function<void()> fnVibrate;
    // The stored choice ("ringtone" of the user defaults), empty for none; and its store.
    std::function<std::string()> fnStoredRingtone;
    std::function<void(const std::string&)> fnStoreRingtone;
    // The ringtones the bundle has; the first is the default.
    std::vector<std::string> vecBundledRingtones{"Default"};
};

class CRingtoneHandler : public IRingtoneHandler, public IAudioPlayerDelegate
{
public:
    enum ERingtoneState
    {
        eRING_IDLE = 0,
        eRING_BETWEEN = 1,
        eRING_VIBRATE = 2,
        eRING_PLAY = 3
    };
    static constexpr uint64_t uSILENT_PROBE_MS = 225;
    static constexpr double dCALL_WAITING_REPEAT_S = 10.0;

    explicit CRingtoneHandler(SRingtoneEnvironment stEnvironment);
    ~CRingtoneHandler();
    CRingtoneHandler(const CRingtoneHandler&) = delete;
    CRingtoneHandler& operator=(const CRingtoneHandler&) = delete;

    // A stored choice that is not a bundled ringtone (a path, "..", an unknown name) is the default.
    std::string BundledRingtone(const std::string& rstrName) const;

    void startRingtone() override;
    void stopRingtone() override;
    void pauseRingtone();
    void resumeRingtone();
    void startRingbackTone() override;
    void stopRingbackTone() override;
    void startCallWaitingTone() override;
    void stopCallWaitingTone() override;
    void startBackgroundSilence();
    void stopBackgroundSilence();
    void selectRingtone(const std::string& rstrName) override;
    void playRingtoneSample(const std::string& rstrName);
    void audioRouteChanged(int nRoute);
    void audioInputAvailable(bool bAvailable);

    void audioPlayerDidFinishPlaying(IAudioPlayer* pPlayer, bool bSuccessfully) override;
    void audioPlayerBeginInterruption(IAudioPlayer* pPlayer);

    int RingtoneState() const { return m_eRingtoneState; }
    int CallWaitingState() const { return m_eCallWaitingState; }
    int RingbackState() const { return m_eRingbackState; }
    int SampleState() const { return m_eSampleState; }
    bool IsDeviceSilent() const { return m_bDeviceIsSilent; }
    bool IsRingtonePaused() const { return m_bRingtonePaused; }
    std::string RingtoneName() const { return m_strRingtone; }

private:
    void changeRingtoneState();
    void RunRingtoneMachineNow();
    void changeCallWaitingState();
    void onMuteDetectionSilenceCompleted();
    void PlayProbe();
    void StopAndPrepare(IAudioPlayer* pPlayer);
    bool CanRunBackgroundSockets() const;
    bool IsApplicationActive() const;
    int AudioRoute() const;
    static void RingtoneStepAfterDelay(void* pTarget, void* pObject);
    static void CallWaitingStepAfterDelay(void* pTarget, void* pObject);

    SRingtoneEnvironment m_stEnvironment;
    int m_eRingtoneState = eRING_IDLE;
    int m_eCallWaitingState = 0;
    int m_eSampleState = 0;
    int m_eRingbackState = 0;
    std::unique_ptr<IAudioPlayer> m_pRingtone;
    std::unique_ptr<IAudioPlayer> m_pSample;
    std::unique_ptr<IAudioPlayer> m_pCallWaiting;
    std::unique_ptr<IAudioPlayer> m_pRingbackTone;
    std::unique_ptr<IAudioPlayer> m_pBackgroundSilence;
    std::unique_ptr<IAudioPlayer> m_pProbe;
    bool m_bDeviceIsSilent = false;
    uint64_t m_uProbeStartMs = 0;
    bool m_bRingtonePaused = false;
    std::string m_strRingtone;
};
