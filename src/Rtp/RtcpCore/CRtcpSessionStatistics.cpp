// The statistics part of CRtcpSession: RFC 3550 sequence validation, loss and jitter of the
// remote source, sender counts, last-SR and round-trip bookkeeping, and the duration.
#include <string.h>

#include "Framework/Basic/QvAssert.h"
#include "Rtp/RtcpCore/CRtcpPacketTypes.h"
#include "Rtp/RtcpCore/CRtcpSession.h"
#include "Rtp/RtpCore/CRtpCoreUtils.h"
#include "Rtp/RtpCore/CRtpPacket.h"

namespace
{
constexpr uint32_t uMIN_SEQUENTIAL = 2;
constexpr uint32_t uMAX_DROPOUT = 3000;
constexpr uint32_t uMAX_MISORDER = 100;
constexpr uint32_t uRTP_SEQ_MOD = 1u << 16;

uint32_t HalfRoundTripMs(uint32_t uRoundTrip)
{
    return ((uRoundTrip >> 16) * 1000u + (((uRoundTrip & 0xFFFFu) * 1000u) >> 16)) >> 1;
}
}  // namespace

void CRtcpSession::ResetSenderStatistics()
{
    m_uRtcpSent = 0;
    m_uPacketsSent = 0;
    m_uOctetsSent = 0;
    m_uRtpTimestampOffset = 0;
    m_uPacketsSentSinceRtcp = 0;
}

void CRtcpSession::ResetReceiverStatistics()
{
    m_uRtpReceived = 0;
    m_uMaxSeq = 0;
    m_uCycles = 0;
    m_uBaseSeq = 0;
    m_uBadSeq = 0;
    m_uProbation = 0;
    m_uPacketsReceived = 0;
    m_uOctetsReceived = 0;
    m_uExpectedPrior = 0;
    m_uReceivedPrior = 0;
    m_nTransit = 0;
    m_uJitter = 0;
    m_uJitterMin = 0xFFFFFFFF;
    m_uJitterMax = 0;
    m_uJitterSum = 0;
    m_uJitterSamples = 0;
    m_uLsr = 0;
    m_uLastSrArrivalMs = 0;
    m_uLastRoundTrip = 0;
    m_uRoundTripMin = 0xFFFFFFFF;
    m_uRoundTripMax = 0;
    m_uRoundTripSum = 0;
    m_uRoundTripSamples = 0;
    m_uRemoteSsrc = 0;
}

void CRtcpSession::InitSeq(uint16_t uSeq)
{
    m_uBaseSeq = uSeq;
    m_uMaxSeq = uSeq;
    m_uCycles = 0;
    m_uBadSeq = uRTP_SEQ_MOD + 1;
    m_uPacketsReceived = 0;
    m_uOctetsReceived = 0;
    m_uExpectedPrior = 0;
    m_uReceivedPrior = 0;
}

