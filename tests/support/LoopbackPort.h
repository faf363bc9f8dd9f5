// Test support: a port on 127.0.0.1 held for the object's life, for a peer program a test starts
// (openssl s_server, dnsmasq). Its UDP and TCP sockets are bound with SO_REUSEADDR, the UDP one
// connected to itself and the TCP one never listening: a peer that binds the port with
// SO_REUSEADDR gets it and all its traffic, while nothing else looking for a free port can take
// it in between, as it could a port merely found free and closed again.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace test_support
{
class CLoopbackPort
{
public:
    CLoopbackPort()
    {
        // The UDP port of the same number may be in use: then another number.
        for (unsigned uTry = 0; uTry < 20 && m_uPort == 0; ++uTry)
        {
            Close();
            sockaddr_in stAddress = Loopback(0);
            socklen_t uLength = sizeof(stAddress);
            m_nTcp = Open(SOCK_STREAM);
            if (m_nTcp < 0 || bind(m_nTcp, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)) != 0 ||
                getsockname(m_nTcp, reinterpret_cast<sockaddr*>(&stAddress), &uLength) != 0)
            {
                continue;
            }
            m_nUdp = Open(SOCK_DGRAM);
            if (m_nUdp >= 0 && bind(m_nUdp, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)) == 0 &&
                connect(m_nUdp, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)) == 0)
            {
                m_uPort = ntohs(stAddress.sin_port);
            }
        }
    }
    ~CLoopbackPort() { Close(); }
    CLoopbackPort(const CLoopbackPort&) = delete;
    CLoopbackPort& operator=(const CLoopbackPort&) = delete;

    // 0 when no port could be had.
    uint16_t GetPort() const { return m_uPort; }

private:
    static sockaddr_in Loopback(uint16_t uPort)
    {
        sockaddr_in stAddress{};
        stAddress.sin_family = AF_INET;
        stAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        stAddress.sin_port = htons(uPort);
        return stAddress;
    }

    static int Open(int nType)
    {
        const int nSocket = socket(AF_INET, nType | SOCK_CLOEXEC, 0);
        const int nOn = 1;
        if (nSocket >= 0)
        {
            setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
        }
        return nSocket;
    }

    void Close()
    {
        for (int* pnSocket : {&m_nTcp, &m_nUdp})
        {
            if (*pnSocket >= 0)
            {
                close(*pnSocket);
                *pnSocket = -1;
            }
        }
    }

    int m_nTcp = -1;
    int m_nUdp = -1;
    uint16_t m_uPort = 0;
};

// Whether a socket of that type binds 127.0.0.1 at uPort now.
inline bool PortBindable(uint16_t uPort, int nType)
{
    const int nFd = socket(AF_INET, nType | SOCK_CLOEXEC, 0);
    if (nFd < 0)
    {
        return false;
    }
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uPort);
    const bool bBound = bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(nFd);
    return bBound;
}

