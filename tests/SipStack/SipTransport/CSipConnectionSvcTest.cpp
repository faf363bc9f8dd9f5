// Connection reuse and limits of the transport, on the test clock: least recently used
// connections go first when there are too many, idle ones beyond the minimum go after the idle
// time, persistent ones stay; bad peers and refused connections.
#include "Framework/Kernel/CTestClock.h"
#include "TransportMgrTestSupport.h"
#include "support/RestoreOnExit.h"
#include "support/TimerRefusingThread.h"

namespace
{
// Sends an OPTIONS on a client of the test and waits for the answer.
}  // namespace

class ConnectionLimitsTest : public TransportMgrTest
{
protected:
    // The client asks and the echo observer answers: activity on that connection.
    void Exchange(int nFd, const std::string& rCallId)
    {
        WriteAll(nFd, Options(rCallId, LocalPortOf(nFd)));
        std::string strAnswer;
        EXPECT_TRUE(PumpUntil([&] {
            strAnswer += ReadAvailable(nFd);
            return strAnswer.find("\r\n\r\n") != std::string::npos;
        })) << rCallId;
        EXPECT_EQ(0u, strAnswer.find("SIP/2.0 200")) << strAnswer;
    }

    int Accepted(uint16_t uPort)
    {
        const size_t uBefore = m_second.m_vecEstablished.size();
        const int nFd = ConnectClient(uPort);
        EXPECT_TRUE(PumpUntil([&] { return m_second.m_vecEstablished.size() > uBefore; }));
        return nFd;
    }

    void StartEcho()
    {
        ASSERT_EQ(resS_OK, m_pMgr->Initialize());
        m_second.m_pEchoMgr = m_pMgr;
        m_pMgr->AddObserverA(&m_second, ISipTransportObserver::eNORMAL_PRIORITY);
    }
};

TEST_F(ConnectionLimitsTest, ParametersAreCheckedAsAWhole)
{
    struct SCase
    {
        unsigned uMin, uMax, uIdleSec;
        QvResult res;
    } const astCases[] = {
        {2, 3, 1, resS_OK},
        {10, 5, 300, resFF_SIPTRANSPORT_INIT_PARAMETERS},
        {10, 20, 0, resFF_SIPTRANSPORT_INIT_PARAMETERS},
        {10, 10, 300, resS_OK},
        // Would overflow the millisecond value.
        {1, 2, 5000000, resFF_SIPTRANSPORT_INIT_PARAMETERS},
    };
    for (const SCase& c : astCases)
    {
        ASSERT_EQ(resS_OK, CSipConnectionSvc::InitializeCSipConnectionSvc());
        EXPECT_EQ(c.res, CSipConnectionSvc::SetConnectionParameters(c.uMin, c.uMax, c.uIdleSec))
            << c.uMin << "," << c.uMax << "," << c.uIdleSec;
        const bool bOk = c.res == resS_OK;
        EXPECT_EQ(bOk ? c.uMin : 5u, CSipConnectionSvc::ms_uMinConnections);
        EXPECT_EQ(bOk ? c.uMax : 50u, CSipConnectionSvc::ms_uMaxConnections);
        EXPECT_EQ(bOk ? c.uIdleSec * 1000u : 32000u, CSipConnectionSvc::ms_uMaxIdleTimeMs);
    }
}

