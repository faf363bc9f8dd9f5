/*
 * Negotiates the SIP session timer of a dialog and runs it. Outgoing INVITE and UPDATE requests,
 * and the 2xx responses to them, get their timer headers from the negotiated state, and incoming
 * ones update that same state: interval, minimum, refresher and whether the peer takes part. On
 * the answering side, reading the request settles the values and sending the 2xx starts the
 * timers; on the requesting side the received 2xx does both. An interval that is too short becomes
 * a queued event, which CallEvent later turns into a 422 answer or a call to the manager. When a
 * timer fires the manager is only notified, so refreshing or ending the session is its task.
 */
#include "SipStack/SipUserAgent/CSipSessionTimerSvc.h"

#include <algorithm>
#include <new>
#include <string>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipUserAgent/SipSessionTimerValue.h"
#include "SipStack/SipUserAgent/SipPacketLookup.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipSessionTimerSvc)

namespace
{
// Event identifiers travel through the event list as the opaque pointer and are cast back in
// CallEvent. The value 0 becomes a null pointer, so a null opaque is a valid event here and must
// not be treated as missing.
constexpr uintptr_t uEVENT_422_RECEIVED = 0;
constexpr uintptr_t uEVENT_ANSWER_422 = 1;

using SipPacketLookup::MethodOfCSeq;

// Walks the chain of headers of one type and compares the token of each with the tag. An absent
// header gives a null start and therefore false.
bool ListsOptionTag(const CSipPacket& rPacket, ESipHeaderType eType, const char* pszTag, bool bIgnoreCase)
{
    QvResult res = resS_OK;
    for (const CSipHeader* p = rPacket.GetHeaderList().Get(eType, &res, 0); p != nullptr;
         p = p->InternalGetNextHeader(0))
    {
        const CString& rstr = p->GetTokenForm().m_tok1;
        if (bIgnoreCase ? rstr.CaseInsCmp(pszTag) == 0 : rstr == CString(pszTag))
        {
            return true;
        }
    }
    return false;
}

// The header's value as delta-seconds; false when absent, unparsed or not a 32-bit number.
bool ReadHeaderSeconds(const CSipHeader* pHeader, uint32_t& ruValue)
{
    if (pHeader == nullptr)
    {
        return false;
    }
    const CString& rstr = pHeader->GetTokenForm().m_tok1;
    return QvReadDeltaSeconds(rstr.CStr(), rstr.CStr() + rstr.GetSize(), ruValue);
}

// Takes 64 bits so that the limit is applied before the value is narrowed. Only the upper bound is
// enforced; callers apply the lower bounds themselves.
unsigned int Clamp(uint64_t u)
{
    return static_cast<unsigned int>(std::min<uint64_t>(u, CSipSessionTimerSvc::uMAX_SESSION_EXPIRES_SEC));
}
}  // namespace

QvResult CSipSessionTimerSvc::InitializeCSipSessionTimerSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipSessionTimerSvc, &CSipSessionTimerSvc::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipSessionTimerSvc::InitializeCSipSessionTimerSvc-unable to register to ECOM mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipSessionTimerSvc::FinalizeCSipSessionTimerSvc()
{
    UnregisterECom(&CLSID_CSipSessionTimerSvc);
}

