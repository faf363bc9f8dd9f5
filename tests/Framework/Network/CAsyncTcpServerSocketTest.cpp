// The asynchronous listening TCP socket against plain TCP clients on 127.0.0.1.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "AsyncSocketTestSupport.h"
#include "AsyncTcpTestPeer.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/Network/CTcpSocket.h"
#include "Framework/Network/IAsyncSocketFactoryCreationMgr.h"
#include "SocketTestPeer.h"

namespace
{
// A plain client connected to 127.0.0.1:uPort (the listener's queue takes it at once).
int ConnectClient(uint16_t uPort)
{
    const int nHandle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stTo = {};
    stTo.sin_family = AF_INET;
    stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stTo.sin_port = htons(uPort);
    if (connect(nHandle, reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo)) != 0)
    {
        close(nHandle);
        return -1;
    }
    return nHandle;
}

std::vector<std::string> LabelsOfUnknown(IEComUnknown* pUnknown)
{
    IAsyncSocket* pSocket = nullptr;
    std::vector<std::string> vec;
    if (QV_FAILED(pUnknown->QueryIf(&IID_IAsyncSocket, reinterpret_cast<void**>(&pSocket))))
    {
        return vec;
    }
    unsigned uCount = 0;
    const char* const* ppszLabels = pSocket->GetSocketType(&uCount);
    for (unsigned u = 0; ppszLabels != nullptr && u < uCount; ++u)
    {
        vec.push_back(ppszLabels[u]);
    }
    pSocket->ReleaseIfRef();
    return vec;
}

int HandleOf(IEComUnknown* pUnknown)
{
    IAsyncSocket* pSocket = nullptr;
    int nHandle = -1;
    if (QV_SUCCEEDED(pUnknown->QueryIf(&IID_IAsyncSocket, reinterpret_cast<void**>(&pSocket))))
    {
        pSocket->GetHandle(&nHandle);
        pSocket->ReleaseIfRef();
    }
    return nHandle;
}

bool Readable(int nHandle)
{
    pollfd stPoll = {nHandle, POLLIN, 0};
    return poll(&stPoll, 1, 0) == 1;
}

// Whether the peer ended the connection (end of stream or reset); the servicing thread runs
// meanwhile, since the socket goes away in its release steps there.
bool PeerEnded(IEComUnknown* pThread, int nHandle)
{
    if (!AsyncSocketTest::PumpUntil(pThread, [&] { return Readable(nHandle); }))
    {
        return false;
    }
    char c = 0;
    return recv(nHandle, &c, 1, 0) <= 0;
}
}  // namespace

class CAsyncTcpServerSocketTest : public AsyncSocketTest
{
protected:
    // Tests that drive time themselves install the clock before the thread is made.
    virtual bool UsesTestClock() const { return false; }

    void SetUp() override
    {
        AsyncSocketTest::SetUp();
        if (UsesTestClock())
        {
            m_pClock = new CTestClock(1000);
        }
        m_pThread = NewPumpedThread();
        const char* apszLabels[] = {"SIP", "TCP, m=server"};
        ASSERT_EQ(resS_OK, CAsyncSocketFactory::CreateAsyncSocket(m_pThread, apszLabels, 2, &m_pSocket));
        ASSERT_EQ(resS_OK, m_pSocket->QueryIf(&IID_IAsyncServerSocket, reinterpret_cast<void**>(&m_pServer)));
        m_pSocket->SetOpaque(&m_nOpaque);
        m_pSocket->SetAsyncSocketMgr(&m_mgr);
        m_pServer->SetAsyncServerSocketMgr(&m_mgr);
    }

    void TearDown() override
    {
        for (int nClient : m_vecClients)
        {
            close(nClient);
        }
        m_mgr.ReleaseAccepted();
        m_pServer->ReleaseIfRef();
        ReleaseOnPumped(m_pSocket, m_pThread);
        Pump(m_pThread, 8);
        m_pThread->ReleaseIfRef();
        AsyncSocketTest::TearDown();
        delete m_pClock;
        m_pClock = nullptr;
    }

