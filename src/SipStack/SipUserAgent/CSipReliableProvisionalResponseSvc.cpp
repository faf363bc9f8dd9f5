/*
 * Makes provisional responses to an INVITE reliable, in both roles, with one response awaiting its
 * PRACK at a time. For an INVITE sent, UpdatePacket adds the 100rel tag, OnPacketReceived turns a
 * reliable response into an event, ProcessEvent checks its RSeq and tells the manager, and Prack
 * answers it. For an INVITE received, SendResponse numbers and stores the response, a timer
 * repeats it, and a 2xx to the matching PRACK ends it and lets a held 2xx go. Both roles share the
 * RSeq, the RAck CSeq and m_eRelResRelatedInvite, so SetManager must come first and state changes
 * must precede sending.
 */
#include "SipStack/SipUserAgent/CSipReliableProvisionalResponseSvc.h"

#include <new>
#include <utility>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipUserAgent/SipServiceRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipReliableProvisionalResponseSvc)

namespace
{
const char* const g_pszTAG = "100rel";

// A missing CSeq and one that Get reports as failed both come back as null, so callers have one
// case to test.
const CSipHeader* CSeqOf(const CSipPacket& rPacket)
{
    QvResult res = resS_OK;
    const CSipHeader* pCSeq = rPacket.GetHeaderList().Get(eHDR_CSEQ, &res, 1);
    return pCSeq != nullptr && QV_SUCCEEDED(res) ? pCSeq : nullptr;
}

// Returns 0 when the header is missing or not a number, which looks the same as a real 0.
// OnPacketReceived therefore also compares the CSeq method, which is unknown when the header is
// missing.
uint64_t CSeqNumberOf(const CSipPacket& rPacket)
{
    const CSipHeader* pCSeq = CSeqOf(rPacket);
    unsigned long long u = 0;
    if (pCSeq == nullptr || QV_FAILED(pCSeq->GetTokenForm().m_tok1.GetUint64(u)))
    {
        return 0;
    }
    return u;
}

ESipMethod CSeqMethodOf(const CSipPacket& rPacket)
{
    const CSipHeader* pCSeq = CSeqOf(rPacket);
    return pCSeq != nullptr ? QvConvertSipMethod(pCSeq->GetTokenForm().m_tok2) : eSIP_METHOD_UNKNOWN;
}

// A response gives eSIP_METHOD_UNKNOWN, so a comparison with INVITE or PRACK simply fails for it
// and callers need no separate test.
ESipMethod MethodOf(const CSipPacket& rPacket)
{
    return rPacket.IsRequest() ? rPacket.GetRequestLine()->GetMethod() : eSIP_METHOD_UNKNOWN;
}

// The packet must be a response: the status line is used without a check, so callers test
// IsRequest or IsResponse first or know it from the context.
unsigned StatusOf(const CSipPacket& rPacket)
{
    return rPacket.GetStatusLine()->GetStatusCode();
}

// Whatever is not classed as provisional counts as final: 183 gives false, 200 and 486 give true.
bool IsFinal(unsigned uCode)
{
    return QvGetSipStatusClass(static_cast<uint16_t>(uCode)) != eSIP_STATUS_CLASS_PROVISIONAL;
}

bool Is2xx(unsigned uCode)
{
    return QvGetSipStatusClass(static_cast<uint16_t>(uCode)) == eSIP_STATUS_CLASS_SUCCESS;
}

// Walks the whole chain of headers of this type, so the tag is found wherever it stands: a
// Supported chain of "timer" and then "100rel" matches at the second step.
bool ListsTag(const CHeaderList& rHeaders, ESipHeaderType eType, bool bIgnoreCase)
{
    QvResult res = resS_OK;
    for (const CSipHeader* p = rHeaders.Get(eType, &res, 0); p != nullptr; p = p->InternalGetNextHeader(0))
    {
        const CToken& rTag = p->GetTokenForm().m_tok1;
        if (bIgnoreCase ? rTag.CaseInsCmp(g_pszTAG) == 0 : rTag == g_pszTAG)
        {
            return true;
        }
    }
    return false;
}

// Inserts one more header instead of replacing the type, because Require and Supported may already
// carry other option tags that must stay. The RSeq and RAck headers, which may occur once, go
// through ReplaceHeaderTypeWith instead.
void AddTag(CHeaderList& rHeaders, ESipHeaderType eType)
{
    CSipHeader* pHeader = new (std::nothrow) CSipHeader(eType);
    if (pHeader != nullptr)
    {
        pHeader->GetTokenForm().m_tok1 = g_pszTAG;
        rHeaders.Insert(pHeader, CHeaderList::eINSERT_AFTER, false);
    }
}

// Undoes the storage in SReIssueData, where a null reason is kept as an empty string. An empty
// reason given by the application therefore also comes back as null.
const char* ReasonOrNull(const CString& rstrReason)
{
    return rstrReason.GetSize() == 0 ? nullptr : rstrReason.CStr();
}
}  // namespace

// ---- Creation ----

QvResult CSipReliableProvisionalResponseSvc::InitializeCSipReliableProvisionalResponseSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipReliableProvisionalResponseSvc,
                               &CSipReliableProvisionalResponseSvc::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipReliableProvisionalResponseSvc::InitializeCSipReliableProvisionalResponseSvc-unable to "
                 "register to ECOM mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipReliableProvisionalResponseSvc::FinalizeCSipReliableProvisionalResponseSvc()
{
    UnregisterECom(&CLSID_CSipReliableProvisionalResponseSvc);
}

QvResult CSipReliableProvisionalResponseSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipReliableProvisionalResponseSvc>(pOuter, ppCreated, TRACE_NODE,
                                                                        "CSipReliableProvisionalResponseSvc");
}

// Starts without a manager, and until SetManager is called the service follows no INVITE and
// refuses Prack. The local level starts at supported, so an INVITE that is followed gets a
// Supported tag without further settings.
CSipReliableProvisionalResponseSvc::CSipReliableProvisionalResponseSvc(IEComUnknown* pOuter)
    : CSipClientSvc(pOuter),
      m_pMgr(nullptr),
      m_eLocalReliabilityLevel(eRELIABILITY_SUPPORTED),
      m_ePeerReliabilityLevel(eRELIABILITY_NOT_SUPPORTED),
      m_uInviteCSeq(0),
      m_uCurrentRSeq(uREL_SVC_INVALID_RSEQ),
      m_eRelResRelatedInvite(eNONE),
      m_uRAckCSeq(0),
      m_uPrackFinalResponseState(0)
{
}

