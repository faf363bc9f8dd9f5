// The base interface's addresses of a channel on its own sockets: where it listens and where it
// sends, with the socket layer's refusals turned into the API's codes.
#include <string.h>

#include "voice_engine/core/network/DAVUModuleSocketTransport.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/core/interfaces/VoiceEngineInternal.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

namespace
{
// The largest value 16 bits can hold, so a port that passed the check converts to unsigned short
// without loss.
constexpr int kMAX_PORT = 65535;
using VoiceEngineInternal::kADDRESS_TEXT;

// The unsigned comparison covers both ends at once: -5 becomes a huge number and fails, while 0
// and 65535 pass. -1 would fail the same way, so it needs its own test and passes only where the
// caller allows it.
bool PortInRange(int port, bool minusOneAllowed)
{
    return (minusOneAllowed && port == -1) || static_cast<unsigned>(port) <= static_cast<unsigned>(kMAX_PORT);
}

// The socket layer's reason for a refused set-up, as the API's code; others stay 10003.
int MappedSocketError(int socketError, int bindFailed, int invalidAddress, int portZero, int multicastTtl, int qos)
{
    // The caller supplies the codes because the same socket error is reported differently by
    // different operations. A failed bind, for instance, has its own code for the local receiver
    // but the general one for a send destination.
    switch (socketError)
    {
    case DAVUModuleSocketTransport::kBindFailed: return bindFailed;
    case DAVUModuleSocketTransport::kInvalidAddress: return invalidAddress;
    case DAVUModuleSocketTransport::kPortZero: return portZero;
    case DAVUModuleSocketTransport::kMulticastTtlFailed: return multicastTtl;
    case DAVUModuleSocketTransport::kQosRefused: return qos;
    default: return kVeSocketTransportFailed;
    }
}
}  // namespace

// Copies at most outLength - 1 characters and always terminates what it writes. An 8-character
// text with outLength 5 yields its first 4 characters and the terminator, records the truncation
// warning and still returns true. False means that nothing was written, so the caller must not
// read the buffer.
bool DORIVEBaseImpl::CopyTextOut(const char* text, char* out, unsigned int outLength)
{
    const size_t uLength = strnlen(text, kADDRESS_TEXT);
    size_t uCopied = uLength;
    if (uLength + 1 > outLength)
    {
        Fail(kVeStringTruncated, DAVU::kTraceWarning, "  output string will be truncated");
        // Without this exit, outLength - 1 would wrap around to a huge unsigned count for the copy
        // below.
        if (outLength == 0)
        {
            return false;
        }
        uCopied = outLength - 1;
    }
    memcpy(out, text, uCopied);
    out[uCopied] = '\0';
    return true;
}

// Gate for the address calls below. After it returns 0 they use the channel's socket transport
// without a null test of their own, so it must run first.
int DORIVEBaseImpl::SocketChannelCheck(int channel)
{
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    // A channel without a socket transport is treated like one on external transport and gets the
    // same error.
    if (Channel(channel)->ExternalTransport() || Channel(channel)->SocketTransport() == nullptr)
    {
        return Fail(kVeExternalTransport, DAVU::kTraceError, "  external transport has been initialized");
    }
    return 0;
}

// Puts the port's name in the error text, so a caller checking several ports in a row shows which
// one was refused.
int DORIVEBaseImpl::PortCheck(const char* what, int port, bool minusOneAllowed)
{
    if (PortInRange(port, minusOneAllowed))
    {
        return 0;
    }
    return Fail(kVePortNotValid, DAVU::kTraceError, "  %s (%d) is not in a valid range [%d,%d]", what, port, 0,
                kMAX_PORT);
}

