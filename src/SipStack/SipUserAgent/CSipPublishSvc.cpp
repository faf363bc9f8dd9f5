/*
 * Runs the client side of a SIP PUBLISH publication and reports its progress to a manager.
 * Publish, Modify, Refresh and Remove go through SendPublish, which allows one pending request at
 * a time. A response is handled in two steps: OnPacketReceived stores the entity tag and the
 * granted duration and queues an event, then HandleEvent frees the request slot, sets the timer
 * and calls the manager. The stored duration doubles as state, with zero meaning that no
 * publication is active. SetManager has to come before the other setters and the requests, and
 * ClearCoreSvc detaches the manager again.
 */
#include "SipStack/SipUserAgent/CSipPublishSvc.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipUserAgent/SipServiceRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipPublishSvc)

namespace
{
// The phase travels in the opaque pointer of the timer, so the underlying type is uintptr_t and
// the casts both ways keep the value.
enum EPhase : uintptr_t
{
    ePHASE_EXPIRING = 0,
    ePHASE_EXPIRED = 1
};

// Returns null when memory runs out. The caller owns the header until it is inserted into a list.
CSipHeader* TokenHeader(ESipHeaderType eType, const CString& rstrValue)
{
    CSipHeader* pHeader = new (std::nothrow) CSipHeader(eType);
    if (pHeader != nullptr)
    {
        pHeader->GetTokenForm().m_tok1 = rstrValue;
    }
    return pHeader;
}

// The one non-empty SIP-ETag of a response; false when there is none, several or an empty one.
bool SingleEntityTag(const CSipPacket& rResponse, CString& rstrTag)
{
    const CHeaderList& rHeaders = rResponse.GetHeaderList();
    unsigned int uCount = 0;
    const CSipHeader* pTag = nullptr;
    for (unsigned int i = 0; i < rHeaders.GetSize(); ++i)
    {
        const CSipHeader* p = rHeaders.GetEntry(i);
        if (p != nullptr && p->GetHeaderType() == eHDR_SIP_ETAG)
        {
            // A header can have further ones chained behind it, so those count too: one entry with
            // one next header gives 2 and is refused.
            uCount += 1 + p->GetNbNextHeaders();
            pTag = p;
        }
    }
    if (uCount != 1)
    {
        return false;
    }
    pTag = rHeaders.Get(eHDR_SIP_ETAG, nullptr, 1);
    if (pTag == nullptr || pTag->GetTokenForm().m_tok1.IsEmpty())
    {
        return false;
    }
    // Two tags on one line are no more one tag than two lines are.
    const CString& rstrValue = pTag->GetTokenForm().m_tok1;
    for (unsigned int i = 0; i < rstrValue.GetSize(); ++i)
    {
        const char c = *rstrValue.GetAt(i);
        if (c == ',' || c == ' ' || c == '\t')
        {
            return false;
        }
    }
    // The output is written only here, so the caller's string keeps its value on every false
    // return.
    rstrTag = pTag->GetTokenForm().m_tok1;
    return true;
}
}  // namespace

QvResult CSipPublishSvc::InitializeCSipPublishSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipPublishSvc, &CSipPublishSvc::CreateInstance)))
    {
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipPublishSvc::FinalizeCSipPublishSvc()
{
    UnregisterECom(&CLSID_CSipPublishSvc);
}

QvResult CSipPublishSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipPublishSvc>(pOuter, ppCreated, TRACE_NODE, "CSipPublishSvc");
}

// g_pCoreThread must be set before an instance is created, since the object is activated on that
// thread here. Until the setters change them, the warning comes 60 seconds before the lapse, and a
// success response with no usable Expires counts as 3600 seconds.
CSipPublishSvc::CSipPublishSvc(IEComUnknown* pOuter)
    : CSipClientSvc(pOuter),
      m_pMgr(nullptr),
      m_uExpiringThreshold(60),
      m_uExpiration(0),
      m_uDefaultExpiration(3600),
      m_uRemainingTime(0),
      m_eTypeOfRequest(eINITIAL)
{
    QvAssert(g_pCoreThread != nullptr);
    const QvResult res = CEventDriven::Activate(g_pCoreThread);
    QvAssert(QV_SUCCEEDED(res));
    (void)res;
    // The object takes this reference on itself, so while it is held the releases of its users do
    // not bring the count to zero.
    NonDelegatingAddIfRef();
}

CSipPublishSvc::~CSipPublishSvc()
{
    // The request must have been ended through EndRequest before the object goes away.
    QvAssert(m_spCurrentRequestContext == nullptr);
}

