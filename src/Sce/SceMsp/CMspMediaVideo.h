// The video stream of a proxy session: offers the engine's video capabilities, applies each
// completed exchange as the audio stream does, and carries out local hold and resume. The
// engine of this phone serves audio only, so a video stream is mostly answered as refused.
#pragma once

#include "Sce/SceMsp/CMspMediaHoldable.h"

class IMspMediaVideo;

class IMspMediaVideoMgr
{
public:
    // Each call carries the stream it concerns, so one manager object can serve several video
    // streams and tell them apart.
    virtual void EvMediaHoldDetected(IMspMediaVideo* pMedia) = 0;
    virtual void EvMediaResumeDetected(IMspMediaVideo* pMedia) = 0;
    virtual void EvMediaOperationSucceeded(IMspMediaVideo* pMedia) = 0;
    virtual void EvMediaOperationFailed(IMspMediaVideo* pMedia) = 0;
    virtual ~IMspMediaVideoMgr() {}
};

class IMspMediaVideo : public IEComUnknown, public SMspHoldMethod
{
public:
    virtual void SetHoldMethod(EHoldMethod eMethod) = 0;
    virtual QvResult HoldMedia(bool bNotify) = 0;
    virtual QvResult ResumeMedia(bool bNotify) = 0;
    virtual QvResult JoinLocalMediaConference() = 0;
    virtual void SetMediaVideoManager(IMspMediaVideoMgr* pMgr) = 0;
};

inline constexpr SEComGuid IID_IMspMediaVideo = MakeEComGuid("IMspMediaVideo");
inline constexpr SEComGuid CLSID_CMspMediaVideo = MakeEComGuid("CMspMediaVideo");

// Holding, resuming and following exchanges come from the base CMspMediaHoldable. The private
// overrides below are the points where that shared code asks for what is particular to video, so a
// change to them alters how the shared steps run.
class CMspMediaVideo : public CMspMediaHoldable, public IMspMediaVideo
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // IMspMediaVideo
    void SetHoldMethod(EHoldMethod eMethod) override { m_eHoldMethod = eMethod; }
    // The work is done in the base's helper; bNotify goes through unchanged.
    QvResult HoldMedia(bool bNotify) override { return HoldMediaHelper(bNotify); }
    QvResult ResumeMedia(bool bNotify) override;
    QvResult JoinLocalMediaConference() override { return JoinLocalMediaConferenceHelper(); }
    // Stores the pointer and takes no reference. Passing null takes the manager away again, after
    // which HasStreamManager answers false.
    void SetMediaVideoManager(IMspMediaVideoMgr* pMgr) override { m_pMediaVideoMgr = pMgr; }

    // IPrivateMspMedia
    bool IsMediaValid() const override;
    bool IsMediaNegotiationValid(const CSdpLevelMedia& rMedia) const override;
    void InitCapsMgrStream(const CSocketAddr& rLocal, const CSdpCapabilitiesMgr& rPeer, CSdpCapabilitiesMgr& rOut,
                           bool bOffer, bool& rbAdded) override;

    static QvResult InitializeCMspMediaVideo();
    static void FinalizeCMspMediaVideo();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

protected:
    // Protected, so code outside the class gets a video stream through CreateInstance and not with
    // a plain new.
    CMspMediaVideo();

private:
    // The pointer is private to this class, so shared code can learn only through this method
    // whether a manager is set.
    bool HasStreamManager() const override { return m_pMediaVideoMgr != nullptr; }
    void NotifyStreamManager(EStreamEvent eEvent) override;
    bool DoesStatusApply() const override;
    bool IsRefusedByExchange(const CSdpCapabilitiesMgr& rNegotiated, unsigned uStream) const override;
    EMediaEncoding SendingEncoding(const CSdpCapabilitiesMgr& rNegotiated, const CSdpCapabilitiesMgr& rPeer,
                                   unsigned uStream) const override;

    // Not owned: the manager has to outlive the stream, or be taken away with
    // SetMediaVideoManager(nullptr) before it goes.
    IMspMediaVideoMgr* m_pMediaVideoMgr;
};