// The service must be idle by now. ClearCoreSvc drops the INVITE context, and the timer's stop
// report frees the stored responses; the PRACK context goes with its final response or through
// RequestContextInError.
CSipReliableProvisionalResponseSvc::~CSipReliableProvisionalResponseSvc()
{
    QvAssert(m_spInviteReqCtx == nullptr);
    QvAssert(m_spPrackRequestContext == nullptr);
    QvAssert(m_pstDelayed2xxResponse == nullptr);
    QvAssert(m_pstReIssueData == nullptr);
}

QvResult CSipReliableProvisionalResponseSvc::InitializeInstance()
{
    // Timer reports are delivered through this activation, so the core thread must exist before a
    // service is created; otherwise creation fails with resFE_INVALID_STATE.
    QvAssert(g_pCoreThread != nullptr);
    if (g_pCoreThread == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    return CEventDriven::Activate(g_pCoreThread);
}

void CSipReliableProvisionalResponseSvc::UninitializeInstance(bool* pbDeleteThis)
{
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    // Destroyed on the core thread after its queued work, by the event-driven release.
    m_release.OnUninitialize(pbDeleteThis, *this);
}

void CSipReliableProvisionalResponseSvc::ReleaseInstance()
{
    // Gives up one reference, which has to be the last one.
    const unsigned uNbRef = NonDelegatingReleaseIfRef();
    QvAssert(uNbRef == 0);
}

QvResult CSipReliableProvisionalResponseSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The temporary CSharedPtr takes a reference and Detach hands it to the caller, who must
    // release it. Identifiers not handled here go on to the base class.
    if (IsEqualSEComGuid(pIid, &IID_ISipReliableProvisionalResponseSvc))
    {
        *ppInterface = CSharedPtr<ISipReliableProvisionalResponseSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipCoreSvc))
    {
        *ppInterface = CSharedPtr<ISipCoreSvc>(this).Detach();
    }
    else
    {
        return CSipClientSvc::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

// ---- Settings ----

QvResult CSipReliableProvisionalResponseSvc::SetManager(ISipReliableProvisionalResponseMgr* pMgr)
{
    // A manager can be replaced here but not removed. ClearCoreSvc is what sets the pointer to
    // null, and the other methods read null as "not set up or already cleared".
    if (pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipReliableProvisionalResponseSvc(%p)::SetManager-manager cannot be NULL",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

QvResult CSipReliableProvisionalResponseSvc::LocalRequestsRequireReliability(bool bRequired)
{
    if (m_pMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // Read by UpdatePacket when an INVITE is about to leave, so a change affects later INVITEs and
    // not one already sent.
    m_eLocalReliabilityLevel = bRequired ? eRELIABILITY_REQUIRED : eRELIABILITY_SUPPORTED;
    return resS_OK;
}

ISipReliableProvisionalResponseSvc::EReliabilityLevel CSipReliableProvisionalResponseSvc::PeerReliabilityLevelOf(
    const CSipPacket& rPacket)
{
    // Require is looked at first because it is the stronger statement: a packet with 100rel in
    // both Require and Supported is rated as required.
    if (IsReliabilityRequired(rPacket))
    {
        return eRELIABILITY_REQUIRED;
    }
    return ListsTag(rPacket.GetHeaderList(), eHDR_SUPPORTED, false) ? eRELIABILITY_SUPPORTED
                                                                    : eRELIABILITY_NOT_SUPPORTED;
}

bool CSipReliableProvisionalResponseSvc::IsReliabilityRequired(const CSipPacket& rPacket)
{
    return ListsTag(rPacket.GetHeaderList(), eHDR_REQUIRE, false);
}

// ---- Core service ----

ISipReqCtxCoreSvc* CSipReliableProvisionalResponseSvc::GetReqCtxCoreSvcInstance(const CSipPacket& rPacket,
                                                                                ISipCoreSvc::EDirection eDirection)
{
    // A null result means that the service does not attach to this packet's request context, and
    // so takes no part in that transaction.
    if (m_pMgr == nullptr || !IsReadyToFollowInvite())
    {
        return nullptr;
    }
    if (rPacket.IsResponse())
    {
        // A received response may attach the service even though it did not see the INVITE leave;
        // OnPacketReceived then adopts the context. A response being sent gives no reason to
        // attach.
        return eDirection == ISipCoreSvc::eRECEIVED ? static_cast<CSipReqCtxCoreSvc*>(this) : nullptr;
    }
    if (MethodOf(rPacket) != eSIP_METHOD_INVITE)
    {
        return nullptr;
    }
    if (eDirection == ISipCoreSvc::eRECEIVED)
    {
        // This query has a side effect that later steps depend on: the level is stored here,
        // before OnPacketReceived asserts it for the same INVITE and before the response methods
        // test it.
        m_ePeerReliabilityLevel = PeerReliabilityLevelOf(rPacket);
        if (m_ePeerReliabilityLevel == eRELIABILITY_NOT_SUPPORTED)
        {
            // The peer did not list 100rel, so the INVITE is left alone. With the level at not
            // supported, MakeReliableServerEventControl and SendResponse refuse to work as well.
            return nullptr;
        }
    }
    // The request context takes its reference.
    return static_cast<CSipReqCtxCoreSvc*>(this);
}

ISipCoreSvc::EOwnerConfidenceLevel CSipReliableProvisionalResponseSvc::GetOwnerConfidenceLevel(
    const CSipPacket& rPacket)
{
    if (MethodOf(rPacket) != eSIP_METHOD_PRACK)
    {
        return eCANNOT_HANDLE;
    }
    // A PRACK is expected while a response of ours is stored and unacknowledged and no PRACK of
    // our own is in progress. Otherwise it can still be handled, but with less confidence.
    return m_pstReIssueData != nullptr && m_spPrackRequestContext == nullptr ? eEXPECTED : eUNEXPECTED;
}

void CSipReliableProvisionalResponseSvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    // Adds a reference under the core service policy and passes it to the caller.
    rpOwner = CSharedPtr<ISipReqCtxCoreSvc, SRcsRefPolicy>(static_cast<CSipReqCtxCoreSvc*>(this)).Detach();
}

QvResult CSipReliableProvisionalResponseSvc::ClearCoreSvc()
{
    // Cleared before the timer is stopped: the stop report then finds no manager and reports no
    // timeout to it.
    m_pMgr = nullptr;
    // A final response to a PRACK is still waiting for its asynchronous update. State 2 postpones
    // the rest, and OnPacketUpdated calls this method again once the state is back at 0.
    if (m_uPrackFinalResponseState != 0)
    {
        // Finished when the pending update of the PRACK's final response completes.
        m_uPrackFinalResponseState = 2;
        return resS_OK;
    }
    // Must precede StopTimer. ReliableResponseTerminated, reached through the stop report, would
    // otherwise still find a server event control and send a held 2xx through it.
    ReleaseInviteContext();
    // Its stop report drops an outstanding response and a held 2xx, sending nothing.
    StopTimer(uRELIABLE_RETRANSMISSION_TIMER_ID);
    return resS_OK;
}

void CSipReliableProvisionalResponseSvc::ReleaseInviteContext()
{
    m_spInviteReqCtx.Reset(nullptr);
}

// Asks the INVITE context anew at each call instead of keeping the pointer, so once
// ReleaseInviteContext has run the result is empty and callers know that nothing can be sent any
// more.
CSharedPtr<ISipServerEventControl> CSipReliableProvisionalResponseSvc::GetInviteServerEventControl()
{
    CSharedPtr<ISipServerEventControl> spCtrl;
    if (m_spInviteReqCtx == nullptr ||
        QV_FAILED(m_spInviteReqCtx->QueryIf(&IID_ISipServerEventControl, spCtrl.Receive())))
    {
        return CSharedPtr<ISipServerEventControl>();
    }
    return spCtrl;
}

// ---- UAC: sending INVITE and PRACK ----

QvResult CSipReliableProvisionalResponseSvc::UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    // A context other than the stored one belongs either to an INVITE about to be sent or to a
    // response of another transaction, such as the answer to a received PRACK, which needs no
    // change here.
    if (&rContext != m_spInviteReqCtx.Get())
    {
        if (rPacket.IsResponse())
        {
            return resS_OK;
        }
        if (MethodOf(rPacket) != eSIP_METHOD_INVITE)
        {
            QvAssert(false);
            return resS_OK;
        }
        QvAssert(IsReadyToFollowInvite());
        CHeaderList& rHeaders = rPacket.GetHeaderList();
        // Looks for tags that the application may have added itself, so that they are not doubled.
        // At level supported, an INVITE without the tag gains Supported: 100rel; at level required
        // it gains Require: 100rel, and Supported is left as it is.
        const bool bSupported = ListsTag(rHeaders, eHDR_SUPPORTED, true);
        const bool bRequired = ListsTag(rHeaders, eHDR_REQUIRE, true);
        if (m_eLocalReliabilityLevel == eRELIABILITY_SUPPORTED && !bSupported)
        {
            AddTag(rHeaders, eHDR_SUPPORTED);
        }
        else if (m_eLocalReliabilityLevel == eRELIABILITY_REQUIRED && !bRequired)
        {
            AddTag(rHeaders, eHDR_REQUIRE);
        }
        // Kept for two later uses: matching a received provisional response to this INVITE, and
        // filling the CSeq part of the RAck.
        m_uInviteCSeq = CSeqNumberOf(rPacket);
        QvAssert(m_uCurrentRSeq == uREL_SVC_INVALID_RSEQ);
        // From here on this context is recognised as the current INVITE, so its responses pass the
        // comparison in OnPacketReceived.
        if (m_spInviteReqCtx == nullptr)
        {
            m_spInviteReqCtx.Reset(&rContext);
        }
        return resS_OK;
    }

    // The current received INVITE's own responses.
    if (!rPacket.IsResponse())
    {
        return resS_OK;
    }
    if (CSeqMethodOf(rPacket) != eSIP_METHOD_INVITE)
    {
        QvAssert(false);
        return resS_OK;
    }
    // Provisional responses need no bookkeeping at this point; for the reliable ones
    // SendReliableResponse sets the state itself.
    if (!IsFinal(StatusOf(rPacket)))
    {
        return resS_OK;
    }
    // Holds because ReliableResponseTerminated moves a held 2xx out of the member before sending
    // it.
    QvAssert(m_pstDelayed2xxResponse == nullptr);
    // A final response, say 486, leaves while a 183 still awaits its PRACK. The stored data and
    // the RSeq are kept and the state moves to the previous INVITE, so a PRACK arriving late still
    // matches while the 183 is no longer repeated.
    if (m_pstReIssueData != nullptr)
    {
        m_eRelResRelatedInvite = ePREVIOUS_INVITE_UAS;
    }
    else if (m_eRelResRelatedInvite == eNONE)
    {
        // Nothing is outstanding, so the RSeq count ends with this INVITE and the next one starts
        // afresh.
        m_uCurrentRSeq = uREL_SVC_INVALID_RSEQ;
    }
    else
    {
        QvAssert(m_eRelResRelatedInvite != eCURRENT_INVITE_UAS);
    }
    // The INVITE has its answer. Dropping the context and the peer level makes later attempts at a
    // reliable response fail until another INVITE that lists 100rel arrives.
    ReleaseInviteContext();
    m_ePeerReliabilityLevel = eRELIABILITY_NOT_SUPPORTED;
    return resS_OK;
}

QvResult CSipReliableProvisionalResponseSvc::Prack(void* opqApplication, CHeaderList* pExtraHeaders,
                                                   CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction)
{
    // Ownership is taken before the first check, so the headers and body are freed on the early
    // returns as well.
    COwned<CHeaderList> pOwnedHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipReliableProvisionalResponseSvc(%p)::Prack-manager is not set",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    // The RAck needs a list to go into, even when the application has no headers of its own.
    if (pOwnedHeaders == nullptr)
    {
        pOwnedHeaders.reset(new (std::nothrow) CHeaderList());
        if (pOwnedHeaders == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
    }
    COwned<CSipHeader> pRAck(new (std::nothrow) CSipHeader(eHDR_RACK));
    if (pRAck == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // RAck names the response being acknowledged: for RSeq 5 received on an INVITE with CSeq 2 it
    // reads "5 2 INVITE".
    pRAck->GetTokenForm().m_tok1 = static_cast<unsigned long long>(m_uCurrentRSeq);
    pRAck->GetTokenForm().m_tok2 = static_cast<unsigned long long>(m_uRAckCSeq);
    pRAck->GetTokenForm().m_tok3 = "INVITE";
    // Replaces a RAck that the application may have put into the list, so the request carries the
    // values tracked here.
    pOwnedHeaders->ReplaceHeaderTypeWith(pRAck.release());
    return SendRequest(opqApplication, CToken(CToken::eCS_SIP_HEADER, "PRACK"), pOwnedHeaders.release(),
                       pOwnedBody.release(), nullptr, rpTransaction, nullptr, nullptr, nullptr);
}

void CSipReliableProvisionalResponseSvc::GetRequestContext(void* opqApplication, const CToken& rMethod,
                                                           ISipRequestContext*& rpRequestContext)
{
    QvAssert(QvConvertSipMethod(rMethod) == eSIP_METHOD_PRACK);
    rpRequestContext = nullptr;
    // A PRACK gets a context when a received reliable response is recorded and no other PRACK is
    // under way. In other cases the result stays null and the caller has nothing to send with.
    if (m_spPrackRequestContext != nullptr ||
        (m_eRelResRelatedInvite != ePREVIOUS_INVITE_UAC && m_eRelResRelatedInvite != eCURRENT_INVITE_UAC))
    {
        return;
    }
    // The new context is also kept in the member, which marks a PRACK as in progress until its
    // final response or an error ends it.
    rpRequestContext = QvKeepNewServiceRequestContext(
        m_spPrackRequestContext, static_cast<ISipReliableProvisionalResponseSvc*>(this), this, opqApplication);
}

void CSipReliableProvisionalResponseSvc::RequestContextInError(ISipRequestContext& rRequestContext)
{
    if (&rRequestContext == m_spPrackRequestContext.Get())
    {
        // Frees the slot that GetRequestContext tests. The state of the reliable response is left
        // alone, so the application can call Prack again for it.
        QvEndServiceRequestContext(m_spPrackRequestContext);
    }
}

// ---- Received packets ----

void CSipReliableProvisionalResponseSvc::OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket,
                                                          CSipCoreEventList& rEvents)
{
    // This method gathers and records; the decisions are taken in ProcessEvent when the event is
    // delivered or cleared. Here the service is the receiver of the request.
    if (rPacket.IsRequest())
    {
        switch (MethodOf(rPacket))
        {
        case eSIP_METHOD_INVITE:
            QvAssert(m_ePeerReliabilityLevel > eRELIABILITY_NOT_SUPPORTED);
            QvAssert(m_spInviteReqCtx == nullptr);
            // The first INVITE stays in charge: a context already stored is not overwritten, so
            // responses keep going to the INVITE they were meant for.
            if (m_spInviteReqCtx == nullptr)
            {
                m_uInviteCSeq = CSeqNumberOf(rPacket);
                m_spInviteReqCtx.Reset(&rContext);
            }
            break;
        case eSIP_METHOD_ACK: break;
        // No data is attached; ProcessEvent recognises a PRACK by the packet itself.
        case eSIP_METHOD_PRACK: rEvents.AddEvent(nullptr, this, false); break;
        default: QvAssert(false); break;
        }
        return;
    }

    const unsigned uCode = StatusOf(rPacket);
    if (&rContext == m_spPrackRequestContext.Get())
    {
        // The status code travels on the heap because the event outlives this call; ProcessEvent
        // deletes it. Without memory no event is added.
        uint64_t* puCode = new (std::nothrow) uint64_t(uCode);
        if (puCode != nullptr)
        {
            rEvents.AddEvent(puCode, this, false);
        }
        return;
    }
    // The service joined on the response and did not see the INVITE being sent, so it takes over
    // the context, and the CSeq from the response stands in for the one UpdatePacket would have
    // stored.
    if (m_spInviteReqCtx == nullptr)
    {
        m_spInviteReqCtx.Reset(&rContext);
        m_uInviteCSeq = CSeqNumberOf(rPacket);
    }
    else if (m_spInviteReqCtx.Get() != &rContext)
    {
        QvAssert(m_spInviteReqCtx.Get() == &rContext);
        return;
    }
    // A final response ends the tracking of this INVITE. It adds no event, so the manager hears
    // nothing of it from this service.
    if (IsFinal(uCode))
    {
        ReleaseInviteContext();
        m_uCurrentRSeq = uREL_SVC_INVALID_RSEQ;
        QvAssert(m_eRelResRelatedInvite != eCURRENT_INVITE_UAS);
        if (m_eRelResRelatedInvite == eCURRENT_INVITE_UAC)
        {
            m_eRelResRelatedInvite = ePREVIOUS_INVITE_UAC;
        }
        return;
    }
    // A 100 is not sent reliably, and without 100rel in Require a provisional response is an
    // ordinary one that needs no PRACK. Both pass without an event.
    if (uCode == uTRYING || !IsReliabilityRequired(rPacket))
    {
        return;
    }
    uint64_t* puRSeq = nullptr;
    QvResult res = resS_OK;
    const CSipHeader* pRSeq = rPacket.GetHeaderList().Get(eHDR_RSEQ, &res, 1);
    unsigned long long uRSeq = 0;
    // The RSeq is taken over if the response belongs to the INVITE being followed. With
    // m_uInviteCSeq at 3, a late response with CSeq 2 leaves the data null, and so does a missing
    // or unreadable RSeq.
    if (CSeqMethodOf(rPacket) == eSIP_METHOD_INVITE && CSeqNumberOf(rPacket) == m_uInviteCSeq && pRSeq != nullptr &&
        QV_SUCCEEDED(res) && QV_SUCCEEDED(pRSeq->GetTokenForm().m_tok1.GetUint64(uRSeq)))
    {
        puRSeq = new (std::nothrow) uint64_t(uRSeq);
    }
    // Without data the response is dropped.
    rEvents.AddEvent(puRSeq, this, false);
}

void CSipReliableProvisionalResponseSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent,
                                                   const CSipPacket& rPacket)
{
    // The manager is called from ProcessEvent and may let go of the service or the context. These
    // two references keep both alive until the method returns.
    const CSharedPtr<CSipReliableProvisionalResponseSvc, SRcsRefPolicy> spSelf(this);
    const CSharedPtr<ISipRequestContext> spContext(&rContext);
    ProcessEvent(rContext, opqEvent, &rPacket);
}

void CSipReliableProvisionalResponseSvc::ClearEvent(ISipRequestContext& rContext, void* opqEvent)
{
    // A null packet stands for "not delivered": the state is updated and the data freed just as in
    // CallEvent, but the manager is not called.
    ProcessEvent(rContext, opqEvent, nullptr);
}

void CSipReliableProvisionalResponseSvc::ProcessEvent(ISipRequestContext& rContext, void* opqEvent,
                                                      const CSipPacket* pPacket)
{
    // Ownership of the data ends here: both ways out of this method delete it, and deleting null
    // is harmless for events without data.
    uint64_t* puData = static_cast<uint64_t*>(opqEvent);
    if (pPacket != nullptr && pPacket->IsRequest())
    {
        if (MethodOf(*pPacket) == eSIP_METHOD_PRACK)
        {
            ProcessPrackRequest(rContext, *pPacket);
        }
        delete puData;
        return;
    }

    CSharedPtr<ISipClientEventControl> spClient;
    // The control is fetched for a delivered event. When an event is cleared it stays null, which
    // skips the manager calls below but not the state changes.
    if (pPacket != nullptr)
    {
        rContext.QueryIf(&IID_ISipClientEventControl, spClient.Receive());
        QvAssert(spClient != nullptr);
    }
    ISipClientEventControl* const pClient = spClient.Get();

    if (&rContext == m_spPrackRequestContext.Get() && puData != nullptr)
    {
        const unsigned uCode = static_cast<unsigned>(*puData);
        // The context is ended before the manager is told, so the manager can start another PRACK
        // from within the callback. After a failure the reliable response stays recorded and Prack
        // can be tried again.
        if (IsFinal(uCode))
        {
            QvEndServiceRequestContext(m_spPrackRequestContext);
            if (Is2xx(uCode))
            {
                // The next reliable response may now be accepted.
                m_eRelResRelatedInvite = eNONE;
            }
        }
        if (pClient != nullptr)
        {
            // The service was cleared in the meantime, so the events are dropped, as nobody is
            // left to consume them.
            if (m_pMgr == nullptr)
            {
                pClient->ClearClientEvents();
            }
            else if (!IsFinal(uCode))
            {
                m_pMgr->EvPrackProgress(this, pClient, *pPacket);
            }
            else if (Is2xx(uCode))
            {
                m_pMgr->EvPrackSuccess(this, pClient, *pPacket);
            }
            else
            {
                m_pMgr->EvPrackFailure(this, pClient, *pPacket);
            }
        }
    }
    else
    {
        bool bNew = false;
        if (&rContext == m_spInviteReqCtx.Get() && puData != nullptr && *puData != uREL_SVC_INVALID_RSEQ)
        {
            const uint64_t uRSeq = *puData;
            m_uRAckCSeq = m_uInviteCSeq;
            // The record still concerns another reliable response, normally one of the previous
            // INVITE. A response to the current INVITE supersedes it, so its timer and stored data
            // go and the RSeq count restarts.
            if (m_eRelResRelatedInvite == eCURRENT_INVITE_UAS || m_eRelResRelatedInvite == ePREVIOUS_INVITE_UAS ||
                m_eRelResRelatedInvite == ePREVIOUS_INVITE_UAC)
            {
                QvAssert(m_eRelResRelatedInvite != eCURRENT_INVITE_UAS);
                if (m_eRelResRelatedInvite == ePREVIOUS_INVITE_UAS)
                {
                    ReliableResponseTerminated(true);
                }
                m_uCurrentRSeq = uREL_SVC_INVALID_RSEQ;
                m_eRelResRelatedInvite = eNONE;
            }
            // Upper bound for the first RSeq of an INVITE: 2147483647, or the largest signed
            // 64-bit value when 64-bit sequence numbers are configured.
            const uint64_t uMax =
                CSipCoreConfig::ms_b64bitsSequenceNumberSupported ? 0x7FFFFFFFFFFFFFFFull : 0x7FFFFFFFull;
            // The first RSeq may be a number up to the bound; afterwards the sequence must be
            // unbroken. After 10, a repeated 10 and an early 12 are both refused, and 11 is taken.
            const bool bAcceptable =
                m_uCurrentRSeq == uREL_SVC_INVALID_RSEQ ? uRSeq <= uMax : uRSeq == m_uCurrentRSeq + 1;
            // The right number alone is not enough: 11 is also refused while 10 still waits for
            // its PRACK to succeed. The peer repeats it, so it gets another chance.
            if (bAcceptable && m_eRelResRelatedInvite == eNONE)
            {
                m_uCurrentRSeq = uRSeq;
                m_eRelResRelatedInvite = eCURRENT_INVITE_UAC;
                bNew = true;
            }
        }
        if (pClient != nullptr)
        {
            // Repeated, out of order or unusable responses are consumed here, so the application
            // does not see them.
            if (!bNew)
            {
                pClient->ClearClientEvents();
            }
            else if (m_pMgr != nullptr)
            {
                m_pMgr->EvReliableResponseReceived(this, pClient, *pPacket);
            }
            else
            {
                // No manager to tell, so the event goes on to the next one in line.
                pClient->CallNextClientEvent();
            }
        }
    }
    delete puData;
}

// ---- UAS: PRACK ----

QvResult CSipReliableProvisionalResponseSvc::HandlePacket(const CSipPacket& rPacket)
{
    QvAssert(MethodOf(rPacket) == eSIP_METHOD_PRACK);
    // A received PRACK gets a context of its own, separate from m_spPrackRequestContext, which
    // stands for a PRACK sent by this side. The two directions must not be mixed up, as
    // ProcessEvent tells them apart by that pointer.
    const CSharedPtr<ISipRequestContext> spContext = AdoptShared(
        QvCreateServiceRequestContext(static_cast<ISipReliableProvisionalResponseSvc*>(this), this, nullptr));
    if (!spContext)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipReliableProvisionalResponseSvc(%p)::HandlePacket-Error when trying to create the request "
                 "context.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    return QvServeReceivedRequest(*spContext, rPacket, static_cast<ISipReliableProvisionalResponseSvc&>(*this),
                                  TRACE_NODE, "CSipReliableProvisionalResponseSvc", static_cast<void*>(this), false,
                                  "Error when trying to create the transaction.");
}

void CSipReliableProvisionalResponseSvc::ProcessPrackRequest(ISipRequestContext& rContext, const CSipPacket& rPrack)
{
    // Stays 0 as long as the PRACK is acceptable; a value set below is the automatic answer. The
    // checks run from general to specific: 500 without a manager, 400 without RAck, 481 when RAck
    // does not match.
    unsigned uCode = 0;
    const char* pszReason = nullptr;
    QvResult resInvalid = resS_OK;
    if (m_pMgr == nullptr)
    {
        uCode = 500;
        pszReason = "Internal Server Error";
    }
    else
    {
        QvResult res = resS_OK;
        const CSipHeader* pRAck = rPrack.GetHeaderList().Get(eHDR_RACK, &res, 1);
        if (pRAck == nullptr || QV_FAILED(res))
        {
            uCode = 400;
            pszReason = "Missing RAck header";
            resInvalid = resFE_SIPUA_MISSING_HEADER;
        }
        else
        {
            const CSipHeader::STokenForm& rForm = pRAck->GetTokenForm();
            unsigned long long uResponse = 0;
            unsigned long long uCSeq = 0;
            // All three parts must agree. With RSeq 5 outstanding on an INVITE with CSeq 2, "5 2
            // INVITE" matches and "4 2 INVITE" gets a 481. The CSeq is compared with m_uRAckCSeq,
            // not with m_uInviteCSeq, which a newer INVITE may have changed.
            const bool bMatch = QV_SUCCEEDED(rForm.m_tok1.GetUint64(uResponse)) &&
                                QV_SUCCEEDED(rForm.m_tok2.GetUint64(uCSeq)) && uCSeq == m_uRAckCSeq &&
                                m_uCurrentRSeq != uREL_SVC_INVALID_RSEQ && uResponse == m_uCurrentRSeq &&
                                rForm.m_tok3 == "INVITE";
            if (!bMatch)
            {
                uCode = 481;
                pszReason = "Call Leg/Transaction Does Not Exist";
                resInvalid = resFE_SIPUA_NO_MATCH;
            }
        }
    }
    // The manager answers a valid PRACK itself. Retransmission is not stopped here but when a 2xx
    // to the PRACK is sent, in SendResponse.
    if (uCode == 0)
    {
        CSharedPtr<ISipServerEventControl> spServer;
        rContext.QueryIf(&IID_ISipServerEventControl, spServer.Receive());
        QvAssert(spServer != nullptr);
        if (spServer)
        {
            m_pMgr->EvResponseAcknowledged(this, spServer.Get(), rPrack);
        }
        return;
    }
    if (QV_FAILED(SendResponse(rContext, rPrack, uCode, pszReason, nullptr, nullptr)))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipReliableProvisionalResponseSvc(%p)::ProcessPrackRequest-an automatic %u response could not be "
                 "sent.",
                 static_cast<void*>(this), uCode);
    }
    // Reported after the automatic answer, so the manager has nothing left to send. m_pMgr is read
    // again because it was last tested before that answer went out. Without a manager at the
    // start, resInvalid is still resS_OK.
    if (resInvalid != resS_OK && m_pMgr != nullptr)
    {
        m_pMgr->EvInvalidPrack(this, rContext.GetOpaque(), rPrack, static_cast<int>(resInvalid));
    }
}

