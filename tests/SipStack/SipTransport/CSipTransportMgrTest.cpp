// The transport manager's own rules: observer order and the handled flag, commands on a manager
// never initialized, the one shutdown, and the local-port query.
#include "TransportMgrTestSupport.h"

namespace
{
CSipPacket* RequestWithCallId(const char* pszCallId)
{
    return PacketFromText("MESSAGE sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                          "From: <sip:b@127.0.0.1>;tag=1\r\nTo: <sip:a@127.0.0.1>\r\nCall-ID: " +
                          std::string(pszCallId) + "\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n");
}
}  // namespace

TEST_F(TransportMgrTest, EveryObserverSeesEveryPacketInOrderWithTheHandledFlag)
{
    ASSERT_EQ(resS_OK, m_pMgr->Initialize());
    std::vector<std::string> log;
    CRecordingObserver taker(log, "taker");
    CRecordingObserver late(log, "late");
    CRecordingObserver urgent(log, "urgent");
    taker.m_nPacketResult = 0;
    m_pMgr->AddObserverA(&taker, ISipTransportObserver::eNORMAL_PRIORITY);
    m_pMgr->AddObserverA(&late, static_cast<ISipTransportObserver::EInsertObserverPriority>(7));
    m_pMgr->AddObserverA(&urgent, ISipTransportObserver::eHIGH_PRIORITY);
    m_pMgr->AddObserverA(nullptr, ISipTransportObserver::eHIGH_PRIORITY);
    CSipPacket* pPacket = RequestWithCallId("order");
    m_pMgr->ReHandleEvPacketReceivedA(*pPacket);
    Pump(20);
    EXPECT_EQ(std::vector<bool>{false}, urgent.m_vecbAlreadyHandled) << "priority 1 comes first";
    EXPECT_EQ(std::vector<bool>{false}, taker.m_vecbAlreadyHandled);
    EXPECT_EQ(std::vector<bool>{true}, late.m_vecbAlreadyHandled) << "still called after it was taken";

    // One registration of a doubled observer goes, with one notice.
    m_pMgr->AddObserverA(&late, ISipTransportObserver::eNORMAL_PRIORITY);
    m_pMgr->RemoveObserverA(&late);
    m_pMgr->ReHandleEvPacketReceivedA(*pPacket);
    Pump(20);
    EXPECT_EQ((std::vector<std::string>{"late removed"}), log);
    EXPECT_EQ(2u, late.m_vecpPackets.size());
    EXPECT_EQ(2u, taker.m_vecpPackets.size());
    // Only the observers' references are left.
    EXPECT_EQ(urgent.m_vecpPackets.size() + taker.m_vecpPackets.size() + late.m_vecpPackets.size(), pPacket->Release())
        << "the manager dropped its references";
    log.clear();
    ShutdownAndRelease();
    EXPECT_EQ((std::vector<std::string>{"late removed", "taker removed", "urgent removed"}), log) << "last to first";
}

TEST_F(TransportMgrTest, ManagerNeverInitializedRefusesCommandsAndStillShutsDown)
{
    std::vector<std::string> log;
    CRecordingObserver observer(log, "observer");
    m_pMgr->AddObserverA(&observer, ISipTransportObserver::eNORMAL_PRIORITY);
    CRecordingUser user;
    CSipPacket* pPacket = RequestWithCallId("nowhere");
    pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", 5060));
    pPacket->SetTransport(eUDP);
    m_pMgr->SendA(*pPacket, &user, Id(1));
    pPacket->Release();
    const CSocketAddr local("127.0.0.1", 0);
    const CSocketAddr peer("127.0.0.1", 5060);
    m_pMgr->ConnectA(local, peer, eTCP, CString("example.com"), &user, Id(2), 0);
    m_pMgr->DisconnectA(CSocketAddr("127.0.0.1", 5070), peer, eTCP, &user, Id(3), 0);
    EXPECT_EQ(resS_OK, m_pMgr->ListenA(eUDP, local, &user, Id(4)));
    m_pMgr->StopListeningA(eUDP, local, &user, Id(5));
    CSocketAddr query;
    EXPECT_EQ(resFE_FAIL, m_pMgr->GetLocalPortS(query, peer, eUDP, 0));
    Pump(20);
    const int nDown = static_cast<int>(resFE_SIPTRANSPORT_SHUTTING_DOWN);
    const int nFail = static_cast<int>(resFE_FAIL);
    EXPECT_EQ((std::vector<std::pair<void*, int>>{
                  {Id(1), nFail}, {Id(2), nFail}, {Id(3), nFail}, {Id(4), nDown}, {Id(5), nDown}}),
              user.m_vecResults);

    CRecordingUser shutdownUser;
    m_pMgr->ShutdownA(shutdownUser, Id(6));
    m_pMgr->ShutdownA(shutdownUser, Id(7));
    Pump(20);
    EXPECT_EQ((std::vector<std::pair<void*, int>>{{Id(7), nDown}, {Id(6), 0}}), shutdownUser.m_vecResults);
    EXPECT_EQ(std::vector<std::string>{"observer removed"}, log);
    // Added after the shutdown: told at once that it is out.
    m_pMgr->AddObserverA(&observer, ISipTransportObserver::eNORMAL_PRIORITY);
    EXPECT_EQ((std::vector<std::string>{"observer removed", "observer removed"}), log);
    m_pMgr->ReleaseService();
    m_pMgr = nullptr;
    Pump(3);
}

