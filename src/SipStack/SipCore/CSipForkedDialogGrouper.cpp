/*
 * Groups the dialogs that arise when several parties answer one SIP request or send requests for
 * it, and steers each packet to its party's context by remote tag. A group is built around an
 * originator context, set up by Activate and then fed through OnPacketReceived; for an unknown tag
 * it asks its manager for a context, which comes back through ContextCreated. The first success
 * starts a timer, during which further successes are accepted. The group ends by timer, final
 * failure or last release, and then detaches its contexts.
 */
#include "SipStack/SipCore/CSipForkedDialogGrouper.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "Framework/Basic/QvAssert.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipTransaction/CSipTransaction.h"

#define TRACE_NODE (&g_stSipCoreCSipContext)

namespace
{
std::atomic<unsigned int> g_uInstances{0};

const CSipHeader* FirstHeader(const CSipPacket& rPacket, ESipHeaderType eType)
{
    QvResult res = resS_OK;
    return rPacket.GetHeaderList().Get(eType, &res, 1);
}

// The tag of the From or To header; null when the header or its tag is missing.
const CToken* TagOf(const CSipPacket& rPacket, ESipHeaderType eType)
{
    const CSipHeader* pHeader = FirstHeader(rPacket, eType);
    return pHeader != nullptr ? pHeader->GetParam("tag", nullptr) : nullptr;
}

// rbViaPresent keeps a missing Via apart from a Via without a branch, both of which return null;
// MatchResponse treats the two differently.
const CToken* BranchOf(const CSipPacket& rPacket, bool& rbViaPresent)
{
    const CSipHeader* pVia = FirstHeader(rPacket, eHDR_VIA);
    rbViaPresent = pVia != nullptr;
    return pVia != nullptr ? pVia->GetParam("branch", nullptr) : nullptr;
}

std::string Lower(const CString& rstr)
{
    std::string str(rstr.CStr() != nullptr ? rstr.CStr() : "");
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(str.begin(), str.end(), str.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return str;
}

ESipStatusClass ClassOf(const CSipPacket& rResponse)
{
    return QvGetSipStatusClass(rResponse.GetStatusLine()->GetStatusCode());
}
}  // namespace

unsigned int CSipForkedDialogGrouper::GetInstanceCount()
{
    return g_uInstances.load();
}

// With pMethod the group follows received requests of that method; with null it follows the
// responses to the request later given to Activate. The creator owns the first reference, and the
// manager is kept as a plain pointer that is not counted.
CSipForkedDialogGrouper::CSipForkedDialogGrouper(ISipForkedDialogGrouperMgr& rMgr, IPrivateSipContext& rOriginator,
                                                 const CToken* pMethod)
    : m_pGrouperMgr(&rMgr),
      m_spOriginatorContext(&rOriginator),
      m_tokenCallId(CToken::eCS_SIP_HEADER, ""),
      m_tokenLocalTag(CToken::eCS_SIPHEADER_PARAM, ""),
      m_tokenMethod(CToken::eCS_SIP_HEADER, ""),
      m_tokenSequenceNumber(CToken::eCS_SIP_HEADER, ""),
      m_eState(nSTATE_COLLECTING),
      m_opqContextCreated(nullptr),
      m_uRefCount(1),
      m_bActivated(false)
{
    if (pMethod != nullptr)
    {
        m_tokenMethod = *pMethod;
    }
    ++g_uInstances;
}

CSipForkedDialogGrouper::~CSipForkedDialogGrouper()
{
    QvAssert(m_uRefCount == 0);
    QvAssert(!m_spOriginatorContext);
    --g_uInstances;
}

// Non-null only for a group built with a method. A group that follows responses also has
// m_tokenMethod after Activate, but then its sequence number and initial request are set too.
const CToken* CSipForkedDialogGrouper::GetRequestModeMethod() const
{
    return m_tokenSequenceNumber.IsEmpty() && !m_tokenMethod.IsEmpty() && !m_spInitialRequest ? &m_tokenMethod
                                                                                              : nullptr;
}

unsigned int CSipForkedDialogGrouper::AddRef()
{
    return ++m_uRefCount;
}

// The last release detaches what is still attached. After TerminateGrouper the originator is gone
// and the Call-ID is set, so Abort is skipped; a group that still has its originator goes through
// it.
unsigned int CSipForkedDialogGrouper::ReleaseRef()
{
    QvAssert(m_uRefCount > 0);
    const unsigned int uCount = --m_uRefCount;
    if (uCount == 0)
    {
        if (m_tokenCallId.IsEmpty() || m_spOriginatorContext)
        {
            Abort();
        }
        if (m_bActivated)
        {
            // The collection ends with the group: no reference is left for it to take.
            StopTimer(uTIMER_COLLECT);
            // An activated group is handed to its event-driven base rather than deleted, since a
            // timer already due may still reach it; EvTimerServiceMgrAwaken checks the count for
            // that case.
            CEventDriven::Release();
        }
        else
        {
            delete this;
        }
    }
    return uCount;
}

// ---- Matching ----

bool CSipForkedDialogGrouper::MatchPacketHelper(const CSipPacket& rPacket)
{
    const CSipHeader* pCallId = FirstHeader(rPacket, eHDR_CALL_ID);
    if (pCallId == nullptr || !(pCallId->GetTokenForm().m_tok1 == static_cast<const CString&>(m_tokenCallId)))
    {
        return false;
    }
    // The local tag is in From on responses to our own request and in To on requests sent to us,
    // so the mode decides where to look.
    const CToken* pTag = TagOf(rPacket, m_spInitialRequest ? eHDR_FROM : eHDR_TO);
    if (pTag == nullptr || !(*pTag == static_cast<const CString&>(m_tokenLocalTag)))
    {
        return false;
    }
    const CSipHeader* pCSeq = FirstHeader(rPacket, eHDR_CSEQ);
    return pCSeq != nullptr && pCSeq->GetTokenForm().m_tok2 == static_cast<const CString&>(m_tokenMethod);
}

// Accepts a response if Call-ID, From tag, CSeq and first Via branch agree with the initial
// request and the state still allows it. For a request with CSeq 7 INVITE, a response with 8
// INVITE or 7 CANCEL is refused.
bool CSipForkedDialogGrouper::MatchResponse(const CSipPacket& rResponse)
{
    if (!m_spInitialRequest || !rResponse.IsResponse() || !MatchPacketHelper(rResponse))
    {
        return false;
    }
    const ESipStatusClass eClass = ClassOf(rResponse);
    // Before the first success all classes are accepted; after it only further successes are. A
    // 180 that arrives after a 200 is refused, while a 200 from a second party still matches.
    const bool bAcceptable =
        m_eState == nSTATE_COLLECTING || (m_eState == nSTATE_SUCCESS_RECEIVED && eClass == eSIP_STATUS_CLASS_SUCCESS);
    if (!bAcceptable)
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipForkedDialogGrouper(%p)::MatchResponse-invalid forking response received (%i, %i); not matching.",
                 static_cast<void*>(this), m_eState, static_cast<int>(eClass));
        return false;
    }
    const CSipHeader* pCSeq = FirstHeader(rResponse, eHDR_CSEQ);
    if (pCSeq == nullptr || !(pCSeq->GetTokenForm().m_tok1 == static_cast<const CString&>(m_tokenSequenceNumber)))
    {
        return false;
    }
    bool bResponseVia = false;
    bool bRequestVia = false;
    const CToken* pResponseBranch = BranchOf(rResponse, bResponseVia);
    const CToken* pRequestBranch = BranchOf(*m_spInitialRequest, bRequestVia);
    if (!bResponseVia && !bRequestVia)
    {
        QvTrace4(0, TRACE_NODE, "CSipForkedDialogGrouper(%p)::MatchResponse-no Via on either side; matching.",
                 static_cast<void*>(this));
        return true;
    }
    return pResponseBranch != nullptr && pRequestBranch != nullptr &&
           *pResponseBranch == static_cast<const CString&>(*pRequestBranch);
}

