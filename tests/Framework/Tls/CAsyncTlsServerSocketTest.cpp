// The TLS listening socket and its accepted sockets against openssl s_client and plain TCP
// peers on 127.0.0.1.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/IAsyncClientSocket.h"
#include "Framework/Network/IAsyncIoSocket.h"
#include "Framework/Network/IAsyncServerSocket.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Tls/CAsyncTlsServerSocket.h"
#include "Framework/Tls/CAsyncTlsSocket.h"
#include "Framework/Tls/IAsyncTlsServerSocket.h"
#include "Framework/Tls/IAsyncTlsSocket.h"
#include "Framework/Tls/TlsResults.h"
#include "support/TlsTestSupport.h"

namespace tls_test
{
namespace
{
class TlsServerTest : public TlsTest
{
protected:
    // A listening socket from the factory with the given labels; accepted sockets report to
    // m_accepted->
    void Listen(const std::vector<const char*>& vecLabels, const CTlsContext* pAcceptedContext)
    {
        ASSERT_EQ(resS_OK, CAsyncSocketFactory::CreateAsyncSocket(
                               m_pThread, vecLabels.data(), static_cast<unsigned>(vecLabels.size()), &m_pListener));
        ASSERT_EQ(resS_OK, m_pListener->QueryIf(&IID_IAsyncServerSocket, reinterpret_cast<void**>(&m_pServer)));
        ASSERT_EQ(resS_OK, m_pListener->QueryIf(&IID_IAsyncTlsServerSocket, reinterpret_cast<void**>(&m_pTlsServer)));
        m_listenerRecorder->m_pServer = m_pServer;
        m_listenerRecorder->m_fnHook = [this](ETlsEvent eKind) {
            if (eKind != ETlsEvent::eConnectionAccepted)
            {
                return;
            }
            // Runs inside the hand-off, before the handshake starts.
            IAsyncIoSocket* pIo = m_listenerRecorder->m_vecAccepted.back();
            IAsyncTlsSocket* pTls = nullptr;
            pIo->QueryIf(&IID_IAsyncTlsSocket, reinterpret_cast<void**>(&pTls));
            pIo->SetAsyncIoSocketMgr(m_accepted.get());
            pTls->SetAsyncTlsSocketMgr(m_accepted.get());
            IAsyncSocket* pSocket = nullptr;
            pIo->QueryIf(&IID_IAsyncSocket, reinterpret_cast<void**>(&pSocket));
            pSocket->SetAsyncSocketMgr(m_accepted.get());
            pSocket->ReleaseIfRef();
            pTls->ReleaseIfRef();
            m_accepted->m_pIo = pIo;
            // Before its handshake an accepted socket takes no data but owes a report.
            m_resEarlySend = pIo->Send(reinterpret_cast<const unsigned char*>("early"), 5, &m_uEarlySent);
        };
        ASSERT_EQ(resS_OK, m_pServer->SetAsyncServerSocketMgr(m_listenerRecorder.get()));
        ASSERT_EQ(resS_OK, m_pListener->SetAsyncSocketMgr(m_listenerRecorder.get()));
        if (pAcceptedContext != nullptr)
        {
            ASSERT_EQ(resS_OK, m_pTlsServer->SetAcceptedTlsContext(pAcceptedContext));
        }
        CSocketAddr local("127.0.0.1", 0);
        ASSERT_EQ(resS_OK, m_pServer->BindA(&local));
        ASSERT_TRUE(WaitUntil([&] { return m_listenerRecorder->Count(ETlsEvent::eServerBound) != 0; }));
        ASSERT_EQ(resS_OK, m_pServer->Listen(4));
        m_uPort = m_listenerRecorder->m_boundAddress.GetPort();
    }

    std::unique_ptr<CPeerProcess> StartClient(const std::vector<std::string>& vecExtra = {})
    {
        std::unique_ptr<CPeerProcess> pClient(new CPeerProcess());
        std::vector<std::string> vecArguments = {"openssl",
                                                 "s_client",
                                                 "-connect",
                                                 "127.0.0.1:" + std::to_string(m_uPort),
                                                 "-CAfile",
                                                 Keys().ca.strCertificateFile,
                                                 "-verify_return_error",
                                                 "-verify_hostname",
                                                 "localhost",
                                                 "-msg"};
        vecArguments.insert(vecArguments.end(), vecExtra.begin(), vecExtra.end());
        EXPECT_TRUE(pClient->Start(vecArguments));
        return pClient;
    }

