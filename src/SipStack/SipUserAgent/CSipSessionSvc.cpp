/*
 * Runs the INVITE and BYE side of one SIP session and keeps the state of its dialog. An accepted
 * INVITE or BYE, sent or received, becomes a session transaction held in a vector, and the
 * transactions already there vote on new requests. Received packets pass through HandlePacket
 * twice: GetOwnerConfidenceLevel only asks, GetOwnerInstance creates the owner, which is a
 * transaction or, for a refused request, an automatic answerer. Transactions call back to
 * establish or end the dialog and to leave the vector. A manager must be set before requests are
 * sent or accepted, and ClearCoreSvc drops it before it clears the transactions.
 */
#include "SipStack/SipUserAgent/CSipSessionSvc.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipForkedDialogGrouper.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/IUri.h"
#include "SipStack/SipUserAgent/CSipAutomaticAnswererReqCtxSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTransactionUacBye.h"
#include "SipStack/SipUserAgent/CSipSessionTransactionUacInvite.h"
#include "SipStack/SipUserAgent/CSipSessionTransactionUasBye.h"
#include "SipStack/SipUserAgent/CSipSessionTransactionUasInvite.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipSessionSvc)

// Reason phrase that goes with the 400 for an unusable Contact. The other refusals in
// IsReceivingRequestAllowed leave the reason null.
const char* const CSipSessionSvc::ms_pszBAD_CONTACT_REASON = "Missing, Erroneous or Multiple Contact header field(s)";

namespace
{
// A response has no method of its own, so it is read from the second token of CSeq: "102 INVITE"
// gives eSIP_METHOD_INVITE. The header is handed back too, which lets the caller tell a missing
// CSeq from a method that is not known.
ESipMethod FindCSeqMethod(const CSipPacket& rPacket, const CSipHeader*& rpCSeq)
{
    QvResult res = resS_OK;
    rpCSeq = rPacket.GetHeaderList().Get(eHDR_CSEQ, &res, 1);
    return rpCSeq != nullptr ? QvConvertSipMethod(rpCSeq->GetTokenForm().m_tok2) : eSIP_METHOD_UNKNOWN;
}

// Exactly one Contact value whose URI can be a remote target.
bool HasOneUsableContact(const CSipPacket& rRequest)
{
    QvResult res = resS_OK;
    const CSipHeader* pContact = rRequest.GetHeaderList().Get(eHDR_CONTACT, &res, 0xFFFF);
    // A next header here means a second Contact value, which would leave the target ambiguous.
    // "Contact: *" names no target at all, so it fails as well.
    if (pContact == nullptr || QV_FAILED(res) || pContact->InternalGetNextHeader(0) != nullptr ||
        pContact->IsWildcard())
    {
        return false;
    }
    // Only sip and sips URIs pass. A tel URI, for example, makes the caller answer 400.
    const IUri* pUri = pContact->GetInternalNameAddr().GetUri();
    return pUri != nullptr && (pUri->GetUriType() == IUri::eSIP || pUri->GetUriType() == IUri::eSIPS);
}
}  // namespace

QvResult CSipSessionSvc::InitializeCSipSessionSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipSessionSvc, &CSipSessionSvc::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionSvc::InitializeCSipSessionSvc-Unable to register to ECOM mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipSessionSvc::FinalizeCSipSessionSvc()
{
    UnregisterECom(&CLSID_CSipSessionSvc);
}

// Every class is registered even after one fails, and the worst result is returned, so a single
// failure shows in the result without stopping the others.
QvResult CSipSessionSvc::InitializeSessionClasses()
{
    QvResult res = InitializeCSipSessionSvc();
    res = QvRGetWorstOf(CSipSessionTransactionUacInvite::InitializeCSipSessionTransactionUacInvite(), res);
    res = QvRGetWorstOf(CSipSessionTransactionUasInvite::InitializeCSipSessionTransactionUasInvite(), res);
    res = QvRGetWorstOf(CSipSessionTransactionUacBye::InitializeCSipSessionTransactionUacBye(), res);
    res = QvRGetWorstOf(CSipSessionTransactionUasBye::InitializeCSipSessionTransactionUasBye(), res);
    return res;
}

// Unregisters in the exact reverse of InitializeSessionClasses, with the session service last. A
// class added to one list belongs at the mirrored place in the other.
void CSipSessionSvc::FinalizeSessionClasses()
{
    CSipSessionTransactionUasBye::FinalizeCSipSessionTransactionUasBye();
    CSipSessionTransactionUacBye::FinalizeCSipSessionTransactionUacBye();
    CSipSessionTransactionUasInvite::FinalizeCSipSessionTransactionUasInvite();
    CSipSessionTransactionUacInvite::FinalizeCSipSessionTransactionUacInvite();
    FinalizeCSipSessionSvc();
}

QvResult CSipSessionSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = nullptr;
    // Aggregation is required because the service finds the user-agent service and the SIP context
    // by querying its outer object. On its own it would have neither.
    if (pOuter == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionSvc::CreateInstance-Must be aggregated");
        return resFE_INVALID_ARGUMENT;
    }
    CSipSessionSvc* pSvc = new (std::nothrow) CSipSessionSvc(pOuter);
    if (pSvc == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    *ppCreated = pSvc;
    return resS_OK;
}

