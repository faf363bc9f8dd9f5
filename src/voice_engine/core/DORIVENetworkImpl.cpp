/*
 * Gives a host the network side of a channel: an external transport with its packet entries, and
 * address, filter and raw-send calls for a channel with its own sockets. An incoming packet passes
 * CheckPacketEntry() and goes on to RTPProcess() or RTCPProcess(). The calls that change or read
 * channel state take the API lock and check the channel before they touch ChannelState(), since
 * the state is dereferenced without a further test. Results go out through reference parameters,
 * and refusals set an error that the host can ask for.
 */
#include "voice_engine/core/DORIVENetworkImpl.h"

#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>

#include "voice_engine/core/network/DAVUModuleSocketTransport.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/core/interfaces/VoiceEngineInternal.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/VECallbackManager.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

namespace
{
using VoiceEngineInternal::kADDRESS_TEXT;
}  // namespace

DORIVENetworkImpl::DORIVENetworkImpl()
{
    Trace(DAVU::kTraceMemory, "DAVUVNetworkImpl::DORIVENetworkImpl() - ctor");
}

DORIVENetworkImpl::~DORIVENetworkImpl()
{
    Trace(DAVU::kTraceMemory, "DAVUVNetworkImpl::~DORIVENetworkImpl() - dtor");
}

// Gives the calls without an implementation one common ending: the error is set, the trace gets a
// line, and the -1 can be returned directly by the caller.
int DORIVENetworkImpl::NotSupported()
{
    SetLastError(kVeNotSupported);
    Trace(DAVU::kTraceError, "API call not supported");
    return -1;
}

int DORIVENetworkImpl::DORIVE_SetExternalTransport(int channel, bool enable, DAVU_transport* transport)
{
    CApiCall api(*this, kApiLock, "SetExternalTransport(channel=%d, enable=%d, transport=%p)", channel, enable,
                 static_cast<void*>(transport));
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    // The result may be null, so both socket tests below look at the pointer first. A channel
    // without a socket transport passes them.
    DAVUModuleSocketTransport* pSockets = ChannelState(channel)->SocketTransport();
    // Own sockets and an external transport exclude each other. The tests run whatever enable
    // says, so switching off is refused too while sockets are set up.
    if (pSockets != nullptr && pSockets->SendSocketsInitialized())
    {
        return Fail(kVeSendSocketsSetUp, DAVU::kTraceError, "  Send sockets are already initialized");
    }
    if (pSockets != nullptr && pSockets->ReceiveSocketsInitialized())
    {
        return Fail(kVeReceiveSocketsSetUp, DAVU::kTraceError, "  Receive sockets are already initialized");
    }
    // A null transport is an error only when switching on.
    if (enable && transport == nullptr)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  NULL pointer as input argument");
    }
    // When switching off, the pointer is dropped and null is passed on, so a host may leave any
    // value in transport.
    SetExternalTransport(channel, enable ? transport : nullptr);
    Trace(DAVU::kTraceStateInfo,
          enable ? "  external transport is now active" : "  external transport is now inactive");
    return 0;
}

// Common gate of the RTP and RTCP entries; the caller supplies the limits, and both ends are
// allowed. With 12 and 807, a length of 11 or 808 is refused, while 12 and 807 pass. The packet
// bytes themselves are not read here.
int DORIVENetworkImpl::CheckPacketEntry(int channel, const void* data, unsigned int length, unsigned minLength,
                                        unsigned maxLength)
{
    // Has to come first: the next test dereferences the channel's state.
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (!ChannelState(channel)->ExternalTransport())
    {
        return Fail(kVeVadOrTransportSetting, DAVU::kTraceError, "  External transport not enabled");
    }
    // Checked before anything is read or copied.
    if (length < minLength || length > maxLength)
    {
        return Fail(kVeInvalidPacket, DAVU::kTraceError, "  Invalid packet length");
    }
    // Tested after the length, so a null pointer with a length of 0 is reported as an invalid
    // packet, not as an invalid argument.
    if (data == nullptr)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  NULL pointer as input argument");
    }
    return 0;
}

