/*
 * Converts socket addresses to and from text and implements the engine's UDP sockets on Linux.
 * CreateSocket opens a descriptor and enrols the socket with the manager; from then on a worker
 * thread calls HasIncoming when data waits, and the callback runs on that thread. Closing goes
 * through the manager as well: once it accepts the removal, the worker deletes the socket.
 * CloseBlocking and ReadyForDeletion are the two halves of a handshake over _lock, in which the
 * closer waits for the descriptor to be closed and the worker waits until the closer has seen it.
 */
#include "voice_engine/platform/DAVUSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "voice_engine/platform/DAVUEvent.h"
#include "voice_engine/platform/DAVULinuxSocket.h"
#include "voice_engine/platform/DAVUSocketManager.h"
#include "voice_engine/platform/DAVUTrace.h"

socklen_t DavuSockaddrLength(const davu_sockaddr_storage& rAddress)
{
    // The kernel checks the length against the family, so the size of the whole union would not
    // do. Any family but AF_INET6 gets the IPv4 length.
    return rAddress.family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

bool DavuSockaddrFromText(const char* szAddress, uint16_t uPort, bool bIpV6, davu_sockaddr_storage& rAddress)
{
    memset(&rAddress, 0, sizeof(rAddress));
    if (szAddress == nullptr)
    {
        return false;
    }
    if (bIpV6)
    {
        // inet_pton gives 1 only for a valid address; 0 means malformed text, such as IPv4 text
        // given with bIpV6 set.
        if (inet_pton(AF_INET6, szAddress, &rAddress.v6.sin6_addr) != 1)
        {
            memset(&rAddress, 0, sizeof(rAddress));
            return false;
        }
        rAddress.v6.sin6_family = AF_INET6;
        // Network order puts the high byte first: port 5004 (0x138C) is stored as the bytes 13 8C.
        rAddress.v6.sin6_port = htons(uPort);
        return true;
    }
    if (inet_pton(AF_INET, szAddress, &rAddress.v4.sin_addr) != 1)
    {
        memset(&rAddress, 0, sizeof(rAddress));
        return false;
    }
    rAddress.v4.sin_family = AF_INET;
    rAddress.v4.sin_port = htons(uPort);
    return true;
}

bool DavuSockaddrToText(const davu_sockaddr_storage& rAddress, char* szText, size_t uLength, uint16_t& ruPort)
{
    const void* pAddress = nullptr;
    if (rAddress.family == AF_INET)
    {
        pAddress = &rAddress.v4.sin_addr;
        ruPort = ntohs(rAddress.v4.sin_port);
    }
    else if (rAddress.family == AF_INET6)
    {
        pAddress = &rAddress.v6.sin6_addr;
        ruPort = ntohs(rAddress.v6.sin6_port);
    }
    else
    {
        return false;
    }
    // inet_ntop fails when the text and its terminator do not fit; 46 bytes hold any IPv6 address,
    // 16 any IPv4 one. ruPort is already set by then, even if this fails.
    return inet_ntop(rAddress.family, pAddress, szText, static_cast<socklen_t>(uLength)) != nullptr;
}

int DAVUSocket::SetTOS(long lValue)
{
    // The kernel reads an int here, while a long has eight bytes on 64-bit Linux, so the value is
    // narrowed before its address is passed.
    const int32_t nValue = static_cast<int32_t>(lValue);
    return SetSockopt(IPPROTO_IP, IP_TOS, reinterpret_cast<const char*>(&nValue), sizeof(nValue)) ? 0 : -1;
}

DAVUSocket* DAVUSocket::CreateSocket(long lId, DAVUSocketManager* pManager, void* pObj, DAVUSocketIncoming pfnCallback,
                                     bool bIpV6)
{
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceTransport, lId, "DAVUSocket::CreateSocket");
    DAVULinuxSocket* pSocket = new (std::nothrow) DAVULinuxSocket(lId, pManager, bIpV6);
    if (pSocket == nullptr)
    {
        return nullptr;
    }
    // select's set holds descriptors 0 to 1023 only.
    if (pSocket->GetFd() < 0 || pSocket->GetFd() >= FD_SETSIZE)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceTransport, lId,
                       "DAVUSocket::CreateSocket failed to initialize socket");
        // The manager has not been told of the socket yet, so it can be deleted directly; the
        // destructor closes a descriptor that is too high.
        delete pSocket;
        return nullptr;
    }
    pSocket->SetEventToNull();
    if (!pSocket->SetCallback(pObj, pfnCallback))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceTransport, lId,
                       "DAVUSocket::CreateSocket failed to ser callback");
        delete pSocket;
        return nullptr;
    }
    return pSocket;
}

