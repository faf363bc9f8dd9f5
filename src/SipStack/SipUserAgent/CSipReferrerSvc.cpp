/*
 * Sends REFER requests and reports their outcome to the manager under an opaque identifier, which
 * is an index into m_vecstrReferId. Refer reserves an entry, SendRequest stores the CSeq number of
 * the sent packet in it and opens subscriptions in the inner subscriber, and ProcessReferResponse
 * ends them if the REFER fails. NOTIFY requests go to that subscriber and return through
 * EvNotified and EvTerminated to ProcessNotify, which finds the entry and reads the body.
 * m_uLastReferId ties responses to the latest REFER sent, and m_uNoIdReferId ties reports without
 * an id to one entry. Refer needs a manager and a user-agent service in the context first.
 */
#include "SipStack/SipUserAgent/CSipReferrerSvc.h"

#include <new>
#include <utility>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipUserAgent/CSipSubscriberSvc.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipReferEvent.h"
#include "SipStack/SipUserAgent/SipSubscriptionResult.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipUserAgent/SipServiceRequestContext.h"
#include "SipStack/SipUserAgent/SipPacketLookup.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipReferrerSvc)

namespace
{
const char* const pszREFER_METHOD = "REFER";

void* ReferIdToOpaque(unsigned int u)
{
    // The index travels as a pointer value and is not an address. Index 0 becomes a null pointer,
    // so a null identifier is a usable one and callers must go by the result code instead.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(u));
}

unsigned int OpaqueToReferId(void* opq)
{
    const uintptr_t u = reinterpret_cast<uintptr_t>(opq);
    // A value wider than 32 bits is clamped, not cut: 0x100000000 gives 0xFFFFFFFF, which IsValid
    // refuses, where plain truncation would give 0, the first REFER's index.
    return u > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned int>(u);
}

using SipPacketLookup::FindHeader;
}  // namespace

// ---- Reading the reports ----

QvResult CSipReferrerSvc::ReadSipFrag(const CSipPacket& rNotify, unsigned int& ruRefusal, CSipPacket*& rpFragment)
{
    ruRefusal = 0;
    rpFragment = nullptr;
    const CSipHeader* pType = FindHeader(rNotify.GetHeaderList(), eHDR_CONTENT_TYPE);
    // A NOTIFY without Content-Type passes and is judged by its content; only a header that names
    // another type leads to 415.
    if (pType != nullptr && !(pType->GetTokenForm().m_tok1 == "message" && pType->GetTokenForm().m_tok2 == "sipfrag"))
    {
        ruRefusal = 415;
        return resFE_SIPUA_BAD_BODY;
    }
    // Set ahead of the remaining checks, so each failure return below carries 400; it goes back to
    // 0 only once the fragment is complete.
    ruRefusal = 400;
    // The received bytes; a body built from them, when there is one, holds the same.
    const CSipMessageBody* pBody = rNotify.GetSipMessageBody();
    const CBlob* pContent = pBody != nullptr && !pBody->IsMultipart() ? pBody->GetContent() : rNotify.GetPayload();
    if (pContent == nullptr || pContent->GetSize() == 0 || pContent->GetData() == nullptr)
    {
        return resFE_SIPUA_BAD_BODY;
    }
    // Only the body's own bytes: a copy of exactly its length, ended by the blank line that
    // closes a header block.
    std::string strText(reinterpret_cast<const char*>(pContent->GetData()), pContent->GetSize());
    // Stripping the line ends first makes the test for a lone status line work and leaves one
    // blank line at the end whatever the sender wrote. "SIP/2.0 200 OK\r\n" becomes "SIP/2.0 200
    // OK", holds no line feed, and so counts as a status line alone.
    while (!strText.empty() && (strText.back() == '\r' || strText.back() == '\n'))
    {
        strText.pop_back();
    }
    // A text shorter than four characters, even an empty one, simply compares unequal here. An
    // embedded NUL is refused before the parser sees the text.
    if (strText.compare(0, 4, "SIP/") != 0 || strText.find('\0') != std::string::npos)
    {
        return resFE_SIPUA_BAD_BODY;
    }
    // The message parser reads a header block: a fragment that is a status line alone gets a
    // Content-Length line, which the caller never sees as a header of the fragment.
    const bool bStatusLineOnly = strText.find('\n') == std::string::npos;
    if (bStatusLineOnly)
    {
        strText += "\r\nContent-Length: 0";
    }
    strText += "\r\n\r\n";
    auto spFragment = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket());
    CSipPacket* const pFragment = spFragment.Get();
    if (pFragment == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    const char* pc = strText.data();
    const char* const pcEnd = pc + strText.size();
    // The block must end where the parser expects it, its raw data must commit, and the result
    // must be a response: ProcessNotify dereferences the fragment's status line without another
    // check.
    if (pFragment->AppendHeaderBlock(pc, pcEnd) != resS_SIPPARSER_END_OF_HEADERS ||
        QV_FAILED(pFragment->CommitRawDataList(nullptr)) || !pFragment->IsResponse())
    {
        return resFE_SIPUA_BAD_BODY;
    }
    if (bStatusLineOnly)
    {
        // Only the line added above is removed. A fragment with header lines of its own keeps the
        // Content-Length its sender wrote, because the flag is false then.
        pFragment->GetHeaderList().RemoveHeaderType(eHDR_CONTENT_LENGTH, nullptr);
    }
    ruRefusal = 0;
    rpFragment = spFragment.Detach();  // the caller's reference
    return resS_OK;
}

