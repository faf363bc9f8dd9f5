#include "SipStack/SipCore/CSipContext.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipForkedDialogGrouper.h"
#include "SipStack/SipCore/ISipReqCtxConnectionSvc.h"
#include "SipStack/SipCore/ISipReqCtxCoreSvc.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipPacket.h"

#define TRACE_NODE (&g_stSipCoreCSipContext)

QvResult CSipContext::InitializeCSipContext()
{
    return RegisterECom(&CLSID_CSipContext, &CSipContext::CreateInstance);
}

void CSipContext::FinalizeCSipContext()
{
    UnregisterECom(&CLSID_CSipContext);
}

QvResult CSipContext::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    *ppCreated = nullptr;
    if (pOuterIEComUnknown != nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipContext::CreateInstance-Cannot be aggregated. pOuterIEComUnknown (%p) must be NULL",
                 static_cast<void*>(pOuterIEComUnknown));
        return resFE_INVALID_ARGUMENT;
    }
    CSipContext* pContext = new (std::nothrow) CSipContext();
    if (pContext == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    *ppCreated = pContext;
    return resS_OK;
}

CSipContext::CSipContext() : CEComUnknown(nullptr), m_pOpaque(nullptr), m_uEntityId(0)
{
}

CSipContext::~CSipContext()
{
    // By hand: each service ends with the context, which the count returned shows.
    for (IEComUnknown* pService : m_vecpServices)
    {
        const unsigned uNbRef = pService->ReleaseIfRef();
        QvAssert(uNbRef == 0);
    }
}

template <typename I>
I* CSipContext::Find(IEComUnknown* pService, const SEComGuid& rIid)
{
    // The context holds the service: the interface is used within the call only.
    CSharedPtr<I> spInterface;
    if (QV_FAILED(pService->QueryIf(&rIid, spInterface.Receive())))
    {
        return nullptr;
    }
    return spInterface.Get();
}

QvResult CSipContext::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppInterface = nullptr;
    if (IsEqualSEComGuid(pIid, &IID_ISipContext) || IsEqualSEComGuid(pIid, &IID_IPrivateSipContext))
    {
        *ppInterface = static_cast<IPrivateSipContext*>(this);
        NonDelegatingAddIfRef();
        return resS_OK;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipCoreSvc) || IsEqualSEComGuid(pIid, &IID_ISipConnectionSvc))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipContext(%p)::NonDelegatingQueryIf-Cannot obtain ISipCoreSvc nor ISipConnectionSvc: ambiguous "
                 "interface.",
                 static_cast<void*>(this));
        return resFE_TARVOFW_ECOM_NO_INTERFACE;
    }
    if (QV_SUCCEEDED(CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface)))
    {
        return resS_OK;
    }
    for (IEComUnknown* pService : m_vecpServices)
    {
        if (QV_SUCCEEDED(pService->QueryIf(pIid, ppInterface)) && *ppInterface != nullptr)
        {
            return resS_OK;
        }
    }
    *ppInterface = nullptr;
    QvTrace2(0, TRACE_NODE, "CSipContext(%p)::NonDelegatingQueryIf-Unsupported interface", static_cast<void*>(this));
    return resFE_TARVOFW_ECOM_NO_INTERFACE;
}

