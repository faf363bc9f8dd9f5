/*
 * Gives a host control of a channel's RTP and RTCP: identifiers, statistics, keepalive, packet
 * dumps and extra packets. A call takes the API lock, checks the channel and then works on the
 * channel's module through Module(), or on its recorders through Recorder(). Values are mostly
 * read into local variables of the module's types and then converted for the host. Jitter in ms
 * also needs the decoder's rate, which is read under the sound-card lock inside the API lock. The
 * two observer pointers are atomics, set here for the whole engine and not for one channel.
 */
#include "voice_engine/core/DORIVERTP_RTCPImpl.h"

#include <string.h>

#include "voice_engine/core/network/DAVURtpDump.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/SndCardLock.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

namespace
{
// The CSRC count in an RTP header is a 4-bit field, so a packet can list 15 at most.
constexpr int kMAX_CSRCS = 15;
// An RTCP description item stores its length in one byte, so a CNAME has up to 255 characters; one
// more is for the NUL.
constexpr int kCNAME_BUFFER = 256;
// RTP payload types have 7 bits. 127 is also the largest value of the int8_t that the module
// takes.
constexpr int kMAX_KEEPALIVE_PT = 127;
constexpr int kMIN_KEEPALIVE_S = 1;
// In milliseconds this is 60000, which still fits the module's uint16_t. The limit cannot go above
// 65 s without a wider type there.
constexpr int kMAX_KEEPALIVE_S = 60;
}  // namespace

DORIVERTP_RTCPImpl::DORIVERTP_RTCPImpl()
{
    Trace(DAVU::kTraceMemory, "DAVUVRTCPImpl::DORIVERTP_RTCPImpl() - ctor");
}

DORIVERTP_RTCPImpl::~DORIVERTP_RTCPImpl()
{
    Trace(DAVU::kTraceMemory, "DAVUVRTCPImpl::~DORIVERTP_RTCPImpl() - dtor");
}

// Dereferences the channel's state and module with no test of its own, so it may be called only
// after CheckChannel() has returned 0 and while the API lock is held.
DAVUModuleRtpRtcp& DORIVERTP_RTCPImpl::Module(int channel) const
{
    return *ChannelState(channel)->RtpModule();
}

int DORIVERTP_RTCPImpl::DORIVE_SetRTPObserver(DORIVERTPObserver* observer)
{
    CApiCall api(*this, kApiLock, "SetRTPObserver(observer=%p)", static_cast<void*>(observer));
    // The release store publishes the observer: a thread that loads the pointer with acquire also
    // sees what was written to the object before this call. A null pointer switches the callbacks
    // off.
    _ptrRTPObserver.store(observer, std::memory_order_release);
    Trace(DAVU::kTraceStateInfo,
          observer != nullptr ? "  RTP observer is now enabled" : "  RTP observer is now disabled");
    return 0;
}

int DORIVERTP_RTCPImpl::DORIVE_SetRTCPObserver(DORIVERTCPObserver* observer)
{
    CApiCall api(*this, kApiLock, "SetRTCPObserver(observer=%p)", static_cast<void*>(observer));
    _ptrRTCPObserver.store(observer, std::memory_order_release);
    Trace(DAVU::kTraceStateInfo,
          observer != nullptr ? "  RTCP observer is now enabled" : "  RTCP observer is now disabled");
    return 0;
}

int DORIVERTP_RTCPImpl::DORIVE_SetSendSSRC(int channel, unsigned int ssrc)
{
    CApiCall api(*this, kApiLock, "SetSendSSRC(channel=%d, %u)", channel, ssrc);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    // The SSRC identifies the stream to the receiver, so it has to be fixed before sending starts.
    if (Module(channel).Sending())
    {
        return Fail(kVeNotWhileSending, DAVU::kTraceError, "  cannot set SSRC while sending");
    }
    Module(channel).SetSSRC(ssrc);
    return 0;
}

