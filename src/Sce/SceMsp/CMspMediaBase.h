// The common part of a proxy session's media stream: its engine session, local addresses, the
// engine's capabilities, the peer's configuration, SDES keys and life flags; it turns negotiated
// SDP into engine configurations and moves the engine's callbacks onto the core thread.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Sce/SceMsp/CMspSdesKeys.h"
#include "Rtp/MteiContract/IMspMediaEngineSessionSrtpCfg.h"
#include "Sce/SceMsp/IPrivateMspMedia.h"

// Base for concrete streams: IsMediaValid and IsMediaNegotiationValid answer false until a derived
// class, such as the audio stream, overrides them. Apart from the engine callbacks, which may come
// from other threads and are posted, the methods touch the members without a lock, so they belong
// on the core thread.
class CMspMediaBase : public CEComUnknown,
                      public CEventDriven,
                      public IPrivateMspMedia,
                      public IMspMediaEngineSessionMgr,
                      public IMspMediaEngineSessionSrtpRekeyingMgr
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    enum EMessage
    {
        // Message numbers used by the engine callbacks, which post them without parameters. A new
        // one needs its own case in EvMessageServiceMgrAwaken, or it goes to CEventDriven.
        eMSG_REKEYING_NEEDED = 0,
        eMSG_CAPABILITIES_UPDATED = 1,
        eMSG_TERMINAL_FAILURE = 2
    };

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IPrivateMspMedia
    void SetMediaEngineSession(IMspMediaEngineSession* pSession) override;
    // The pointer is kept without a reference. The manager must outlive the stream or be replaced
    // by null, which the message handler checks for.
    void SetMediaManager(IMspMediaMgr* pMgr) override { m_pMediaManager = pMgr; }
    void SetConfiguration(IEComUnknown* pConfiguration) override;
    void GetConfiguration(IEComUnknown** ppConfiguration) override;
    // The value is stored and returned untouched. The stream does not free it, so it remains the
    // caller's.
    void SetOpaque(void* pvOpaque) override { m_pvOpaque = pvOpaque; }
    void* GetOpaque() override { return m_pvOpaque; }
    EMspMediaType GetMediaType() override { return m_eMediaType; }
    EMspMediaStatusEvent GetMediaStatusEvent() override { return m_eMediaStatusEvent; }
    void PreTerminateMedia() override;
    QvResult GetRemoteMediaConfiguration(CVector<IMspMediaEngineSession::SMediaConfig>* pvec) const override;
    QvResult Accept() override;
    void Reject() override { m_uMediaOfferStatus = eOFFER_REJECTED; }
    // False for an undecided offer as well as a rejected one; GetMediaOfferStatus tells them
    // apart.
    bool IsAccepted() override { return m_uMediaOfferStatus == eOFFER_ACCEPTED; }
    void SetEnableSdesNegotiation(bool bEnable) override { m_bEnableSdesNegotiation = bEnable; }
    void SetMediaSecurityCfg(EMspMediaSecurityCfg eCfg) override { m_eMediaSecurityCfg = eCfg; }
    EMspMediaSecurityCfg GetMediaSecurityCfg() override { return m_eMediaSecurityCfg; }
    [[nodiscard]] QvResult SetMediaDirection(CSdpParser::EAttributeType eDirection) override;
    CSdpParser::EAttributeType GetMediaDirection() override { return m_eMediaDirection; }
    void SetMediaStatusEvent(EMspMediaStatusEvent eStatus) override { m_eMediaStatusEvent = eStatus; }
    void SetRemoteMediaConfiguration(unsigned uStream, const CSdpCapabilitiesMgr& rPeer) override;
    bool IsMediaValid() const override { return false; }
    bool IsMediaNegotiationValid(const CSdpLevelMedia&) const override { return false; }
    [[nodiscard]] QvResult SetMode(EMediaTransportMode eMode, EMediaEncoding eEncoding) override;
    QvResult GetMode(EMediaTransportMode& reMode, EMediaEncoding& reEncoding) const override;
    QvResult Remove() override;
    bool IsRemoved() const override { return m_bRemoved; }
    QvResult Bind(const CSocketAddr& rLocal) override;
    QvResult Unbind() override;
    QvResult MoveTo(const CSocketAddr& rLocal) override;
    bool IsBound() const override { return m_bBound; }
    void InitCapsMgrStream(const CSocketAddr& rLocal, const CSdpCapabilitiesMgr& rPeer, CSdpCapabilitiesMgr& rOut,
                           bool bOffer, bool& rbAdded) override;
    unsigned GetMediaOfferStatus() const override { return m_uMediaOfferStatus; }
    QvResult UpdateMediaStatus(const CSdpCapabilitiesMgr& rNegotiated, const CSdpCapabilitiesMgr& rPeer,
                               unsigned uStream) override;
    // The common part keeps no state for a pending offer, so there is nothing to take back.
    void CancelOffer() override {}

    // Engine callbacks, from any thread: posted to the stream's own thread.
    void EvTerminalFailure() override;
    void EvCapabilitiesUpdated() override;
    void EvRekeyingNeeded() override;
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;

    // Differs from IsBound for a held stream, which keeps its local address while off the engine.
    bool IsBoundToEngine() const { return m_bBoundToEngine; }
    // Refers to the live list, which a capabilities message rewrites. Copy it if it must stay the
    // same across messages.
    const CVector<IMspMediaEngineSession::SMediaCaps>& GetMediaCaps() const { return m_vecstMediaCaps; }
    CMspSdesKeys& GetSdesKeys() { return m_sdesKeys; }

    // Telephone events of a stream: those its format parameters list, or 0 to 15 without any.
    static void InitMspMediaTelEvent(const CSdpLevelMedia& rStream, IMspMediaEngineSession::SNteAttributes& rstNte);
    static void InitMspMediaTelEvent(const CSdpMediaLookup& rStream, IMspMediaEngineSession::SNteAttributes& rstNte);
    // Index of the format with that payload number, or the number of formats when none.
    static unsigned FindMediaFormat(const CSdpLevelMedia& rMedia, int nPayloadType);
    static unsigned FindMediaFormat(const CSdpMediaLookup& rMedia, int nPayloadType);
    static bool IsPtimeIdentical(const CVector<unsigned>& rvecPtimes, unsigned& ruPtime);

