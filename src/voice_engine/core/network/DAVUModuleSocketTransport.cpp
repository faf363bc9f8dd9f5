/*
 * Sets up and reads out the RTP and RTCP sockets and addresses of a transport. The set-up calls
 * check their arguments, record addresses and ports under _socketLock, then create and bind
 * sockets or hand the receive side to the shared relay. Sending has no set-up socket of its own:
 * Sender picks the source socket if there is one and the receive socket otherwise. Sockets are
 * closed in two steps, pointers taken out under _socketLock and closed after it is released. The
 * address family is settled by the first set-up call that asks for it, so EnableIpV6 has to come
 * before them.
 */
#include "voice_engine/core/network/DAVUModuleSocketTransport.h"

#include <arpa/inet.h>
#include <string.h>

#include "base/clock/PlatformClock.h"
#include "voice_engine/core/network/DAVUModuleSocketTransportImpl.h"
#include "voice_engine/core/network/DAVURelaySocketTransportMap.h"
#include "voice_engine/platform/DAVUSocketManager.h"
#include "voice_engine/platform/DAVUTrace.h"

// Reads _id, so it works only inside members of the transport; the static functions call
// DAVUTrace::Add themselves, with the id they were given or -1.
#define TRACE_TRANSPORT(level, ...) DAVUTrace::Add(level, DAVU::kTraceTransport, _id, __VA_ARGS__)

namespace
{
constexpr const char* kTRANSPORT_VERSION = "DAVUModuleSocketTransport 1.0.3";
// The unspecified addresses, stored as the local address when the caller names none, so that the
// socket listens on every interface.
constexpr const char* kANY_IPV4 = "0.0.0.0";
constexpr const char* kANY_IPV6 = "0000:0000:0000:0000:0000:0000:0000:0000";
// IPv4 multicast leaves a host with a TTL of 1 unless told otherwise, which would keep the
// datagrams on the local subnet.
constexpr int32_t kMULTICAST_TTL = 64;

// Both sides must be address text, and szTo must have room for the full kADDRESS_TEXT bytes even
// for a short address, because strncpy fills the rest with zeros. This holds for the buffers
// callers pass to the read-out methods too.
void CopyText(char* szTo, const char* szFrom)
{
    strncpy(szTo, szFrom, DAVUModuleSocketTransportImpl::kADDRESS_TEXT - 1);
    // strncpy writes no terminator when the source fills the space, so the last byte is set here.
    szTo[DAVUModuleSocketTransportImpl::kADDRESS_TEXT - 1] = '\0';
}

bool IsMulticastV4(const davu_sockaddr_storage& address)
{
    return address.family == AF_INET && IN_MULTICAST(ntohl(address.v4.sin_addr.s_addr));
}

// Closes sockets taken out of a transport, outside its locks: a worker may be waiting for the
// socket lock to deliver a datagram before it can answer the close.
void CloseTaken(DAVUSocket* apSockets[], int nCount)
{
    for (int n = 0; n < nCount; ++n)
    {
        // Empty slots are skipped, so callers can hand over what they took without checking which
        // sockets existed.
        if (apSockets[n] != nullptr)
        {
            apSockets[n]->CloseBlocking();
        }
    }
}
}  // namespace

DAVUModuleSocketTransport* DAVUModuleSocketTransport::CreateDAVUModuleSocketTransport(
    long id, unsigned char& numSocketThreads, DAVUSocketTransportObserver* observer)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceTransport, id,
                   "CreateDAVUModuleSocketTransport(numSocketThreads:%d)", numSocketThreads);
    // With nothrow, a failed allocation of the object gives the caller null instead of an
    // exception. The thread count is passed on by value, so the caller's variable stays as it was.
    return new (std::nothrow) DAVUModuleSocketTransportImpl(id, numSocketThreads, observer);
}

void DAVUModuleSocketTransport::DestroyDAVUModuleSocketTransport(DAVUModuleSocketTransport* module)
{
    if (module == nullptr)
    {
        return;
    }
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceTransport, -1, "DestroyDAVUModuleSocketTransport)");
    delete module;
}