int DORIVERTP_RTCPImpl::DORIVE_GetSendSSRC(int channel, unsigned int& ssrc)
{
    CApiCall api(*this, kApiLock, "GetSendSSRC(channel=%d, ssrc=?)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    ssrc = Module(channel).SSRC();
    Trace(DAVU::kTraceStateInfo, "  Output: ssrc = %u", ssrc);
    return 0;
}

int DORIVERTP_RTCPImpl::DORIVE_GetRemoteSSRC(int channel, unsigned int& ssrc)
{
    CApiCall api(*this, kApiLock, "GetRemoteSSRC(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    ssrc = Module(channel).RemoteSSRC();
    Trace(DAVU::kTraceStateInfo, "  Output: ssrc=%u", ssrc);
    return 0;
}

// Returns the number of entries written, or an error when the channel or the array is refused.
// There is no length parameter: the host's array must have room for 15 values.
int DORIVERTP_RTCPImpl::DORIVE_GetRemoteCSRCs(int channel, unsigned int* arrCSRC)
{
    CApiCall api(*this, kApiLock, "GetRemoteCSRCs(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (arrCSRC == nullptr)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid CSRC array");
    }
    uint32_t au[kMAX_CSRCS] = {};
    int n = Module(channel).RemoteCSRCs(au);
    // Keeps the count within the local array and within what the host must provide: 20 becomes 15.
    // A negative count becomes 0 and is reported as an empty list, not as an error.
    n = n < 0 ? 0 : (n > kMAX_CSRCS ? kMAX_CSRCS : n);
    for (int i = 0; i < n; ++i)
    {
        arrCSRC[i] = au[i];
        Trace(DAVU::kTraceStateInfo, "  Output: arrCSRC[%d]=%u", i, au[i]);
    }
    if (n == 0)
    {
        Trace(DAVU::kTraceStateInfo, "  Output: EMPTY");
    }
    return n;
}

// Works like DORIVE_GetRemoteCSRCs(), with one byte per entry: the host provides room for 15
// bytes, and entries past the returned count are left as they were.
int DORIVERTP_RTCPImpl::DORIVE_GetRemoteEnergy(int channel, unsigned char* arrEnergy)
{
    CApiCall api(*this, kApiLock, "GetRemoteEnergy(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (arrEnergy == nullptr)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid Energy array");
    }
    uint8_t au[kMAX_CSRCS] = {};
    int n = Module(channel).RemoteAudioEnergy(au);
    n = n < 0 ? 0 : (n > kMAX_CSRCS ? kMAX_CSRCS : n);
    for (int i = 0; i < n; ++i)
    {
        arrEnergy[i] = au[i];
        Trace(DAVU::kTraceStateInfo, "  Output: arrEnergy[%d]=%u", i, au[i]);
    }
    if (n == 0)
    {
        Trace(DAVU::kTraceStateInfo, "  Output: EMPTY");
    }
    return n;
}

int DORIVERTP_RTCPImpl::DORIVE_SetRTCPStatus(int channel, bool enable)
{
    CApiCall api(*this, kApiLock, "SetRTCPStatus(channel=%d, enable=%d)", channel, enable);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    // Switching on always selects compound RTCP, so another mode that the module might have had is
    // replaced.
    Module(channel).SetRTCPStatus(enable ? kRtcpCompound : kRtcpOff);
    return 0;
}

int DORIVERTP_RTCPImpl::DORIVE_GetRTCPStatus(int channel, bool& enabled)
{
    CApiCall api(*this, kApiLock, "GetRTCPStatus(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    // Any mode other than off counts as enabled, not just the compound mode set by
    // DORIVE_SetRTCPStatus().
    enabled = Module(channel).RTCP() != kRtcpOff;
    Trace(DAVU::kTraceStateInfo, "  Output: enabled = %d", enabled);
    return 0;
}

int DORIVERTP_RTCPImpl::DORIVE_SetRTCP_CNAME(int channel, const char* cname)
{
    CApiCall api(*this, kApiLock, "SetRTCP_CNAME(channel=%d, cname=%s)", channel, cname != nullptr ? cname : "NULL");
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (cname == nullptr)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  NULL pointer as input");
    }
    // The module judges the name itself; any refusal is reported as an invalid argument.
    if (Module(channel).SetCNAME(cname) != 0)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid CNAME parameter");
    }
    return 0;
}