bool CSipForkedDialogGrouper::MatchPacket(const CSipPacket& rPacket)
{
    if (rPacket.IsResponse())
    {
        // 100 is excluded because it comes from the next hop and sets up no dialog with a party.
        return rPacket.GetStatusLine()->GetStatusCode() != 100 && MatchResponse(rPacket);
    }
    return rPacket.IsRequest() && !m_spInitialRequest && MatchPacketHelper(rPacket);
}

// When the group follows responses, rRequest must be the very packet object given to Activate, not
// an equal copy, and no response may have been seen yet. When it follows requests, Call-ID and
// From tag decide, the same two fields Activate stored.
bool CSipForkedDialogGrouper::IsActiveFor(const CSipPacket& rRequest)
{
    if (IsReleaseStarted() || !m_spOriginatorContext)
    {
        return false;
    }
    if (m_spInitialRequest)
    {
        if (m_eState != nSTATE_COLLECTING || !m_vecDialogs.empty() || !m_vecspEarlyDialogs.empty())
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipForkedDialogGrouper(%p)::IsActiveFor-This object already received responses (%i, %u, %u)!",
                     static_cast<void*>(this), m_eState, static_cast<unsigned>(m_vecDialogs.size()),
                     static_cast<unsigned>(m_vecspEarlyDialogs.size()));
            return false;
        }
        return &rRequest == m_spInitialRequest.Get();
    }
    QvAssert(m_tokenSequenceNumber.IsEmpty());
    const CSipHeader* pCallId = FirstHeader(rRequest, eHDR_CALL_ID);
    const CToken* pTag = TagOf(rRequest, eHDR_FROM);
    return !m_tokenCallId.IsEmpty() && pCallId != nullptr && pTag != nullptr &&
           pCallId->GetTokenForm().m_tok1 == static_cast<const CString&>(m_tokenCallId) &&
           *pTag == static_cast<const CString&>(m_tokenLocalTag);
}