    // Binds to 127.0.0.1 and listens; returns the port.
    uint16_t Listen()
    {
        const CSocketAddr local("127.0.0.1", 0);
        EXPECT_EQ(resS_OK, m_pServer->BindA(&local));
        EXPECT_TRUE(PumpUntilCount(EAsyncEvent::eServerBound, 1));
        EXPECT_EQ(resS_OK, m_pServer->Listen(16));
        return m_mgr.Last(EAsyncEvent::eServerBound).address.GetPort();
    }

    int Client(uint16_t uPort)
    {
        const int nClient = ConnectClient(uPort);
        EXPECT_NE(-1, nClient);
        m_vecClients.push_back(nClient);
        return nClient;
    }

    // One client accepted through the manager; returns the accepted socket (held by the manager).
    IAsyncIoSocket* AcceptOne(uint16_t uPort)
    {
        const unsigned uAccepted = m_mgr.Count(EAsyncEvent::eConnectionAccepted);
        Client(uPort);
        EXPECT_TRUE(
            PumpUntilCount(EAsyncEvent::eConnectionRequested, m_mgr.Count(EAsyncEvent::eConnectionRequested) + 1));
        EXPECT_EQ(resS_OK, m_pServer->AcceptA(nullptr));
        EXPECT_TRUE(PumpUntilCount(EAsyncEvent::eConnectionAccepted, uAccepted + 1));
        return m_mgr.Last(EAsyncEvent::eConnectionAccepted).pAccepted;
    }

    bool PumpUntilCount(EAsyncEvent eKind, unsigned uCount)
    {
        return PumpUntil(m_pThread, [&] { return m_mgr.Count(eKind) >= uCount; });
    }

    int m_nOpaque = 0;
    CTestClock* m_pClock = nullptr;
    IEComUnknown* m_pThread = nullptr;
    IAsyncSocket* m_pSocket = nullptr;
    IAsyncServerSocket* m_pServer = nullptr;
    CRecordingMgr m_mgr;
    std::vector<int> m_vecClients;
};

TEST_F(CAsyncTcpServerSocketTest, BindToAnyThenListen)
{
    EXPECT_EQ(resFE_INVALID_STATE, m_pServer->Listen(8)) << "no socket before the bind";
    ASSERT_EQ(resS_OK, m_pServer->BindA(nullptr));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eServerBound, 1));
    const SAsyncEvent stBound = m_mgr.Last(EAsyncEvent::eServerBound);
    EXPECT_EQ(&m_nOpaque, stBound.pvOpaque);
    EXPECT_EQ(CString("0.0.0.0"), stBound.address.GetAddress(false));
    EXPECT_NE(0, stBound.address.GetPort());
    EXPECT_EQ(stBound.address.GetPort(), LocalPortOf(HandleOf(m_pSocket)));
    ISocket::ESocketType eType = ISocket::eDATAGRAM;
    EXPECT_EQ(resS_OK, m_pSocket->GetSocketType(&eType));
    EXPECT_EQ(ISocket::eSTREAM, eType);

    EXPECT_EQ(resS_OK, m_pServer->Listen(8));
    const int nClient = Client(stBound.address.GetPort());
    EXPECT_NE(-1, nClient);
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eConnectionRequested, 1));
}

TEST_F(CAsyncTcpServerSocketTest, OneRequestPerArmingAndAcceptWithNothingWaitingIsSilent)
{
    const uint16_t uPort = Listen();
    Client(uPort);
    Client(uPort);
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eConnectionRequested, 1));
    Pump(m_pThread, 5);
    EXPECT_EQ(1u, m_mgr.Count(EAsyncEvent::eConnectionRequested)) << "off until the manager accepts";

    ASSERT_EQ(resS_OK, m_pServer->AcceptA(nullptr));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eConnectionAccepted, 1));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eConnectionRequested, 2)) << "the second client is still waiting";
    ASSERT_EQ(resS_OK, m_pServer->AcceptA(nullptr));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eConnectionAccepted, 2));

    // Nothing waiting: no report at all, and the socket keeps listening.
    ASSERT_EQ(resS_OK, m_pServer->AcceptA(nullptr));
    Pump(m_pThread, 5);
    EXPECT_EQ(0u, m_mgr.Count(EAsyncEvent::eConnectionFailed));
    EXPECT_EQ(2u, m_mgr.Count(EAsyncEvent::eConnectionRequested));
    Client(uPort);
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eConnectionRequested, 3));
}