// Has no length parameter, so the host's buffer must hold 256 bytes, enough for the longest name
// and its NUL. On failure the buffer is not written.
int DORIVERTP_RTCPImpl::DORIVE_GetRemoteRTCP_CNAME(int channel, char* cname)
{
    CApiCall api(*this, kApiLock, "GetRemoteRTCP_CNAME(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (cname == nullptr)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  NULL pointer as input");
    }
    char szName[kCNAME_BUFFER] = {};
    DAVUModuleRtpRtcp& rModule = Module(channel);
    // The name is looked up under the SSRC that the module currently has for the remote side, so
    // after a change of SSRC the answer is that of the new source.
    if (rModule.RemoteCNAME(rModule.RemoteSSRC(), szName) != 0)
    {
        return Fail(kVeRemoteCnameUnavailable, DAVU::kTraceError, "  failed to retrieve remote CNAME");
    }
    // Makes sure that strlen() stops inside the buffer. Only the text and its NUL are then copied:
    // a name of 10 characters writes 11 bytes.
    szName[kCNAME_BUFFER - 1] = '\0';
    memcpy(cname, szName, strlen(szName) + 1);
    Trace(DAVU::kTraceStateInfo, "  Outputs: cname = %s", cname);
    return 0;
}

// The sender info is required, and the call fails without it. The report block is optional: jitter
// and fractionLost may each be null, and missing data for them gives zeros and a warning, not an
// error.
int DORIVERTP_RTCPImpl::DORIVE_GetRemoteRTCPData(int channel, unsigned int& NTPHigh, unsigned int& NTPLow,
                                                 unsigned int& timestamp, unsigned int& playoutTimestamp,
                                                 unsigned int* jitter, unsigned short* fractionLost)
{
    CApiCall api(*this, kApiLock, "GetRemoteRTCPData(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    DAVUModuleRtpRtcp& rModule = Module(channel);
    DAVURTCPSenderInfo info = {};
    // The outputs are assigned after this test, so they keep their old values when no sender info
    // is available.
    if (rModule.RemoteRTCPStat(&info) != 0)
    {
        SetLastError(kVeRtpRtcpModuleFailed);
        Trace(DAVU::kTraceError, "  failed to acquire RTCP sender info from the module");
        return -1;
    }
    NTPHigh = info.NTPseconds;
    NTPLow = info.NTPfraction;
    timestamp = info.RTPtimeStamp;
    // Comes from the channel's own playout and not from the remote report, unlike the three values
    // above.
    playoutTimestamp = ChannelState(channel)->PlayoutTimeStamp();
    Trace(DAVU::kTraceStateInfo, "  Outputs: NTPHigh = %u, NTPLow = %u, timestamp = %u, playoutTimestamp = %u", NTPHigh,
          NTPLow, timestamp, playoutTimestamp);
    if (jitter != nullptr || fractionLost != nullptr)
    {
        DAVURTCPReportBlock block = {};
        const uint32_t uRemote = rModule.RemoteSSRC();
        // A remote SSRC of 0 is taken as "no RTP received yet", and the || then saves the lookup.
        if (uRemote == 0 || rModule.RemoteRTCPStat(uRemote, &block) != 0)
        {
            // Reset because a failed call may have filled part of the block.
            block = {};
            Trace(DAVU::kTraceWarning,
                  "  failed to measure statistics due to lack of received RTP and/or RTCP packets");
        }
        if (jitter != nullptr)
        {
            *jitter = block.jitter;
            Trace(DAVU::kTraceStateInfo, "  Outputs: jitter = %u", *jitter);
        }
        if (fractionLost != nullptr)
        {
            *fractionLost = block.fractionLost;
            Trace(DAVU::kTraceStateInfo, "  Outputs: fractionLost = %u", static_cast<unsigned>(*fractionLost));
        }
    }
    return 0;
}

int DORIVERTP_RTCPImpl::DORIVE_SendApplicationDefinedRTCPPacket(int channel, unsigned char subType, unsigned int name,
                                                                const char* data, unsigned short dataLengthInBytes)
{
    CApiCall api(*this, kApiLock,
                 "SendApplicationDefinedRTCPPacket(channel=%d, subType=%u, name=%u, data=?, dataLengthInBytes=%u)",
                 channel, subType, name, dataLengthInBytes);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    DAVUModuleRtpRtcp& rModule = Module(channel);
    // The tests run in a fixed order, and the first to fail sets the error: with sending off, null
    // data is reported as not sending.
    if (!rModule.Sending())
    {
        return Fail(kVeNotSending, DAVU::kTraceError, "  unable to transmit since sending is inactive");
    }
    if (data == nullptr)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  input data vector is NULL");
    }
    // RTCP counts its length in 32-bit words, so the data must fill whole words. 8 bytes pass, 6
    // leave a remainder of 2 and are refused; 0 passes too, as long as data is not null.
    if (dataLengthInBytes % 4 != 0)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  length must be a multiple of 32 bits");
    }
    if (rModule.RTCP() == kRtcpOff)
    {
        return Fail(kVeRtcpDisabled, DAVU::kTraceError, "  unable to transmit since RTCP is disabled");
    }
    if (rModule.SetRTCPApplicationSpecificData(subType, name, reinterpret_cast<const uint8_t*>(data),
                                               dataLengthInBytes) != 0)
    {
        return Fail(kVePacketNotSent, DAVU::kTraceError, "  transmisson of RTCP packet failed");
    }
    // Success means that the module has taken the data over for a later RTCP packet, not that it
    // has been sent.
    Trace(DAVU::kTraceStateInfo, "  RTCP APP packet is scheduled for transmission");
    return 0;
}

