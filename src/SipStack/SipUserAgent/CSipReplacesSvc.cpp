/*
 * Lets a SIP context take part in the Replaces mechanism of RFC 3891. Outgoing INVITEs and 2xx
 * responses to INVITE or OPTIONS advertise "replaces", while a received INVITE with a Replaces
 * header is resolved to the dialog it names. Packets in both directions update flags about the
 * context's INVITE, which the instance in another context reads when its own INVITE names this
 * dialog. A received Replaces first queues an event; when the event is called, the lookup runs and
 * either the manager gets the match or the INVITE is answered with an error. The manager must be
 * set before that, or the answer is 500.
 */
#include "SipStack/SipUserAgent/CSipReplacesSvc.h"

#include <new>
#include <utility>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/CSipDialogMatcherList.h"
#include "SipStack/SipCore/ISipDialogMatcher.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipPacketLookup.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipReplacesSvc)

namespace
{
using SipPacketLookup::MethodOfCSeq;

// The order of the tests matters: the status line is read only once the packet is known to be a
// response. The method comes from CSeq because a response has no request line.
bool Is2xxToInvite(const CSipPacket& rPacket)
{
    return rPacket.IsResponse() &&
           QvGetSipStatusClass(static_cast<uint16_t>(rPacket.GetStatusLine()->GetStatusCode())) ==
               eSIP_STATUS_CLASS_SUCCESS &&
           MethodOfCSeq(rPacket) == eSIP_METHOD_INVITE;
}
}  // namespace

QvResult CSipReplacesSvc::InitializeCSipReplacesSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipReplacesSvc, &CSipReplacesSvc::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE, "CSipReplacesSvc::InitializeCSipReplacesSvc-unable to register to ECOM mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipReplacesSvc::FinalizeCSipReplacesSvc()
{
    UnregisterECom(&CLSID_CSipReplacesSvc);
}

QvResult CSipReplacesSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipReplacesSvc>(pOuter, ppCreated, TRACE_NODE, "CSipReplacesSvc");
}