    IAsyncSocket* AcceptedSocket()
    {
        IAsyncSocket* pSocket = nullptr;
        if (!m_listenerRecorder->m_vecAccepted.empty())
        {
            m_listenerRecorder->m_vecAccepted[0]->QueryIf(&IID_IAsyncSocket, reinterpret_cast<void**>(&pSocket));
        }
        return pSocket;
    }

    int AcceptedState()
    {
        return static_cast<int>(
            static_cast<CAsyncTlsSocket*>(static_cast<IAsyncIoSocket*>(m_listenerRecorder->m_vecAccepted[0]))
                ->GetState());
    }

    void TearDown() override
    {
        if (m_pListener != nullptr)
        {
            unsigned uClosed = m_listenerRecorder->Count(ETlsEvent::eClosed);
            m_pListener->CloseA(ISocket::eCLOSE_GRACEFUL);
            EXPECT_TRUE(WaitUntil([&] { return m_listenerRecorder->Count(ETlsEvent::eClosed) > uClosed; }));
            m_pTlsServer->ReleaseIfRef();
            m_pServer->ReleaseIfRef();
            m_pListener->ReleaseIfRef();
        }
        for (IAsyncIoSocket* pIo : m_listenerRecorder->m_vecAccepted)
        {
            IAsyncSocket* pSocket = nullptr;
            pIo->QueryIf(&IID_IAsyncSocket, reinterpret_cast<void**>(&pSocket));
            pSocket->SetAsyncSocketMgr(nullptr);
            pIo->SetAsyncIoSocketMgr(nullptr);
            pSocket->CloseA(ISocket::eCLOSE_FORCED);
            pSocket->ReleaseIfRef();
            pIo->ReleaseIfRef();
        }
        m_listenerRecorder->m_vecAccepted.clear();
        m_listenerRecorder.reset();
        m_accepted.reset();
        TlsTest::TearDown();
    }