// Starts without a manager, so sending and receiving are refused until SetManager is called. Both
// list pointers stay null until the first forked response or automatic answer needs them.
CSipSessionSvc::CSipSessionSvc(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_pMgr(nullptr),
      m_plstForkedResponses(nullptr),
      m_eState(eNOT_ESTABLISHED),
      m_bTerminationPending(false),
      m_plstpAutomaticAnswerer(nullptr)
{
}

// Expects that each automatic answerer has reported back and that each transaction has left the
// vector. Forked responses still waiting are only traced, because it is up to the manager whether
// a new session is ever supplied for them.
CSipSessionSvc::~CSipSessionSvc()
{
    QvAssert(m_plstpAutomaticAnswerer == nullptr);
    if (m_plstForkedResponses != nullptr)
    {
        if (!m_plstForkedResponses->empty())
        {
            QvTrace2(0, TRACE_NODE, "CSipSessionSvc(%p)::~CSipSessionSvc-Not all forking responses were handled.",
                     static_cast<void*>(this));
        }
        delete m_plstForkedResponses;
    }
    // Transactions still kept (the context was never cleared) would hold this service's context.
    QvAssert(m_vecspSessionTransaction.empty());
}

// Each branch takes a reference through the temporary CSharedPtr and detaches it, so the caller
// receives a counted pointer of the exact interface type and must release it.
QvResult CSipSessionSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipSessionSvc))
    {
        *ppInterface = CSharedPtr<ISipSessionSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipSessionTransactionController))
    {
        *ppInterface = CSharedPtr<ISipSessionTransactionController>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipCoreSvc))
    {
        *ppInterface = CSharedPtr<ISipCoreSvc>(this).Detach();
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

// Queries the aggregate for the user-agent service. The returned pointer carries a reference, so
// callers wrap it in AdoptShared; null means that the aggregate has no such service.
IPrivateSipUserAgentSvc* CSipSessionSvc::GetUserAgentSvc()
{
    IPrivateSipUserAgentSvc* pUa = nullptr;
    if (QV_FAILED(QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa))))
    {
        return nullptr;
    }
    return pUa;
}

// Null is refused, so a manager can be replaced here but not removed; ClearCoreSvc does that.
QvResult CSipSessionSvc::SetManager(ISipSessionMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionSvc(%p)::SetManager-Manager cannot be NULL", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

// ---- Session transactions ----

ISipSessionTransaction* CSipSessionSvc::CreateSessionTransaction(const SEComGuid& rClsid)
{
    // The transaction ends up with two references: the creation reference, returned to the caller,
    // who must adopt it, and the one taken by the vector. The caller can therefore go on using it
    // even if it ends, and leaves the vector, during the next call.
    ISipSessionTransaction* pTransaction = nullptr;
    const QvResult res =
        CreateEComInstance(&rClsid, nullptr, &IID_ISipSessionTransaction, reinterpret_cast<void**>(&pTransaction));
    QvAssert(QV_SUCCEEDED(res) && pTransaction != nullptr);
    if (QV_FAILED(res) || pTransaction == nullptr)
    {
        return nullptr;
    }
    ConfigureAndKeepSessionTransaction(pTransaction);
    return pTransaction;
}

// Common entry to the vector for transactions made here and for those announced through
// EvNewSessionTransaction. The controller is set before the transaction is kept, so a kept
// transaction can always call back.
void CSipSessionSvc::ConfigureAndKeepSessionTransaction(ISipSessionTransaction* pTransaction)
{
    pTransaction->SetController(this);
    // The transaction knows two states where this service has three: eTERMINATED is passed on as
    // not established, just like eNOT_ESTABLISHED.
    pTransaction->SetSessionDialogState(m_eState == eESTABLISHED
                                            ? ISipSessionTransaction::eSESSION_DIALOG_ESTABLISHED
                                            : ISipSessionTransaction::eSESSION_DIALOG_NOT_ESTABLISHED);
    m_vecspSessionTransaction.emplace_back(pTransaction);
}

void CSipSessionSvc::EvNewSessionTransaction(ISipSessionTransaction* pTransaction)
{
    // Without a manager, before SetManager or after ClearCoreSvc, the transaction is neither
    // configured nor kept, so it does not get this service as its controller here.
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionSvc(%p)::EvNewSessionTransaction-No manager.", static_cast<void*>(this));
        return;
    }
    ConfigureAndKeepSessionTransaction(pTransaction);
}

// Called by a transaction that has ended. Its reference is moved out before the erase, so a
// release that destroys the transaction happens at return, when the vector is consistent again and
// may be re-entered.
void CSipSessionSvc::EvTransactionTerminated(ISipSessionTransaction* pTransaction)
{
    auto it = FindSessionTransaction(pTransaction);
    QvAssert(it != m_vecspSessionTransaction.end());
    if (it == m_vecspSessionTransaction.end())
    {
        return;
    }
    // Released once out of the list.
    const CSharedPtr<ISipSessionTransaction> spEnded = std::move(*it);
    m_vecspSessionTransaction.erase(it);
}

