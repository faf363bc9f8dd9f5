// The receive statistics of RTPReceiver: RFC 3550 counts, extended highest sequence number, loss
// per report interval (A.3) and interarrival jitter (A.8, in-order packets only), the smoothed
// packet overhead and the retransmission judgement of old packets.
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"
#include "voice_engine/rtp_rtcp/RTPReceiver.h"
#include "voice_engine/rtp_rtcp/RtpRtcpInternal.h"

using namespace RtpRtcpInternal;

// Audio takes the rate that AudioFrequency() gives; video uses one fixed constant. The jitter, the
// retransmission judgement and the remote timestamp estimate all turn time into ticks with this
// rate.
uint32_t RTPReceiver::ClockRate() const
{
    return _audio ? AudioFrequency() : kVideoFrequency;
}

// With a highest number of 1000, 1001 is in order, 1000 again and 800 are not, and 700 is, since
// it lies below 744. With a highest number of 65530, 3 counts as the packet after a wrap.
bool RTPReceiver::InOrderPacket(uint16_t sequenceNumber) const
{
    if (!_receivedFirst || sequenceNumber > _receivedSeqMax)
    {
        return true;
    }
    // Just after a wrap, or a jump back by more than 256 (the sender restarted).
    return (sequenceNumber <= 254 && _receivedSeqMax > 65280) ||
           static_cast<int32_t>(sequenceNumber) < static_cast<int32_t>(_receivedSeqMax) - 256;
}

// Needs _criticalSectionRTPReceiver held, as ResetStatistics does. Clearing _receivedFirst makes
// the next packet seed the sequence numbers again, and clearing _reportMade makes the next report
// start from that packet. The smoothed overhead is left as it is.
void RTPReceiver::ResetStatisticsLocked()
{
    _reportMade = false;
    _lastReportInorderPackets = 0;
    _lastReportOldPackets = 0;
    _lastReportExtendedHighSeqNum = 0;
    _lastReportFractionLost = 0;
    _lastReportCumulativeLost = 0;
    _lastReportJitter = 0;
    _receivedFirst = false;
    _receivedSeqWraps = 0;
    _receivedSeqMax = 0;
    _receivedSeqFirst = 0;
    _jitter = 0;
    _jitterMax = 0;
    _cumulativeLoss = 0;
    _receivedByteCount = 0;
    _receivedOldPacketCount = 0;
    _receivedInorderPacketCount = 0;
}

void RTPReceiver::UpdateStatistics(const DAVURTPHeader* rtpHeader, uint16_t bytes, bool oldPacket)
{
    const uint32_t uFrequency = ClockRate();
    _receivedByteCount += bytes;
    // The first packet only sets the starting points and returns: there is no earlier packet to
    // measure jitter against, and its overhead does not enter the average.
    if (!_receivedFirst)
    {
        _receivedFirst = true;
        _receivedSeqFirst = rtpHeader->sequenceNumber;
        _receivedSeqMax = rtpHeader->sequenceNumber;
        _receivedInorderPacketCount = 1;
        _localTimeLastReceivedTimeStamp = ModuleRTPUtility::CurrentRTP(uFrequency);
        return;
    }
    if (InOrderPacket(rtpHeader->sequenceNumber))
    {
        const uint32_t uNow = ModuleRTPUtility::CurrentRTP(uFrequency);
        ++_receivedInorderPacketCount;
        // An in-order number below the highest one adds a wrap, so the extended number keeps
        // rising: 65535 followed by 2 becomes 65538.
        if (rtpHeader->sequenceNumber < _receivedSeqMax)
        {
            ++_receivedSeqWraps;
        }
        _receivedSeqMax = rtpHeader->sequenceNumber;
        // Packets with the same timestamp belong to one instant and say nothing about jitter.
        // _lastReceivedTimestamp is read but not written here, so it must still hold the value of
        // the packet before this one.
        if (rtpHeader->timestamp != _lastReceivedTimestamp && _receivedInorderPacketCount > 1)
        {
            const int32_t nDiff = static_cast<int32_t>((uNow - _localTimeLastReceivedTimeStamp) -
                                                       (rtpHeader->timestamp - _lastReceivedTimestamp));
            // Widened to 64 bits before the sign is turned, because the smallest 32-bit value has
            // no positive counterpart.
            const int64_t nAbs = nDiff < 0 ? -static_cast<int64_t>(nDiff) : nDiff;
            // Kept ×16 so that the 1/16 gain loses no precision.
            const int64_t nStep = (16 * nAbs - static_cast<int64_t>(_jitter) + 8) >> 4;
            // With _jitter at 160 (10 ticks) and a deviation of 26 ticks the step is (416 - 160 +
            // 8) >> 4 = 16, which gives 176, or 11 ticks.
            _jitter = static_cast<uint32_t>(static_cast<int64_t>(_jitter) + nStep);
        }
        _localTimeLastReceivedTimeStamp = uNow;
    }
    else if (oldPacket)
    {
        ++_receivedOldPacketCount;
    }
    else
    {
        // A late packet that the caller does not call old was merely reordered: it counts as
        // received, but the highest number and the jitter stay untouched.
        ++_receivedInorderPacketCount;
    }
    const uint32_t uOverhead = rtpHeader->paddingLength + rtpHeader->headerLength;
    // A running mean with a weight of 1/16 for the new packet: 12 followed by 28 gives (180 + 28)
    // >> 4 = 13.
    _receivedPacketOH = static_cast<uint16_t>((15u * _receivedPacketOH + uOverhead) >> 4);
}