TEST_F(CAsyncTcpServerSocketTest, AcceptedSocketIsConnectedCarriesTheLabelsAndReportsData)
{
    const uint16_t uPort = Listen();
    IAsyncIoSocket* pAccepted = AcceptOne(uPort);
    ASSERT_NE(nullptr, pAccepted);
    EXPECT_EQ((std::vector<std::string>{"SIP", "TCP, m=accepted"}), LabelsOfUnknown(pAccepted));

    IAsyncClientSocket* pClient = nullptr;
    EXPECT_EQ(resFE_TARVOFW_ECOM_NO_INTERFACE,
              pAccepted->QueryIf(&IID_IAsyncClientSocket, reinterpret_cast<void**>(&pClient)));
    IAsyncSocket* pSocket = nullptr;
    ASSERT_EQ(resS_OK, pAccepted->QueryIf(&IID_IAsyncSocket, reinterpret_cast<void**>(&pSocket)));
    EXPECT_EQ(CAsyncTcpSocket::eConnected, static_cast<CAsyncTcpSocket*>(pSocket)->GetState());
    EXPECT_TRUE(CAsyncSocketFactory::IsAsyncSocketInList(pSocket)) << "made through the factory";
    CSocketAddr peerAddress;
    ASSERT_EQ(resS_OK, pAccepted->GetPeerAddress(&peerAddress));
    EXPECT_EQ(LocalPortOf(m_vecClients.back()), peerAddress.GetPort());

    CRecordingMgr ioMgr;
    ASSERT_EQ(resS_OK, pAccepted->SetAsyncIoSocketMgr(&ioMgr));
    ASSERT_EQ(5, send(m_vecClients.back(), "hello", 5, 0));
    ASSERT_TRUE(PumpUntil(m_pThread, [&] { return ioMgr.Count(EAsyncEvent::eReadyToRecv) == 1; }));
    unsigned char auBuffer[16];
    unsigned uReceived = 0;
    ASSERT_EQ(resS_OK, pAccepted->Recv(auBuffer, sizeof(auBuffer), &uReceived));
    EXPECT_EQ("hello", std::string(reinterpret_cast<char*>(auBuffer), uReceived));

    // Closing the listening socket leaves the connection alone.
    ASSERT_EQ(resS_OK, m_pSocket->CloseA(ISocket::eCLOSE_GRACEFUL));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eClosed, 1));
    unsigned uSent = 0;
    ASSERT_EQ(resS_OK, pAccepted->Send(reinterpret_cast<const unsigned char*>("still"), 5, &uSent));
    EXPECT_EQ(5u, uSent);
    char acReply[8] = {};
    ASSERT_EQ(5, recv(m_vecClients.back(), acReply, sizeof(acReply), 0));

    // After its own close it is a client socket again.
    ASSERT_EQ(resS_OK, pSocket->CloseA(ISocket::eCLOSE_GRACEFUL));
    ASSERT_TRUE(PumpUntil(
        m_pThread, [&] { return static_cast<CAsyncTcpSocket*>(pSocket)->GetState() == CAsyncTcpSocket::eClosed; }));
    ASSERT_EQ(resS_OK, pAccepted->QueryIf(&IID_IAsyncClientSocket, reinterpret_cast<void**>(&pClient)));
    pClient->ReleaseIfRef();
    pSocket->ReleaseIfRef();
}

