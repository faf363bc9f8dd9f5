// The client engine's SIP call: one INVITE dialog (or one out-of-dialog OPTIONS) driven by the
// phone engine through IUaSspCall. It owns a private SIP context with the session, 100rel,
// UPDATE, session timer, glare, Replaces and transfer services, is the manager of all of them
// and of its media session proxy, and reports to the phone engine's IUaSspCallMgr. Everything
// runs on the engine core thread; nothing here locks.
#pragma once

#include <cstdint>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CList.h"
#include "Framework/Cap/CString.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceCoreComponents/ISceUserEventControl.h"
#include "Sce/SceMsp/CMspSession.h"
#include "Sce/SceUaSsp/IPrivateUaSspCallOptions.h"
#include "Sce/SceUaSsp/IPrivateUaSspCallReplaces.h"
#include "Sce/SceUaSsp/IUaSspCall.h"
#include "Sce/SceUaSsp/IUaSspCallConfig.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipUserAgent/ISipGlareSvc.h"
#include "SipStack/SipUserAgent/ISipReliableProvisionalResponseSvc.h"
#include "SipStack/SipUserAgent/ISipReplacesSvc.h"
#include "SipStack/SipUserAgent/ISipSessionSvc.h"
#include "SipStack/SipUserAgent/ISipSessionTimerSvc.h"
#include "SipStack/SipUserAgent/ISipTransferSvc07.h"
#include "SipStack/SipUserAgent/ISipUpdateSvc.h"

class CBlob;
class CHeaderList;
class CNameAddr;
class CSceCallerPreferences;
class CSceSipFeatureSet;
class CSipHeader;
class CSipMessageBody;
class CSipPacket;
class CSipStatusLine;
class CSipUri;
class CTelUri;
class ISceGenericEventInfo;
class ISceUserConfig;
class ISipClientEventControl;
class ISipClientTransaction;
class ISipGenericSvc;
class ISipRedirectionSvc;
class ISipServerEventControl;
class ISipUserAgentSvc;