// Falls back to pending for a missing header, an empty state and an unknown word, so a report
// still reaches the manager. Only the unknown word is traced.
ISipReferrerMgr::EState CSipReferrerSvc::ReadState(const CSipPacket& rNotify)
{
    const CSipHeader* pState = FindHeader(rNotify.GetHeaderList(), eHDR_SUBSCRIPTION_STATE);
    if (pState == nullptr || pState->GetTokenForm().m_tok1.IsEmpty())
    {
        return ISipReferrerMgr::ePENDING;
    }
    const CToken tokState(CToken::eCS_SIP_HEADER, pState->GetTokenForm().m_tok1);
    if (tokState == "active")
    {
        return ISipReferrerMgr::eACTIVE;
    }
    if (tokState == "terminated")
    {
        return ISipReferrerMgr::eTERMINATED;
    }
    if (!(tokState == "pending"))
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipReferrerSvc::ReadState-Unsupported \"%s\" subscription state. \"pending\" state "
                 "used as default.",
                 tokState.CStr());
    }
    return ISipReferrerMgr::ePENDING;
}

// ---- Class registration and life ----

QvResult CSipReferrerSvc::InitializeCSipReferrerSvc()
{
    return RegisterSvcClass(&CLSID_CSipReferrerSvc, &CSipReferrerSvc::CreateInstance, "CSipReferrerSvc", TRACE_NODE);
}

void CSipReferrerSvc::FinalizeCSipReferrerSvc()
{
    UnregisterECom(&CLSID_CSipReferrerSvc);
}

QvResult CSipReferrerSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipReferrerSvc>(pOuter, ppCreated, TRACE_NODE, "CSipReferrerSvc");
}

// Both indexes start at 0 while the vector is empty, so IsValid refuses them until Refer adds an
// entry. An index equal to the vector's size is how this class says "no such REFER".
CSipReferrerSvc::CSipReferrerSvc(IEComUnknown* pOuter)
    : CSipClientSvc(pOuter),
      CSipEventCoreSvc("CSipReferrerSvc", TRACE_NODE),
      m_pMgr(nullptr),
      m_uLastReferId(0),
      m_uNoIdReferId(0)
{
}

