// Shared set-up of the SIP transport tests: the framework and message-model modules, a
// transport thread pumped by the test thread, the principal buffer, the parser service with a
// recording service above it (which owns the sockets, as the connection service does), and
// helpers for loopback peers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPort.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CAsyncTcpServerSocket.h"
#include "Framework/Network/CAsyncTcpSocket.h"
#include "Framework/Network/CAsyncUdpSocket.h"
#include "Framework/Network/CTcpSocketOptions.h"
#include "Framework/Network/IAsyncServerSocket.h"
#include "Framework/Network/IAsyncServerSocketMgr.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipParser/SipParserTrace.h"
#include "SipStack/SipTransport/CSipAsyncSocketFactoryConfigurationMgr.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/CSipParserSvc.h"
#include "SipStack/SipTransport/CSipTransportSvc.h"
#include "SipStack/SipTransport/ISipDataLogger.h"
#include "SipStack/SipTransport/ISipTransportUser.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "SipStack/SipTransport/SipTransportResult.h"
#include "SipStack/SipTransport/SipTransportTrace.h"
#include "support/AssertRecorder.h"
#include "support/FrameworkModules.h"
#include "support/SipPacketText.h"
#include "support/TraceLines.h"

inline constexpr auto& PacketText = sip_test::PacketText;
inline constexpr auto& HeaderValue = sip_test::FirstHeaderText;

// An opaque value for a command's user.
inline void* Id(size_t u = 0)
{
    return reinterpret_cast<void*>(u + 1);
}

using test_support::FreePort;

inline bool HaveSipp()
{
    return system("command -v sipp > /dev/null 2>&1") == 0;
}

// Records every outcome reported to a command's user, by opaque value.
class CRecordingUser : public ISipTransportUser
{
public:
    void EvCommandResult(int nResult, void* pOpaque) override { m_vecResults.push_back({pOpaque, nResult}); }
    std::vector<std::pair<void*, int>> m_vecResults;
    // Every result reported for the opaque value.
    std::vector<int> ResultsFor(void* pOpaque) const
    {
        std::vector<int> vec;
        for (const auto& r : m_vecResults)
        {
            if (r.first == pOpaque)
            {
                vec.push_back(r.second);
            }
        }
        return vec;
    }
};

// Records what a logger is given.
class CRecordingLogger : public ISipDataLogger
{
public:
    void LogRawData(EDirection eDirection, const CSocketAddr&, const CSocketAddr&, const CBlob& rData,
                    unsigned int uSize) override
    {
        m_vecRaw.push_back({eDirection, std::string(reinterpret_cast<const char*>(rData.GetData()), uSize)});
    }
    void LogSipPacket(EDirection eDirection, const CSipPacket& rPacket) override
    {
        m_vecPackets.push_back({eDirection, PacketText(rPacket)});
    }
    std::vector<std::pair<EDirection, std::string>> m_vecRaw;
    std::vector<std::pair<EDirection, std::string>> m_vecPackets;
};

// The service above the parser: keeps every packet and event, owns the sockets reported to it
// and, when asked, answers every request but ACK with 200 on the socket it came from.
class CRecordingSvc : public CSipTransportSvc
{
public:
    ~CRecordingSvc() override
    {
        for (CSipPacket* p : m_vecpPackets)
        {
            p->Release();
        }
        for (CSipClientSocket* p : m_vecpSockets)
        {
            delete p;
        }
    }
    void ReceivedFromNetwork(CSipPacket* pPacket, CSipClientSocket* pSocket) override
    {
        pPacket->AddRef();
        m_vecpPackets.push_back(pPacket);
        if (m_bAnswer && pPacket->IsRequest() && !(pPacket->GetRequestLine()->GetMethodToken() == "ACK"))
        {
            CSipPacket* pOk =
                new CSipPacket(*pPacket, 200, "OK", CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, false);
            m_pLowerSvc->SendToNetwork(*pOk, pSocket, nullptr, nullptr);
            pOk->Release();
        }
    }
    void SocketConnected(CSipClientSocket& rSocket) override
    {
        ++m_uConnected;
        Own(&rSocket);
    }
    void SocketError(CSipClientSocket&, int nError) override { m_vecErrors.push_back(nError); }
    void SocketClosed(CSipClientSocket& rSocket, ISipTransportObserver::EClosureType eClosure) override
    {
        m_vecClosures.push_back(eClosure);
        auto it = std::find(m_vecpSockets.begin(), m_vecpSockets.end(), &rSocket);
        if (it != m_vecpSockets.end())
        {
            m_vecpSockets.erase(it);
            delete &rSocket;
        }
    }
    void ReleaseService() override {}
    QvResult SpecificShutdown(ISipTransportUser*, void*) override { return resS_OK; }

