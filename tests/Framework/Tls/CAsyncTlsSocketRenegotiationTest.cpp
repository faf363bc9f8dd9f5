// Renegotiation of a TLS client socket against openssl s_server: started by the server, by the
// byte and time thresholds, explicitly, stalled by the peer, and the TLS 1.3 key update that
// stands in for it.
#include <signal.h>

#include <string>

#include "Framework/Network/IAsyncIoSocket.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Tls/CAsyncTlsSocket.h"
#include "Framework/Tls/IAsyncTlsRenegotiation.h"
#include "Framework/Tls/IAsyncTlsSocket.h"
#include "Framework/Tls/TlsResults.h"
#include "support/TlsTestSupport.h"

namespace tls_test
{
namespace
{
class TlsRenegotiationTest : public TlsTest
{
protected:
    // A client connected to s_server at the given version, with every renegotiation reported.
    std::unique_ptr<SClient> ConnectedClient(CPeerProcess& rServer, uint16_t uPort, ETlsVersion eVersion,
                                             IAsyncTlsRenegotiation** ppRenegotiation)
    {
        (void)rServer;
        CTlsContext context = ClientContext();
        SetVersions(context, {eVersion});
        std::unique_ptr<SClient> pClient = NewClient(context, uPort);
        EXPECT_EQ(resS_OK,
                  pClient->pSocket->QueryIf(&IID_IAsyncTlsRenegotiation, reinterpret_cast<void**>(ppRenegotiation)));
        EXPECT_EQ(resS_OK, (*ppRenegotiation)->SetAsyncTlsRenegotiationMgr(&pClient->recorder));
        EXPECT_EQ(resS_OK, (*ppRenegotiation)->EnableAllRenegotiationNotifications(true));
        Connect(*pClient);
        // With every notification on, the approval of the first handshake is reported too.
        EXPECT_TRUE(WaitUntil([&] { return pClient->recorder.Count(ETlsEvent::eRenegotiationCompleted) == 1; }));
        return pClient;
    }

    bool WaitRenegotiated(SClient& rClient)
    {
        return WaitUntil([&] { return rClient.recorder.Count(ETlsEvent::eRenegotiationCompleted) >= 2; });
    }

    // s_server shows every hello it reads; its output may lag behind.
    bool WaitHellos(CPeerProcess& rServer, unsigned uCount)
    {
        return WaitUntil([&] { return rServer.CountInOutput("ClientHello") >= uCount; });
    }

    // Data still flows both ways.
    void ExpectDataBothWays(SClient& rClient, CPeerProcess& rServer, const std::string& strTag)
    {
        rClient.recorder.SendAll("client " + strTag + "\n");
        EXPECT_TRUE(rServer.WaitForOutput("client " + strTag));
        rServer.Write("server " + strTag + "\n");
        EXPECT_TRUE(
            WaitUntil([&] { return rClient.recorder.Received().find("server " + strTag) != std::string::npos; }));
    }
};

TEST_F(TlsRenegotiationTest, ServerStartedRenegotiationIsHandledAndTheConnectionGoesOn)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost, {"-tls1_2"});
    IAsyncTlsRenegotiation* pRenegotiation = nullptr;
    std::unique_ptr<SClient> pClient = ConnectedClient(*pServer, uPort, eTLS_VERSION_TLS_1_2, &pRenegotiation);
    ExpectDataBothWays(*pClient, *pServer, "before");
    pServer->Write("R\n");
    ASSERT_TRUE(WaitRenegotiated(*pClient));
    // The server sent the same chain again: no new approval.
    EXPECT_EQ(1u, pClient->recorder.Count(ETlsEvent::eAwaitingApproval));
    EXPECT_TRUE(WaitHellos(*pServer, 2));
    EXPECT_EQ(CAsyncTlsSocketBase::eCONNECTED_TLS, State(*pClient));
    ExpectDataBothWays(*pClient, *pServer, "after");
    EXPECT_TRUE(pClient->recorder.Errors().empty());
    pRenegotiation->ReleaseIfRef();
    CloseAndRelease(*pClient);
}

