// Test support: a flood of OPTIONS sent over UDP to a SIP port of 127.0.0.1 at a steady rate, from
// sockets on loopback addresses of its own (several ports of each, taken in turn), each answer
// counted once by its final status, and the heap the process holds. For the flood tests and the
// flood benchmark.
#pragma once

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/HeapInUse.h"

namespace test_support
{

// Resident memory of this process, bytes (from /proc/self/statm).
inline size_t ResidentBytes()
{
    FILE* pFile = fopen("/proc/self/statm", "r");
    unsigned long ulSize = 0;
    unsigned long ulResident = 0;
    if (pFile != nullptr)
    {
        if (fscanf(pFile, "%lu %lu", &ulSize, &ulResident) != 2)
        {
            ulResident = 0;
        }
        fclose(pFile);
    }
    return static_cast<size_t>(ulResident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

class CSipOptionsFlood
{
public:
    // One socket on 127.0.0.1 by default; else uPortsEach ports of each address given.
    explicit CSipOptionsFlood(const std::vector<std::string>& rvecAddresses = {"127.0.0.1"}, unsigned uPortsEach = 1)
    {
        for (const std::string& rstrAddress : rvecAddresses)
        {
            for (unsigned u = 0; u < uPortsEach; ++u)
            {
                SSource st;
                st.nSocket = socket(AF_INET, SOCK_DGRAM, 0);
                st.strAddress = rstrAddress;
                sockaddr_in stAddr = Address(rstrAddress, 0);
                socklen_t uLength = sizeof(stAddr);
                const int nBuffer = 8 << 20;
                setsockopt(st.nSocket, SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof(nBuffer));
                if (st.nSocket >= 0 && bind(st.nSocket, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) == 0 &&
                    getsockname(st.nSocket, reinterpret_cast<sockaddr*>(&stAddr), &uLength) == 0)
                {
                    st.uPort = ntohs(stAddr.sin_port);
                }
                m_vecSources.push_back(st);
            }
        }
    }
    ~CSipOptionsFlood()
    {
        for (const SSource& r : m_vecSources)
        {
            if (r.nSocket >= 0)
            {
                close(r.nSocket);
            }
        }
    }
    CSipOptionsFlood(const CSipOptionsFlood&) = delete;
    CSipOptionsFlood& operator=(const CSipOptionsFlood&) = delete;

    // What the flood sends: OPTIONS, INVITEs naming a dialog that does not exist (a To tag of their
    // own), or ACKs that match no transaction (answered by nothing: counted unanswered).
    enum ERequest
    {
        eOPTIONS = 0,
        eINVITE_UNKNOWN_DIALOG = 1,
        eSTRAY_ACK = 2
    };
    void SetRequest(ERequest eRequest) { m_eRequest = eRequest; }
    // The To tag every INVITE and ACK names (empty: one of their own each), e.g. one the phone gave.
    void SetToTag(const std::string& rstrTag) { m_strToTag = rstrTag; }
    // Vias of proxies on the way below the flood's own, uCount of about 200 bytes each: 150 make a
    // request of 30 KB.
    void SetExtraVias(unsigned uCount)
    {
        m_strExtraVias.clear();
        for (unsigned u = 0; u < uCount; ++u)
        {
            m_strExtraVias += "\r\nVia: SIP/2.0/UDP 10.20." + std::to_string(u / 250) + "." +
                              std::to_string(u % 250 + 1) + ":5060;branch=z9hG4bK-hop" + std::to_string(u) +
                              ";received=10.20.0.1;rport=5060;x-route=" + std::string(120, 'r');
        }
    }

    // Once the sending (and its drain) is over, the datagrams still coming are taken for uMs more,
    // nothing being sent again: how long the answers outlast the flood.
    void SetListenAfter(unsigned uMs) { m_uListenAfterMs = uMs; }
    // When the last request of the last run went (the flood's last datagram, its drain's aside),
    // and the datagrams received after it: the last one's delay, in milliseconds (0: none came).
    std::chrono::steady_clock::time_point SendingEnded() const { return m_tSendingEnded.load(); }
    unsigned DatagramsAfterSending() const { return m_uAfterSending.load(); }
    double LastDatagramAfterSendingMs() const
    {
        const auto tLast = m_tLastDatagram.load();
        const auto tEnded = m_tSendingEnded.load();
        return tLast > tEnded ? std::chrono::duration<double, std::milli>(tLast - tEnded).count() : 0;
    }

    // Addresses 127.0.1.1 to 127.0.1.uCount: sources other than the proxy's and the callers'.
    static std::vector<std::string> OwnAddresses(unsigned uCount)
    {
        std::vector<std::string> vec;
        for (unsigned u = 1; u <= uCount; ++u)
        {
            vec.push_back("127.0.1." + std::to_string(u));
        }
        return vec;
    }

    // Sends uCount OPTIONS to uTarget spread evenly over uSpreadMs, while answers are counted;
    // then, for up to uDrainMs more, sends the unanswered ones again and waits for their answers.
    // With uWindow, no more than that many go unanswered at a time (a request unanswered for a
    // second counts as lost), so that what is measured is the stack's answer, not the socket's
    // overflow nor whether the machine keeps up with the rate; sending then stops when uSpreadMs
    // is over, what was not sent is not counted, and nothing is sent again. False when a socket
    // failed.
    bool Run(uint16_t uTarget, unsigned uCount, unsigned uSpreadMs, unsigned uDrainMs, unsigned uWindow = 0)
    {
        for (const SSource& r : m_vecSources)
        {
            if (r.uPort == 0)
            {
                return false;
            }
        }
        const unsigned uFirst = m_uSent;
        m_uFirst = uFirst;
        // This run's answers, written by the receiving thread.
        m_pRun.reset(new std::atomic<unsigned>[uCount]());
        m_uRunCount = uCount;
        std::atomic<bool> bSending{true};
        m_uAnswered = 0;
        m_uExpected = uCount;
        m_tSendingEnded = std::chrono::steady_clock::time_point::max();
        m_uAfterSending = 0;
        std::thread receiver([&] { Receive(bSending, uDrainMs); });
        std::thread sampler([&] {
            while (bSending)
            {
                m_uPeakHeap = std::max(m_uPeakHeap.load(), HeapInUse());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto tStart = std::chrono::steady_clock::now();
        const auto tSpreadEnd = tStart + std::chrono::milliseconds(uSpreadMs);
        std::vector<std::chrono::steady_clock::time_point> vectSent(uWindow != 0 ? uCount : 0);
        // Requests sent in the last second and not answered, counted up to uWindow.
        const auto InFlight = [&](unsigned uNext, std::chrono::steady_clock::time_point tNow) {
            unsigned n = 0;
            for (unsigned u = uNext; u-- > 0 && n < uWindow && tNow - vectSent[u] < std::chrono::seconds(1);)
            {
                n += m_pRun[u].load() == 0 ? 1 : 0;
            }
            return n;
        };
        unsigned uSent = 0;
        for (; uSent < uCount; ++uSent)
        {
            const auto tDue = tStart + std::chrono::microseconds(uint64_t{uSpreadMs} * 1000 * uSent / uCount);
            std::this_thread::sleep_until(tDue);
            if (uWindow != 0)
            {
                while (InFlight(uSent, std::chrono::steady_clock::now()) >= uWindow &&
                       std::chrono::steady_clock::now() < tSpreadEnd)
                {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                if (std::chrono::steady_clock::now() >= tSpreadEnd && uSent > 0)
                {
                    break;
                }
                vectSent[uSent] = std::chrono::steady_clock::now();
            }
            Send(uFirst + uSent, uTarget);
        }
        m_uSent = uFirst + uSent;
        m_tSendingEnded = std::chrono::steady_clock::now();
        // The receiver waits for no answer to what was never sent.
        m_uExpected = uSent;
        // As a client would, the unanswered ones are sent again (UDP drops what a full socket
        // cannot take), every half second while the answers are awaited; with a window, the lost
        // ones stay lost, as a burst of them would outrun the window.
        const auto tDrainEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uDrainMs);
        while (uWindow == 0 && m_uAnswered.load() < uSent &&
               std::chrono::steady_clock::now() + std::chrono::milliseconds(500) < tDrainEnd)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            for (unsigned u = uFirst; u < uFirst + uSent; ++u)
            {
                if (m_pRun[u - uFirst].load() == 0)
                {
                    Send(u, uTarget);
                }
            }
        }
        bSending = false;
        sampler.join();
        receiver.join();
        for (unsigned u = 0; u < uSent; ++u)
        {
            m_vecuStatus.push_back(m_pRun[u].load());
        }
        return true;
    }
    // Requests answered with uStatus, and requests never answered finally.
    unsigned Count(unsigned uStatus) const
    {
        unsigned n = 0;
        for (unsigned u : m_vecuStatus)
        {
            n += u == uStatus ? 1 : 0;
        }
        return n;
    }
    // Final statuses other than those given, by code.
    std::map<unsigned, unsigned> Others(const std::vector<unsigned>& rvecExpected) const
    {
        std::map<unsigned, unsigned> map;
        for (unsigned u : m_vecuStatus)
        {
            bool bExpected = false;
            for (unsigned uExpected : rvecExpected)
            {
                bExpected = bExpected || u == uExpected;
            }
            if (!bExpected)
            {
                ++map[u];
            }
        }
        return map;
    }
    std::string Summary() const
    {
        std::map<unsigned, unsigned> map;
        for (unsigned u : m_vecuStatus)
        {
            ++map[u];
        }
        std::string str;
        for (const auto& r : map)
        {
            str += (r.first == 0 ? std::string("unanswered") : std::to_string(r.first)) + ": " +
                   std::to_string(r.second) + " ";
        }
        return str;
    }
    // The most the heap held while requests were being sent.
    size_t PeakHeap() const { return m_uPeakHeap; }

private:
    ERequest m_eRequest = eOPTIONS;
    std::string m_strToTag;
    std::string m_strExtraVias;
    struct SSource
    {
        int nSocket = -1;
        std::string strAddress;
        uint16_t uPort = 0;
    };

    static sockaddr_in Address(const std::string& rstrAddress, uint16_t uPort)
    {
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        inet_pton(AF_INET, rstrAddress.c_str(), &st.sin_addr);
        st.sin_port = htons(uPort);
        return st;
    }
    // Request uNumber, from the source whose turn it is.
    void Send(unsigned uNumber, uint16_t uTarget) const
    {
        const SSource& r = m_vecSources[uNumber % m_vecSources.size()];
        const std::string strN = std::to_string(uNumber);
        static const char* const s_apszMethod[] = {"OPTIONS", "INVITE", "ACK"};
        const std::string strMethod = s_apszMethod[m_eRequest];
        const std::string strHost = r.strAddress + ":" + std::to_string(r.uPort);
        const std::string str =
            strMethod + " sip:alice@127.0.0.1:" + std::to_string(uTarget) + " SIP/2.0\r\nVia: SIP/2.0/UDP " + strHost +
            ";branch=z9hG4bK-flood" + strN + m_strExtraVias + "\r\nMax-Forwards: 70\r\nFrom: <sip:flood@" +
            r.strAddress + ">;tag=f" + strN + "\r\nTo: <sip:alice@127.0.0.1>" +
            (m_eRequest == eOPTIONS ? std::string() : ";tag=" + (m_strToTag.empty() ? "unknown" + strN : m_strToTag)) +
            "\r\nCall-ID: flood-" + strN + "\r\nCSeq: 1 " + strMethod +
            (m_eRequest == eOPTIONS ? std::string() : "\r\nContact: <sip:flood@" + strHost + ">") +
            "\r\nContent-Length: 0\r\n\r\n";
        const sockaddr_in stTarget = Address("127.0.0.1", uTarget);
        sendto(r.nSocket, str.data(), str.size(), 0, reinterpret_cast<const sockaddr*>(&stTarget), sizeof(stTarget));
    }
    // Takes answers until all came or uDrainMs passed after the last send.
    void Receive(const std::atomic<bool>& rbSending, unsigned uDrainMs)
    {
        std::vector<pollfd> vecPoll;
        for (const SSource& r : m_vecSources)
        {
            vecPoll.push_back({r.nSocket, POLLIN, 0});
        }
        auto tEnd = std::chrono::steady_clock::time_point::max();
        while (m_uAnswered.load() < m_uExpected.load() || m_uListenAfterMs != 0)
        {
            if (!rbSending && tEnd == std::chrono::steady_clock::time_point::max())
            {
                tEnd =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(uDrainMs, m_uListenAfterMs));
            }
            if (std::chrono::steady_clock::now() >= tEnd)
            {
                break;
            }
            if (poll(vecPoll.data(), vecPoll.size(), 20) <= 0)
            {
                continue;
            }
            for (pollfd& rPoll : vecPoll)
            {
                if ((rPoll.revents & POLLIN) != 0)
                {
                    TakeAnswer(rPoll.fd);
                }
            }
        }
    }
    void TakeAnswer(int nSocket)
    {
        char ac[65536];
        const ssize_t n = recv(nSocket, ac, sizeof(ac), MSG_DONTWAIT);
        if (n <= 12)
        {
            return;
        }
        const auto tNow = std::chrono::steady_clock::now();
        m_tLastDatagram = tNow;
        m_uAfterSending += tNow > m_tSendingEnded.load() ? 1 : 0;
        const std::string str(ac, static_cast<size_t>(n));
        const unsigned uStatus = static_cast<unsigned>(atoi(str.c_str() + 8));
        const size_t uCallId = str.find("Call-ID: flood-");
        if (str.compare(0, 8, "SIP/2.0 ") != 0 || uStatus < 200 || uCallId == std::string::npos)
        {
            return;
        }
        const unsigned uNumber = static_cast<unsigned>(strtoul(str.c_str() + uCallId + 15, nullptr, 10));
        if (uNumber >= m_uFirst && uNumber - m_uFirst < m_uRunCount && m_pRun[uNumber - m_uFirst].load() == 0)
        {
            m_pRun[uNumber - m_uFirst] = uStatus;
            ++m_uAnswered;
        }
    }

    std::vector<SSource> m_vecSources;
    unsigned m_uSent = 0;
    unsigned m_uFirst = 0;
    std::unique_ptr<std::atomic<unsigned>[]> m_pRun;
    unsigned m_uRunCount = 0;
    // Answers of this run so far.
    std::atomic<unsigned> m_uAnswered{0};
    // Requests of this run sent (all of them until the sending ends).
    std::atomic<unsigned> m_uExpected{0};
    std::atomic<size_t> m_uPeakHeap{0};
    std::vector<unsigned> m_vecuStatus;
    unsigned m_uListenAfterMs = 0;
    std::atomic<std::chrono::steady_clock::time_point> m_tSendingEnded{std::chrono::steady_clock::time_point::max()};
    std::atomic<std::chrono::steady_clock::time_point> m_tLastDatagram{};
    std::atomic<unsigned> m_uAfterSending{0};
};
}  // namespace test_support
