/*
 * Lets request contexts send their packets over the persistent connections. One static list
 * pointer serves every instance: UpdatePacket asks that list to route a packet, and OnSendFailure
 * reports a failed send to it. InitializeCSipPersistentConnectionSvc has to run before Initialize,
 * because it clears the pointer that Initialize sets. While the pointer is null, both packet
 * methods trace and return success without touching the packet.
 */
#include "Framework/Basic/CSharedPtr.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionSvc.h"

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionList.h"
#include "SipStack/SipCoreSvc/SipConnectionSvcTrace.h"

#define TRACE_NODE (&g_stSipCoreCSipPersistentConnectionSvc)

CSipPersistentConnectionList* CSipPersistentConnectionSvc::ms_pPersistentConnectionList = nullptr;

void CSipPersistentConnectionSvc::Initialize(CSipPersistentConnectionList& rList)
{
    // Only the address is kept, so the list must stay alive until the pointer is cleared or
    // replaced.
    ms_pPersistentConnectionList = &rList;
}

QvResult CSipPersistentConnectionSvc::InitializeCSipPersistentConnectionSvc()
{
    ms_pPersistentConnectionList = nullptr;
    const QvResult res = RegisterECom(&CLSID_CSipPersistentConnectionSvc, &CSipPersistentConnectionSvc::CreateInstance);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipPersistentConnectionSvc::InitializeCSipPersistentConnectionSvc-unable to register to ECOM "
                 "mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipPersistentConnectionSvc::FinalizeCSipPersistentConnectionSvc()
{
    // Unregistering comes first, so the class is no longer offered for creation once the list
    // pointer is gone.
    UnregisterECom(&CLSID_CSipPersistentConnectionSvc);
    ms_pPersistentConnectionList = nullptr;
}

QvResult CSipPersistentConnectionSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipPersistentConnectionSvc>(pOuter, ppCreated, TRACE_NODE,
                                                                 "CSipPersistentConnectionSvc");
}

QvResult CSipPersistentConnectionSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The temporary shared pointer takes a reference and Detach leaves it with the caller, who
    // must release it. Building it for the exact interface type also gives the right base address
    // under multiple inheritance.
    if (IsEqualSEComGuid(pIid, &IID_ISipPersistentConnectionSvc))
    {
        *ppInterface = CSharedPtr<ISipPersistentConnectionSvc>(this).Detach();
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

// The service itself acts as the request context's service, whatever the packet or direction, so
// all contexts served by one instance share its m_opqConnection.
ISipReqCtxConnectionSvc* CSipPersistentConnectionSvc::GetReqCtxConnectionSvcInstance(const CSipPacket&,
                                                                                     ISipConnectionSvc::EDirection)
{
    // The request context's reference, dropped by ReleaseReqCtxConnectionSvcInstance.
    return static_cast<CSipReqCtxConnectionSvc*>(CSharedPtr<CSipPersistentConnectionSvc>(this).Detach());
}

void CSipPersistentConnectionSvc::ReleaseReqCtxConnectionSvcInstance()
{
    ReleaseIfRef();
}

QvResult CSipPersistentConnectionSvc::UpdatePacket(ISipRequestContext&, CSipPacket& rPacket)
{
    if (ms_pPersistentConnectionList == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipPersistentConnectionSvc(%p)::UpdatePacket-Attemptingto update packet before the "
                 "list is set",
                 static_cast<void*>(this));
        return resS_OK;
    }
    // Without a usable connection the packet goes on unchanged to the other services.
    void* opqConnection = m_opqConnection;
    // A local copy is passed because the list takes the handle by reference and may change it.
    // With a null handle the list looks for a matching connection, and the untouched member lets
    // the next packet be matched afresh.
    ms_pPersistentConnectionList->UpdatePacket(rPacket, opqConnection);
    return resS_OK;
}

QvResult CSipPersistentConnectionSvc::OnSendFailure(ISipRequestContext&, const CSipPacket& rSent, int nResult, bool&)
{
    if (ms_pPersistentConnectionList == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipPersistentConnectionSvc(%p)::OnSendFailure-Failure occurred before the list is set",
                 static_cast<void*>(this));
        return resS_OK;
    }
    // The list receives the configured handle, not one that UpdatePacket may have found, together
    // with the sent packet.
    ms_pPersistentConnectionList->SipErrorOnConnection(m_opqConnection, rSent, nResult);
    return resS_OK;
}