// Allocation does not throw: on exhausted memory the caller gets a null object together with the
// error code.
QvResult CSipSessionTimerSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSipSessionTimerSvc(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

// The peer is presumed to take part until a message shows otherwise, since UpdatePacket would
// leave the timer headers out of the first request if this flag started as false. Thresholds of
// zero select the default delays in CalculateTimerDelay.
CSipSessionTimerSvc::CSipSessionTimerSvc(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_pMgr(nullptr),
      m_eConfiguredRefresher(eNO_PREFERENCE),
      m_eCurrentRefresher(eUNDECIDED),
      m_uSessionExpiresSec(uDEFAULT_SESSION_EXPIRES_SEC),
      m_uMinSESec(uMIN_MIN_SE_SEC),
      m_bSessionTimerInUse(false),
      m_bSendMinSE(false),
      m_bPeerUsesSessionTimer(true),
      m_uRefreshThresholdMs(0),
      m_uExpirationThresholdMs(0),
      m_eMissingBehaviour(eKEEP_TIMER_LOCAL_REFRESHER)
{
}

CSipSessionTimerSvc::~CSipSessionTimerSvc()
{
}

QvResult CSipSessionTimerSvc::InitializeInstance()
{
    // The timers need the core thread, so its global pointer must be set before an instance is
    // created; otherwise initialization fails.
    QvAssert(g_pCoreThread != nullptr);
    if (g_pCoreThread == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    return CEventDriven::Activate(g_pCoreThread);
}

void CSipSessionTimerSvc::UninitializeInstance(bool* pbDeleteThis)
{
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    m_release.OnUninitialize(pbDeleteThis, *this);
}

void CSipSessionTimerSvc::ReleaseInstance()
{
    // The reference dropped here is expected to be the last one; a remaining count trips the
    // assertion.
    const unsigned uNbRef = NonDelegatingReleaseIfRef();
    QvAssert(uNbRef == 0);
}

QvResult CSipSessionTimerSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipSessionTimerSvc))
    {
        *ppInterface = CSharedPtr<ISipSessionTimerSvc>(this).Detach();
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

// ---- Settings ----

QvResult CSipSessionTimerSvc::SetManager(ISipSessionTimerMgr* pMgr)
{
    // A null manager is refused, so the link is cut through ClearCoreSvc and not by setting null
    // here.
    if (pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTimerSvc(%p)::SetManager-manager cannot be NULL", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

// Changes the flags alone: headers follow with the next outgoing INVITE, UPDATE or 2xx, and no
// timer is started or stopped by this call.
void CSipSessionTimerSvc::SetSessionTimerDemanded(bool bInUse, bool bSendMinSE)
{
    m_bSessionTimerInUse = bInUse;
    m_bSendMinSE = bSendMinSE;
}

// Stores the nearest permitted interval and reports an adjustment as a warning, not a failure.
// With a minimum of 120, asking for 60 stores 120 and returns resSW_WARNING.
QvResult CSipSessionTimerSvc::SetSessionExpiresSec(unsigned int uSec)
{
    m_uSessionExpiresSec = Clamp(std::max(uSec, m_uMinSESec));
    return m_uSessionExpiresSec == uSec ? resS_OK : resSW_WARNING;
}

QvResult CSipSessionTimerSvc::SetMinSESec(unsigned int uSec)
{
    m_uMinSESec = Clamp(std::max(uSec, uMIN_MIN_SE_SEC));
    QvResult res = m_uMinSESec == uSec ? resS_OK : resSW_WARNING;
    // The interval must not lie below the minimum, so it is pulled up with it. With an interval of
    // 1800, a minimum of 2000 raises both to 2000 and returns a warning even though the minimum
    // itself was accepted as given.
    if (m_uSessionExpiresSec < m_uMinSESec)
    {
        m_uSessionExpiresSec = m_uMinSESec;
        res = resSW_WARNING;
    }
    return res;
}

// Both thresholds count back from the end of the interval, so the refresh threshold must be the
// larger one for the refresh to come first. With 600 and 60 on an interval of 1800 seconds, the
// refresh fires after 1200 seconds and the expiration after 1740. New values apply the next time
// the timers are started.
QvResult CSipSessionTimerSvc::SetExpirationThresholds(unsigned int uRefreshSec, unsigned int uExpirationSec)
{
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTimerSvc(%p)::SetExpirationThresholds-manager is NULL.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (uRefreshSec <= uExpirationSec)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Widening before the multiplication keeps large second counts from overflowing 32 bits.
    m_uRefreshThresholdMs = static_cast<uint64_t>(uRefreshSec) * 1000;
    m_uExpirationThresholdMs = static_cast<uint64_t>(uExpirationSec) * 1000;
    return resS_OK;
}

// Restores the negotiated values and settings to their defaults. The manager, the thresholds, the
// behaviour for a missing header and timers already running are left as they are.
void CSipSessionTimerSvc::Reset()
{
    m_uSessionExpiresSec = uDEFAULT_SESSION_EXPIRES_SEC;
    m_eConfiguredRefresher = eNO_PREFERENCE;
    m_eCurrentRefresher = eUNDECIDED;
    m_uMinSESec = uMIN_MIN_SE_SEC;
    m_bPeerUsesSessionTimer = true;
    m_bSessionTimerInUse = false;
    m_bSendMinSE = false;
}

// Restarts the running interval without a new negotiation. It is refused unless the local side is
// the refresher, so a remote or still undecided refresher gives resFE_UNEXPECTED.
QvResult CSipSessionTimerSvc::ResetSessionTimer()
{
    if (m_pMgr == nullptr || !m_bSessionTimerInUse)
    {
        return resFE_INVALID_STATE;
    }
    if (m_eCurrentRefresher != eREFRESHER_LOCAL)
    {
        return resFE_UNEXPECTED;
    }
    ResetExpirationTimers(m_uSessionExpiresSec);
    return resS_OK;
}

// ---- Core service ----

ISipReqCtxCoreSvc* CSipSessionTimerSvc::GetReqCtxCoreSvcInstance(const CSipPacket&, ISipCoreSvc::EDirection)
{
    // The context takes the request context's reference.
    return static_cast<CSipReqCtxCoreSvc*>(this);
}

void CSipSessionTimerSvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    // This service does not act as the owner of a packet, so a call here is a programming error;
    // the output is still set to null so that it is defined.
    QvAssert(false);
    rpOwner = nullptr;
}

QvResult CSipSessionTimerSvc::ClearCoreSvc()
{
    // Once the manager is gone, a timer that still fires ends quietly in EvTimerServiceMgrAwaken,
    // and a received 422 is passed on to the next event handler.
    m_pMgr = nullptr;
    return resS_OK;
}

// ---- Headers ----

void CSipSessionTimerSvc::AddOptionTag(CHeaderList& rHeaders, ESipHeaderType eType)
{
    QvResult res = resS_OK;
    // The tag may already be in the list, for instance from the application's own headers;
    // returning here avoids listing it twice.
    for (const CSipHeader* p = rHeaders.Get(eType, &res, 0); p != nullptr; p = p->InternalGetNextHeader(0))
    {
        if (p->GetTokenForm().m_tok1.CaseInsCmp("timer") == 0)
        {
            return;
        }
    }
    CSipHeader* pHeader = new (std::nothrow) CSipHeader(eType);
    if (pHeader != nullptr)
    {
        pHeader->GetTokenForm().m_tok1 = "timer";
        rHeaders.Insert(pHeader, CHeaderList::eINSERT_AFTER, false);
    }
}

// A null refresher leaves the parameter out, which leaves the choice to the peer. The header
// replaces those of its type, so a value already in the packet does not end up beside the
// negotiated one. If memory runs out the packet goes without the header.
void CSipSessionTimerSvc::SetSessionExpiresHeader(CHeaderList& rHeaders, const char* pszRefresher) const
{
    CSipHeader* pHeader = new (std::nothrow) CSipHeader(eHDR_SESSION_EXPIRES);
    if (pHeader == nullptr)
    {
        return;
    }
    pHeader->GetTokenForm().m_tok1 = std::to_string(m_uSessionExpiresSec).c_str();
    if (pszRefresher != nullptr)
    {
        // Only exhausted memory fails here; as above, the header then goes without it.
        static_cast<void>(pHeader->SetParam("refresher", CString(pszRefresher)));
    }
    rHeaders.ReplaceHeaderTypeWith(pHeader);
}

// Serves both outgoing requests and the 422 answer, where it tells the peer the smallest interval
// it may retry with.
void CSipSessionTimerSvc::SetMinSEHeader(CHeaderList& rHeaders) const
{
    CSipHeader* pHeader = new (std::nothrow) CSipHeader(eHDR_MIN_SE);
    if (pHeader == nullptr)
    {
        return;
    }
    pHeader->GetTokenForm().m_tok1 = std::to_string(m_uMinSESec).c_str();
    rHeaders.ReplaceHeaderTypeWith(pHeader);
}

// ---- Outgoing ----

QvResult CSipSessionTimerSvc::UpdatePacket(ISipRequestContext&, CSipPacket& rPacket)
{
    CHeaderList& rHeaders = rPacket.GetHeaderList();
    if (rPacket.IsRequest())
    {
        const ESipMethod eMethod = rPacket.GetRequestLine()->GetMethod();
        // An ACK takes no part in the negotiation and is left untouched.
        if (eMethod == eSIP_METHOD_ACK)
        {
            return resS_OK;
        }
        AddOptionTag(rHeaders, eHDR_SUPPORTED);
        if (eMethod == eSIP_METHOD_INVITE || eMethod == eSIP_METHOD_UPDATE)
        {
            // A peer found not to use the timer gets only the Supported tag, without interval or
            // minimum.
            if (m_bPeerUsesSessionTimer)
            {
                if (m_bSendMinSE)
                {
                    SetMinSEHeader(rHeaders);
                }
                if (m_bSessionTimerInUse)
                {
                    // A refresher already negotiated wins over the configured preference. Both
                    // enumerations must keep the same numbering, because 1 is written as uac and 2
                    // as uas whichever of them supplied it; other values leave the parameter out.
                    const unsigned uRefresher = m_eCurrentRefresher != eUNDECIDED
                                                    ? static_cast<unsigned>(m_eCurrentRefresher)
                                                    : static_cast<unsigned>(m_eConfiguredRefresher);
                    SetSessionExpiresHeader(rHeaders, uRefresher == 1 ? "uac" : uRefresher == 2 ? "uas" : nullptr);
                }
            }
        }
        else if (eMethod == eSIP_METHOD_BYE)
        {
            // The session ends with the BYE itself, so the timers stop as it is sent, without
            // waiting for the response.
            StopTimers();
        }
        return resS_OK;
    }
    if (!rPacket.IsResponse() || rPacket.GetStatusLine()->GetStatusCode() / 100 != 2)
    {
        return resS_OK;
    }
    // A response has no method in its start line, so the CSeq header tells which request it
    // answers.
    const ESipMethod eMethod = MethodOfCSeq(rPacket);
    if (eMethod != eSIP_METHOD_INVITE && eMethod != eSIP_METHOD_UPDATE)
    {
        return resS_OK;
    }
    AddOptionTag(rHeaders, eHDR_SUPPORTED);
    if (!m_bSessionTimerInUse)
    {
        return resS_OK;
    }
    if (m_bPeerUsesSessionTimer)
    {
        // The peer is told that the extension is required only when it has to do the refreshing.
        if (m_eCurrentRefresher == eREFRESHER_REMOTE)
        {
            AddOptionTag(rHeaders, eHDR_REQUIRE);
        }
        // In a response the local side is the server, so the local refresher is written as uas
        // here, whereas a request writes it as uac.
        SetSessionExpiresHeader(rHeaders, m_eCurrentRefresher == eREFRESHER_LOCAL ? "uas" : "uac");
    }
    // The answering side starts its interval when the 2xx goes out. This also runs for a peer
    // without the timer; ResetExpirationTimers then decides from the configured behaviour whether
    // any timer is started.
    ResetExpirationTimers(m_uSessionExpiresSec);
    return resS_OK;
}

// ---- Incoming ----

void CSipSessionTimerSvc::OnPacketReceived(ISipRequestContext&, const CSipPacket& rPacket, CSipCoreEventList& rEvents)
{
    if (rPacket.IsRequest())
    {
        OnRequestReceived(rPacket, rEvents);
    }
    else if (rPacket.IsResponse())
    {
        OnResponseReceived(rPacket, rEvents);
    }
    else
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipSessionTimerSvc(%p)::OnPacketReceived-Incoming packet is neither a request nor a response",
                 static_cast<void*>(this));
        QvAssert(false);
    }
}

void CSipSessionTimerSvc::OnRequestReceived(const CSipPacket& rRequest, CSipCoreEventList& rEvents)
{
    const ESipMethod eMethod = rRequest.GetRequestLine()->GetMethod();
    if (eMethod == eSIP_METHOD_BYE)
    {
        StopTimers();
        return;
    }
    if (eMethod != eSIP_METHOD_INVITE && eMethod != eSIP_METHOD_UPDATE)
    {
        return;
    }
    // Work is done on copies, so a malformed Session-Expires leaves the stored interval, minimum
    // and refresher unchanged. For example, with interval 1800 and minimum 90, a request with
    // Min-SE 120 and Session-Expires 600 gives a minimum of 120, keeps 1800 after the Min-SE step,
    // then lowers the interval to 600.
    uint64_t uS = m_uSessionExpiresSec;
    uint64_t uM = m_uMinSESec;
    ECurrentRefresher eR = m_eCurrentRefresher;
    const bool bPeerSupports = ListsOptionTag(rRequest, eHDR_SUPPORTED, "timer", false);
    QvResult res = resS_OK;
    uint32_t uValue = 0;
    const CSipHeader* pMinSE = rRequest.GetHeaderList().Get(eHDR_MIN_SE, &res, 1);
    // An unreadable Min-SE is traced and otherwise treated as absent; it does not stop the
    // processing of the request.
    const bool bHasMinSE = pMinSE != nullptr && QV_SUCCEEDED(res) && ReadHeaderSeconds(pMinSE, uValue);
    if (pMinSE != nullptr && !bHasMinSE)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTimerSvc(%p)::OnRequestReceived-Invalid Min-SE in incoming request.",
                 static_cast<void*>(this));
    }
    if (bHasMinSE)
    {
        // The peer's minimum can raise the local one but not lower it, and the interval is lifted
        // along with it before Session-Expires is applied.
        uM = std::max<uint64_t>(uM, Clamp(uValue));
        uS = std::max<uint64_t>(uS, Clamp(uValue));
    }
    bool bValidSessionExpires = false;
    bool bStop = false;
    res = resS_OK;
    const CSipHeader* pSessionExpires = rRequest.GetHeaderList().Get(eHDR_SESSION_EXPIRES, &res, 1);
    if (pSessionExpires != nullptr)
    {
        const CToken* pRefresher = QV_SUCCEEDED(res) ? pSessionExpires->GetParam("refresher", nullptr) : nullptr;
        if (pRefresher == nullptr)
        {
            // Without the parameter the refresher normally keeps its former value, and one still
            // undecided is settled further down. A peer known not to use the timer cannot be
            // relied on to refresh, so the local side takes it.
            if (!m_bPeerUsesSessionTimer && m_bSessionTimerInUse && eR == eUNDECIDED)
            {
                eR = eREFRESHER_LOCAL;
            }
        }
        else if (pRefresher->CaseInsCmp("uac") == 0)
        {
            // The sender of the request is the client, so uac means the peer and uas means the
            // local side.
            eR = eREFRESHER_REMOTE;
        }
        else if (pRefresher->CaseInsCmp("uas") == 0)
        {
            eR = eREFRESHER_LOCAL;
        }
        else
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipSessionTimerSvc(%p)::OnRequestReceived-Invalid refresher parameter in incoming packet.",
                     static_cast<void*>(this));
            bStop = true;
        }
        if (!bStop)
        {
            if (QV_SUCCEEDED(res) && ReadHeaderSeconds(pSessionExpires, uValue))
            {
                bValidSessionExpires = true;
                // The request can shorten the interval but not lengthen it.
                uS = std::min<uint64_t>(uS, Clamp(uValue));
            }
            else
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipSessionTimerSvc(%p)::OnRequestReceived-Invalid Session-Expires in incoming request.",
                         static_cast<void*>(this));
                bStop = true;
            }
        }
    }
    // One of the three signs is enough. This is stored before the early return, so it is updated
    // even when Session-Expires is malformed.
    m_bPeerUsesSessionTimer = bPeerSupports || bValidSessionExpires || bHasMinSE;
    if (bStop)
    {
        return;
    }
    if (bValidSessionExpires)
    {
        // A valid Session-Expires from the peer turns the timer on even if the local side did not
        // demand it.
        m_bSessionTimerInUse = true;
    }
    if (bHasMinSE)
    {
        m_bSendMinSE = true;
    }
    m_eCurrentRefresher = eR;
    m_uMinSESec = static_cast<unsigned int>(uM);
    if (!m_bSessionTimerInUse)
    {
        return;
    }
    if (m_eCurrentRefresher == eUNDECIDED)
    {
        // The configured preference counts only if the peer takes part; otherwise the local side
        // must refresh, since nobody else would.
        m_eCurrentRefresher = m_eConfiguredRefresher != eNO_PREFERENCE && m_bPeerUsesSessionTimer
                                  ? static_cast<ECurrentRefresher>(m_eConfiguredRefresher)
                                  : eREFRESHER_LOCAL;
    }
    // A peer that supports the timer is asked to retry through a 422, and the stored interval
    // stays as it was. One that does not could make no use of that answer, so the interval is
    // raised instead: 60 against a minimum of 120 becomes 120.
    if (uS >= m_uMinSESec)
    {
        m_uSessionExpiresSec = static_cast<unsigned int>(uS);
    }
    else if (bPeerSupports)
    {
        rEvents.AddEvent(reinterpret_cast<void*>(uEVENT_ANSWER_422), this, false);
    }
    else
    {
        m_uSessionExpiresSec = m_uMinSESec;
    }
}

