/*
 * Collects what one received compound packet said and keeps the per-sender records that outlive
 * it. The packet summary owns its application data and VoIP metric, replaces them only by finished
 * copies and frees them at its end, so a failed allocation leaves what was held before. The TMMBR
 * and TMMBN tables are three parallel arrays each, in which one index means one entry. They grow
 * together when asked for more room, and the caller keeps their lengths.
 */
#include "voice_engine/rtp_rtcp/RTCPReceiverHelp.h"

#include <string.h>

#include <new>

namespace RTCPHelp
{
namespace
{
// Gives all three arrays the same new size, zero-filled, with one capacity for them together, so
// an index below it is valid in each. A length that still counted the old entries would describe
// zeros.
void Reallocate(uint32_t uSize, uint32_t*& rpFirst, uint32_t*& rpSecond, uint32_t*& rpThird, uint32_t& ruCapacity)
{
    delete[] rpFirst;
    delete[] rpSecond;
    delete[] rpThird;
    rpFirst = new uint32_t[uSize]();
    rpSecond = new uint32_t[uSize]();
    rpThird = new uint32_t[uSize]();
    ruCapacity = uSize;
}
}  // namespace

RTCPPacketInformation::RTCPPacketInformation()
    : rtcpPacketTypeFlags(0),
      nackSequenceNumbers(),
      nackSequenceNumbersLength(0),
      applicationSubType(0),
      applicationName(0),
      applicationData(nullptr),
      applicationLength(0),
      reportFromRelay(false),
      reportInformation(false),
      fractionLost(0),
      roundTripTime(0),
      lastReceivedExtendedHighSeqNum(0),
      jitter(0),
      TFRCValues(),
      VoIPMetric(nullptr)
{
}

RTCPPacketInformation::~RTCPPacketInformation()
{
    delete[] applicationData;
    delete VoIPMetric;
}

void RTCPPacketInformation::AddNACKPacket(uint16_t packetID)
{
    if (nackSequenceNumbersLength < kMaxNackItems)
    {
        nackSequenceNumbers[nackSequenceNumbersLength++] = packetID;
    }
}

// The old numbers stay in the array; the length alone says which entries count.
void RTCPPacketInformation::ResetNACKPacketIdArray()
{
    nackSequenceNumbersLength = 0;
}

// A later call overwrites the earlier values, so of several blocks the last one stays.
// reportInformation tells a reported zero from the zeros of the constructor.
void RTCPPacketInformation::AddReportInfo(uint8_t fraction, uint16_t rtt, uint32_t extendedHighSeqNum,
                                          uint32_t jitterValue, bool fromRelay)
{
    reportInformation = true;
    fractionLost = fraction;
    roundTripTime = rtt;
    lastReceivedExtendedHighSeqNum = extendedHighSeqNum;
    jitter = jitterValue;
    reportFromRelay = fromRelay;
}

void RTCPPacketInformation::AddApplicationData(const uint8_t* data, uint16_t size)
{
    // Summed in 32 bits so that the limit can be tested: 65000 bytes held plus 1000 new make
    // 66000, which a 16-bit length would store as 464.
    const uint32_t uTotal = static_cast<uint32_t>(applicationLength) + size;
    if (data == nullptr || size == 0 || uTotal > 0xFFFF)
    {
        return;
    }
    uint8_t* pNew = new (std::nothrow) uint8_t[uTotal];
    if (pNew == nullptr)
    {
        return;
    }
    if (applicationLength > 0)
    {
        memcpy(pNew, applicationData, applicationLength);
    }
    memcpy(pNew + applicationLength, data, size);
    // Freed only now, since its bytes had to be copied to the front of the new buffer first.
    delete[] applicationData;
    applicationData = pNew;
    applicationLength = static_cast<uint16_t>(uTotal);
}

void RTCPPacketInformation::AddVoIPMetric(const DAVURTCPVoIPMetric* metric)
{
    if (metric == nullptr)
    {
        return;
    }
    DAVURTCPVoIPMetric* pCopy = new (std::nothrow) DAVURTCPVoIPMetric(*metric);
    if (pCopy == nullptr)
    {
        return;
    }
    delete VoIPMetric;
    VoIPMetric = pCopy;
}

RTCPReportBlockInformation::RTCPReportBlockInformation()
    : remoteReceiveBlock(),
      remoteMaxJitter(0),
      RTT(0),
      minRTT(0),
      maxRTT(0),
      avgRTT(0),
      numAverageCalcs(0),
      lastTimeReceived(0)
{
}

// A FIR sequence number is one byte on the wire, so the -1 here cannot be mistaken for a received
// one.
RTCPReceiveInformation::RTCPReceiveInformation()
    : lastTimeReceived(0),
      lastFIRSequenceNumber(-1),
      lastFIRRequest(0),
      TmmbrSet(nullptr),
      TmmbrPacketOH(nullptr),
      TmmbrSsrc(nullptr),
      TmmbrSetLength(0),
      TmmbnBoundingSet(nullptr),
      TmmbnPacketOH(nullptr),
      TmmbnSsrc(nullptr),
      TmmbnBoundingSetLength(0),
      TmmbrSetCapacity(0),
      TmmbnBoundingSetCapacity(0)
{
}

RTCPReceiveInformation::~RTCPReceiveInformation()
{
    delete[] TmmbrSet;
    delete[] TmmbrPacketOH;
    delete[] TmmbrSsrc;
    delete[] TmmbnBoundingSet;
    delete[] TmmbnPacketOH;
    delete[] TmmbnSsrc;
}

// With a capacity of 4, a request for 3 changes nothing and leaves the old entries in place, while
// a request for 6 brings new arrays.
void RTCPReceiveInformation::VerifyAndAllocateTMMBRSet(uint32_t minimumSize)
{
    if (minimumSize > TmmbrSetCapacity)
    {
        Reallocate(minimumSize, TmmbrSet, TmmbrPacketOH, TmmbrSsrc, TmmbrSetCapacity);
    }
}

void RTCPReceiveInformation::VerifyAndAllocateBoundingSet(uint32_t minimumSize)
{
    if (minimumSize > TmmbnBoundingSetCapacity)
    {
        Reallocate(minimumSize, TmmbnBoundingSet, TmmbnPacketOH, TmmbnSsrc, TmmbnBoundingSetCapacity);
    }
}
}  // namespace RTCPHelp