class CUaSspCall : public CSceBaseComponent,
                   public IUaSspCall,
                   public IPrivateUaSspCallReplaces,
                   public IPrivateUaSspCallOptions,
                   public IMspOfferAnswerSessionMgr,
                   public ISipSessionMgr,
                   public ISipReliableProvisionalResponseMgr,
                   public ISipUpdateMgr,
                   public ISipSessionTimerMgr,
                   public ISipTransferMgr07,
                   public ISipReplacesMgr,
                   public ISipGlareMgr,
                   public ISceUserEventMgr
{
public:
    // The two negotiations' states; the numbers appear in traces.
    enum EOfferAnswerState
    {
        eOA_DISABLED = 0,
        eOA_IDLE = 1,
        eOA_OFFER_REQUESTED_FOR_INVITE = 2,
        eOA_OFFER_REQUESTED_FOR_RESPONSE = 3,
        eOA_REQUESTED_OFFER_SENT_IN_INVITE = 4,
        eOA_OFFER_SENT_IN_INVITE = 5,
        eOA_REQUESTED_OFFER_SENT_IN_2XX = 6,
        eOA_OFFER_SENT_IN_2XX = 7,
        eOA_REQUESTED_OFFER_SENT_IN_RELIABLE_1XX = 8,
        eOA_OFFER_SENT_IN_RELIABLE_1XX = 9,
        eOA_OFFER_SENT_IN_UPDATE = 10,
        eOA_EMPTY_INVITE_SENT = 11,
        eOA_OFFER_RECEIVED_IN_INVITE = 12,
        eOA_OFFER_RECEIVED_IN_2XX = 13,
        eOA_OFFER_RECEIVED_IN_RELIABLE_1XX = 14,
        eOA_OFFER_RECEIVED_IN_PRACK = 15,
        eOA_OFFER_RECEIVED_IN_UPDATE = 16
    };

    // 0 while the call is not terminating.
    enum EShutdownStep
    {
        eSTEP_NONE = 0,
        eSTEP_INITIAL = 1,
        eSTEP_END_MSP_NEGOTIATIONS = 2,
        eSTEP_PRE_TERMINATE_MSP_SESSION = 3,
        eSTEP_REJECT_PENDING_REQUESTS = 4,
        eSTEP_TERMINATE_OUTGOING_REQUESTS = 5,
        eSTEP_COMPLETE_TRANSFEROR_TRANSFER = 6,
        eSTEP_END_TRANSFEREE_NOTIFICATION = 7,
        eSTEP_WAIT_FOR_FINAL_INVITE_ACK = 8,
        eSTEP_SEND_BYE = 9,
        eSTEP_TERMINATE_MSP_SESSION = 10,
        eSTEP_RELEASE_SIP_CONTEXT = 11,
        eSTEP_REPORT_TERMINATED = 12
    };

    // m_uFlags bits.
    enum ECallFlag : uint32_t
    {
        eFLAG_USER_NOTIFIED = 0x1,
        eFLAG_NO_MORE_PROVISIONAL = 0x2,
        eFLAG_REMOTE_USER_NOTIFIED = 0x4,
        eFLAG_CALL_ID_OWNER = 0x8,
        eFLAG_OOD_OPTIONS = 0x10,
        eFLAG_INVITE_SESSION_OFFER = 0x20,
        eFLAG_INVITE_EARLY_SESSION_OFFER = 0x40,
        eFLAG_CLIENT_INVITE_PENDING = 0x80,
        eFLAG_ESTABLISHED = 0x100,
        eFLAG_ACK_AWAITED = 0x200,
        eFLAG_TERMINATED = 0x400,
        eFLAG_ABORTED = 0x800,
        // The out-of-dialog OPTIONS is answered without the phone engine (IPrivateUaSspCallOptions).
        eFLAG_OPTIONS_FROM_CAPABILITIES = 0x1000
    };

    // Carried as the opaque value of the call's client requests.
    enum EClientRequestInfo : unsigned int
    {
        eCLIENT_INFO_BYE = 0x1,
        eCLIENT_INFO_FINAL_NOTIFICATION = 0x2,
        eCLIENT_INFO_SHUTDOWN_NOTIFICATION = 0x4,
        eCLIENT_INFO_INITIAL_INVITE = 0x8
    };

    // Status class of the response to the pending server INVITE.
    enum EInviteResponseClass
    {
        eRESPONSE_CLASS_PROVISIONAL = 0,
        eRESPONSE_CLASS_SUCCESS = 1
    };

    explicit CUaSspCall(IEComUnknown* pOuter);
    ~CUaSspCall() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCUaSspCall();
    static void FinalizeCUaSspCall();
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IUaSspCall
    [[nodiscard]] QvResult SetManager(IUaSspCallMgr* pMgr) override;
    [[nodiscard]] QvResult SetConfiguration(IEComUnknown* pConfig) override;
    QvResult GetConfiguration(ISceUserConfig*& rpConfig) override;
    [[nodiscard]] QvResult SetMspSession(IEComUnknown* pMspSession) override;
    QvResult GetMspSession(IEComUnknown** ppMspSession) override;
    void SetOpaque(void* opq) override { m_opaque = opq; }
    void* GetOpaque() override { return m_opaque; }
    QvResult MakeCall(const CNameAddr& rTarget, CSceCallerPreferences* pPrefs) override;
    void TerminateCall() override;
    void Abort(bool bTerminateMspSession) override;
    QvResult CallUserNotified() override;
    QvResult AcceptCall() override;
    // IPrivateUaSspCallReplaces
    void IgnoreReplacedCall() override;
    // IPrivateUaSspCallOptions
    void AnswerOptionsFromCapabilities() override;
    QvResult ForwardCall(const CNameAddr& rTarget) override;
    QvResult RejectCall(uint16_t uStatus, const char* pszReason, unsigned int uRetryAfterSec) override;
    QvResult Transfer(const CNameAddr& rTarget) override;
    QvResult Transfer(IUaSspCall* pCallWithTarget) override;
    QvResult DeclineTransfer() override;
    QvResult AcceptTransfer(IUaSspCall* pCreatedCall) override;
    QvResult HandleIncomingCall(const CSipPacket& rRequest) override;
    QvResult HandleForkedResponse(const CSipPacket& rResponse, ISipUserAgentSvc* pOriginatorUa,
                                  IMspOfferAnswerSession* pOriginalMsp, bool bSessionOfferSent,
                                  bool bEarlySessionOfferSent) override;
    QvResult GetUserAgentSvc(ISipUserAgentSvc*& rpUaSvc) override;
    QvResult ReportTransferProgress(const CSipStatusLine& rStatus) override;
    [[nodiscard]] QvResult SetTransfereeNotifier(IUaSspCall* pNotifier) override;
    QvResult InternalTerminateCall(IUaSspCallMgr::ETerminationReason eReason) override;
    bool IsTerminating() override { return m_eShutdownStep != eSTEP_NONE; }

    // The call's phase, read from the flags and the shutdown step that record its state. Legal
    // changes (staying in a phase is always legal):
    //   from           to             when
    //   IDLE           SETTING_UP     an INVITE is sent or received
    //   IDLE           TERMINATING    the call ends before any INVITE
    //   SETTING_UP     ESTABLISHED    a 2xx to the INVITE is sent or received
    //   SETTING_UP     IDLE           the INVITE failed or was refused; a retry or the end follows
    //   SETTING_UP     TERMINATING    the call ends while its INVITE is pending
    //   ESTABLISHED    IDLE           the peer's BYE ended the dialog; the end follows
    //   ESTABLISHED    TERMINATING    the call ends
    //   TERMINATING    TERMINATED     the last shutdown step reported the end
    enum EPhase
    {
        ePHASE_IDLE = 0,
        ePHASE_SETTING_UP = 1,
        ePHASE_ESTABLISHED = 2,
        ePHASE_TERMINATING = 3,
        ePHASE_TERMINATED = 4
    };
    EPhase GetPhase() const;
    static bool IsLegalPhaseChange(EPhase eFrom, EPhase eTo);
    bool IsInEarlyDialog() override;

    // IMspOfferAnswerSessionMgr
    QvResult EvNewSdpToSend(CBlob* pSession, CBlob* pEarlySession, EMessageTypeForPayload eType,
                            unsigned int uRequiredExtensions) override;
    void EvNegotiationFailure(ENegotiationFailureReason eReason, unsigned short uStatusCode) override;
    void EvTerminalFailure() override;
    void EvMediaIncompatible() override;
    bool GetSignallingAddress(CSocketAddr& rLocal) override;

    // ISipSessionMgr
    void EvInvited(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& rInvite) override;
    void EvReInvited(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& rInvite) override;
    void EvAcknowledged(ISipSessionSvc* pSvc, void* opqInvite, const CSipPacket& rAck) override;
    void EvTerminated(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& rBye) override;
    void EvInviteCancelled(ISipSessionSvc* pSvc, ISipServerEventControl* pInviteCtrl,
                           const CSipPacket& rCancel) override;
    void EvReInviteCancelled(ISipSessionSvc* pSvc, ISipServerEventControl* pInviteCtrl,
                             const CSipPacket& rCancel) override;
    void EvInvalidInvite(ISipSessionSvc* pSvc, void* opqRequest, const CSipPacket& rRequest, int nResult) override;
    void EvProgress(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvSuccess(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvFailure(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvTerminationProgress(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl,
                               const CSipPacket& rResponse) override;
    void EvTerminationSuccess(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl,
                              const CSipPacket& rResponse) override;
    void EvTerminationFailure(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl,
                              const CSipPacket& rResponse) override;
    void EvNewSessionNeededForOriginalInviteResponse(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl,
                                                     const CSipPacket& rResponse) override;
    void EvInviteSuccessResponseTimeout(ISipSessionSvc* pSvc, void* opqInvite, const CSipPacket& r2xx) override;

    // ISipReliableProvisionalResponseMgr
    void EvReliableResponseReceived(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                                    const CSipPacket& rResponse) override;
    void EvResponseAcknowledged(ISipReliableProvisionalResponseSvc* pSvc, ISipServerEventControl* pCtrl,
                                const CSipPacket& rPrack) override;
    void EvInvalidPrack(ISipReliableProvisionalResponseSvc* pSvc, void* opq, const CSipPacket& rPrack,
                        int nResult) override;
    void EvReliableProvisionalResponseTimeout(ISipReliableProvisionalResponseSvc* pSvc, void* opq) override;
    void EvPrackProgress(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                         const CSipPacket& rResponse) override;
    void EvPrackSuccess(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                        const CSipPacket& rResponse) override;
    void EvPrackFailure(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                        const CSipPacket& rResponse) override;

    // ISipUpdateMgr
    void EvUpdated(ISipUpdateSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& rUpdate) override;
    void EvInvalidUpdate(ISipUpdateSvc* pSvc, void* opq, const CSipPacket& rUpdate, int nResult) override;
    void EvProgress(ISipUpdateSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvSuccess(ISipUpdateSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvFailure(ISipUpdateSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;

    // ISipSessionTimerMgr
    void EvSessionIntervalTooShortSent(ISipSessionTimerSvc* pSvc, void* opq, const CSipPacket& rRequest) override;
    void EvSessionIntervalTooShortRecv(ISipSessionTimerSvc* pSvc, ISipClientEventControl* pCtrl,
                                       const CSipPacket& rResponse) override;
    void EvSessionMustRefresh(ISipSessionTimerSvc* pSvc) override;
    void EvSessionExpired(ISipSessionTimerSvc* pSvc) override;

    // ISipTransferMgr07
    void EvReferProgress(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvReferSuccess(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvReferFailure(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvProgressReport(ISipTransferSvc07* pSvc, ISipServerEventControl* pCtrl, ISipReferrerMgr::EState eState,
                          const CSipStatusLine& rStatus, const CHeaderList* pFragHeaders,
                          const CSipPacket& rNotify) override;
    void EvFinalReport(ISipTransferSvc07* pSvc, ISipServerEventControl* pCtrl, const CSipStatusLine& rStatus,
                       const CHeaderList* pFragHeaders, const CSipPacket& rNotify) override;
    void EvReportingExpired(ISipTransferSvc07* pSvc) override;
    void EvTransferred(ISipTransferSvc07* pSvc, ISipServerEventControl* pCtrl, const CNameAddr& rReferTo,
                       const CSipPacket& rRefer) override;
    void EvNotifyProgress(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvNotifySuccess(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvNotifyFailure(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvFinalStatusRequired(ISipTransferSvc07* pSvc, const CSipPacket* pPacket) override;
    void EvInvalidRequest(ISipTransferSvc07* pSvc, void* opq, const CSipPacket& rPacket, QvResult nReason) override;

    // ISipReplacesMgr
    void EvReplaces(ISipReplacesSvc* pSvc, ISipUserAgentSvc* pDialog, bool bEarlyOnly, const CSipPacket& rInvite,
                    void*& rOpaque, const SSipReplacesFacts& rFacts) override;
    void EvInvalidReplaces(ISipReplacesSvc* pSvc, void* opq, const CSipPacket& rInvite, int nResult) override;

    // ISipGlareMgr
    void EvReadyToRetry(ISipGlareSvc* pSvc, bool bRequestCrossed) override;

    // ISceUserEventMgr
    void EvUserConfigEvent(EUserEvent eEvent, IEComUnknown* pSource, void* pOpaque) override;

    // Overridden manager callbacks of the component base.
    QvResult ReIssueRequestHelper(ISipClientEventControl* pCtrl) override;
    using CSceBaseComponent::EvFailure;
    using CSceBaseComponent::EvProgress;
    using CSceBaseComponent::EvSuccess;
    void EvRequest(ISipGenericSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& rRequest) override;
    void EvRedirected(ISipRedirectionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;

protected:
    // Extension points of the component base.
    unsigned int GetSupportedServicesBitset() const override;
    void TransactionChanged(ISipClientTransaction* pOld, ISipClientTransaction* pNew) override;
    void OnInitialServerTransactionError() override;
    void OnUserAgentServiceConfigured(int nResult, CTelUri* pTelUri, CList<CSipUri>* pUris) override;
    void OnUaCapabilitiesChanged(const CSceSipFeatureSet* pFeatureSet) override;

private:
    // The SDP of a received initial INVITE, kept until the proxy is attached. The blobs point into
    // the body the packet keeps.
    struct SBufferedPayload
    {
        const CBlob* m_pSessionSdp = nullptr;
        const CBlob* m_pEarlySessionSdp = nullptr;
        CSipPacketHold m_spPacket;
    };

    // 180 and 200 bodies of an incoming call held back until the user asks for them.
    struct SBufferedInviteResponsePayload
    {
        SBufferedInviteResponsePayload() = default;
        SBufferedInviteResponsePayload(const SBufferedInviteResponsePayload&) = delete;
        SBufferedInviteResponsePayload& operator=(const SBufferedInviteResponsePayload&) = delete;
        ~SBufferedInviteResponsePayload();

        EOfferAnswerState m_e180SessionState = eOA_IDLE;
        EOfferAnswerState m_e180EarlySessionState = eOA_IDLE;
        CSipMessageBody* m_p180Body = nullptr;
        CSipHeader* m_p180RequireHeader = nullptr;
        EOfferAnswerState m_e200SessionState = eOA_IDLE;
        CSipMessageBody* m_p200Body = nullptr;
        CSipHeader* m_p200RequireHeader = nullptr;
    };

    // An offer deferred until the ACK of our 2xx.
    struct SDeferredSdpToSend
    {
        CBlob* m_pSessionSdp = nullptr;  // owned until replayed
        EMessageTypeForPayload m_eMessageType = eMSG_NEXT;
        unsigned int m_uRequiredExtensions = 0;
    };

    // A remote offer held back while the proxy's own offer is cancelled.
    struct SInternalGlaringData
    {
        EOfferAnswerState m_eNextState = eOA_IDLE;
        const CBlob* m_pSessionPayload = nullptr;  // into m_spRequest's body
        IMspOfferAnswerSession::ESdpType m_eSdpType = IMspOfferAnswerSession::ESdpType(0);
        CSipPacketHold m_spRequest;
    };

    // A REFER received by this call.
    struct STransfereeNotifierData
    {
        STransfereeNotifierData() = default;
        STransfereeNotifierData(const STransfereeNotifierData&) = delete;
        STransfereeNotifierData& operator=(const STransfereeNotifierData&) = delete;
        ~STransfereeNotifierData();

        CNameAddr* m_pTransferTarget = nullptr;
        bool m_bAccepted = false;
        bool m_bNotifyPending = false;
        CSipStatusLine* m_pBufferedFinalStatus = nullptr;
        unsigned int m_uBufferedFinalInfo = 0;
        unsigned int m_eFinalNotifyState = 0;  // 0 none sent, 1 sent, 2 answered before the result
        bool m_bResultReported = false;
    };

    // The forked 2xx this call was created for.
    struct SSupplementalCallData
    {
        CSipPacketHold m_spSupplementalResponse;
        CSharedPtr<ISipSessionSvc> m_spOriginatorSessionSvc;
        CSharedPtr<IMspOfferAnswerSession> m_spOriginalMsp;
        bool m_bSessionOfferSent = false;
        bool m_bEarlySessionOfferSent = false;
    };

    // The final response owed to a received INVITE, sent by shutdown step 4.
    struct SShutdownData
    {
        SShutdownData() = default;
        SShutdownData(const SShutdownData&) = delete;
        SShutdownData& operator=(const SShutdownData&) = delete;
        ~SShutdownData();

        unsigned int m_uInviteFinalStatusCode = 0;
        CString* m_pstrInviteFinalReasonPhrase = nullptr;
        CHeaderList* m_pInviteFinalResponseExtraHeaders = nullptr;
    };

    // Set-up and configuration.
    [[nodiscard]] QvResult CreateContext(ISceUserConfig* pUserConfig);
    QvResult ConfigureServices(IUaSspCallConfig* pCallConfig);
    QvResult ConfigureReliableProvisionalSvc(IUaSspCallConfig& rCallConfig);
    QvResult ConfigureSessionTimerSvc(IUaSspCallConfig& rCallConfig);
    void RefreshSession();
    QvResult VerifyExpiresHeader(const CSipPacket& rRequest);
    [[nodiscard]] QvResult SetPeerSipCapabilities(const CSipPacket& rPacket, CSipHeader*& rpUnsupported);
    void ReportEvCalledHelper(const CSipPacket& rRequest, ISceGenericEventInfo* pEventInfo, IUaSspCall* pReplacedCall,
                              bool bIsOptions);
    void HandleOptionsRequest(ISipServerEventControl* pCtrl, const CSipPacket& rRequest,
                              ISceGenericEventInfo* pEventInfo);
    // The user-agent service of the context, referenced; null without one.
    CSharedPtr<ISipUserAgentSvc> GetUaSvc();
    // Notes where a request or response of the dialog shows the peer's own host to be, and tells
    // the media session (media behind a private address is learnt from there first).
    void NotePeerSignalling(const CSipPacket& rPacket);
    CSharedPtr<IUaSspCallConfig> GetCallConfig();  // empty without one

    // Shutdown.
    QvResult StartShutdown(IUaSspCallMgr::ETerminationReason eReason);
    void ExecuteNextShutdownStep();
    QvResult RejectInitialInvite(unsigned int uStatus, const char* pszReason, CHeaderList* pHeaders,
                                 IUaSspCallMgr::ETerminationReason eReason);
    QvResult CallRejectedByApplication(unsigned int uStatus, const char* pszReason, CHeaderList* pHeaders,
                                       IUaSspCallMgr::ETerminationReason eReason);
    QvResult InitialShutdownStep();
    QvResult EndMspNegotiations();
    QvResult PreTerminateMspSession();
    // Before a target refresh leaves: the dialog's Contacts name the flow's current local address.
    void FollowTheFlowInTheLocalContacts();
    QvResult RejectPendingRequests();
    QvResult TerminateOutgoingRequests();
    QvResult CompleteTransferorTransfer();
    QvResult EndTransfereeNotification();
    QvResult WaitForFinalInviteAckIfNeeded();
    [[nodiscard]] QvResult SendBye();
    QvResult TerminateMspSession();
    QvResult CallEvTerminated();
    // The completion of a waiting step (CANCELled INVITE's final response, ACK, NOTIFY answer,
    // BYE answer) resumes the sequence only when it waits at that very step, and only once.
    void ResumeShutdownStep(EShutdownStep eStep);
    void TraceAlreadyShuttingDown(const char* pszOperation);

    // The SIP context goes with the call, unless a NOTIFY of the transferee is still unanswered:
    // the ended call then keeps it (and itself) until the last NOTIFY is answered or given up.
    bool IsTransfereeNotifyPending() const;
    void ReleaseContextUnlessNotifying();
    void ReleaseContextKeptForNotify();

    // Transfer.
    [[nodiscard]] QvResult SendTransferNotify(const CSipStatusLine& rStatus, bool bFinal, unsigned int uInfo);
    void TransferorTransferCompleted(IUaSspCallMgr::ETransferReport eReport);
    void TransfereeTransferCompleted(IUaSspCallMgr::ETransferReport eReport);

    // Offer/answer transitions: every output starts as "no change".
    QvResult GetNextStateForInvite(const CBlob* pSdp, EOfferAnswerState eState, EOfferAnswerState& reNext,
                                   bool& rbInternalGlare, IMspOfferAnswerSession::ESdpType& reSdpType,
                                   unsigned int& ruErrorStatus, CHeaderList*& rpErrorHeaders);
    QvResult GetNextStateForUpdate(const CBlob* pSdp, EOfferAnswerState eState, EOfferAnswerState& reNext,
                                   bool& rbInternalGlare, IMspOfferAnswerSession::ESdpType& reSdpType,
                                   unsigned int& ruErrorStatus, CHeaderList*& rpErrorHeaders, bool& rbAnswerWillFollow);
    QvResult GetNextStateForUpdate2xx(const CBlob* pSdp, EOfferAnswerState eState, EOfferAnswerState& reNext,
                                      IMspOfferAnswerSession::ESdpType& reSdpType);
    QvResult GetNextStateForPrack(const CBlob* pSdp, EOfferAnswerState eState, EOfferAnswerState& reNext,
                                  IMspOfferAnswerSession::ESdpType& reSdpType, bool& rbOfferReceived);
    QvResult GetNextStateForInviteReliableResponse(const CBlob* pSdp, EOfferAnswerState eState,
                                                   EOfferAnswerState eOfferState, EOfferAnswerState& reNext,
                                                   IMspOfferAnswerSession::ESdpType& reSdpType, bool& rbOfferReceived);
    QvResult GetNextStateForSentEmptyInvite(EOfferAnswerState eState, EOfferAnswerState& reNext);
    QvResult GetNextStateForSentEmptyInviteRelResponse(EOfferAnswerState eState, bool bIs2xx,
                                                       EOfferAnswerState& reNext);
    void EndMspNegotiationHelper(EOfferAnswerState eState, EOfferAnswerState& reNext, bool& rbCancelOffer);
    void EvNegotiationFailureHelper(EOfferAnswerState eState, unsigned int uStatus, const CHeaderList* pHeaders,
                                    EOfferAnswerState& reNext, bool& rbRejectInitialInvite);

    // Message bodies.
    QvResult GetPacketPayload(const CSipPacket& rPacket, const CBlob*& rpSessionSdp, const CBlob** ppEarlySessionSdp);
    CSipMessageBody* CreateMessageBody(const char* pszType, const char* pszSubType, const char* pszDisposition,
                                       CBlob* pBlob);
    void AddMessageBody(CSipMessageBody* pBody, CSipMessageBody*& rpTarget);
    CSipMessageBody* ExtractSessionMessageBody(CSipMessageBody* pBody);

    // Signalling helpers.
    QvResult TransformServerEvCtrlIfNeeded(unsigned int& ruStatus, const char*& rpszReason, CHeaderList*& rpHeaders);
    QvResult EvNewSdpToSendHelper(EOfferAnswerState eState, EInviteResponseClass eClass, CSipMessageBody* pBody,
                                  CSipMessageBody*& rpAckBody, CSipMessageBody*& rpInviteBody,
                                  CSipMessageBody*& rpPrackBody, CSipMessageBody*& rpUpdateBody,
                                  CSipMessageBody*& rpInviteResponseBody, CSipMessageBody*& rpPrackResponseBody,
                                  CSipMessageBody*& rpUpdateResponseBody, EOfferAnswerState& reNext);
    QvResult UnbufferInviteResponse(unsigned int uCode, bool bAccepted, EOfferAnswerState& reSessionState,
                                    EOfferAnswerState& reEarlySessionState, CSipHeader*& rpRequire,
                                    CSipMessageBody*& rpBody);

    // ---- Helpers of the offer/answer, SDP sending, signalling, PRACK/UPDATE and transfer sources ----
    struct SSdpMessages;
    struct SInviteRejection;
    void AnswerOutOfDialogOptions();
    // The buffered initial INVITE's SDP goes to the proxy (or the INVITE is rejected).
    void ProcessBufferedInvite();
    void RejectForRequire(CSipHeader* pUnsupported, IUaSspCallMgr::ETerminationReason eReason, bool bInitialInvite);
    QvResult HandleInternalGlare();
    QvResult ChooseSdpMessages(CBlob* pSession, CBlob* pEarly, EInviteResponseClass eClass, SSdpMessages& rstMessages,
                               EOfferAnswerState& reNextSession, EOfferAnswerState& reNextEarly);
    [[nodiscard]] QvResult SendSdpMessages(SSdpMessages& rstMessages, unsigned int uCode, EInviteResponseClass eClass,
                                           EMessageTypeForPayload eType, EOfferAnswerState eNextSession,
                                           EOfferAnswerState eNextEarly, bool& rbStatesHeld);
    [[nodiscard]] QvResult SendInviteWithSdp(SSdpMessages& rstMessages, EOfferAnswerState eNextSession,
                                             EOfferAnswerState eNextEarly);
    // Sends, holds back (rbStatesHeld) or copies for the 200 the response to the pending INVITE.
    [[nodiscard]] QvResult SendInviteResponse(unsigned int uCode, EInviteResponseClass eClass,
                                              EMessageTypeForPayload eType, CSipHeader*& rpRequire,
                                              CSipMessageBody* pBody, EOfferAnswerState eNextSession,
                                              EOfferAnswerState eNextEarly, bool& rbStatesHeld);
    QvResult MakeInviteServerControlReliable();
    void ExamineInitialInvite(const CSipPacket& rInvite, IUaSspCall* pReplacedCall, bool bEarlyOnly,
                              SInviteRejection& rRejection);
    void RejectReInvite(ISipServerEventControl* pCtrl, unsigned int uStatus, const char* pszReason,
                        CHeaderList* pExtraHeaders);
    void HoldGlaringOffer(EOfferAnswerState eNext, const CBlob* pSdp, IMspOfferAnswerSession::ESdpType eType,
                          const CSipPacket& rRequest);
    void StartShutdownOrTrace(IUaSspCallMgr::ETerminationReason eReason, const char* pszOperation);
    // Acknowledges the 2xx to our INVITE, with the answer to its offer when there is one (the body
    // passes to the session service); false when the ACK could not be sent.
    bool SendAck(COwned<CSipMessageBody> answer);
    // An offer in our INVITE's 2xx that will get no answer (the call ends): the 2xx is acknowledged
    // all the same, and the session negotiation is over.
    void AcknowledgeUnansweredOffer();
    // The steps of OnUserAgentServiceConfigured.
    void PrepareInviteOffer();
    void ReportEnumResolutionFailure(int nResult, const CTelUri* pTelUri);
    bool AdoptSupplementalResponse(SSupplementalCallData& rData);
    bool ForkOriginalMsp(SSupplementalCallData& rData);
    bool HandOverSupplementalResponse(SSupplementalCallData& rData, ISipSessionSvc& rOwnSession);
    void ReportInviteProgress(const CSipPacket& rResponse);
    void ReportFinalStatusToTransferee(const CSipPacket& rResponse, bool bFailed);
    void ResolveReInviteGlare();
    bool ApplyReliableResponse(const CSipPacket& rResponse, bool bEstablished, bool& rbOffer);
    void AnswerPrack(ISipServerEventControl* pCtrl);
    void RespondToUpdate(ISipServerEventControl* pCtrl, unsigned int uStatus, const char* pszReason,
                         CHeaderList* pExtraHeaders);
    void ReportTransferorResult(IUaSspCallMgr::ETransferReport eReport);
    void NotifyAnswered(ISipClientEventControl* pCtrl);

    void* m_opaque;
    IUaSspCallMgr* m_pMgr;
    CSharedPtr<IMspOfferAnswerSession> m_spMspSession;
    // The peer's own host as its signalling shows it (invalid until known): see
    // NotePeerSignalling.
    CSocketAddr m_peerSignallingHost;
    CSharedPtr<ISipClientTransaction> m_spInviteClientTransaction;
    CSharedPtr<ISipServerEventControl> m_spInviteServerEventControl;
    unsigned int m_eInviteResponseReliability;  // 0 unreliable, 1 reliable on demand, 2 reliable
    CSharedPtr<ISipServerEventControl> m_spPrackServerEventControl;
    CSharedPtr<ISipServerEventControl> m_spUpdateServerEventControl;
    bool m_bUpdateSupported;
    EOfferAnswerState m_eSessionOfferAnswerState;
    EOfferAnswerState m_eEarlySessionOfferAnswerState;
    uint32_t m_uFlags;
    bool m_bProvisionalPayloadReceived;
    SBufferedPayload* m_pstBufferedInvitePayload;
    SBufferedInviteResponsePayload* m_pstBufferedInviteResponsePayload;
    SDeferredSdpToSend* m_pstDeferredSdpToSend;
    bool m_bRetrySessionRefresh;
    SInternalGlaringData* m_pstInternalGlaringData;
    bool m_bTransferorTransferPending;
    STransfereeNotifierData* m_pstTransfereeNotifierData;
    CSharedPtr<IUaSspCall> m_spTransfereeNotifier;
    CSharedPtr<IUaSspCall> m_spReplacedCall;
    CSceCallerPreferences* m_pCallerPreferences;
    SSupplementalCallData* m_pstSupplementalCallData;
    EShutdownStep m_eShutdownStep;
    // The call's hold on itself from the first shutdown step to the end of the sequence (or of
    // the transferee's last NOTIFY): the steps wait on asynchronous events.
    CSharedPtr<IUaSspCall> m_spShutdownHold;
    bool m_bTerminateMspSession;
    SShutdownData* m_pstShutdownData;
    IUaSspCallMgr::ETerminationReason m_eTerminationReason;
    // The step a shutdown waits at (eSTEP_NONE when it runs or has not started): a completion
    // event or Abort moves a wait on once.
    EShutdownStep m_eWaitingShutdownStep;
    // A step is running; a completion of that step arriving meanwhile is remembered.
    bool m_bShutdownStepRunning;
    bool m_bShutdownStepCompletedEarly;
    // The shutdown is over but the context stays for the transferee's last NOTIFYs.
    bool m_bContextKeptForNotify;
    // With no manager holding it, a call answering an OPTIONS from its capabilities holds itself
    // until its end is reported.
    CSharedPtr<IUaSspCall> m_spSelfForOptions;
    // The phase last checked by NotePhase.
    EPhase m_eNotedPhase;
    // Checks, where the state changes, that the phase moved along a legal change, and notes it.
    void NotePhase();
};