// The base class does the counting. Its result goes to m_release together with the timer stop,
// passed as a callable.
unsigned CSipPublishSvc::NonDelegatingReleaseIfRef()
{
    return m_release.OnReleaseIfRef(CSipClientSvc::NonDelegatingReleaseIfRef(), *this,
                                    [this] { StopTimer(g_uPUBLISH_TIMER); });
}

void CSipPublishSvc::ReleaseInstance()
{
    m_release.OnFinalStep(false, [this] { return CSipClientSvc::NonDelegatingReleaseIfRef(); });
}

QvResult CSipPublishSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The class has several bases, so the pointer is converted to the requested interface before
    // it is stored as void. Detach passes the reference of the temporary on to the caller.
    if (IsEqualSEComGuid(pIid, &IID_ISipPublishSvc))
    {
        *ppInterface = CSharedPtr<ISipPublishSvc>(this).Detach();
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

// The pointer is stored without taking a reference, so the manager must stay valid until
// ClearCoreSvc. Null is refused here, which leaves ClearCoreSvc as the way to detach.
QvResult CSipPublishSvc::SetManager(ISipPublishMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

// Takes effect the next time StartPublicationTimer runs; a countdown already under way keeps its
// old timing. Zero turns the early warning off.
QvResult CSipPublishSvc::SetExpiringThreshold(unsigned int uSeconds)
{
    if (m_pMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    m_uExpiringThreshold = uSeconds;
    return resS_OK;
}

// This is the duration assumed when a success response has no usable Expires, not the one that
// Publish asks for.
QvResult CSipPublishSvc::SetDefaultExpiration(unsigned int uSeconds)
{
    if (m_pMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    m_uDefaultExpiration = uSeconds;
    return resS_OK;
}

// An empty tag with resS_OK means that none is held: none was received or set yet, or the last one
// was dropped after a 412.
QvResult CSipPublishSvc::GetEntityTag(CString& rstrTag)
{
    if (m_pMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    rstrTag = m_strEntityTag;
    return resS_OK;
}

// The tag goes out in the SIP-If-Match of the next Modify, Refresh or Remove. Setting it does not
// make a publication active: SendPublish still refuses those three while m_uExpiration is zero.
QvResult CSipPublishSvc::SetEntityTag(const CString& rstrTag)
{
    if (rstrTag.IsEmpty())
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (m_pMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    m_strEntityTag = rstrTag;
    return resS_OK;
}

QvResult CSipPublishSvc::Publish(void* opq, unsigned int uExpiration, const CString& rstrEvent,
                                 CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                 ISipClientTransaction*& rpTransaction)
{
    return SendPublish(eINITIAL, opq, uExpiration, rstrEvent, pExtraHeaders, pBody, rpTransaction);
}

// Asks for the last granted duration, not the one first requested: if 3600 was asked for and 1800
// granted, the new Expires is 1800.
QvResult CSipPublishSvc::Modify(void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                ISipClientTransaction*& rpTransaction)
{
    return SendPublish(eMODIFY, opq, m_uExpiration, m_strEvent, pExtraHeaders, pBody, rpTransaction);
}

// Passes no body, because a PUBLISH with SIP-If-Match and no body prolongs the published state
// without changing it.
QvResult CSipPublishSvc::Refresh(void* opq, CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction)
{
    return SendPublish(eREFRESH, opq, m_uExpiration, m_strEvent, pExtraHeaders, nullptr, rpTransaction);
}

// A removal is a PUBLISH with Expires 0 and the current tag. The timer is left running here and
// stops once the success is handled.
QvResult CSipPublishSvc::Remove(void* opq, CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction)
{
    return SendPublish(eREMOVE, opq, 0, m_strEvent, pExtraHeaders, nullptr, rpTransaction);
}

// Both pointers are wrapped on entry, so each early return frees them and the caller must not use
// them after the call. rpTransaction is null whenever the request is refused.
QvResult CSipPublishSvc::SendPublish(ETypeOfRequest eType, void* opq, unsigned int uExpiration,
                                     const CString& rstrEvent, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                     ISipClientTransaction*& rpTransaction)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    const char* pszRefusal = nullptr;
    // The checks come before any member changes, so a refused call leaves the type, event name and
    // context of a pending request as they were.
    if (m_pMgr == nullptr)
    {
        pszRefusal = "manager is NULL.";
    }
    else if (m_spCurrentRequestContext != nullptr)
    {
        pszRefusal = "cannot create PUBLISH request when there is another active request.";
    }
    else if (eType != eINITIAL && m_uExpiration == 0)
    {
        pszRefusal = "cannot send Modify, Refresh or Removeoperation when there is no active publication.";
    }
    if (pszRefusal != nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipPublishSvc(%p)::SendPublish-%s", static_cast<void*>(this), pszRefusal);
        return resFE_INVALID_STATE;
    }
    // HandleEvent reads this when the final response is handled, to choose between stopping and
    // starting the timer. One value is enough because only one request can be pending.
    m_eTypeOfRequest = eType;
    if (eType == eINITIAL)
    {
        m_strEvent = rstrEvent;
    }
    if (pOwnedExtraHeaders == nullptr)
    {
        pOwnedExtraHeaders.reset(new (std::nothrow) CHeaderList());
    }
    CString strExpires;
    strExpires.Format(0, "%u", uExpiration);
    CSipHeader* pExpires = TokenHeader(eHDR_EXPIRES, strExpires);
    CSipHeader* pEvent = TokenHeader(eHDR_EVENT, rstrEvent);
    CSipHeader* pIfMatch = eType != eINITIAL ? TokenHeader(eHDR_SIP_IF_MATCH, m_strEntityTag) : nullptr;
    // The allocations are checked together. The headers are in no list yet, so they are deleted
    // here, and delete accepts those that are null.
    if (pOwnedExtraHeaders == nullptr || pExpires == nullptr || pEvent == nullptr ||
        (eType != eINITIAL && pIfMatch == nullptr))
    {
        delete pExpires;
        delete pEvent;
        delete pIfMatch;
        return resFE_OUT_OF_MEMORY;
    }
    pOwnedExtraHeaders->Insert(pExpires, CHeaderList::eINSERT_AFTER, false);
    pOwnedExtraHeaders->Insert(pEvent, CHeaderList::eINSERT_AFTER, false);
    if (pIfMatch != nullptr)
    {
        pOwnedExtraHeaders->Insert(pIfMatch, CHeaderList::eINSERT_AFTER, false);
    }
    // The release calls hand the list and the body over, so nothing is freed here, whatever the
    // result.
    const QvResult res =
        SendRequest(opq, CToken(CToken::eCS_SIP_HEADER, CString("PUBLISH")), pOwnedExtraHeaders.release(),
                    pOwnedBody.release(), nullptr, rpTransaction, nullptr, nullptr, nullptr);
    // A failed send must leave no context behind, or every later request would be refused as
    // overlapping.
    QvAssert(QV_SUCCEEDED(res) || m_spCurrentRequestContext == nullptr);
    return res;
}

// A null result means that no context is given. The new context is kept in
// m_spCurrentRequestContext, and that member being set is what marks a request as pending.
void CSipPublishSvc::GetRequestContext(void* opqApplication, const CToken& rMethod,
                                       ISipRequestContext*& rpRequestContext)
{
    rpRequestContext = nullptr;
    if (!(rMethod == "PUBLISH") || m_pMgr == nullptr || m_spCurrentRequestContext != nullptr)
    {
        return;
    }
    rpRequestContext = QvKeepNewServiceRequestContext(m_spCurrentRequestContext, static_cast<ISipPublishSvc*>(this),
                                                      this, opqApplication);
}

void CSipPublishSvc::EndRequest()
{
    QvEndServiceRequestContext(m_spCurrentRequestContext);
}

// Frees the slot only when the failing context is the one held, so an error on another context
// does not end the current request.
void CSipPublishSvc::RequestContextInError(ISipRequestContext& rRequestContext)
{
    if (&rRequestContext == m_spCurrentRequestContext.Get())
    {
        EndRequest();
    }
}

ISipReqCtxCoreSvc* CSipPublishSvc::GetReqCtxCoreSvcInstance(const CSipPacket&, EDirection)
{
    return nullptr;
}

// Incoming packets are never claimed, which is why GetOwnerInstance asserts when it is called.
ISipCoreSvc::EOwnerConfidenceLevel CSipPublishSvc::GetOwnerConfidenceLevel(const CSipPacket&)
{
    return eCANNOT_HANDLE;
}

void CSipPublishSvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    QvAssert(false);
    rpOwner = nullptr;
}

// With the manager gone, SendPublish and GetRequestContext refuse new work until SetManager is
// called again. The timer is stopped first, so no countdown outlives the publication state it
// belongs to.
QvResult CSipPublishSvc::ClearCoreSvc()
{
    StopTimer(g_uPUBLISH_TIMER);
    m_uExpiration = 0;
    m_pMgr = nullptr;
    EndRequest();
    return resS_OK;
}

QvResult CSipPublishSvc::UpdatePacket(ISipRequestContext&, CSipPacket&)
{
    return resS_OK;
}

QvResult CSipPublishSvc::OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    QvAssert(&rContext == m_spCurrentRequestContext.Get());
    // Any result other than resS_OK counts as a failure here, other success codes included.
    return rContext.SendPacketThroughTransaction(rPacket) != resS_OK ? resFE_FAIL : resS_OK;
}

void CSipPublishSvc::OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket,
                                      CSipCoreEventList& rEvents)
{
    if (!rPacket.IsResponse())
    {
        QvTrace2(0, TRACE_NODE, "CSipPublishSvc(%p)::OnPacketReceived-we should not receive a request",
                 static_cast<void*>(this));
        return;
    }
    QvAssert(&rContext == m_spCurrentRequestContext.Get());
    const unsigned int uCode = rPacket.GetStatusLine()->GetStatusCode();
    // Failure is the starting value, so codes with no branch of their own, such as 404 or 503, are
    // reported through EvFailure.
    EEvent eEvent = eEV_FAILURE;
    if (uCode >= 100 && uCode < 200)
    {
        eEvent = eEV_PROGRESS;
    }
    else if (uCode >= 200 && uCode < 300)
    {
        CString strTag;
        if (SingleEntityTag(rPacket, strTag))
        {
            // The server issues a new tag with each PUBLISH it accepts, so the old one must be
            // replaced or the next SIP-If-Match would fail. This happens on reception, before the
            // manager hears of the success.
            m_strEntityTag = strTag;
            const CSipHeader* pExpires = rPacket.GetHeaderList().Get(eHDR_EXPIRES, nullptr, 1);
            unsigned int uExpires = 0;
            // A missing Expires and one that is not a 32-bit number both lead to the default
            // duration.
            if (pExpires != nullptr && pExpires->GetTokenForm().m_tok1.IsUint32() &&
                QV_SUCCEEDED(pExpires->GetTokenForm().m_tok1.GetUint32(uExpires)))
            {
                m_uExpiration = uExpires;
            }
            else
            {
                QvTrace8(0, TRACE_NODE, "CSipPublishSvc(%p)::OnPacketReceived-no usable Expires: default used",
                         static_cast<void*>(this));
                m_uExpiration = m_uDefaultExpiration;
            }
            eEvent = eEV_SUCCESS;
        }
        else
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipPublishSvc(%p)::OnPacketReceived-there has been a problem while parsing the entity tag "
                     "header.",
                     static_cast<void*>(this));
            eEvent = eEV_PROTOCOL_ERROR;
        }
    }
    else if (uCode == 423)
    {
        eEvent = eEV_TOO_BRIEF;
    }
    else if (uCode == 412)
    {
        eEvent = eEV_CONDITIONAL_FAILED;
    }
    // The event number itself is packed into the pointer, so there is nothing to free, and
    // eEV_PROGRESS travels as a null pointer.
    rEvents.AddEvent(reinterpret_cast<void*>(eEvent), this, false);
}

void CSipPublishSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket)
{
    HandleEvent(rContext, static_cast<EEvent>(reinterpret_cast<uintptr_t>(opqEvent)), &rPacket);
}

// The null response makes HandleEvent update the state and the timer without calling the manager.
void CSipPublishSvc::ClearEvent(ISipRequestContext& rContext, void* opqEvent)
{
    HandleEvent(rContext, static_cast<EEvent>(reinterpret_cast<uintptr_t>(opqEvent)), nullptr);
}

// Shared end of CallEvent and ClearEvent. With a response the manager is told; without one pMgr
// stays null and only the service's own state moves on.
void CSipPublishSvc::HandleEvent(ISipRequestContext& rContext, EEvent eEvent, const CSipPacket* pResponse)
{
    CSharedPtr<ISipClientEventControl> spCtrl;
    if (pResponse != nullptr)
    {
        rContext.QueryIf(&IID_ISipClientEventControl, spCtrl.Receive());
        // There is no manager left to decide what happens next, so the client events are cleared.
        if (m_pMgr == nullptr && spCtrl)
        {
            spCtrl->ClearClientEvents();
        }
    }
    ISipClientEventControl* const pCtrl = spCtrl.Get();
    ISipPublishMgr* pMgr = pResponse != nullptr ? m_pMgr : nullptr;
    if (eEvent == eEV_PROGRESS)
    {
        if (pMgr != nullptr)
        {
            pMgr->EvProgress(this, pCtrl, *pResponse);
        }
    }
    else
    {
        // The slot is freed before the manager is called, so that it can send its next request
        // from inside the callback. Progress keeps the slot because the final response is still to
        // come.
        if (&rContext == m_spCurrentRequestContext.Get())
        {
            EndRequest();
        }
        switch (eEvent)
        {
        case eEV_SUCCESS:
            // A successful modification or refresh ends the old countdown and starts one for the
            // new duration; a removal only ends it.
            if (m_eTypeOfRequest != eINITIAL)
            {
                StopTimer(g_uPUBLISH_TIMER);
            }
            if (m_eTypeOfRequest != eREMOVE)
            {
                StartPublicationTimer();
            }
            if (pMgr != nullptr)
            {
                pMgr->EvSuccess(this, pCtrl, *pResponse);
            }
            break;
        case eEV_PROTOCOL_ERROR:
            if (pMgr != nullptr)
            {
                pMgr->EvProtocolError(this, pCtrl, *pResponse);
            }
            break;
        case eEV_TOO_BRIEF:
            if (pMgr != nullptr)
            {
                pMgr->EvExpiresIntervalTooBrief(this, pCtrl, m_uExpiration, *pResponse);
            }
            break;
        case eEV_CONDITIONAL_FAILED:
            // A 412 says that the server has no publication for this tag, so everything kept about
            // it is dropped. From here on only Publish gets past the check in SendPublish.
            StopTimer(g_uPUBLISH_TIMER);
            m_uExpiration = 0;
            m_strEntityTag = CString();
            m_strEvent = CString();
            if (pMgr != nullptr)
            {
                pMgr->EvConditionalRequestFailed(this, pCtrl, m_uExpiration, *pResponse);
            }
            break;
        // A failure leaves timer, tag and duration alone, so a publication that was already active
        // runs on to its own expiry.
        default:
            if (pMgr != nullptr)
            {
                pMgr->EvFailure(this, pCtrl, *pResponse);
            }
            break;
        }
    }
}

