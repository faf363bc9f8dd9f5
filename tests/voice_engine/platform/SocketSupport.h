// Test support for the engine's sockets: a plain UDP peer on the loopback addresses, and a
// recorder of the datagrams a socket's callback is handed.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "voice_engine/platform/DAVUSocket.h"

namespace ve_test
{
// A blocking UDP socket bound to a free port of 127.0.0.1 or ::1.
class CUdpPeer
{
public:
    // szAddress: a local address other than the loopback one, or null.
    explicit CUdpPeer(bool bIpV6 = false, const char* szAddress = nullptr, uint16_t uPort = 0) : m_bIpV6(bIpV6)
    {
        // SOCK_CLOEXEC keeps the descriptor out of any program the test process might execute.
        m_nFd = socket(bIpV6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        davu_sockaddr_storage address;
        DavuSockaddrFromText(szAddress != nullptr ? szAddress : (bIpV6 ? "::1" : "127.0.0.1"), uPort, bIpV6, address);
        // The length has to match the family (16 bytes for IPv4, 28 for IPv6). When socket()
        // failed, bind() is not tried, and closing the descriptor -1 does nothing. Either failure
        // leaves Ok() false and Port() 0.
        if (m_nFd < 0 || bind(m_nFd, reinterpret_cast<sockaddr*>(&address), DavuSockaddrLength(address)) != 0)
        {
            Close();
            return;
        }
        // With port 0 the kernel picks the port at bind time, so the real number has to be read
        // back. The address text made on the way is not used.
        socklen_t uLength = sizeof(address);
        getsockname(m_nFd, reinterpret_cast<sockaddr*>(&address), &uLength);
        char szText[64];
        DavuSockaddrToText(address, szText, sizeof(szText), m_uPort);
        // The time-out bounds each receive at 10 s, so a datagram that does not come fails a test
        // rather than hanging it.
        timeval stTimeout = {10, 0};
        setsockopt(m_nFd, SOL_SOCKET, SO_RCVTIMEO, &stTimeout, sizeof(stTimeout));
    }
    ~CUdpPeer() { Close(); }
    CUdpPeer(const CUdpPeer&) = delete;
    CUdpPeer& operator=(const CUdpPeer&) = delete;

    bool Ok() const { return m_nFd >= 0; }
    uint16_t Port() const { return m_uPort; }
    int Fd() const { return m_nFd; }

    bool SendTo(uint16_t uPort, const std::string& rstrData, const char* szAddress = nullptr) const
    {
        // The destination is read in the family fixed at construction, so szAddress has to be of
        // that family. True means the kernel took the whole datagram, not that someone received
        // it.
        davu_sockaddr_storage to;
        DavuSockaddrFromText(szAddress != nullptr ? szAddress : (m_bIpV6 ? "::1" : "127.0.0.1"), uPort, m_bIpV6, to);
        return sendto(m_nFd, rstrData.data(), rstrData.size(), 0, reinterpret_cast<sockaddr*>(&to),
                      DavuSockaddrLength(to)) == static_cast<ssize_t>(rstrData.size());
    }

    // One datagram (at most 10 s); its source port into ruFromPort. Empty on time-out.
    std::string Receive(uint16_t* puFromPort = nullptr) const
    {
        char acBuffer[4096];
        davu_sockaddr_storage from{};
        // In and out: the room for the sender's address has to be set before the call, which then
        // writes the true length here.
        socklen_t uLength = sizeof(from.storage);
        const ssize_t nRead =
            recvfrom(m_nFd, acBuffer, sizeof(acBuffer), 0, reinterpret_cast<sockaddr*>(&from.storage), &uLength);
        // A time-out, an error and a datagram without data all come back as the empty string, so a
        // test that waits for an arrival has to send at least one byte.
        if (nRead <= 0)
        {
            return std::string();
        }
        char szText[64];
        uint16_t uPort = 0;
        DavuSockaddrToText(from, szText, sizeof(szText), uPort);
        if (puFromPort != nullptr)
        {
            *puFromPort = uPort;
        }
        return std::string(acBuffer, static_cast<size_t>(nRead));
    }

    // One IPv4 datagram with its type-of-service byte and time-to-live (-1 when not given).
    std::string ReceiveWithHeader(int& rnTos, int& rnTtl, uint16_t* puFromPort = nullptr) const
    {
        // The kernel attaches the two header fields only once asked to. Asking again on each call
        // changes nothing.
        const int nOn = 1;
        setsockopt(m_nFd, IPPROTO_IP, IP_RECVTOS, &nOn, sizeof(nOn));
        setsockopt(m_nFd, IPPROTO_IP, IP_RECVTTL, &nOn, sizeof(nOn));
        char acBuffer[4096];
        // Room for both control messages. They come beside the data, which goes to acBuffer
        // through the one iovec.
        char acControl[256];
        davu_sockaddr_storage from{};
        iovec stVector = {acBuffer, sizeof(acBuffer)};
        msghdr stMessage{};
        stMessage.msg_name = &from.storage;
        stMessage.msg_namelen = sizeof(from.storage);
        stMessage.msg_iov = &stVector;
        stMessage.msg_iovlen = 1;
        stMessage.msg_control = acControl;
        stMessage.msg_controllen = sizeof(acControl);
        // Set before the receive, so that a time-out also leaves both at -1.
        rnTos = rnTtl = -1;
        const ssize_t nRead = recvmsg(m_nFd, &stMessage, 0);
        if (nRead <= 0)
        {
            return std::string();
        }
        for (cmsghdr* pHeader = CMSG_FIRSTHDR(&stMessage); pHeader != nullptr;
             pHeader = CMSG_NXTHDR(&stMessage, pHeader))
        {
            if (pHeader->cmsg_level == IPPROTO_IP && pHeader->cmsg_type == IP_TOS)
            {
                // The type of service comes as a single unsigned byte, so 0xB8 reads as 184. The
                // time-to-live below comes as a whole int and is copied out, because the control
                // data is only raw bytes.
                rnTos = *CMSG_DATA(pHeader);
            }
            else if (pHeader->cmsg_level == IPPROTO_IP && pHeader->cmsg_type == IP_TTL)
            {
                int nTtl = 0;
                memcpy(&nTtl, CMSG_DATA(pHeader), sizeof(nTtl));
                rnTtl = nTtl;
            }
        }
        char szText[64];
        uint16_t uPort = 0;
        DavuSockaddrToText(from, szText, sizeof(szText), uPort);
        if (puFromPort != nullptr)
        {
            *puFromPort = uPort;
        }
        return std::string(acBuffer, static_cast<size_t>(nRead));
    }

    // Bytes waiting to be read.
    int Queued() const
    {
        // For a UDP socket Linux gives the size of the next datagram, not the sum of all: with 5
        // and 7 bytes waiting, this returns 5. It stays 0 when nothing waits or the call fails.
        int nQueued = 0;
        ioctl(m_nFd, FIONREAD, &nQueued);
        return nQueued;
    }

private:
    void Close()
    {
        if (m_nFd >= 0)
        {
            close(m_nFd);
            // Resetting to -1 makes a second call harmless: the destructor calls this again after
            // a constructor that failed.
            m_nFd = -1;
        }
    }

    bool m_bIpV6;
    int m_nFd = -1;
    uint16_t m_uPort = 0;
};

// What a socket's callback was handed, and on which thread.
struct CReceived
{
    std::string strData;
    std::string strFrom;
    uint16_t uFromPort = 0;
    int nFamily = 0;
    std::thread::id threadId;
};

// The callback adds records on a manager's worker thread while the test reads them on its own,
// hence the mutex. The socket holds only a plain pointer to the recorder, so it must be closed,
// and the close finished, before the recorder goes out of scope.
class CDatagramRecorder
{
public:
    static void Callback(void* pObj, const char* pData, long lLength, const davu_sockaddr_storage* pFrom)
    {
        CReceived received;
        // Copies the bytes, so the record doesn't depend on the caller's buffer afterwards.
        // lLength must not be negative, as the cast would turn it into a huge size.
        received.strData.assign(pData, static_cast<size_t>(lLength));
        char szText[64] = "";
        DavuSockaddrToText(*pFrom, szText, sizeof(szText), received.uFromPort);
        received.strFrom = szText;
        received.nFamily = pFrom->family;
        received.threadId = std::this_thread::get_id();
        // The record is complete before the lock is taken, which is then held just for the append.
        auto* pThis = static_cast<CDatagramRecorder*>(pObj);
        std::lock_guard<std::mutex> lock(pThis->m_mutex);
        pThis->m_vecReceived.push_back(received);
    }