// Takes a snapshot so that callers can loop while transactions join or leave the vector. The
// pointers in it hold no reference: a caller that needs a transaction to outlive a call takes its
// own, as FindTransactionFor does.
std::vector<ISipSessionTransaction*> CSipSessionSvc::SessionTransactions() const
{
    std::vector<ISipSessionTransaction*> vecp;
    vecp.reserve(m_vecspSessionTransaction.size());
    for (const CSharedPtr<ISipSessionTransaction>& rsp : m_vecspSessionTransaction)
    {
        vecp.push_back(rsp.Get());
    }
    return vecp;
}

std::vector<CSharedPtr<ISipSessionTransaction>>::iterator CSipSessionSvc::FindSessionTransaction(
    const ISipSessionTransaction* pTransaction)
{
    return std::find_if(
        m_vecspSessionTransaction.begin(), m_vecspSessionTransaction.end(),
        [pTransaction](const CSharedPtr<ISipSessionTransaction>& rsp) { return rsp.Get() == pTransaction; });
}

// ---- Votes ----

bool CSipSessionSvc::IsRequestAllowedBySessionState(ESipMethod eMethod) const
{
    // Decides alone only while no transaction is kept. INVITE is allowed before and during the
    // dialog, BYE only during it, and neither once the session is terminated.
    if (m_eState == eTERMINATED)
    {
        return false;
    }
    return eMethod == eSIP_METHOD_INVITE || m_eState == eESTABLISHED;
}

// A request may go out only if a manager is set, the session is not terminated and no kept
// transaction objects. With an empty vector there is nobody to ask, so the session state decides
// instead.
bool CSipSessionSvc::IsSendingRequestAllowed(ESipMethod eMethod)
{
    QvAssert(eMethod == eSIP_METHOD_INVITE || eMethod == eSIP_METHOD_BYE);
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionSvc(%p)::IsSendingRequestAllowed-Manager is NULL",
                 static_cast<void*>(this));
        return false;
    }
    // This matters for a BYE before the dialog is established: with no transaction the state
    // refuses it, while with one pending, such as an INVITE, that transaction's vote decides.
    if (m_vecspSessionTransaction.empty())
    {
        return IsRequestAllowedBySessionState(eMethod);
    }
    if (m_eState == eTERMINATED)
    {
        return false;
    }
    // The vector may change while a transaction votes.
    const std::vector<ISipSessionTransaction*> vecp = SessionTransactions();
    for (ISipSessionTransaction* p : vecp)
    {
        // One refusal is enough, and the transactions after it are not asked.
        if (!p->AllowSendingRequest(eMethod))
        {
            return false;
        }
    }
    return true;
}

bool CSipSessionSvc::AllowSendingRequest(ISipSessionTransaction*, ESipMethod eMethod)
{
    return IsSendingRequestAllowed(eMethod);
}

// Success with ruStatus 0 means that the request is accepted. Otherwise ruStatus is the status to
// answer with and the result tells why. The checks run in a fixed order: missing service or
// manager (500), bad Contact (400), wrong session state (481), then the votes. A caller that
// passes ppExtraHeaders owns the list it gets back; one that passes null makes the votes build
// none.
QvResult CSipSessionSvc::IsReceivingRequestAllowed(ESipMethod eMethod, const CSipPacket& rRequest,
                                                   unsigned short& ruStatus, const char*& rpszReason,
                                                   CHeaderList** ppExtraHeaders)
{
    QvAssert(eMethod == eSIP_METHOD_INVITE || eMethod == eSIP_METHOD_BYE);
    ruStatus = 0;
    rpszReason = nullptr;
    if (ppExtraHeaders != nullptr)
    {
        *ppExtraHeaders = nullptr;
    }
    // Only tests that the service is there; the temporary gives the reference back at the end of
    // the condition.
    if (!AdoptShared(GetUserAgentSvc()))
    {
        ruStatus = 500;
        return resFE_SIPUA_MISSING_SERVICE;
    }
    if (m_pMgr == nullptr)
    {
        ruStatus = 500;
        return resFE_SIPUA_MISSING_SERVICE;
    }
    if (eMethod == eSIP_METHOD_INVITE && !HasOneUsableContact(rRequest))
    {
        ruStatus = 400;
        rpszReason = ms_pszBAD_CONTACT_REASON;
        return resFE_SIPUA_BAD_CONTACT;
    }
    // A BYE needs an established dialog, whatever transactions are kept, so before that it gets
    // 481. An INVITE gets 481 only after termination.
    if (m_eState == eTERMINATED || (m_eState == eNOT_ESTABLISHED && eMethod == eSIP_METHOD_BYE))
    {
        ruStatus = 481;
        return resFE_SIPUA_NO_MATCH;
    }
    // Unlike the sending vote, each transaction is asked, because the highest status among the
    // refusals is the one to answer with.
    QvResult res = resS_OK;
    const std::vector<ISipSessionTransaction*> vecp = SessionTransactions();
    for (ISipSessionTransaction* p : vecp)
    {
        unsigned short uCode = 0;
        CHeaderList* pHeaders = nullptr;
        const QvResult resVote =
            p->AllowReceivingRequest(eMethod, rRequest, uCode, ppExtraHeaders != nullptr ? &pHeaders : nullptr);
        // The strict comparison keeps the first of equal refusals. With votes 0, 491, 500 and 486,
        // ruStatus goes from 0 to 491 to 500 and stays there; the result and the extra headers
        // always come from the same vote as the status.
        if (uCode > ruStatus)
        {
            QvAssert(QV_FAILED(resVote));
            ruStatus = uCode;
            res = resVote;
            if (ppExtraHeaders != nullptr)
            {
                // Frees the headers of the refusal that has just been outdone, then takes over the
                // new ones. Clearing pHeaders keeps the delete below from freeing the list that
                // was handed on.
                delete *ppExtraHeaders;
                *ppExtraHeaders = pHeaders;
                pHeaders = nullptr;
            }
        }
        // Frees the headers of a vote that did not win; after a handover the pointer is null and
        // this does nothing.
        delete pHeaders;
    }
    return res;
}

