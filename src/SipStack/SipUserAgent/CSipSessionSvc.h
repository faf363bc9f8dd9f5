// The session service of a SIP context: carries one INVITE session (initial INVITE, re-INVITEs,
// the ACK of a 2xx, the BYE) in both directions. Each INVITE or BYE exchange is a session
// transaction of its own; the service creates them, keeps the live ones, votes new requests
// through them, keeps the session dialog's state and turns it into usages of the context's
// user-agent service. Refused requests are answered by automatic answerers. Responses of a
// forked initial INVITE that open a further dialog go to the manager through the request's
// forked-dialog grouper. Aggregated in its SIP context; runs on the SIP core thread.
#pragma once

#include <list>
#include <vector>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipCore/ISipForkedDialogGrouper.h"
#include "SipStack/SipUserAgent/ISipAutomaticAnswererReqCtxSvcMgr.h"
#include "SipStack/SipUserAgent/ISipSessionSvc.h"
#include "SipStack/SipUserAgent/ISipSessionTransaction.h"

inline constexpr SEComGuid CLSID_CSipSessionSvc = MakeEComGuid("CSipSessionSvc");

class CSipSessionSvc : public CEComDelegatingUnknown,
                       public ISipAutomaticAnswererReqCtxSvcMgr,
                       public ISipCoreSvc,
                       public ISipForkedDialogGrouperMgr,
                       public ISipSessionSvc,
                       public ISipSessionTransactionController
{
public:
    enum ESessionState
    {
        eNOT_ESTABLISHED = 0,
        eESTABLISHED = 1,
        eTERMINATED = 2
    };

    static QvResult InitializeCSipSessionSvc();
    static void FinalizeCSipSessionSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    // The session classes: the service and its four transactions.
    static QvResult InitializeSessionClasses();
    static void FinalizeSessionClasses();

    explicit CSipSessionSvc(IEComUnknown* pOuter);
    ~CSipSessionSvc() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipSessionSvc
    [[nodiscard]] QvResult SetManager(ISipSessionMgr* pMgr) override;
    QvResult Invite(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                    ISipClientTransaction*& rpTransaction) override;
    QvResult Ack(CHeaderList* pExtraHeaders, CSipMessageBody* pBody) override;
    QvResult Bye(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                 ISipClientTransaction*& rpTransaction) override;
    QvResult HandleOriginalInviteResponseNewSession(void* opqApplication, ISipSessionSvc* pNewSession,
                                                    const CSipPacket& rResponse) override;

    // ISipSessionTransactionController
    ISipSessionMgr* GetSessionMgr() override { return m_pMgr; }
    bool AllowSendingRequest(ISipSessionTransaction* pTransaction, ESipMethod eMethod) override;
    void EvEstablishSessionDialog(ISipSessionTransaction* pTransaction, const CSipPacket& rPacket,
                                  ISipUserAgentSvc::EPacketDirection eDirection) override;
    void EvTerminateSessionDialog(ISipSessionTransaction* pTransaction, ESessionDialogTerminationType eType) override;
    void EvTransactionTerminated(ISipSessionTransaction* pTransaction) override;
    void EvNewSessionTransaction(ISipSessionTransaction* pTransaction) override;

    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, ISipCoreSvc::EDirection eDirection) override;
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    QvResult ClearCoreSvc() override;

    // ISipForkedDialogGrouperMgr
    void EvNewDialogNeeded(ISipForkedDialogGrouper& rGrouper, const CSipPacket& rPacket,
                           ISipContext& rOriginator) override;

    // ISipAutomaticAnswererReqCtxSvcMgr
    void EvResponseSent(ISipReqCtxCoreSvc* pSvc, ISipRequestContext* pRequestContext, const CSipPacket& rRequest,
                        unsigned short uStatus, const char* pszReason, void* opq) override;
    void EvResponseNotSent(ISipReqCtxCoreSvc* pSvc, ISipRequestContext* pRequestContext, const CSipPacket& rRequest,
                           unsigned short uStatus, const char* pszReason, void* opq) override;

    ESessionState GetState() const { return m_eState; }
    unsigned int GetTransactionCount() const { return static_cast<unsigned int>(m_vecspSessionTransaction.size()); }

    static const char* const ms_pszBAD_CONTACT_REASON;

private:
    // A plain copy of the transaction list, for walks during which a transaction may end.
    std::vector<ISipSessionTransaction*> SessionTransactions() const;
    std::vector<CSharedPtr<ISipSessionTransaction>>::iterator FindSessionTransaction(
        const ISipSessionTransaction* pTransaction);
    // Released grouper first, then response.
    struct SForkedDialogGrouperData
    {
        CSharedPtr<CSipPacket, SRefReleasePolicy> spResponse;
        CSharedPtr<ISipForkedDialogGrouper, SRefPolicy> spGrouper;
    };
    using CAnswererHold = CSharedPtr<ISipReqCtxCoreSvc, SRcsRefPolicy>;

    ISipSessionTransaction* CreateSessionTransaction(const SEComGuid& rClsid);
    // The steps of HandlePacket: the listed transaction that takes the packet, whether a forked
    // response may start one, a new INVITE or BYE, and the owners made for them.
    EOwnerConfidenceLevel FindTransactionFor(ESipMethod eMethod, const CSipPacket& rPacket, bool bCreate,
                                             ISipReqCtxCoreSvc*& rpOwner);
    bool AcceptsForkedResponse();
    EOwnerConfidenceLevel HandleNewRequest(ESipMethod eMethod, const CSipPacket& rPacket, bool bCreate,
                                           ISipReqCtxCoreSvc*& rpOwner);
    void CreateTransactionOwner(const SEComGuid& rClsid, ISipReqCtxCoreSvc*& rpOwner);
    ISipReqCtxCoreSvc* CreateAutomaticAnswerer(unsigned short uStatus, const char* pszReason,
                                               CHeaderList* pExtraHeaders, QvResult resRefusal);
    void ConfigureAndKeepSessionTransaction(ISipSessionTransaction* pTransaction);
    bool IsSendingRequestAllowed(ESipMethod eMethod);
    bool IsRequestAllowedBySessionState(ESipMethod eMethod) const;
    QvResult IsReceivingRequestAllowed(ESipMethod eMethod, const CSipPacket& rRequest, unsigned short& ruStatus,
                                       const char*& rpszReason, CHeaderList** ppExtraHeaders);
    EOwnerConfidenceLevel HandlePacket(const CSipPacket& rPacket, bool bCreate, ISipReqCtxCoreSvc*& rpOwner);
    void ReleaseAutomaticAnswerer(ISipReqCtxCoreSvc* pSvc);
    IPrivateSipUserAgentSvc* GetUserAgentSvc();

    ISipSessionMgr* m_pMgr;
    std::list<SForkedDialogGrouperData>* m_plstForkedResponses;
    ESessionState m_eState;
    bool m_bTerminationPending;
    // One reference each. The votes and the clear walk plain copies of the list
    // (SessionTransactions), which must not keep a transaction that ends meanwhile.
    std::vector<CSharedPtr<ISipSessionTransaction>> m_vecspSessionTransaction;
    std::list<CAnswererHold>* m_plstpAutomaticAnswerer;
};