DAVULinuxSocket::DAVULinuxSocket(long lId, DAVUSocketManager* pManager, bool bIpV6)
    : _id(lId),
      _manager(pManager),
      _done(DAVUConditionVariable::CreateConditionVariable()),
      _ready(DAVUConditionVariable::CreateConditionVariable()),
      _lock(DAVUCriticalSection::CreateCriticalSection())
{
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceTransport, lId, "\tDAVULinuxSocket::DAVULinuxSocket() - ctor");
    // Non-blocking, so a read after a select that reported data no longer there returns at once
    // instead of stalling the worker's other sockets. A failure leaves -1, which CreateSocket
    // checks.
    _fd.store(socket(bIpV6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP),
              std::memory_order_release);
}

DAVULinuxSocket::~DAVULinuxSocket()
{
    // ReadyForDeletion may have closed the descriptor already. Swapping in -1 keeps it from being
    // closed twice, which could hit a descriptor that has since been given the same number.
    const int nFd = _fd.exchange(-1);
    if (nFd != -1)
    {
        close(nFd);
    }
    _lock.reset();
    _ready.reset();
    _done.reset();
    if (_closeEvent != nullptr)
    {
        // Signalled last, so whoever waits on the event finds the descriptor closed.
        _closeEvent->Set();
        _closeEvent = nullptr;
    }
}

int DAVULinuxSocket::ChangeUniqueId(long lId)
{
    _id = lId;
    return 0;
}

bool DAVULinuxSocket::SetCallback(void* pObj, DAVUSocketIncoming pfnCallback)
{
    // Both are stored before AddSocket, because the worker may poll the socket as soon as it is
    // added.
    _callbackObj = pObj;
    _callback = pfnCallback;
    DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceTransport, _id, "DAVULinuxSocket(%p)::SetCallback ",
                   static_cast<void*>(this));
    const bool bAdded = _manager != nullptr && _manager->AddSocket(this);
    DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceTransport, _id,
                   bAdded ? "DAVULinuxSocket(%p)::SetCallback socket added to manager"
                          : "DAVULinuxSocket(%p)::SetCallback error adding me to mgr",
                   static_cast<void*>(this));
    return bAdded;
}

bool DAVULinuxSocket::Bind(const davu_sockaddr_storage& rAddress)
{
    if (bind(GetFd(), reinterpret_cast<const sockaddr*>(&rAddress), DavuSockaddrLength(rAddress)) == 0)
    {
        return true;
    }
    // Saved before tracing, since later calls may overwrite errno.
    _lastError = errno;
    DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceTransport, _id, "DAVULinuxSocket::Bind() error: %d",
                   _lastError.load());
    return false;
}

bool DAVULinuxSocket::SetSockopt(long lLevel, long lOption, const char* pValue, long lLength)
{
    if (setsockopt(GetFd(), static_cast<int>(lLevel), static_cast<int>(lOption), pValue,
                   static_cast<socklen_t>(lLength)) == 0)
    {
        return true;
    }
    _lastError = errno;
    DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceTransport, _id, "\tDAVULinuxSocket::SetSockopt(), error:%d",
                   _lastError.load());
    return false;
}

long DAVULinuxSocket::SendTo(const char* pData, long lLength, const davu_sockaddr_storage& rTo)
{
    // A full send buffer makes this fail at once with EAGAIN rather than wait, so the datagram is
    // lost unless the caller sends it again.
    const ssize_t nSent = sendto(GetFd(), pData, static_cast<size_t>(lLength), MSG_DONTWAIT,
                                 reinterpret_cast<const sockaddr*>(&rTo), DavuSockaddrLength(rTo));
    if (nSent >= 0)
    {
        return static_cast<long>(nSent);
    }
    _lastError = errno;
    DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceTransport, _id, "\tDAVULinuxSocket::SendTo() error: %d",
                   _lastError.load());
    return -1;
}

