// Keep-alive sockets as the SIP transport gets them from the socket factory: which label lists
// are wrapped, and the "\r\n\r\n" sent to the last peer once the socket was idle for the
// interval (15 s for UDP without an account), on the test clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "EngineTestSupport.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/IAsyncClientSocket.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "ZevEngine/ZevEngine/CKeepAlive.h"
#include "ZevEngine/ZevEngine/CKeepAliveAsyncSocket.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"

namespace
{
using namespace engine_test;

// Asks the creation manager directly, without the factory. Three kinds of answer matter: an
// argument error, "not handled", which leaves the socket to the factory, and no socket written in
// either case.
TEST(CKeepAlive, WrapsOnlyTheSipTransportsClientSockets)
{
    CKeepAlive keepAlive;
    IAsyncSocket* pSocket = nullptr;
    // The count says two labels but the list is null, so it must be refused before a label is
    // read.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, keepAlive.EvCreationRequested(nullptr, nullptr, 2, &pSocket));
    const char* apszUdp[] = {"UDP"};
    EXPECT_EQ(static_cast<QvResult>(IAsyncSocketFactoryCreationMgr::eNOT_HANDLED),
              keepAlive.EvCreationRequested(nullptr, apszUdp, 1, &pSocket));
    // The second label alone would fit; the first one has to be "SIP" as well.
    const char* apszDns[] = {"DNS", "UDP"};
    EXPECT_EQ(static_cast<QvResult>(IAsyncSocketFactoryCreationMgr::eNOT_HANDLED),
              keepAlive.EvCreationRequested(nullptr, apszDns, 2, &pSocket));
    // A listening socket keeps listening: it is the factory's own.
    const char* apszServer[] = {"SIP", "TCP, m=server"};
    EXPECT_EQ(static_cast<QvResult>(IAsyncSocketFactoryCreationMgr::eNOT_HANDLED),
              keepAlive.EvCreationRequested(nullptr, apszServer, 2, &pSocket));
    // A SIP socket of an unknown transport is an error, unlike the lists above, which are merely
    // left to the factory.
    const char* apszOther[] = {"SIP", "SCTP"};
    EXPECT_EQ(resFE_INVALID_ARGUMENT, keepAlive.EvCreationRequested(nullptr, apszOther, 2, &pSocket));
    EXPECT_EQ(nullptr, pSocket);
}

// Puts a thread of its own in the place of the global transport thread and opens a plain UDP
// socket on loopback as the peer, so that a test can see the bytes that really leave the
// keep-alive socket.
class CKeepAliveSocket : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IActivationService,
                                              reinterpret_cast<void**>(&m_pThread)));
        ASSERT_EQ(resS_OK, m_pThread->Activate("Q7KSipTransport", 0, CThread::eNORMAL));
        // The global is shared by the whole test program, so the old value is kept and TearDown
        // puts it back.
        m_pSavedTransportThread = g_pTransportThread;
        g_pTransportThread = m_pThread;
        m_nPeer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in stAddr is still 0, so the system picks a free one; getsockname() below reads
        // which one it was.
        ASSERT_EQ(0, bind(m_nPeer, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)));
        socklen_t uLength = sizeof(stAddr);
        getsockname(m_nPeer, reinterpret_cast<sockaddr*>(&stAddr), &uLength);
        m_uPeerPort = ntohs(stAddr.sin_port);
    }
    void TearDown() override
    {
        // The socket is closed and released while the thread it was created on is still held.
        if (m_pSocket != nullptr)
        {
            m_pSocket->CloseA(ISocket::eCLOSE_GRACEFUL);
            m_pSocket->ReleaseIfRef();
        }
        g_pTransportThread = m_pSavedTransportThread;
        m_pThread->ReleaseIfRef();
        close(m_nPeer);
    }
    // What the peer received within the time, or "" (real time: the send is immediate).
    std::string Receive(int nMs)
    {
        pollfd stPoll = {m_nPeer, POLLIN, 0};
        // poll() gives 0 on a timeout and -1 on an error, and both end as "". A test that expects
        // silence therefore spends the whole nMs waiting.
        if (poll(&stPoll, 1, nMs) != 1)
        {
            return std::string();
        }
        char acBuffer[2048];
        const ssize_t n = recv(m_nPeer, acBuffer, sizeof(acBuffer), 0);
        return n > 0 ? std::string(acBuffer, static_cast<size_t>(n)) : std::string();
    }

    IActivationService* m_pThread = nullptr;
    IEComUnknown* m_pSavedTransportThread = nullptr;
    IAsyncSocket* m_pSocket = nullptr;
    int m_nPeer = -1;
    uint16_t m_uPeerPort = 0;
};