// Accepts numeric addresses only, no host names. Null, empty and overlong text is refused before
// it is parsed.
bool DAVUModuleSocketTransport::IsIpAddressValid(const char* ipaddr, bool ipV6)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceTransport, -1, "%s", "IsIpAddressValid");
    if (ipaddr == nullptr)
    {
        return false;
    }
    const size_t uLength = strnlen(ipaddr, 40);
    if (uLength == 0 || uLength > (ipV6 ? 39u : 15u))
    {
        return false;
    }
    // The platform's own reading: no lenient parts, so nothing resolves to 255.255.255.255 by accident.
    unsigned char aucAddress[sizeof(in6_addr)];
    return inet_pton(ipV6 ? AF_INET6 : AF_INET, ipaddr, aucAddress) == 1;
}

DAVUModuleSocketTransportImpl::DAVUModuleSocketTransportImpl(long id, unsigned char numSocketThreads,
                                                             DAVUSocketTransportObserver* observer)
    : _id(id),
      _socketLock(DAVUCriticalSection::CreateCriticalSection()),
      _callbackLock(DAVUCriticalSection::CreateCriticalSection())
{
    _socketManager = DAVUSocketManager::CreateDAVUSocketManager(id, numSocketThreads, observer);
    // Creation is tried a second time if the first attempt gives nothing. The manager may still be
    // null after that, which is why later uses check it and the methods that create sockets fail
    // without it.
    if (_socketManager == nullptr)
    {
        _socketManager = DAVUSocketManager::CreateDAVUSocketManager(id, numSocketThreads, observer);
    }
    TRACE_TRANSPORT(DAVU::kTraceMemory, "%s created", "DAVUModuleSocketTransportImpl");
}

DAVUModuleSocketTransportImpl::~DAVUModuleSocketTransportImpl()
{
    // The order matters: the relay is left first, then the sockets are taken and closed, and the
    // manager they were created with is given back last.
    LeaveRelay();
    DAVUSocket* apSockets[4];
    {
        DAVUCriticalSectionScoped lock(*_socketLock);
        apSockets[0] = _rtpSource;
        apSockets[1] = _rtcpSource;
        apSockets[2] = _rtpReceive;
        apSockets[3] = _rtcpReceive;
        _rtpSource = _rtcpSource = _rtpReceive = _rtcpReceive = nullptr;
        _receiving = false;
    }
    CloseTaken(apSockets, 4);
    // Given back only if one was obtained, so that each successful creation is matched by one
    // return.
    if (_socketManager != nullptr)
    {
        DAVUSocketManager::ReturnDAVUSocketManager();
    }
    TRACE_TRANSPORT(DAVU::kTraceMemory, "%s deleted", "~DAVUModuleSocketTransportImpl");
}

// Writes the version text with its terminator at version, which must already point to the place to
// write; position is not used as an offset into it.
int DAVUModuleSocketTransportImpl::Version(char* version, unsigned long& remaining, unsigned long& position) const
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "Version");
    if (version == nullptr)
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "Version pointer is NULL");
        return -1;
    }
    const long lLength = static_cast<long>(strlen(kTRANSPORT_VERSION));
    // Room for the terminator is required as well: the text has 31 characters, so 32 bytes must
    // remain.
    if (static_cast<long>(remaining) < lLength + 1)
    {
        TRACE_TRANSPORT(DAVU::kTraceWarning, "Version buffer not long enough");
        return -1;
    }
    memcpy(version, kTRANSPORT_VERSION, static_cast<size_t>(lLength) + 1);
    // Moves past the text but not its terminator, here by 31, so that text appended at position
    // continues the string.
    position += static_cast<unsigned long>(lLength);
    return 0;
}

// Passes the new id on to the manager and the existing sockets; sockets created later get it from
// _id.
int DAVUModuleSocketTransportImpl::ChangeUniqueId(long id)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "ChangeUniqueId(new id:%d)", static_cast<int>(id));
    DAVUCriticalSectionScoped lock(*_socketLock);
    _id = id;
    if (_socketManager != nullptr)
    {
        _socketManager->ChangeUniqueId(id);
    }
    for (DAVUSocket* pSocket : {_rtpReceive, _rtcpReceive, _rtpSource, _rtcpSource})
    {
        if (pSocket != nullptr)
        {
            pSocket->ChangeUniqueId(id);
        }
    }
    return 0;
}

// ---- Set-up ----