QvResult CSipContext::AttachService(const SEComGuid* pClsid)
{
    CSharedPtr<IEComUnknown> spService;
    if (QV_FAILED(CreateEComInstance(pClsid, static_cast<IPrivateSipContext*>(this), &IID_IEComUnknown,
                                     spService.Receive())) ||
        !spService)
    {
        QvTrace2(0, TRACE_NODE, "CSipContext(%p)::AttachService-Failed to create service", static_cast<void*>(this));
        return resFE_FAIL;
    }
    if (Find<ISipCoreSvc>(spService.Get(), IID_ISipCoreSvc) == nullptr &&
        Find<ISipConnectionSvc>(spService.Get(), IID_ISipConnectionSvc) == nullptr)
    {
        spService.Reset(nullptr);
        QvTrace2(0, TRACE_NODE,
                 "CSipContext(%p)::AttachService-Service must implement either ISipCoreSvc or ISipConnectionSvc "
                 "interface.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    m_vecpServices.push_back(spService.Detach());
    return resS_OK;
}

QvResult CSipContext::OnPacketReceived(const CSipPacket& rPacket)
{
    if (m_spForkedDialogGrouper)
    {
        // Held for the call: the grouper may let go of this context meanwhile.
        const QvResult res = CSharedPtr(m_spForkedDialogGrouper)->OnPacketReceived(rPacket);
        if (QV_SUCCEEDED(res))
        {
            return resS_OK;
        }
    }
    return HandlePacket(rPacket);
}

QvResult CSipContext::SetForkedDialogGrouper(CSipForkedDialogGrouper* pGrouper)
{
    if (m_spForkedDialogGrouper && pGrouper != nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipContext(%p)::SetForkedDialogGrouper-Attempting to set (%p) over (%p)",
                 static_cast<void*>(this), static_cast<void*>(pGrouper),
                 static_cast<void*>(m_spForkedDialogGrouper.Get()));
        return resFE_INVALID_STATE;
    }
    m_spForkedDialogGrouper.Reset(pGrouper);
    return resS_OK;
}

void CSipContext::GetForkedDialogGrouper(CSipForkedDialogGrouper*& rpGrouper)
{
    rpGrouper = CSharedPtr(m_spForkedDialogGrouper).Detach();
}

QvResult CSipContext::HandlePacket(const CSipPacket& rPacket)
{
    ISipCoreSvc* pBest = nullptr;
    unsigned uBestLevel = ISipCoreSvc::eCANNOT_HANDLE;
    for (IEComUnknown* pService : m_vecpServices)
    {
        ISipCoreSvc* pCore = Find<ISipCoreSvc>(pService, IID_ISipCoreSvc);
        if (pCore == nullptr)
        {
            continue;
        }
        const unsigned uLevel = static_cast<unsigned>(pCore->GetOwnerConfidenceLevel(rPacket));
        if (uLevel < uBestLevel)
        {
            pBest = pCore;
            uBestLevel = uLevel;
        }
    }
    if (pBest == nullptr)
    {
        if (rPacket.IsRequest() && rPacket.GetRequestLine()->GetMethod() == eSIP_METHOD_ACK)
        {
            QvTrace4(0, TRACE_NODE,
                     "CSipContext(%p)::HandlePacket-Packet (%p) is a retransmitted ACK and has been ignored",
                     static_cast<void*>(this), static_cast<const void*>(&rPacket));
        }
        else
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipContext(%p)::HandlePacket-No service available to handle the received packet (%p)",
                     static_cast<void*>(this), static_cast<const void*>(&rPacket));
        }
        return resFE_FAIL;
    }
    ISipReqCtxCoreSvc* pOwner = nullptr;
    pBest->GetOwnerInstance(rPacket, pOwner);
    const auto spOwner = AdoptShared<SRcsRefPolicy>(pOwner);
    QvAssert(spOwner);
    if (!spOwner)
    {
        return resFE_FAIL;
    }
    return spOwner->HandlePacket(rPacket);
}

void CSipContext::GetReqCtxCoreSvc(const CSipPacket& rPacket, ISipCoreSvc::EDirection eDirection,
                                   std::vector<ISipReqCtxCoreSvc*>& rvecpOut)
{
    for (IEComUnknown* pService : m_vecpServices)
    {
        ISipCoreSvc* pCore = Find<ISipCoreSvc>(pService, IID_ISipCoreSvc);
        ISipReqCtxCoreSvc* pInstance =
            pCore != nullptr ? pCore->GetReqCtxCoreSvcInstance(rPacket, eDirection) : nullptr;
        if (pInstance != nullptr)
        {
            // The list is the caller's: each entry carries a reference of its own.
            rvecpOut.push_back(CSharedPtr<ISipReqCtxCoreSvc, SRcsRefPolicy>(pInstance).Detach());
        }
    }
}

void CSipContext::GetReqCtxConnectionSvc(const CSipPacket& rPacket, ISipConnectionSvc::EDirection eDirection,
                                         std::vector<ISipReqCtxConnectionSvc*>& rvecpOut)
{
    for (IEComUnknown* pService : m_vecpServices)
    {
        ISipConnectionSvc* pConnection = Find<ISipConnectionSvc>(pService, IID_ISipConnectionSvc);
        ISipReqCtxConnectionSvc* pInstance =
            pConnection != nullptr ? pConnection->GetReqCtxConnectionSvcInstance(rPacket, eDirection) : nullptr;
        if (pInstance != nullptr)
        {
            rvecpOut.push_back(pInstance);
        }
    }
}

QvResult CSipContext::Clear()
{
    QvResult res = resS_OK;
    for (IEComUnknown* pService : m_vecpServices)
    {
        ISipCoreSvc* pCore = Find<ISipCoreSvc>(pService, IID_ISipCoreSvc);
        if (pCore != nullptr)
        {
            res = QvRGetWorstOf(pCore->ClearCoreSvc(), res);
            continue;
        }
        ISipConnectionSvc* pConnection = Find<ISipConnectionSvc>(pService, IID_ISipConnectionSvc);
        if (pConnection != nullptr)
        {
            pConnection->ClearConnectionSvc();
        }
    }
    if (m_spForkedDialogGrouper)
    {
        // The grouper detaches itself from this context.
        const CSharedPtr spGrouper = m_spForkedDialogGrouper;
        spGrouper->ContextCleared(this);
        QvAssert(!m_spForkedDialogGrouper);
    }
    return res;
}