bool DAVULinuxSocket::SetQos(long lServiceType, long lTokenRate, long lBucketSize, long lPeakBandwidth,
                             long lMinPolicedSize, long lMaxSduSize, const davu_sockaddr_storage&, long lOverrideDSCP)
{
    // The lock keeps the seven values together, so Qos cannot return a mix of two calls.
    DAVUCriticalSectionScoped lock(*_lock);
    _qos = DAVUSocketQos{lServiceType,    lTokenRate,  lBucketSize,  lPeakBandwidth,
                         lMinPolicedSize, lMaxSduSize, lOverrideDSCP};
    return true;
}

DAVUSocketQos DAVULinuxSocket::Qos() const
{
    DAVUCriticalSectionScoped lock(*_lock);
    return _qos;
}

void DAVULinuxSocket::SetRemoteHost(const davu_sockaddr_storage& rAddress)
{
    DAVUCriticalSectionScoped lock(*_lock);
    _remoteHost = rAddress;
}

void DAVULinuxSocket::HasIncoming()
{
    char acBuffer[kMAX_DATAGRAM];
    davu_sockaddr_storage from{};
    socklen_t uFromLength = sizeof(from.storage);
    // MSG_TRUNC gives the datagram's real length, so a cut one can be told and dropped.
    const ssize_t nReceived = recvfrom(GetFd(), acBuffer, sizeof(acBuffer), MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from.storage), &uFromLength);
    // Covers errors and empty datagrams alike; neither reaches the callback.
    if (nReceived <= 0)
    {
        return;
    }
    if (nReceived > kMAX_DATAGRAM)
    {
        DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceTransport, _id, "DAVULinuxSocket dropped a %ld-byte datagram",
                       static_cast<long>(nReceived));
        return;
    }
    if (Receiving() && _callback != nullptr)
    {
        // The data and the sender's address live on this stack, so the callback must copy what it
        // wants to keep. While it runs, the worker's other sockets wait.
        _callback(_callbackObj, acBuffer, static_cast<long>(nReceived), &from);
    }
}

// Must not be called from the socket's own callback: that runs on the worker whose answer is
// awaited here.
void DAVULinuxSocket::CloseBlocking()
{
    bool bUnknown = false;
    {
        DAVUCriticalSectionScoped lock(*_lock);
        // Tells ReadyForDeletion that a closer is waiting; without it the worker would delete the
        // socket at once.
        _closing = true;
        StopReceiving();
        if (GetFd() == -1)
        {
            _closing = false;
            return;
        }
        DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceTransport, _id,
                       "\t\tcalling DAVUSocketManager::RemoveSocket()...");
        if (_manager != nullptr && _manager->RemoveSocket(this))
        {
            // The flag, not the wake-up, decides, so a spurious wake-up does no harm. The sleep
            // has to give up _lock, which ReadyForDeletion needs to get in.
            while (!_readyForDeletion)
            {
                _ready->SleepCS(*_lock);
            }
            // Lets the worker go on to delete the socket as soon as this scope releases _lock; no
            // member may be touched after that.
            _acknowledged = true;
            _done->WakeAll();
            return;
        }
        // No worker will answer: nobody else holds the socket, so the closer ends it.
        _closing = false;
        bUnknown = true;
    }
    // Deleted outside the block above, because the scoped lock must release _lock before the
    // destructor frees it.
    if (bUnknown)
    {
        delete this;
    }
}

void DAVULinuxSocket::ReadyForDeletion()
{
    DAVUCriticalSectionScoped lock(*_lock);
    // Nobody waits after CloseAbortive, so the destructor closes the descriptor.
    if (!_closing)
    {
        return;
    }
    const int nFd = _fd.exchange(-1);
    if (nFd != -1)
    {
        close(nFd);
    }
    _readyForDeletion = true;
    _ready->WakeAll();
    // Holds the worker back until the closer has finished with _ready and the flags, which the
    // deletion would free.
    while (!_acknowledged)
    {
        _done->SleepCS(*_lock);
    }
}

void DAVULinuxSocket::CloseAbortive()
{
    // Does not wait for the worker: a callback already under way may still finish after this
    // returns.
    StopReceiving();
    if (GetFd() != -1 && _manager != nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceTransport, _id,
                       "\t\tcalling DAVUSocketManager::RemoveSocket()...");
        // After a successful removal the worker may delete the socket at any moment, so nothing
        // here touches it again.
        if (!_manager->RemoveSocket(this))
        {
            // No worker holds it, so none would delete it.
            delete this;
        }
    }
}