protected:
    explicit CMspMediaBase(EMspMediaType eType);
    // Protected, so that streams end through their release sequence and ReleaseInstance, not by an
    // outside delete.
    ~CMspMediaBase() override;

    // Builds and installs the engine configuration of an applied exchange; resFE_FAIL when the
    // negotiated SRTP pair is unusable (the engine then keeps its earlier keys).
    [[nodiscard]] QvResult SetMediaConfigurations(const CSdpCapabilitiesMgr& rNegotiated, unsigned uStream,
                                                  const CSdpCapabilitiesMgr& rPeer);
    // Stops the engine session's callbacks, then lets it go.
    void ReleaseEngineSession();
    void ReleasionSecondStep() override;
    void ReleaseInstance() override { delete this; }

    EMspMediaType m_eMediaType;
    EMspMediaStatusEvent m_eMediaStatusEvent;
    // Null before a session is set and again after a terminal failure, so it is tested before use.
    CSharedPtr<IMspMediaEngineSession> m_spMediaEngineSession;
    // A second interface of the same session, null when that session has none. It is set and
    // released together with m_spMediaEngineSession.
    CSharedPtr<IMspMediaEngineSessionSrtpCfg> m_spSrtpCfg;
    IMspMediaMgr* m_pMediaManager;
    CSocketAddr m_localRtpAddress;
    CSocketAddr m_localRtcpAddress;
    // What the peer's latest description offered, rebuilt by each SetRemoteMediaConfiguration.
    CVector<IMspMediaEngineSession::SMediaConfig> m_vecstRemoteMediaConfig;
    CVector<IMspMediaEngineSession::SMediaCaps> m_vecstMediaCaps;
    // Copies of the entries of m_vecstMediaCaps whose encodings were negotiated. A later
    // capabilities message refreshes that list but not these copies.
    CVector<IMspMediaEngineSession::SMediaCaps> m_vecstNegotiatedCaps;
    CSharedPtr<IEComUnknown> m_spConfiguration;
    void* m_pvOpaque;
    // The mode and encoding last requested through SetMode, kept while the stream is off the
    // engine.
    EMediaTransportMode m_eMode;
    EMediaEncoding m_eEncoding;
    bool m_bRemoved;
    bool m_bBound;
    // Tracks the attachment by itself, because hold takes the session off the engine while
    // m_bBound stays true. Unbind clears both.
    bool m_bBoundToEngine;
    bool m_bEnableSdesNegotiation;
    EMspMediaSecurityCfg m_eMediaSecurityCfg;
    CMspSdesKeys m_sdesKeys;
    unsigned m_uMediaOfferStatus;
    CSdpParser::EAttributeType m_eMediaDirection;
    // Copied into each iLBC configuration that goes to the engine; the mode in the peer's
    // description goes to m_vecstRemoteMediaConfig instead.
    unsigned m_uIlbcMode;
};
