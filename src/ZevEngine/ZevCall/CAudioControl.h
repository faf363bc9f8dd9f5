// The phone engine's owner of the media engine: creates the media transport engine and its
// endpoint, applies the active account's codecs, DTMF method and voice-quality settings to the
// endpoint's audio configuration for the current network, mutes the microphone, chooses between
// receiver and loudspeaker through the audio-session handler, and tells the facade about routing
// changes, media set-up and the end of all media streams. Runs on the facade's servicing thread.
#pragma once

#include <stdint.h>

#include <atomic>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/Kernel/CMutex.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Rtp/MteiDavu/MteiDavuInterfaces.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/ZevCall/ICallAudioControl.h"
#include "ZevEngine/ZevCall/ICallAudioControlMgr.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"

class CZezuzDualModeCallManager;
class CZezuzSettings;

class CAudioControl : public ICallAudioControl, public IDarwinCoreAudioSessionObserver, public CEventDriven
{
public:
    // Posted messages; their parameters are packed in the order given.
    enum EMessage : unsigned
    {
        eMSG_INITIALIZE = 0,                       // none
        eMSG_UPDATE_MEDIA_CONFIGURATION = 1,       // network type (32)
        eMSG_SET_AUDIO_ROUTING = 2,                // routing (32)
        eMSG_SET_VOLUME = 3,                       // volume (32)
        eMSG_GET_VOLUME = 4,                       // result address
        eMSG_GET_MAX_VOLUME = 5,                   // result address
        eMSG_MUTE_MICROPHONE = 6,                  // mute (8)
        eMSG_MEDIA_ESTABLISHMENT_IN_PROGRESS = 7,  // mode (32), call count (32), flag (8)
        eMSG_MEDIA_ESTABLISHED = 8,                // mode (32), call count (32), flag (8)
        eMSG_ALL_MEDIA_STREAMS_TERMINATED = 9,     // none
        eMSG_MUTE_RINGTONE = 10,                   // none
        eMSG_APPLY_AUDIO_CONFIGURATION = 11        // call count (32), flag (8)
    };
    // Timer 0 is handled like eMSG_MEDIA_ESTABLISHED; timer 1 is ignored.
    static constexpr unsigned uTIMER_MEDIA_ESTABLISHED = 0;
    static constexpr unsigned uTIMER_UNUSED = 1;

    CAudioControl();

    // On the facade's thread. resFE_INVALID_ARGUMENT when any of the first three is null;
    // otherwise the first failure of the set-up, or resS_OK.
    QvResult Initialize(IActivationService* pActivationService, ICallAudioControlMgr* pMgr, CZezuzSettings* pSettings,
                        CZezuzDualModeCallManager* pCallManager);
    // Drops the endpoint and stops the media engine; requires a successful Initialize.
    QvResult Finalize();

    // 0 keeps the network type last given.
    void UpdateMediaConfigurationA(EAPType eNetwork);
    void MuteMicrophoneA(bool bMute);
    // Applied at once on the caller's thread; always resS_OK.
    [[nodiscard]] QvResult SetAudioRoutingA(ICallAudioControlMgr::EAudioRouting eRouting);

    // The engine's endpoint with a new reference, shared with the application (null before
    // Initialize and after Finalize).
    static CSharedPtr<IEndpoint> GetEndpoint();

    // ICallAudioControl
    void EvMediaEstablishmentInProgress(ENetworkMode eMode, unsigned int uCallCount, bool bFlag) override;
    void EvMediaEstablished(ENetworkMode eMode, unsigned int uCallCount, bool bFlag) override;
    void EvAllMediaStreamsTerminated() override;
    void EvChangedSipNetwork(EAPType eType) override;
    bool IsAudioInputAvailable() const override;

    // IDarwinCoreAudioSessionObserver (main thread)
    void EvDCASAudioRouteChanged(int nReason, int nOldRoute, int nNewRoute) override;
    void EvDCASAllMediaStreamsTerminated() override;
    void EvDCASCaptureDeviceProblem() override;

    // CEventDriven
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    // For the facade's and tests' inspection.
    EAPType GetNetworkType() const { return m_eNetworkType; }
    bool IsLoudspeaker() const { return m_bLoudspeaker; }
    bool IsMicrophoneMuted() const { return m_bMicMuted; }
    unsigned GetCachedVolume() const { return m_uCachedVolume; }

protected:
    ~CAudioControl() override;
    void ReleasionFirstStep() override;

private:
    void InternalInitialize();
    void InternalUpdateMediaConfigurationA(EAPType eNetwork);
    // The active account's media values, read at once under the settings' lock.
    struct SAccountMedia
    {
        CZezuzAccountSettings::EEventTransport eDtmfMethod = CZezuzAccountSettings::eRTP_NTE;
        uint32_t uNtePayload = 101;
        bool bG729Vad = false;
        CVector<CZezuzAccountSettings::SCodecDescriptor> vecEnabled;
        CVector<CZezuzAccountSettings::SCodecDescriptor> vecDisabled;
    };
    QvResult ApplyDtmf(const SAccountMedia& rstMedia);
    QvResult ApplyCodecs(const SAccountMedia& rstMedia, QvResult resPrevious);
    void InternalSetAudioRoutingA(ICallAudioControlMgr::EAudioRouting eRouting);
    void ApplyRouting(ICallAudioControlMgr::EAudioRouting eRouting);
    void UndoInitialize();
    void InternalSetVolumeA(unsigned uVolume);
    void InternalMuteMicrophoneA(bool bMute);
    void InternalEvMediaEstablishmentInProgress(ENetworkMode eMode, unsigned uCallCount, bool bFlag);
    void InternalEvMediaEstablished(ENetworkMode eMode, unsigned uCallCount, bool bFlag);
    void InternalEvAllMediaStreamsTerminated();
    void InternalApplyAudioConfigurationA(unsigned uCallCount, bool bFlag);
    void PostMediaEvent(unsigned uMessage, ENetworkMode eMode, unsigned uCallCount, bool bFlag);

    EAPType m_eNetworkType;
    // Set by SetAudioRoutingA on the caller's thread, read on the facade's and the main thread.
    std::atomic<bool> m_bLoudspeaker;
    bool m_bMicMuted;
    unsigned m_uCachedVolume;
    // From a successful Initialize to Finalize.
    bool m_bInitialized;

    // Not owned.
    CZezuzSettings* m_pSettings;
    CZezuzDualModeCallManager* m_pCallManager;
    ICallAudioControlMgr* m_pMgr;

    CSharedPtr<IMtei> m_spMtei;
    CSharedPtr<IEndpointAudioControl> m_spEndpointAudioControl;
    CSharedPtr<IEndpointAudioConfig> m_spEndpointAudioConfig;

    // Written on the facade's thread, read by the calls' and the application's threads.
    static CMutex ms_mutexEndpoint;
    static CSharedPtr<IEndpoint> m_spEndpoint;
};