QvResult CSipReliableProvisionalResponseSvc::SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest,
                                                          unsigned int uCode, const char* pszReason,
                                                          CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    COwned<CHeaderList> pOwnedHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    if (!rRequest.IsRequest())
    {
        return resFE_FAIL;
    }
    QvAssert(MethodOf(rRequest) == eSIP_METHOD_PRACK);
    const auto spResponse = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket(
        rRequest, uCode, pszReason, CSipPacket::eDONT_COPY_RECORD_ROUTE, pOwnedHeaders.get(), pOwnedBody.get(), true));
    CSipPacket* const pResponse = spResponse.Get();
    // The headers and body are released after this check. If the allocation fails the packet's
    // constructor does not run, and the COwned objects still free them.
    if (pResponse == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // The response owns them now.
    pOwnedHeaders.release();
    pOwnedBody.release();
    const bool bFinal = IsFinal(uCode);
    // The outcome decides who finishes the job: on resS_OK the packet is sent right here, on the
    // wait code OnPacketUpdated sends it later. In the other cases nothing is sent, and a final
    // response just detaches the service from the context.
    QvResult res = rContext.UpdatePacket(*pResponse);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipReliableProvisionalResponseSvc(%p)::SendResponse-Unable to update (%x) response %p to request "
                 "%p through request context %p",
                 static_cast<void*>(this), static_cast<unsigned>(res), static_cast<void*>(pResponse),
                 static_cast<const void*>(&rRequest), static_cast<void*>(&rContext));
        if (bFinal)
        {
            rContext.SetOwner(nullptr);
        }
    }
    else if (res == resSW_SIPCORE_WAIT_ASYNC_RESPONSE)
    {
        if (bFinal)
        {
            // The service must outlive the pending update, so it holds a reference to itself.
            // State 1 tells ClearCoreSvc to wait and OnPacketUpdated to finish what is left undone
            // here.
            m_spFinalResponseHold.Reset(this);
            m_uPrackFinalResponseState = 1;
        }
        // Waiting is not an error, so the caller sees plain success.
        res = resS_OK;
    }
    else if (res == resS_OK)
    {
        res = rContext.SendPacketThroughTransaction(*pResponse);
        if (QV_FAILED(res))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipReliableProvisionalResponseSvc(%p)::SendResponse-Unable to send (%x) response %p to request "
                     "%p through request context %p",
                     static_cast<void*>(this), static_cast<unsigned>(res), static_cast<void*>(pResponse),
                     static_cast<const void*>(&rRequest), static_cast<void*>(&rContext));
        }
        if (bFinal)
        {
            // After a final response the context has no more use for the service, so the link
            // between them is cut.
            rContext.SetOwner(nullptr);
        }
    }
    else if (bFinal)
    {
        rContext.SetOwner(nullptr);
    }
    // A 2xx to the PRACK settles the reliable response, also while that 2xx still waits for its
    // update. The state test keeps out a 2xx with nothing outstanding, which the helper does not
    // accept. It comes last so that, when sending is immediate, a held 2xx to the INVITE follows
    // the answer to the PRACK.
    if (Is2xx(uCode) &&
        (m_eRelResRelatedInvite == eCURRENT_INVITE_UAS || m_eRelResRelatedInvite == ePREVIOUS_INVITE_UAS))
    {
        TerminateLastReliableResponseHelper();
    }
    return res;
}