int DAVUModuleSocketTransportImpl::InitializeReceiveSockets(DAVUSocketTransportData* packetCallback,
                                                            unsigned short rtpPort, const char* ipaddr,
                                                            const char* multicastIpAddr, unsigned short rtcpPort,
                                                            bool relay)
{
    // The last argument marks the call as not coming from a relay owner, which makes a null
    // packetCallback a request to shut the receive side down.
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "InitializeReceiveSockets");
    return SetUpReceiveSockets(packetCallback, rtpPort, ipaddr, multicastIpAddr, rtcpPort, relay, false);
}

// Can be called when nothing is open. The members are null before the sockets close, so no other
// method can pick up a socket that is going away. Must be called without _socketLock held, since
// the close blocks.
void DAVUModuleSocketTransportImpl::CloseReceiveSockets()
{
    DAVUSocket* apSockets[2];
    {
        DAVUCriticalSectionScoped lock(*_socketLock);
        apSockets[0] = _rtpReceive;
        apSockets[1] = _rtcpReceive;
        _rtpReceive = _rtcpReceive = nullptr;
        _receiving = false;
    }
    CloseTaken(apSockets, 2);
}

void DAVUModuleSocketTransportImpl::CloseSourceSockets()
{
    DAVUSocket* apSockets[2];
    {
        DAVUCriticalSectionScoped lock(*_socketLock);
        apSockets[0] = _rtpSource;
        apSockets[1] = _rtcpSource;
        _rtpSource = _rtcpSource = nullptr;
    }
    CloseTaken(apSockets, 2);
}

// Replaces the whole receive side. The old sockets are closed before the arguments are checked, so
// a refused call leaves the transport with no receive sockets instead of the previous ones.
// Returns 0 or -1, and the refusals for a port, an address or a bind leave their reason in
// _lastError.
int DAVUModuleSocketTransportImpl::SetUpReceiveSockets(DAVUSocketTransportData* packetCallback, unsigned short rtpPort,
                                                       const char* ipaddr, const char* multicastIpAddr,
                                                       unsigned short rtcpPort, bool relay, bool relayOwner)
{
    LeaveRelay();
    CloseReceiveSockets();
    {
        // Set before any new socket exists, so the first datagram already finds the new callback.
        // _callbackLock is released again before _socketLock is taken.
        DAVUCriticalSectionScoped lock(*_callbackLock);
        _dataCallback = packetCallback;
    }
    // A relay owner may come without a callback of its own and still gets its sockets; for other
    // callers null ends here.
    if (packetCallback == nullptr && !relayOwner)
    {
        TRACE_TRANSPORT(DAVU::kTraceStateInfo, "Closing down receive sockets");
        return 0;
    }
    const bool bIpV6 = IpV6Enabled();
    {
        DAVUCriticalSectionScoped lock(*_socketLock);
        // Port 0 borrows the destination's RTP port. After InitializeSendSockets with port 5004, a
        // call with both ports 0 listens on 5004 for RTP and 5005 for RTCP; with no destination
        // port set either, the call is refused.
        _localRtpPort = rtpPort != 0 ? rtpPort : _destinationRtpPort;
        if (_localRtpPort == 0)
        {
            TRACE_TRANSPORT(DAVU::kTraceError, "InitializeReceiveSockets port 0 not allowed");
            _lastError = kPortZero;
            return -1;
        }
        _localRtcpPort = rtcpPort;
        if (_localRtcpPort == 0)
        {
            _localRtcpPort = static_cast<uint16_t>(_localRtpPort + 1);
            TRACE_TRANSPORT(DAVU::kTraceStateInfo,
                            "InitializeReceiveSockets RTCP port not configured using RTP port+1=%d", _localRtcpPort);
        }
        if (ipaddr != nullptr)
        {
            if (!IsIpAddressValid(ipaddr, bIpV6))
            {
                TRACE_TRANSPORT(DAVU::kTraceError, "InitializeReceiveSockets invalid IP address");
                _lastError = kInvalidAddress;
                return -1;
            }
            CopyText(_localAddress, ipaddr);
        }
        else
        {
            CopyText(_localAddress, bIpV6 ? kANY_IPV6 : kANY_IPV4);
        }
        // Cleared first so that a group from an earlier call is not joined again by BindLocal.
        // With IPv6 on, multicastIpAddr is ignored without an error.
        _multicastAddress[0] = '\0';
        if (multicastIpAddr != nullptr && !bIpV6)
        {
            if (!IsIpAddressValid(multicastIpAddr, false))
            {
                TRACE_TRANSPORT(DAVU::kTraceError, "InitializeReceiveSockets invalid IP address");
                _lastError = kInvalidAddress;
                return -1;
            }
            CopyText(_multicastAddress, multicastIpAddr);
        }
    }
    if (relay)
    {
        // Called after _socketLock is released. The RTP port is the resolved one, but the
        // addresses and the RTCP port go on as the caller gave them, so they may still be null or
        // 0. No sockets are created on this path here.
        return EnterRelay(packetCallback, _localRtpPort, ipaddr, multicastIpAddr, rtcpPort);
    }
    int nResult = 0;
    {
        DAVUCriticalSectionScoped lock(*_socketLock);
        if (_socketManager == nullptr)
        {
            TRACE_TRANSPORT(DAVU::kTraceError, "InitializeReceiveSockets no socket manager");
            return -1;
        }
        // The two sockets differ only in their callback, which is how incoming RTP and RTCP are
        // told apart. A socket that could not be created is reported by BindLocal as
        // kSocketMissing.
        _rtpReceive = DAVUSocket::CreateSocket(_id, _socketManager, this, &IncomingRTPCallback, bIpV6);
        _rtcpReceive = DAVUSocket::CreateSocket(_id, _socketManager, this, &IncomingRTCPCallback, bIpV6);
        // RTCP is bound only once RTP has succeeded, so nResult holds the first failure.
        nResult = BindLocal(false);
        if (nResult != 0)
        {
            TRACE_TRANSPORT(DAVU::kTraceError, "InitializeReceiveSockets faild to bind RTP socket");
        }
        else if ((nResult = BindLocal(true)) != 0)
        {
            TRACE_TRANSPORT(DAVU::kTraceError, "InitializeReceiveSockets faild to bind RTCP socket");
        }
        if (nResult != 0)
        {
            _lastError = nResult;
        }
    }
    // Outside the lock, because CloseReceiveSockets takes it itself and then blocks. If one bind
    // fails both sockets go, so RTP is never left open without RTCP.
    if (nResult != 0)
    {
        CloseReceiveSockets();
        return -1;
    }
    return 0;
}