// The packet entries take no API lock: the engine core holds the channel while the packet is on
// its way, and a host's network thread is not held up behind a slow API call.
int DORIVENetworkImpl::DORIVE_ReceivedRTPPacket(int channel, const void* data, unsigned int length)
{
    Trace(DAVU::kTraceStream, "ReceivedRTPPacket(channel=%d, length=%u)", channel, length);
    // An RTP header without contributing sources takes 12 bytes, so a shorter packet cannot hold
    // one.
    if (CheckPacketEntry(channel, data, length, 12, kMAX_RTP_PACKET) != 0)
    {
        return -1;
    }
    // The limit checked above keeps the length at 807 or less, so the cast to int cannot change
    // it. The 0 returned below says that the packet was accepted and handed on; it tells nothing
    // about what came of it.
    RTPProcess(channel, static_cast<const char*>(data), static_cast<int>(length));
    return 0;
}

int DORIVENetworkImpl::DORIVE_ReceivedRTCPPacket(int channel, const void* data, unsigned int length)
{
    Trace(DAVU::kTraceStream, "ReceivedRTCPPacket(channel=%d, length=%u)", channel, length);
    // The minimum is 4 bytes, the size of the header that RTCP packets share.
    if (CheckPacketEntry(channel, data, length, 4, kMAX_RTCP_PACKET) != 0)
    {
        return -1;
    }
    RTCPProcess(channel, static_cast<const char*>(data), static_cast<int>(length));
    return 0;
}

int DORIVENetworkImpl::DORIVE_GetLocalIP(char*, unsigned int ipaddrLength, bool ipv6)
{
    // The address buffer is neither tested nor written, so only the return value carries
    // information.
    CApiCall api(*this, kNoLock, "GetLocalIP(ipaddrLength=%u, ipv6=%d)", ipaddrLength, ipv6);
    return NotSupported();
}

int DORIVENetworkImpl::DORIVE_EnableIPv6(int channel)
{
    CApiCall api(*this, kNoLock, "DORIVE_EnableIPv6(channel=%d)", channel);
    return NotSupported();
}

int DORIVENetworkImpl::DORIVE_SetSendTOS(int channel, int DSCP, bool useSetSockopt)
{
    // The values are traced but not checked for range; the answer is the same for any channel
    // number, valid or not.
    CApiCall api(*this, kNoLock, "SetSendTOS(channel=%d, DSCP=%d, useSetSockopt=%d)", channel, DSCP, useSetSockopt);
    return NotSupported();
}

int DORIVENetworkImpl::DORIVE_GetSendTOS(int channel, int&, bool&)
{
    CApiCall api(*this, kNoLock, "GetSendTOS(channel=%d)", channel);
    return NotSupported();
}

int DORIVENetworkImpl::DORIVE_SetSendGQoS(int channel, bool enable, int serviceType, int overrideDSCP)
{
    CApiCall api(*this, kNoLock, "SetSendGQOS(channel=%d, enable=%d, serviceType=%d, overrideDSCP=%d)", channel, enable,
                 serviceType, overrideDSCP);
    return NotSupported();
}

int DORIVENetworkImpl::DORIVE_GetSendGQoS(int channel, bool&, int&, int&)
{
    CApiCall api(*this, kNoLock, "GetSendGQOS(channel=%d)", channel);
    return NotSupported();
}

