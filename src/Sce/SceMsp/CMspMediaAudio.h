// The audio stream of a proxy session: writes the audio description of each offer and answer,
// applies each completed exchange to the engine session in a fixed order, detects the peer's
// hold and resume, and carries out local hold and resume.
#pragma once

#include "Sce/SceMsp/CMspMediaHoldable.h"

class IMspMediaAudio;

class IMspMediaAudioMgr
{
public:
    virtual void EvMediaHoldDetected(IMspMediaAudio* pMedia) = 0;
    virtual void EvMediaResumeDetected(IMspMediaAudio* pMedia) = 0;
    virtual void EvMediaOperationSucceeded(IMspMediaAudio* pMedia) = 0;
    virtual void EvMediaOperationFailed(IMspMediaAudio* pMedia) = 0;
    virtual ~IMspMediaAudioMgr() {}
};

class IMspMediaAudio : public IEComUnknown, public SMspHoldMethod
{
public:
    virtual void SetHoldMethod(EHoldMethod eMethod) = 0;
    virtual QvResult HoldMedia(bool bNotify) = 0;
    virtual QvResult ResumeMedia(bool bNotify) = 0;
    virtual QvResult JoinLocalMediaConference() = 0;
    virtual void SetMediaAudioManager(IMspMediaAudioMgr* pMgr) = 0;
};

inline constexpr SEComGuid IID_IMspMediaAudio = MakeEComGuid("IMspMediaAudio");
inline constexpr SEComGuid CLSID_CMspMediaAudio = MakeEComGuid("CMspMediaAudio");

class CMspMediaAudio : public CMspMediaHoldable, public IMspMediaAudio
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // IMspMediaAudio
    void SetHoldMethod(EHoldMethod eMethod) override { m_eHoldMethod = eMethod; }
    QvResult HoldMedia(bool bNotify) override { return HoldMediaHelper(bNotify); }
    QvResult ResumeMedia(bool bNotify) override { return ResumeMediaHelper(false, bNotify); }
    QvResult JoinLocalMediaConference() override { return JoinLocalMediaConferenceHelper(); }
    void SetMediaAudioManager(IMspMediaAudioMgr* pMgr) override { m_pMediaAudioMgr = pMgr; }

    // IPrivateMspMedia
    bool IsMediaValid() const override;
    bool IsMediaNegotiationValid(const CSdpLevelMedia& rMedia) const override;
    void InitCapsMgrStream(const CSocketAddr& rLocal, const CSdpCapabilitiesMgr& rPeer, CSdpCapabilitiesMgr& rOut,
                           bool bOffer, bool& rbAdded) override;

    static QvResult InitializeCMspMediaAudio();
    static void FinalizeCMspMediaAudio();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    // Engine encoding a format of a description names, by its rtpmap or its static number.
    static EMediaEncoding EncodingOfFormat(const CSdpLevelMedia& rMedia, unsigned uFormat);
    static EMediaEncoding EncodingOfFormat(const CSdpMediaLookup& rMedia, unsigned uFormat);

protected:
    CMspMediaAudio();

private:
    bool HasStreamManager() const override { return m_pMediaAudioMgr != nullptr; }
    void NotifyStreamManager(EStreamEvent eEvent) override;
    bool DoesStatusApply() const override;
    bool IsRefusedByExchange(const CSdpCapabilitiesMgr& rNegotiated, unsigned uStream) const override;
    EMediaEncoding SendingEncoding(const CSdpCapabilitiesMgr& rNegotiated, const CSdpCapabilitiesMgr& rPeer,
                                   unsigned uStream) const override;
    // The user's setting may force sending and receiving on a local resume.
    EMediaTransportMode ResumeMode(EMediaTransportMode eMode) override;

    IMspMediaAudioMgr* m_pMediaAudioMgr;
};
