/*
 * Resolves SIP request glare: after a 491 response it waits a random time and then tells the
 * manager that a retry is possible. OnPacketReceived starts the wait and, together with
 * UpdatePacket, notes whether another request passed in either direction meanwhile;
 * EvTimerServiceMgrAwaken ends the wait and reports. m_eRetryState links these steps, and the
 * first packet received settles the Call-ID role that selects the delay range. The core thread has
 * to exist before an instance is initialized.
 */
#include "SipStack/SipUserAgent/CSipGlareSvc.h"

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipUserAgent/CSipUaRandom.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipGlareSvc)

namespace
{
// ACK is left out because it completes an earlier INVITE and starts no transaction of its own.
bool IsRequestOtherThanAck(const CSipPacket& rPacket)
{
    return rPacket.IsRequest() && rPacket.GetRequestLine()->GetMethod() != eSIP_METHOD_ACK;
}
}  // namespace

QvResult CSipGlareSvc::InitializeCSipGlareSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipGlareSvc, &CSipGlareSvc::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE, "CSipGlareSvc::InitializeCSipGlareSvc-unable to register to ECOM mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipGlareSvc::FinalizeCSipGlareSvc()
{
    UnregisterECom(&CLSID_CSipGlareSvc);
}

QvResult CSipGlareSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipGlareSvc>(pOuter, ppCreated, TRACE_NODE, "CSipGlareSvc");
}

CSipGlareSvc::CSipGlareSvc(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter), m_eCallIdState(eCALL_ID_UNDECIDED), m_eRetryState(eIDLE), m_pMgr(nullptr)
{
}

CSipGlareSvc::~CSipGlareSvc()
{
}

QvResult CSipGlareSvc::InitializeInstance()
{
    QvAssert(g_pCoreThread != nullptr);
    if (g_pCoreThread == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    return CEventDriven::Activate(g_pCoreThread);
}

// The last outer reference: the timer service lets go on the core thread before the delete.
void CSipGlareSvc::UninitializeInstance(bool* pbDeleteThis)
{
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    m_release.OnUninitialize(pbDeleteThis, *this);
}

void CSipGlareSvc::ReleaseInstance()
{
    // This is expected to be the last reference; any other count means that someone still holds
    // the service.
    const unsigned uNbRef = NonDelegatingReleaseIfRef();
    QvAssert(uNbRef == 0);
}

QvResult CSipGlareSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipGlareSvc))
    {
        *ppInterface = CSharedPtr<ISipGlareSvc>(this).Detach();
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

QvResult CSipGlareSvc::SetManager(ISipGlareMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipGlareSvc(%p)::SetManager-manager cannot be NULL", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

ISipReqCtxCoreSvc* CSipGlareSvc::GetReqCtxCoreSvcInstance(const CSipPacket&, ISipCoreSvc::EDirection)
{
    // Without a manager nobody could be told about a retry, so the service stays out of the
    // request.
    if (m_pMgr == nullptr)
    {
        return nullptr;
    }
    // The context takes the request context's reference.
    return static_cast<CSipReqCtxCoreSvc*>(this);
}

ISipCoreSvc::EOwnerConfidenceLevel CSipGlareSvc::GetOwnerConfidenceLevel(const CSipPacket&)
{
    return eCANNOT_HANDLE;
}

void CSipGlareSvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    // Not expected to be called, since GetOwnerConfidenceLevel refuses every packet.
    QvAssert(false);
    rpOwner = nullptr;
}

QvResult CSipGlareSvc::ClearCoreSvc()
{
    m_pMgr = nullptr;
    return resS_OK;
}

void CSipGlareSvc::OnPacketReceived(ISipRequestContext&, const CSipPacket& rPacket, CSipCoreEventList&)
{
    // Decided once, by the first packet seen here, and kept for later 491 responses.
    if (m_eCallIdState == eCALL_ID_UNDECIDED)
    {
        // A response first means we sent the dialog's first request.
        m_eCallIdState = rPacket.IsResponse() ? eCALL_ID_OWNER : eNOT_CALL_ID_OWNER;
    }
    // During a wait, a further 491 neither restarts nor lengthens the timer; only a crossing
    // request is noted.
    if (m_eRetryState == eWAITING)
    {
        if (IsRequestOtherThanAck(rPacket))
        {
            m_eRetryState = eWAITING_REQUEST_CROSSED;
        }
        return;
    }
    if (m_eRetryState != eIDLE || !rPacket.IsResponse() || rPacket.GetStatusLine()->GetStatusCode() != 491)
    {
        return;
    }
    uint64_t uWaitMs = 0;
    if (m_eCallIdState == eCALL_ID_OWNER)
    {
        // The remainder is 0 to 189, so the Call-ID owner waits 2100 to 3990 ms in steps of 10; a
        // remainder of 50 gives 2600 ms. The other side waits 0 to 1990 ms, so the ranges do not
        // overlap and the two ends do not retry at the same moment.
        uWaitMs = static_cast<uint64_t>(CSipUaRandom::Next31() % 190) * 10 + 2100;
    }
    else
    {
        QvAssert(m_eCallIdState == eNOT_CALL_ID_OWNER);
        uWaitMs = static_cast<uint64_t>(CSipUaRandom::Next31() % 200) * 10;
    }
    QvTrace4(0, TRACE_NODE, "CSipGlareSvc(%p)::OnPacketReceived-491 received, retry in %u ms", static_cast<void*>(this),
             static_cast<unsigned>(uWaitMs));
    m_eRetryState = eWAITING;
    if (QV_FAILED(StartTimer(uTIMER_WAIT, uWaitMs, nullptr, ITimerService::ePERIODICITY_ONCE)))
    {
        QvTrace2(0, TRACE_NODE, "CSipGlareSvc(%p)::OnPacketReceived-unable to start the timer",
                 static_cast<void*>(this));
        // Back to idle, or later 491 responses would be ignored while waiting for a timer that
        // never started.
        m_eRetryState = eIDLE;
    }
}

QvResult CSipGlareSvc::UpdatePacket(ISipRequestContext&, CSipPacket& rPacket)
{
    // Requests sent from this side during the wait count as crossing too, just like received ones.
    if (m_eRetryState == eWAITING && IsRequestOtherThanAck(rPacket))
    {
        m_eRetryState = eWAITING_REQUEST_CROSSED;
    }
    return resS_OK;
}

void CSipGlareSvc::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    if (uTimerId != uTIMER_WAIT)
    {
        CEventDriven::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
        return;
    }
    if (bStopped || m_eRetryState == eIDLE)
    {
        return;
    }
    // Read before the state is reset, since the reset wipes out the crossing mark.
    const bool bCrossed = m_eRetryState == eWAITING_REQUEST_CROSSED;
    // Reset before the callback, so a retry sent from inside EvReadyToRetry finds the service idle
    // and is not taken for a crossing request.
    m_eRetryState = eIDLE;
    // ClearCoreSvc may have removed the manager during the wait; the wait then ends without a
    // report.
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvReadyToRetry(this, bCrossed);
    }
}
