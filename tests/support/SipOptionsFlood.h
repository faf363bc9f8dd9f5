// Test support: a flood of OPTIONS sent over UDP from one socket of 127.0.0.1 to a SIP port at a
// steady rate, each answer counted once by its final status, and the heap the process holds. For
// the flood tests and the flood benchmark.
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator keeps the heap: its own count of live bytes.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace test_support
{
// Bytes the process's heap holds in live allocations.
inline size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 st = mallinfo2();
    return st.uordblks + st.hblkhd;
#endif
}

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
    CSipOptionsFlood()
    {
        m_nSocket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in st = Loopback(0);
        socklen_t uLength = sizeof(st);
        const int nBuffer = 8 << 20;
        setsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof(nBuffer));
        if (m_nSocket >= 0 && bind(m_nSocket, reinterpret_cast<sockaddr*>(&st), sizeof(st)) == 0 &&
            getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&st), &uLength) == 0)
        {
            m_uPort = ntohs(st.sin_port);
        }
    }
    ~CSipOptionsFlood()
    {
        if (m_nSocket >= 0)
        {
            close(m_nSocket);
        }
    }
    CSipOptionsFlood(const CSipOptionsFlood&) = delete;
    CSipOptionsFlood& operator=(const CSipOptionsFlood&) = delete;

    // Sends uCount OPTIONS to uTarget spread evenly over uSpreadMs, while answers are counted;
    // then, for up to uDrainMs more, sends the unanswered ones again and waits for their answers. With uWindow, no more than that many
    // go unanswered at a time (a request unanswered for a second counts as lost), so that what
    // is measured is the stack's answer, not the socket's overflow. False when the socket failed.
    bool Run(uint16_t uTarget, unsigned uCount, unsigned uSpreadMs, unsigned uDrainMs, unsigned uWindow = 0)
    {
        if (m_uPort == 0)
        {
            return false;
        }
        const unsigned uFirst = m_uSent;
        m_uFirst = uFirst;
        // This run's answers, written by the receiving thread.
        m_pRun.reset(new std::atomic<unsigned>[uCount]());
        m_uRunCount = uCount;
        std::atomic<bool> bSending{true};
        m_uAnswered = 0;
        std::thread receiver([&] { Receive(bSending, uCount, uDrainMs); });
        std::thread sampler([&] {
            while (bSending)
            {
                m_uPeakHeap = std::max(m_uPeakHeap.load(), HeapInUse());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const sockaddr_in stTarget = Loopback(uTarget);
        const auto tStart = std::chrono::steady_clock::now();
        for (unsigned u = 0; u < uCount; ++u)
        {
            const auto tDue = tStart + std::chrono::microseconds(uint64_t{uSpreadMs} * 1000 * u / uCount);
            std::this_thread::sleep_until(tDue);
            const auto tWaitEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (uWindow != 0 && u - m_uAnswered.load() >= uWindow && std::chrono::steady_clock::now() < tWaitEnd)
            {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const std::string str = Request(uFirst + u, uTarget);
            sendto(m_nSocket, str.data(), str.size(), 0, reinterpret_cast<const sockaddr*>(&stTarget),
                   sizeof(stTarget));
        }
        m_uSent = uFirst + uCount;
        // As a client would, the unanswered ones are sent again (UDP drops what a full socket
        // cannot take), every half second while the answers are awaited.
        const auto tDrainEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uDrainMs);
        while (m_uAnswered.load() < uCount &&
               std::chrono::steady_clock::now() + std::chrono::milliseconds(500) < tDrainEnd)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            for (unsigned u = uFirst; u < uFirst + uCount; ++u)
            {
                if (m_pRun[u - uFirst].load() == 0)
                {
                    const std::string str = Request(u, uTarget);
                    sendto(m_nSocket, str.data(), str.size(), 0, reinterpret_cast<const sockaddr*>(&stTarget),
                           sizeof(stTarget));
                }
            }
        }
        bSending = false;
        sampler.join();
        receiver.join();
        for (unsigned u = 0; u < uCount; ++u)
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
    uint16_t GetPort() const { return m_uPort; }
    // The most the heap held while requests were being sent.
    size_t PeakHeap() const { return m_uPeakHeap; }

private:
    static sockaddr_in Loopback(uint16_t uPort)
    {
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        st.sin_port = htons(uPort);
        return st;
    }
    std::string Request(unsigned uNumber, uint16_t uTarget) const
    {
        const std::string strN = std::to_string(uNumber);
        return "OPTIONS sip:alice@127.0.0.1:" + std::to_string(uTarget) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_uPort) + ";branch=z9hG4bK-flood" + strN +
               "\r\nMax-Forwards: 70\r\nFrom: <sip:flood@127.0.0.1>;tag=f" + strN +
               "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: flood-" + strN + "\r\nCSeq: 1 OPTIONS\r\n" +
               "Content-Length: 0\r\n\r\n";
    }
    // Takes answers until all came or uDrainMs passed after the last send.
    void Receive(const std::atomic<bool>& rbSending, unsigned uCount, unsigned uDrainMs)
    {
        char ac[65536];
        auto tEnd = std::chrono::steady_clock::time_point::max();
        unsigned uMissing = uCount;
        while (uMissing > 0)
        {
            if (!rbSending && tEnd == std::chrono::steady_clock::time_point::max())
            {
                tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uDrainMs);
            }
            if (std::chrono::steady_clock::now() >= tEnd)
            {
                break;
            }
            pollfd stPoll = {m_nSocket, POLLIN, 0};
            if (poll(&stPoll, 1, 20) <= 0)
            {
                continue;
            }
            const ssize_t n = recv(m_nSocket, ac, sizeof(ac), 0);
            if (n <= 12)
            {
                continue;
            }
            const std::string str(ac, static_cast<size_t>(n));
            const unsigned uStatus = static_cast<unsigned>(atoi(str.c_str() + 8));
            const size_t uCallId = str.find("Call-ID: flood-");
            if (str.compare(0, 8, "SIP/2.0 ") != 0 || uStatus < 200 || uCallId == std::string::npos)
            {
                continue;
            }
            const unsigned uNumber = static_cast<unsigned>(strtoul(str.c_str() + uCallId + 15, nullptr, 10));
            if (uNumber >= m_uFirst && uNumber - m_uFirst < m_uRunCount && m_pRun[uNumber - m_uFirst].load() == 0)
            {
                m_pRun[uNumber - m_uFirst] = uStatus;
                --uMissing;
                ++m_uAnswered;
            }
        }
    }

    int m_nSocket = -1;
    uint16_t m_uPort = 0;
    unsigned m_uSent = 0;
    unsigned m_uFirst = 0;
    std::unique_ptr<std::atomic<unsigned>[]> m_pRun;
    unsigned m_uRunCount = 0;
    // Answers of this run so far.
    std::atomic<unsigned> m_uAnswered{0};
    std::atomic<size_t> m_uPeakHeap{0};
    std::vector<unsigned> m_vecuStatus;
};
}  // namespace test_support
