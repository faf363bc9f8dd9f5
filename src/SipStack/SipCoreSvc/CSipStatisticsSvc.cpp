/*
 * Counts a context's traffic and passes the statistics object on to its request contexts. One
 * service object acts as core service, as connection service and as the part handed to request
 * contexts. A received INVITE or an ACK to be sent gets its own CSipStatisticsReqCtxSvc in
 * tracking mode, because telling retransmissions apart needs memory per context. Other packets
 * share the service, which reports each sending as a first one. Nothing is counted until
 * SetTransactionStatistics has supplied an object.
 */
#include "SipStack/SipCoreSvc/CSipStatisticsSvc.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCoreSvc/CSipStatisticsReqCtxSvc.h"
#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipTransaction/ISipTransactionStatistics.h"

#define TRACE_NODE (&g_stSipStackSipCoreSvc)

QvResult CSipStatisticsSvc::InitializeCSipStatisticsSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipStatisticsSvc, &CSipStatisticsSvc::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE, "CSipStatisticsSvc::InitializeCSipStatisticsSvc-unable to register to ECOM mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipStatisticsSvc::FinalizeCSipStatisticsSvc()
{
    UnregisterECom(&CLSID_CSipStatisticsSvc);
}

QvResult CSipStatisticsSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipStatisticsSvc>(pOuter, ppCreated, TRACE_NODE, "CSipStatisticsSvc");
}

// Starts in tracking mode and without statistics, so the counting methods test the pointer before
// use.
CSipStatisticsSvc::CSipStatisticsSvc(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter), m_eMode(eSERVICE_MODE_TRACKING)
{
}

// Defined here, where ISipTransactionStatistics is a complete type, as releasing the shared
// pointer needs.
CSipStatisticsSvc::~CSipStatisticsSvc() = default;

QvResult CSipStatisticsSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Only the service interfaces can be queried; the request-context parts are reached through
    // the two GetReqCtx methods.
    if (IsEqualSEComGuid(pIid, &IID_ISipStatisticsSvc))
    {
        *ppInterface = CSharedPtr<ISipStatisticsSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipCoreSvc))
    {
        *ppInterface = CSharedPtr<ISipCoreSvc>(this).Detach();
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

// Null stops the counting. A CSipStatisticsReqCtxSvc created earlier keeps the object it was
// given, so a change reaches only the shared part and contexts that come later.
void CSipStatisticsSvc::SetTransactionStatistics(ISipTransactionStatistics* pStatistics)
{
    m_spStatistics.Reset(pStatistics);
}

void CSipStatisticsSvc::GetTransactionStatistics(ISipTransactionStatistics*& rpStatistics)
{
    // Detaching a copy gives the caller a reference of its own, to be released by the caller,
    // while the member keeps its own. The result is null when none is set.
    rpStatistics = CSharedPtr(m_spStatistics).Detach();
}

// Takes no reference, unlike the connection part below; the core part's lifetime goes through
// AddRcsRef and ReleaseRcsRef.
ISipReqCtxCoreSvc* CSipStatisticsSvc::GetReqCtxCoreSvcInstance(const CSipPacket&, ISipCoreSvc::EDirection)
{
    return static_cast<CSipReqCtxCoreSvc*>(this);
}

// Every packet the context is offered passes here once; the service never owns one.
ISipCoreSvc::EOwnerConfidenceLevel CSipStatisticsSvc::GetOwnerConfidenceLevel(const CSipPacket& rPacket)
{
    if (m_spStatistics)
    {
        // Passes false because a retransmission cannot be recognised here. The container ignores
        // the call if the packet has already been counted.
        m_spStatistics->NotifyReceivedPacket(rPacket, false);
    }
    return eCANNOT_HANDLE;
}

void CSipStatisticsSvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    // Not expected to be called, since GetOwnerConfidenceLevel claims no packet. The output is
    // still set to null for builds in which the assertion does nothing.
    QvAssert(false);
    rpOwner = nullptr;
}

ISipReqCtxConnectionSvc* CSipStatisticsSvc::GetReqCtxConnectionSvcInstance(const CSipPacket& rPacket,
                                                                           ISipConnectionSvc::EDirection eDirection)
{
    if (m_eMode == eSERVICE_MODE_TRACKING && rPacket.IsRequest())
    {
        const ESipMethod eMethod = rPacket.GetRequestLine()->GetMethod();
        if ((eDirection == ISipConnectionSvc::eRECEIVED && eMethod == eSIP_METHOD_INVITE) ||
            (eDirection == ISipConnectionSvc::eTO_SEND && eMethod == eSIP_METHOD_ACK))
        {
            // If memory runs out, control falls through to the shared part: sendings are still
            // counted, but without telling retransmissions apart.
            CSipStatisticsReqCtxSvc* pSvc = new (std::nothrow) CSipStatisticsReqCtxSvc(m_spStatistics.Get());
            if (pSvc != nullptr)
            {
                return pSvc;
            }
        }
    }
    // The request context's reference, dropped by ReleaseReqCtxConnectionSvcInstance.
    return static_cast<CSipReqCtxConnectionSvc*>(CSharedPtr<CSipStatisticsSvc>(this).Detach());
}

// Responses are skipped: only a request hands the statistics to its context, whether it was
// received (OnPacketReceived) or is about to be sent (UpdatePacket).
void CSipStatisticsSvc::GiveStatistics(ISipRequestContext& rContext, const CSipPacket& rPacket)
{
    if (rPacket.IsRequest())
    {
        rContext.SetTransactionStatistics(m_spStatistics.Get());
    }
}

void CSipStatisticsSvc::OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList&)
{
    GiveStatistics(rContext, rPacket);
}

QvResult CSipStatisticsSvc::UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    GiveStatistics(rContext, rPacket);
    return resS_OK;
}

// Reached for contexts that share the service. The service keeps no record of earlier sendings, so
// each one is reported as new.
void CSipStatisticsSvc::OnSendSuccess(ISipRequestContext&, const CSipPacket& rSent)
{
    if (m_spStatistics)
    {
        m_spStatistics->NotifySentPacket(rSent, false);
    }
}
