/*
 * Lets a manager alter a request context's packet, either during the call or later. UpdatePacket
 * takes a reference to the context and reports the packet to the manager. A synchronous answer is
 * settled before it returns, while an asynchronous one leaves the context held until
 * PacketAsynchronouslyUpdated takes it out and resumes it. The vector of held contexts and the
 * counter change together, one entry for each pending update. Until SetManager has been called,
 * packets pass unchanged.
 */
#include "SipStack/SipCoreSvc/CSipCoreOutputControllingSvc.h"

#include <algorithm>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"
#include "SipStack/SipParser/CSipPacket.h"

#define TRACE_NODE (&g_stSipStackSipCoreSvc)

QvResult CSipCoreOutputControllingSvc::InitializeCSipCoreOutputControllingSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipCoreOutputControllingSvc, &CSipCoreOutputControllingSvc::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipCoreOutputControllingSvc::InitializeCSipCoreOutputControllingSvc-unable to register to ECOM "
                 "mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipCoreOutputControllingSvc::FinalizeCSipCoreOutputControllingSvc()
{
    UnregisterECom(&CLSID_CSipCoreOutputControllingSvc);
}

QvResult CSipCoreOutputControllingSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipCoreOutputControllingSvc>(pOuter, ppCreated, TRACE_NODE,
                                                                  "CSipCoreOutputControllingSvc");
}

CSipCoreOutputControllingSvc::CSipCoreOutputControllingSvc(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter), m_pMgr(nullptr), m_uNumberOfActiveUpdate(0)
{
}

// Every asynchronous update must have been answered before the service is destroyed.
CSipCoreOutputControllingSvc::~CSipCoreOutputControllingSvc()
{
    QvAssert(m_uNumberOfActiveUpdate == 0);
}

QvResult CSipCoreOutputControllingSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipCoreOutputControllingSvc))
    {
        *ppInterface = CSharedPtr<ISipCoreOutputControllingSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipConnectionSvc))
    {
        *ppInterface = CSharedPtr<ISipConnectionSvc>(this).Detach();
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

// Null is refused, so a manager can be replaced but not taken away. Only the plain pointer is
// kept, so the manager must stay alive for as long as packets may be reported to it.
QvResult CSipCoreOutputControllingSvc::SetManager(ISipCoreOutputControllingMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipCoreOutputControllingSvc(%p)::SetManager-manager cannot be NULL",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

ISipReqCtxConnectionSvc* CSipCoreOutputControllingSvc::GetReqCtxConnectionSvcInstance(const CSipPacket&,
                                                                                      ISipConnectionSvc::EDirection)
{
    // The request context's reference, dropped by ReleaseReqCtxConnectionSvcInstance.
    return static_cast<CSipReqCtxConnectionSvc*>(CSharedPtr<CSipCoreOutputControllingSvc>(this).Detach());
}

QvResult CSipCoreOutputControllingSvc::UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    if (m_pMgr == nullptr)
    {
        QvTrace8(0, TRACE_NODE, "CSipCoreOutputControllingSvc(%p)::UpdatePacket-there is no manager for this service.",
                 static_cast<void*>(this));
        return resS_OK;
    }
    // Recorded before the manager is called, so that an answer given from inside EvUpdatePacket
    // already finds the context. The reference also keeps the context alive while an asynchronous
    // answer is pending.
    m_vecspHeld.emplace_back(&rContext);
    ++m_uNumberOfActiveUpdate;
    ISipCoreOutputControllingMgr::EUpdatingSynchronization eSynchronization =
        ISipCoreOutputControllingMgr::eSYNCHRONOUS;
    // Starts as a failure, so a manager that answers synchronously must set a result for the
    // update to succeed.
    int nResult = static_cast<int>(resFE_FAIL);
    QvTrace4(0, TRACE_NODE, "CSipCoreOutputControllingSvc(%p)::UpdatePacket-Reporting EvUpdatePacket",
             static_cast<void*>(this));
    m_pMgr->EvUpdatePacket(this, rContext.GetOpaque(), static_cast<void*>(&rContext), rPacket, eSynchronization,
                           nResult);
    // The held entry and the count stay as they are; PacketAsynchronouslyUpdated undoes both when
    // the answer comes.
    if (eSynchronization != ISipCoreOutputControllingMgr::eSYNCHRONOUS)
    {
        return resSW_SIPCORE_WAIT_ASYNC_RESPONSE;
    }
    // Looked up only after the callback, because a nested update may have grown or shrunk the
    // vector and made an earlier iterator invalid.
    const auto it = FindHeld(&rContext);
    QvAssert(it != m_vecspHeld.end());
    // Released last, once the service is done with it.
    CSharedPtr<ISipRequestContext> spContext;
    if (it != m_vecspHeld.end())
    {
        spContext = std::move(*it);
        m_vecspHeld.erase(it);
    }
    --m_uNumberOfActiveUpdate;
    // Only the sign counts, and the manager's own code is not passed on: -1 gives
    // resFE_SIPCORE_UPDATE_FAILED, while 0 or 5 gives resS_OK.
    return nResult < 0 ? resFE_SIPCORE_UPDATE_FAILED : resS_OK;
}

// The context argument must be the pointer that EvUpdatePacket received. It was converted to void*
// from ISipRequestContext*, so casting it back to that same type restores it exactly.
QvResult CSipCoreOutputControllingSvc::PacketAsynchronouslyUpdated(void* pvRequestContext, CSipPacket* pPacket,
                                                                   int nResult)
{
    if (m_uNumberOfActiveUpdate == 0)
    {
        return resFE_INVALID_STATE;
    }
    // Only a request context this service holds is resumed, and only once: a stale or foreign
    // pointer would otherwise be called into.
    const auto it = FindHeld(static_cast<ISipRequestContext*>(pvRequestContext));
    // A refused call changes nothing: with a null packet, for instance, the context stays held and
    // can still be answered properly.
    if (pvRequestContext == nullptr || pPacket == nullptr || it == m_vecspHeld.end())
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipCoreOutputControllingSvc(%p)::PacketAsynchronouslyUpdated-this packet was not given by the "
                 "service.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // The context leaves the list and the count drops before it is resumed, so OnPacketUpdated may
    // start another update or answer again and find consistent state. The local pointer keeps the
    // context alive through that call, which gets the result unchanged, unlike the synchronous
    // path.
    const CSharedPtr<ISipRequestContext> spContext = std::move(*it);
    m_vecspHeld.erase(it);
    --m_uNumberOfActiveUpdate;
    spContext->OnPacketUpdated(nResult, *pPacket);
    return resS_OK;
}

// Matches by address only, without calling into the given pointer, so an unknown value just yields
// end().
std::vector<CSharedPtr<ISipRequestContext>>::iterator CSipCoreOutputControllingSvc::FindHeld(
    const ISipRequestContext* pContext)
{
    return std::find_if(m_vecspHeld.begin(), m_vecspHeld.end(),
                        [pContext](const CSharedPtr<ISipRequestContext>& rsp) { return rsp.Get() == pContext; });
}