TEST_F(CAsyncTcpServerSocketTest, AcceptedSocketNotKeptByTheManagerGoesAway)
{
    m_mgr.m_bKeepAccepted = false;
    const uint16_t uPort = Listen();
    AcceptOne(uPort);
    EXPECT_TRUE(PeerEnded(m_pThread, m_vecClients.back())) << "the connection went with the socket";
    CList<IAsyncSocket*> list;
    ASSERT_EQ(resS_OK, CAsyncSocketFactory::GetSocketList(&list));
    EXPECT_EQ(1u, list.GetSize()) << "only the listening socket is left";
    for (unsigned u = 0; u < list.GetSize(); ++u)
    {
        (*list.GetAt(u))->ReleaseIfRef();
    }
}

struct SInheritCase
{
    const char* pszName;
    bool bHolderTos;     // TOS through the accepted-options set
    bool bListeningTos;  // TOS on the listening socket (before its bind)
    int nExpectedTos;
};

class CAsyncTcpServerSocketInheritTest : public CAsyncTcpServerSocketTest,
                                         public ::testing::WithParamInterface<SInheritCase>
{};

TEST_P(CAsyncTcpServerSocketInheritTest, AcceptedSocketsGetTheOptionsSetForThem)
{
    const SInheritCase& rst = GetParam();
    IAsyncSocketTcpOptions* pTcp = nullptr;
    IAsyncSocketQualityOfServiceOptions* pQos = nullptr;
    IAsyncSocketBufferSizeOptions* pBuffers = nullptr;
    ASSERT_EQ(resS_OK, m_pServer->QueryAcceptedOptionsIf(&IID_IAsyncSocketTcpOptions, reinterpret_cast<void**>(&pTcp)));
    ASSERT_EQ(resS_OK, m_pServer->QueryAcceptedOptionsIf(&IID_IAsyncSocketQualityOfServiceOptions,
                                                         reinterpret_cast<void**>(&pQos)));
    ASSERT_EQ(resS_OK, m_pServer->QueryAcceptedOptionsIf(&IID_IAsyncSocketBufferSizeOptions,
                                                         reinterpret_cast<void**>(&pBuffers)));
    pTcp->SetNagle(false);
    pTcp->SetKeepAlive(true);
    pBuffers->SetReceiveBufferSize(24576);
    if (rst.bHolderTos)
    {
        pQos->SetTos(0x68);
    }
    if (rst.bListeningTos)
    {
        IAsyncSocketQualityOfServiceOptions* pOwn = nullptr;
        ASSERT_EQ(resS_OK,
                  m_pSocket->QueryIf(&IID_IAsyncSocketQualityOfServiceOptions, reinterpret_cast<void**>(&pOwn)));
        pOwn->SetTos(0x20);
        pOwn->ReleaseIfRef();
    }
    pBuffers->ReleaseIfRef();
    pQos->ReleaseIfRef();
    pTcp->ReleaseIfRef();

    const uint16_t uPort = Listen();
    for (int i = 0; i < 2; ++i)
    {
        IAsyncIoSocket* pAccepted = AcceptOne(uPort);
        ASSERT_NE(nullptr, pAccepted);
        const int nHandle = HandleOf(pAccepted);
        EXPECT_EQ(1, ReadIntOption(nHandle, IPPROTO_TCP, TCP_NODELAY));
        EXPECT_EQ(1, ReadIntOption(nHandle, SOL_SOCKET, SO_KEEPALIVE));
        EXPECT_EQ(2 * 24576, ReadIntOption(nHandle, SOL_SOCKET, SO_RCVBUF));
        EXPECT_EQ(rst.nExpectedTos, ReadIntOption(nHandle, IPPROTO_IP, IP_TOS));
        EXPECT_NE(0, fcntl(nHandle, F_GETFL) & O_NONBLOCK);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, CAsyncTcpServerSocketInheritTest,
                         ::testing::Values(SInheritCase{"holder", true, false, 0x68},
                                           SInheritCase{"listening", false, true, 0x20},
                                           // The set's options come after what the listening socket gives.
                                           SInheritCase{"both", true, true, 0x68},
                                           SInheritCase{"none", false, false, 0}),
                         [](const ::testing::TestParamInfo<SInheritCase>& rInfo) { return rInfo.param.pszName; });

namespace
{
// Answers the accepted labels with a socket that cannot take a TCP connection.
class CUnwrappableCreationMgr : public IAsyncSocketFactoryCreationMgr
{
public:
    QvResult EvCreationRequested(IEComUnknown* pServicingThread, const char* const* ppszType, unsigned int uSize,
                                 IAsyncSocket** ppSocket) override
    {
        if (strcmp(ppszType[uSize - 1], "TCP, m=accepted") != 0)
        {
            return eNOT_HANDLED;
        }
        const char* apszInner[] = {"UDP"};
        return QV_SUCCEEDED(CAsyncSocketFactory::CreateAsyncSocket(pServicingThread, apszInner, 1, ppSocket))
                   ? eCREATED
                   : resFE_FAIL;
    }
};
}  // namespace

TEST_F(CAsyncTcpServerSocketTest, ConnectionThatCannotBeWrappedIsClosedAndReportedFailed)
{
    CUnwrappableCreationMgr creationMgr;
    CAsyncSocketFactory::RegisterCreationMgr(&creationMgr);
    const uint16_t uPort = Listen();
    const int nClient = Client(uPort);
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eConnectionRequested, 1));
    ASSERT_EQ(resS_OK, m_pServer->AcceptA(nullptr));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eConnectionFailed, 1));
    EXPECT_EQ(resFE_TARVOFW_ECOM_NO_INTERFACE, m_mgr.Last(EAsyncEvent::eConnectionFailed).res);
    EXPECT_EQ(0u, m_mgr.Count(EAsyncEvent::eConnectionAccepted));
    EXPECT_TRUE(PeerEnded(m_pThread, nClient)) << "closed, never leaked";

    // Still listening.
    Client(uPort);
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eConnectionRequested, 2));
    CAsyncSocketFactory::UnregisterCreationMgr(&creationMgr);
}