int DORIVENetworkImpl::DORIVE_SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds)
{
    CApiCall api(*this, kApiLock, "SetPacketTimeoutNotification(channel=%d, enable=%d, timeoutSeconds=%d)", channel,
                 enable, timeoutSeconds);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    DAVUModuleRtpRtcp* pModule = ChannelState(channel)->RtpModule();
    // Switching off is handled before the range test, so timeoutSeconds may hold anything then,
    // and a timeout of 0 is passed to the module.
    if (!enable)
    {
        pModule->SetPacketTimeout(0, 0);
        return 0;
    }
    // Both limits are allowed: 2 and 149 pass, 1 and 150 are refused.
    if (timeoutSeconds < 2 || timeoutSeconds > 149)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  Invalid timeoutSeconds value");
    }
    // The module is given milliseconds. The widening to 32 bits matters, as 149 s becomes 149000,
    // more than 16 bits can hold.
    pModule->SetPacketTimeout(static_cast<uint32_t>(timeoutSeconds) * 1000, 0);
    return 0;
}

// Takes no channel: one observer is registered with the callback manager for the whole engine, and
// a null pointer removes it. DORIVE_SetPeriodicDeadOrAliveStatus() starts the detection for a
// channel.
int DORIVENetworkImpl::DORIVE_SetDeadOrAliveObserver(DORIVEConnectionObserver* observer)
{
    CApiCall api(*this, kApiLock, "SetDeadOrAliveObserver(observer=%p)", static_cast<void*>(observer));
    if (CallbackManager().SetPeriodicConnectionObserver(observer) != 0)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  failed to set the observer");
    }
    Trace(DAVU::kTraceStateInfo,
          observer != nullptr ? "  connection observer is now enabled" : "  connection observer is now disabled");
    return 0;
}

int DORIVENetworkImpl::DORIVE_SetPeriodicDeadOrAliveStatus(int channel, bool enable, int sampleTimeSeconds)
{
    CApiCall api(*this, kApiLock, "SetPeriodicDeadOrAliveStatus(channel=%d, enable=%d, sampleTimeSeconds=%d)", channel,
                 enable, sampleTimeSeconds);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    VEchannelState* pChannel = ChannelState(channel);
    if (!enable)
    {
        // The module refuses a sample time of 0 even when switching off: any valid one will do.
        pChannel->RtpModule()->SetPeriodicDeadOrAliveStatus(false, 1);
        // The schedule is brought up to date after the module's setting has changed, both here and
        // when switching on; done earlier, it would still go by the old setting.
        pChannel->UpdateRtpModuleSchedule();
        return 0;
    }
    // The upper limit of 149 also keeps the value within the uint8_t that the module takes.
    if (sampleTimeSeconds < 1 || sampleTimeSeconds > 149)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid sampleTimeSeconds value");
    }
    // Decides nothing but the trace texts. Without an observer the detection is started all the
    // same.
    const bool bObserver = CallbackManager().PeriodicConnectionObserver() != nullptr;
    if (!bObserver)
    {
        Trace(DAVU::kTraceWarning, "  connection observer has not been set yet");
    }
    // Cleared before the detection starts, so that a new period does not begin with counts from an
    // earlier one.
    pChannel->ResetDeadOrAliveCounters();
    pChannel->RtpModule()->SetPeriodicDeadOrAliveStatus(true, static_cast<uint8_t>(sampleTimeSeconds));
    pChannel->UpdateRtpModuleSchedule();
    Trace(DAVU::kTraceDebugInfo, "  Dead-or-alive detection is now enabled...");
    Trace(DAVU::kTraceDebugInfo,
          bObserver ? "  ...and the user will receive periodic callbacks" : "  ...but no callbacks will be delivered");
    return 0;
}

// Shared by the two calls that return an address. The callers use SocketTransport() without a null
// test once this has returned 0, so SocketChannelCheck() must stay in here.
int DORIVENetworkImpl::AddressOutCheck(int channel, const char* ipaddr, unsigned int ipaddrLength)
{
    if (SocketChannelCheck(channel) != 0)
    {
        return -1;
    }
    if (ipaddr == nullptr || ipaddrLength == 0)
    {
        // No room even for the NUL: nothing is written.
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  No room for the address");
    }
    return 0;
}