// Learns the identity that later packets are compared with: Call-ID and From tag in both modes,
// and the CSeq number and method as well when the constructor got no method. The originator must
// still be present.
QvResult CSipForkedDialogGrouper::Activate(const CSipPacket& rRequest)
{
    if (!m_spOriginatorContext)
    {
        QvTrace2(0, TRACE_NODE, "CSipForkedDialogGrouper(%p)::Activate-originator context has been cleared",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (m_tokenMethod.IsEmpty())
    {
        if (!rRequest.IsRequest())
        {
            QvTrace2(0, TRACE_NODE, "CSipForkedDialogGrouper(%p)::Activate-%p is not a request.",
                     static_cast<void*>(this), static_cast<const void*>(&rRequest));
            return resFE_INVALID_ARGUMENT;
        }
        const CSipHeader* pCSeq = FirstHeader(rRequest, eHDR_CSEQ);
        if (pCSeq == nullptr || pCSeq->GetTokenForm().m_tok1.IsEmpty())
        {
            QvTrace2(0, TRACE_NODE, "CSipForkedDialogGrouper(%p)::Activate-Missing CSeq (%p) or invalid in %p.",
                     static_cast<void*>(this), static_cast<const void*>(pCSeq), static_cast<const void*>(&rRequest));
            return resFE_INVALID_ARGUMENT;
        }
        // Holding the request marks the group as one that follows responses; the matching code
        // tests this pointer to choose the mode. It also supplies the branch for MatchResponse and
        // the base for the 408 in TerminateGrouper.
        m_spInitialRequest.Reset(&rRequest);
        m_tokenSequenceNumber = pCSeq->GetTokenForm().m_tok1;
        m_tokenMethod = pCSeq->GetTokenForm().m_tok2;
    }
    const CSipHeader* pCallId = FirstHeader(rRequest, eHDR_CALL_ID);
    if (pCallId == nullptr || pCallId->GetTokenForm().m_tok1.IsEmpty())
    {
        QvTrace2(0, TRACE_NODE, "CSipForkedDialogGrouper(%p)::Activate-Missing or invalid Call-ID in %p.",
                 static_cast<void*>(this), static_cast<const void*>(&rRequest));
        return resFE_INVALID_ARGUMENT;
    }
    m_tokenCallId = pCallId->GetTokenForm().m_tok1;
    if (FirstHeader(rRequest, eHDR_FROM) == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipForkedDialogGrouper(%p)::Activate-Missing or invalid From in %p.",
                 static_cast<void*>(this), static_cast<const void*>(&rRequest));
        return resFE_INVALID_ARGUMENT;
    }
    const CToken* pTag = TagOf(rRequest, eHDR_FROM);
    if (pTag == nullptr || pTag->IsEmpty())
    {
        QvTrace2(0, TRACE_NODE, "CSipForkedDialogGrouper(%p)::Activate-Missing or invalid tag in %s in %p.",
                 static_cast<void*>(this), "From", static_cast<const void*>(&rRequest));
        return resFE_INVALID_ARGUMENT;
    }
    m_tokenLocalTag = *pTag;
    if (QV_FAILED(m_spOriginatorContext->SetForkedDialogGrouper(this)))
    {
        QvTrace2(0, TRACE_NODE, "CSipForkedDialogGrouper(%p)::Activate-Failed to set grouper on %p.",
                 static_cast<void*>(this), static_cast<void*>(m_spOriginatorContext.Get()));
        return resFE_FAIL;
    }
    if (!m_bActivated)
    {
        if (QV_FAILED(CEventDriven::Activate(g_pCoreThread)))
        {
            QvTrace2(0, TRACE_NODE, "CSipForkedDialogGrouper(%p)::Activate-Unable to activate event driven.",
                     static_cast<void*>(this));
            return resFE_FAIL;
        }
        m_bActivated = true;
    }
    return resS_OK;
}

// ---- Received packets ----

CSipForkedDialogGrouper::SDialog* CSipForkedDialogGrouper::FindDialog(const std::string& rstrTag)
{
    for (SDialog& rDialog : m_vecDialogs)
    {
        // Tags are stored in lower case, so the argument must come from Lower too: A1b and a1B
        // name one dialog.
        if (rDialog.strTag == rstrTag)
        {
            return &rDialog;
        }
    }
    return nullptr;
}

void CSipForkedDialogGrouper::StartCollecting()
{
    // nSTATE_COLLECTING is the state before the first success, not the one in which the timer
    // runs. A later success returns here, so the time counts from the first one and is not
    // extended.
    if (m_eState != nSTATE_COLLECTING)
    {
        return;
    }
    m_eState = nSTATE_SUCCESS_RECEIVED;
    const QvResult res =
        StartTimer(uTIMER_COLLECT, CSipTransaction::ms_uTimeoutTimerMs, nullptr, ITimerService::ePERIODICITY_ONCE);
    QvAssert(QV_SUCCEEDED(res));
    (void)res;
}

void CSipForkedDialogGrouper::RemoveEarlyDialog(IPrivateSipContext* pContext)
{
    auto it = std::find_if(m_vecspEarlyDialogs.begin(), m_vecspEarlyDialogs.end(),
                           [pContext](const CPrivateSipContextHold& sp) { return sp.Get() == pContext; });
    if (it != m_vecspEarlyDialogs.end())
    {
        m_vecspEarlyDialogs.erase(it);
    }
}

// Returns a failure both when the packet is not for this group and when the originator is to
// process it itself; success means it was passed on or dropped here. Example: a 180 with tag a is
// left to the originator, a 180 with tag b asks for a new context, then a 200 with tag b starts
// the timer, and a, still early, gets a 408 when it runs out.
QvResult CSipForkedDialogGrouper::OnPacketReceived(const CSipPacket& rPacket)
{
    if (!MatchPacket(rPacket))
    {
        return resFE_FAIL;
    }
    const bool bRequest = rPacket.IsRequest();
    const ESipStatusClass eClass = bRequest ? eSIP_STATUS_CLASS_INVALID : ClassOf(rPacket);
    // Redirects and errors count alike: such a response ends the whole fork, so it needs no To
    // tag. Any other packet without a tag cannot be assigned to a dialog and is refused.
    const bool bFinalFailure = !bRequest && eClass > eSIP_STATUS_CLASS_SUCCESS;
    const CToken* pTag = TagOf(rPacket, bRequest ? eHDR_FROM : eHDR_TO);
    if ((pTag == nullptr || pTag->IsEmpty()) && !bFinalFailure)
    {
        return resFE_FAIL;
    }
    const std::string strTag = pTag != nullptr ? Lower(*pTag) : std::string();

    if (bFinalFailure && !m_vecDialogs.empty())
    {
        // The early dialogs, the originator among them if still early, get the failure from
        // TerminateGrouper, so the packet counts as handled. This happens only before the first
        // success, as MatchResponse refuses failures after it.
        TerminateGrouper(&rPacket);
        m_eState = static_cast<int>(eClass);
        return resS_OK;
    }

    if (m_vecDialogs.empty())
    {
        // The first tag belongs to the originator, with no new context needed. Once it is
        // recorded, a different tag is recognised as another party.
        m_vecDialogs.push_back({strTag, m_spOriginatorContext});
        if (bRequest)
        {
            if (!m_spOriginatorContext)
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipForkedDialogGrouper(%p)::OnPacketReceived-Originator has been cleared; do not handle "
                         "request %p.",
                         static_cast<void*>(this), static_cast<const void*>(&rPacket));
                return resFE_FAIL;
            }
            m_spOriginatorContext->HandlePacket(rPacket);
            return resS_OK;
        }
        if (eClass == eSIP_STATUS_CLASS_PROVISIONAL)
        {
            if (m_spOriginatorContext)
            {
                m_vecspEarlyDialogs.push_back(m_spOriginatorContext);
            }
            else
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipForkedDialogGrouper(%p)::OnPacketReceived-Originator has been cleared; do not add early "
                         "dialog for "
                         "provisional response %p (%u).",
                         static_cast<void*>(this), static_cast<const void*>(&rPacket),
                         static_cast<unsigned>(rPacket.GetStatusLine()->GetStatusCode()));
            }
        }
        else if (eClass == eSIP_STATUS_CLASS_SUCCESS)
        {
            StartCollecting();
        }
        else
        {
            // A failure as the very first response ends the group without a packet to anyone: no
            // other dialog exists, and the originator handles the response itself because of the
            // failure returned below. Abort also removes the entry just added. The state is set so
            // that later responses no longer match.
            Abort();
            m_eState = nSTATE_FAILED_WITHOUT_TAG;
        }
        // The request's own context processes the first party's responses.
        return resFE_FAIL;
    }

    SDialog* pDialog = FindDialog(strTag);
    if (pDialog != nullptr)
    {
        IPrivateSipContext* pContext = pDialog->spContext.Get();
        // The tag stays listed after ContextCleared so that late packets of a party that has gone
        // end here instead of asking the manager for a new context.
        if (pContext == nullptr)
        {
            QvTrace4(0, TRACE_NODE,
                     "CSipForkedDialogGrouper(%p)::OnPacketReceived-Context has been cleared; dropping packet %p.",
                     static_cast<void*>(this), static_cast<const void*>(&rPacket));
            return resS_OK;
        }
        QvResult res = resS_OK;
        // Before the first success the originator handles its own responses, so a failure is
        // returned without calling HandlePacket. Afterwards it gets its packets from here like the
        // others. For its first 200 the state is still nSTATE_COLLECTING: the call returns a
        // failure, yet the timer starts and the originator leaves the early list below.
        if (!bRequest && pContext == m_spOriginatorContext.Get() && m_eState == nSTATE_COLLECTING)
        {
            res = resFE_FAIL;
        }
        else
        {
            const CPrivateSipContextHold spContext(pContext);
            if (QV_FAILED(spContext->HandlePacket(rPacket)))
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipForkedDialogGrouper(%p)::OnPacketReceived-Error %p failed to handle packet %p",
                         static_cast<void*>(this), static_cast<void*>(pContext), static_cast<const void*>(&rPacket));
                res = resFE_FAIL;
            }
        }
        // A party that has succeeded must leave the early list, or the end of the collection would
        // give it a 408.
        if (!bRequest && eClass == eSIP_STATUS_CLASS_SUCCESS)
        {
            StartCollecting();
            RemoveEarlyDialog(pContext);
        }
        return res;
    }

    if (!bRequest && m_eState > nSTATE_SUCCESS_RECEIVED)
    {
        QvTrace4(0, TRACE_NODE, "CSipForkedDialogGrouper(%p)::OnPacketReceived-Unmatched response %p (%u) dropped.",
                 static_cast<void*>(this), static_cast<const void*>(&rPacket),
                 static_cast<unsigned>(rPacket.GetStatusLine()->GetStatusCode()));
        return resS_OK;
    }
    if (!m_spOriginatorContext)
    {
        if (bRequest)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipForkedDialogGrouper(%p)::OnPacketReceived-Originator has been cleared; cannot handle forking "
                     "request %p.",
                     static_cast<void*>(this), static_cast<const void*>(&rPacket));
            return resFE_FAIL;
        }
        return resS_OK;
    }
    QvTrace4(0, TRACE_NODE,
             "CSipForkedDialogGrouper(%p)::OnPacketReceived-Reporting "
             "ISipForkedDialogGrouperMgr(%p)::EvNewDialogNeeded(%p, %p, %p)",
             static_cast<void*>(this), static_cast<void*>(m_pGrouperMgr), static_cast<void*>(this),
             static_cast<const void*>(&rPacket), static_cast<void*>(m_spOriginatorContext.Get()));
    // The manager may release the group or clear the originator inside the call, so both are held
    // until it returns. The tag is listed only by ContextCreated; until that has succeeded,
    // another packet with it is reported again.
    const CRefHold<CSipForkedDialogGrouper> spSelf(this);
    const CPrivateSipContextHold spOriginator = m_spOriginatorContext;
    m_pGrouperMgr->EvNewDialogNeeded(*this, rPacket, *spOriginator);
    return resS_OK;
}