// The process's descriptors used up: a lowered limit, then /dev/null opened until it is reached.
// Everything is given back by the destructor.
class CDescriptorExhaustion
{
public:
    CDescriptorExhaustion()
    {
        getrlimit(RLIMIT_NOFILE, &m_stSaved);
        rlimit stLow = m_stSaved;
        stLow.rlim_cur = static_cast<rlim_t>(HighestOpenDescriptor() + 32);
        if (stLow.rlim_cur > m_stSaved.rlim_cur || setrlimit(RLIMIT_NOFILE, &stLow) != 0)
        {
            return;
        }
        m_bLowered = true;
        for (;;)
        {
            const int nHandle = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (nHandle < 0)
            {
                m_bExhausted = errno == EMFILE;
                break;
            }
            m_vecHandles.push_back(nHandle);
        }
    }
    ~CDescriptorExhaustion()
    {
        Free();
        if (m_bLowered)
        {
            setrlimit(RLIMIT_NOFILE, &m_stSaved);
        }
    }
    CDescriptorExhaustion(const CDescriptorExhaustion&) = delete;
    CDescriptorExhaustion& operator=(const CDescriptorExhaustion&) = delete;

    bool IsExhausted() const { return m_bExhausted; }
    void Free()
    {
        for (int nHandle : m_vecHandles)
        {
            close(nHandle);
        }
        m_vecHandles.clear();
    }

private:
    static int HighestOpenDescriptor()
    {
        int nHighest = 2;
        DIR* pDir = opendir("/proc/self/fd");
        if (pDir == nullptr)
        {
            return 1024;
        }
        while (const dirent* pEntry = readdir(pDir))
        {
            nHighest = std::max(nHighest, atoi(pEntry->d_name));
        }
        closedir(pDir);
        return nHighest;
    }

    rlimit m_stSaved = {};
    bool m_bLowered = false;
    bool m_bExhausted = false;
    std::vector<int> m_vecHandles;
};

class CAsyncTcpServerSocketClockTest : public CAsyncTcpServerSocketTest
{
protected:
    bool UsesTestClock() const override { return true; }
};