    std::vector<CReceived> Received() const
    {
        // Returns a copy made under the lock, so a test can walk through it while further
        // datagrams arrive.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecReceived;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecReceived.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<CReceived> m_vecReceived;
};

// The port a socket of ours was bound to.
inline uint16_t BoundPort(int nFd)
{
    // Call it after the bind: a socket bound to port 0 has its real number only from then on.
    davu_sockaddr_storage address{};
    socklen_t uLength = sizeof(address.storage);
    getsockname(nFd, reinterpret_cast<sockaddr*>(&address.storage), &uLength);
    char szText[64];
    uint16_t uPort = 0;
    DavuSockaddrToText(address, szText, sizeof(szText), uPort);
    return uPort;
}

inline bool IpV6LoopbackAvailable()
{
    // Tries a real bind to ::1, which fails where IPv6 is off. The peer closes its descriptor on
    // return.
    CUdpPeer peer(true);
    return peer.Ok();
}

// Good only for comparing two counts. Each includes the entries "." and ".." and the descriptor
// opendir itself uses, so a process with descriptors 0, 1 and 2 open gets 6. Returns -1 when the
// directory can't be opened.
inline int OpenDescriptors()
{
    int nCount = 0;
    DIR* pDir = opendir("/proc/self/fd");
    if (pDir == nullptr)
    {
        return -1;
    }
    while (readdir(pDir) != nullptr)
    {
        ++nCount;
    }
    closedir(pDir);
    return nCount;
}
}  // namespace ve_test
