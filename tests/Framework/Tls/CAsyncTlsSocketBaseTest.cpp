// The TLS socket's calling surface and state rules, and the factory's TLS creation manager.
#include <functional>
#include <string>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/IAsyncClientSocket.h"
#include "Framework/Network/IAsyncIoSocket.h"
#include "Framework/Network/IAsyncServerSocket.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Tls/CAsyncTlsServerSocket.h"
#include "Framework/Tls/CAsyncTlsSocket.h"
#include "Framework/Tls/CAsyncTlsSocketFactoryCreationMgr.h"
#include "Framework/Tls/IAsyncTlsOpenSsl.h"
#include "Framework/Tls/IAsyncTlsRenegotiation.h"
#include "Framework/Tls/IAsyncTlsServerSocket.h"
#include "Framework/Tls/IAsyncTlsSocket.h"
#include "Framework/Tls/TlsResults.h"
#include "support/TlsTestSupport.h"

namespace tls_test
{
namespace
{
// ---- Creation manager ----

enum class ECreated
{
    eNothing,
    eTlsSocket,
    eTlsServerSocket
};

struct SCreationCase
{
    const char* pszName;
    std::vector<const char*> vecLabels;
    QvResult resExpected;
    ECreated eCreated;
};

class TlsCreationMgrTest : public TlsTest, public ::testing::WithParamInterface<SCreationCase>
{};

TEST_P(TlsCreationMgrTest, AnswersTlsOverTcpLabelsOnly)
{
    const SCreationCase& rstCase = GetParam();
    CAsyncTlsSocketFactoryCreationMgr manager;
    IAsyncSocket* const pUntouched = reinterpret_cast<IAsyncSocket*>(0x1);
    IAsyncSocket* pSocket = pUntouched;
    QvResult res =
        manager.EvCreationRequested(m_pThread, rstCase.vecLabels.empty() ? nullptr : rstCase.vecLabels.data(),
                                    static_cast<unsigned>(rstCase.vecLabels.size()), &pSocket);
    EXPECT_EQ(rstCase.resExpected, res) << std::hex << res;
    if (rstCase.eCreated == ECreated::eNothing)
    {
        EXPECT_EQ(pUntouched, pSocket) << "nothing is created and the out pointer stays";
        return;
    }
    ASSERT_NE(nullptr, pSocket);
    ASSERT_NE(pUntouched, pSocket);
    IEComUnknown* pProbe = nullptr;
    const SEComGuid* pIid =
        rstCase.eCreated == ECreated::eTlsSocket ? &IID_IAsyncTlsSocket : &IID_IAsyncTlsServerSocket;
    EXPECT_EQ(resS_OK, pSocket->QueryIf(pIid, reinterpret_cast<void**>(&pProbe)));
    // It is activated on the given thread.
    IEComUnknown* pThread = nullptr;
    EXPECT_EQ(resS_OK, pSocket->GetServicingThreadIEcomUnknown(&pThread));
    if (pThread != nullptr)
    {
        pThread->ReleaseIfRef();
    }
    if (pProbe != nullptr)
    {
        pProbe->ReleaseIfRef();
    }
    pSocket->ReleaseIfRef();
}

INSTANTIATE_TEST_SUITE_P(
    Labels, TlsCreationMgrTest,
    ::testing::Values(SCreationCase{"Client", {"TLS, m=client", "TCP, m=client"}, 1, ECreated::eTlsSocket},
                      SCreationCase{"Accepted", {"TLS, m=accepted", "TCP, m=accepted"}, 1, ECreated::eTlsSocket},
                      SCreationCase{"Server", {"TLS, m=server", "TCP, m=server"}, 1, ECreated::eTlsServerSocket},
                      SCreationCase{"UnderSip", {"SIP", "TLS, m=client", "TCP, m=client"}, 1, ECreated::eTlsSocket},
                      SCreationCase{"TlsPrefixOnly", {"TLSv1, m=client", "TCP, m=client"}, 1, ECreated::eTlsSocket},
                      SCreationCase{
                          "ClientWinsOverServer", {"TLS, m=server, m=client", "TCP"}, 1, ECreated::eTlsSocket},
                      SCreationCase{"TlsAlone", {"TLS, m=client"}, 2, ECreated::eNothing},
                      SCreationCase{"TlsBelowTcp", {"TCP, m=client", "TLS, m=client"}, 2, ECreated::eNothing},
                      SCreationCase{"Udp", {"UDP"}, 2, ECreated::eNothing},
                      SCreationCase{"TcpClient", {"TCP, m=client"}, 2, ECreated::eNothing},
                      SCreationCase{"TcpServer", {"TCP, m=server"}, 2, ECreated::eNothing},
                      SCreationCase{"Dns", {"DNS", "UDP"}, 2, ECreated::eNothing},
                      SCreationCase{"NoRole", {"TLS", "TCP"}, resFE_FAIL, ECreated::eNothing},
                      SCreationCase{"NoLabels", {}, resFE_INVALID_ARGUMENT, ECreated::eNothing}),
    [](const ::testing::TestParamInfo<SCreationCase>& rInfo) { return rInfo.param.pszName; });

TEST_F(TlsCreationMgrTest, NullListOrOutPointerIsRefused)
{
    CAsyncTlsSocketFactoryCreationMgr manager;
    const char* const apszLabels[] = {"TLS, m=client", "TCP, m=client"};
    IAsyncSocket* pSocket = nullptr;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, manager.EvCreationRequested(m_pThread, apszLabels, 2, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, manager.EvCreationRequested(m_pThread, nullptr, 2, &pSocket));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, manager.EvCreationRequested(m_pThread, apszLabels, 0, &pSocket));
    EXPECT_EQ(nullptr, pSocket);
}

// ---- Calling surface ----

class TlsSocketSurfaceTest : public TlsTest
{
protected:
    // A client socket from the factory, without managers or context.
    IAsyncSocket* NewSocket()
    {
        static const char* const s_apszLabels[] = {"TLS, m=client", "TCP, m=client"};
        IAsyncSocket* pSocket = nullptr;
        EXPECT_EQ(resS_OK, CAsyncSocketFactory::CreateAsyncSocket(m_pThread, s_apszLabels, 2, &pSocket));
        return pSocket;
    }