    // Both go before the framework stops (their chains and sessions need it).
    std::unique_ptr<CTlsRecorder> m_accepted{new CTlsRecorder()};
    std::unique_ptr<CTlsRecorder> m_listenerRecorder{new CTlsRecorder()};
    IAsyncSocket* m_pListener = nullptr;
    IAsyncServerSocket* m_pServer = nullptr;
    IAsyncTlsServerSocket* m_pTlsServer = nullptr;
    uint16_t m_uPort = 0;
    QvResult m_resEarlySend = resFE_FAIL;
    unsigned m_uEarlySent = 99;
};

struct SLabelCase
{
    const char* pszName;
    std::vector<const char*> vecListener;
    std::vector<std::string> vecAccepted;
};

class TlsServerLabelTest : public TlsServerTest, public ::testing::WithParamInterface<SLabelCase>
{};

TEST_P(TlsServerLabelTest, OpensslClientCompletesExchangesDataAndTheAcceptedSocketCarriesTheAcceptedLabels)
{
    CTlsContext context = ServerContext(Keys().localhost);
    Listen(GetParam().vecListener, &context);
    std::unique_ptr<CPeerProcess> pClient = StartClient();
    ASSERT_TRUE(WaitUntil([&] { return m_accepted->Count(ETlsEvent::eAwaitingApproval) != 0; }));
    ASSERT_TRUE(pClient->WaitForOutput("Verify return code: 0 (ok)")) << pClient->Output();
    // The context's chain goes out whole: the server's certificate, then the CA.
    EXPECT_NE(std::string::npos, pClient->Output().find(" 1 s:O = Kavelo test, CN = Kavelo Test CA"));

    EXPECT_EQ(resS_OK, m_resEarlySend);
    EXPECT_EQ(0u, m_uEarlySent);
    EXPECT_TRUE(WaitUntil([&] { return m_accepted->Count(ETlsEvent::eReadyToSend) != 0; }));
    IAsyncSocket* pAccepted = AcceptedSocket();
    ASSERT_NE(nullptr, pAccepted);
    // An accepted socket has no client side.
    IAsyncClientSocket* pClientSide = nullptr;
    EXPECT_EQ(resFE_TARVOFW_ECOM_NO_INTERFACE,
              pAccepted->QueryIf(&IID_IAsyncClientSocket, reinterpret_cast<void**>(&pClientSide)));
    EXPECT_EQ(resFE_INVALID_STATE,
              static_cast<CAsyncTlsSocket*>(static_cast<IAsyncSocket*>(pAccepted))->SetAsyncClientSocketMgr(nullptr));
    unsigned uCount = 0;
    const char* const* ppszLabels = pAccepted->GetSocketType(&uCount);
    std::vector<std::string> vecLabels(ppszLabels, ppszLabels + uCount);
    EXPECT_EQ(GetParam().vecAccepted, vecLabels);
    EXPECT_TRUE(CAsyncSocketFactory::IsAsyncSocketInList(pAccepted));

    pClient->Write("ping from openssl\n");
    ASSERT_TRUE(WaitUntil([&] { return m_accepted->Received().find("ping from openssl\n") != std::string::npos; }));
    m_accepted->SendAll("pong from the accepted socket\n");
    EXPECT_TRUE(pClient->WaitForOutput("pong from the accepted socket"));

    ASSERT_EQ(resS_OK, pAccepted->CloseA(ISocket::eCLOSE_GRACEFUL));
    EXPECT_TRUE(WaitUntil([&] { return m_accepted->Count(ETlsEvent::eClosed) != 0; }));
    EXPECT_TRUE(pClient->WaitForOutput("close_notify"));
    EXPECT_EQ(0u, m_accepted->Count(ETlsEvent::eError));
    pAccepted->ReleaseIfRef();
}

INSTANTIATE_TEST_SUITE_P(Labels, TlsServerLabelTest,
                         ::testing::Values(SLabelCase{"TlsOverTcp",
                                                      {"TLS, m=server", "TCP, m=server"},
                                                      {"TLS, m=accepted", "TCP, m=accepted"}},
                                           SLabelCase{"UnderSip",
                                                      {"SIP", "TLS, m=server", "TCP, m=server"},
                                                      {"SIP", "TLS, m=accepted", "TCP, m=accepted"}}),
                         [](const ::testing::TestParamInfo<SLabelCase>& rInfo) { return rInfo.param.pszName; });

TEST_F(TlsServerTest, ConnectionWithoutAcceptedContextIsReportedAndClosed)
{
    Listen({"TLS, m=server", "TCP, m=server"}, nullptr);
    std::unique_ptr<CPeerProcess> pClient = StartClient();
    ASSERT_TRUE(WaitUntil([&] { return m_listenerRecorder->Count(ETlsEvent::eConnectionFailed) != 0; }));
    EXPECT_EQ(1u, m_listenerRecorder->Count(ETlsEvent::eConnectionAccepted));
    EXPECT_EQ(std::vector<QvResult>{resFE_INVALID_ARGUMENT}, m_listenerRecorder->Errors());
    // The TCP connection does not stay open: the client sees it end.
    EXPECT_TRUE(WaitUntil([&] { return AcceptedState() == CAsyncTlsSocketBase::eCLOSED; }));
    EXPECT_TRUE(pClient->WaitForOutput("errno")) << pClient->Output();
}

TEST_F(TlsServerTest, FailedHandshakeOfAnAcceptedSocketIsReportedAndClosed)
{
    CTlsContext context = ServerContext(Keys().localhost);
    Listen({"TLS, m=server", "TCP, m=server"}, &context);
    // A plain TCP client that sends no TLS.
    int nSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in stAddress = {};
    stAddress.sin_family = AF_INET;
    stAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stAddress.sin_port = htons(m_uPort);
    ASSERT_EQ(0, connect(nSocket, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)));
    const char szGarbage[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof(szGarbage) - 1), write(nSocket, szGarbage, sizeof(szGarbage) - 1));
    ASSERT_TRUE(WaitUntil([&] { return m_accepted->Count(ETlsEvent::eError) != 0; }));
    EXPECT_EQ(0u, m_accepted->Count(ETlsEvent::eAwaitingApproval));
    EXPECT_TRUE(WaitUntil([&] { return AcceptedState() == CAsyncTlsSocketBase::eCLOSED; }));
    // The peer sees the end of the connection (after the alert the server sent); a forced close
    // may end it with a reset.
    char acBuffer[256];
    ssize_t nRead = 0;
    do
    {
        nRead = read(nSocket, acBuffer, sizeof(acBuffer));
    } while (nRead > 0);
    EXPECT_TRUE(nRead == 0 || errno == ECONNRESET) << nRead << " " << errno;
    close(nSocket);
}

