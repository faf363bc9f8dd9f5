// The media session proxy of one call: owns the call's media streams, builds every SDP offer
// and answer with its capabilities managers, parses every received body, runs the offer/answer
// state machine and reports to the phone engine's call and the client engine's call object.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Sce/SceMsp/IPrivateMspMedia.h"

class IMspSession;

class IMspSessionMgr
{
public:
    virtual void EvMediaStatusUpdate(IMspSession* pSession, CVector<IMspMedia*>* pvecMedia) = 0;
    virtual void EvAnswerReady(IMspSession* pSession, CVector<IMspMedia*>* pvecMedia) = 0;
    virtual void EvMediaResourceReservationComplete(IMspSession* pSession) = 0;
    virtual ~IMspSessionMgr() {}
};

class IMspOfferAnswerSessionMgr
{
public:
    enum EMessageTypeForPayload
    {
        eMSG_183 = 0,
        eMSG_180 = 1,
        eMSG_200 = 2,
        eMSG_NEXT = 3
    };
    enum ENegotiationFailureReason
    {
        eREASON_LONG_TRANSACTION = 0,
        eREASON_SESSION_SDP = 1,
        eREASON_EARLY_SESSION_SDP = 2,
        eREASON_NETWORK_PROTOCOL = 3,
        eREASON_ADDRESS_FORMAT = 4,
        eREASON_TRANSPORT_PROTOCOL = 5,
        eREASON_BANDWIDTH_UNITS = 6,
        eREASON_MEDIA_TYPE_NOT_AVAILABLE = 7,
        eREASON_MEDIA_FORMAT = 8,
        eREASON_INSUFFICIENT_BANDWIDTH = 9,
        eREASON_MISCELLANEOUS = 10
    };

    // The blob belongs to the manager from then on; a negative result: it cannot be sent.
    virtual QvResult EvNewSdpToSend(CBlob* pSession, CBlob* pEarlySession, EMessageTypeForPayload eType,
                                    unsigned int uValue) = 0;
    virtual void EvNegotiationFailure(ENegotiationFailureReason eReason, unsigned short uStatusCode) = 0;
    virtual void EvTerminalFailure() = 0;
    // The peer's media leaves nothing both sides can use: its answer to our offer, or its offer
    // in a response or a PRACK, which has been answered refusing every stream. The call ends and
    // tells the peer why.
    virtual void EvMediaIncompatible() = 0;
    // The local address the call's signalling leaves from now; false when the call cannot tell.
    // Every offer asks for it first, so that a re-offer follows a flow that moved.
    virtual bool GetSignallingAddress(CSocketAddr& /*rLocal*/) { return false; }
    virtual ~IMspOfferAnswerSessionMgr() {}
};

class IMspSession : public IEComUnknown
{
public:
    [[nodiscard]] virtual QvResult SetMspSessionManager(IMspSessionMgr* pMgr) = 0;
    virtual void SetConfiguration(IEComUnknown* pConfiguration) = 0;
    virtual void GetConfiguration(IEComUnknown** ppConfiguration) = 0;
    virtual void SetOpaque(void* pvOpaque) = 0;
    virtual void* GetOpaque() = 0;
    virtual QvResult AddMedia(IMspMedia::EMspMediaType eType, IMspMedia** ppMedia) = 0;
    virtual QvResult RemoveMedia(IMspMedia* pMedia) = 0;
    virtual QvResult ForceSessionUpdate() = 0;
    virtual QvResult MediaStatusUpdateCompleted(CVector<IMspMedia*>* pvecMedia) = 0;
    [[nodiscard]] virtual QvResult SendAnswer(CVector<IMspMedia*>* pvecMedia) = 0;
};