// ---- Ownership of received packets ----

ISipCoreSvc::EOwnerConfidenceLevel CSipSessionSvc::HandlePacket(const CSipPacket& rPacket, bool bCreate,
                                                                ISipReqCtxCoreSvc*& rpOwner)
{
    // Serves both ownership passes. With bCreate false it only gives the confidence level and
    // leaves rpOwner null; with bCreate true it repeats the same decision and also supplies the
    // owner. Both passes must share these branches so that a packet claimed in the first finds its
    // owner in the second.
    rpOwner = nullptr;
    if (rPacket.IsResponse())
    {
        const CSipHeader* pCSeq = nullptr;
        // A response without CSeq never gets past the transport; refused here all the same.
        const ESipMethod eMethod = FindCSeqMethod(rPacket, pCSeq);
        if (pCSeq == nullptr || eMethod != eSIP_METHOD_INVITE)
        {
            return eCANNOT_HANDLE;
        }
        // While transactions are kept, a response can belong only to one of them. If none claims
        // it, no new transaction is created.
        if (!m_vecspSessionTransaction.empty())
        {
            return FindTransactionFor(eSIP_METHOD_INVITE, rPacket, bCreate, rpOwner);
        }
        // With no transaction kept, an INVITE response is welcome only when the context takes part
        // in a forked INVITE. A new client transaction then takes the response over.
        if (!AcceptsForkedResponse())
        {
            return eCANNOT_HANDLE;
        }
        if (bCreate)
        {
            CreateTransactionOwner(CLSID_CSipSessionTransactionUacInvite, rpOwner);
        }
        return eEXPECTED;
    }
    if (!rPacket.IsRequest())
    {
        return eCANNOT_HANDLE;
    }
    const ESipMethod eMethod = rPacket.GetRequestLine()->GetMethod();
    // An ACK never starts a transaction; it must be claimed by one already kept, or it is not
    // handled here.
    if (eMethod == eSIP_METHOD_ACK)
    {
        return FindTransactionFor(eSIP_METHOD_ACK, rPacket, bCreate, rpOwner);
    }
    if (eMethod != eSIP_METHOD_INVITE && eMethod != eSIP_METHOD_BYE)
    {
        return eCANNOT_HANDLE;
    }
    return HandleNewRequest(eMethod, rPacket, bCreate, rpOwner);
}

// The first transaction to claim the packet wins, and the rest are not asked. The owner is fetched
// only in the creating pass.
ISipCoreSvc::EOwnerConfidenceLevel CSipSessionSvc::FindTransactionFor(ESipMethod eMethod, const CSipPacket& rPacket,
                                                                      bool bCreate, ISipReqCtxCoreSvc*& rpOwner)
{
    // A copy: a transaction may leave the list while it is asked.
    const std::vector<ISipSessionTransaction*> vecp = SessionTransactions();
    for (ISipSessionTransaction* p : vecp)
    {
        // Keeps the transaction alive between CanHandlePacket and GetReqCtxCoreSvc, even if it
        // drops out of the vector in between.
        const CSharedPtr<ISipSessionTransaction> spHold(p);
        const bool bMine = p->CanHandlePacket(eMethod, rPacket);
        if (bMine && bCreate)
        {
            p->GetReqCtxCoreSvc(rpOwner);
        }
        if (bMine)
        {
            return eEXPECTED;
        }
    }
    return eCANNOT_HANDLE;
}

// True when the context has a forked dialog grouper for INVITE. That is how a context without any
// transaction can still be the right home for an INVITE response.
bool CSipSessionSvc::AcceptsForkedResponse()
{
    CSipForkedDialogGrouper* pGrouper = nullptr;
    {
        CSharedPtr<IPrivateSipContext> spContext;
        QueryIf(&IID_IPrivateSipContext, spContext.Receive());
        if (spContext)
        {
            spContext->GetForkedDialogGrouper(pGrouper);
        }
    }
    // Adopts the reference that came with pGrouper, so it is given back on return.
    const auto spGrouper = AdoptShared<SRefPolicy>(pGrouper);
    const bool bAccepts = pGrouper != nullptr && pGrouper->GetMethod() == "INVITE";
    if (!bAccepts)
    {
        QvTrace4(0, TRACE_NODE, "CSipSessionSvc(%p)::HandlePacket-not accepting forked responses",
                 static_cast<void*>(this));
    }
    return bAccepts;
}