TEST_F(CAsyncTcpServerSocketClockTest, OutOfDescriptorsPausesWithAGrowingBackOffAndRecovers)
{
    const uint16_t uPort = Listen();
    // The sanitizers' type check opens a pipe the first time a call meets an object's type: every
    // kind of call the exhausted listener makes is made once while descriptors remain, an accept
    // the end of a pause and the socket object a failed accept gives back.
    AcceptOne(uPort);
    (new CTcpSocket())->Release();
    CEventDriven* pEventDriven = dynamic_cast<CEventDriven*>(m_pServer);
    ASSERT_NE(nullptr, pEventDriven);
    ASSERT_EQ(resS_OK, pEventDriven->StartTimer(CAsyncTcpServerSocket::ms_uACCEPT_PAUSE_TIMER, 1, nullptr,
                                                ITimerService::ePERIODICITY_ONCE));
    m_pClock->AdvanceMs(1);
    Pump(m_pThread, 5);
    const unsigned uRequestsBefore = m_mgr.Count(EAsyncEvent::eConnectionRequested);

    // Every request is answered at once, as a server would.
    m_mgr.m_fnHook = [&](const SAsyncEvent& rst) {
        if (rst.eKind == EAsyncEvent::eConnectionRequested)
        {
            m_pServer->AcceptA(nullptr);
        }
    };
    Client(uPort);
    auto pExhaustion = std::make_unique<CDescriptorExhaustion>();
    ASSERT_TRUE(pExhaustion->IsExhausted());
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eConnectionFailed, 1));
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_NOBUFS, m_mgr.Last(EAsyncEvent::eConnectionFailed).res);
    // While the clock stands, the listener is not watched: no request, no failure, no spinning.
    Pump(m_pThread, 200);
    EXPECT_EQ(1u, m_mgr.Count(EAsyncEvent::eConnectionFailed));
    EXPECT_EQ(uRequestsBefore + 1, m_mgr.Count(EAsyncEvent::eConnectionRequested));

    unsigned uFailures = 1;
    for (uint64_t uPauseMs : {100u, 200u, 400u, 800u, 1000u, 1000u})
    {
        m_pClock->AdvanceMs(uPauseMs - 1);
        Pump(m_pThread, 20);
        EXPECT_EQ(uFailures, m_mgr.Count(EAsyncEvent::eConnectionFailed)) << "before the end of " << uPauseMs << " ms";
        m_pClock->AdvanceMs(1);
        ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eConnectionFailed, ++uFailures)) << "after " << uPauseMs << " ms";
        Pump(m_pThread, 20);
        EXPECT_EQ(uFailures, m_mgr.Count(EAsyncEvent::eConnectionFailed)) << "one report per pause";
    }

    pExhaustion->Free();
    m_pClock->AdvanceMs(1000);
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eConnectionAccepted, 2)) << "within the longest pause";
    pExhaustion.reset();
    // Accepting works again: the next client comes in without any pause.
    Client(uPort);
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eConnectionAccepted, 3));
    EXPECT_EQ(uFailures, m_mgr.Count(EAsyncEvent::eConnectionFailed));
}

TEST_F(AsyncSocketTest, HandOverRefusedWhileAClientManagerIsSet)
{
    IEComUnknown* pThread = NewPumpedThread();
    IPrivateAsyncTcpSocket* pPrivate = nullptr;
    ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CAsyncTcpSocket, nullptr, &IID_IPrivateAsyncTcpSocket,
                                          reinterpret_cast<void**>(&pPrivate)));
    IAsyncClientSocket* pClient = nullptr;
    ASSERT_EQ(resS_OK, pPrivate->QueryIf(&IID_IAsyncClientSocket, reinterpret_cast<void**>(&pClient)));
    IAsyncSocket* pSocket = nullptr;
    ASSERT_EQ(resS_OK, pPrivate->QueryIf(&IID_IAsyncSocket, reinterpret_cast<void**>(&pSocket)));
    ASSERT_EQ(resS_OK, pSocket->Activate(pThread));
    CRecordingMgr mgr;
    pClient->SetAsyncClientSocketMgr(&mgr);

    CTcpSocket* pConnection = new CTcpSocket();
    ASSERT_EQ(resS_OK, pConnection->Create(CSocketAddr::eINET));
    EXPECT_EQ(resFE_INVALID_STATE, pPrivate->SetTcpSocket(pConnection));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pPrivate->SetTcpSocket(nullptr));
    pConnection->Release();

    pClient->ReleaseIfRef();
    pPrivate->ReleaseIfRef();
    ReleaseOnPumped(pSocket, pThread);
    pThread->ReleaseIfRef();
}