// Adds the context made for a new tag. The context is attached to the group first, then given the
// packet, and listed only if it handled it; on failure it is detached again and no entry remains.
QvResult CSipForkedDialogGrouper::ContextCreated(ISipContext& rNewContext, const CSipPacket& rPacket, void* opq)
{
    const bool bRequest = rPacket.IsRequest();
    const CToken* pTag = TagOf(rPacket, bRequest ? eHDR_FROM : eHDR_TO);
    if (pTag == nullptr || pTag->IsEmpty())
    {
        QvTrace2(0, TRACE_NODE, "CSipForkedDialogGrouper(%p)::ContextCreated-Invalid packet (%p)",
                 static_cast<void*>(this), static_cast<const void*>(&rPacket));
        return resFE_INVALID_ARGUMENT;
    }
    const std::string strTag = Lower(*pTag);
    if (FindDialog(strTag) != nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipForkedDialogGrouper(%p)::ContextCreated-Dialog already exist (%p)",
                 static_cast<void*>(this), static_cast<const void*>(&rPacket));
        return resFE_DUPLICATE;
    }
    // Taken first, so that the context goes before it on every exit.
    const CRefHold<CSipForkedDialogGrouper> spSelf(this);
    CPrivateSipContextHold spContext;
    rNewContext.QueryIf(&IID_IPrivateSipContext, spContext.Receive());
    IPrivateSipContext* const pContext = spContext.Get();
    QvAssert(pContext != nullptr);
    if (pContext == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (QV_FAILED(pContext->SetForkedDialogGrouper(this)))
    {
        QvTrace2(0, TRACE_NODE, "CSipForkedDialogGrouper(%p)::ContextCreated-unable to set grouper in context (%p)",
                 static_cast<void*>(this), static_cast<void*>(pContext));
        return resFE_INVALID_ARGUMENT;
    }
    m_opqContextCreated = opq;
    QvResult res = pContext->HandlePacket(rPacket);
    m_opqContextCreated = nullptr;
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipForkedDialogGrouper(%p)::ContextCreated-context (%p) failed to handle packet (%p)",
                 static_cast<void*>(this), static_cast<void*>(pContext), static_cast<const void*>(&rPacket));
        pContext->SetForkedDialogGrouper(nullptr);
        return res;
    }
    // The vector keeps the reference taken by the query.
    m_vecDialogs.push_back({strTag, std::move(spContext)});
    if (!bRequest)
    {
        const ESipStatusClass eClass = ClassOf(rPacket);
        if (eClass == eSIP_STATUS_CLASS_PROVISIONAL)
        {
            // pContext is still valid here through the entry just added. The early list has a hold
            // of its own, so that a success can end the early role and leave the dialog listed.
            m_vecspEarlyDialogs.emplace_back(pContext);
        }
        else if (eClass == eSIP_STATUS_CLASS_SUCCESS)
        {
            StartCollecting();
        }
        else
        {
            m_eState = static_cast<int>(eClass);
        }
    }
    return resS_OK;
}

