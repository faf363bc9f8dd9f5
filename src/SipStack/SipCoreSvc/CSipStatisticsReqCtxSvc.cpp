/*
 * Reports the packets sent in one request context and decides for each whether it is a first
 * sending or a retransmission. Reliable provisional responses are told apart by their RSeq number,
 * and a 2xx to INVITE or an ACK by comparing the packet object with the one held from the last
 * such sending. An ACK also opens a transaction in the statistics, which a newer ACK or the
 * release of the context closes. UpdatePacket passes the same statistics to the context, and the
 * release call must come last because it destroys the object.
 */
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
// Require may list several option tags, so the whole chain is walked until one matches, whatever
// its case.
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
    // Ten digits are enough for 4294967295 and keep the 64-bit sum far from overflow, so the range
    // needs testing only once, at the end: 4294967295 passes, 4294967296 is refused. Use ruRSeq
    // only when the result is true.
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

// Whole-number division maps 200 to 299 onto 2. The CSeq method is needed as well, since a 200 to
// a BYE looks the same in the status line.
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

// uNO_RSEQ has all 64 bits set, beyond the 32-bit range ReadRSeq accepts, so it cannot be mistaken
// for a number that was sent.
CSipStatisticsReqCtxSvc::CSipStatisticsReqCtxSvc(ISipTransactionStatistics* pStatistics)
    : m_spStatistics(pStatistics), m_uLastRSeq(uNO_RSEQ)
{
}

CSipStatisticsReqCtxSvc::~CSipStatisticsReqCtxSvc()
{
    // Holds because ReleaseReqCtxConnectionSvcInstance lets go of the packet before it deletes the
    // object.
    QvAssert(!m_spLastPacketSent);
}

QvResult CSipStatisticsReqCtxSvc::UpdatePacket(ISipRequestContext& rContext, CSipPacket&)
{
    rContext.SetTransactionStatistics(m_spStatistics.Get());
    return resS_OK;
}

void CSipStatisticsReqCtxSvc::OnSendSuccess(ISipRequestContext&, const CSipPacket& rSent)
{
    if (!m_spStatistics)
    {
        return;
    }
    if (rSent.IsResponse() && rSent.GetStatusLine()->GetStatusCode() < 200 && IsReliabilityRequired(rSent))
    {
        uint64_t uRSeq = 0;
        // Without a readable number nothing can be compared, so the response counts as a first
        // sending and the last RSeq stays as it was.
        if (!ReadRSeq(rSent, uRSeq))
        {
            m_spStatistics->NotifySentPacket(rSent, false);
            return;
        }
        // A retransmission repeats its RSeq and a new reliable response has a higher one. After 7,
        // an 8 is new and another 7 is a retransmission; a lower number is only traced, not
        // counted.
        if (m_uLastRSeq == uNO_RSEQ || uRSeq > m_uLastRSeq)
        {
            m_spStatistics->NotifySentPacket(rSent, false);
        }
        else if (uRSeq == m_uLastRSeq)
        {
            m_spStatistics->NotifySentPacket(rSent, true);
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
        // Identity is the test, not content: the same packet object sent again is a
        // retransmission, while an equal copy counts as new.
        const bool bAgain = &rSent == m_spLastPacketSent.Get();
        if (bAck && !bAgain)
        {
            // An ACK is a transaction from its first sending to the end of its request context;
            // a new ACK ends the one before.
            if (m_spLastPacketSent && m_spLastPacketSent->IsRequest())
            {
                m_spStatistics->NotifyTransactionEnd();
            }
            m_spStatistics->NotifyTransactionStart();
        }
        m_spStatistics->NotifySentPacket(rSent, bAgain);
        if (!bAgain)
        {
            m_spLastPacketSent.Reset(&rSent);
        }
        return;
    }
    m_spStatistics->NotifySentPacket(rSent, false);
}

void CSipStatisticsReqCtxSvc::ReleaseReqCtxConnectionSvcInstance()
{
    if (m_spLastPacketSent)
    {
        // The held packet may be a 2xx, which has no request line, so IsRequest must be tested
        // first. Only an ACK has a transaction to close here.
        if (m_spStatistics && m_spLastPacketSent->IsRequest() &&
            m_spLastPacketSent->GetRequestLine()->GetMethod() == eSIP_METHOD_ACK)
        {
            m_spStatistics->NotifyTransactionEnd();
        }
        m_spLastPacketSent.Reset(nullptr);
    }
    // No member may be touched after this, and the caller's pointer is dead.
    delete this;
}