// A listening socket in a thread of its own, clients arriving all at once.
TEST_F(AsyncSocketTest, HundredConcurrentClientsAreAllAccepted)
{
    IEComUnknown* pThread = NewOwnThread("listener");
    IEComUnknown* pOther = NewOwnThread("connections");
    IAsyncSocket* pSocket = nullptr;
    const char* apszLabels[] = {"SIP", "TCP, m=server"};
    ASSERT_EQ(resS_OK, CAsyncSocketFactory::CreateAsyncSocket(pThread, apszLabels, 2, &pSocket));
    IAsyncServerSocket* pServer = nullptr;
    ASSERT_EQ(resS_OK, pSocket->QueryIf(&IID_IAsyncServerSocket, reinterpret_cast<void**>(&pServer)));
    CRecordingMgr mgr;
    // Every request is answered at once, the connections going to the other thread.
    mgr.m_fnHook = [&](const SAsyncEvent& rst) {
        if (rst.eKind == EAsyncEvent::eConnectionRequested)
        {
            pServer->AcceptA(pOther);
        }
    };
    ASSERT_EQ(resS_OK, pServer->SetAsyncServerSocketMgr(&mgr));
    const CSocketAddr local("127.0.0.1", 0);
    ASSERT_EQ(resS_OK, pServer->BindA(&local));
    ASSERT_TRUE(mgr.WaitFor(EAsyncEvent::eServerBound));
    ASSERT_EQ(resS_OK, pServer->Listen(128));
    const uint16_t uPort = mgr.Last(EAsyncEvent::eServerBound).address.GetPort();

    constexpr unsigned uCLIENTS = 100;
    std::vector<int> vecClients;
    std::set<uint16_t> setClientPorts;
    for (unsigned u = 0; u < uCLIENTS; ++u)
    {
        const int nClient = ConnectClient(uPort);
        ASSERT_NE(-1, nClient);
        vecClients.push_back(nClient);
        setClientPorts.insert(LocalPortOf(nClient));
    }
    ASSERT_TRUE(mgr.WaitFor(EAsyncEvent::eConnectionAccepted, uCLIENTS));
    EXPECT_EQ(0u, mgr.Count(EAsyncEvent::eConnectionFailed));

    std::set<uint16_t> setAcceptedPeers;
    for (IAsyncIoSocket* pAccepted : mgr.Accepted())
    {
        CSocketAddr peer;
        ASSERT_EQ(resS_OK, pAccepted->GetPeerAddress(&peer));
        setAcceptedPeers.insert(peer.GetPort());
        EXPECT_EQ((std::vector<std::string>{"SIP", "TCP, m=accepted"}), LabelsOfUnknown(pAccepted));
    }
    EXPECT_EQ(setClientPorts, setAcceptedPeers);

    // They run on the thread given to AcceptA.
    IAsyncSocket* pFirst = nullptr;
    ASSERT_EQ(resS_OK, mgr.Accepted().front()->QueryIf(&IID_IAsyncSocket, reinterpret_cast<void**>(&pFirst)));
    IEComUnknown* pFirstThread = nullptr;
    ASSERT_EQ(resS_OK, pFirst->GetServicingThreadIEcomUnknown(&pFirstThread));
    EXPECT_TRUE(IsEqualECom(pFirstThread, pOther));
    pFirstThread->ReleaseIfRef();
    pFirst->ReleaseIfRef();

    for (int nClient : vecClients)
    {
        close(nClient);
    }
    mgr.m_fnHook = nullptr;
    mgr.ReleaseAccepted();
    pServer->ReleaseIfRef();
    pSocket->ReleaseIfRef();
    pOther->ReleaseIfRef();
    pThread->ReleaseIfRef();
}