QvResult CSipReferrerSvc::InitializeInstance()
{
    // The subscriber lives in the same context, without being attached to it.
    QvResult res = CreateEComInstance(&CLSID_CSipSubscriberSvc, GetOuterIEComUnknown(), &IID_IEComUnknown,
                                      m_spSubscriberSvc.Receive());
    if (QV_FAILED(res) || m_spSubscriberSvc == nullptr)
    {
        m_spSubscriberSvc.Detach();  // a failed creation hands over nothing
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    const CSharedPtr<ISipSubscriberSvc> spSubscriber = Subscriber();
    if (!spSubscriber)
    {
        return resFE_FAIL;
    }
    // The "refer" package has to be known to the subscriber before subscriptions are opened under
    // it. A failure here or in SetManager fails the whole initialization.
    res = spSubscriber->AddEvent(CString(pszSIP_EVENT_REFER), uSIP_REFER_EXPIRES_S);
    if (QV_SUCCEEDED(res))
    {
        res = spSubscriber->SetManager(this);
    }
    return res;
}

CSipReferrerSvc::~CSipReferrerSvc()
{
    if (m_spReferRequestContext != nullptr)
    {
        // Others may still hold the request context once this reference is gone, so its owner is
        // cleared first; otherwise it could call into a destroyed service.
        m_spReferRequestContext->SetOwner(nullptr);
    }
    m_spReferRequestContext.Reset(nullptr);
    m_spSubscriberSvc.Reset(nullptr);
}

// The two interfaces answered here leave with a reference that the caller must release; other
// identifiers go on to the base.
QvResult CSipReferrerSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipReferrerSvc))
    {
        *ppInterface = CSharedPtr<ISipReferrerSvc>(this).Detach();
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

// The interface is queried anew on each call and can come back empty, so callers test the result
// before using it.
CSharedPtr<ISipSubscriberSvc> CSipReferrerSvc::Subscriber() const
{
    return QueryShared<ISipSubscriberSvc>(m_spSubscriberSvc.Get(), IID_ISipSubscriberSvc);
}

CSharedPtr<ISipCoreSvc> CSipReferrerSvc::SubscriberCore() const
{
    return QueryShared<ISipCoreSvc>(m_spSubscriberSvc.Get(), IID_ISipCoreSvc);
}

// Maps a subscription id to the index of its REFER. With entries "2", "" and "5", the id "5" gives
// 2, and "9" gives 3, the vector's size, which IsValid refuses.
unsigned int CSipReferrerSvc::ReferIdOf(const CString& rstrId) const
{
    // Must come before the search: entries can hold an empty string, either before the send or
    // after ProcessNotify cleared them, and the loop would return the first of those.
    if (rstrId.IsEmpty())
    {
        return m_uNoIdReferId;
    }
    for (size_t u = 0; u < m_vecstrReferId.size(); ++u)
    {
        if (m_vecstrReferId[u] == rstrId)
        {
            return static_cast<unsigned int>(u);
        }
    }
    return static_cast<unsigned int>(m_vecstrReferId.size());
}

// ---- Operations ----

void CSipReferrerSvc::SetExpiringThreshold(unsigned int uThresholdS)
{
    // The threshold applies to the whole "refer" package, not to one REFER. Without a subscriber
    // the call has no effect.
    if (const CSharedPtr<ISipSubscriberSvc> spSubscriber = Subscriber())
    {
        spSubscriber->SetExpiringThreshold(CString(pszSIP_EVENT_REFER), uThresholdS,
                                           ISipSubscriberSvc::eTHRESHOLD_AS_SET);
    }
}

QvResult CSipReferrerSvc::Refer(const CNameAddr& rReferTo, void* opq, CHeaderList* pExtraHeaders,
                                CSipMessageBody* pBody, void*& ropqReferId, ISipClientTransaction*& rpTransaction)
{
    // Headers and body belong to this method from entry on, so each early return frees them.
    // release() passes them on to SendRequest.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    ropqReferId = nullptr;
    QvResult res = resS_OK;
    IPrivateSipUserAgentSvc* pUa = nullptr;
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipReferrerSvc(%p)::Refer-manager must not be NULL", static_cast<void*>(this));
        res = resFE_FAIL;
    }
    else if (QV_FAILED(QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa))) || pUa == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipReferrerSvc(%p)::Refer-UserAgentSvc must be attached to the context",
                 static_cast<void*>(this));
        pUa = nullptr;
        res = resFE_FAIL;
    }
    else
    {
        // AdoptShared takes over the reference that QueryIf handed out and drops it at the end of
        // this statement; pUa must not be used afterwards.
        res = AdoptShared(pUa)->Validate();
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    // The entry is added before the send because SendRequest writes the id into it through the
    // opaque value. Entries are not removed later, apart from one whose send failed, so the
    // indexes already given out keep their meaning.
    const unsigned int uReferId = static_cast<unsigned int>(m_vecstrReferId.size());
    ropqReferId = ReferIdToOpaque(uReferId);
    m_vecstrReferId.push_back(CString());
    if (pOwnedExtraHeaders == nullptr)
    {
        pOwnedExtraHeaders.reset(new (std::nothrow) CHeaderList());
    }
    CSipHeader* pReferTo = new (std::nothrow) CSipHeader(eHDR_REFER_TO);
    if (pOwnedExtraHeaders == nullptr || pReferTo == nullptr)
    {
        // One allocation may have succeeded without the other: the header is deleted here, the
        // list by its owner, and the reserved entry is taken back.
        delete pReferTo;
        m_vecstrReferId.pop_back();
        ropqReferId = nullptr;
        return resFE_OUT_OF_MEMORY;
    }
    pReferTo->GetInternalNameAddr() = rReferTo;
    // Replaces a Refer-To the caller may have put among the extra headers, so the request carries
    // the target given as argument. The list holds the header from here on.
    pOwnedExtraHeaders->ReplaceHeaderTypeWith(pReferTo);
    // OnPacketReadyToSend asks the user agent to update the contact only in a packet that has a
    // Contact header.
    ReplaceContactWithDummy(*pOwnedExtraHeaders);
    res = SendRequest(opq, CToken(CToken::eCS_SIP_HEADER, pszREFER_METHOD), pOwnedExtraHeaders.release(),
                      pOwnedBody.release(), ReferIdToOpaque(uReferId), rpTransaction, nullptr, nullptr, nullptr);
    if (QV_FAILED(res))
    {
        // The identifier was never handed out for good.
        if (m_vecstrReferId.size() == uReferId + 1u)
        {
            // The size test protects entries added while the send was running: popping then would
            // remove another REFER's entry.
            m_vecstrReferId.pop_back();
        }
        ropqReferId = nullptr;
    }
    return res;
}

