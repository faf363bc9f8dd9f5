/*
 * Rewrites the local address of UDP packets about to be sent so that they leave from a port the
 * stack listens on. The service hands itself to each request context as its connection part and
 * holds one reference for each until the context releases it. UpdatePacket does the work and reads
 * the interface from the packet, so that address must be set before it runs.
 */
#include "SipStack/SipCoreSvc/CSipSymmetricUdpSvc.h"

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCoreSvc/SipConnectionSvcTrace.h"
#include "SipStack/SipParser/CSipPacket.h"

#define TRACE_NODE (&g_stSipCoreCSipSymmetricUdpSvc)

QvResult CSipSymmetricUdpSvc::InitializeCSipSymmetricUdpSvc()
{
    return RegisterECom(&CLSID_CSipSymmetricUdpSvc, &CSipSymmetricUdpSvc::CreateInstance);
}

void CSipSymmetricUdpSvc::FinalizeCSipSymmetricUdpSvc()
{
    UnregisterECom(&CLSID_CSipSymmetricUdpSvc);
}

QvResult CSipSymmetricUdpSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipSymmetricUdpSvc>(pOuter, ppCreated, TRACE_NODE, "CSipSymmetricUdpSvc");
}

QvResult CSipSymmetricUdpSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipSymmetricUdpSvc))
    {
        *ppInterface = CSharedPtr<ISipSymmetricUdpSvc>(this).Detach();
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

// One object can serve all contexts because it keeps no data per request; packet and direction
// make no difference.
ISipReqCtxConnectionSvc* CSipSymmetricUdpSvc::GetReqCtxConnectionSvcInstance(const CSipPacket&,
                                                                             ISipConnectionSvc::EDirection)
{
    // The request context's reference, dropped by ReleaseReqCtxConnectionSvcInstance.
    return static_cast<CSipReqCtxConnectionSvc*>(CSharedPtr<CSipSymmetricUdpSvc>(this).Detach());
}

void CSipSymmetricUdpSvc::ReleaseReqCtxConnectionSvcInstance()
{
    // Drops the one reference taken when the part was handed out; the object goes only with its
    // last reference.
    ReleaseIfRef();
}

QvResult CSipSymmetricUdpSvc::UpdatePacket(ISipRequestContext&, CSipPacket& rPacket)
{
    // Packets on other transports keep their local address and connection setting.
    if (rPacket.GetTransport() != eUDP)
    {
        return resS_OK;
    }
    // Works on a copy, since the address is needed to look up the port before the packet gets the
    // result.
    CSocketAddr local(rPacket.GetLocalAddr());
    const CSipNetworkInterfaceList* pInterfaces = CSipCoreConfig::ms_pNetworkInterfaceList;
    // The list may be absent, in which case the port becomes 0 instead of keeping whatever the
    // packet carried.
    local.SetPort(pInterfaces != nullptr ? pInterfaces->FindFirstListeningPort(local, eUDP) : 0);
    local.ConvertToOsSpecific();
    rPacket.SetLocalAddr(local);
    // From the listening socket only: a fresh socket would break the symmetry.
    rPacket.SetNewConnectionAllowed(!local.IsValid());
    return resS_OK;
}