// A refused request is still claimed, as eUNEXPECTED: the refusal has to be answered, and in the
// creating pass an automatic answerer becomes the owner that does so.
ISipCoreSvc::EOwnerConfidenceLevel CSipSessionSvc::HandleNewRequest(ESipMethod eMethod, const CSipPacket& rPacket,
                                                                    bool bCreate, ISipReqCtxCoreSvc*& rpOwner)
{
    unsigned short uStatus = 0;
    const char* pszReason = nullptr;
    CHeaderList* pExtraHeaders = nullptr;
    // The asking pass requests no extra headers, since it has no answerer to give them to. The
    // votes run again in the creating pass, which collects them.
    const QvResult resRefusal =
        IsReceivingRequestAllowed(eMethod, rPacket, uStatus, pszReason, bCreate ? &pExtraHeaders : nullptr);
    std::unique_ptr<CHeaderList> pOwnedHeaders(pExtraHeaders);
    if (QV_SUCCEEDED(resRefusal))
    {
        if (bCreate)
        {
            CreateTransactionOwner(eMethod == eSIP_METHOD_INVITE ? CLSID_CSipSessionTransactionUasInvite
                                                                 : CLSID_CSipSessionTransactionUasBye,
                                   rpOwner);
        }
        return eEXPECTED;
    }
    // Each refusal must carry a status, because the answerer has nothing else to respond with.
    QvAssert(uStatus != 0);
    if (bCreate)
    {
        rpOwner = CreateAutomaticAnswerer(uStatus, pszReason, pOwnedHeaders.release(), resRefusal);
    }
    return eUNEXPECTED;
}

// Adopts the creation reference for the length of the call. Afterwards the vector keeps the
// transaction, and rpOwner is whatever the transaction hands out. If creation fails, rpOwner is
// left as it was.
void CSipSessionSvc::CreateTransactionOwner(const SEComGuid& rClsid, ISipReqCtxCoreSvc*& rpOwner)
{
    if (const CSharedPtr<ISipSessionTransaction> spTransaction = AdoptShared(CreateSessionTransaction(rClsid)))
    {
        spTransaction->GetReqCtxCoreSvc(rpOwner);
    }
}

// Builds the owner for a refused request and keeps it listed until EvResponseSent or
// EvResponseNotSent reports back, at which point ReleaseAutomaticAnswerer drops it.
ISipReqCtxCoreSvc* CSipSessionSvc::CreateAutomaticAnswerer(unsigned short uStatus, const char* pszReason,
                                                           CHeaderList* pExtraHeaders, QvResult resRefusal)
{
    CSipAutomaticAnswererReqCtxSvc* pAnswerer = nullptr;
    {
        CSharedPtr<IPrivateSipContext> spContext;
        QueryIf(&IID_IPrivateSipContext, spContext.Receive());
        // The refusal result travels as the opaque pointer and comes back in EvResponseSent, which
        // turns it into an integer again for the manager. No memory stands behind that pointer, so
        // it must not be dereferenced.
        pAnswerer = new (std::nothrow)
            CSipAutomaticAnswererReqCtxSvc(spContext.Get(), uStatus, pszReason, pExtraHeaders, this,
                                           reinterpret_cast<void*>(static_cast<intptr_t>(resRefusal)));
    }
    if (pAnswerer == nullptr)
    {
        return nullptr;
    }
    // The answerer's creation reference goes to the caller; the list takes one more.
    if (m_plstpAutomaticAnswerer == nullptr)
    {
        m_plstpAutomaticAnswerer = new (std::nothrow) std::list<CAnswererHold>();
    }
    if (m_plstpAutomaticAnswerer != nullptr)
    {
        m_plstpAutomaticAnswerer->push_back(CAnswererHold(pAnswerer));
    }
    return pAnswerer;
}

// This service joins a request only as its owner, through GetOwnerInstance, so it never offers an
// instance here.
ISipReqCtxCoreSvc* CSipSessionSvc::GetReqCtxCoreSvcInstance(const CSipPacket&, ISipCoreSvc::EDirection)
{
    return nullptr;
}

// Asking must have no lasting effect: no transaction or answerer is created, which the assertion
// on pOwner checks.
ISipCoreSvc::EOwnerConfidenceLevel CSipSessionSvc::GetOwnerConfidenceLevel(const CSipPacket& rPacket)
{
    ISipReqCtxCoreSvc* pOwner = nullptr;
    const EOwnerConfidenceLevel eLevel = HandlePacket(rPacket, false, pOwner);
    QvAssert(pOwner == nullptr);
    return eLevel;
}

// Meant for a packet on which GetOwnerConfidenceLevel gave something other than eCANNOT_HANDLE;
// for one it cannot handle, no owner is set and the assertion fires.
void CSipSessionSvc::GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner)
{
    HandlePacket(rPacket, true, rpOwner);
    QvAssert(rpOwner != nullptr);
}