QvResult CSipReferrerSvc::Refresh(void* opqReferId, unsigned int uExpiresS, void* opq, CHeaderList* pExtraHeaders,
                                  CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    const unsigned int uReferId = OpaqueToReferId(opqReferId);
    // An identifier out of range and a missing subscriber both end as an empty pointer, so one
    // test covers both and the vector is not indexed with a bad value.
    const CSharedPtr<ISipSubscriberSvc> spSubscriber =
        IsValid(uReferId) ? Subscriber() : CSharedPtr<ISipSubscriberSvc>();
    if (!spSubscriber)
    {
        QvTrace2(0, TRACE_NODE, "CSipReferrerSvc(%p)::Refresh-Invalid opqReferId (%p)", static_cast<void*>(this),
                 opqReferId);
        return resFE_INVALID_ARGUMENT;
    }
    // The stored id selects the subscription. It is empty once the recipient has reported without
    // an id, and the call then addresses the subscription that has none.
    return spSubscriber->Refresh(CString(pszSIP_EVENT_REFER), m_vecstrReferId[uReferId], uExpiresS, opq,
                                 pOwnedExtraHeaders.release(), pOwnedBody.release(), rpTransaction, nullptr);
}

QvResult CSipReferrerSvc::Terminate(void* opqReferId, void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                    ISipClientTransaction*& rpTransaction)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    const unsigned int uReferId = OpaqueToReferId(opqReferId);
    const CSharedPtr<ISipSubscriberSvc> spSubscriber =
        IsValid(uReferId) ? Subscriber() : CSharedPtr<ISipSubscriberSvc>();
    if (!spSubscriber)
    {
        QvTrace2(0, TRACE_NODE, "CSipReferrerSvc(%p)::Terminate-Invalid opqReferId (%p)", static_cast<void*>(this),
                 opqReferId);
        return resFE_INVALID_ARGUMENT;
    }
    // The entry stays in m_vecstrReferId, so reports that arrive after this request can still be
    // matched to the REFER.
    return spSubscriber->Terminate(CString(pszSIP_EVENT_REFER), m_vecstrReferId[uReferId], opq,
                                   pOwnedExtraHeaders.release(), pOwnedBody.release(), rpTransaction);
}