QvResult CSipReliableProvisionalResponseSvc::OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    // Second half of a sending that had to wait for an asynchronous update.
    const QvResult res = QV_FAILED(rContext.SendPacketThroughTransaction(rPacket)) ? resFE_FAIL : resS_OK;
    if (rPacket.IsResponse() && IsFinal(StatusOf(rPacket)) && m_uPrackFinalResponseState != 0)
    {
        // Remembered before the state returns to 0, because ClearCoreSvc would postpone itself
        // again if it still saw a value other than 0.
        const bool bCleared = m_uPrackFinalResponseState == 2;
        m_uPrackFinalResponseState = 0;
        if (bCleared)
        {
            ClearCoreSvc();
        }
        rContext.SetOwner(nullptr);
        // May be the service's last reference: nothing of it is touched after.
        m_spFinalResponseHold.Reset(nullptr);
    }
    return res;
}

void CSipReliableProvisionalResponseSvc::OnRequestCancelled(ISipRequestContext&, const CSipPacket&)
{
    // A trace and nothing more: the reliable response and its timer are not touched here.
    QvTrace2(0, TRACE_NODE,
             "CSipReliableProvisionalResponseSvc(%p)::OnRequestCancelled-A CANCEL request was received "
             "from peer",
             static_cast<void*>(this));
}