int DORIVEBaseImpl::DORIVE_SetLocalReceiver(int channel, int port, int RTCPport, const char* ipaddr,
                                            const char* multiCastAddr)
{
    CApiCall api(*this, kApiLock, "SetLocalReceiver(channel=%d, port=%d, RTCPport=%d, ipaddr, multiCastAddr)", channel,
                 port, RTCPport);
    // Both addresses may be null, and a null must not reach a %s format, so each is traced
    // separately and only when given.
    if (ipaddr != nullptr)
    {
        Trace(DAVU::kTraceDebugInfo, "  ipaddr=%s", ipaddr);
    }
    if (multiCastAddr != nullptr)
    {
        Trace(DAVU::kTraceDebugInfo, "  multiCastAddr=%s", multiCastAddr);
    }
    // The checks run left to right and stop at the first failure, so one error is reported per
    // call. The RTP port must be a real number, while the RTCP port may also be -1.
    if (SocketChannelCheck(channel) != 0 || PortCheck("RTP port", port, false) != 0 ||
        PortCheck("RTCP port", RTCPport, true) != 0)
    {
        return -1;
    }
    VEchannelState* pChannel = Channel(channel);
    // The local sockets are set up only while the channel is idle in both directions. Sending is
    // tested first, so a channel that does both reports the send-side conflict.
    if (pChannel->RtpModule()->Sending())
    {
        return Fail(kVeSendSideConflict, DAVU::kTraceError, "  conflict with sending side");
    }
    if (pChannel->Receiving())
    {
        return Fail(kVeReceiveSideConflict, DAVU::kTraceError, "  conflict with receiving side");
    }
    // The RTP port is narrowed to 16 bits, but the RTCP port is passed as an int so that -1
    // arrives intact.
    if (pChannel->InitReceiveSockets(static_cast<unsigned short>(port), ipaddr, multiCastAddr, RTCPport) == 0)
    {
        return 0;
    }
    // For receiving, a failed bind, a bad address and a zero port have codes of their own; the
    // multicast and QoS reasons fall back to the general transport code.
    const int nCode =
        MappedSocketError(pChannel->SocketTransport()->LastError(), kVeBindFailed, kVeSocketInvalidAddress,
                          kVePortNotValid, kVeSocketTransportFailed, kVeSocketTransportFailed);
    return Fail(nCode, DAVU::kTraceCritical, "  failed to initialize local sockets");
}

int DORIVEBaseImpl::DORIVE_GetLocalReceiver(int channel, int& port, int& RTCPport, char* ipaddr,
                                            unsigned int ipaddrLength)
{
    CApiCall api(*this, kApiLock, "GetLocalReceiver(channel=%d, ipaddrLength=%u)", channel, ipaddrLength);
    if (SocketChannelCheck(channel) != 0)
    {
        return -1;
    }
    // The socket layer fills these local buffers, whose size is fixed, and the caller's buffer,
    // whose length is its own choice, is written only through CopyTextOut. The multicast address
    // and relay flag are required by the call but not handed on.
    char szAddress[kADDRESS_TEXT] = "";
    char szMulticast[kADDRESS_TEXT] = "";
    unsigned short uRtp = 0;
    unsigned short uRtcp = 0;
    bool bRelay = false;
    if (Channel(channel)->SocketTransport()->ReceiveSocketInformation(szAddress, uRtp, uRtcp, szMulticast, bRelay) != 0)
    {
        return Fail(kVeSocketInfoUnavailable, DAVU::kTraceError, "  unable to retrieve socket information");
    }
    port = uRtp;
    RTCPport = uRtcp;
    // The address is optional: with a null pointer the ports are still returned. A shortened
    // address does not fail the call either, because the result here only decides which trace line
    // is written.
    if (ipaddr != nullptr && CopyTextOut(szAddress, ipaddr, ipaddrLength))
    {
        Trace(DAVU::kTraceStateInfo, "  Outputs: port=%d, RTCPport=%d, ipaddr=%s", port, RTCPport, ipaddr);
    }
    else
    {
        Trace(DAVU::kTraceStateInfo, "  Outputs: port=%d, RTCPport=%d", port, RTCPport);
    }
    return 0;
}