// Claims the blocks of 8 ports from uBase up to uEnd for lSeconds among the test processes of this
// machine (a file of "port expiry" lines under an exclusive lock): false when another process's
// claim on one of them has not expired. Without the file, every claim succeeds. bRelease instead
// ends this process's claims on them.
inline bool ClaimPortBlocks(unsigned uBase, unsigned uEnd, long lSeconds = 60, bool bRelease = false)
{
    const int nFd = open("/tmp/kavelo-vumo-test-ports", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (nFd < 0)
    {
        return true;
    }
    flock(nFd, LOCK_EX);
    const long lNow = static_cast<long>(time(nullptr));
    std::string strKept;
    bool bClaimed = false;
    if (FILE* pFile = fdopen(dup(nFd), "r"))
    {
        unsigned uPort = 0;
        long lExpiry = 0;
        while (fscanf(pFile, "%u %ld", &uPort, &lExpiry) == 2)
        {
            if (lExpiry > lNow && !(bRelease && uPort >= uBase && uPort < uEnd))
            {
                bClaimed = bClaimed || (uPort >= uBase && uPort < uEnd);
                strKept += std::to_string(uPort) + " " + std::to_string(lExpiry) + "\n";
            }
        }
        fclose(pFile);
    }
    if (!bClaimed || bRelease)
    {
        for (unsigned uPort = uBase; uPort < uEnd && !bRelease; uPort += 8)
        {
            strKept += std::to_string(uPort) + " " + std::to_string(lNow + lSeconds) + "\n";
        }
        if (ftruncate(nFd, 0) == 0)
        {
            // A claim that could not be written is only a claim the others do not see.
            const ssize_t nWritten = pwrite(nFd, strKept.data(), strKept.size(), 0);
            static_cast<void>(nWritten);
        }
    }
    flock(nFd, LOCK_UN);
    close(nFd);
    return !bClaimed;
}

// Fixed ports a program under test binds by default (a new account's local SIP ports), held among
// the machine's test processes from the moment one is given until it is gone: another test
// binary, or another clone's run beside this one, waits for them rather than finding them taken.
class CClaimedPorts
{
public:
    CClaimedPorts(unsigned uFirst, unsigned uLast, int nWaitS) : m_uBase(uFirst / 8 * 8), m_uEnd((uLast / 8 + 1) * 8)
    {
        for (int nTry = 0; nTry < nWaitS * 10; ++nTry)
        {
            if (ClaimPortBlocks(m_uBase, m_uEnd, nWaitS))
            {
                m_bHeld = true;
                return;
            }
            usleep(100000);
        }
    }
    ~CClaimedPorts()
    {
        if (m_bHeld)
        {
            ClaimPortBlocks(m_uBase, m_uEnd, 0, true);
        }
    }
    CClaimedPorts(const CClaimedPorts&) = delete;
    CClaimedPorts& operator=(const CClaimedPorts&) = delete;
    bool Held() const { return m_bHeld; }

private:
    unsigned m_uBase;
    unsigned m_uEnd;
    bool m_bHeld = false;
};

// The first of uCount consecutive ports of 127.0.0.1 that bind now (for UDP and TCP alike with
// bBoth), taken below the kernel's ephemeral range (32768 and up by default), where every socket
// bound to port 0 on the machine lands: a port merely found free there may be taken by any test's
// socket before the program under test binds it. Here only another test's own choice could take
// it, and each block handed out is claimed for a minute among the machine's test processes. Each
// process walks the range from a start of its own, in blocks of 8, so that the ports just above
// one handed out (RTCP's, SIPp's video) are never handed out next. 0 when none.
inline uint16_t FreePortBlock(unsigned uCount, bool bBoth, int nType)
{
    constexpr unsigned uFIRST = 20000;
    constexpr unsigned uEND = 32768;
    constexpr unsigned uSTEP = 8;
    constexpr unsigned uSLOTS = (uEND - uFIRST) / uSTEP;
    const unsigned uSlots = (std::max(uCount, 1u) + uSTEP - 1) / uSTEP;
    static std::atomic<unsigned> s_uNext{static_cast<unsigned>(getpid()) * 2654435761u ^
                                         static_cast<unsigned>(time(nullptr))};
    const int nOther = nType == SOCK_STREAM ? SOCK_DGRAM : SOCK_STREAM;
    for (unsigned uTry = 0; uTry < uSLOTS; ++uTry)
    {
        const unsigned uBase = uFIRST + s_uNext.fetch_add(uSlots) % uSLOTS * uSTEP;
        bool bFree = uBase + uSlots * uSTEP <= uEND;
        for (unsigned u = 0; bFree && u < uCount; ++u)
        {
            const uint16_t uPort = static_cast<uint16_t>(uBase + u);
            bFree = PortBindable(uPort, nType) && (!bBoth || PortBindable(uPort, nOther));
        }
        if (bFree && ClaimPortBlocks(uBase, uBase + uSlots * uSTEP))
        {
            return static_cast<uint16_t>(uBase);
        }
    }
    return 0;
}

// A port of 127.0.0.1 free for UDP and TCP now, for a program under test to bind.
inline uint16_t FreePort(int nType)
{
    return FreePortBlock(1, true, nType);
}

// A non-blocking UDP socket bound to 127.0.0.1 at a port the kernel picks, for what a program
// under test sends there; -1 (and port 0) when none could be had.
inline int OpenLoopbackUdp(uint16_t& ruPort)
{
    ruPort = 0;
    const int nFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uLen = sizeof(addr);
    if (nFd >= 0 && bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(nFd, reinterpret_cast<sockaddr*>(&addr), &uLen) == 0)
    {
        ruPort = ntohs(addr.sin_port);
    }
    return nFd;
}

// True while a socket is bound to the port on 127.0.0.1 or any address: a UDP socket of any
// kind, a TCP one only when it listens. Read from the kernel's socket tables rather than probed
// by a bind of our own: such a probe holds the port for a moment, and a peer binding it just then
// fails to start.
inline bool PortBound(uint16_t uPort, int nType)
{
    static const char* const s_apszTcp[] = {"/proc/net/tcp", "/proc/net/tcp6"};
    static const char* const s_apszUdp[] = {"/proc/net/udp", "/proc/net/udp6"};
    const bool bTcp = nType == SOCK_STREAM;
    for (const char* pszTable : bTcp ? s_apszTcp : s_apszUdp)
    {
        FILE* pFile = fopen(pszTable, "r");
        if (pFile == nullptr)
        {
            continue;
        }
        // Lines: "sl: local_address rem_address st ...", the address and port in hex.
        char acLine[512];
        bool bFound = false;
        while (!bFound && fgets(acLine, sizeof(acLine), pFile) != nullptr)
        {
            char acLocal[64];
            char acRemote[64];
            unsigned uState = 0;
            if (sscanf(acLine, " %*[^:]: %63s %63s %x", acLocal, acRemote, &uState) != 3)
            {
                continue;
            }
            const char* pcPort = strrchr(acLocal, ':');
            if (pcPort == nullptr || strtoul(pcPort + 1, nullptr, 16) != uPort)
            {
                continue;
            }
            const std::string strAddress(acLocal, static_cast<size_t>(pcPort - acLocal));
            const bool bLoopbackOrAny =
                strAddress == "0100007F" || strAddress.find_first_not_of('0') == std::string::npos ||
                strAddress == "0000000000000000FFFF00000100007F" || strAddress == "00000000000000000000000001000000";
            bFound = bLoopbackOrAny && (!bTcp || uState == 0x0A);  // 0A: listening
        }
        fclose(pFile);
        if (bFound)
        {
            return true;
        }
    }
    return false;
}

// True while some socket holds UDP uPort on the loopback address (a peer has bound it).
inline bool UdpPortTaken(uint16_t uPort)
{
    return PortBound(uPort, SOCK_DGRAM);
}

// The first, even, of nCount UDP ports that no socket holds on the loopback address now (0 when
// none was found): a media port range of a test's own.
inline uint16_t FreeUdpRange(int nCount)
{
    return nCount > 0 ? FreePortBlock(static_cast<unsigned>(nCount), false, SOCK_DGRAM) : 0;
}

// A free UDP port for SIPp's -mp: SIPp binds its audio there and its video two above, and gives
// up when either is taken.
inline uint16_t FreeSippMediaPort()
{
    uint16_t uPort = FreePort(SOCK_DGRAM);
    for (int nTry = 0; nTry < 50 && (uPort > 65533 || UdpPortTaken(static_cast<uint16_t>(uPort + 2))); ++nTry)
    {
        uPort = FreePort(SOCK_DGRAM);
    }
    return uPort;
}

// Waits until a peer program has bound the port (listens on it, for TCP), at most 10 s.
inline bool WaitUntilPortTaken(uint16_t uPort, int nType)
{
    for (int nTry = 0; nTry < 1000; ++nTry)
    {
        if (PortBound(uPort, nType))
        {
            return true;
        }
        usleep(10000);
    }
    return false;
}
}  // namespace test_support