QvResult CSipReferrerSvc::SendRequest(void* opqApplication, const CToken& rMethod, CHeaderList* pExtraHeaders,
                                      CSipMessageBody* pMessageBody, void* opqService,
                                      ISipClientTransaction*& rpClientTransaction, CSipPacket** ppPacket,
                                      ISipForkedDialogGrouperMgr* pGrouperMgr, const CToken* pGrouperMethod)
{
    // The grouper arguments are not passed on to the base call below, so a caller must not supply
    // them. The headers are required.
    QvAssert(pExtraHeaders != nullptr && pGrouperMgr == nullptr && pGrouperMethod == nullptr);
    CSipPacket* pSent = nullptr;
    // The sent packet is requested even if the caller does not want it, because its CSeq is needed
    // below.
    const QvResult res = CSipClientSvc::SendRequest(opqApplication, rMethod, pExtraHeaders, pMessageBody, opqService,
                                                    rpClientTransaction, &pSent, nullptr, nullptr);
    // Adopted before the result is tested, so the packet's reference is released on the failure
    // path too.
    auto spSent = AdoptShared<SRefReleasePolicy>(pSent);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipReferrerSvc(%p)::SendRequest - CSipClientSvc::SendRequest failed (%x)",
                 static_cast<void*>(this), static_cast<unsigned>(res));
        return res;
    }
    const unsigned int uReferId = OpaqueToReferId(opqService);
    if (IsValid(uReferId) && pSent != nullptr)
    {
        // From here on, responses are taken to belong to this REFER; ProcessReferResponse has no
        // other link to the identifier.
        m_uLastReferId = uReferId;
        const CSipHeader* pCSeq = FindHeader(pSent->GetHeaderList(), eHDR_CSEQ);
        // NOTIFY requests name their REFER by its CSeq number. After "CSeq: 5 REFER" the entry
        // holds "5", and a report with "Event: refer;id=5" leads back to this index.
        m_vecstrReferId[uReferId] = pCSeq != nullptr ? CString(pCSeq->GetTokenForm().m_tok1) : CString();
        if (const CSharedPtr<ISipSubscriberSvc> spSubscriber = Subscriber())
        {
            ISipSubscriberSvc* const pSubscriber = spSubscriber.Get();
            // The package's duration, never lengthened by a NOTIFY: a transfer whose final report
            // never comes still ends, as expired.
            pSubscriber->CreateSubscription(CString(pszSIP_EVENT_REFER), m_vecstrReferId[uReferId],
                                            uSIP_REFER_EXPIRES_S, ISipSubscriberSvc::eEXPLICIT, nullptr);
            // A recipient may leave the id out, so a second subscription without one is opened as
            // well; the first report decides which of the two stays. The index moves only on
            // success, so a refused creation leaves reports without an id to the earlier REFER.
            if (QV_SUCCEEDED(pSubscriber->CreateSubscription(CString(pszSIP_EVENT_REFER), CString(),
                                                             uSIP_REFER_EXPIRES_S, ISipSubscriberSvc::eEXPLICIT,
                                                             nullptr)))
            {
                m_uNoIdReferId = uReferId;
            }
        }
    }
    if (ppPacket != nullptr)
    {
        *ppPacket = spSent.Detach();  // the caller's reference
    }
    // The outcome of the subscription calls does not change the result, since the base has already
    // accepted the request.
    return resS_OK;
}

// ---- The REFER's request context ----

void CSipReferrerSvc::GetRequestContext(void* opqApplication, const CToken& rMethod,
                                        ISipRequestContext*& rpRequestContext)
{
    QvAssert(rMethod == pszREFER_METHOD);
    rpRequestContext = nullptr;
    // The member stays set until the final response or an error gives the context up. Until then a
    // further REFER gets a null context.
    if (m_spReferRequestContext != nullptr)
    {
        // One REFER at a time.
        return;
    }
    rpRequestContext = QvKeepNewServiceRequestContext(m_spReferRequestContext, static_cast<ISipReferrerSvc*>(this),
                                                      this, opqApplication);
}

void CSipReferrerSvc::RequestContextInError(ISipRequestContext& rRequestContext)
{
    // The owner is cleared before the member is reset, because that reset may drop the last
    // reference and leave rRequestContext dangling.
    rRequestContext.SetOwner(nullptr);
    if (m_spReferRequestContext.Get() == &rRequestContext)
    {
        m_spReferRequestContext.Reset(nullptr);
    }
}

ISipCoreSvc::EOwnerConfidenceLevel CSipReferrerSvc::GetOwnerConfidenceLevel(const CSipPacket& rPacket)
{
    // The inner subscriber is not attached to the context, so questions about incoming packets
    // arrive here and are passed on. GetOwnerInstance likewise returns the owner that the
    // subscriber names.
    const CSharedPtr<ISipCoreSvc> spCore = SubscriberCore();
    return spCore ? spCore->GetOwnerConfidenceLevel(rPacket) : eCANNOT_HANDLE;
}

void CSipReferrerSvc::GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner)
{
    rpOwner = nullptr;
    if (const CSharedPtr<ISipCoreSvc> spCore = SubscriberCore())
    {
        spCore->GetOwnerInstance(rPacket, rpOwner);
    }
}

QvResult CSipReferrerSvc::ClearCoreSvc()
{
    // Without a manager, Refer fails, NOTIFY requests are answered with 500 and response events
    // are cleared without a report.
    m_pMgr = nullptr;
    // The inner subscriber is nobody else's to clear: its pending requests end with the context.
    if (const CSharedPtr<ISipCoreSvc> spCore = SubscriberCore())
    {
        spCore->ClearCoreSvc();
    }
    return resS_OK;
}

QvResult CSipReferrerSvc::HandlePacket(const CSipPacket&)
{
    // This service does not offer itself as owner of incoming packets, see GetOwnerInstance, so a
    // packet arriving here breaks that rule.
    QvAssert(false);
    return resFE_FAIL;
}