    void Own(CSipClientSocket* pSocket)
    {
        if (std::find(m_vecpSockets.begin(), m_vecpSockets.end(), pSocket) == m_vecpSockets.end())
        {
            m_vecpSockets.push_back(pSocket);
        }
    }
    // Packets whose Call-ID is the text.
    std::vector<CSipPacket*> WithCallId(const std::string& rCallId) const
    {
        std::vector<CSipPacket*> vec;
        for (CSipPacket* p : m_vecpPackets)
        {
            QvResult res = resS_OK;
            const CSipHeader* pHeader = p->GetHeaderList().Get(eHDR_CALL_ID, &res, 1);
            if (pHeader != nullptr && std::string(pHeader->GetTokenForm().m_tok1.CStr()) == rCallId)
            {
                vec.push_back(p);
            }
        }
        return vec;
    }
    std::vector<std::string> CallIds() const
    {
        std::vector<std::string> vec;
        for (CSipPacket* p : m_vecpPackets)
        {
            QvResult res = resS_OK;
            const CSipHeader* pHeader = p->GetHeaderList().Get(eHDR_CALL_ID, &res, 1);
            vec.push_back(pHeader != nullptr ? pHeader->GetTokenForm().m_tok1.CStr() : "<none>");
        }
        return vec;
    }

    bool m_bAnswer = false;
    std::vector<CSipPacket*> m_vecpPackets;
    std::vector<CSipClientSocket*> m_vecpSockets;
    unsigned m_uConnected = 0;
    std::vector<int> m_vecErrors;
    std::vector<ISipTransportObserver::EClosureType> m_vecClosures;
};

class SipTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        test_support::CTraceLines::Instance().Clear();
        ASSERT_TRUE(RegisterSipStackTraceNodes());
        ASSERT_TRUE(RegisterSipTransportTraceNodes());
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        ASSERT_EQ(resS_OK, InitializeAsyncSocketFactory());
        ASSERT_EQ(resS_OK, InitializeCTcpSocketOptions());
        ASSERT_EQ(resS_OK, InitializeCAsyncUdpSocket());
        ASSERT_EQ(resS_OK, InitializeCAsyncTcpSocket());
        ASSERT_EQ(resS_OK, InitializeCAsyncTcpServerSocket());
        InitializeCHeaderDefinition();
        QvSetDefaultHeaderOrder();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        ASSERT_EQ(resS_OK, CSipClientSocket::InitializeCSipClientSocket());
        ASSERT_EQ(resS_OK, CSipParserSvc::InitializeCSipParserSvc());
        ASSERT_EQ(resS_OK, InitializeCSipAsyncSocketFactoryConfigurationMgr());
        m_pAsserts = new test_support::CAssertRecorder();

        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pThread)));
        Pump();
        g_pTransportThread = m_pThread;
        g_pPrincipalBuffer = new CBlob(65536, nullptr);
        m_pParser = new CSipParserSvc();
        ASSERT_EQ(resS_OK, m_pParser->Initialize(nullptr, &m_upper, *m_pParser));
        ASSERT_EQ(resS_OK, m_upper.Initialize(m_pParser, nullptr));
    }

    void TearDown() override
    {
        g_pSipDataLogger = nullptr;
        // Sockets first (their framework sockets close on the transport thread), then the rest.
        for (CSipClientSocket* p : m_upper.m_vecpSockets)
        {
            m_pParser->SocketClosed(*p, ISipTransportObserver::eCLOSED_LOCALLY);
        }
        for (CSipClientSocket* p : m_upper.m_vecpSockets)
        {
            delete p;
        }
        m_upper.m_vecpSockets.clear();
        if (m_pServer != nullptr)
        {
            m_pServer->SetAsyncServerSocketMgr(nullptr);
            IAsyncSocket* pSocket = nullptr;
            m_pServer->QueryIf(&IID_IAsyncSocket, reinterpret_cast<void**>(&pSocket));
            pSocket->SetAsyncSocketMgr(nullptr);
            pSocket->CloseA(ISocket::eCLOSE_FORCED);
            pSocket->ReleaseIfRef();
            m_pServer->ReleaseIfRef();
            m_pServer = nullptr;
        }
        Pump(20);
        for (int fd : m_vecFds)
        {
            close(fd);
        }
        delete m_pParser;
        delete g_pPrincipalBuffer;
        g_pPrincipalBuffer = nullptr;
        g_pTransportThread = nullptr;
        m_pThread->ReleaseIfRef();
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (CServicingThread::GetInstanceCount() != 0 && std::chrono::steady_clock::now() < tEnd)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(0u, CServicingThread::GetInstanceCount()) << "every socket and servicing thread is gone";
        FinalizeCSipAsyncSocketFactoryConfigurationMgr();
        CSipParserSvc::FinalizeCSipParserSvc();
        CSipClientSocket::FinalizeCSipClientSocket();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        FinalizeCAsyncTcpServerSocket();
        FinalizeCAsyncTcpSocket();
        FinalizeCAsyncUdpSocket();
        FinalizeCTcpSocketOptions();
        FinalizeAsyncSocketFactory();
        FinalizeCServicingThread();
        EXPECT_EQ(std::vector<std::string>(), m_pAsserts->Expressions()) << "no assertion check failed";
        delete m_pAsserts;
        UnregisterSipStackTraceNodes();
        test_support::FinalizeBaseModules();
    }

    void Pump(unsigned uTurns = 1, IEComUnknown* pThread = nullptr)
    {
        IEComUnknown* p = pThread != nullptr ? pThread : m_pThread;
        IActivationService* pActivation = nullptr;
        ASSERT_EQ(resS_OK, p->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
        for (unsigned i = 0; i < uTurns; ++i)
        {
            bool bLast = false;
            pActivation->Activate(static_cast<uint64_t>(0), &bLast);
        }
        pActivation->ReleaseIfRef();
    }

    template <typename F>
    bool PumpUntil(F&& fnCondition, int nSeconds = 30)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
        while (!fnCondition())
        {
            if (std::chrono::steady_clock::now() > tEnd)
            {
                return false;
            }
            Pump();
        }
        return true;
    }

    // A listening UDP socket of the stack on 127.0.0.1 with a system-chosen port.
    CSipClientSocket* ListenUdp()
    {
        CRecordingUser user;
        int nResult = 0;
        CSipClientSocket* pSocket = new CSipClientSocket(*m_pParser, eUDP, CSocketAddr("127.0.0.1", 0), CSocketAddr(),
                                                         &user, nullptr, 0, CString(), nResult);
        EXPECT_EQ(0, nResult);
        m_upper.Own(pSocket);
        EXPECT_TRUE(PumpUntil([&] { return !user.m_vecResults.empty(); }));
        EXPECT_EQ(0, user.m_vecResults.empty() ? -1 : user.m_vecResults[0].second);
        return pSocket;
    }

    // A stack TCP connection to a listening socket of the test; the test's end in rnPeerFd.
    CSipClientSocket* ConnectTcp(int& rnPeerFd, int nPeerRcvBuf = 0)
    {
        const int nListen = socket(AF_INET, SOCK_STREAM, 0);
        m_vecFds.push_back(nListen);
        if (nPeerRcvBuf != 0)
        {
            setsockopt(nListen, SOL_SOCKET, SO_RCVBUF, &nPeerRcvBuf, sizeof(nPeerRcvBuf));
        }
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(nListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(nListen, 4);
        socklen_t uLen = sizeof(addr);
        getsockname(nListen, reinterpret_cast<sockaddr*>(&addr), &uLen);
        int nResult = 0;
        CSipClientSocket* pSocket = new CSipClientSocket(*m_pParser, eTCP, CSocketAddr("127.0.0.1", 0),
                                                         CSocketAddr("127.0.0.1", ntohs(addr.sin_port)), nullptr,
                                                         nullptr, 0, CString(), nResult);
        EXPECT_EQ(0, nResult);
        const unsigned uBefore = m_upper.m_uConnected;
        EXPECT_TRUE(PumpUntil([&] { return m_upper.m_uConnected > uBefore; }));
        rnPeerFd = accept(nListen, nullptr, nullptr);
        m_vecFds.push_back(rnPeerFd);
        return pSocket;
    }

    // Writes on the test's end of a connection, all of it.
    static void WriteAll(int nFd, const std::string& rData)
    {
        size_t uDone = 0;
        while (uDone < rData.size())
        {
            const ssize_t n = write(nFd, rData.data() + uDone, rData.size() - uDone);
            ASSERT_GT(n, 0);
            uDone += static_cast<size_t>(n);
        }
    }

    // Whatever the test's end can read now without waiting.
    static std::string ReadAvailable(int nFd)
    {
        std::string str;
        char ac[65536];
        for (;;)
        {
            const ssize_t n = recv(nFd, ac, sizeof(ac), MSG_DONTWAIT);
            if (n <= 0)
            {
                break;
            }
            str.append(ac, static_cast<size_t>(n));
        }
        return str;
    }

    // A listening TCP socket whose accepted connections become stack sockets.
    class CAcceptor : public IAsyncServerSocketMgr, public IAsyncSocketMgr
    {
    public:
        explicit CAcceptor(CSipParserSvc& rParser) : m_rParser(rParser) {}
        void EvAsyncServerSocketMgrBound(void*, CSocketAddr* pLocal) override { m_bound = *pLocal; }
        void EvAsyncServerSocketMgrConnectionAccepted(void*, IAsyncIoSocket* pSocket) override
        {
            int nResult = 0;
            CSipClientSocket* pNew = new CSipClientSocket(m_rParser, m_eTransport, pSocket, nResult);
            if (nResult != 0)
            {
                m_vecFailures.push_back(nResult);
                delete pNew;
            }
        }
        void EvAsyncServerSocketMgrConnectionFailed(void*, QvResult) override {}
        void EvAsyncServerSocketMgrConnectionRequested(void*) override { m_pServer->AcceptA(nullptr); }
        void EvAsyncSocketMgrClosed(void*) override {}
        void EvAsyncSocketMgrClosedByPeer(void*) override {}
        void EvAsyncSocketMgrErrorDetected(void*, QvResult) override {}
        CSipParserSvc& m_rParser;
        ESipTransport m_eTransport = eTCP;
        std::vector<int> m_vecFailures;
        IAsyncServerSocket* m_pServer = nullptr;
        CSocketAddr m_bound;
    };

    uint16_t ListenTcp()
    {
        static const char* const s_apszTYPE[] = {"SIP", "TCP, m=server"};
        m_pAcceptor.reset(new CAcceptor(*m_pParser));
        IAsyncSocket* pSocket = nullptr;
        EXPECT_EQ(resS_OK, CAsyncSocketFactory::CreateAsyncSocket(m_pThread, s_apszTYPE, 2, &pSocket));
        pSocket->SetAsyncSocketMgr(m_pAcceptor.get());
        pSocket->QueryIf(&IID_IAsyncServerSocket, reinterpret_cast<void**>(&m_pServer));
        pSocket->ReleaseIfRef();
        m_pAcceptor->m_pServer = m_pServer;
        m_pServer->SetAsyncServerSocketMgr(m_pAcceptor.get());
        CSocketAddr local("127.0.0.1", 0);
        EXPECT_EQ(resS_OK, m_pServer->BindA(&local));
        EXPECT_TRUE(PumpUntil([&] { return m_pAcceptor->m_bound.GetPort() != 0; }));
        EXPECT_EQ(resS_OK, m_pServer->Listen(8));
        return m_pAcceptor->m_bound.GetPort();
    }

    IEComUnknown* m_pThread = nullptr;
    CSipParserSvc* m_pParser = nullptr;
    CRecordingSvc m_upper;
    std::vector<int> m_vecFds;
    std::unique_ptr<CAcceptor> m_pAcceptor;
    IAsyncServerSocket* m_pServer = nullptr;
    test_support::CAssertRecorder* m_pAsserts = nullptr;
};