QvResult CSipSessionSvc::ClearCoreSvc()
{
    // Dropped first, so that whatever the transactions trigger while they are cleared no longer
    // reaches the manager, and new requests, transactions and forked dialogs are turned away.
    m_pMgr = nullptr;
    // Last to first; each normally leaves the vector as it ends.
    const std::vector<ISipSessionTransaction*> vecp = SessionTransactions();
    for (auto it = vecp.rbegin(); it != vecp.rend(); ++it)
    {
        // Clearing one transaction may end others. The snapshot holds no references, so a pointer
        // is used only if it is still in the vector, and it is then held for the length of Clear.
        if (FindSessionTransaction(*it) != m_vecspSessionTransaction.end())
        {
            const CSharedPtr<ISipSessionTransaction> spHold(*it);
            spHold->Clear();
        }
    }
    return resS_OK;
}

// ---- Sending ----

QvResult CSipSessionSvc::Invite(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                ISipClientTransaction*& rpTransaction)
{
    // Both arguments belong to this method from here on, so each early return frees them. They are
    // released only into the transaction's Invite, which takes them over.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    CSharedPtr<IPrivateSipUserAgentSvc> spUa = AdoptShared(GetUserAgentSvc());
    if (!spUa)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionSvc(%p)::Invite-cannot send INVITE without an ISipUserAgentSvc.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (!IsSendingRequestAllowed(eSIP_METHOD_INVITE))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionSvc(%p)::Invite-Sending INVITE is forbidden", static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    // Created only after the vote; otherwise the new transaction would be among those asked
    // whether it may be sent.
    const CSharedPtr<ISipSessionTransaction> spTransaction =
        AdoptShared(CreateSessionTransaction(CLSID_CSipSessionTransactionUacInvite));
    if (!spTransaction)
    {
        return resFE_FAIL;
    }
    ISipForkedDialogGrouperMgr* pGrouperMgr = nullptr;
    // Before a dialog exists, responses may come from several forks, so this service offers itself
    // as grouper manager and gets EvNewDialogNeeded for further dialogs. An INVITE inside an
    // established dialog passes null, as it needs no new ones.
    if (spUa->GetState() != ISipUserAgentSvc::eDIALOG_ESTABLISHED)
    {
        QvAssert(m_eState == eNOT_ESTABLISHED);
        pGrouperMgr = this;
    }
    // The user-agent service is not needed any more, so its reference is not held across the send.
    spUa.Reset(nullptr);
    const QvResult res = spTransaction->Invite(pGrouperMgr, opqApplication, pOwnedExtraHeaders.release(),
                                               pOwnedBody.release(), rpTransaction);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionSvc(%p)::Invite-Could not send INVITE (%x)", static_cast<void*>(this),
                 static_cast<unsigned>(res));
        // The transaction joined the vector when it was created, so after a failed send it has to
        // be cleared, or it would go on voting on later requests.
        spTransaction->Clear();
    }
    return res;
}

// Sends the ACK through the first kept transaction that can send one. No transaction is created:
// without a match the call fails with resFE_INVALID_STATE and the arguments are freed.
QvResult CSipSessionSvc::Ack(CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    if (m_pMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    for (const CSharedPtr<ISipSessionTransaction>& rspTransaction : m_vecspSessionTransaction)
    {
        ISipSessionTransaction* const p = rspTransaction.Get();
        if (p->CanSendRequest(eSIP_METHOD_ACK))
        {
            // The transaction may end and leave the vector while it sends, so it is held here. The
            // loop runs over the live vector, which is why the method returns right after Ack
            // instead of going on.
            const CSharedPtr<ISipSessionTransaction> spHold(p);
            const QvResult res = p->Ack(pOwnedExtraHeaders.release(), pOwnedBody.release());
            if (QV_FAILED(res))
            {
                QvTrace2(0, TRACE_NODE, "CSipSessionSvc(%p)::Ack-Failed to send ACK (%x)", static_cast<void*>(this),
                         static_cast<unsigned>(res));
            }
            return res;
        }
    }
    QvTrace2(0, TRACE_NODE, "CSipSessionSvc(%p)::Ack-Cannot send ACK (%u transactions).", static_cast<void*>(this),
             static_cast<unsigned>(m_vecspSessionTransaction.size()));
    return resFE_INVALID_STATE;
}

// Same course as Invite: own the arguments, take the vote, create the transaction, send, and clear
// it on failure. It needs no grouper manager, and a missing manager is caught by the vote.
QvResult CSipSessionSvc::Bye(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                             ISipClientTransaction*& rpTransaction)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    if (!IsSendingRequestAllowed(eSIP_METHOD_BYE))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionSvc(%p)::Bye-Sending BYE is forbidden", static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    const CSharedPtr<ISipSessionTransaction> spTransaction =
        AdoptShared(CreateSessionTransaction(CLSID_CSipSessionTransactionUacBye));
    if (!spTransaction)
    {
        return resFE_FAIL;
    }
    const QvResult res =
        spTransaction->Bye(opqApplication, pOwnedExtraHeaders.release(), pOwnedBody.release(), rpTransaction);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionSvc(%p)::Bye-Could not send BYE (%x)", static_cast<void*>(this),
                 static_cast<unsigned>(res));
        spTransaction->Clear();
    }
    return res;
}