int DORIVENetworkImpl::DORIVE_GetSourceInfo(int channel, int& rtpPort, int& rtcpPort, char* ipaddr,
                                            unsigned int ipaddrLength)
{
    CApiCall api(*this, kApiLock, "GetSourceInfo(channel=%d, ipaddrLength=%u)", channel, ipaddrLength);
    if (AddressOutCheck(channel, ipaddr, ipaddrLength) != 0)
    {
        return -1;
    }
    // The transport writes into a local buffer of the full address size, since the host's buffer
    // may be smaller. CopyTextOut() is then given the host's size, so that limit holds for the
    // copy.
    char szAddress[kADDRESS_TEXT] = "";
    unsigned short uRtp = 0;
    unsigned short uRtcp = 0;
    ChannelState(channel)->SocketTransport()->RemoteSocketInformation(szAddress, uRtp, uRtcp);
    CopyTextOut(szAddress, ipaddr, ipaddrLength);
    // The ports are read as unsigned short and widened, so a port such as 50000 arrives as 50000
    // and not as a negative number.
    rtpPort = uRtp;
    rtcpPort = uRtcp;
    Trace(DAVU::kTraceStateInfo, "Outputs: ipaddr=%s, rtpPort=%d, rtcpPort=%d", ipaddr, rtpPort, rtcpPort);
    return 0;
}

int DORIVENetworkImpl::DORIVE_IPv6IsEnabled(int channel)
{
    CApiCall api(*this, kApiLock, "GetIPv6Status(channel=%d)", channel);
    if (SocketChannelCheck(channel) != 0)
    {
        // A failed check returns 0 and not -1, because the result is read as a yes or no. A host
        // that must tell "disabled" from "bad channel" has to look at the last error.
        return 0;
    }
    const bool bEnabled = ChannelState(channel)->SocketTransport()->IpV6Enabled();
    Trace(DAVU::kTraceStateInfo, "  Output: enabled=%d", bEnabled);
    return bEnabled ? 1 : 0;
}

int DORIVENetworkImpl::DORIVE_SetSourceFilter(int channel, int rtpPort, int rtcpPort, const char* ipaddr)
{
    CApiCall api(*this, kApiLock, "SetSourceFilter(channel=%d, rtpPort=%i, rtcpPort=%i)", channel, rtpPort, rtcpPort);
    // Traced apart from the other arguments, since a null address is allowed here and must not
    // reach %s.
    if (ipaddr != nullptr)
    {
        Trace(DAVU::kTraceDebugInfo, "  ipaddr=%s", ipaddr);
    }
    // The checks stop at the first failure, which then sets the error. They must come before the
    // casts below: 65536 cast to unsigned short would turn into 0.
    if (SocketChannelCheck(channel) != 0 || PortCheck("RTP port", rtpPort, false) != 0 ||
        PortCheck("RTCP port", rtcpPort, false) != 0)
    {
        return -1;
    }
    DAVUModuleSocketTransport* pSockets = ChannelState(channel)->SocketTransport();
    // Ports go first, then the address. If the address is refused further down, the new ports stay
    // in force.
    if (pSockets->SetFilterPorts(static_cast<unsigned short>(rtpPort), static_cast<unsigned short>(rtcpPort)) != 0)
    {
        Fail(kVeVadOrTransportSetting, DAVU::kTraceError, "  Could not set filter ports");
        // The host sees the engine's error code; the transport's own code is kept in the trace
        // only.
        Trace(DAVU::kTraceDebugInfo, "  DAVUModuleSocketTransport =>  lastError = %d", pSockets->LastError());
        return -1;
    }
    if (ipaddr == nullptr)
    {
        Trace(DAVU::kTraceDebugInfo, "  IP address filter will be disabled");
    }
    // A null address is passed on as it is and switches the address filter off, while the port
    // filter keeps what was just set.
    if (pSockets->SetFilterIP(ipaddr) != 0)
    {
        Fail(kVeSocketInvalidAddress, DAVU::kTraceError, "  Could not set filter IP address");
        Trace(DAVU::kTraceDebugInfo, "  DAVUModuleSocketTransport =>  lastError = %d", pSockets->LastError());
        return -1;
    }
    return 0;
}