// Binds one receive socket to _localAddress and joins the multicast group if one is set. Expects
// _socketLock to be held and the local address and ports to be stored. Returns 0 or the error code
// for _lastError.
int DAVUModuleSocketTransportImpl::BindLocal(bool bRtcp)
{
    DAVUSocket* pSocket = bRtcp ? _rtcpReceive : _rtpReceive;
    const uint16_t uPort = bRtcp ? _localRtcpPort : _localRtpPort;
    if (pSocket == nullptr)
    {
        return kSocketMissing;
    }
    davu_sockaddr_storage address;
    const bool bIpV6 = _ipV6.load();
    // The all-zero IPv6 text is the unspecified address, which inet_pton reads.
    if (!DavuSockaddrFromText(_localAddress, uPort, bIpV6, address) || !pSocket->Bind(address))
    {
        TRACE_TRANSPORT(DAVU::kTraceWarning, "Failed to bind to port:%d ", uPort);
        return kBindFailed;
    }
    if (_multicastAddress[0] != '\0' && !bIpV6)
    {
        ip_mreq request{};
        inet_pton(AF_INET, _multicastAddress, &request.imr_multiaddr);
        // INADDR_ANY leaves the choice of the interface to the system.
        request.imr_interface.s_addr = htonl(INADDR_ANY);
        if (pSocket->SetSockopt(IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&request),
                                sizeof(request)))
        {
            TRACE_TRANSPORT(DAVU::kTraceDebugInfo, "\t\tmulticast group successfully joined");
        }
        else
        {
            // A failed join does not fail the bind: the socket stays usable for datagrams sent
            // straight to it.
            TRACE_TRANSPORT(DAVU::kTraceError, "\t\tsetsockopt() for multicast failed, not closing socket");
        }
    }
    return 0;
}