// With no manager yet, FindDialog fails with resFE_INVALID_STATE until SetManager succeeds.
CSipReplacesSvc::CSipReplacesSvc(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_pMgr(nullptr),
      m_bInviteSeen(false),
      m_bStartedLocally(false),
      m_bConfirmed(false)
{
}

CSipReplacesSvc::~CSipReplacesSvc()
{
}

// Detach leaves the new reference in *ppInterface, so the caller has to release it. Identifiers
// not matched here go on to the base class.
QvResult CSipReplacesSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipReplacesSvc))
    {
        *ppInterface = CSharedPtr<ISipReplacesSvc>(this).Detach();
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

QvResult CSipReplacesSvc::SetManager(ISipReplacesMgr* pMgr)
{
    // A null manager is refused and leaves the one already set in place.
    if (pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipReplacesSvc(%p)::SetManager-manager cannot be NULL", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

ISipReqCtxCoreSvc* CSipReplacesSvc::GetReqCtxCoreSvcInstance(const CSipPacket&, ISipCoreSvc::EDirection)
{
    // The context takes the request context's reference.
    return static_cast<CSipReqCtxCoreSvc*>(this);
}

ISipCoreSvc::EOwnerConfidenceLevel CSipReplacesSvc::GetOwnerConfidenceLevel(const CSipPacket&)
{
    // The service claims no packet as its own, which is why GetOwnerInstance asserts if it is ever
    // asked for an owner.
    return eCANNOT_HANDLE;
}

void CSipReplacesSvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    QvAssert(false);
    rpOwner = nullptr;
}

QvResult CSipReplacesSvc::ClearCoreSvc()
{
    // A Replaces event called after this point finds no manager: it is answered 500 and nobody is
    // notified.
    m_pMgr = nullptr;
    return resS_OK;
}

// ---- Outgoing ----

void CSipReplacesSvc::AddSupportedReplaces(CSipPacket& rPacket)
{
    QvResult res = resS_OK;
    CHeaderList& rHeaders = rPacket.GetHeaderList();
    // Walks every Supported header first so that the tag is not added twice. The comparison
    // ignores case, so an existing "Replaces" counts too.
    for (const CSipHeader* p = rHeaders.Get(eHDR_SUPPORTED, &res, 0); p != nullptr; p = p->InternalGetNextHeader(0))
    {
        if (p->GetTokenForm().m_tok1.CaseInsCmp("replaces") == 0)
        {
            return;
        }
    }
    CSipHeader* pSupported = new (std::nothrow) CSipHeader(eHDR_SUPPORTED);
    // Running out of memory is not reported: the packet simply goes on without the option tag.
    if (pSupported == nullptr)
    {
        return;
    }
    pSupported->GetTokenForm().m_tok1 = "replaces";
    rHeaders.Insert(pSupported, CHeaderList::eINSERT_AFTER, false);
}

void CSipReplacesSvc::NoteInviteTraffic(const CSipPacket& rPacket, bool bSent)
{
    if (rPacket.IsRequest())
    {
        // Only the first INVITE decides who started the dialog. If it was received and a re-INVITE
        // is sent later, m_bStartedLocally stays false.
        if (!m_bInviteSeen && rPacket.GetRequestLine()->GetMethod() == eSIP_METHOD_INVITE)
        {
            m_bInviteSeen = true;
            m_bStartedLocally = bSent;
        }
    }
    else if (Is2xxToInvite(rPacket))
    {
        // A 2xx in either direction confirms the dialog, whichever side sent the INVITE.
        m_bConfirmed = true;
    }
}

QvResult CSipReplacesSvc::UpdatePacket(ISipRequestContext&, CSipPacket& rPacket)
{
    NoteInviteTraffic(rPacket, true);
    if (rPacket.IsRequest())
    {
        if (rPacket.GetRequestLine()->GetMethod() == eSIP_METHOD_INVITE)
        {
            AddSupportedReplaces(rPacket);
        }
        return resS_OK;
    }
    QvAssert(rPacket.IsResponse());
    if (!rPacket.IsResponse() || QvGetSipStatusClass(static_cast<uint16_t>(rPacket.GetStatusLine()->GetStatusCode())) !=
                                     eSIP_STATUS_CLASS_SUCCESS)
    {
        return resS_OK;
    }
    const ESipMethod eMethod = MethodOfCSeq(rPacket);
    // A 200 to INVITE or OPTIONS gets the tag; a 180 to INVITE was already dropped by the status
    // class test, and a 200 to BYE fails here.
    if (eMethod == eSIP_METHOD_INVITE || eMethod == eSIP_METHOD_OPTIONS)
    {
        AddSupportedReplaces(rPacket);
    }
    return resS_OK;
}

// ---- Received ----

void CSipReplacesSvc::OnPacketReceived(ISipRequestContext&, const CSipPacket& rPacket, CSipCoreEventList& rEvents)
{
    // Must come before the early return, since a received 2xx to our INVITE also has to be
    // recorded.
    NoteInviteTraffic(rPacket, false);
    if (!rPacket.IsRequest() || rPacket.GetRequestLine()->GetMethod() != eSIP_METHOD_INVITE)
    {
        return;
    }
    // Only the header's presence matters here; its content is checked in FindDialog, when the
    // event is called.
    if (rPacket.GetHeaderList().Get(eHDR_REPLACES, nullptr, 0) != nullptr)
    {
        rEvents.AddEvent(nullptr, this, false);
    }
}

// Nothing to free, because OnPacketReceived queues its event with a null opaque.
void CSipReplacesSvc::ClearEvent(ISipRequestContext&, void*)
{
}

// The result code selects the answer in CallEvent: resFE_INVALID_ARGUMENT gives 400, resFE_FAIL
// 481, resFE_SIPUA_REPLACES_CONFIRMED_DIALOG 486 and resFE_INVALID_STATE 500. rspMatch is set only
// on success, but rbEarlyOnly and rFacts may have been written on failure as well.
QvResult CSipReplacesSvc::FindDialog(const CSipPacket& rInvite, CSharedPtr<ISipUserAgentSvc>& rspMatch,
                                     bool& rbEarlyOnly, SSipReplacesFacts& rFacts)
{
    rspMatch.Reset(nullptr);
    CSipDialogMatcherList* pList = nullptr;
    {
        // The block limits how long the reference to the context's own matcher is held. pList is a
        // plain pointer used after that, so the list must be kept alive by something else.
        CSharedPtr<ISipDialogMatcher> spOwnDialog;
        QueryIf(&IID_ISipDialogMatcher, spOwnDialog.Receive());
        pList = spOwnDialog ? spOwnDialog->GetDialogMatcherList() : nullptr;
    }
    if (pList == nullptr || m_pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipReplacesSvc(%p)::CallEvent-Uninitialized dialog matcher list (%p) or manager (%p)",
                 static_cast<void*>(this), static_cast<void*>(pList), static_cast<void*>(m_pMgr));
        return resFE_INVALID_STATE;
    }

    QvResult res = resS_OK;
    const CSipHeader* pReplaces = rInvite.GetHeaderList().Get(eHDR_REPLACES, &res, 0);
    QvAssert(pReplaces != nullptr);
    if (pReplaces == nullptr || QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipReplacesSvc(%p)::CallEvent-received INVITE (%p) has a malformed Replaces header",
                 static_cast<void*>(this), static_cast<const void*>(&rInvite));
        return resFE_INVALID_ARGUMENT;
    }
    if (pReplaces->InternalGetNextHeader(0) != nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipReplacesSvc(%p)::CallEvent-received INVITE (%p) contains more than one Replaces header",
                 static_cast<void*>(this), static_cast<const void*>(&rInvite));
        return resFE_INVALID_ARGUMENT;
    }
    const CToken* pToTag = pReplaces->GetParam("to-tag", nullptr);
    if (pToTag == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipReplacesSvc(%p)::CallEvent-Replaces header has no to-tag parameter",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    const CToken* pFromTag = pReplaces->GetParam("from-tag", nullptr);
    if (pFromTag == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipReplacesSvc(%p)::CallEvent-Replaces header has no from-tag parameter",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // A bare flag: its presence counts and any value is ignored.
    rbEarlyOnly = pReplaces->GetParam("early-only", nullptr) != nullptr;

    std::vector<ISipDialogMatcher*> vecpMatchers;
    pList->GetDialogMatchers(pReplaces->GetTokenForm().m_tok1, vecpMatchers);
    // There is no break after a second match, because each remaining matcher must still be adopted
    // for its reference to be released. The test on res merely skips the comparison.
    for (ISipDialogMatcher* pMatcher : vecpMatchers)
    {
        const auto spMatcher = AdoptShared(pMatcher);  // each matcher comes with a reference
        CSharedPtr<ISipUserAgentSvc> spDialog;
        if (QV_SUCCEEDED(res) && QV_SUCCEEDED(pMatcher->QueryIf(&IID_ISipUserAgentSvc, spDialog.Receive())) && spDialog)
        {
            // The tags are seen from this side: with local tag "a" and remote tag "b", the header
            // must carry to-tag=a and from-tag=b. An established dialog may still be early here;
            // that is decided below from m_bConfirmed.
            if (spDialog->GetState() == ISipUserAgentSvc::eDIALOG_ESTABLISHED &&
                *pFromTag == static_cast<const CString&>(spDialog->GetRemoteTag()) &&
                *pToTag == static_cast<const CString&>(spDialog->GetLocalTag()))
            {
                if (!rspMatch)
                {
                    rspMatch = std::move(spDialog);
                }
                else
                {
                    QvTrace2(0, TRACE_NODE,
                             "CSipReplacesSvc(%p)::CallEvent-Received Replaces header matches more than one dialog",
                             static_cast<void*>(this));
                    // An ambiguous header is treated like one without a match, so it ends in 481.
                    res = resFE_FAIL;
                }
            }
        }
    }
    if (QV_SUCCEEDED(res) && !rspMatch)
    {
        QvTrace2(0, TRACE_NODE, "CSipReplacesSvc(%p)::CallEvent-Replaces header does not match any active dialog",
                 static_cast<void*>(this));
        res = resFE_FAIL;
    }
    CSharedPtr<ISipReplacesSvc> spOther;
    CSipReplacesSvc* pMatchReplaces = nullptr;
    if (QV_SUCCEEDED(res))
    {
        // The replaced dialog's own Replaces service saw its INVITE traffic.
        if (QV_SUCCEEDED(rspMatch->QueryIf(&IID_ISipReplacesSvc, spOther.Receive())) && spOther)
        {
            // The downcast gives access to the private flags and relies on the other context's
            // ISipReplacesSvc being this same class.
            pMatchReplaces = static_cast<CSipReplacesSvc*>(spOther.Get());
        }
        else
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipReplacesSvc(%p)::CallEvent-the dialog named has no Replaces service to vouch for its state",
                     static_cast<void*>(this));
            res = resFE_FAIL;
        }
    }
    if (QV_SUCCEEDED(res))
    {
        // Early means that the matched dialog's service has seen no 2xx to an INVITE; this
        // instance's own flags describe the new INVITE's context and are not used.
        rFacts.bEarly = !pMatchReplaces->m_bConfirmed;
        rFacts.peerAddr = rInvite.GetPeerAddr();
        rFacts.bAuthenticatedConnection = rInvite.IsAuthenticatedConnection();
        // RFC 3891: an early dialog can be replaced only by the user agent that started it, and
        // "early-only" never takes a confirmed dialog.
        if (rFacts.bEarly && !pMatchReplaces->m_bStartedLocally)
        {
            QvTrace2(
                0, TRACE_NODE,
                "CSipReplacesSvc(%p)::CallEvent-Replaces header names an early dialog this user agent did not start",
                static_cast<void*>(this));
            res = resFE_FAIL;
        }
        else if (!rFacts.bEarly && rbEarlyOnly)
        {
            QvTrace2(0, TRACE_NODE, "CSipReplacesSvc(%p)::CallEvent-early-only Replaces names a confirmed dialog",
                     static_cast<void*>(this));
            res = resFE_SIPUA_REPLACES_CONFIRMED_DIALOG;
        }
    }
    spOther.Reset(nullptr);
    if (QV_FAILED(res))
    {
        // Drops a dialog that was found but then refused, so the caller never sees a match
        // together with an error.
        rspMatch.Reset(nullptr);
    }
    return res;
}

void CSipReplacesSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rInvite)
{
    QvAssert(opqEvent == nullptr);
    CSharedPtr<ISipUserAgentSvc> spMatch;
    bool bEarlyOnly = false;
    SSipReplacesFacts facts;
    const QvResult res = FindDialog(rInvite, spMatch, bEarlyOnly, facts);
    if (QV_SUCCEEDED(res))
    {
        void* opq = rContext.GetOpaque();
        // m_pMgr needs no test, since FindDialog succeeds only with a manager set. No response is
        // sent on this path; answering the INVITE is left to the manager.
        m_pMgr->EvReplaces(this, spMatch.Get(), bEarlyOnly, rInvite, opq, facts);
        rContext.SetOpaque(opq);
        return;
    }

    // Stays 500 for resFE_INVALID_STATE, the one remaining failure expected.
    unsigned int uCode = 500;
    if (res == resFE_INVALID_ARGUMENT)
    {
        uCode = 400;
    }
    else if (res == resFE_FAIL)
    {
        uCode = 481;
    }
    else if (res == resFE_SIPUA_REPLACES_CONFIRMED_DIALOG)
    {
        uCode = 486;
    }
    else
    {
        QvAssert(res == resFE_INVALID_STATE);
    }
    CSharedPtr<ISipServerEventControl> spControl;
    if (QV_SUCCEEDED(rContext.QueryIf(&IID_ISipServerEventControl, spControl.Receive())) && spControl)
    {
        if (QV_FAILED(spControl->SendResponse(uCode, nullptr, nullptr, nullptr)))
        {
            QvTrace2(0, TRACE_NODE, "CSipReplacesSvc(%p)::CallEvent-unable to answer %u", static_cast<void*>(this),
                     uCode);
        }
        spControl.Reset(nullptr);
    }
    // The test is needed here because a missing manager is itself one of the failures that lead to
    // this point. The manager is told after the response was attempted, even if sending it failed.
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvInvalidReplaces(this, rContext.GetOpaque(), rInvite, static_cast<int>(res));
    }
}