int DORIVENetworkImpl::DORIVE_GetSourceFilter(int channel, int& rtpPort, int& rtcpPort, char* ipaddr,
                                              unsigned int ipaddrLength)
{
    CApiCall api(*this, kApiLock, "GetSourceFilter(channel=%d, ipaddrLength=%u)", channel, ipaddrLength);
    if (AddressOutCheck(channel, ipaddr, ipaddrLength) != 0)
    {
        return -1;
    }
    DAVUModuleSocketTransport* pSockets = ChannelState(channel)->SocketTransport();
    unsigned short uRtp = 0;
    unsigned short uRtcp = 0;
    pSockets->FilterPorts(uRtp, uRtcp);
    char szAddress[kADDRESS_TEXT] = "";
    if (pSockets->FilterIP(szAddress) != 0)
    {
        // A failed read may have left part of a text behind, so the buffer is cleared. The host
        // then gets an empty address along with the ports, and the call still succeeds.
        memset(szAddress, 0, sizeof(szAddress));
    }
    CopyTextOut(szAddress, ipaddr, ipaddrLength);
    rtpPort = uRtp;
    rtcpPort = uRtcp;
    Trace(DAVU::kTraceStateInfo, "  Outputs: rtpPort=%d, rtcpPort=%d, ipaddr=%s", rtpPort, rtcpPort, ipaddr);
    return 0;
}

int DORIVENetworkImpl::DORIVE_SendUDPPacket(int channel, const void* data, unsigned int length, int& transmittedBytes,
                                            bool useRTCP)
{
    CApiCall api(*this, kApiLock, "DORIVE_SendUDPPacket(channel=%d, length=%u, useRTCP=%d)", channel, length, useRTCP);
    if (SocketChannelCheck(channel) != 0)
    {
        return -1;
    }
    VEchannelState* pChannel = ChannelState(channel);
    // RTCP has to be on only for a packet that is meant to go out as RTCP; an RTP packet skips
    // this test.
    if (useRTCP && pChannel->RtpModule()->RTCP() == kRtcpOff)
    {
        return Fail(kVeRtcpDisabled, DAVU::kTraceError, "  RTCP is not activated");
    }
    // Needed for both kinds: an extra RTCP packet is also refused while the channel is not
    // sending. Refusals up to the send itself leave transmittedBytes as it was.
    if (!pChannel->RtpModule()->Sending())
    {
        return Fail(kVeNotSending, DAVU::kTraceError, "  Channel not sending");
    }
    if (length == 0)
    {
        return Fail(kVeInvalidPacket, DAVU::kTraceError, "  Invalid packet length");
    }
    if (data == nullptr)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  NULL pointer as input argument");
    }
    // The host's bytes stay untouched while the transport works on its own copy.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[length]);
    // With std::nothrow a failed allocation gives a null pointer and no exception, so it can be
    // reported like other errors. The unique_ptr frees the copy on every way out.
    if (buffer == nullptr)
    {
        return Fail(kVeCreationFailed, DAVU::kTraceError, "  Could not allocate memory");
    }
    memcpy(buffer.get(), data, length);
    const int nSent = pChannel->SendPacketRaw(buffer.get(), static_cast<int>(length), useRTCP);
    // Both 0 and a negative result mean failure, and the output is set to 0 so that a host never
    // sees a negative byte count.
    if (nSent < 1)
    {
        transmittedBytes = 0;
        return Fail(kVePacketNotSent, DAVU::kTraceError, "  Failed sending extra packet");
    }
    // The count comes from the transport and is not compared with length: if 60 of 100 bytes went
    // out, the host gets 60 together with a return value of 0.
    transmittedBytes = nSent;
    Trace(DAVU::kTraceStateInfo, "  Output: transmittedBytes=%d", transmittedBytes);
    return 0;
}