    template <typename T>
    T* Query(IEComUnknown* pObject, const SEComGuid& rIid)
    {
        T* pInterface = nullptr;
        EXPECT_EQ(resS_OK, pObject->QueryIf(&rIid, reinterpret_cast<void**>(&pInterface)));
        return pInterface;
    }
};

TEST_F(TlsSocketSurfaceTest, NewClientSocketRefusesDataAndBadArguments)
{
    IAsyncSocket* pSocket = NewSocket();
    IAsyncIoSocket* pIo = Query<IAsyncIoSocket>(pSocket, IID_IAsyncIoSocket);
    IAsyncClientSocket* pClient = Query<IAsyncClientSocket>(pSocket, IID_IAsyncClientSocket);
    IAsyncTlsSocket* pTls = Query<IAsyncTlsSocket>(pSocket, IID_IAsyncTlsSocket);
    IAsyncTlsOpenSsl* pOpenSsl = Query<IAsyncTlsOpenSsl>(pSocket, IID_IAsyncTlsOpenSsl);
    unsigned uCount = 99;
    const unsigned char auData[] = {1, 2, 3};
    unsigned char auBuffer[8];
    EXPECT_EQ(resFE_INVALID_STATE, pIo->Send(auData, 3, &uCount)) << "no data before the peer is approved";
    EXPECT_EQ(resFE_INVALID_STATE, pIo->Recv(auBuffer, 8, &uCount));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pIo->Send(auData, 3, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pIo->Recv(auBuffer, 8, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pClient->ConnectA(nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pTls->SetTlsContext(nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pTls->SetTlsSession(nullptr));
    CTlsContext context;
    EXPECT_EQ(resFE_INVALID_STATE, pTls->GetTlsContext(&context)) << "no context held yet";
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pTls->GetTlsContext(nullptr));
    const ssl_st* pSsl = nullptr;
    EXPECT_EQ(resFE_INVALID_STATE, pOpenSsl->GetSsl(&pSsl)) << "no connection yet";
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pOpenSsl->GetSsl(nullptr));

    // A context set in the closed state is only kept.
    CTlsContext kept = ClientContext("kept.example");
    EXPECT_EQ(resS_OK, pTls->SetTlsContext(&kept));
    EXPECT_EQ(resS_OK, pTls->GetTlsContext(&context));
    CString strHost;
    context.GetPeerHostName(&strHost);
    EXPECT_STREQ("kept.example", strHost.CStr());

    pOpenSsl->ReleaseIfRef();
    pTls->ReleaseIfRef();
    pClient->ReleaseIfRef();
    pIo->ReleaseIfRef();
    pSocket->ReleaseIfRef();
}

TEST_F(TlsSocketSurfaceTest, LabelsAreTheSocketsOwn)
{
    IAsyncSocket* pSocket = NewSocket();
    unsigned uCount = 0;
    const char* const* ppszLabels = pSocket->GetSocketType(&uCount);
    ASSERT_EQ(2u, uCount);
    EXPECT_STREQ("TLS, m=client", ppszLabels[0]);
    EXPECT_STREQ("TCP, m=client", ppszLabels[1]);
    EXPECT_EQ(nullptr, pSocket->GetSocketType(static_cast<unsigned*>(nullptr)));
    const char* const apszNone[] = {"X"};
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pSocket->SetSocketType(apszNone, 0));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pSocket->SetSocketType(nullptr, 1));
    ppszLabels = pSocket->GetSocketType(&uCount);
    ASSERT_EQ(2u, uCount);
    const char* const apszThree[] = {"SIP", "TLS, m=client", "TCP, m=client"};
    EXPECT_EQ(resS_OK, pSocket->SetSocketType(apszThree, 3));
    ppszLabels = pSocket->GetSocketType(&uCount);
    ASSERT_EQ(3u, uCount);
    EXPECT_STREQ("SIP", ppszLabels[0]);
    pSocket->ReleaseIfRef();
}