bool RTPReceiver::RetransmitOfOldPacket(uint16_t sequenceNumber, uint32_t rtpTimeStamp) const
{
    if (InOrderPacket(sequenceNumber))
    {
        return false;
    }
    uint16_t uRtt = 0;
    _rtpRtcp.RTT(_SSRC, &uRtt, nullptr, nullptr, nullptr);
    // Without a round-trip time there is nothing to compare with, so a packet that is out of order
    // is taken for a retransmission.
    if (uRtt == 0)
    {
        return true;
    }
    const int64_t nElapsedMs = static_cast<int32_t>(ModuleRTPUtility::GetTimeInMS() - _lastReceiveTime);
    // The media time between the two packets at the payload's own clock rate.
    const uint32_t uFrequency = ClockRate();
    const int64_t nTicks = static_cast<int32_t>(rtpTimeStamp - _lastReceivedTimestamp);
    const int64_t nMediaGapMs = uFrequency != 0 ? nTicks * 1000 / uFrequency : 0;
    // With a round-trip time of 90 ms and a packet 20 ms older in media time the limit is -20 + 30
    // + 1 = 11 ms: arriving 15 ms after the last packet it is a retransmission, after 5 ms merely
    // late.
    return nElapsedMs > nMediaGapMs + uRtt / 3 + 1;
}