TEST_F(CKeepAliveSocket, AnIdleUdpSocketSendsTheFourBytesToItsLastPeerUntilStopped)
{
    CTestClock clock(1000);
    CKeepAlive keepAlive;
    const char* apszLabels[] = {"SIP", "UDP"};
    ASSERT_EQ(resS_OK, CAsyncSocketFactory::CreateAsyncSocket(m_pThread, apszLabels, 2, &m_pSocket));
    IKeepAliveAsyncSocket* pKeepAlive = nullptr;
    // Each successful QueryIf hands out a reference of its own. The three taken here are released
    // at the end of the test, while the one in m_pSocket is left to TearDown.
    ASSERT_EQ(resS_OK, m_pSocket->QueryIf(&IID_IKeepAliveAsyncSocket, reinterpret_cast<void**>(&pKeepAlive)));
    IAsyncClientSocket* pClient = nullptr;
    ASSERT_EQ(resS_OK, m_pSocket->QueryIf(&IID_IAsyncClientSocket, reinterpret_cast<void**>(&pClient)));
    IAsyncUnconnectedIoSocket* pIo = nullptr;
    ASSERT_EQ(resS_OK, m_pSocket->QueryIf(&IID_IAsyncUnconnectedIoSocket, reinterpret_cast<void**>(&pIo)));
    // The factory's list holds the socket; through it the facade reaches every keep-alive.
    CList<IAsyncSocket*> lstSockets;
    CAsyncSocketFactory::GetSocketList(&lstSockets);
    EXPECT_EQ(1u, lstSockets.GetSize());
    // The list comes with a reference on each socket, which has to be given back.
    for (unsigned i = 0; i < lstSockets.GetSize(); ++i)
    {
        lstSockets[i]->ReleaseIfRef();
    }

    const CSocketAddr local("127.0.0.1", 0);
    ASSERT_EQ(resS_OK, pClient->BindA(&local));
    CSocketAddr bound;
    // The bind is carried out asynchronously, so the port reads 0 until it is done. The loop waits
    // in real time, up to 500 times 2 ms, about a second.
    for (int i = 0; i < 500 && bound.GetPort() == 0; ++i)
    {
        m_pSocket->GetLocalAddress(&bound);
        usleep(2000);
    }
    ASSERT_NE(0, bound.GetPort());
    // Never sent to anyone: nothing to keep open.
    ASSERT_TRUE(clock.WaitForWaiters(1));
    // A full interval passes, yet without a last peer there is no address to send to.
    clock.AdvanceMs(15000);
    EXPECT_EQ("", Receive(100));

    const CSocketAddr peer("127.0.0.1", m_uPeerPort);
    unsigned uSent = 0;
    ASSERT_EQ(resS_OK, pIo->SendTo(reinterpret_cast<const unsigned char*>("REGISTER"), 8, &uSent, &peer));
    EXPECT_EQ("REGISTER", Receive(2000));
    ASSERT_TRUE(clock.WaitForWaiters(1));
    // The two advances add up to exactly 15000 ms since the send: silence at 14999, the four bytes
    // one millisecond later.
    clock.AdvanceMs(14999);
    EXPECT_EQ("", Receive(100));
    clock.AdvanceMs(1);
    EXPECT_EQ("\r\n\r\n", Receive(2000));
    // Periodic while idle.
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.AdvanceMs(15000);
    EXPECT_EQ("\r\n\r\n", Receive(2000));
    // Stopped through the facade's command, which reaches every keep-alive socket of the factory.
    CZevClientManager* pFacade = new CZevClientManager();
    pFacade->StopKeepAlive();
    pFacade->Finalize();
    // Two whole intervals go by, so a timer that survived the stop would have had time to fire.
    clock.AdvanceMs(30000);
    EXPECT_EQ("", Receive(200));

    pIo->ReleaseIfRef();
    pClient->ReleaseIfRef();
    pKeepAlive->ReleaseIfRef();
}
}  // namespace