void CSipReferrerSvc::OnPacketReceived(ISipRequestContext&, const CSipPacket& rPacket, CSipCoreEventList& rEvents)
{
    QvAssert(rPacket.IsResponse());
    if (!rPacket.IsResponse())
    {
        return;
    }
    // The status class is the event's opaque value, so a 202 comes back as the success class.
    // ClearEvent gets no packet and relies on this value to tell a final response from a
    // provisional one.
    rEvents.AddEvent(
        reinterpret_cast<void*>(static_cast<uintptr_t>(QvGetSipStatusClass(rPacket.GetStatusLine()->GetStatusCode()))),
        this, false);
}

QvResult CSipReferrerSvc::OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    if (QV_FAILED(rContext.SendPacketThroughTransaction(rPacket)))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipReferrerSvc(%p)::OnPacketUpdated-Unable to send packet %p after asynchronous treatment",
                 static_cast<void*>(this), static_cast<void*>(&rPacket));
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipReferrerSvc::OnPacketReadyToSend(ISipRequestContext&, CSipPacket& rPacket)
{
    if (FindHeader(rPacket.GetHeaderList(), eHDR_CONTACT) == nullptr)
    {
        return;
    }
    CSharedPtr<IPrivateSipUserAgentSvc> spUa;
    QueryIf(&IID_IPrivateSipUserAgentSvc, spUa.Receive());
    QvAssert(spUa != nullptr);
    if (spUa)
    {
        spUa->UpdateCurrentContact(rPacket);
    }
}

void CSipReferrerSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket)
{
    ProcessReferResponse(rContext, opqEvent, &rPacket);
}

void CSipReferrerSvc::ClearEvent(ISipRequestContext& rContext, void* opqEvent)
{
    // A null response means that the event is dropped: the context and the subscriptions are still
    // brought up to date, but the manager hears nothing.
    ProcessReferResponse(rContext, opqEvent, nullptr);
}

void CSipReferrerSvc::ProcessReferResponse(ISipRequestContext& rContext, void* opqEvent, const CSipPacket* pResponse)
{
    // Ending the context or calling the manager may release the last outside reference to this
    // service; this one keeps it alive until the method returns.
    const CSharedPtr<CSipReferrerSvc> spSelf(this);
    const uintptr_t uClass = reinterpret_cast<uintptr_t>(opqEvent);
    CSharedPtr<ISipClientEventControl> spCtrl;
    if (pResponse != nullptr)
    {
        rContext.QueryIf(&IID_ISipClientEventControl, spCtrl.Receive());
    }
    ISipClientEventControl* const pCtrl = spCtrl.Get();
    // With no manager to take the control over, the events are cleared here.
    if (m_pMgr == nullptr && pCtrl != nullptr)
    {
        pCtrl->ClearClientEvents();
    }
    const bool bReport = pResponse != nullptr && pCtrl != nullptr && m_pMgr != nullptr;
    // Captured before the manager is called, since a new REFER sent from within its callback
    // changes m_uLastReferId.
    void* const opqReferId = ReferIdToOpaque(m_uLastReferId);
    // A final response ends the context before the manager hears of it, so the manager can send
    // the next REFER from its callback. A context other than the current one is left alone.
    if (uClass != eSIP_STATUS_CLASS_PROVISIONAL && &rContext == m_spReferRequestContext.Get())
    {
        // The member's own reference: the context stops calling this owner before it goes.
        QvEndServiceRequestContext(m_spReferRequestContext);
    }
    if (uClass == eSIP_STATUS_CLASS_PROVISIONAL)
    {
        if (bReport)
        {
            m_pMgr->EvReferProgress(this, pCtrl, opqReferId, *pResponse);
        }
    }
    else if (uClass == eSIP_STATUS_CLASS_SUCCESS)
    {
        if (bReport)
        {
            m_pMgr->EvReferSuccess(this, pCtrl, opqReferId, *pResponse);
        }
        CSharedPtr<ISipUserAgentSvc> spUa;
        QueryIf(&IID_ISipUserAgentSvc, spUa.Receive());
        // A dialog still pending takes its remaining data from the success response. The state is
        // read after the report, so it reflects what the manager did there.
        if (spUa && pResponse != nullptr && spUa->GetState() == ISipUserAgentSvc::eDIALOG_PENDING)
        {
            spUa->CompleteDialogData(*pResponse);
        }
    }
    else
    {
        // Reached by each class that is neither provisional nor success, a 302 as well as a 603. A
        // refused REFER brings no reports, so its subscriptions end here, before the manager's
        // callback can start another REFER and move m_uLastReferId.
        if (const CSharedPtr<ISipSubscriberSvc> spSubscriber = Subscriber(); spSubscriber && IsValid(m_uLastReferId))
        {
            spSubscriber->AbortSubscription(CString(pszSIP_EVENT_REFER), m_vecstrReferId[m_uLastReferId]);
            // The subscription without an id may belong to an earlier REFER, which must keep it.
            if (m_uNoIdReferId == m_uLastReferId)
            {
                spSubscriber->AbortSubscription(CString(pszSIP_EVENT_REFER), CString());
                m_uNoIdReferId = static_cast<unsigned int>(m_vecstrReferId.size());
            }
        }
        if (bReport)
        {
            m_pMgr->EvReferFailure(this, pCtrl, opqReferId, *pResponse);
        }
    }
}