void CSipSessionTimerSvc::OnResponseReceived(const CSipPacket& rResponse, CSipCoreEventList& rEvents)
{
    const unsigned uCode = rResponse.GetStatusLine()->GetStatusCode();
    QvResult res = resS_OK;
    uint32_t uValue = 0;
    if (uCode == 422)
    {
        const CSipHeader* pMinSE = rResponse.GetHeaderList().Get(eHDR_MIN_SE, &res, 1);
        if (pMinSE == nullptr || QV_FAILED(res) || !ReadHeaderSeconds(pMinSE, uValue))
        {
            QvTrace2(
                0, TRACE_NODE,
                "CSipSessionTimerSvc(%p)::OnResponseReceived-Invalid or missing Min-SE header in incoming 422 response",
                static_cast<void*>(this));
            return;
        }
        const unsigned int uMin = Clamp(uValue);
        // Only a larger minimum changes anything. With minimum 90 and interval 100, a 422 carrying
        // Min-SE 120 raises both to 120.
        if (uMin > m_uMinSESec)
        {
            m_uMinSESec = uMin;
            m_uSessionExpiresSec = std::max(m_uSessionExpiresSec, uMin);
        }
        // With these flags set, the next INVITE or UPDATE carries the new Min-SE, which the
        // repeated request needs.
        m_bSendMinSE = true;
        m_bPeerUsesSessionTimer = true;
        rEvents.AddEvent(reinterpret_cast<void*>(uEVENT_422_RECEIVED), this, false);
        return;
    }
    if (uCode / 100 != 2)
    {
        return;
    }
    const ESipMethod eMethod = MethodOfCSeq(rResponse);
    if (eMethod != eSIP_METHOD_INVITE && eMethod != eSIP_METHOD_UPDATE)
    {
        return;
    }
    const CSipHeader* pSessionExpires = rResponse.GetHeaderList().Get(eHDR_SESSION_EXPIRES, &res, 1);
    if (pSessionExpires == nullptr || QV_FAILED(res))
    {
        // A 2xx without a usable Session-Expires means that the peer does not take part. Depending
        // on the configured behaviour, the local side then keeps the session refreshed alone or
        // the timers are stopped.
        m_bPeerUsesSessionTimer = false;
        if (!m_bSessionTimerInUse)
        {
            return;
        }
        if (m_eMissingBehaviour == eKEEP_TIMER_LOCAL_REFRESHER)
        {
            // The refresher must be set before the timers are reset, because ResetExpirationTimers
            // reads it to decide whether the refresh timer runs.
            m_eCurrentRefresher = eREFRESHER_LOCAL;
            m_uSessionExpiresSec = std::max(m_uSessionExpiresSec, uMIN_MIN_SE_SEC);
            ResetExpirationTimers(m_uSessionExpiresSec);
        }
        else
        {
            StopTimers();
        }
        return;
    }
    ECurrentRefresher eR = m_eCurrentRefresher;
    const CToken* pRefresher = pSessionExpires->GetParam("refresher", nullptr);
    // This answers a local request, so uac is the local side, the reverse of an incoming request.
    // A missing parameter is also taken as local.
    if (pRefresher == nullptr || pRefresher->CaseInsCmp("uac") == 0)
    {
        eR = eREFRESHER_LOCAL;
    }
    else if (pRefresher->CaseInsCmp("uas") == 0)
    {
        eR = eREFRESHER_REMOTE;
    }
    else
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipSessionTimerSvc(%p)::OnResponseReceived-Missing refresher parameter in incoming response",
                 static_cast<void*>(this));
        m_bPeerUsesSessionTimer = false;
        return;
    }
    if (!ReadHeaderSeconds(pSessionExpires, uValue))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipSessionTimerSvc(%p)::OnResponseReceived-Session-Expires in incoming response is not a number",
                 static_cast<void*>(this));
        // With an unreadable number the local interval stays in force. Since the peer now counts
        // as not taking part, the reset starts timers only if the configured behaviour is to keep
        // them, and otherwise just stops them.
        m_bPeerUsesSessionTimer = false;
        m_uSessionExpiresSec = std::max(m_uSessionExpiresSec, uMIN_MIN_SE_SEC);
        m_eCurrentRefresher = eR;
        ResetExpirationTimers(m_uSessionExpiresSec);
        return;
    }
    // The peer may shorten the offered interval but not lengthen it, nor go below a Min-SE that
    // was sent. After offering 1800 with a minimum of 120, both 2400 and 60 are rejected. The
    // upper check needs the timer in use, as otherwise no interval was offered.
    if ((m_bSessionTimerInUse && uValue > m_uSessionExpiresSec) || (m_bSendMinSE && uValue < m_uMinSESec))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipSessionTimerSvc(%p)::OnResponseReceived-Invalid session-timer value in incoming response",
                 static_cast<void*>(this));
        m_bPeerUsesSessionTimer = false;
        return;
    }
    m_bPeerUsesSessionTimer = true;
    m_bSessionTimerInUse = true;
    m_uSessionExpiresSec = std::max(Clamp(uValue), uMIN_MIN_SE_SEC);
    m_eCurrentRefresher = eR;
    ResetExpirationTimers(m_uSessionExpiresSec);
}

void CSipSessionTimerSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket)
{
    const uintptr_t uEvent = reinterpret_cast<uintptr_t>(opqEvent);
    if (uEvent == uEVENT_422_RECEIVED)
    {
        CSharedPtr<ISipClientEventControl> spControl;
        if (QV_FAILED(rContext.QueryIf(&IID_ISipClientEventControl, spControl.Receive())) || !spControl)
        {
            return;
        }
        if (m_pMgr != nullptr)
        {
            // The manager receives the event control and with it the decision on how processing
            // goes on. Without a manager the next event is called directly, so that the response
            // does not get stuck here.
            m_pMgr->EvSessionIntervalTooShortRecv(this, spControl.Get(), rPacket);
        }
        else
        {
            spControl->CallNextClientEvent();
        }
        return;
    }
    QvAssert(uEvent == uEVENT_ANSWER_422);
    if (uEvent != uEVENT_ANSWER_422)
    {
        return;
    }
    // The headers are optional: if the list cannot be allocated, the 422 is still sent without
    // them.
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    if (pHeaders != nullptr)
    {
        SetMinSEHeader(*pHeaders);
        AddOptionTag(*pHeaders, eHDR_SUPPORTED);
    }
    CSharedPtr<ISipServerEventControl> spControl;
    if (QV_FAILED(rContext.QueryIf(&IID_ISipServerEventControl, spControl.Receive())) || !spControl)
    {
        // The list is freed here because SendResponse was not reached; after that call this method
        // no longer deletes it.
        delete pHeaders;
        return;
    }
    if (QV_FAILED(spControl->SendResponse(422, "Session Interval Too Small", pHeaders, nullptr)))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTimerSvc(%p)::CallEvent-unable to answer 422", static_cast<void*>(this));
    }
    spControl.Reset(nullptr);
    // The request has been answered, so the events still queued for it are dropped before the
    // manager is told.
    rContext.ClearEvents();
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvSessionIntervalTooShortSent(this, rContext.GetOpaque(), rPacket);
    }
}