int DORIVERTP_RTCPImpl::DORIVE_GetRTPStatistics(int channel, unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                                                unsigned int& discardedPackets)
{
    CApiCall api(*this, kApiLock, "GetRTPStatistics(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    uint8_t uFraction = 0;
    uint32_t uCumulative = 0;
    uint32_t uExtendedMax = 0;
    uint32_t uJitter = 0;
    uint32_t uMaxJitter = 0;
    // The call delivers five values, of which the two jitter values are used further down.
    if (Module(channel).StatisticsRTP(&uFraction, &uCumulative, &uExtendedMax, &uJitter, &uMaxJitter) != 0)
    {
        return Fail(kVeRtpStatisticsUnavailable, DAVU::kTraceError, "  unable to read RTP statistics from the module");
    }
    unsigned int uRate = 0;
    {
        // Held just for this block, so the decoder object is checked and read under one lock; the
        // early return releases it as well. It is taken inside the API lock, and code that needs
        // both has to keep that order.
        CSndCardLock sndLock(SoundCard());
        if (!CodecManager()->ZovOrIsValid(channel))
        {
            return Fail(kVeJitterBufferProblem, DAVU::kTraceError, "  ZovOR was not created");
        }
        // Gives timestamp units per millisecond: 16000 Hz becomes 16.
        uRate = CodecManager()->getZovOR(channel)->DecodingFrequency() / 1000u;
    }
    // Also guards the divisions in the other branch, as any rate below 1000 Hz ends up as 0.
    if (uRate == 0)
    {
        // No decoder yet: no rate to turn timestamp units into ms.
        Trace(DAVU::kTraceWarning, "  no decoder attached => jitter reported as 0 ms");
        averageJitterMs = 0;
        maxJitterMs = 0;
    }
    else
    {
        // Integer division, so fractions are cut off: at 16 units per ms, 80 units give 5 ms and
        // 90 also give 5 ms.
        maxJitterMs = uMaxJitter / uRate;
        averageJitterMs = uJitter / uRate;
    }
    // Counted by the channel and not by the RTP module, so it is available even when the jitter
    // cannot be converted.
    discardedPackets = static_cast<unsigned int>(ChannelState(channel)->DroppedPackets());
    Trace(DAVU::kTraceStateInfo, "  Outputs: averageJitterMs = %u, maxJitterMs = %u, discardedPackets = %u)",
          averageJitterMs, maxJitterMs, discardedPackets);
    return 0;
}

// Shared core of the two public versions. It takes no lock and does not check the channel; both
// callers have done so before. If the module has no statistics, the outputs are left alone. A
// missing round-trip time is not a failure.
int DORIVERTP_RTCPImpl::GetRTCPStatistics(int channel, unsigned short& fractionLost, unsigned int& cumulativeLost,
                                          unsigned int& extendedMax, unsigned int& jitterSamples, int& rttMs)
{
    DAVUModuleRtpRtcp& rModule = Module(channel);
    uint8_t uFraction = 0;
    uint32_t uCumulative = 0;
    uint32_t uExtendedMax = 0;
    uint32_t uJitter = 0;
    uint32_t uMaxJitter = 0;
    if (rModule.StatisticsRTP(&uFraction, &uCumulative, &uExtendedMax, &uJitter, &uMaxJitter) != 0)
    {
        return Fail(kVeRtpStatisticsUnavailable, DAVU::kTraceError, "  failed to retrieve RTP statistics");
    }
    fractionLost = uFraction;
    cumulativeLost = uCumulative;
    extendedMax = uExtendedMax;
    jitterSamples = uJitter;
    uint16_t uRtt = 0;
    // Three cases leave the round-trip time at 0: RTCP is off, no remote SSRC is known, or the
    // lookup fails. A host must therefore read 0 as "not measured".
    if (rModule.RTCP() == kRtcpOff)
    {
        Trace(DAVU::kTraceWarning, "  RTCP is disabled => valid RTT measurements cannot be retrieved");
    }
    else if (rModule.RemoteSSRC() == 0)
    {
        Trace(DAVU::kTraceWarning, "  failed to measure RTT since no RTP packets have been received yet");
    }
    else
    {
        uint16_t uAvg = 0;
        uint16_t uMin = 0;
        uint16_t uMax = 0;
        // The call fills four values, of which only the first is passed on. It is set back to 0 on
        // failure in case it was partly written.
        if (rModule.RTT(rModule.RemoteSSRC(), &uRtt, &uAvg, &uMin, &uMax) != 0)
        {
            uRtt = 0;
            Trace(DAVU::kTraceWarning, "  unable to retrieve RTT values from the RTCP layer");
        }
    }
    rttMs = uRtt;
    return 0;
}

int DORIVERTP_RTCPImpl::DORIVE_GetRTCPStatistics(int channel, unsigned short& fractionLost,
                                                 unsigned int& cumulativeLost, unsigned int& extendedMax,
                                                 unsigned int& jitterSamples, int& rttMs)
{
    CApiCall api(*this, kApiLock, "GetRTCPStatistics(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    unsigned short uFraction = 0;
    unsigned int uCumulative = 0;
    unsigned int uExtendedMax = 0;
    unsigned int uJitter = 0;
    int nRtt = 0;
    // The helper has already set the error and traced the reason, so only the -1 is added here.
    if (GetRTCPStatistics(channel, uFraction, uCumulative, uExtendedMax, uJitter, nRtt) != 0)
    {
        return -1;
    }
    fractionLost = uFraction;
    cumulativeLost = uCumulative;
    extendedMax = uExtendedMax;
    jitterSamples = uJitter;
    rttMs = nRtt;
    Trace(DAVU::kTraceStateInfo,
          "  Outputs: fractionLost = %hu, cumulativeLost = %u, extendedMax = %u, jitterSamples = %u, rttMs = %d)",
          fractionLost, cumulativeLost, extendedMax, jitterSamples, rttMs);
    return 0;
}

// Fills the structure in two independent halves: RTCP statistics first, packet counters second. A
// half that cannot be read is skipped and its fields keep what the host had in them.
int DORIVERTP_RTCPImpl::DORIVE_GetRTCPStatistics(int channel, DAVU_CallStatistics& stats)
{
    CApiCall api(*this, kApiLock, "GetRTCPStatistics(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    unsigned short uFraction = 0;
    unsigned int uCumulative = 0;
    unsigned int uExtendedMax = 0;
    unsigned int uJitter = 0;
    int nRtt = 0;
    // A failure here does not end the call and does not show in the return value; it leaves a
    // warning and the last error set by the helper.
    if (GetRTCPStatistics(channel, uFraction, uCumulative, uExtendedMax, uJitter, nRtt) != 0)
    {
        Trace(DAVU::kTraceWarning, "  failed to read RTCP statistics => output structure will not be complete");
    }
    else
    {
        stats.fractionLost = uFraction;
        stats.cumulativeLost = uCumulative;
        stats.extendedMax = uExtendedMax;
        stats.jitterSamples = uJitter;
        stats.rttMs = nRtt;
    }
    uint32_t uBytesSent = 0;
    uint32_t uPacketsSent = 0;
    uint32_t uBytesReceived = 0;
    uint32_t uPacketsReceived = 0;
    // This result alone becomes the return value. A 0 thus vouches for the counters, not for the
    // loss, jitter and round-trip fields.
    const int nResult = Module(channel).DataCountersRTP(&uBytesSent, &uPacketsSent, &uBytesReceived, &uPacketsReceived);
    if (nResult != 0)
    {
        Trace(DAVU::kTraceWarning, "  failed to read remote packet counters => output structure will not be complete");
    }
    else
    {
        stats.bytesSent = static_cast<int>(uBytesSent);
        stats.packetsSent = static_cast<int>(uPacketsSent);
        stats.bytesReceived = static_cast<int>(uBytesReceived);
        stats.packetsReceived = static_cast<int>(uPacketsReceived);
    }
    Trace(DAVU::kTraceStateInfo,
          "  Outputs: fractionLost = %hu, cumulativeLost = %u, extendedMax = %u, jitterSamples = %u, rttMs = %d, "
          "bytesSent = %d, packetsSent = %d, bytesReceived = %d, packetsReceived = %d)",
          stats.fractionLost, stats.cumulativeLost, stats.extendedMax, stats.jitterSamples, stats.rttMs,
          stats.bytesSent, stats.packetsSent, stats.bytesReceived, stats.packetsReceived);
    return nResult;
}

// Refused for any channel and any payload type; neither is checked.
int DORIVERTP_RTCPImpl::DORIVE_SetFECStatus(int channel, bool enable, int redPayloadtype)
{
    CApiCall api(*this, kApiLock, "SetFECStatus(channel=%d, enable=%d, redPayloadtype=%d)", channel, enable,
                 redPayloadtype);
    SetLastError(kVeNotSupported);
    Trace(DAVU::kTraceError, "API call not supported");
    return -1;
}

int DORIVERTP_RTCPImpl::DORIVE_SetRTPKeepaliveStatus(int channel, bool enable, int unknownPayloadType,
                                                     int deltaTransmitTimeSeconds)
{
    CApiCall api(*this, kApiLock,
                 "SetRTPKeepaliveStatus(channel=%d, enable=%d, unknownPayloadType=%d, deltaTransmitTimeSeconds=%d)",
                 channel, enable, unknownPayloadType, deltaTransmitTimeSeconds);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    DAVUModuleRtpRtcp& rModule = Module(channel);
    // Only a warning: the setting is stored now and takes effect once sending has stopped.
    if (rModule.Sending())
    {
        Trace(DAVU::kTraceWarning, "  RTP keepalive transmission will not start until sending has stopped");
    }
    // Both range tests also apply when enable is false, so a host has to pass valid values to
    // switch keepalive off.
    if (unknownPayloadType < 0 || unknownPayloadType > kMAX_KEEPALIVE_PT)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid unknownPayloadType (%d)", unknownPayloadType);
    }
    if (deltaTransmitTimeSeconds < kMIN_KEEPALIVE_S || deltaTransmitTimeSeconds > kMAX_KEEPALIVE_S)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid deltaTransmitTimeSeconds (%d)",
                    deltaTransmitTimeSeconds);
    }
    // The casts lose nothing after the range tests: the payload type is 127 at most and the time
    // 60000 ms at most.
    const int nResult = rModule.SetRTPKeepaliveStatus(enable, static_cast<int8_t>(unknownPayloadType),
                                                      static_cast<uint16_t>(deltaTransmitTimeSeconds * 1000));
    if (nResult != 0)
    {
        Fail(kVeKeepAliveRefused, DAVU::kTraceError, "  failed to set RTP Keepalive state");
        // The module's own result is passed through, so a host should test for non-zero and not
        // for -1.
        return nResult;
    }
    // Done only after the module has accepted the change, so that the channel's schedule goes by
    // the new keepalive state.
    ChannelState(channel)->UpdateRtpModuleSchedule();
    return 0;
}