// ---- The end ----

void CSipForkedDialogGrouper::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    if (uTimerId != uTIMER_COLLECT)
    {
        CEventDriven::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
        return;
    }
    // Only a success response starts this timer, and OnPacketReceived accepts responses only when
    // there is an initial request.
    QvAssert(m_spInitialRequest);
    // A collection already due when the last reference went finds a group on its way out: its
    // end must not take a reference and release the group a second time.
    if (!bStopped && m_uRefCount != 0)
    {
        TerminateGrouper(nullptr);
    }
}

void CSipForkedDialogGrouper::EmptyDialogMap()
{
    std::vector<SDialog> vecDialogs;
    // The list is swapped out first: a context that calls back into the group while being detached
    // finds it already empty instead of changing the vector being walked.
    vecDialogs.swap(m_vecDialogs);
    for (SDialog& rDialog : vecDialogs)
    {
        if (rDialog.spContext)
        {
            const QvResult res = rDialog.spContext->SetForkedDialogGrouper(nullptr);
            QvAssert(QV_SUCCEEDED(res));
            (void)res;
            rDialog.spContext.Reset(nullptr);
        }
    }
}

// Ends the group and tells the dialogs that are still early: with the given failure, or with a
// generated 408 when there is none. Dialogs that succeeded are only detached.
void CSipForkedDialogGrouper::TerminateGrouper(const CSipPacket* pFinalResponse)
{
    const CRefHold<CSipForkedDialogGrouper> spSelf(this);
    StopTimer(uTIMER_COLLECT);
    // Contexts are detached before the early ones get the response, so they no longer refer to
    // this group while they react. The hold above keeps the object alive when they drop their
    // references to it.
    EmptyDialogMap();
    if (m_spOriginatorContext)
    {
        const CPrivateSipContextHold spOriginator = std::move(m_spOriginatorContext);
        // The originator may be a dialog entry too and is then detached a second time, so setting
        // null again has to succeed.
        const QvResult res = spOriginator->SetForkedDialogGrouper(nullptr);
        QvAssert(QV_SUCCEEDED(res));
        (void)res;
    }
    std::vector<CPrivateSipContextHold> vecspEarly;
    vecspEarly.swap(m_vecspEarlyDialogs);
    if (!vecspEarly.empty())
    {
        CSharedPtr<CSipPacket, SRefReleasePolicy> spTimeout;
        if (pFinalResponse == nullptr && m_spInitialRequest)
        {
            // What the early dialogs would have heard had their fork timed out: no To tag.
            spTimeout = AdoptShared<SRefReleasePolicy>(
                new (std::nothrow) CSipPacket(*m_spInitialRequest, 408, "Request Timeout",
                                              CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, false));
            CSipPacket* const pTimeout = spTimeout.Get();
            if (pTimeout != nullptr)
            {
                pTimeout->SetGeneratedLocally(true);
                CSipHeader* pTo = pTimeout->GetHeaderList().Get(eHDR_TO, nullptr, 1);
                QvAssert(pTo != nullptr);
                CGenParamList* pParams = pTo != nullptr ? pTo->InternalGetParamList(nullptr) : nullptr;
                if (pParams != nullptr)
                {
                    pParams->Remove(CString("tag"));
                }
            }
        }
        const CSipPacket* pToHandle = pFinalResponse != nullptr ? pFinalResponse : spTimeout.Get();
        for (CPrivateSipContextHold& rspContext : vecspEarly)
        {
            // If no packet could be built, the early dialogs are released without being told.
            if (pToHandle != nullptr && QV_FAILED(rspContext->HandlePacket(*pToHandle)))
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipForkedDialogGrouper(%p)::TerminateGrouper-Failed to handle packet %p in %p",
                         static_cast<void*>(this), static_cast<const void*>(pToHandle),
                         static_cast<void*>(rspContext.Get()));
            }
            rspContext.Reset(nullptr);
        }
    }
}