TEST_F(TlsSocketSurfaceTest, OperationsOutOfStateAreReportedAndChangeNothing)
{
    IAsyncSocket* pSocket = NewSocket();
    CTlsRecorder recorder;
    IAsyncTlsSocket* pTls = Query<IAsyncTlsSocket>(pSocket, IID_IAsyncTlsSocket);
    IAsyncTlsRenegotiation* pRenegotiation = Query<IAsyncTlsRenegotiation>(pSocket, IID_IAsyncTlsRenegotiation);
    IAsyncClientSocket* pClient = Query<IAsyncClientSocket>(pSocket, IID_IAsyncClientSocket);
    ASSERT_EQ(resS_OK, pSocket->SetAsyncSocketMgr(&recorder));
    ASSERT_EQ(resS_OK, pTls->SetAsyncTlsSocketMgr(&recorder));
    struct SState
    {
        IAsyncTlsSocket* pTls;
        int Get() const { return static_cast<int>(static_cast<CAsyncTlsSocket*>(pTls)->GetState()); }
    } state{pTls};

    // Connecting needs the client manager too.
    CSocketAddr peer("127.0.0.1", 9);
    ASSERT_EQ(resS_OK, pClient->ConnectA(&peer));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Errors().size() == 1; }));
    EXPECT_EQ(resFE_INVALID_STATE, recorder.Errors()[0]);
    EXPECT_EQ(CAsyncTlsSocketBase::eCLOSED, state.Get());

    // A verdict nobody asked for.
    ASSERT_EQ(resS_OK, pTls->TlsHandshakingApprovalCompletedA(resS_OK));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Errors().size() == 2; }));
    EXPECT_EQ(resFE_INVALID_STATE, recorder.Errors()[1]);
    EXPECT_EQ(CAsyncTlsSocketBase::eCLOSED, state.Get());

    // A renegotiation without a connection.
    ASSERT_EQ(resS_OK, pRenegotiation->RenegotiateA(5000));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Errors().size() == 3; }));
    EXPECT_EQ(resFE_INVALID_STATE, recorder.Errors()[2]);
    EXPECT_EQ(CAsyncTlsSocketBase::eCLOSED, state.Get());

    // Timer reports that say "stopped" change nothing.
    RunOnThread([&] {
        static_cast<CAsyncTlsSocket*>(pTls)->EvTimerServiceMgrAwaken(true, CAsyncTlsSocketBase::eTIMER_SHUTDOWN,
                                                                     nullptr);
    });
    EXPECT_EQ(CAsyncTlsSocketBase::eCLOSED, state.Get());

    // Closing a closed socket reports at once.
    ASSERT_EQ(resS_OK, pSocket->CloseA(ISocket::eCLOSE_GRACEFUL));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count(ETlsEvent::eClosed) == 1; }));
    EXPECT_EQ(3u, recorder.Errors().size());

    pSocket->SetAsyncSocketMgr(nullptr);
    pTls->SetAsyncTlsSocketMgr(nullptr);
    pClient->ReleaseIfRef();
    pRenegotiation->ReleaseIfRef();
    pTls->ReleaseIfRef();
    pSocket->ReleaseIfRef();
}

TEST_F(TlsSocketSurfaceTest, ReleaseLeavingOnlyTheFactorysReferenceRemovesTheSocket)
{
    IAsyncSocket* pSocket = NewSocket();
    EXPECT_TRUE(CAsyncSocketFactory::IsAsyncSocketInList(pSocket));
    pSocket->AddIfRef();
    // Three references: the factory's list and two of the test's.
    EXPECT_EQ(2u, pSocket->ReleaseIfRef());
    EXPECT_EQ(0u, pSocket->ReleaseIfRef()) << "the list's reference goes with the last user's";

    // A socket made outside the factory is not listed.
    IAsyncSocket* pDirect = nullptr;
    ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CAsyncTlsSocket, nullptr, &IID_IAsyncSocket,
                                          reinterpret_cast<void**>(&pDirect)));
    ASSERT_EQ(resS_OK, pDirect->Activate(m_pThread));
    pDirect->AddIfRef();
    EXPECT_EQ(1u, pDirect->ReleaseIfRef());
    pDirect->ReleaseIfRef();
}