// ---- Timers ----

void CSipSessionTimerSvc::StopTimers()
{
    StopTimer(uTIMER_REFRESH);
    StopTimer(uTIMER_EXPIRATION);
}

// Returns the delay from the start of the interval. A configured threshold is subtracted from the
// end, and one as long as the interval or longer gives 0, so the timer fires at once. Without a
// threshold the refresher uses half the interval, 900 seconds out of 1800.
uint64_t CSipSessionTimerSvc::CalculateTimerDelay(uint64_t uIntervalMs, uint64_t uThresholdMs, bool bRefresher)
{
    if (uThresholdMs != 0)
    {
        return uThresholdMs < uIntervalMs ? uIntervalMs - uThresholdMs : 0;
    }
    if (bRefresher)
    {
        return uIntervalMs / 2;
    }
    // Expiration comes before the true end by a third of the interval or 32 seconds, whichever is
    // less. 90 seconds gives 60, and 1800 gives 1768. The two formulas meet at 96 seconds, where
    // both yield 64, so the delay does not jump.
    return uIntervalMs <= 95999 ? (2 * uIntervalMs) / 3 : uIntervalMs - 32000;
}

void CSipSessionTimerSvc::ResetExpirationTimers(unsigned int uSec)
{
    // Stopping both first restarts the count from now and removes an old refresh timer when the
    // role has moved to the peer.
    StopTimers();
    if (uSec == 0 || (!m_bPeerUsesSessionTimer && m_eMissingBehaviour != eKEEP_TIMER_LOCAL_REFRESHER))
    {
        return;
    }
    const uint64_t uIntervalMs = static_cast<uint64_t>(Clamp(uSec)) * 1000;
    // Only the refresher needs the refresh timer; the expiration timer below runs on both sides,
    // so that a refresh that fails to come is noticed.
    if (m_eCurrentRefresher == eREFRESHER_LOCAL)
    {
        if (QV_FAILED(StartTimer(uTIMER_REFRESH, CalculateTimerDelay(uIntervalMs, m_uRefreshThresholdMs, true), nullptr,
                                 ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE, "CSipSessionTimerSvc(%p)::ResetExpirationTimers-Timer uTIMER_REFRESH not started.",
                     static_cast<const void*>(this));
        }
    }
    if (QV_FAILED(StartTimer(uTIMER_EXPIRATION, CalculateTimerDelay(uIntervalMs, m_uExpirationThresholdMs, false),
                             nullptr, ITimerService::ePERIODICITY_ONCE)))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTimerSvc(%p)::ResetExpirationTimers-Timer uTIMER_EXPIRATION not started.",
                 static_cast<const void*>(this));
    }
}

void CSipSessionTimerSvc::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    // Timers of other identifiers belong to the base class and are passed on unchanged.
    if (uTimerId != uTIMER_REFRESH && uTimerId != uTIMER_EXPIRATION)
    {
        CEventDriven::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
        return;
    }
    // Stopping a timer also leads here; that is no expiry, so the manager hears nothing.
    if (bStopped)
    {
        return;
    }
    // Checked again because the state may have changed since the timer was started: a rejected 2xx
    // marks the peer as not taking part without stopping the timers.
    if (!m_bPeerUsesSessionTimer && m_eMissingBehaviour != eKEEP_TIMER_LOCAL_REFRESHER)
    {
        StopTimer(uTimerId);
        return;
    }
    if (m_pMgr == nullptr)
    {
        return;
    }
    if (uTimerId == uTIMER_REFRESH)
    {
        // The timer fires once, so the next refresh is scheduled only when a new exchange or
        // ResetSessionTimer restarts the interval.
        m_pMgr->EvSessionMustRefresh(this);
    }
    else
    {
        m_pMgr->EvSessionExpired(this);
    }
}