class IMspOfferAnswerSession : public IEComUnknown
{
public:
    enum EUserAgentMode
    {
        eMODE_DEFAULT = 0,
        eMODE_INCOMING = 1
    };
    enum ESdpType
    {
        eSDP_UNEXPECTED = 1,
        eSDP_OFFER_IN_INVITE = 2,
        eSDP_UNRELIABLE_PROVISIONAL = 3,
        eSDP_RELIABLE_ANSWER = 4
    };

    virtual void SetMspOfferAnswerSessionManager(IMspOfferAnswerSessionMgr* pMgr) = 0;
    virtual void SetUserAgentMode(EUserAgentMode eMode) = 0;
    virtual void GetSipCapabilities(unsigned int& ruSupported, unsigned int& ruRequired) = 0;
    virtual void SetPeerSipCapabilities(unsigned int uSupported, unsigned int uRequired) = 0;
    virtual void PrepareOffer() = 0;
    virtual void CancelOffer() = 0;
    virtual void GlareError(unsigned int uDelayMs) = 0;
    virtual void HandleSdp(const CBlob* pSession, const CBlob* pEarlySession, ESdpType eSessionType,
                           ESdpType eEarlySessionType) = 0;
    virtual void RemoteUserNotified() = 0;
    virtual void RemoteUserAccepted() = 0;
    virtual void LocalUserAccepted() = 0;
    virtual void Fork(IMspOfferAnswerSession** ppSession) = 0;
    virtual void ResetNegotiation() = 0;
    virtual void PreTerminateSession() = 0;
    virtual void TerminateSession() = 0;
    // The local address the call's signalling leaves from toward its next hop: offers name it,
    // and media already bound elsewhere moves there between exchanges.
    virtual void SetSignallingAddress(const CSocketAddr& /*rLocal*/) {}
    // The host the peer's signalling comes from, where it is known to be the peer's own (a direct
    // call, or the received address a proxy wrote in the peer's Via): its media may come from
    // there although it announces a private address.
    virtual void SetPeerSignallingHost(const CSocketAddr& /*rHost*/) {}
};

inline constexpr SEComGuid IID_IMspSession = MakeEComGuid("IMspSession");
inline constexpr SEComGuid IID_IMspOfferAnswerSession = MakeEComGuid("IMspOfferAnswerSession");
inline constexpr SEComGuid CLSID_CMspSession = MakeEComGuid("CMspSession");

class CMspSession : public CEComUnknown,
                    public CEventDriven,
                    public IMspSession,
                    public IMspOfferAnswerSession,
                    public IMspMediaMgr
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IMspSession
    [[nodiscard]] QvResult SetMspSessionManager(IMspSessionMgr* pMgr) override;
    void SetConfiguration(IEComUnknown* pConfiguration) override;
    void GetConfiguration(IEComUnknown** ppConfiguration) override;
    void SetOpaque(void* pvOpaque) override { m_pvOpaque = pvOpaque; }
    void* GetOpaque() override { return m_pvOpaque; }
    QvResult AddMedia(IMspMedia::EMspMediaType eType, IMspMedia** ppMedia) override;
    QvResult RemoveMedia(IMspMedia* pMedia) override;
    QvResult ForceSessionUpdate() override;
    QvResult MediaStatusUpdateCompleted(CVector<IMspMedia*>* pvecMedia) override;
    [[nodiscard]] QvResult SendAnswer(CVector<IMspMedia*>* pvecMedia) override;

    // IMspOfferAnswerSession
    void SetMspOfferAnswerSessionManager(IMspOfferAnswerSessionMgr* pMgr) override { m_pOfferAnswerMgr = pMgr; }
    void SetUserAgentMode(EUserAgentMode eMode) override { m_eUserAgentMode = eMode; }
    void GetSipCapabilities(unsigned int&, unsigned int&) override {}
    void SetPeerSipCapabilities(unsigned int uSupported, unsigned int uRequired) override;
    void PrepareOffer() override;
    void SetSignallingAddress(const CSocketAddr& rLocal) override;
    void SetPeerSignallingHost(const CSocketAddr& rHost) override { m_peerSignallingHost = rHost; }
    void CancelOffer() override;
    void GlareError(unsigned int uDelayMs) override;
    void HandleSdp(const CBlob* pSession, const CBlob* pEarlySession, ESdpType eSessionType,
                   ESdpType eEarlySessionType) override;
    void RemoteUserNotified() override {}
    void RemoteUserAccepted() override {}
    void LocalUserAccepted() override;
    void Fork(IMspOfferAnswerSession** ppSession) override;
    void ResetNegotiation() override;
    void PreTerminateSession() override;
    void TerminateSession() override;

    // IMspMediaMgr
    // SendOffer ends the session itself when it fails.
    void EvMediaUpdated() override { static_cast<void>(SendOffer()); }
    void EvTerminalFailure() override;

    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    static QvResult InitializeCMspSession();
    static void FinalizeCMspSession();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    unsigned GetState() const { return m_uState; }
    const CSdpCapabilitiesMgr& GetNegotiated() const { return m_negotiated; }
    // The address streams bind to and the "c=" line carries.
    void SetLocalAddress(const CSocketAddr& rAddress);

