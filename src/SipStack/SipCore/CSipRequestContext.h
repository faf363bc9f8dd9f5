// Carries one SIP request and every packet sent and received for it: an outgoing request with
// its responses (a client context) or a received request with the responses sent back (a server
// context). Outgoing packets run through the per-request core services, then the connection
// services, then a transaction or the transport; every send outcome goes back to the connection
// services, which may have the packet sent again. Received packets become events that the
// application calls one at a time. Everything runs on the SIP core thread.
#pragma once

#include <stdint.h>

#include <atomic>
#include <vector>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipCore/CCoreThreadRelease.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipTransaction/ISipTransactionMgr.h"
#include "SipStack/SipTransaction/ISipTransactionUser.h"
#include "SipStack/SipTransport/ISipTransportUser.h"

class CSipForkedDialogGrouper;
class ISipTransportMgr;

inline constexpr SEComGuid CLSID_CSipRequestContext = MakeEComGuid("CSipRequestContext");

class CSipRequestContext : public CEventDriven,
                           public CEComDelegatingUnknown,
                           public ISipClientEventControl,
                           public ISipClientTransaction,
                           public ISipRequestContext,
                           public ISipServerEventControl,
                           public ISipTransactionUser,
                           public ISipTransportUser
{
public:
    enum EState : uint16_t
    {
        eSEND_WITH_TRANSPORT = 0x0001,
        eSEND_WITH_TRANSACTION = 0x0002,
        eCANCEL_PENDING = 0x0004,
        eCANCEL_SENT = 0x0008,
        eUPDATING_WITH_CORE_SVC = 0x0010,
        eUPDATING_WITH_CX_SVC = 0x0020,
        eCLIENT_CONTEXT = 0x0040,
        eSERVER_CONTEXT = 0x0080,
        eSUCCESS_RESPONSE_SENT = 0x0100,
        eFAILURE_RESPONSE_SENT = 0x0200,
        eSENDING = 0x0400,
        eOUTCOME_PENDING = 0x0800
    };

    enum ETimerID
    {
        eCANCELLED_REQUEST_TIMEOUT = 0
    };

    static constexpr unsigned int uCANCELLED_REQUEST_TIMEOUT_MS = 32000;

    // Records the two managers for every context (stack start-up).
    static void Initialize(ISipTransactionMgr& rTransactionMgr, ISipTransportMgr& rTransportMgr);
    static QvResult InitializeCSipRequestContext();
    static void FinalizeCSipRequestContext();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

    static ISipTransactionMgr* ms_pTransactionMgr;
    static ISipTransportMgr* ms_pTransportMgr;
    // Live contexts (the stack's shutdown waits for none to remain); read from other threads.
    static std::atomic<unsigned int> ms_uReqCtxCount;

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    unsigned NonDelegatingReleaseIfRef() override;

    // ISipRequestContext
    QvResult Initialize(IEComUnknown* pUnknown) override;
    QvResult UpdatePacket(CSipPacket& rPacket) override;
    void OnPacketUpdated(int nResult, CSipPacket& rPacket) override;
    QvResult EnableForkedDialogGrouper(ISipForkedDialogGrouperMgr& rMgr, IPrivateSipContext& rContext,
                                       const CToken* pMethod) override;
    [[nodiscard]] QvResult SendPacketThroughTransaction(CSipPacket& rPacket) override;
    [[nodiscard]] QvResult SendPacketThroughTransport(CSipPacket& rPacket) override;
    [[nodiscard]] QvResult SendRetransmissionThroughTransport(CSipPacket& rPacket) override;
    void ProcessEvents(const CSipPacket& rPacket) override;
    [[nodiscard]] QvResult CreateServerTransaction(ISipTransactionMgr::ETransactionRole eRole,
                                                   const CSipPacket& rRequest) override;
    void SetOwner(ISipReqCtxCoreSvc* pOwner) override;
    void StoreReIssueData(ISipClientSvc& rClientSvc, const CToken& rMethod, CHeaderList* pExtraHeaders,
                          CSipMessageBody* pBody, void* opqService) override;
    std::vector<ISipReqCtxCoreSvc*>& GetCoreSvcVector() override { return m_vecpCoreSvc; }
    std::vector<ISipReqCtxConnectionSvc*>& GetConnectionSvcVector() override { return m_vecpConnectionSvc; }
    void ClearEvents() override;
    void MuteIncomingCancel(bool bMute) override { m_bMuteIncomingCancel = bMute; }
    void* GetOpaque() override { return m_opq; }
    void SetOpaque(void* opq) override { m_opq = opq; }
    void SetTransactionStatistics(ISipTransactionStatistics* pStatistics) override;
    QvResult Terminate() override;
    const CSipPacket* GetLastPacketSent() override;
    void GetLastPacketReceived(const CSipPacket*& rpPacket) override;

    // ISipClientEventControl
    QvResult CallNextClientEvent() override;
    QvResult ReIssueRequest(void* opqTransaction, ISipClientTransaction*& rpTransaction) override;
    QvResult ClearClientEvents() override;

    // ISipClientTransaction
    QvResult CancelRequest(CHeaderList* pExtraHeaders, CSipMessageBody* pBody) override;

    // ISipServerEventControl
    [[nodiscard]] QvResult SendResponse(unsigned int uCode, const char* pszReason, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pBody) override;

    // ISipTransactionUser
    void EvRequestProgress(const CSipPacket& rResponse, void* pTransaction) override;
    void EvRequestSuccess(const CSipPacket& rResponse, void* pTransaction) override;
    void EvRequestFailed(const CSipPacket& rResponse, void* pTransaction, int nResult) override;
    void EvRequestCancelled(const CSipPacket& rCancel, void* pTransaction) override;
    void EvResponseSuccess(void* pTransaction) override;
    void EvResponseFailed(void* pTransaction, int nResult) override;
    void EvServerTransactionTerminated(void* pTransaction) override;

    // ISipTransportUser: may come on the transport thread.
    void EvCommandResult(int nResult, void* pOpaque) override;

    // CEventDriven
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    uint16_t GetState() const { return m_bsState; }

protected:
    explicit CSipRequestContext(IEComUnknown* pOuterIEComUnknown);
    ~CSipRequestContext() override;

    void ReleaseInstance() override;

private:
    friend struct SSelfRefPolicy;
    // A hold on this context for the length of a call (CSelfRefHold): a service or the owner may
    // let go of it meanwhile.

    enum EMessage
    {
        eMSG_COMMAND_RESULT = 0,
        eMSG_REPLAY_HELD_EVENT = 1
    };

    enum EBufferedEventKind
    {
        eEVENT_PROGRESS = 0,
        eEVENT_SUCCESS = 1,
        eEVENT_FAILURE = 2,
        eEVENT_RECEIVED_PACKET = 3
    };

    // A transaction event (or a received packet) held back while events are processed.
    struct SBufferedEvent
    {
        EBufferedEventKind eKind;
        CSipPacketHold spPacket;
        void* pTransaction;
        int nResult;
    };

    QvResult UpdatePacketHelper(bool bSend, CSipPacket& rPacket);
    QvResult UpdatePacketWithCoreSvc(bool bSend, CSipPacket& rPacket);
    QvResult UpdatePacketWithConnectionSvc(CSipPacket& rPacket);
    [[nodiscard]] QvResult SendPacketHelper(CSipPacket& rPacket, uint16_t uRoute, bool bDirect);
    QvResult DoSendPacket(CSipPacket& rPacket);
    void InternalEvCommandResult(int nResult);
    [[nodiscard]] QvResult SendPacketFailureHelper(CSipPacket& rPacket, unsigned int uCode, const char* pszReason);
    // The request-failure outcome: failover, then the failure reported as a received response.
    QvResult RequestFailedHelper(const CSipPacket& rResponse, void* pTransaction, int nResult);
    QvResult FailoverHelper(const CSipPacket& rResponse, int nResult, bool& rbResent);
    void KeepFailoverResponse(const CSipPacket* pResponse);
    QvResult ResponseFailedHelper(void* pTransaction, int nResult);
    void SendBufferedPacketHelper();
    void OnResponseReceivedHelper(const CSipPacket& rResponse);
    void DispatchResponseToCoreSvcsHelper(const CSipPacket& rResponse);
    QvResult CancelRequestHelper();
    CReleaseRefHold<CSipPacket> CreateCancelHelper();
    QvResult TimeoutLastRequestSent();
    // A local response to the last request sent, marked as generated here.
    CReleaseRefHold<CSipPacket> CreateLocalResponse(const CSipPacket& rRequest, unsigned int uCode,
                                                    const char* pszReason);
    void ClearReIssueData();

    // Each connection service gets the outcome; true when one asked for the packet again.
    void NotifySendSuccess(const CSipPacket& rSent);
    bool NotifySendFailure(const CSipPacket& rSent, int nResult);
    void HoldPendingSend();
    void DropPendingSend();
    void AddSelfRef() { NonDelegatingAddIfRef(); }
    void ReleaseSelfRef() { NonDelegatingReleaseIfRef(); }

    // Ends event processing; an event held meanwhile is replayed next (posted), so that neither a
    // request held on a server context nor a response held on a client context is lost.
    void FinalizeEvents();
    void QueueBufferedEvent(EBufferedEventKind eKind, const CSipPacket& rPacket, void* pTransaction, int nResult);
    void ReplayOneBufferedEvent();
    void DropBufferedEvents();
    void FreeCancelData();
    bool IsFinalResponseStarted() const { return (m_bsState & (eSUCCESS_RESPONSE_SENT | eFAILURE_RESPONSE_SENT)) != 0; }

    std::vector<ISipReqCtxCoreSvc*> m_vecpCoreSvc;
    std::vector<ISipReqCtxConnectionSvc*> m_vecpConnectionSvc;
    unsigned int m_uNextSvcIndex;
    CSharedPtr<ISipReqCtxCoreSvc, SRcsRefPolicy> m_spOwner;
    CSharedPtr<CSipForkedDialogGrouper, SRefPolicy> m_spGrouper;
    // This context, while a replay of a held event is posted (set exactly then).
    CSelfRefHold<CSipRequestContext> m_spReplayHold;
    // This context, from the creation of its server transaction until the transaction ends.
    CSelfRefHold<CSipRequestContext> m_spServerTransactionHold;
    CSipCoreEventList m_eventList;
    CReleaseRefHold<CSipPacket> m_spLastPacketSent;
    CSipPacketHold m_spLastPacketReceived;
    // A server's 503 that moved the request on to the next target: when no target answers
    // after it, the owner gets that 503 (with its Retry-After) rather than a local failure.
    CSipPacketHold m_spFailoverResponse;
    void* m_opqTransaction;
    void* m_opqCancelTransaction;
    CSharedPtr<ISipClientSvc> m_spClientSvc;
    CToken* m_pMethod;
    CHeaderList* m_pExtraHeaders;
    CSipMessageBody* m_pMessageBody;
    void* m_opqService;
    std::vector<SBufferedEvent> m_vecstBufferedEventsQueue;
    std::vector<CReleaseRefHold<CSipPacket>> m_vecspBufferedResponsesToSend;
    CHeaderList* m_pCancelExtraHeaders;
    CSipMessageBody* m_pCancelMessageBody;
    uint16_t m_bsState;
    void* m_opq;
    bool m_bMuteIncomingCancel;
    CCoreThreadRelease m_release;
    unsigned int m_uPendingSendCount;
    // The outer object, held while any send is pending.
    CSharedPtr<IEComUnknown> m_spPendingSendHold;
    CSharedPtr<ISipTransactionStatistics> m_spTransactionStatistics;
    const ISipTransactionMgr::STransactionsTimers* m_pTransactionsTimers;
};