// ---- UAS: the reliable server event control ----

QvResult CSipReliableProvisionalResponseSvc::MakeReliableServerEventControl(ISipServerEventControl* pGiven,
                                                                            ISipServerEventControl*& rpReliable)
{
    rpReliable = nullptr;
    if (m_pMgr == nullptr || m_ePeerReliabilityLevel == eRELIABILITY_NOT_SUPPORTED)
    {
        return resFE_INVALID_STATE;
    }
    const CSharedPtr<ISipServerEventControl> spInviteCtrl = GetInviteServerEventControl();
    if (!spInviteCtrl)
    {
        return resFE_INVALID_STATE;
    }
    // The given control must be that of the INVITE being followed; one from another request would
    // lead the application to answer the wrong INVITE.
    if (spInviteCtrl.Get() != pGiven)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The service itself is the reliable control. The application then answers through its
    // SendResponse, which picks reliable, held or plain sending. The caller receives a reference.
    rpReliable = CSharedPtr<ISipServerEventControl>(this).Detach();
    return resS_OK;
}

void* CSipReliableProvisionalResponseSvc::GetOpaque()
{
    QvAssert(m_spInviteReqCtx != nullptr);
    // The opaque value is the INVITE context's own, so both controls show the application the same
    // one.
    return m_spInviteReqCtx != nullptr ? m_spInviteReqCtx->GetOpaque() : nullptr;
}