// Turns the stored destination text and ports into socket addresses, after each change to either.
// Expects _socketLock to be held. The announced pair records what the caller asked for, while the
// destination pair is where packets go and may be an address learnt from incoming traffic.
void DAVUModuleSocketTransportImpl::BuildDestinations()
{
    const bool bIpV6 = _ipV6.load();
    // Copied first because the next lines overwrite both destinations with the announced address.
    const davu_sockaddr_storage learntRtp = _destinationRtp;
    const davu_sockaddr_storage learntRtcp = _destinationRtcp;
    DavuSockaddrFromText(_destinationAddress, _destinationRtpPort, bIpV6, _destinationRtp);
    DavuSockaddrFromText(_destinationAddress, _destinationRtcpPort, bIpV6, _destinationRtcp);
    _announcedRtp = _destinationRtp;
    _announcedRtcp = _destinationRtcp;
    // A new destination learns again; the same one keeps the source learnt for it (and reopens
    // learning for the peer's own hosts).
    if (_learner.Announce(EndpointOf(_announcedRtp), platform::ClockNowMs()))
    {
        for (SCandidate& rCandidate : _candidates)
        {
            rCandidate = SCandidate();
        }
    }
    else if (_learner.HasTakenOther())
    {
        _destinationRtp = learntRtp;
        _destinationRtcp = learntRtcp;
    }
}

// Records where to send and opens no socket. With a null ipaddr the stored address is used again
// with the new ports. An IPv4 multicast destination outside relay mode also needs the sending
// sockets to exist already, because their TTL is set here.
int DAVUModuleSocketTransportImpl::InitializeSendSockets(const char* ipaddr, unsigned short rtpPort,
                                                         unsigned short rtcpPort)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "InitializeSendSockets");
    const bool bIpV6 = IpV6Enabled();
    bool bMulticast = false;
    bool bQos = false;
    {
        DAVUCriticalSectionScoped lock(*_socketLock);
        _destinationRtpPort = rtpPort;
        _destinationRtcpPort = rtcpPort != 0 ? rtcpPort : static_cast<uint16_t>(rtpPort + 1);
        const char* szAddress = ipaddr != nullptr ? ipaddr : _destinationAddress;
        if (!IsIpAddressValid(szAddress, bIpV6))
        {
            // Zero ports mark the destination as not set, which is what SendSocketsInitialized
            // looks at.
            _destinationRtpPort = _destinationRtcpPort = 0;
            _lastError = kInvalidAddress;
            return -1;
        }
        if (ipaddr != nullptr)
        {
            CopyText(_destinationAddress, ipaddr);
        }
        BuildDestinations();
        // Taken out under the lock for use after it, since SetMulticastTtl locks for itself and
        // may have to close a socket with the lock released.
        bMulticast = IsMulticastV4(_destinationRtp);
        bQos = _qosEnabled;
    }
    const bool bRelay = _relay.load();
    if (!bRelay && !bIpV6 && bMulticast && SetMulticastTtl() != 0)
    {
        return -1;
    }
    if ((bRelay || bIpV6) && bQos)
    {
        TRACE_TRANSPORT(DAVU::kTraceWarning, bIpV6 && !bRelay
                                                 ? "QOS is enabled but will be ignored since IPv6 is enabled"
                                                 : "QOS is enabled but will be ignored since relay mode is enabled");
    }
    return 0;
}

// Judges the socket that would actually send, source or receive, and requires an open descriptor
// behind it. Expects _socketLock to be held.
bool DAVUModuleSocketTransportImpl::SocketValid(bool bRtcp) const
{
    DAVUSocket* pSender = Sender(bRtcp);
    return pSender != nullptr && pSender->GetFd() != -1;
}

int DAVUModuleSocketTransportImpl::SetMulticastTtl()
{
    DAVUSocket* pTaken = nullptr;
    {
        DAVUCriticalSectionScoped lock(*_socketLock);
        if (!SocketValid(false) || !SocketValid(true))
        {
            _lastError = kSocketMissing;
            return -1;
        }
        const int32_t nTtl = kMULTICAST_TTL;
        const char* pValue = reinterpret_cast<const char*>(&nTtl);
        const bool bRtp = Sender(false)->SetSockopt(IPPROTO_IP, IP_MULTICAST_TTL, pValue, sizeof(nTtl));
        // RTCP is tried only after RTP has worked, so on failure bRtp alone tells which of the two
        // was refused.
        const bool bRtcp = bRtp && Sender(true)->SetSockopt(IPPROTO_IP, IP_MULTICAST_TTL, pValue, sizeof(nTtl));
        if (bRtp && bRtcp)
        {
            return 0;
        }
        TRACE_TRANSPORT(DAVU::kTraceError, bRtp ? "setsockopt for multicast error on RTCP socket"
                                                : "setsockopt for multicast error on RTP socket");
        pTaken = _rtpReceive;
        _rtpReceive = nullptr;
        _lastError = kMulticastTtlFailed;
    }
    CloseTaken(&pTaken, 1);
    return -1;
}