// ---- Reports of the implicit subscription ----

void CSipReferrerSvc::ProcessNotify(ISipServerEventControl* pCtrl, const CString& rstrId, const CSipPacket& rNotify)
{
    // Each refusal below is answered here. A usable report is not: the manager receives pCtrl
    // along with it and has to respond.
    const unsigned int uReferId = ReferIdOf(rstrId);
    if (m_pMgr == nullptr)
    {
        pCtrl->SendResponse(500, "Internal Server Error", nullptr, nullptr);
        return;
    }
    if (!IsValid(uReferId))
    {
        pCtrl->SendResponse(481, "Subscription does not exist", nullptr, nullptr);
        m_pMgr->EvInvalidNotify(this, pCtrl->GetOpaque(), rNotify, resFE_SIPUA_NO_SUBSCRIPTION);
        return;
    }
    // The first report shows whether the recipient uses the id parameter.
    if (const CSharedPtr<ISipSubscriberSvc> spSubscriber = Subscriber())
    {
        // After a REFER with CSeq 5, both "5" and the empty id are open. A report with id 5 ends
        // the empty one, and a later report without an id then finds no entry and gets 481.
        if (!rstrId.IsEmpty() && uReferId == m_uNoIdReferId)
        {
            spSubscriber->AbortSubscription(CString(pszSIP_EVENT_REFER), CString());
            m_uNoIdReferId = static_cast<unsigned int>(m_vecstrReferId.size());
        }
        else if (rstrId.IsEmpty() && uReferId == m_uLastReferId && !m_vecstrReferId[uReferId].IsEmpty())
        {
            // The opposite case: a report without an id ends subscription "5". The abort needs the
            // stored id, so the entry is emptied only afterwards; Refresh and Terminate then use
            // the empty id.
            spSubscriber->AbortSubscription(CString(pszSIP_EVENT_REFER), m_vecstrReferId[uReferId]);
            m_vecstrReferId[uReferId] = CString();
        }
    }
    unsigned int uRefusal = 0;
    CSipPacket* pFragment = nullptr;
    if (QV_FAILED(ReadSipFrag(rNotify, uRefusal, pFragment)))
    {
        CHeaderList* pHeaders = nullptr;
        // A 415 names the accepted type in an Accept header. If memory runs out, the response
        // still goes out without that header.
        if (uRefusal == 415)
        {
            pHeaders = new (std::nothrow) CHeaderList();
            CSipHeader* pAccept = new (std::nothrow) CSipHeader(eHDR_ACCEPT);
            if (pHeaders != nullptr && pAccept != nullptr)
            {
                pAccept->GetTokenForm().m_tok1 = "message";
                pAccept->GetTokenForm().m_tok2 = "sipfrag";
                pHeaders->Insert(pAccept, CHeaderList::eINSERT_AFTER, false);
                // The list holds the header now, so the pointer is cleared and the delete below
                // frees only a header that was not inserted.
                pAccept = nullptr;
            }
            delete pAccept;
            pCtrl->SendResponse(415, "Unsupported Media Type", pHeaders, nullptr);
        }
        else
        {
            pCtrl->SendResponse(400, "Missing status-line", nullptr, nullptr);
        }
        m_pMgr->EvInvalidNotify(this, pCtrl->GetOpaque(), rNotify, resFE_SIPUA_BAD_BODY);
        return;
    }
    const auto spFragment = AdoptShared<SRefReleasePolicy>(pFragment);
    const CHeaderList& rFragHeaders = pFragment->GetHeaderList();
    // The status line and headers belong to spFragment and last only for this call, so the manager
    // must copy what it wants to keep. The header pointer is null for a fragment that is a status
    // line alone.
    m_pMgr->EvReferStatus(this, pCtrl, ReferIdToOpaque(uReferId), ReadState(rNotify), *pFragment->GetStatusLine(),
                          rFragHeaders.IsEmpty() ? nullptr : &rFragHeaders, rNotify);
}