QvResult CRtcpSession::ProcessIncomingRtpPacket(CRtpPacket* pPacket)
{
    QvAssert(pPacket != nullptr && m_pNextIncomingStep != nullptr);
    if (pPacket == nullptr || m_pNextIncomingStep == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    const uint32_t uArrival = CRtpCoreUtils::ConvertMsToTsUnits(Now(), m_uClockRate);
    const uint16_t uSeq = pPacket->GetSequenceNumber();
    const uint32_t uTimestamp = pPacket->GetTimestamp();
    const uint32_t uSsrc = pPacket->GetSsrc();
    if (uSsrc != m_uRemoteSsrc)
    {
        ResetReceiverStatistics();
        m_uRemoteSsrc = uSsrc;
    }
    if (m_uRtpReceived == 0)
    {
        m_uPacketsReceived = 0;
        m_uOctetsReceived = 0;
        m_uProbation = uMIN_SEQUENTIAL;
        m_uRtpReceived = 1;
        m_uMaxSeq = static_cast<uint16_t>(uSeq - 1);
        m_nTransit = static_cast<int32_t>(uArrival - uTimestamp);
    }
    bool bJitter = true;
    if (m_uProbation != 0)
    {
        // In sequence without 16-bit wrap: 0 after 65535 does not count.
        if (static_cast<uint32_t>(uSeq) != static_cast<uint32_t>(m_uMaxSeq) + 1)
        {
            m_uProbation = 1;
            m_uMaxSeq = uSeq;
            return resFE_FAIL;
        }
        --m_uProbation;
        m_uMaxSeq = uSeq;
        if (m_uProbation != 0)
        {
            return resFE_FAIL;
        }
        InitSeq(uSeq);
        bJitter = false;
    }
    else
    {
        const uint16_t uDelta = static_cast<uint16_t>(uSeq - m_uMaxSeq);
        if (uDelta < uMAX_DROPOUT)
        {
            if (uSeq < m_uMaxSeq)
            {
                m_uCycles += uRTP_SEQ_MOD;
            }
            m_uMaxSeq = uSeq;
        }
        else if (uDelta <= uRTP_SEQ_MOD - uMAX_MISORDER)
        {
            if (uSeq == m_uBadSeq)
            {
                // Two packets in a row after a large jump: the source restarted.
                InitSeq(uSeq);
            }
            else
            {
                m_uBadSeq = (uSeq + 1u) & (uRTP_SEQ_MOD - 1);
                return resFE_INVALID_ARGUMENT;
            }
        }
        // Otherwise a duplicate or reordered packet, counted without moving max_seq.
    }
    ++m_uPacketsReceived;
    m_uOctetsReceived += pPacket->GetPayloadSize();
    if (bJitter)
    {
        const int32_t nTransit = static_cast<int32_t>(uArrival - uTimestamp);
        int32_t nDelta = nTransit - m_nTransit;
        m_nTransit = nTransit;
        if (nDelta < 0)
        {
            nDelta = -nDelta;
        }
        m_uJitter += static_cast<uint32_t>(nDelta) - ((m_uJitter + 8) >> 4);
        if (m_uPacketsReceived >= 2)
        {
            ++m_uJitterSamples;
            m_uJitterMin = m_uJitter < m_uJitterMin ? m_uJitter : m_uJitterMin;
            m_uJitterMax = m_uJitter > m_uJitterMax ? m_uJitter : m_uJitterMax;
            m_uJitterSum += m_uJitter;
        }
    }
    for (unsigned i = 0; i < m_uExtensionCount; ++i)
    {
        if (m_astExtensions[i].spIncomingRtp != nullptr)
        {
            m_astExtensions[i].spIncomingRtp->ProcessIncomingRtp(pPacket, uArrival);
        }
    }
    return m_pNextIncomingStep->ProcessIncomingRtpPacket(pPacket);
}

QvResult CRtcpSession::ProcessOutgoingRtpPacket(CRtpPacket* pPacket)
{
    QvAssert(pPacket != nullptr && m_pNextOutgoingStep != nullptr);
    if (pPacket == nullptr || m_pNextOutgoingStep == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    if ((m_uPacketsSent & 0xFFF) == 0)
    {
        m_uRtpTimestampOffset = pPacket->GetTimestamp() - CRtpCoreUtils::ConvertMsToTsUnits(Now(), m_uClockRate);
    }
    ++m_uPacketsSent;
    ++m_uPacketsSentSinceRtcp;
    m_uOctetsSent += pPacket->GetPayloadSize();
    for (unsigned i = 0; i < m_uExtensionCount; ++i)
    {
        if (m_astExtensions[i].spOutgoingRtp != nullptr)
        {
            m_astExtensions[i].spOutgoingRtp->ProcessOutgoingRtp(pPacket);
        }
    }
    return m_pNextOutgoingStep->ProcessOutgoingRtpPacket(pPacket);
}

uint8_t CRtcpSession::GetFractionLost()
{
    const uint32_t uExpected = m_uCycles + m_uMaxSeq - m_uBaseSeq + 1;
    const uint32_t uExpectedInterval = uExpected - m_uExpectedPrior;
    const uint32_t uReceivedInterval = m_uPacketsReceived - m_uReceivedPrior;
    m_uExpectedPrior = uExpected;
    m_uReceivedPrior = m_uPacketsReceived;
    const int32_t nLostInterval = static_cast<int32_t>(uExpectedInterval - uReceivedInterval);
    if (uExpectedInterval == 0 || nLostInterval <= 0)
    {
        return 0;
    }
    return static_cast<uint8_t>(((static_cast<uint32_t>(nLostInterval) << 8) / uExpectedInterval) & 0xFF);
}

uint32_t CRtcpSession::GetPacketsLost()
{
    if (m_uPacketsReceived == 0)
    {
        return 0;
    }
    const uint32_t uExpected = m_uCycles + m_uMaxSeq - m_uBaseSeq + 1;
    int64_t nLost = static_cast<int64_t>(uExpected) - static_cast<int64_t>(m_uPacketsReceived);
    if (nLost > 0x7FFFFF)
    {
        nLost = 0x7FFFFF;
    }
    else if (nLost < -0x800000)
    {
        nLost = -0x800000;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(nLost));
}

void CRtcpSession::GetTimestamps(uint32_t* puNtpSeconds, uint32_t* puNtpFraction, uint32_t* puRtpTimestamp)
{
    const uint64_t uNow = Now();
    *puNtpSeconds = static_cast<uint32_t>(uNow / 1000);
    *puNtpFraction = static_cast<uint32_t>((((uNow % 1000) << 22) / 1000) << 10);
    *puRtpTimestamp = CRtpCoreUtils::ConvertMsToTsUnits(uNow, m_uClockRate) + m_uRtpTimestampOffset;
}

uint32_t CRtcpSession::GetDelaySinceLastSr()
{
    if (m_uLastSrArrivalMs == 0)
    {
        return 0;
    }
    return CRtpCoreUtils::ConvertMsTo65536thSec(Now() - m_uLastSrArrivalMs);
}

void CRtcpSession::UpdateOnReport(const void* pReport, bool bSenderReport, const SRtcpReportBlock* pstBlock)
{
    const uint64_t uNow = Now();
    if (bSenderReport)
    {
        const CRtcpPacketSr::SSr* pstSr = static_cast<const CRtcpPacketSr::SSr*>(pReport);
        m_uLsr = ((pstSr->uNtpMsw & 0xFFFF) << 16) | (pstSr->uNtpLsw >> 16);
        m_uLastSrArrivalMs = uNow;
    }
    if (pstBlock == nullptr || pstBlock->uLsr == 0 || pstBlock->uDlsr == 0)
    {
        return;
    }
    const uint32_t uRoundTrip = CRtpCoreUtils::ConvertMsTo65536thSec(uNow) - pstBlock->uLsr - pstBlock->uDlsr;
    if (m_uLastRoundTrip == 0)
    {
        m_uLastRoundTrip = uRoundTrip;
        return;
    }
    ++m_uRoundTripSamples;
    m_uRoundTripMin = uRoundTrip < m_uRoundTripMin ? uRoundTrip : m_uRoundTripMin;
    m_uRoundTripMax = uRoundTrip > m_uRoundTripMax ? uRoundTrip : m_uRoundTripMax;
    m_uRoundTripSum += uRoundTrip;
    m_uLastRoundTrip = uRoundTrip;
}

uint32_t CRtcpSession::GetDuration()
{
    if (!m_bDurationIsValid)
    {
        return 0;
    }
    if (m_uDurationStopMs != m_uDurationStartMs)
    {
        return static_cast<uint32_t>(m_uDurationStopMs - m_uDurationStartMs);
    }
    return static_cast<uint32_t>(Now() - m_uDurationStartMs);
}

void CRtcpSession::StopDurationCounter()
{
    QvAssert(m_bDurationIsValid);
    m_uDurationStopMs = Now();
}

QvResult CRtcpSession::GetSessionStatistics(SSessionStatistics* pstStatistics)
{
    if (pstStatistics == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_pStackMgr);
    const unsigned uRate = m_uClockRate;
    pstStatistics->uPacketsSent = m_uPacketsSent;
    pstStatistics->uOctetsSent = m_uOctetsSent;
    pstStatistics->uPacketsReceived = m_uPacketsReceived;
    pstStatistics->uOctetsReceived = m_uOctetsReceived;
    pstStatistics->uPacketsLost = GetPacketsLost();
    pstStatistics->uJitterMs = CRtpCoreUtils::ConvertTsUnitsToMs(m_uJitter >> 4, uRate);
    if (m_uJitterSamples == 0)
    {
        pstStatistics->uMinJitterMs = pstStatistics->uJitterMs;
        pstStatistics->uMaxJitterMs = pstStatistics->uJitterMs;
        pstStatistics->uMeanJitterMs = pstStatistics->uJitterMs;
    }
    else
    {
        pstStatistics->uMinJitterMs = CRtpCoreUtils::ConvertTsUnitsToMs(m_uJitterMin >> 4, uRate);
        pstStatistics->uMaxJitterMs = CRtpCoreUtils::ConvertTsUnitsToMs(m_uJitterMax >> 4, uRate);
        pstStatistics->uMeanJitterMs =
            CRtpCoreUtils::ConvertTsUnitsToMs(static_cast<uint32_t>((m_uJitterSum >> 4) / m_uJitterSamples), uRate);
    }
    pstStatistics->uDelayMs = HalfRoundTripMs(m_uLastRoundTrip);
    if (m_uRoundTripSamples == 0)
    {
        pstStatistics->uMinDelayMs = pstStatistics->uDelayMs;
        pstStatistics->uMaxDelayMs = pstStatistics->uDelayMs;
        pstStatistics->uMeanDelayMs = pstStatistics->uDelayMs;
    }
    else
    {
        pstStatistics->uMinDelayMs = HalfRoundTripMs(m_uRoundTripMin);
        pstStatistics->uMaxDelayMs = HalfRoundTripMs(m_uRoundTripMax);
        pstStatistics->uMeanDelayMs = HalfRoundTripMs(static_cast<uint32_t>(m_uRoundTripSum / m_uRoundTripSamples));
    }
    pstStatistics->uDurationMs = GetDuration();
    return resS_OK;
}

QvResult CRtcpSession::ResetSessionStatistics()
{
    QvAssert(m_pRtpSession != nullptr);
    CScopedLock lock(m_pStackMgr);
    ResetSenderStatistics();
    ResetReceiverStatistics();
    return resS_OK;
}

bool CRtcpSession::HasReceivedRtpPackets()
{
    CScopedLock lock(m_pStackMgr);
    return m_uRtpReceived != 0;
}

bool CRtcpSession::HasSentRtpPackets()
{
    CScopedLock lock(m_pStackMgr);
    return m_uPacketsSentSinceRtcp != 0;
}
