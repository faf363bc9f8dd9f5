/*
 * Keeps running totals and per-method counts of SIP packets, transactions and DNS lookups, and
 * lends them out as two interfaces of one ECom component. Each packet report is sorted by
 * direction, by request or response, by provisional or final and by first sending or
 * retransmission, then raises one total and at most one per-method counter. The method comes from
 * the CSeq header, so a response counts under the method of the request it answers. A received
 * packet is marked once counted, so later reports of it change nothing.
 */
#include "SipStack/SipCoreSvc/CSipStatisticsContainer.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"

namespace
{
// A response has no request line, so the method is taken from the second CSeq token for requests
// and responses alike. A missing or failed header gives eSIP_METHOD_UNKNOWN, which Raise ignores;
// such a packet still shows in the totals.
ESipMethod MethodOfCSeq(const CSipPacket& rPacket)
{
    QvResult res = resS_OK;
    const CSipHeader* pCSeq = rPacket.GetHeaderList().Get(eHDR_CSEQ, &res, 1);
    return pCSeq != nullptr && QV_SUCCEEDED(res) ? QvConvertSipMethod(pCSeq->GetTokenForm().m_tok2)
                                                 : eSIP_METHOD_UNKNOWN;
}

// Needs a response, since it reads the status line: 180 is provisional, 200 is already final.
bool IsProvisional(const CSipPacket& rResponse)
{
    return rResponse.GetStatusLine()->GetStatusCode() < 200;
}
}  // namespace

QvResult CSipStatisticsContainer::InitializeCSipStatisticsContainer()
{
    return QV_FAILED(RegisterECom(&CLSID_CSipStatisticsContainer, &CSipStatisticsContainer::CreateInstance))
               ? resFE_FAIL
               : resS_OK;
}

void CSipStatisticsContainer::FinalizeCSipStatisticsContainer()
{
    UnregisterECom(&CLSID_CSipStatisticsContainer);
}

QvResult CSipStatisticsContainer::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSipStatisticsContainer(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

// The active count is set here because Reset leaves it alone; the other counters get their first
// zeros from Reset.
CSipStatisticsContainer::CSipStatisticsContainer(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter), m_uActiveTransactions(0)
{
    Reset();
}

QvResult CSipStatisticsContainer::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Detach hands the reference held by the temporary pointer to the caller, who must release it.
    if (IsEqualSEComGuid(pIid, &IID_ISipStatisticsInfo))
    {
        *ppInterface = CSharedPtr<ISipStatisticsInfo>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipTransactionStatistics))
    {
        *ppInterface = CSharedPtr<ISipTransactionStatistics>(this).Detach();
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

// The active-transaction count stays: those transactions are still running and will end.
void CSipStatisticsContainer::Reset()
{
    // A new counter belongs in one of these two lists, or it has no starting value and survives a
    // reset.
    for (std::atomic<uint32_t>* p : {&m_uTotalRequestsRx, &m_uTotalRequestsTx, &m_uTotalResponsesRx,
                                     &m_uTotalResponsesTx, &m_uTotalTransactions, &m_uDnsFailed, &m_uDnsSucceeded})
    {
        p->store(0);
    }
    for (CounterArray* pa : {&m_auRequestsRx, &m_auRequestsTx, &m_auNonFinalRx, &m_auFinalRx, &m_auNonFinalTx,
                             &m_auFinalTx, &m_auRequestRetransTx, &m_auFinalRetransTx, &m_auNonFinalRetransTx,
                             &m_auRequestRetransRx, &m_auFinalRetransRx})
    {
        for (std::atomic<uint32_t>& r : *pa)
        {
            r.store(0);
        }
    }
}

// The total takes in retransmissions, while the per-method arrays keep them apart. An INVITE sent
// once and resent twice gives a total of 3, with 1 in m_auRequestsTx and 2 in
// m_auRequestRetransTx.
void CSipStatisticsContainer::NotifySentPacket(const CSipPacket& rPacket, bool bRetransmission)
{
    const ESipMethod eMethod = MethodOfCSeq(rPacket);
    if (rPacket.IsRequest())
    {
        Raise(m_uTotalRequestsTx);
        Raise(bRetransmission ? m_auRequestRetransTx : m_auRequestsTx, eMethod);
    }
    else if (rPacket.IsResponse())
    {
        Raise(m_uTotalResponsesTx);
        if (IsProvisional(rPacket))
        {
            Raise(bRetransmission ? m_auNonFinalRetransTx : m_auNonFinalTx, eMethod);
        }
        else
        {
            Raise(bRetransmission ? m_auFinalRetransTx : m_auFinalTx, eMethod);
        }
    }
}

void CSipStatisticsContainer::NotifyReceivedPacket(const CSipPacket& rPacket, bool bRetransmission)
{
    // Counted once, however many reporters see it.
    if (rPacket.IsStatisticsCounted())
    {
        return;
    }
    const ESipMethod eMethod = MethodOfCSeq(rPacket);
    if (rPacket.IsRequest())
    {
        Raise(m_uTotalRequestsRx);
        Raise(bRetransmission ? m_auRequestRetransRx : m_auRequestsRx, eMethod);
    }
    else if (rPacket.IsResponse())
    {
        Raise(m_uTotalResponsesRx);
        // A retransmitted provisional response has no array of its own on the receiving side and
        // shows in the total only.
        if (!bRetransmission)
        {
            Raise(IsProvisional(rPacket) ? m_auNonFinalRx : m_auFinalRx, eMethod);
        }
        else if (!IsProvisional(rPacket))
        {
            Raise(m_auFinalRetransRx, eMethod);
        }
    }
    // The mark lives on the packet, hence the cast. The first report thus decides for good whether
    // the packet counts as a retransmission.
    const_cast<CSipPacket&>(rPacket).SetStatisticsCounted(true);
}

void CSipStatisticsContainer::NotifyTransactionStart()
{
    Raise(m_uActiveTransactions);
    Raise(m_uTotalTransactions);
}

void CSipStatisticsContainer::NotifyTransactionEnd()
{
    // Never below zero, whatever the reporters do.
    uint32_t u = m_uActiveTransactions.load();
    QvAssert(u > 0);
    // A failed exchange reloads u, so the zero test is made again on the fresh value before each
    // try. A plain subtraction at 0 would wrap to 4294967295.
    while (u > 0 && !m_uActiveTransactions.compare_exchange_weak(u, u - 1))
    {
    }
}

void CSipStatisticsContainer::NotifyDnsQueryResult(bool bSuccess)
{
    Raise(bSuccess ? m_uDnsSucceeded : m_uDnsFailed);
}
