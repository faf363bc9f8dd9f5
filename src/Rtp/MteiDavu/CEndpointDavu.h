// The media engine's voice-engine endpoint: creates the DAVU engine, gives every audio session
// a channel, switches channels between inactive, receive, send and send-receive, joins two
// active sessions in a conference, applies echo, noise and gain settings, mutes the microphone
// and follows the platform audio session's interruptions, route changes and input.
#pragma once

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CMap.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Kernel/CMutex.h"
#include "Rtp/MteiDavu/MteiDavuInterfaces.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"

class CEndpointDavu : public CEComDelegatingUnknown,
                      public IEndpoint,
                      public IPrivateEndpoint,
                      public IEndpointAudioControl,
                      public ITone,
                      public ZAVUVodizUverizObserver,
                      public IDarwinCoreAudioSessionObserver
{
public:
    // Audio sessions an endpoint serves at once.
    static constexpr unsigned uMAX_AUDIO_SESSIONS = 4;
    // Sessions bound (not inactive) at once.
    static constexpr unsigned uMAX_BOUND_SESSIONS = 2;

    ECOM_DELEGATING_UNKNOWN_METHODS

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCEndpointDavu();
    static QvResult FinalizeCEndpointDavu();

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IEndpoint
    QvResult CreateMediaSession(IMspMediaEngineSession** ppSession, EMediaContent eContent) override;

    // IPrivateEndpoint
    QvResult BindAudioSession(IPrivateAudioSession* pSession) override;
    QvResult UnbindAudioSession(IPrivateAudioSession* pSession) override;
    QvResult Startup(IEComUnknown* pUnused) override;
    QvResult Shutdown() override;
    QvResult SetMode(int nChannel, EMediaContent eContent, EMediaTransportMode eMode, EMediaEncoding eEncoding,
                     int nPayloadType) override;
    QvResult ReleaseChannel(int nChannel, EMediaContent eContent) override;
    ZAVUVodizUveriz* GetZavuVodizUveriz() override;
    void AudioSessionCreated() override;
    void AudioSessionDestroyed() override;

    // IEndpointAudioControl
    QvResult SetVolume(unsigned uVolume) override;
    unsigned GetVolume() const override { return m_uVolume; }
    unsigned GetMaxVolume() const override { return m_uMaxVolume; }
    QvResult UseExternalSpeaker(bool /*bUse*/) override { return resS_OK; }
    QvResult MuteMicrophone(bool bMute) override;

    // ITone: tones are the application's.
    QvResult RegisterToneMgr(IToneMgr* pMgr) override;
    QvResult UnregisterToneMgr(IToneMgr* /*pMgr*/) override { return resFE_FAIL; }
    QvResult PlayTone(ETone /*eTone*/) override { return resS_OK; }
    QvResult StopTone() override { return resS_OK; }

    // ZAVUVodizUverizObserver
    void CallbackOnError(int nError, int nChannel) override;
    void CallbackOnTrace(DAVU::TraceLevel eLevel, const char* pszText, int nLength) override;

    // IDarwinCoreAudioSessionObserver
    void EvDCASInterrupted() override;
    void EvDCASResumed() override;
    void EvDCASAudioRouteChanged(int nReason, int nOldRoute, int nNewRoute) override;
    void EvDCASAudioInputAvailable(bool bAvailable) override;

private:
    CEndpointDavu();
    ~CEndpointDavu() override;

    // The media-path section, held through CScopedLock.
    void Lock();
    void Unlock();
    template <typename L>
    friend class CScopedLock;
    // A reference of its own to the engine's base, for a call made after the section is let go
    // (Shutdown may release the endpoint's meanwhile); null once shut down. In the section.
    DORIVEBase* BaseReference();
    // What SetMode leaves the engine to stop once the section is let go.
    struct SEngineStop
    {
        DORIVEBase* pBase = nullptr;  // a reference of its own; null: nothing to stop
        int anConference[2] = {-1, -1};
    };
    // SetMode's bookkeeping, in the media-path section.
    QvResult ChangeSessionMode(int nChannel, EMediaContent eContent, EMediaTransportMode eMode, SEngineStop* pStop);
    // Microphone state applied to channels: the user's mute or lost input.
    bool IsInputMuted() const { return m_bMicrophoneMuted || m_bInputLost; }
    void ApplyInputMute();
    // A new channel with the current mute and voice-quality settings; -1 on failure.
    int CreateChannel();
    // Channels for the sessions made while none could be created.
    void AssignPendingChannels();
    template <class TElement>
    static unsigned IndexOf(const CVector<TElement>& rVector, IPrivateAudioSession* pSession);
    // 200 tries 5 ms apart: a second for the engine calls still running to return.
    static constexpr int nENGINE_DELETE_TRIES = 200;
    void DeleteVoiceEngine(ZAVUVodizUveriz* pEngine);

    CSharedPtr<IEComUnknown> m_spConfigInner;  // aggregated
    // The aggregate's face: borrowed, for its references count on this object.
    IEndpointAudioConfig* m_pEndpointAudioConfig;
    CSharedPtr<IMteiCommon> m_spIMteiCommon;
    ZAVUVodizUveriz* m_pZavuVodizUveriz;
    DORIVEBase* m_pDoriVeBase;
    COwnedByRelease<DORIVECodec> m_pDoriVeCodec;
    COwnedByRelease<DORIVEVQE> m_pDoriVeRez;
    COwnedByRelease<DORIVEVolumeControl> m_pDoriVeVolumeControl;
    CMap<int, IPrivateAudioSession*> m_mapAudioSessions;
    // Sessions without a channel (made while interrupted); never in the map.
    CVector<IPrivateAudioSession*> m_vecPendingSessions;
    // Each held until it is unbound.
    CVector<CSharedPtr<IPrivateAudioSession>> m_vecBoundSessions;
    CVector<IPrivateAudioSession*> m_vecConferenceSessions;
    bool m_bMicrophoneMuted;
    unsigned m_uVolume;
    unsigned m_uMaxVolume;
    // The count and the engine left to its sessions have a lock of their own: the media path's
    // is gone once the engine is finalized, while sessions of ended calls may still go.
    CMutex m_mutexSessionCount;
    unsigned m_uAudioSessionCount;
    // A voice engine shut down while audio sessions still used it: deleted after the last one.
    ZAVUVodizUveriz* m_pEngineLeftToSessions;
    bool m_bInputLost;
    bool m_bResetSoundDevice;
    bool m_bObserving;
};