TEST_F(TlsRenegotiationTest, PeerThatStallsARenegotiationItStartedTimesOut)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost, {"-tls1_2"});
    IAsyncTlsRenegotiation* pRenegotiation = nullptr;
    std::unique_ptr<SClient> pClient = ConnectedClient(*pServer, uPort, eTLS_VERSION_TLS_1_2, &pRenegotiation);
    ASSERT_EQ(resS_OK, pRenegotiation->SetAutoRenegotiationTimeoutMs(20000));
    // The socket's thread is held until the server has sent its hello request and stopped.
    RunOnThread([&] {
        pServer->Write("R\n");
        EXPECT_TRUE(pServer->WaitForOutput("HelloRequest"));
        kill(pServer->Pid(), SIGSTOP);
    });
    ASSERT_TRUE(WaitUntil([&] { return State(*pClient) == CAsyncTlsSocketBase::eRENEGOTIATING_INITIATED_BY_PEER; }));
    AdvanceClock(19999);
    ASSERT_TRUE(SettleClock());
    EXPECT_TRUE(pClient->recorder.Errors().empty());
    AdvanceClock(1);
    ASSERT_TRUE(WaitUntil([&] { return !pClient->recorder.Errors().empty(); }));
    EXPECT_EQ(std::vector<QvResult>{resFE_TARVOFW_TLS_RENEGOTIATION_FAILED}, pClient->recorder.Errors());
    EXPECT_EQ(CAsyncTlsSocketBase::eERRORED, State(*pClient));
    pRenegotiation->ReleaseIfRef();
    CloseAndRelease(*pClient);
}

TEST_F(TlsRenegotiationTest, ExplicitRenegotiationThePeerStallsTimesOut)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost, {"-tls1_2", "-client_renegotiation"});
    IAsyncTlsRenegotiation* pRenegotiation = nullptr;
    std::unique_ptr<SClient> pClient = ConnectedClient(*pServer, uPort, eTLS_VERSION_TLS_1_2, &pRenegotiation);
    kill(pServer->Pid(), SIGSTOP);
    ASSERT_EQ(resS_OK, pRenegotiation->RenegotiateA(5000));
    ASSERT_TRUE(WaitUntil([&] { return State(*pClient) == CAsyncTlsSocketBase::eRENEGOTIATING_EXPLICIT; }));
    AdvanceClock(5000);
    ASSERT_TRUE(WaitUntil([&] { return !pClient->recorder.Errors().empty(); }));
    EXPECT_EQ(std::vector<QvResult>{resFE_TARVOFW_TLS_RENEGOTIATION_FAILED}, pClient->recorder.Errors());
    EXPECT_EQ(CAsyncTlsSocketBase::eERRORED, State(*pClient));
    EXPECT_EQ(1u, pClient->recorder.Count(ETlsEvent::eRenegotiationCompleted));
    pRenegotiation->ReleaseIfRef();
    CloseAndRelease(*pClient);
}

TEST_F(TlsRenegotiationTest, ExplicitRenegotiationCompletesWithAServerThatAllowsIt)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost, {"-tls1_2", "-client_renegotiation"});
    IAsyncTlsRenegotiation* pRenegotiation = nullptr;
    std::unique_ptr<SClient> pClient = ConnectedClient(*pServer, uPort, eTLS_VERSION_TLS_1_2, &pRenegotiation);
    ASSERT_EQ(resS_OK, pRenegotiation->RenegotiateA(5000));
    ASSERT_TRUE(WaitRenegotiated(*pClient));
    EXPECT_TRUE(WaitHellos(*pServer, 2));
    ExpectDataBothWays(*pClient, *pServer, "after");
    EXPECT_TRUE(pClient->recorder.Errors().empty());
    pRenegotiation->ReleaseIfRef();
    CloseAndRelease(*pClient);
}

TEST_F(TlsRenegotiationTest, RenegotiationRefusedByTheServerIsReportedNotCompleted)
{
    // An OpenSSL 3 server refuses renegotiations its clients start.
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost, {"-tls1_2"});
    IAsyncTlsRenegotiation* pRenegotiation = nullptr;
    std::unique_ptr<SClient> pClient = ConnectedClient(*pServer, uPort, eTLS_VERSION_TLS_1_2, &pRenegotiation);
    ASSERT_EQ(resS_OK, pRenegotiation->RenegotiateA(5000));
    ASSERT_TRUE(WaitUntil([&] { return !pClient->recorder.Errors().empty(); }));
    EXPECT_EQ(1u, pClient->recorder.Count(ETlsEvent::eRenegotiationCompleted));
    // The server's no_renegotiation warning ends the client's handshake with a fatal alert.
    EXPECT_EQ(std::vector<QvResult>{resFE_TARVOFW_TLS_ALERT_HANDSHAKE_FAILURE_SENT}, pClient->recorder.Errors());
    EXPECT_NE(CAsyncTlsSocketBase::eCONNECTED_TLS, State(*pClient));
    pRenegotiation->ReleaseIfRef();
    CloseAndRelease(*pClient);
}