// Changes the address and keeps the ports. A bad or null address is answered with kInvalidAddress
// itself, without touching _lastError or the current destination.
int DAVUModuleSocketTransportImpl::SetSendIP(const char* ipaddr)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "SetSendIP");
    const bool bIpV6 = IpV6Enabled();
    if (!IsIpAddressValid(ipaddr, bIpV6))
    {
        return kInvalidAddress;
    }
    DAVUCriticalSectionScoped lock(*_socketLock);
    CopyText(_destinationAddress, ipaddr);
    BuildDestinations();
    return 0;
}

// Changes the ports and keeps the address. An RTCP port of 0 means the one after RTP: 6000 gives
// 6001.
int DAVUModuleSocketTransportImpl::SetSendPorts(unsigned short rtpPort, unsigned short rtcpPort)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "SetSendPorts");
    DAVUCriticalSectionScoped lock(*_socketLock);
    _destinationRtpPort = rtpPort;
    _destinationRtcpPort = rtcpPort != 0 ? rtcpPort : static_cast<uint16_t>(rtpPort + 1);
    BuildDestinations();
    return 0;
}

// Gives sending its own pair of local ports, apart from the receive sockets. Refused in relay
// mode, and port 0 is refused before the existing source sockets are touched.
int DAVUModuleSocketTransportImpl::InitializeSourcePorts(unsigned short rtpPort, unsigned short rtcpPort)
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "InitializeSourcePorts");
    if (_relay)
    {
        _lastError = kSourcePortsInRelay;
        return -1;
    }
    if (rtpPort == 0)
    {
        TRACE_TRANSPORT(DAVU::kTraceError, "InitializeSourcePorts port 0 not allowed");
        _lastError = kPortZero;
        return -1;
    }
    // Before the lock is taken, because it locks for itself and blocks until the old sockets are
    // closed. Closing first also frees their ports, so the same numbers can be bound again.
    CloseSourceSockets();
    const bool bIpV6 = IpV6Enabled();
    DAVUCriticalSectionScoped lock(*_socketLock);
    if (_socketManager == nullptr)
    {
        return -1;
    }
    _sourceRtpPort = rtpPort;
    _sourceRtcpPort = rtcpPort != 0 ? rtcpPort : static_cast<uint16_t>(rtpPort + 1);
    // No object and no callback: these sockets exist for sending, and incoming packets are
    // delivered through the receive sockets.
    _rtpSource = DAVUSocket::CreateSocket(_id, _socketManager, nullptr, nullptr, bIpV6);
    _rtcpSource = DAVUSocket::CreateSocket(_id, _socketManager, nullptr, nullptr, bIpV6);
    for (const bool bRtcp : {false, true})
    {
        DAVUSocket* pSocket = bRtcp ? _rtcpSource : _rtpSource;
        const uint16_t uPort = bRtcp ? _sourceRtcpPort : _sourceRtpPort;
        // A reference, so the address parsed below is also kept in the member.
        davu_sockaddr_storage& rAddress = bRtcp ? _localRtcpSource : _localRtpSource;
        int nResult = 0;
        if (pSocket == nullptr)
        {
            nResult = kSocketMissing;
        }
        else if (pSocket->GetFd() == -1)
        {
            nResult = kInvalidAddress;
        }
        else if (!DavuSockaddrFromText(bIpV6 ? "::" : kANY_IPV4, uPort, bIpV6, rAddress) || !pSocket->Bind(rAddress))
        {
            TRACE_TRANSPORT(DAVU::kTraceWarning, "Failed to bind to port:%d ", uPort);
            nResult = kBindFailed;
        }
        if (nResult != 0)
        {
            _lastError = nResult;
            return -1;
        }
    }
    return 0;
}

// ---- IPv6 ----

int DAVUModuleSocketTransportImpl::EnableIpV6()
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "EnableIpV6");
    DAVUCriticalSectionScoped lock(*_socketLock);
    if (_relay || _ipV6Frozen)
    {
        // A relay transport took its family from the port's owner when it joined.
        if (_ipV6)
        {
            return 0;
        }
        _lastError = kIpV6Refused;
        return -1;
    }
    _ipV6 = true;
    return 0;
}