int DORIVEBaseImpl::DORIVE_SetSendDestination(int channel, int port, const char* ipaddr, int sourcePort, int RTCPport)
{
    // An empty text stands in for a null address in the trace only; the set-up below receives the
    // pointer as it was given.
    CApiCall api(*this, kApiLock, "SetSendDestination(channel=%d, port=%d, ipaddr=%s, sourcePort=%d, RTCPport=%d)",
                 channel, port, ipaddr != nullptr ? ipaddr : "", sourcePort, RTCPport);
    if (SocketChannelCheck(channel) != 0 || PortCheck("RTP port", port, false) != 0 ||
        PortCheck("RTCP port", RTCPport, true) != 0 || PortCheck("sourcePort port", sourcePort, true) != 0)
    {
        return -1;
    }
    VEchannelState* pChannel = Channel(channel);
    DAVUModuleSocketTransport* pSockets = pChannel->SocketTransport();
    // The send sockets are set up before the source port is considered. If a later step fails, the
    // call returns -1 but nothing here undoes this set-up.
    if (pChannel->InitSendSockets(ipaddr, static_cast<unsigned short>(port), RTCPport) != 0)
    {
        // Unlike the receive side, multicast TTL and QoS refusals have their own codes here, while
        // bind and zero-port errors take the general one.
        const int nCode = MappedSocketError(pSockets->LastError(), kVeSocketTransportFailed, kVeSocketInvalidAddress,
                                            kVeSocketTransportFailed, kVeMulticastTtlRefused, kVeQosRefused);
        return Fail(nCode, DAVU::kTraceCritical, "  failed to initialize send sockets");
    }
    // -1 means that no particular source port is wanted, and the whole step is skipped.
    if (sourcePort != -1)
    {
        char szAddress[kADDRESS_TEXT] = "";
        char szMulticast[kADDRESS_TEXT] = "";
        unsigned short uRtp = 0;
        unsigned short uRtcp = 0;
        bool bRelay = false;
        if (pSockets->ReceiveSocketInformation(szAddress, uRtp, uRtcp, szMulticast, bRelay) != 0)
        {
            return Fail(kVeSocketInfoUnavailable, DAVU::kTraceError, "  unable to retrieve socket information");
        }
        // The local receive port decides whether more sockets are needed. When receiving on 5000,
        // a source port of 5000 only leaves a trace, while 5002 sets up the pair 5002 and 5003.
        if (sourcePort == uRtp)
        {
            Trace(DAVU::kTraceDebugInfo, "  sourcePort equals the local receive port => no extra socket is created");
        }
        else if (pSockets->InitializeSourcePorts(static_cast<unsigned short>(sourcePort),
                                                 static_cast<unsigned short>(sourcePort + 1)) != 0)
        {
            const int nCode =
                MappedSocketError(pSockets->LastError(), kVeSocketTransportFailed, kVeSocketInvalidAddress,
                                  kVeSocketTransportFailed, kVeSocketTransportFailed, kVeSocketTransportFailed);
            return Fail(nCode, DAVU::kTraceCritical, "  failed to initialize source ports");
        }
        else
        {
            Trace(DAVU::kTraceDebugInfo, "  extra local socket is created to facilitate unique source port");
        }
    }
    Trace(DAVU::kTraceStateInfo, "  sending sockets are now initialized");
    return 0;
}

int DORIVEBaseImpl::DORIVE_GetSendDestination(int channel, int& port, char* ipaddr, unsigned int ipaddrLength,
                                              int& sourcePort, int& RTCPport)
{
    CApiCall api(*this, kApiLock, "GetSendDestination(channel=%d, ipaddrLength=%u)", channel, ipaddrLength);
    if (SocketChannelCheck(channel) != 0)
    {
        return -1;
    }
    DAVUModuleSocketTransport* pSockets = Channel(channel)->SocketTransport();
    // All outputs start empty or zero and the two queries below are not tested for failure, so a
    // value they leave unset is returned as 0 or as an empty address.
    char szAddress[kADDRESS_TEXT] = "";
    unsigned short uRtp = 0;
    unsigned short uRtcp = 0;
    unsigned short uSourceRtp = 0;
    unsigned short uSourceRtcp = 0;
    pSockets->SendSocketInformation(szAddress, uRtp, uRtcp);
    pSockets->SourcePorts(uSourceRtp, uSourceRtcp);
    port = uRtp;
    RTCPport = uRtcp;
    sourcePort = uSourceRtp;
    if (ipaddr != nullptr && CopyTextOut(szAddress, ipaddr, ipaddrLength))
    {
        Trace(DAVU::kTraceStateInfo, "  Outputs: port=%d, RTCPport=%d, ipaddr=%s, sourcePort=%d, RTCPport=%d", port,
              RTCPport, ipaddr, sourcePort, RTCPport);
    }
    else
    {
        Trace(DAVU::kTraceStateInfo, "  Outputs: port=%d, RTCPport=%d, sourcePort=%d, RTCPport=%d", port, RTCPport,
              sourcePort, RTCPport);
    }
    return 0;
}
