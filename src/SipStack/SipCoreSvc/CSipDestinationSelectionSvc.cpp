/*
 * Applies one application-chosen destination and destination id to the packets of a SIP context.
 * The setters only store values in the service; GetReqCtxConnectionSvcInstance later hands the
 * current ones to a new per-request object for the packet being handled. ForceDestination stores a
 * copy of the URI, so a later call swaps in another copy instead of changing the one already
 * shared.
 */
#include "Framework/Basic/CSharedPtr.h"
#include "SipStack/SipCoreSvc/CSipDestinationSelectionSvc.h"

#include <new>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCoreSvc/CSipReqCtxDestinationSelectionSvc.h"
#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"

QvResult CSipDestinationSelectionSvc::InitializeCSipDestinationSelectionSvc()
{
    return RegisterECom(&CLSID_CSipDestinationSelectionSvc, &CSipDestinationSelectionSvc::CreateInstance);
}

void CSipDestinationSelectionSvc::FinalizeCSipDestinationSelectionSvc()
{
    UnregisterECom(&CLSID_CSipDestinationSelectionSvc);
}

QvResult CSipDestinationSelectionSvc::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipDestinationSelectionSvc>(
        pOuterIEComUnknown, ppCreated, &g_stSipCoreSvcCSipDestinationSelectionSvc, "CSipDestinationSelectionSvc");
}

CSipDestinationSelectionSvc::CSipDestinationSelectionSvc(IEComUnknown* pOuterIEComUnknown)
    : CEComDelegatingUnknown(pOuterIEComUnknown), m_uDestinationId(0)
{
}

QvResult CSipDestinationSelectionSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Each interface pointer is made from its own base class before it goes into the void pointer,
    // since the bases lie at different addresses within the object.
    if (IsEqualSEComGuid(pIid, &IID_ISipDestinationSelectionSvc))
    {
        *ppInterface = CSharedPtr<ISipDestinationSelectionSvc>(this).Detach();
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

void CSipDestinationSelectionSvc::ForceDestination(const CSipUri& rUri)
{
    std::shared_ptr<CSipUri> pCopy(new (std::nothrow) CSipUri(rUri));
    // On failure the previously forced destination, or none, stays in force.
    if (pCopy == nullptr)
    {
        QvTrace2(0, &g_stSipCoreSvcCSipDestinationSelectionSvc,
                 "CSipDestinationSelectionSvc(%p)::ForceDestination-out of memory", static_cast<void*>(this));
        return;
    }
    m_pForcedDestination = std::move(pCopy);
}

ISipReqCtxConnectionSvc* CSipDestinationSelectionSvc::GetReqCtxConnectionSvcInstance(const CSipPacket&, EDirection)
{
    // The forced destination handed on is null until ForceDestination has succeeded once. The
    // result is null when memory runs out.
    return new (std::nothrow) CSipReqCtxDestinationSelectionSvc(m_pForcedDestination, m_uDestinationId);
}