TEST_F(ConnectionLimitsTest, LeastRecentlyUsedGoesFirstIdleOnesAfterTheLimitPersistentOnesStay)
{
    CTestClock clock(1000);
    ASSERT_TRUE(clock.IsInstalled());
    ASSERT_EQ(resS_OK, CSipConnectionSvc::SetConnectionParameters(2, 3, 1));
    ASSERT_NO_FATAL_FAILURE(StartEcho());
    const uint16_t uPort = Listen(eTCP);
    ASSERT_NE(0u, uPort);

    const int c1 = Accepted(uPort);
    const int c2 = Accepted(uPort);
    const int c3 = Accepted(uPort);
    // Activity in order: c1 becomes the least recently used.
    Exchange(c1, "a1");
    Exchange(c2, "a2");
    Exchange(c3, "a3");
    Pump(5);
    EXPECT_FALSE(SeesEof(c1));

    const int c4 = Accepted(uPort);
    EXPECT_TRUE(PumpUntil([&] { return SeesEof(c1); })) << "over the maximum: the least recently used goes";
    Pump(5);
    EXPECT_FALSE(SeesEof(c2));
    EXPECT_FALSE(SeesEof(c3));
    EXPECT_FALSE(SeesEof(c4));

    // A persistent connection to a peer of the test.
    const int nListen = socket(AF_INET, SOCK_STREAM, 0);
    m_vecFds.push_back(nListen);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(nListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(nListen, 4);
    const uint16_t uPeerPort = LocalPortOf(nListen);
    CRecordingUser user;
    m_pMgr->ConnectA(CSocketAddr("127.0.0.1", 0), CSocketAddr("127.0.0.1", uPeerPort), eTCP, CString(), &user, Id(1),
                     0);
    ASSERT_TRUE(PumpUntil([&] { return !user.m_vecResults.empty(); }));
    EXPECT_EQ(static_cast<int>(resS_SIPTRANSPORT_CONNECTING), user.m_vecResults[0].second);
    ASSERT_TRUE(PumpUntil([&] {
        return std::any_of(m_second.m_vecEstablished.begin(), m_second.m_vecEstablished.end(),
                           [&](const CSocketAddr& r) { return r.GetPort() == uPeerPort; });
    }));
    const int nPersistent = accept(nListen, nullptr, nullptr);
    m_vecFds.push_back(nPersistent);

    // c4 is now the oldest managed connection above the minimum: idle for exactly the limit it
    // stays, one millisecond more and it goes.
    clock.AdvanceMs(1000);
    Pump(10);
    EXPECT_FALSE(SeesEof(c4));
    clock.AdvanceMs(1);
    EXPECT_TRUE(PumpUntil([&] { return SeesEof(c4); })) << "idle beyond the minimum";
    // At the minimum nothing else goes, however long the idle time; nor does the persistent one.
    clock.AdvanceMs(60000);
    Pump(20);
    EXPECT_FALSE(SeesEof(c2));
    EXPECT_FALSE(SeesEof(c3));
    EXPECT_FALSE(SeesEof(nPersistent));
    ShutdownAndRelease();
}

// The idle timer could not start when the oldest connection became the one to watch: the next
// change of the list starts it, and the idle connection still goes.
TEST_F(ConnectionLimitsTest, AnIdleTimerThatCouldNotStartIsStartedAtTheNextChange)
{
    CTestClock clock(1000);
    ASSERT_TRUE(clock.IsInstalled());
    ASSERT_EQ(resS_OK, CSipConnectionSvc::SetConnectionParameters(1, 3, 1));
    auto* pThread = new test_support::CTimerRefusingThread(g_pTransportThread);  // created holding one reference
    const CSharedPtr<IActivationService> spThread = AdoptShared(static_cast<IActivationService*>(pThread));
    const test_support::CRestoreOnExit<IEComUnknown*> restoreTransportThread(g_pTransportThread, spThread.Get());
    ASSERT_NO_FATAL_FAILURE(StartEcho());
    const uint16_t uPort = Listen(eTCP);
    ASSERT_NE(0u, uPort);

    pThread->m_bRefuse = true;
    const int c1 = Accepted(uPort);
    const int c2 = Accepted(uPort);
    Exchange(c1, "b1");  // c2 is now the oldest, beyond the minimum: its idle timer is refused
    pThread->m_bRefuse = false;
    EXPECT_NE(0u, pThread->m_uRefused);
    Exchange(c1, "b2");
    Pump(5);
    EXPECT_FALSE(SeesEof(c2)) << "not before its idle time";
    clock.AdvanceMs(1001);
    EXPECT_TRUE(PumpUntil([&] { return SeesEof(c2); })) << "idle beyond the minimum";
    EXPECT_FALSE(SeesEof(c1));

    ShutdownAndRelease();
}

TEST_F(ConnectionLimitsTest, GarbageOnOneConnectionClosesItWhileOthersGoOn)
{
    ASSERT_NO_FATAL_FAILURE(StartEcho());
    const uint16_t uPort = Listen(eTCP);
    ASSERT_NE(0u, uPort);
    const int nGood = Accepted(uPort);
    const int nBad = Accepted(uPort);
    WriteAll(nBad, std::string("\x16\x03\x01\x02\x00 not a SIP message at all\r\nContent-Length: x\r\n\r\n", 51));
    EXPECT_TRUE(PumpUntil([&] { return SeesEof(nBad); }));
    Exchange(nGood, "still-here");
    EXPECT_FALSE(SeesEof(nGood));
}

TEST_F(ConnectionLimitsTest, RefusedConnectionGivesOneResultAndATransportError)
{
    ASSERT_NO_FATAL_FAILURE(StartEcho());
    const uint16_t uPort = FreePort(SOCK_STREAM);
    CSipPacket* pPacket = PacketFromText(Options("refused", 5060));
    pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", uPort));
    pPacket->SetTransport(eTCP);
    pPacket->SetNewConnectionAllowed(true);
    CRecordingUser user;
    m_pMgr->SendA(*pPacket, &user, Id(3));
    pPacket->Release();
    ASSERT_TRUE(PumpUntil([&] { return !m_second.m_vecErrors.empty(); }));
    Pump(10);
    EXPECT_EQ((std::vector<int>{static_cast<int>(resFE_TARVOFW_NET_SOCK_CONNREFUSED)}), m_second.m_vecErrors);
    ASSERT_EQ(1u, user.m_vecResults.size()) << "one result for one send";
    EXPECT_TRUE(QV_FAILED(static_cast<QvResult>(user.m_vecResults[0].second)));
    EXPECT_EQ(1u, m_second.m_vecClosures.size());
}

TEST_F(ConnectionLimitsTest, ListeningOnATakenPortFailsForTheUser)
{
    ASSERT_NO_FATAL_FAILURE(StartEcho());
    for (ESipTransport eTransport : {eTCP, eUDP})
    {
        const int nFd = socket(AF_INET, eTransport == eTCP ? SOCK_STREAM : SOCK_DGRAM, 0);
        m_vecFds.push_back(nFd);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        if (eTransport == eTCP)
        {
            listen(nFd, 1);
        }
        CRecordingUser user;
        EXPECT_EQ(resS_OK, m_pMgr->ListenA(eTransport, CSocketAddr("127.0.0.1", LocalPortOf(nFd)), &user, Id(9)));
        ASSERT_TRUE(PumpUntil([&] { return !user.m_vecResults.empty(); }));
        Pump(5);
        EXPECT_EQ((std::vector<std::pair<void*, int>>{{Id(9), static_cast<int>(resFE_FAIL)}}), user.m_vecResults)
            << CSipTransportTools::ConvertTransportId(eTransport);
    }
}