protected:
    void ReleaseInstance() override { delete this; }

private:
    // The first host name the SIP stack has for the local address; empty when there is none.
    CString LocalHostName();
    // Before any medium is bound: the local address becomes the one that reaches the offerer's
    // media, so the answer's c= and o= name an address the peer can send to.
    void ChooseLocalAddressToward(const CSdpCapabilitiesMgr& rRemote);
    // Binds the bound streams on the address and applies the last exchange to them again.
    void MoveMediaTo(const CSocketAddr& rLocal);
    // The device's address for media when no peer is known; 127.0.0.1 with loopback only.
    static CSocketAddr DefaultLocalAddress();
    CMspSession();
    ~CMspSession() override;

    [[nodiscard]] QvResult SendOffer();
    void ReceiveOffer(const CSdpPacket& rPacket);
    void ReceiveAnswer(const CSdpPacket& rPacket);
    bool AnswerAudioReachable() const;
    bool AnswerKeepsAStream() const;
    // An offer nothing here can take: refused with 488 when it came in a request; answered refusing
    // every stream when it came where it cannot be refused. Gives resFE_FAIL.
    QvResult RefuseOffer();
    QvResult BuildBody(CSdpCapabilitiesMgr& rCaps, CBlob*& rpBlob);
    IPrivateMspMedia* LocalMedia(unsigned uIndex);
    CSharedPtr<IPrivateMspMedia> CreateMedia(IMspMedia::EMspMediaType eType);

    CVector<CSharedPtr<IPrivateMspMedia>> m_lstLocalMedia;
    CSdpCapabilitiesMgr m_local;
    CSdpCapabilitiesMgr m_negotiated;
    CSdpCapabilitiesMgr m_remote;
    IMspSessionMgr* m_pSessionMgr;
    IMspOfferAnswerSessionMgr* m_pOfferAnswerMgr;
    void* m_pvOpaque;
    CSharedPtr<IEComUnknown> m_spConfiguration;
    EUserAgentMode m_eUserAgentMode;
    CString m_strOriginAddress;
    CSocketAddr m_localAddress;
    CSocketAddr m_peerSignallingHost;
    unsigned m_uState;
    bool m_bLocalUserAccepted;
    bool m_bIgnoreCompletion;
    bool m_bRememberedBody;
    bool m_bOfferPending;
    // The offer being answered came in a response or a PRACK: it must be answered, even refused.
    bool m_bOfferMustBeAnswered;
    CBlob m_rememberedBody;
    // The last body this session acted on, so that a repeat of it is not refused as a new one.
    CBlob m_lastHandledBody;
    unsigned m_uPeerSupported;
    unsigned m_uPeerRequired;
    uint64_t m_uSdpVersion;
    uint64_t m_uSdpSessionId;
};