// Splits the granted time in two. With 3600 granted and a threshold of 60, the first timer runs
// 3540000 ms and leads to EvExpiring, then a second one of 60000 ms leads to EvExpired. In 32 bits
// the milliseconds would overflow above 4294967 seconds.
void CSipPublishSvc::StartPublicationTimer()
{
    // 64-bit milliseconds: a long publication is timed as granted.
    const uint64_t ullE = m_uExpiration;
    const uint64_t ullT = m_uExpiringThreshold;
    // A warning needs time in front of it: 60 granted with a threshold of 60 goes to the other
    // branch, one timer of 60000 ms and no EvExpiring.
    if (ullE > ullT && ullT != 0)
    {
        // Kept for the second phase, so that a threshold changed during the wait does not shift
        // the expiry.
        m_uRemainingTime = m_uExpiringThreshold;
        if (QV_FAILED(StartTimer(g_uPUBLISH_TIMER, (ullE - ullT) * 1000u, reinterpret_cast<void*>(ePHASE_EXPIRING),
                                 ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE, "CSipPublishSvc(%p)::StartPublicationTimer-Publication timer not started.",
                     static_cast<const void*>(this));
        }
    }
    else
    {
        m_uRemainingTime = m_uExpiration;
        if (QV_FAILED(StartTimer(g_uPUBLISH_TIMER, ullE * 1000u, reinterpret_cast<void*>(ePHASE_EXPIRED),
                                 ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE, "CSipPublishSvc(%p)::StartPublicationTimer-Publication timer not started.",
                     static_cast<const void*>(this));
        }
    }
}

void CSipPublishSvc::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    // A stopped timer is reported here as well; it is no expiry and must not change the state.
    if (bStopped)
    {
        return;
    }
    QvAssert(uTimerId == g_uPUBLISH_TIMER);
    if (reinterpret_cast<uintptr_t>(pOpaque) == ePHASE_EXPIRING)
    {
        // The second phase starts before the manager is called. The callback may lead to
        // ClearCoreSvc, which stops the timer, and a start placed after it would bring the
        // countdown back. m_uExpiration is still set, so Refresh is accepted from the callback
        // when no request is pending.
        if (QV_FAILED(StartTimer(g_uPUBLISH_TIMER, static_cast<uint64_t>(m_uRemainingTime) * 1000u,
                                 reinterpret_cast<void*>(ePHASE_EXPIRED), ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE, "CSipPublishSvc(%p)::EvTimerServiceMgrAwaken-Publication timer not started.",
                     static_cast<const void*>(this));
        }
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvExpiring(this);
        }
        return;
    }
    QvAssert(reinterpret_cast<uintptr_t>(pOpaque) == ePHASE_EXPIRED);
    // Cleared before the callback, so that inside EvExpired the publication already counts as gone
    // and a new one has to begin with Publish.
    m_uExpiration = 0;
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvExpired(this);
    }
}