int DORIVERTP_RTCPImpl::DORIVE_GetRTPKeepaliveStatus(int channel, bool& enabled, int& unknownPayloadType,
                                                     int& deltaTransmitTimeSeconds)
{
    CApiCall api(*this, kApiLock, "GetRTPKeepaliveStatus(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    bool bEnabled = false;
    int8_t nPt = 0;
    uint16_t uMs = 0;
    Module(channel).RTPKeepaliveStatus(&bEnabled, &nPt, &uMs);
    enabled = bEnabled;
    unknownPayloadType = nPt;
    // The set call stores whole seconds, so the way back is exact: 15 s is kept as 15000 ms and
    // returned as 15.
    deltaTransmitTimeSeconds = uMs / 1000;
    Trace(DAVU::kTraceStateInfo, "  Outputs: enabled=%d, unknownPayloadType=%d, deltaTransmitTimeSeconds=%d", enabled,
          unknownPayloadType, deltaTransmitTimeSeconds);
    return 0;
}

// Anything other than kRtpIncoming selects the outgoing recorder, so a caller that must refuse bad
// values has to test the direction first. The channel must already have been checked.
DAVURtpDump* DORIVERTP_RTCPImpl::Recorder(int channel, DAVU_RTPDirections direction) const
{
    VEchannelState* pChannel = ChannelState(channel);
    return direction == kRtpIncoming ? pChannel->IncomingDump() : pChannel->OutgoingDump();
}

// Recorder() with both checks in front. A null result means that the error is already set, so
// callers return -1 without calling Fail() again, which would replace it.
DAVURtpDump* DORIVERTP_RTCPImpl::CheckedRecorder(int channel, DAVU_RTPDirections direction)
{
    if (CheckChannel(channel) != 0)
    {
        return nullptr;
    }
    if (direction != kRtpIncoming && direction != kRtpOutgoing)
    {
        Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid direction parameter");
        return nullptr;
    }
    return Recorder(channel, direction);
}

int DORIVERTP_RTCPImpl::DORIVE_StartRTPDump(int channel, const char* fileNameUTF8, DAVU_RTPDirections direction)
{
    CApiCall api(*this, kApiLock, "StartRTPDump(channel=%d, fileNameUTF8=%s, direction=%d)", channel,
                 fileNameUTF8 != nullptr ? fileNameUTF8 : "NULL", static_cast<int>(direction));
    // The channel is checked under the lock: a deletion cannot come in between.
    DAVURtpDump* pDump = CheckedRecorder(channel, direction);
    if (pDump == nullptr)
    {
        return -1;
    }
    // A running recording is closed before the recorder is used again. If the new file then cannot
    // be opened, the earlier recording has already ended and nothing is being recorded.
    if (pDump->IsActive())
    {
        pDump->Stop();
    }
    if (pDump->Start(fileNameUTF8) != 0)
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  failed to create and open the specified file");
    }
    return 0;
}