// ---- The session dialog ----

void CSipSessionSvc::EvEstablishSessionDialog(ISipSessionTransaction*, const CSipPacket& rPacket,
                                              ISipUserAgentSvc::EPacketDirection eDirection)
{
    // Only the first call acts. A later one finds the dialog established, and one that comes after
    // termination must not bring the session back.
    if (m_eState != eNOT_ESTABLISHED)
    {
        return;
    }
    {
        const CSharedPtr<IPrivateSipUserAgentSvc> spUa = AdoptShared(GetUserAgentSvc());
        QvAssert(spUa != nullptr);
        if (spUa && QV_FAILED(spUa->Establish(rPacket, eDirection)))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipSessionSvc(%p)::EvEstablishSessionDialog-Failed to establish session dialog on %p.",
                     static_cast<void*>(this), static_cast<void*>(spUa.Get()));
        }
    }
    m_eState = eESTABLISHED;
}

// Ends the dialog usage, unless another transaction still needs it; then the end is put off until
// a later call finds nobody in need. The session state changes at once in both cases, so the
// requests it rules out are refused even while the usage is still held.
void CSipSessionSvc::EvTerminateSessionDialog(ISipSessionTransaction* pTransaction, ESessionDialogTerminationType eType)
{
    // The pending flag lets a later call in after the state has already moved on. Say A ends
    // finally while B needs the dialog: the state becomes eTERMINATED and the flag is set. When B
    // then reports its own end, the state alone would skip this block; the flag lets it reach
    // TerminateUsage.
    if (m_eState == eESTABLISHED || m_bTerminationPending)
    {
        bool bNeeded = false;
        const std::vector<ISipSessionTransaction*> vecp = SessionTransactions();
        for (ISipSessionTransaction* p : vecp)
        {
            // The caller is left out, since it is the one giving the dialog up. The termination
            // type is passed along because the need may depend on it.
            if (p != pTransaction && p->IsSessionDialogNeeded(eType))
            {
                QvTrace4(0, TRACE_NODE,
                         "CSipSessionSvc(%p)::EvTerminateSessionDialog-%p needs the session dialog; cannot terminate.",
                         static_cast<void*>(this), static_cast<void*>(p));
                bNeeded = true;
                break;
            }
        }
        if (bNeeded)
        {
            m_bTerminationPending = true;
        }
        else
        {
            const CSharedPtr<IPrivateSipUserAgentSvc> spUa = AdoptShared(GetUserAgentSvc());
            QvAssert(spUa != nullptr);
            if (spUa && QV_FAILED(spUa->TerminateUsage()))
            {
                QvTrace2(0, TRACE_NODE, "CSipSessionSvc(%p)::EvTerminateSessionDialog-Failed to terminate usage.",
                         static_cast<void*>(this));
            }
            m_bTerminationPending = false;
        }
        // A reusable end goes back to eNOT_ESTABLISHED, from which a new INVITE may start another
        // dialog; a final one leads to eTERMINATED, where INVITE and BYE are refused.
        m_eState = eType == eREUSABLE_TERMINATION ? eNOT_ESTABLISHED : eTERMINATED;
        return;
    }
    QvTrace4(0, TRACE_NODE,
             "CSipSessionSvc(%p)::EvTerminateSessionDialog-dialog already terminated (%i, %i); ignoring event.",
             static_cast<void*>(this), static_cast<int>(m_eState), static_cast<int>(eType));
    // No dialog is left to end, but a final termination still closes a session that was never
    // established. A reusable one changes nothing.
    if (eType == eFINAL_TERMINATION)
    {
        m_eState = eTERMINATED;
    }
}

// ---- Forked responses ----

void CSipSessionSvc::EvNewDialogNeeded(ISipForkedDialogGrouper& rGrouper, const CSipPacket& rPacket, ISipContext&)
{
    // Without a manager nobody could supply a session for the new dialog, so the response is not
    // stored.
    if (m_pMgr == nullptr)
    {
        return;
    }
    if (m_plstForkedResponses == nullptr)
    {
        m_plstForkedResponses = new (std::nothrow) std::list<SForkedDialogGrouperData>();
        if (m_plstForkedResponses == nullptr)
        {
            return;
        }
    }
    // The entry holds a reference to both packet and grouper, since the answer may come after this
    // call has returned. The const_cast is there because counting references needs a non-const
    // packet.
    m_plstForkedResponses->push_back({CSharedPtr<CSipPacket, SRefReleasePolicy>(const_cast<CSipPacket*>(&rPacket)),
                                      CSharedPtr<ISipForkedDialogGrouper, SRefPolicy>(&rGrouper)});
    // Told last, so the entry is already in the list if the manager calls
    // HandleOriginalInviteResponseNewSession from within this event.
    m_pMgr->EvNewSessionNeededForOriginalInviteResponse(this, nullptr, rPacket);
}

