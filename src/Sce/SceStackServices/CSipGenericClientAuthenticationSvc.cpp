/*
 * Reports authentication challenges to a manager in two steps. OnPacketReceived looks at the
 * status code and queues an event for a 401 or 407; CallEvent later fetches the client event
 * control from the request context and hands it to the manager with the packet. The service moves
 * on to the next client event itself only when no manager is set.
 */
#include "Sce/SceStackServices/CSipGenericClientAuthenticationSvc.h"

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceStackServices/SceStackServicesTrace.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"

namespace
{
// A marker that is only compared, never dereferenced.
void* const opqCHALLENGE_RECEIVED_EVENT = reinterpret_cast<void*>(1);
}  // namespace

QvResult CSipGenericClientAuthenticationSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipGenericClientAuthenticationSvc>(
        pOuter, ppCreated, &g_stSceGenericClientAuthSvcEcom, "CSipGenericClientAuthenticationSvc(static)");
}

// Registers the creation function under the class ID, and reports any registration failure as
// resFE_FAIL.
QvResult CSipGenericClientAuthenticationSvc::InitializeCSipGenericClientAuthenticationSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipGenericClientAuthenticationSvc,
                               &CSipGenericClientAuthenticationSvc::CreateInstance)))
    {
        QvTrace2(0, &g_stSceGenericClientAuthSvc,
                 "CSipGenericClientAuthenticationSvc(static)::InitializeCSipGenericClientAuthenticationSvc-unable to "
                 "register to ECOM mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipGenericClientAuthenticationSvc::FinalizeCSipGenericClientAuthenticationSvc()
{
    UnregisterECom(&CLSID_CSipGenericClientAuthenticationSvc);
}

// Answers its own interface first and leaves the rest to the base class, which knows ISipCoreSvc.
QvResult CSipGenericClientAuthenticationSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISipGenericClientAuthenticationSvc))
    {
        *ppInterface = CSharedPtr<ISipGenericClientAuthenticationSvc>(this).Detach();
        return resS_OK;
    }
    return QueryCoreSvc(pIid, ppInterface);
}

// A refused null leaves an earlier manager in place; ClearCoreSvc is the way to drop one.
QvResult CSipGenericClientAuthenticationSvc::SetManager(ISipGenericClientAuthenticationMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, &g_stSceGenericClientAuthSvc,
                 "CSipGenericClientAuthenticationSvc(%p)::SetManager-manager cannot be NULL", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

QvResult CSipGenericClientAuthenticationSvc::ClearCoreSvc()
{
    m_pMgr = nullptr;
    return resS_OK;
}

void CSipGenericClientAuthenticationSvc::OnPacketReceived(ISipRequestContext& /*rContext*/, const CSipPacket& rPacket,
                                                          CSipCoreEventList& rEvents)
{
    // The pointer is tested before the code is read, so a packet without a status line queues
    // nothing.
    const CSipStatusLine* pStatus = rPacket.GetStatusLine();
    if (pStatus != nullptr && (pStatus->GetStatusCode() == 401 || pStatus->GetStatusCode() == 407))
    {
        rEvents.AddEvent(opqCHALLENGE_RECEIVED_EVENT, this, false);
    }
}

void CSipGenericClientAuthenticationSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent,
                                                   const CSipPacket& rPacket)
{
    if (opqEvent != opqCHALLENGE_RECEIVED_EVENT)
    {
        return;
    }
    // Keeps the control referenced during the call; the raw pointer below is borrowed from it.
    CSharedPtr<ISipClientEventControl> spClientEvCtrl;
    rContext.QueryIf(&IID_ISipClientEventControl, spClientEvCtrl.Receive());
    ISipClientEventControl* const pClientEvCtrl = spClientEvCtrl.Get();
    QvAssert(pClientEvCtrl != nullptr);
    if (pClientEvCtrl == nullptr)
    {
        return;
    }
    if (m_pMgr != nullptr)
    {
        QvTrace4(0, &g_stSceGenericClientAuthSvc,
                 "CSipGenericClientAuthenticationSvc(%p)::CallEvent-Reporting EvChallenged(%p, %p, %p)",
                 static_cast<void*>(this), static_cast<void*>(this), static_cast<void*>(pClientEvCtrl),
                 static_cast<const void*>(&rPacket));
        // The manager now has the control, so this method does not call the next event as well.
        m_pMgr->EvChallenged(this, pClientEvCtrl, rPacket);
    }
    else
    {
        // With nobody to take the control, the service must continue the chain itself or it would
        // stop here.
        pClientEvCtrl->CallNextClientEvent();
    }
}

// The event is a constant marker with no data behind it, so there is nothing to free.
void CSipGenericClientAuthenticationSvc::ClearEvent(ISipRequestContext& /*rContext*/, void* opqEvent)
{
    QvAssert(opqEvent == opqCHALLENGE_RECEIVED_EVENT);
}