void CSipReferrerSvc::EvNotified(ISipSubscriberSvc*, ISipServerEventControl* pCtrl, const CString&,
                                 const CString& rstrId, const CSipPacket& rNotify)
{
    ProcessNotify(pCtrl, rstrId, rNotify);
}

void CSipReferrerSvc::EvTerminated(ISipSubscriberSvc*, ISipServerEventControl* pCtrl, const CString&,
                                   const CString& rstrId, const CSipPacket& rNotify)
{
    // The same path as an ordinary report: the manager learns of the end from the state read out
    // of the NOTIFY, and the entry remains.
    ProcessNotify(pCtrl, rstrId, rNotify);
}

void CSipReferrerSvc::EvProgress(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, const CString&,
                                 const CString& rstrId, const CSipPacket& rResponse)
{
    // The id is turned back into the manager's identifier. If that fails or no manager is set, the
    // events are cleared here because nobody else receives pCtrl; the three response handlers that
    // follow keep the same rule.
    const unsigned int uReferId = ReferIdOf(rstrId);
    if (m_pMgr != nullptr && IsValid(uReferId))
    {
        m_pMgr->EvSubscribeProgress(this, pCtrl, ReferIdToOpaque(uReferId), rResponse);
    }
    else
    {
        pCtrl->ClearClientEvents();
    }
}

void CSipReferrerSvc::EvSuccess(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, const CString&,
                                const CString& rstrId, const CSipPacket& rResponse)
{
    const unsigned int uReferId = ReferIdOf(rstrId);
    if (m_pMgr != nullptr && IsValid(uReferId))
    {
        m_pMgr->EvSubscribeSuccess(this, pCtrl, ReferIdToOpaque(uReferId), rResponse);
    }
    else
    {
        pCtrl->ClearClientEvents();
    }
}

void CSipReferrerSvc::EvIntervalTooSmall(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, unsigned int uMinExpiresS,
                                         const CString&, const CString& rstrId, const CSipPacket& rResponse)
{
    const unsigned int uReferId = ReferIdOf(rstrId);
    if (m_pMgr != nullptr && IsValid(uReferId))
    {
        m_pMgr->EvIntervalTooSmall(this, pCtrl, uMinExpiresS, ReferIdToOpaque(uReferId), rResponse);
    }
    else
    {
        pCtrl->ClearClientEvents();
    }
}

void CSipReferrerSvc::EvFailure(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, const CString&,
                                const CString& rstrId, const CSipPacket& rResponse)
{
    const unsigned int uReferId = ReferIdOf(rstrId);
    if (m_pMgr != nullptr && IsValid(uReferId))
    {
        // Unlike a failed REFER, a failed subscription request aborts nothing here and leaves the
        // entry as it is.
        m_pMgr->EvSubscribeFailure(this, pCtrl, ReferIdToOpaque(uReferId), rResponse);
    }
    else
    {
        pCtrl->ClearClientEvents();
    }
}

void CSipReferrerSvc::EvInvalidNotify(ISipSubscriberSvc*, void* opqNotify, const CSipPacket& rNotify, QvResult nResult)
{
    if (m_pMgr != nullptr)
    {
        // Passes on a NOTIFY that the subscriber itself found invalid. No identifier is looked up,
        // as such a request may match no REFER.
        m_pMgr->EvInvalidNotify(this, opqNotify, rNotify, nResult);
    }
}

void CSipReferrerSvc::EvExpiring(ISipSubscriberSvc*, const CString&, const CString& rstrId)
{
    const unsigned int uReferId = ReferIdOf(rstrId);
    // There is no control to clear here, so an unknown id or a missing manager just drops the
    // event.
    if (m_pMgr != nullptr && IsValid(uReferId))
    {
        m_pMgr->EvExpiring(this, ReferIdToOpaque(uReferId));
    }
}

void CSipReferrerSvc::EvExpired(ISipSubscriberSvc*, const CString&, const CString& rstrId)
{
    const unsigned int uReferId = ReferIdOf(rstrId);
    if (m_pMgr != nullptr && IsValid(uReferId))
    {
        // The entry outlives the expiry, so its index is not given to a later REFER.
        m_pMgr->EvExpired(this, ReferIdToOpaque(uReferId));
    }
}
