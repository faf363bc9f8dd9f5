#include "SipStack/SipCoreSvc/CSipStatisticsReqCtxSvc.h"

#include "Framework/Basic/QvAssert.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipTransaction/ISipTransactionStatistics.h"

#define TRACE_NODE (&g_stSipStackSipCoreSvc)

namespace
{
bool IsReliabilityRequired(const CSipPacket& rPacket)
{
    QvResult res = resS_OK;
    for (const CSipHeader* p = rPacket.GetHeaderList().Get(eHDR_REQUIRE, &res, 0); p != nullptr;
         p = p->InternalGetNextHeader(0))
    {
        if (p->GetTokenForm().m_tok1.CaseInsCmp("100rel") == 0)
        {
            return true;
        }
    }
    return false;
}

// The RSeq value (1 to 2^32 - 1 by RFC 3262); false when absent or not a number.
bool ReadRSeq(const CSipPacket& rPacket, uint64_t& ruRSeq)
{
    QvResult res = resS_OK;
    const CSipHeader* pRSeq = rPacket.GetHeaderList().Get(eHDR_RSEQ, &res, 1);
    if (pRSeq == nullptr || QV_FAILED(res))
    {
        return false;
    }
    const CString& rstr = pRSeq->GetTokenForm().m_tok1;
    const char* pc = rstr.CStr();
    const char* const pcEnd = pc + rstr.GetSize();
    if (pc == pcEnd || pcEnd - pc > 10)
    {
        return false;
    }
    uint64_t u = 0;
    for (; pc < pcEnd; ++pc)
    {
        if (*pc < '0' || *pc > '9')
        {
            return false;
        }
        u = u * 10 + static_cast<uint64_t>(*pc - '0');
    }
    ruRSeq = u;
    return u <= 0xFFFFFFFFull;
}

bool Is2xxToInvite(const CSipPacket& rPacket)
{
    if (!rPacket.IsResponse() || rPacket.GetStatusLine()->GetStatusCode() / 100 != 2)
    {
        return false;
    }
    QvResult res = resS_OK;
    const CSipHeader* pCSeq = rPacket.GetHeaderList().Get(eHDR_CSEQ, &res, 1);
    return pCSeq != nullptr && QV_SUCCEEDED(res) && pCSeq->GetTokenForm().m_tok2.CaseInsCmp("INVITE") == 0;
}
}  // namespace

CSipStatisticsReqCtxSvc::CSipStatisticsReqCtxSvc(ISipTransactionStatistics* pStatistics)
    : m_pStatistics(pStatistics), m_pLastPacketSent(nullptr), m_uLastRSeq(uNO_RSEQ)
{
    if (m_pStatistics != nullptr)
    {
        m_pStatistics->AddIfRef();
    }
}

CSipStatisticsReqCtxSvc::~CSipStatisticsReqCtxSvc()
{
    QvAssert(m_pLastPacketSent == nullptr);
}

QvResult CSipStatisticsReqCtxSvc::UpdatePacket(ISipRequestContext& rContext, CSipPacket&)
{
    rContext.SetTransactionStatistics(m_pStatistics);
    return resS_OK;
}

void CSipStatisticsReqCtxSvc::OnSendSuccess(ISipRequestContext&, const CSipPacket& rSent)
{
    if (m_pStatistics == nullptr)
    {
        return;
    }
    if (rSent.IsResponse() && rSent.GetStatusLine()->GetStatusCode() < 200 && IsReliabilityRequired(rSent))
    {
        uint64_t uRSeq = 0;
        if (!ReadRSeq(rSent, uRSeq))
        {
            m_pStatistics->NotifySentPacket(rSent, false);
            return;
        }
        if (m_uLastRSeq == uNO_RSEQ || uRSeq > m_uLastRSeq)
        {
            m_pStatistics->NotifySentPacket(rSent, false);
        }
        else if (uRSeq == m_uLastRSeq)
        {
            m_pStatistics->NotifySentPacket(rSent, true);
        }
        else
        {
            QvTrace4(0, TRACE_NODE, "CSipStatisticsReqCtxSvc(%p)::OnSendSuccess-Can't find if RSeq is a retransmission",
                     static_cast<void*>(this));
        }
        m_uLastRSeq = uRSeq;
        return;
    }
    const bool bAck = rSent.IsRequest() && rSent.GetRequestLine()->GetMethod() == eSIP_METHOD_ACK;
    if (Is2xxToInvite(rSent) || bAck)
    {
        const bool bAgain = &rSent == m_pLastPacketSent;
        if (bAck && !bAgain)
        {
            // An ACK is a transaction from its first sending to the end of its request context;
            // a new ACK ends the one before.
            if (m_pLastPacketSent != nullptr && m_pLastPacketSent->IsRequest())
            {
                m_pStatistics->NotifyTransactionEnd();
            }
            m_pStatistics->NotifyTransactionStart();
        }
        m_pStatistics->NotifySentPacket(rSent, bAgain);
        if (!bAgain)
        {
            rSent.AddRef();
            if (m_pLastPacketSent != nullptr)
            {
                m_pLastPacketSent->Release();
            }
            m_pLastPacketSent = &rSent;
        }
        return;
    }
    m_pStatistics->NotifySentPacket(rSent, false);
}

void CSipStatisticsReqCtxSvc::ReleaseReqCtxConnectionSvcInstance()
{
    if (m_pLastPacketSent != nullptr)
    {
        if (m_pStatistics != nullptr && m_pLastPacketSent->IsRequest() &&
            m_pLastPacketSent->GetRequestLine()->GetMethod() == eSIP_METHOD_ACK)
        {
            m_pStatistics->NotifyTransactionEnd();
        }
        m_pLastPacketSent->Release();
        m_pLastPacketSent = nullptr;
    }
    if (m_pStatistics != nullptr)
    {
        m_pStatistics->ReleaseIfRef();
        m_pStatistics = nullptr;
    }
    delete this;
}
