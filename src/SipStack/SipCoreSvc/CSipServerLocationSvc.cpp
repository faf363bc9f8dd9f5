/*
 * Holds the server location settings of one SIP context and creates the per-request parts that do
 * the resolving. The class is registered with the ECom factory and built as an aggregate of an
 * outer object. GetReqCtxConnectionSvcInstance copies the mode and the list modifier into a new
 * part, so a later change of either reaches only parts created afterwards.
 */
#include "SipStack/SipCoreSvc/CSipServerLocationSvc.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCoreSvc/CSipReqCtxServerLocationSvc.h"
#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"

QvResult CSipServerLocationSvc::InitializeCSipServerLocationSvc()
{
    const QvResult res = RegisterECom(&CLSID_CSipServerLocationSvc, &CSipServerLocationSvc::CreateInstance);
    return QV_FAILED(res) ? resFE_FAIL : resS_OK;
}

void CSipServerLocationSvc::FinalizeCSipServerLocationSvc()
{
    UnregisterECom(&CLSID_CSipServerLocationSvc);
}

QvResult CSipServerLocationSvc::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipServerLocationSvc>(
        pOuterIEComUnknown, ppCreated, &g_stSipCoreSvcCSipServerLocationSvc, "CSipServerLocationSvc");
}

CSipServerLocationSvc::CSipServerLocationSvc(IEComUnknown* pOuterIEComUnknown)
    : CEComDelegatingUnknown(pOuterIEComUnknown), m_eMode(eNORMAL), m_pfnModifier(nullptr), m_pvModifierOpaque(nullptr)
{
}

QvResult CSipServerLocationSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The shared pointer adds a reference and Detach hands it to the caller, who must release it.
    // Naming the interface type also selects the right base pointer for the void result.
    if (IsEqualSEComGuid(pIid, &IID_ISipServerLocationSvc))
    {
        *ppInterface = CSharedPtr<ISipServerLocationSvc>(this).Detach();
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

QvResult CSipServerLocationSvc::SetServerLocationListModifier(PFNServerLocationListModifier pfnModifier, void* pvOpaque,
                                                              PFNServerLocationListModifier& rpfnPrevious,
                                                              void*& rpvPrevious)
{
    // Null is refused, so a modifier can be replaced but not removed through this method. The
    // caller gets the previous function with its opaque value and can chain to it or put it back.
    if (pfnModifier == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    rpfnPrevious = m_pfnModifier;
    rpvPrevious = m_pvModifierOpaque;
    m_pfnModifier = pfnModifier;
    m_pvModifierOpaque = pvOpaque;
    return resS_OK;
}

// The statistics service that would lend its sink here does not exist yet: parts get none.
ISipReqCtxConnectionSvc* CSipServerLocationSvc::GetReqCtxConnectionSvcInstance(const CSipPacket&, EDirection)
{
    CSipReqCtxServerLocationSvc* pPart =
        new (std::nothrow) CSipReqCtxServerLocationSvc(static_cast<ISipServerLocationSvc*>(this), nullptr);
    if (pPart == nullptr)
    {
        return nullptr;
    }
    QvAssert(g_pCoreThread != nullptr);
    // The part must be active on the core thread before its first UpdatePacket, since the
    // resolver's answer reaches it as a message posted to that thread.
    QvAssertResult(pPart->Activate(g_pCoreThread));
    pPart->SetReqCtxServerLocationStatelessMode(m_eMode == eSTATELESS);
    if (m_pfnModifier != nullptr)
    {
        pPart->SetServerLocationListModifiers(m_pfnModifier, m_pvModifierOpaque);
    }
    // The caller gives the part back through ReleaseReqCtxConnectionSvcInstance; the part holds a
    // reference on this service until it is destroyed.
    return pPart;
}
