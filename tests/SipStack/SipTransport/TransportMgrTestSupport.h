// A transport manager on the test's pumped transport thread, an observer that records what it
// hears (and can answer requests like a minimal server), and helpers for loopback peers.
#pragma once

#include <errno.h>

#include <sys/wait.h>

#include <atomic>
#include <functional>

#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipTransport/CSipConnectionSvc.h"
#include "SipStack/SipTransport/CSipServerSocket.h"
#include "SipStack/SipTransport/CSipTransportMgr.h"
#include "SipTransportTestSupport.h"

using test_support::WaitUntilPortTaken;

// Parses a whole message given as text (Content-Length must match the body).
inline CSipPacket* PacketFromText(const std::string& rText)
{
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = rText.c_str();
    const QvResult res = pPacket->AppendRawData(pc, rText.c_str() + rText.size());
    EXPECT_TRUE(QV_SUCCEEDED(res)) << rText;
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->CommitRawDataList(nullptr))) << rText;
    return pPacket;
}

// Everything an observer hears, in order; optionally answers every request but ACK with 200.
class CRecordingObserver : public ISipTransportObserver
{
public:
    CRecordingObserver(std::vector<std::string>& rLog, const std::string& rName) : m_rLog(rLog), m_strName(rName) {}
    ~CRecordingObserver() override
    {
        for (CSipPacket* p : m_vecpPackets)
        {
            p->Release();
        }
    }
    int EvPacketReceived(const CSipPacket& rPacket, bool bAlreadyHandled) override
    {
        rPacket.AddRef();
        m_vecpPackets.push_back(const_cast<CSipPacket*>(&rPacket));
        m_vecbAlreadyHandled.push_back(bAlreadyHandled);
        if (m_pEchoMgr != nullptr && rPacket.IsRequest() && !(rPacket.GetRequestLine()->GetMethodToken() == "ACK"))
        {
            CSipPacket* pOk =
                new CSipPacket(rPacket, 200, "OK", CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, false);
            m_pEchoMgr->SendA(*pOk, m_pEchoUser, nullptr);
            pOk->Release();
        }
        return m_nPacketResult;
    }
    void EvTransportError(int nError, const CSocketAddr&, const CSocketAddr& rPeer, ESipTransport) override
    {
        m_vecErrors.push_back(nError);
        m_vecErrorPeers.push_back(rPeer);
    }
    void EvConnectionClosed(const CSocketAddr&, const CSocketAddr&, ESipTransport, EClosureType eClosure) override
    {
        m_vecClosures.push_back(eClosure);
    }
    void EvConnectionEstablished(const CSocketAddr&, const CSocketAddr& rPeer, ESipTransport) override
    {
        m_vecEstablished.push_back(rPeer);
    }
    void EvObserverRemoved() override { m_rLog.push_back(m_strName + " removed"); }

    std::vector<CSipPacket*> Requests(const char* pszMethod) const
    {
        std::vector<CSipPacket*> vec;
        for (CSipPacket* p : m_vecpPackets)
        {
            if (p->IsRequest() && p->GetRequestLine()->GetMethodToken() == pszMethod)
            {
                vec.push_back(p);
            }
        }
        return vec;
    }
    std::vector<CSipPacket*> Responses() const
    {
        std::vector<CSipPacket*> vec;
        for (CSipPacket* p : m_vecpPackets)
        {
            if (p->IsResponse())
            {
                vec.push_back(p);
            }
        }
        return vec;
    }

    std::vector<std::string>& m_rLog;
    std::string m_strName;
    ISipTransportMgr* m_pEchoMgr = nullptr;
    ISipTransportUser* m_pEchoUser = nullptr;
    int m_nPacketResult = -1;
    std::vector<CSipPacket*> m_vecpPackets;
    std::vector<bool> m_vecbAlreadyHandled;
    std::vector<int> m_vecErrors;
    std::vector<CSocketAddr> m_vecErrorPeers;
    std::vector<EClosureType> m_vecClosures;
    std::vector<CSocketAddr> m_vecEstablished;
};