int DORIVERTP_RTCPImpl::DORIVE_StopRTPDump(int channel, DAVU_RTPDirections direction)
{
    CApiCall api(*this, kApiLock, "StopRTPDump(channel=%d, direction=%d)", channel, static_cast<int>(direction));
    DAVURtpDump* pDump = CheckedRecorder(channel, direction);
    if (pDump == nullptr)
    {
        return -1;
    }
    // Stopping a recorder that is not running is no error, so a host may call this at any time.
    if (pDump->IsActive())
    {
        pDump->Stop();
    }
    return 0;
}

int DORIVERTP_RTCPImpl::DORIVE_RTPDumpIsActive(int channel, DAVU_RTPDirections direction)
{
    CApiCall api(*this, kApiLock, "RTPDumpIsActive(channel=%d, direction=%d)", channel, static_cast<int>(direction));
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    // An unknown direction is answered for the outgoing recorder and not refused, unlike in the
    // start and stop calls. The result is 1 or 0, while a bad channel gives -1.
    return Recorder(channel, direction == kRtpIncoming ? kRtpIncoming : kRtpOutgoing)->IsActive() ? 1 : 0;
}

int DORIVERTP_RTCPImpl::DORIVE_InsertExtraRTPPacket(int channel, unsigned char payloadType, bool markerBit,
                                                    const char* payloadData, unsigned short payloadSize)
{
    CApiCall api(*this, kApiLock, "InsertExtraRTPPacket(channel=%d, payloadType=%u, markerBit=%u, payloadSize=%u)",
                 channel, payloadType, static_cast<unsigned>(markerBit), payloadSize);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    // The payload type shares its byte with the marker bit, which leaves 7 bits: 127 is the last
    // valid value.
    if (payloadType >= 128)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid payload type");
    }
    if (payloadData == nullptr)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid payload");
    }
    DAVUModuleRtpRtcp& rModule = Module(channel);
    const uint16_t uMaxPayload = rModule.MaxPayloadLength();
    // The limit is asked of the module on each call and not kept here. A size equal to the limit
    // passes, and so does 0 when payloadData is not null.
    if (payloadSize > uMaxPayload)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError,
                    "  payload size is larger than the maximum supported size (%u)", uMaxPayload);
    }
    if (!rModule.Sending())
    {
        return Fail(kVeNotSending, DAVU::kTraceError, "  sending is not activated");
    }
    // Tested before the packet is prepared, so that this way out leaves nothing pending on the
    // channel.
    if (CaptureSide() == nullptr)
    {
        return -1;
    }
    VEchannelState* pChannel = ChannelState(channel);
    // Leaves the payload type and marker on the channel, where the send below picks them up. It
    // must therefore come before SendOutgoingData(), which is given only the payload and its size.
    pChannel->SetExtraPacket(payloadType, markerBit);
    if (CaptureSide()->SendOutgoingData(channel, reinterpret_cast<const unsigned char*>(payloadData), payloadSize) ==
        -1)
    {
        // Not left for the next speech packet to take.
        pChannel->ClearExtraPacket();
        Trace(DAVU::kTraceError, "  failed to insert extra RTP packet");
        return -1;
    }
    return 0;
}
