// The engine's own UDP socket: non-blocking, polled by a socket manager worker that hands every
// received datagram to a callback. A socket is never deleted by its creator: closing hands it back
// to the manager, whose worker deletes it (CloseBlocking waits for that, CloseAbortive does not).
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

#include <atomic>

class DAVUEvent;
class DAVUSocketManager;

// A socket address as the platform takes it: the family in host order in the first two bytes,
// then the port in network order and the address, as in sockaddr_in / sockaddr_in6.
union davu_sockaddr_storage
{
    sa_family_t family;
    sockaddr_in v4;
    sockaddr_in6 v6;
    sockaddr_storage storage;
};

// The length the platform's calls take for the address: an IPv6 one's, else an IPv4 one's.
socklen_t DavuSockaddrLength(const davu_sockaddr_storage& rAddress);
// Fills the address from text and a port in host order; false (address zeroed) when the text
// is not an address of the family.
bool DavuSockaddrFromText(const char* szAddress, uint16_t uPort, bool bIpV6, davu_sockaddr_storage& rAddress);
// The address as text into a buffer of uLength bytes and its port in host order; false for
// another family or a buffer too small.
bool DavuSockaddrToText(const davu_sockaddr_storage& rAddress, char* szText, size_t uLength, uint16_t& ruPort);

typedef void (*DAVUSocketIncoming)(void* pObj, const char* pData, long lLength, const davu_sockaddr_storage* pFrom);

class DAVUSocket
{
public:
    // The largest datagram delivered; a longer one is dropped, never handed on cut.
    static constexpr long kMAX_DATAGRAM = 2048;

    // A socket registered with the manager (receiving only after StartReceiving); null when no
    // descriptor could be made, it cannot be polled, or the manager refuses it. Send-only sockets
    // pass a null object and callback.
    static DAVUSocket* CreateSocket(long lId, DAVUSocketManager* pManager, void* pObj, DAVUSocketIncoming pfnCallback,
                                    bool bIpV6);

    virtual int ChangeUniqueId(long lId) = 0;
    virtual bool SetCallback(void* pObj, DAVUSocketIncoming pfnCallback) = 0;
    virtual bool Bind(const davu_sockaddr_storage& rAddress) = 0;
    virtual bool StartReceiving()
    {
        _receiving.store(true, std::memory_order_release);
        return true;
    }
    virtual bool StartReceiving(unsigned long) { return StartReceiving(); }
    virtual bool StopReceiving()
    {
        _receiving.store(false, std::memory_order_release);
        return true;
    }
    // True when the option was set.
    virtual bool SetSockopt(long lLevel, long lOption, const char* pValue, long lLength) = 0;
    // The type-of-service byte of an IPv4 socket: 0 when set, -1 otherwise.
    virtual int SetTOS(long lValue);
    // Bytes sent, or -1.
    virtual long SendTo(const char* pData, long lLength, const davu_sockaddr_storage& rTo) = 0;
    virtual void CloseAbortive() = 0;
    // The event is set once the worker has deleted the socket.
    virtual void CloseAbortive(DAVUEvent* pEvent)
    {
        _closeEvent = pEvent;
        CloseAbortive();
    }
    virtual void SetEventToNull() { _closeEvent = nullptr; }
    // Returns once the descriptor is closed; the socket is deleted right after and must not be
    // used any more.
    virtual void CloseBlocking() = 0;
    virtual int GetFd() = 0;
    // Linux has no per-flow reservation: the flow parameters are kept for reading back. True.
    virtual bool SetQos(long lServiceType, long lTokenRate, long lBucketSize, long lPeakBandwidth, long lMinPolicedSize,
                        long lMaxSduSize, const davu_sockaddr_storage& rTo, long lOverrideDSCP) = 0;
    virtual void SetRemoteHost(const davu_sockaddr_storage& rAddress) = 0;

    bool Receiving() const { return _receiving.load(std::memory_order_acquire); }

protected:
    DAVUSocket() {}
    virtual ~DAVUSocket() {}

    std::atomic<bool> _receiving{false};
    DAVUEvent* _closeEvent = nullptr;
};

// The flow parameters last given to SetQos.
struct DAVUSocketQos
{
    long lServiceType = 0;
    long lTokenRate = 0;
    long lBucketSize = 0;
    long lPeakBandwidth = 0;
    long lMinPolicedSize = 0;
    long lMaxSduSize = 0;
    long lOverrideDSCP = 0;
};