struct SAutoCase
{
    const char* pszName;
    unsigned uByteThreshold;
    uint64_t uTimeThresholdMs;
    size_t uBytesToSend;
    uint64_t uAdvanceMs;
};

class TlsAutoRenegotiationTest : public TlsRenegotiationTest, public ::testing::WithParamInterface<SAutoCase>
{};

TEST_P(TlsAutoRenegotiationTest, ThresholdStartsARenegotiationThatCompletes)
{
    const SAutoCase& rstCase = GetParam();
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost, {"-tls1_2", "-client_renegotiation"});
    IAsyncTlsRenegotiation* pRenegotiation = nullptr;
    std::unique_ptr<SClient> pClient = ConnectedClient(*pServer, uPort, eTLS_VERSION_TLS_1_2, &pRenegotiation);
    ASSERT_EQ(resS_OK, pRenegotiation->SetAutoRenegotiationThresholdInByte(rstCase.uByteThreshold));
    ASSERT_EQ(resS_OK, pRenegotiation->SetAutoRenegotiationThresholdInTimeMs(rstCase.uTimeThresholdMs));
    if (rstCase.uBytesToSend != 0)
    {
        pClient->recorder.SendAll(std::string(rstCase.uBytesToSend - 1, 'a') + "\n");
        ASSERT_TRUE(WaitUntil([&] { return pClient->recorder.PendingSend() == 0; }));
    }
    if (rstCase.uAdvanceMs != 0)
    {
        AdvanceClock(rstCase.uAdvanceMs);
    }
    ASSERT_TRUE(WaitRenegotiated(*pClient));
    EXPECT_TRUE(WaitHellos(*pServer, 2));
    ExpectDataBothWays(*pClient, *pServer, "after");
    EXPECT_TRUE(pClient->recorder.Errors().empty());
    pRenegotiation->ReleaseIfRef();
    CloseAndRelease(*pClient);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, TlsAutoRenegotiationTest,
                         ::testing::Values(SAutoCase{"Bytes", 10000, 0, 10001, 0},
                                           SAutoCase{"Time", 0, 30000, 0, 30000}),
                         [](const ::testing::TestParamInfo<SAutoCase>& rInfo) { return rInfo.param.pszName; });

TEST_F(TlsRenegotiationTest, BothThresholdsOffNeverRenegotiate)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost, {"-tls1_2", "-client_renegotiation"});
    IAsyncTlsRenegotiation* pRenegotiation = nullptr;
    std::unique_ptr<SClient> pClient = ConnectedClient(*pServer, uPort, eTLS_VERSION_TLS_1_2, &pRenegotiation);
    ASSERT_EQ(resS_OK, pRenegotiation->SetAutoRenegotiationThresholdInByte(0));
    ASSERT_EQ(resS_OK, pRenegotiation->SetAutoRenegotiationThresholdInTimeMs(0));
    pClient->recorder.SendAll(std::string(100000, 'b') + "\n");
    ASSERT_TRUE(WaitUntil([&] { return pClient->recorder.PendingSend() == 0; }));
    AdvanceClock(3600000);
    ExpectDataBothWays(*pClient, *pServer, "later");
    EXPECT_EQ(1u, pServer->CountInOutput("ClientHello"));
    EXPECT_EQ(1u, pClient->recorder.Count(ETlsEvent::eRenegotiationCompleted));
    pRenegotiation->ReleaseIfRef();
    CloseAndRelease(*pClient);
}

TEST_F(TlsRenegotiationTest, OnTls13ARenegotiationIsAKeyUpdate)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost);
    IAsyncTlsRenegotiation* pRenegotiation = nullptr;
    std::unique_ptr<SClient> pClient = ConnectedClient(*pServer, uPort, eTLS_VERSION_TLS_1_3, &pRenegotiation);
    ASSERT_EQ(resS_OK, pRenegotiation->RenegotiateA(5000));
    ASSERT_TRUE(WaitRenegotiated(*pClient));
    EXPECT_TRUE(pServer->WaitForOutput("KeyUpdate"));
    EXPECT_EQ(CAsyncTlsSocketBase::eCONNECTED_TLS, State(*pClient));
    ExpectDataBothWays(*pClient, *pServer, "after");
    // The server's own key update is taken in stride.
    pServer->Write("K\n");
    ExpectDataBothWays(*pClient, *pServer, "later");
    EXPECT_TRUE(pClient->recorder.Errors().empty());
    pRenegotiation->ReleaseIfRef();
    CloseAndRelease(*pClient);
}
}  // namespace
}  // namespace tls_test