// The manager's answer to EvNewDialogNeeded: hands the context of the new session to the grouper
// that waits for it. On success the entry is removed; on failure it stays, so the call can be
// repeated for the same response.
QvResult CSipSessionSvc::HandleOriginalInviteResponseNewSession(void* opqApplication, ISipSessionSvc* pNewSession,
                                                                const CSipPacket& rResponse)
{
    if (pNewSession == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionSvc(%p)::HandleOriginalInviteResponseNewSession-m_pMgr is NULL",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (m_plstForkedResponses == nullptr || m_plstForkedResponses->empty())
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipSessionSvc(%p)::HandleOriginalInviteResponseNewSession-No ISipForkedDialogGrouper waiting...",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    // Entries are matched by packet address, not content, so the caller must pass the very packet
    // it got in the event. A copy of it is not found.
    auto it = std::find_if(m_plstForkedResponses->begin(), m_plstForkedResponses->end(),
                           [&](const SForkedDialogGrouperData& r) { return r.spResponse.Get() == &rResponse; });
    if (it == m_plstForkedResponses->end())
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionSvc(%p)::HandleOriginalInviteResponseNewSession-Did not find packet %p.",
                 static_cast<void*>(this), static_cast<const void*>(&rResponse));
        return resFE_INVALID_ARGUMENT;
    }
    CSharedPtr<ISipContext> spNewContext;
    pNewSession->QueryIf(&IID_ISipContext, spNewContext.Receive());
    QvAssert(spNewContext != nullptr);
    if (!spNewContext)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // A copy with its own references, because ContextCreated may change the list and make the
    // iterator invalid.
    const SForkedDialogGrouperData data = *it;
    const QvResult res = data.spGrouper->ContextCreated(*spNewContext, *data.spResponse, opqApplication);
    spNewContext.Reset(nullptr);
    if (QV_SUCCEEDED(res))
    {
        // The list may have changed meanwhile: find the entry again.
        auto itAgain = std::find_if(
            m_plstForkedResponses->begin(), m_plstForkedResponses->end(),
            [&](const SForkedDialogGrouperData& r) { return r.spResponse.Get() == data.spResponse.Get(); });
        if (itAgain != m_plstForkedResponses->end())
        {
            m_plstForkedResponses->erase(itAgain);
        }
    }
    else
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipSessionSvc(%p)::HandleOriginalInviteResponseNewSession-could not handle the packet (%x)",
                 static_cast<void*>(this), static_cast<unsigned>(res));
    }
    return res;
}

// ---- Automatic answers ----

void CSipSessionSvc::EvResponseSent(ISipReqCtxCoreSvc* pSvc, ISipRequestContext* pRequestContext,
                                    const CSipPacket& rRequest, unsigned short, const char*, void* opq)
{
    // Undoes the cast made in CreateAutomaticAnswerer. The value has to be a failure, hence
    // negative, as answerers are created only for refusals.
    const int nResult = static_cast<int>(reinterpret_cast<intptr_t>(opq));
    QvAssert(nResult < 0);
    // After ClearCoreSvc there is no manager to tell, but the answerer still has to be released
    // below. A refused BYE is reported through this event too, since HandleNewRequest answers both
    // methods this way.
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvInvalidInvite(this, pRequestContext != nullptr ? pRequestContext->GetOpaque() : nullptr, rRequest,
                                nResult);
    }
    ReleaseAutomaticAnswerer(pSvc);
}

// Nothing was answered, so the manager is not told; only the hold on the answerer is dropped.
void CSipSessionSvc::EvResponseNotSent(ISipReqCtxCoreSvc* pSvc, ISipRequestContext*, const CSipPacket&, unsigned short,
                                       const char*, void*)
{
    ReleaseAutomaticAnswerer(pSvc);
}

// Drops the list's reference to one answerer. It is moved into spSvc first, so a release that
// destroys the answerer happens at return, after the list has been updated or deleted.
void CSipSessionSvc::ReleaseAutomaticAnswerer(ISipReqCtxCoreSvc* pSvc)
{
    QvAssert(m_plstpAutomaticAnswerer != nullptr);
    if (m_plstpAutomaticAnswerer == nullptr)
    {
        return;
    }
    auto it = std::find_if(m_plstpAutomaticAnswerer->begin(), m_plstpAutomaticAnswerer->end(),
                           [pSvc](const CAnswererHold& sp) { return sp.Get() == pSvc; });
    QvAssert(it != m_plstpAutomaticAnswerer->end());
    if (it == m_plstpAutomaticAnswerer->end())
    {
        return;
    }
    // Dropped once the list is settled.
    const CAnswererHold spSvc = std::move(*it);
    m_plstpAutomaticAnswerer->erase(it);
    // The list goes with its last entry, and the destructor relies on the null pointer. With two
    // answerers pending, the first report only erases its entry; the second also deletes the list.
    if (m_plstpAutomaticAnswerer->empty())
    {
        delete m_plstpAutomaticAnswerer;
        m_plstpAutomaticAnswerer = nullptr;
    }
}