// Detaches everything without giving the early dialogs a response, unlike TerminateGrouper. Used
// when the last reference goes and when the first response is already a failure.
void CSipForkedDialogGrouper::Abort()
{
    if (m_spOriginatorContext)
    {
        const CPrivateSipContextHold spOriginator = std::move(m_spOriginatorContext);
        // Only this grouper is detached: one never activated was never set there.
        CSipForkedDialogGrouper* pSet = nullptr;
        spOriginator->GetForkedDialogGrouper(pSet);
        const CRefHold<CSipForkedDialogGrouper> spSet = AdoptShared<SRefPolicy>(pSet);
        if (pSet == this)
        {
            spOriginator->SetForkedDialogGrouper(nullptr);
        }
    }
    QvAssert(m_vecspEarlyDialogs.size() <= m_vecDialogs.size());
    std::vector<CPrivateSipContextHold>().swap(m_vecspEarlyDialogs);
    EmptyDialogMap();
}

// Forgets a context that is going away, whether it is the originator, an early dialog, a dialog
// entry or several of these. A context not found in the group is left as it is.
void CSipForkedDialogGrouper::ContextCleared(IPrivateSipContext* pCleared)
{
    QvAssert(pCleared != nullptr);
    if (pCleared == nullptr)
    {
        return;
    }
    const CRefHold<CSipForkedDialogGrouper> spSelf(this);
    bool bFound = false;
    if (pCleared == m_spOriginatorContext.Get())
    {
        m_spOriginatorContext.Reset(nullptr);
        bFound = true;
    }
    const size_t uEarly = m_vecspEarlyDialogs.size();
    RemoveEarlyDialog(pCleared);
    bFound = bFound || m_vecspEarlyDialogs.size() != uEarly;
    for (SDialog& rDialog : m_vecDialogs)
    {
        if (rDialog.spContext.Get() == pCleared)
        {
            rDialog.spContext.Reset(nullptr);
            bFound = true;
            break;
        }
    }
    if (bFound)
    {
        // The group's own references to pCleared may be gone by now, so the caller has to keep it
        // alive through this call.
        const QvResult res = pCleared->SetForkedDialogGrouper(nullptr);
        QvAssert(QV_SUCCEEDED(res));
        (void)res;
    }
}
