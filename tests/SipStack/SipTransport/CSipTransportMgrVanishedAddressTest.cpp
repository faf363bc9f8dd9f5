// A listening socket whose local address is taken off the interface: its stop still reaches the
// transport thread and releases the port. Runs inside a network namespace of its own.
#include "TransportMgrTestSupport.h"
#include "support/OwnNetworkNamespace.h"

namespace
{
bool CanBindUdp(uint16_t uPort)
{
    const int nFd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uPort);
    const bool bBound = bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(nFd);
    return bBound;
}
}  // namespace

TEST_F(TransportMgrTest, StopListeningReleasesThePortOfAVanishedAddress)
{
    if (!test_support::InOwnNetworkNamespace())
    {
        int nStatus = -1;
        std::string strOutput;
        if (!test_support::RunInOwnNetworkNamespace("TransportMgrTest.StopListeningReleasesThePortOfAVanishedAddress",
                                                    nStatus, strOutput))
        {
            GTEST_SKIP() << "no unprivileged network namespace here (unshare -rn)";
        }
        EXPECT_EQ(0, nStatus) << strOutput;
        EXPECT_NE(std::string::npos, strOutput.find("[       OK ]")) << strOutput;
        return;
    }
    ASSERT_EQ(resS_OK, m_pMgr->Initialize());
    const uint16_t uPort = Listen(eUDP);
    ASSERT_NE(0, uPort);
    ASSERT_FALSE(CanBindUdp(uPort));
    ASSERT_EQ(0, RunWhilePumping("ip addr del 127.0.0.1/8 dev lo"));
    Pump(5);

    // The command is posted to the transport thread like any other: the address is no concern.
    CRecordingUser user;
    m_pMgr->StopListeningA(eUDP, CSocketAddr("127.0.0.1", uPort), &user, Id(1));
    EXPECT_TRUE(PumpUntil([&] { return !user.m_vecResults.empty(); }));
    Pump(10);
    EXPECT_EQ(std::vector<int>{0}, user.ResultsFor(Id(1)));

    ASSERT_EQ(0, RunWhilePumping("ip addr add 127.0.0.1/8 dev lo"));
    EXPECT_TRUE(CanBindUdp(uPort)) << "the port is still held";
    // A listen on the same port succeeds again.
    CRecordingUser again;
    EXPECT_EQ(resS_OK, m_pMgr->ListenA(eUDP, CSocketAddr("127.0.0.1", uPort), &again, Id(2)));
    EXPECT_TRUE(PumpUntil([&] { return !again.m_vecResults.empty(); }));
    EXPECT_EQ(std::vector<int>{0}, again.ResultsFor(Id(2)));
}