// With reset a new report interval is closed and its results are kept; without it the kept results
// are returned again, or -1 if no interval was ever closed. Output pointers may be null.
int32_t RTPReceiver::Statistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                                uint32_t* max_jitter, bool reset) const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    if (!_receivedFirst)
    {
        return -1;
    }
    if (!reset)
    {
        if (!_reportMade)
        {
            return -1;
        }
        if (fraction_lost != nullptr)
        {
            *fraction_lost = _lastReportFractionLost;
        }
        if (cum_lost != nullptr)
        {
            *cum_lost = _lastReportCumulativeLost;
        }
        if (ext_max != nullptr)
        {
            *ext_max = _lastReportExtendedHighSeqNum;
        }
        if (jitter != nullptr)
        {
            *jitter = _lastReportJitter;
        }
        if (max_jitter != nullptr)
        {
            *max_jitter = _jitterMax >> 4;
        }
        return 0;
    }
    if (!_reportMade)
    {
        // One before the first number, so that the first packet is itself expected: 100 to 109
        // gives 109 - 99 = 10. For a first number of 0 the unsigned subtraction still comes out
        // right.
        _lastReportExtendedHighSeqNum = static_cast<uint32_t>(_receivedSeqFirst) - 1u;
    }
    // RFC 3550 A.3 on extended numbers: an interval across a wrap expects what it spans.
    const uint32_t uExtendedMax = static_cast<uint32_t>(_receivedSeqWraps) * 65536u + _receivedSeqMax;
    const uint32_t uSpan = uExtendedMax - _lastReportExtendedHighSeqNum;
    const uint32_t uExpected = uSpan <= 0x7FFFFFFFu ? uSpan : 0;
    uint32_t uReceived = _receivedInorderPacketCount - _lastReportInorderPackets;
    // With NACK on, old packets are left out of the received count, so a loss repaired by a
    // retransmission still shows up as a loss.
    if (_nackMethod == kNackOff)
    {
        uReceived += _receivedOldPacketCount - _lastReportOldPackets;
    }
    // Late or repeated packets can push the received count above the expected one; the clamp keeps
    // the cumulative loss from falling.
    const uint32_t uMissing = uExpected > uReceived ? uExpected - uReceived : 0;
    // Scaled to 0 … 255: 10 expected and 8 received gives 2 * 255 / 10 = 51. The product is formed
    // in 64 bits so that a long interval cannot overflow it.
    const uint8_t uFraction =
        uExpected != 0 ? static_cast<uint8_t>(static_cast<uint64_t>(uMissing) * 255u / uExpected) : 0;
    _cumulativeLoss += uMissing;
    // The peak is taken from the jitter at the moment of a report, not from every packet, and is
    // kept ×16 like _jitter.
    if (_jitter > _jitterMax)
    {
        _jitterMax = _jitter;
    }
    _reportMade = true;
    _lastReportFractionLost = uFraction;
    _lastReportCumulativeLost = _cumulativeLoss;
    _lastReportExtendedHighSeqNum = uExtendedMax;
    _lastReportJitter = _jitter >> 4;
    _lastReportInorderPackets = _receivedInorderPacketCount;
    _lastReportOldPackets = _receivedOldPacketCount;
    if (fraction_lost != nullptr)
    {
        *fraction_lost = uFraction;
    }
    if (cum_lost != nullptr)
    {
        *cum_lost = _cumulativeLoss;
    }
    if (ext_max != nullptr)
    {
        *ext_max = uExtendedMax;
    }
    if (jitter != nullptr)
    {
        *jitter = _lastReportJitter;
    }
    if (max_jitter != nullptr)
    {
        *max_jitter = _jitterMax >> 4;
    }
    return 0;
}

int32_t RTPReceiver::DataCounters(uint32_t* bytesReceived, uint32_t* packetsReceived) const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    if (bytesReceived != nullptr)
    {
        *bytesReceived = _receivedByteCount;
    }
    if (packetsReceived != nullptr)
    {
        *packetsReceived = _receivedOldPacketCount + _receivedInorderPacketCount;
    }
    return 0;
}

int32_t RTPReceiver::ResetStatistics()
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    ResetStatisticsLocked();
    return 0;
}

int32_t RTPReceiver::ResetDataCounters()
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    // The report baselines move with the counts, so the next interval still sees its packets.
    _lastReportInorderPackets -= _receivedInorderPacketCount;
    // The baselines may wrap below zero, which the unsigned difference undoes: 50 packets with a
    // baseline of 40 leave -10, and after 5 more packets the interval counts 5 + 10 = 15.
    _lastReportOldPackets -= _receivedOldPacketCount;
    _receivedByteCount = 0;
    _receivedOldPacketCount = 0;
    _receivedInorderPacketCount = 0;
    return 0;
}

int32_t RTPReceiver::SetNACKStatus(DAVUNACKMethod method)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    _nackMethod = method;
    return 0;
}

uint16_t RTPReceiver::PacketOHReceived() const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    return _receivedPacketOH;
}

int32_t RTPReceiver::EstimatedRemoteTimeStamp(uint32_t& rTimestamp) const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    // A local time of 0 means that no packet has set the pair of local and remote times yet.
    if (_localTimeLastReceivedTimeStamp == 0)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id, "%s invalid state", "EstimatedRemoteTimeStamp");
        return -1;
    }
    // The last remote timestamp moved on by the local ticks since it arrived: 1000 and 160 ticks
    // later gives 1160.
    rTimestamp = _lastReceivedTimestamp + ModuleRTPUtility::CurrentRTP(ClockRate()) - _localTimeLastReceivedTimeStamp;
    return 0;
}
