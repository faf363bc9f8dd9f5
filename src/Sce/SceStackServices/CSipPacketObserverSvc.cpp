/*
 * Tells a manager about each packet received, requests as well as responses. OnPacketReceived
 * queues one of two markers according to the packet's kind, and CallEvent uses the marker to
 * choose which event control to ask the request context for: client for a response, server for a
 * request. The manager gets that control together with the packet. Without a manager a response is
 * passed on to the next client event.
 */
#include "Sce/SceStackServices/CSipPacketObserverSvc.h"

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceStackServices/SceStackServicesTrace.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CSipPacket.h"

namespace
{
// This marker is a null pointer, so a null event is valid here: code must compare with the markers
// and not test for null.
void* const opqRESPONSE_RECEIVED_EVENT = reinterpret_cast<void*>(0);
void* const opqREQUEST_RECEIVED_EVENT = reinterpret_cast<void*>(1);
}  // namespace

QvResult CSipPacketObserverSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipPacketObserverSvc>(pOuter, ppCreated, &g_stScePacketObserverSvcEcom,
                                                           "CSipPacketObserverSvc(static)");
}

// Until this has succeeded, the class ID is not tied to CreateInstance.
QvResult CSipPacketObserverSvc::InitializeCSipPacketObserverSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipPacketObserverSvc, &CSipPacketObserverSvc::CreateInstance)))
    {
        QvTrace2(0, &g_stScePacketObserverSvc,
                 "CSipPacketObserverSvc(static)::InitializeCSipPacketObserverSvc-unable to register to ECOM mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipPacketObserverSvc::FinalizeCSipPacketObserverSvc()
{
    UnregisterECom(&CLSID_CSipPacketObserverSvc);
}

QvResult CSipPacketObserverSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISipPacketObserverSvc))
    {
        *ppInterface = CSharedPtr<ISipPacketObserverSvc>(this).Detach();
        return resS_OK;
    }
    return QueryCoreSvc(pIid, ppInterface);
}

// The pointer is stored without taking a reference, so the manager must outlive its use here. Null
// is refused and leaves the present manager set.
QvResult CSipPacketObserverSvc::SetManager(ISipPacketObserverSvcMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, &g_stScePacketObserverSvc, "CSipPacketObserverSvc(%p)::SetManager-manager cannot be NULL",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

// Events queued before this call may still arrive; CallEvent therefore checks the manager each
// time.
QvResult CSipPacketObserverSvc::ClearCoreSvc()
{
    m_pMgr = nullptr;
    return resS_OK;
}

void CSipPacketObserverSvc::OnPacketReceived(ISipRequestContext& /*rContext*/, const CSipPacket& rPacket,
                                             CSipCoreEventList& rEvents)
{
    // Queues without any filter on method or status code, so one event is added for each call.
    rEvents.AddEvent(rPacket.IsRequest() ? opqREQUEST_RECEIVED_EVENT : opqRESPONSE_RECEIVED_EVENT, this, false);
}

void CSipPacketObserverSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket)
{
    if (opqEvent == opqRESPONSE_RECEIVED_EVENT)
    {
        CSharedPtr<ISipClientEventControl> spClientEvCtrl;
        // The marker tells the kind of packet, and a response needs the client side's control.
        rContext.QueryIf(&IID_ISipClientEventControl, spClientEvCtrl.Receive());
        ISipClientEventControl* const pClientEvCtrl = spClientEvCtrl.Get();
        QvAssert(pClientEvCtrl != nullptr);
        // The explicit test follows the assert so that a missing control also ends the call where
        // the assert does not stop it.
        if (pClientEvCtrl == nullptr)
        {
            return;
        }
        if (m_pMgr != nullptr)
        {
            QvTrace4(0, &g_stScePacketObserverSvc,
                     "CSipPacketObserverSvc(%p)::CallEvent-Reporting EvResponseReceived(%p, %p, %p)",
                     static_cast<void*>(this), static_cast<void*>(this), static_cast<void*>(pClientEvCtrl),
                     static_cast<const void*>(&rPacket));
            m_pMgr->EvResponseReceived(this, pClientEvCtrl, rPacket);
        }
        else
        {
            // Takes the manager's place in continuing the chain, so that an unset manager does not
            // hold up later events.
            pClientEvCtrl->CallNextClientEvent();
        }
    }
    else if (opqEvent == opqREQUEST_RECEIVED_EVENT)
    {
        // Holds the server control until this branch ends; the raw pointer handed to the manager
        // is borrowed from it.
        CSharedPtr<ISipServerEventControl> spServerEvCtrl;
        rContext.QueryIf(&IID_ISipServerEventControl, spServerEvCtrl.Receive());
        ISipServerEventControl* const pServerEvCtrl = spServerEvCtrl.Get();
        QvAssert(pServerEvCtrl != nullptr);
        if (pServerEvCtrl == nullptr)
        {
            return;
        }
        // Unlike the response branch, a request without a manager ends here with no further call.
        if (m_pMgr != nullptr)
        {
            QvTrace4(0, &g_stScePacketObserverSvc,
                     "CSipPacketObserverSvc(%p)::CallEvent-Reporting EvRequestReceived(%p, %p, %p)",
                     static_cast<void*>(this), static_cast<void*>(this), static_cast<void*>(pServerEvCtrl),
                     static_cast<const void*>(&rPacket));
            m_pMgr->EvRequestReceived(this, pServerEvCtrl, rPacket);
        }
    }
}

// Both markers are constants, so there is nothing to release and only their identity is checked.
void CSipPacketObserverSvc::ClearEvent(ISipRequestContext& /*rContext*/, void* opqEvent)
{
    QvAssert(opqEvent == opqRESPONSE_RECEIVED_EVENT || opqEvent == opqREQUEST_RECEIVED_EVENT);
}