void CSipReliableProvisionalResponseSvc::SetOpaque(void* opq)
{
    QvAssert(m_spInviteReqCtx != nullptr);
    if (m_spInviteReqCtx != nullptr)
    {
        m_spInviteReqCtx->SetOpaque(opq);
    }
}

QvResult CSipReliableProvisionalResponseSvc::SendResponse(unsigned int uCode, const char* pszReason,
                                                          CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    COwned<CHeaderList> pOwnedHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    if (m_spInviteReqCtx == nullptr || m_ePeerReliabilityLevel == eRELIABILITY_NOT_SUPPORTED)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipReliableProvisionalResponseSvc(%p)::SendResponse-No INVITE supporting reliable responses was "
                 "received.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    // A held 2xx already counts as the final answer, although it has not left yet, so further
    // responses are refused.
    if (m_pstDelayed2xxResponse != nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipReliableProvisionalResponseSvc(%p)::SendResponse-a final response was already sent for this "
                 "request.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    // Codes 101 to 199 are sent reliably. A 100 and final codes go on below: for instance, a 200
    // is held while a 183 awaits its PRACK, and a 486 is sent at once.
    if (uCode > uTRYING && uCode < uOK)
    {
        return SendOriginalReliableResponse(uCode, pszReason, std::move(pOwnedHeaders), std::move(pOwnedBody));
    }
    if (Is2xx(uCode) && m_pstReIssueData != nullptr)
    {
        // The 2xx is stored in the same form as a reliable response and success is returned,
        // although nothing has been sent. ReliableResponseTerminated sends it when the PRACK is
        // answered with 2xx or the wait ends.
        COwned<SReIssueData> pDelayed(new (std::nothrow) SReIssueData());
        if (pDelayed == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        pDelayed->m_uCode = uCode;
        pDelayed->m_strReason = pszReason != nullptr ? pszReason : "";
        pDelayed->m_pExtraHeaders = std::move(pOwnedHeaders);
        pDelayed->m_pBody = std::move(pOwnedBody);
        m_pstDelayed2xxResponse = std::move(pDelayed);
        // The INVITE is being answered: a CANCEL can no longer end it.
        m_spInviteReqCtx->MuteIncomingCancel(true);
        return resS_OK;
    }
    const CSharedPtr<ISipServerEventControl> spInviteCtrl = GetInviteServerEventControl();
    if (!spInviteCtrl)
    {
        return resFE_FAIL;
    }
    return spInviteCtrl->SendResponse(uCode, pszReason, pOwnedHeaders.release(), pOwnedBody.release());
}

QvResult CSipReliableProvisionalResponseSvc::SendOriginalReliableResponse(unsigned uCode, const char* pszReason,
                                                                          COwned<CHeaderList> pExtraHeaders,
                                                                          COwned<CSipMessageBody> pBody)
{
    // Whatever remains of an earlier INVITE is dropped first; otherwise its stored response would
    // make SaveReIssueData refuse the new one. The RSeq count restarts for the new INVITE.
    if (m_eRelResRelatedInvite == ePREVIOUS_INVITE_UAS || m_eRelResRelatedInvite == ePREVIOUS_INVITE_UAC)
    {
        if (m_eRelResRelatedInvite == ePREVIOUS_INVITE_UAS)
        {
            ReliableResponseTerminated(true);
        }
        m_uCurrentRSeq = uREL_SVC_INVALID_RSEQ;
        m_eRelResRelatedInvite = eNONE;
    }
    // The CSeq is copied at this moment, so that a later INVITE, which changes m_uInviteCSeq, does
    // not spoil the match with the PRACK for this response.
    m_uRAckCSeq = m_uInviteCSeq;
    // Saving comes before sending because SendReliableResponse builds its packet from the stored
    // data, the first time as well as at each repetition.
    QvResult res = SaveReIssueData(uCode, pszReason, std::move(pExtraHeaders), std::move(pBody));
    if (QV_FAILED(res))
    {
        return res;
    }
    // The opaque value is handed to the timer now, since the INVITE context may be gone when the
    // timeout is reported.
    void* opqInvite = m_spInviteReqCtx != nullptr ? m_spInviteReqCtx->GetOpaque() : nullptr;
    const uint64_t uT1 = CSipTransaction::ms_uGlobalT1Ms;
    // The times scale with T1: with a T1 of 500 ms, the two values passed are 500 and 16000 ms. If
    // the timer cannot be started the response is still sent, once.
    if (QV_FAILED(StartTimer(uRELIABLE_RETRANSMISSION_TIMER_ID, uT1, 32 * uT1, 2, 1, true, opqInvite,
                             ITimerService::ePERIODICITY_CATCH_UP)))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipReliableProvisionalResponseSvc(%p)::SendOriginalReliableResponse-the retransmission timer "
                 "could not be started.",
                 static_cast<void*>(this));
    }
    return SendReliableResponse();
}