TEST_F(TlsSocketSurfaceTest, ContextOpenSslRefusesFailsTheConnection)
{
    struct SCase
    {
        const char* pszName;
        std::function<void(CTlsContext&)> fnSpoil;
        QvResult resExpected;
    };
    const SCase astCases[] = {
        {"UnknownVersion",
         [](CTlsContext& rContext) {
             CVector<ETlsVersion> vec;
             vec.Append(static_cast<ETlsVersion>(7));
             rContext.SetProtocolVersions(&vec);
         },
         resFE_INVALID_ARGUMENT},
        {"CipherListOpensslRefuses",
         [](CTlsContext& rContext) {
             CString strCiphers("NO-SUCH-CIPHER");
             rContext.SetCiphers(&strCiphers);
         },
         resFE_INVALID_ARGUMENT},
        // The handshake fails; the alert depends on the peer's library.
        {"NoVersionAtAll",
         [](CTlsContext& rContext) {
             CVector<ETlsVersion> vec;
             rContext.SetProtocolVersions(&vec);
         },
         resS_OK},
        {"OnlyTls10AgainstTheDefaultServer",
         [](CTlsContext& rContext) { SetVersions(rContext, {eTLS_VERSION_TLS_1_0}); }, resS_OK},
    };
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost);
    for (const SCase& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.pszName);
        CTlsContext context = ClientContext();
        rstCase.fnSpoil(context);
        std::unique_ptr<SClient> pClient = NewClient(context, uPort);
        Connect(*pClient);
        ASSERT_TRUE(WaitUntil([&] { return !pClient->recorder.Errors().empty(); }));
        if (rstCase.resExpected != resS_OK)
        {
            EXPECT_EQ(rstCase.resExpected, pClient->recorder.Errors()[0]) << std::hex << pClient->recorder.Errors()[0];
        }
        EXPECT_TRUE(QV_FAILED(pClient->recorder.Errors()[0]));
        EXPECT_EQ(0u, pClient->recorder.Count(ETlsEvent::eAwaitingApproval));
        CloseAndRelease(*pClient);
    }
}

TEST_F(TlsSocketSurfaceTest, DefaultClientRefusesALegacyOnlyServer)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer =
        StartServer(uPort, Keys().localhost, {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    std::unique_ptr<SClient> pClient = NewClient(ClientContext(), uPort);
    Connect(*pClient);
    ASSERT_TRUE(WaitUntil([&] { return !pClient->recorder.Errors().empty(); }));
    EXPECT_EQ(0u, pClient->recorder.Count(ETlsEvent::eAwaitingApproval));
    // Whichever side notices first refuses the version.
    QvResult resError = pClient->recorder.Errors()[0];
    EXPECT_TRUE(resError == resFE_TARVOFW_TLS_ALERT_PROTOCOL_VERSION_RECEIVED ||
                resError == resFE_TARVOFW_TLS_ALERT_PROTOCOL_VERSION_SENT)
        << std::hex << resError;
    CloseAndRelease(*pClient);
}

TEST_F(TlsSocketSurfaceTest, TwoCloseRequestsGiveTwoClosedReports)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost);
    std::unique_ptr<SClient> pClient = NewClient(ClientContext(), uPort);
    Connect(*pClient);
    ASSERT_TRUE(WaitUntil([&] { return pClient->recorder.Count(ETlsEvent::eConnected) != 0; }));
    const ssl_st* pSsl = nullptr;
    IAsyncTlsOpenSsl* pOpenSsl = Query<IAsyncTlsOpenSsl>(pClient->pSocket, IID_IAsyncTlsOpenSsl);
    EXPECT_EQ(resS_OK, pOpenSsl->GetSsl(&pSsl));
    EXPECT_NE(nullptr, pSsl);
    pOpenSsl->ReleaseIfRef();
    RunOnThread([&] {
        EXPECT_EQ(resS_OK, pClient->pSocket->CloseA(ISocket::eCLOSE_GRACEFUL));
        EXPECT_EQ(resS_OK, pClient->pSocket->CloseA(ISocket::eCLOSE_GRACEFUL));
    });
    ASSERT_TRUE(WaitUntil([&] { return pClient->recorder.Count(ETlsEvent::eClosed) == 2; }));
    EXPECT_TRUE(pClient->recorder.Errors().empty());
    // Everything of the connection is gone: a new one needs a new context.
    CTlsContext context;
    EXPECT_EQ(resFE_INVALID_STATE, pClient->pTls->GetTlsContext(&context));
    Release(*pClient);
}
}  // namespace
}  // namespace tls_test