TEST_F(TlsServerTest, HandshakeThatNeverCompletesIsClosedAfterTheGuardTime)
{
    CTlsContext context = ServerContext(Keys().localhost);
    Listen({"TLS, m=server", "TCP, m=server"}, &context);
    int nSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in stAddress = {};
    stAddress.sin_family = AF_INET;
    stAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stAddress.sin_port = htons(m_uPort);
    ASSERT_EQ(0, connect(nSocket, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)));
    // Half a record header, then silence.
    ASSERT_EQ(2, write(nSocket, "\x16\x03", 2));
    ASSERT_TRUE(WaitUntil([&] {
        return m_listenerRecorder->Count(ETlsEvent::eConnectionAccepted) != 0 &&
               AcceptedState() == CAsyncTlsSocketBase::eCONNECTING_TLS;
    }));
    AdvanceClock(CAsyncTlsSocketBase::uHANDSHAKE_GUARD_MS);
    ASSERT_TRUE(WaitUntil([&] { return m_accepted->Count(ETlsEvent::eError) != 0; }));
    EXPECT_EQ(std::vector<QvResult>{resFE_TARVOFW_TLS_HANDSHAKE_TIMEOUT}, m_accepted->Errors());
    EXPECT_TRUE(WaitUntil([&] { return AcceptedState() == CAsyncTlsSocketBase::eCLOSED; }));
    close(nSocket);
}

TEST_F(TlsServerTest, ClientInitiatedRenegotiationIsRefused)
{
    CTlsContext context = ServerContext(Keys().localhost);
    Listen({"TLS, m=server", "TCP, m=server"}, &context);
    std::unique_ptr<CPeerProcess> pClient = StartClient({"-tls1_2"});
    ASSERT_TRUE(pClient->WaitForOutput("Verify return code: 0 (ok)")) << pClient->Output();
    ASSERT_TRUE(WaitUntil([&] { return AcceptedState() == CAsyncTlsSocketBase::eCONNECTED_TLS; }));
    pClient->Write("R\n");
    EXPECT_TRUE(pClient->WaitForOutput("no_renegotiation")) << pClient->Output();
    // The accepted socket never entered a renegotiation.
    EXPECT_EQ(1u, m_accepted->Count(ETlsEvent::eAwaitingApproval));
    EXPECT_NE(CAsyncTlsSocketBase::eRENEGOTIATING_INITIATED_BY_PEER, AcceptedState());
}

TEST_F(TlsServerTest, AcceptedContextReadsBackAndIsReplaced)
{
    Listen({"TLS, m=server", "TCP, m=server"}, nullptr);
    CTlsContext read;
    EXPECT_EQ(resFE_INVALID_STATE, m_pTlsServer->GetAcceptedTlsContext(&read));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pTlsServer->SetAcceptedTlsContext(nullptr));
    CTlsContext first = ServerContext(Keys().localhost);
    ASSERT_EQ(resS_OK, m_pTlsServer->SetAcceptedTlsContext(&first));
    ASSERT_EQ(resS_OK, m_pTlsServer->GetAcceptedTlsContext(&read));
    CCertificateChain chain;
    read.GetCertificateChain(&chain);
    EXPECT_EQ(2u, chain.GetSize());
    CTlsContext second;
    SetVersions(second, {eTLS_VERSION_TLS_1_3});
    ASSERT_EQ(resS_OK, m_pTlsServer->SetAcceptedTlsContext(&second));
    ASSERT_EQ(resS_OK, m_pTlsServer->GetAcceptedTlsContext(&read));
    read.GetCertificateChain(&chain);
    EXPECT_EQ(0u, chain.GetSize());
    CVector<ETlsVersion> vecVersions;
    read.GetProtocolVersions(&vecVersions);
    ASSERT_EQ(1u, vecVersions.GetSize());
    EXPECT_EQ(eTLS_VERSION_TLS_1_3, vecVersions[0]);
}
}  // namespace
}  // namespace tls_test