class TransportMgrTest : public SipTransportTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SipTransportTest::SetUp());
        ASSERT_EQ(resS_OK, CSipConnectionSvc::InitializeCSipConnectionSvc());
        ASSERT_EQ(resS_OK, CSipServerSocket::InitializeCSipServerSocket());
        m_pMgr = new CSipTransportMgr();
    }

    void TearDown() override
    {
        if (m_pMgr != nullptr)
        {
            ShutdownAndRelease();
        }
        CSipConnectionSvc::InitializeCSipConnectionSvc();
        SipTransportTest::TearDown();
    }

    // Shuts the manager down (when not yet done), waits for the end and releases it.
    void ShutdownAndRelease()
    {
        CRecordingUser user;
        m_pMgr->ShutdownA(user, Id(900));
        EXPECT_TRUE(PumpUntil([&] { return !user.m_vecResults.empty(); }));
        Pump(5);
        m_pMgr->ReleaseService();
        m_pMgr = nullptr;
        Pump(5);
    }

    // Listens on 127.0.0.1 at a free port; 0 when the listen failed.
    uint16_t Listen(ESipTransport eTransport)
    {
        for (int nTry = 0; nTry < 5; ++nTry)
        {
            const uint16_t uPort = FreePort(eTransport == eUDP ? SOCK_DGRAM : SOCK_STREAM);
            CRecordingUser user;
            EXPECT_EQ(resS_OK, m_pMgr->ListenA(eTransport, CSocketAddr("127.0.0.1", uPort), &user, Id(77)));
            EXPECT_TRUE(PumpUntil([&] { return !user.m_vecResults.empty(); }));
            if (!user.m_vecResults.empty() && user.m_vecResults[0].second == 0)
            {
                Pump(2);
                return uPort;
            }
        }
        return 0;
    }

    // Runs a shell command while pumping the transport thread; its exit status.
    int RunWhilePumping(const std::string& rCommand, int nSeconds = 60)
    {
        std::atomic<bool> bDone{false};
        int nStatus = -1;
        std::thread peer([&] {
            nStatus = system(rCommand.c_str());
            bDone = true;
        });
        const bool bFinished = PumpUntil([&] { return bDone.load(); }, nSeconds);
        peer.join();
        EXPECT_TRUE(bFinished);
        return nStatus;
    }

    // A plain TCP client of the test connected to 127.0.0.1:uPort, accepted by the stack.
    int ConnectClient(uint16_t uPort)
    {
        const int nFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uPort);
        EXPECT_EQ(0, connect(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        m_vecFds.push_back(nFd);
        return nFd;
    }

    // True once the peer closed the connection (read gives 0 or a reset).
    static bool SeesEof(int nFd)
    {
        char ac[4096];
        for (;;)
        {
            const ssize_t n = recv(nFd, ac, sizeof(ac), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            {
                return true;
            }
            if (n < 0)
            {
                return false;
            }
        }
    }

    static std::string Options(const std::string& rCallId, uint16_t uLocalPort, const char* pszTransport = "TCP")
    {
        return "OPTIONS sip:stack@127.0.0.1 SIP/2.0\r\n"
               "Via: SIP/2.0/" +
               std::string(pszTransport) + " 127.0.0.1:" + std::to_string(uLocalPort) + ";branch=z9hG4bK" + rCallId +
               "\r\n"
               "Max-Forwards: 70\r\n"
               "From: <sip:test@127.0.0.1>;tag=t" +
               rCallId +
               "\r\n"
               "To: <sip:stack@127.0.0.1>\r\n"
               "Call-ID: " +
               rCallId +
               "\r\n"
               "CSeq: 1 OPTIONS\r\n"
               "Content-Length: 0\r\n\r\n";
    }

    static uint16_t LocalPortOf(int nFd)
    {
        sockaddr_in addr = {};
        socklen_t uLen = sizeof(addr);
        getsockname(nFd, reinterpret_cast<sockaddr*>(&addr), &uLen);
        return ntohs(addr.sin_port);
    }

    // Sockets of this process on the port that are not waiting out TIME-WAIT.
    static int OpenSocketsOnPort(uint16_t uPort)
    {
        const std::string strCommand =
            "ss -Hantup 2>/dev/null | grep -v TIME-WAIT | grep 'pid=" + std::to_string(getpid()) +
            ",' | grep -c ':" + std::to_string(uPort) + " '";
        FILE* pFile = popen(strCommand.c_str(), "r");
        int nCount = -1;
        if (pFile != nullptr)
        {
            if (fscanf(pFile, "%d", &nCount) != 1)
            {
                nCount = -1;
            }
            pclose(pFile);
        }
        return nCount;
    }

    CSipTransportMgr* m_pMgr = nullptr;
    // Observers outlive the manager's shutdown in TearDown.
    std::vector<std::string> m_log;
    CRecordingObserver m_first{m_log, "first"};
    CRecordingObserver m_second{m_log, "second"};
};