QvResult CSipReliableProvisionalResponseSvc::SaveReIssueData(unsigned uCode, const char* pszReason,
                                                             COwned<CHeaderList> pExtraHeaders,
                                                             COwned<CSipMessageBody> pBody)
{
    if (m_spInviteReqCtx == nullptr || m_ePeerReliabilityLevel == eRELIABILITY_NOT_SUPPORTED ||
        m_pstReIssueData != nullptr || m_spPrackRequestContext != nullptr || m_pstDelayed2xxResponse != nullptr)
    {
        // Only one reliable response may await its PRACK at a time.
        return resFE_FAIL;
    }
    if (pExtraHeaders == nullptr)
    {
        pExtraHeaders.reset(new (std::nothrow) CHeaderList());
    }
    COwned<SReIssueData> pData(new (std::nothrow) SReIssueData());
    COwned<CSipHeader> pRSeq(new (std::nothrow) CSipHeader(eHDR_RSEQ));
    // The three allocations are checked together before the RSeq moves on, so running out of
    // memory does not leave a gap in the numbers, which the peer would refuse.
    if (pExtraHeaders == nullptr || pData == nullptr || pRSeq == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    AddTag(*pExtraHeaders, eHDR_REQUIRE);
    // The number rises by one per new response, not per transmission: after RSeq 7 has been
    // acknowledged the next response gets 8, and its repetitions carry 8 too.
    ++m_uCurrentRSeq;
    pRSeq->GetTokenForm().m_tok1 = static_cast<unsigned long long>(m_uCurrentRSeq);
    // An RSeq set by the application gives way to the number that the PRACK will be checked
    // against.
    pExtraHeaders->ReplaceHeaderTypeWith(pRSeq.release());
    pData->m_uCode = uCode;
    pData->m_strReason = pszReason != nullptr ? pszReason : "";
    pData->m_pExtraHeaders = std::move(pExtraHeaders);
    pData->m_pBody = std::move(pBody);
    m_pstReIssueData = std::move(pData);
    return resS_OK;
}

QvResult CSipReliableProvisionalResponseSvc::SendReliableResponse()
{
    QvAssert(m_spInviteReqCtx != nullptr);
    QvAssert(m_pstReIssueData != nullptr);
    if (m_spInviteReqCtx == nullptr || m_pstReIssueData == nullptr)
    {
        return resFE_FAIL;
    }
    QvAssert(m_pstReIssueData->m_uCode > uTRYING && m_pstReIssueData->m_uCode < uOK);
    // The call below takes the headers and body for good, so copies are sent and the originals
    // stay for the next repetition.
    COwned<CHeaderList> pHeaders(m_pstReIssueData->m_pExtraHeaders != nullptr
                                     ? new (std::nothrow) CHeaderList(*m_pstReIssueData->m_pExtraHeaders)
                                     : nullptr);
    COwned<CSipMessageBody> pBody(m_pstReIssueData->m_pBody != nullptr ? new (std::nothrow)
                                                                             CSipMessageBody(*m_pstReIssueData->m_pBody)
                                                                       : nullptr);
    // A null copy has two meanings: there was nothing to copy, which is fine, or the copy failed,
    // in which case sending an incomplete response is avoided.
    if ((m_pstReIssueData->m_pExtraHeaders != nullptr && pHeaders == nullptr) ||
        (m_pstReIssueData->m_pBody != nullptr && pBody == nullptr))
    {
        return resFE_OUT_OF_MEMORY;
    }
    const CSharedPtr<ISipServerEventControl> spInviteCtrl = GetInviteServerEventControl();
    if (!spInviteCtrl)
    {
        return resFE_FAIL;
    }
    const QvResult res = spInviteCtrl->SendResponse(
        m_pstReIssueData->m_uCode, ReasonOrNull(m_pstReIssueData->m_strReason), pHeaders.release(), pBody.release());
    if (QV_SUCCEEDED(res))
    {
        // From here on the timer may repeat the response. If the first sending fails, the state
        // stays as it was and a tick sends nothing.
        m_eRelResRelatedInvite = eCURRENT_INVITE_UAS;
    }
    return res;
}

void CSipReliableProvisionalResponseSvc::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    if (uTimerId != uRELIABLE_RETRANSMISSION_TIMER_ID)
    {
        QvAssert(uTimerId == uRELIABLE_RETRANSMISSION_TIMER_ID);
        return;
    }
    // A report without the stop flag is a tick: the response is repeated while its INVITE is still
    // open. After a final response it is traced only, although the data is kept for a late PRACK.
    if (!bStopped)
    {
        if (m_eRelResRelatedInvite == eCURRENT_INVITE_UAS)
        {
            if (QV_FAILED(SendReliableResponse()))
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipReliableProvisionalResponseSvc(%p)::EvTimerServiceMgrAwaken-retransmission of reliable "
                         "provisional response failed.",
                         static_cast<void*>(this));
            }
        }
        else if (m_eRelResRelatedInvite == ePREVIOUS_INVITE_UAS)
        {
            QvTrace4(0, TRACE_NODE,
                     "CSipReliableProvisionalResponseSvc(%p)::EvTimerServiceMgrAwaken-reliable provisional response "
                     "cannot be retransmitted because a final response was sent.",
                     static_cast<void*>(this));
        }
        return;
    }
    // Distinguishes a normal end from a timeout: ReliableResponseTerminated empties the data
    // before it stops the timer, so a stop report that still finds data means that no PRACK
    // settled the response.
    if (m_pstReIssueData == nullptr)
    {
        return;
    }
    // Absent after ClearCoreSvc, in which case the rest of the cleanup runs without a report.
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvReliableProvisionalResponseTimeout(this, pOpaque);
    }
    m_uCurrentRSeq = uREL_SVC_INVALID_RSEQ;
    m_eRelResRelatedInvite = eNONE;
    // Passes false because the timer has already stopped. A 2xx held back until now is sent if the
    // INVITE context still exists.
    ReliableResponseTerminated(false);
}