// More than a getter: the first call fixes the family for the life of the transport. Otherwise
// addresses checked and sockets created for one family could meet the other later. Code that only
// wants to look reads _ipV6 directly, as BindLocal does.
bool DAVUModuleSocketTransportImpl::IpV6Enabled() const
{
    TRACE_TRANSPORT(DAVU::kTraceStream, "%s", "IpV6Enabled");
    _ipV6Frozen = true;
    return _ipV6;
}

// ---- Read-out ----

int DAVUModuleSocketTransportImpl::SourcePorts(unsigned short& rtpPort, unsigned short& rtcpPort) const
{
    DAVUCriticalSectionScoped lock(*_socketLock);
    // Follows the preference of Sender: without source ports, packets leave from the local receive
    // ports. The two ports are decided separately.
    rtpPort = _sourceRtpPort != 0 ? _sourceRtpPort : _localRtpPort;
    rtcpPort = _sourceRtcpPort != 0 ? _sourceRtcpPort : _localRtcpPort;
    return 0;
}

// Either text pointer may be null if the caller does not want it. The multicast text is empty when
// no group is set.
int DAVUModuleSocketTransportImpl::ReceiveSocketInformation(char* ipaddr, unsigned short& rtpPort,
                                                            unsigned short& rtcpPort, char* multicastIpAddr,
                                                            bool& relay) const
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "ReceiveSocketInformation");
    DAVUCriticalSectionScoped lock(*_socketLock);
    rtpPort = _localRtpPort;
    rtcpPort = _localRtcpPort;
    if (ipaddr != nullptr)
    {
        CopyText(ipaddr, _localAddress);
    }
    if (multicastIpAddr != nullptr)
    {
        CopyText(multicastIpAddr, _multicastAddress);
    }
    relay = _relay;
    return 0;
}

int DAVUModuleSocketTransportImpl::SendSocketInformation(char* ipaddr, unsigned short& rtpPort,
                                                         unsigned short& rtcpPort) const
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "SendSocketInformation");
    DAVUCriticalSectionScoped lock(*_socketLock);
    rtpPort = _destinationRtpPort;
    rtcpPort = _destinationRtcpPort;
    if (ipaddr != nullptr)
    {
        CopyText(ipaddr, _destinationAddress);
    }
    return 0;
}

// Reports the stored last source, not the configured destination that SendSocketInformation gives.
int DAVUModuleSocketTransportImpl::RemoteSocketInformation(char* ipaddr, unsigned short& rtpPort,
                                                           unsigned short& rtcpPort) const
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "RemoteSocketInformation");
    DAVUCriticalSectionScoped lock(*_socketLock);
    rtpPort = _lastSourceRtpPort;
    rtcpPort = _lastSourceRtcpPort;
    if (ipaddr != nullptr)
    {
        CopyText(ipaddr, _lastSourceAddress);
    }
    return 0;
}

bool DAVUModuleSocketTransportImpl::SendSocketsInitialized() const
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "SendSocketsInitialized");
    DAVUCriticalSectionScoped lock(*_socketLock);
    // A destination port is enough, since sending can go through the receive sockets. A source
    // socket does not count in relay mode.
    return (!_relay && _rtpSource != nullptr) || _destinationRtpPort != 0;
}

bool DAVUModuleSocketTransportImpl::SourcePortsInitialized() const
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "SourcePortsInitialized");
    DAVUCriticalSectionScoped lock(*_socketLock);
    return _rtpSource != nullptr;
}

bool DAVUModuleSocketTransportImpl::ReceiveSocketsInitialized() const
{
    TRACE_TRANSPORT(DAVU::kTraceModuleCall, "%s", "ReceiveSocketsInitialized");
    // In relay mode this transport creates no receive sockets of its own, so registration with the
    // shared map is the answer. The map is asked without _socketLock held.
    if (_relay)
    {
        return DAVURelaySocketTransportMap::Instance().IsCallbackRegistered(this);
    }
    DAVUCriticalSectionScoped lock(*_socketLock);
    return _rtpReceive != nullptr;
}

// Picks the socket to send from, separately for RTP and RTCP. Null when neither set-up has run, so
// callers check it first. The pointer is good only while _socketLock is held, as the close methods
// take sockets out under that lock.
DAVUSocket* DAVUModuleSocketTransportImpl::Sender(bool bRtcp) const
{
    if (bRtcp)
    {
        return _rtcpSource != nullptr ? _rtcpSource : _rtcpReceive;
    }
    return _rtpSource != nullptr ? _rtpSource : _rtpReceive;
}