TEST_F(TransportMgrTest, SecondInitializeIsRefused)
{
    ASSERT_EQ(resS_OK, m_pMgr->Initialize());
    EXPECT_EQ(resFF_SIPTRANSPORT_INIT_PARAMETERS, m_pMgr->Initialize());
}

TEST_F(TransportMgrTest, LocalPortOfAConnectionIsFoundAndNothingIsOpenedForAQuery)
{
    ASSERT_EQ(resS_OK, m_pMgr->Initialize());
    m_pMgr->AddObserverA(&m_first, ISipTransportObserver::eNORMAL_PRIORITY);
    const int nListen = socket(AF_INET, SOCK_STREAM, 0);
    m_vecFds.push_back(nListen);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(nListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(nListen, 4);
    const CSocketAddr peer("127.0.0.1", LocalPortOf(nListen));
    CSocketAddr query("127.0.0.1", 0);
    EXPECT_EQ(resFE_FAIL, m_pMgr->GetLocalPortS(query, peer, eTCP, 0));

    CRecordingUser user;
    m_pMgr->ConnectA(CSocketAddr("127.0.0.1", 0), peer, eTCP, CString(), &user, Id(1), 0);
    ASSERT_TRUE(PumpUntil([&] { return !m_first.m_vecEstablished.empty(); }));
    const int nAccepted = accept(nListen, nullptr, nullptr);
    m_vecFds.push_back(nAccepted);
    sockaddr_in remote = {};
    socklen_t uLen = sizeof(remote);
    getpeername(nAccepted, reinterpret_cast<sockaddr*>(&remote), &uLen);

    // From another thread the query waits for the transport thread.
    std::atomic<bool> bDone{false};
    QvResult res = resFE_UNEXPECTED;
    CSocketAddr found("0.0.0.0", 0);
    std::thread caller([&] {
        res = m_pMgr->GetLocalPortS(found, peer, eTCP, 0);
        bDone = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return bDone.load(); }));
    caller.join();
    EXPECT_EQ(resS_OK, res);
    EXPECT_EQ(ntohs(remote.sin_port), found.GetPort());

    // A second ConnectA finds the persistent one; disconnecting closes it.
    m_pMgr->ConnectA(CSocketAddr("127.0.0.1", 0), peer, eTCP, CString(), &user, Id(2), 0);
    m_pMgr->DisconnectA(found, peer, eTCP, &user, Id(3), 0);
    Pump(5);
    EXPECT_EQ((std::vector<std::pair<void*, int>>{{Id(1), static_cast<int>(resS_SIPTRANSPORT_CONNECTING)},
                                                  {Id(2), static_cast<int>(resFE_UNEXPECTED)},
                                                  {Id(3), 0}}),
              user.m_vecResults);
    EXPECT_TRUE(PumpUntil([&] { return SeesEof(nAccepted); }));
}

TEST_F(TransportMgrTest, EverySendIsToldExactlyOnceWhereverItStops)
{
    ASSERT_EQ(resS_OK, m_pMgr->Initialize());
    const uint16_t uPeerPort = FreePort(SOCK_DGRAM);
    struct SCase
    {
        const char* pszCase;
        bool bNewConnection;
        int32_t nMaxSize;
        ESipTransport eTransport;
        const char* pszPeer;
        QvResult res;
    } const astCases[] = {
        {"no connection and none may be opened", false, -1, eTCP, "127.0.0.1", 0x8000000Au},
        {"invalid peer", true, -1, eUDP, "0.0.0.0", resFE_INVALID_ARGUMENT},
        {"larger than its maximum size", true, 10, eUDP, "127.0.0.1", resFE_SIPTRANSPORT_PACKET_TOO_LARGE},
        {"sent", true, -1, eUDP, "127.0.0.1", resS_OK},
    };
    CRecordingUser user;
    for (size_t u = 0; u < sizeof(astCases) / sizeof(astCases[0]); ++u)
    {
        const SCase& c = astCases[u];
        CSipPacket* pPacket = RequestWithCallId(c.pszCase);
        pPacket->SetPeerAddr(CSocketAddr(c.pszPeer, uPeerPort));
        pPacket->SetTransport(c.eTransport);
        pPacket->SetNewConnectionAllowed(c.bNewConnection);
        pPacket->SetMaxSize(c.nMaxSize);
        m_pMgr->SendA(*pPacket, &user, Id(u));
        pPacket->Release();
        Pump(20);
        EXPECT_EQ(std::vector<int>{static_cast<int>(c.res)}, user.ResultsFor(Id(u))) << c.pszCase;
    }
}