void CSipReliableProvisionalResponseSvc::TerminateLastReliableResponseHelper()
{
    // The state is set before ReliableResponseTerminated runs, since a held 2xx sent from there
    // comes back through UpdatePacket, which reads it. For a previous INVITE the RSeq is reset
    // too, as its count is over.
    if (m_eRelResRelatedInvite == ePREVIOUS_INVITE_UAS)
    {
        m_uCurrentRSeq = uREL_SVC_INVALID_RSEQ;
        m_eRelResRelatedInvite = eNONE;
    }
    else if (m_eRelResRelatedInvite == eCURRENT_INVITE_UAS)
    {
        // The next reliable response of this INVITE takes the next RSeq.
        m_eRelResRelatedInvite = eNONE;
    }
    else
    {
        QvAssert(false);
    }
    ReliableResponseTerminated(true);
}

void CSipReliableProvisionalResponseSvc::ReliableResponseTerminated(bool bStopTimer)
{
    // Emptied before the timer is stopped, so that the stop report finds no data and does not take
    // this for a timeout.
    m_pstReIssueData.reset();
    if (bStopTimer)
    {
        const QvResult res = StopTimer(uRELIABLE_RETRANSMISSION_TIMER_ID);
        QvAssert(QV_SUCCEEDED(res));
        (void)res;
    }
    // Moved out before sending: UpdatePacket asserts that the member is empty when the final
    // response passes, and the move also keeps the response from being sent twice.
    const COwned<SReIssueData> pDelayed = std::move(m_pstDelayed2xxResponse);
    if (pDelayed == nullptr)
    {
        return;
    }
    // Without an INVITE context there is no control, and the held response is freed unsent. This
    // is what happens after ClearCoreSvc.
    if (const CSharedPtr<ISipServerEventControl> spInviteCtrl = GetInviteServerEventControl())
    {
        // The headers and body belong to the call whatever its result.
        const QvResult res =
            spInviteCtrl->SendResponse(pDelayed->m_uCode, ReasonOrNull(pDelayed->m_strReason),
                                       pDelayed->m_pExtraHeaders.release(), pDelayed->m_pBody.release());
        // A trace is all that remains: the application was told of success when the 2xx was held,
        // and no caller is waiting for this result.
        if (QV_FAILED(res))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipReliableProvisionalResponseSvc(%p)::ReliableResponseTerminated-the held-back 2xx could not "
                     "be sent (%x).",
                     static_cast<void*>(this), static_cast<unsigned>(res));
        }
    }
}
