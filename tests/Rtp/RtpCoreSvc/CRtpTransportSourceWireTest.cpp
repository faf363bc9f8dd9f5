// Which outside party a call hears and sends its microphone to, on the wire: the UDP transport in
// a network namespace of the test's own, the call on 192.0.2.1, its peer on 203.0.113.5 (outside
// the ranges of one's own network) or behind NAT, and a stranger on 198.51.100.7 sending a stream
// of one SSRC in sequence to the call's port, as a spray of a predictable port would. All on the
// test clock: each 10 ms tick reads what the loopback delivered before it.
#include <string>
#include <vector>

#include "Rtp/RtpCoreSvc/CRtpTransportSyncUdpSocket.h"
#include "SrtpSessionTools.h"
#include "UdpTestPorts.h"
#include "support/OwnNetworkNamespace.h"

using namespace rtp_test;

namespace
{
const char* const g_pszCALL = "192.0.2.1";
const char* const g_pszPEER = "203.0.113.5";
const char* const g_pszPEER_MOVED = "203.0.113.50";
const char* const g_pszSTRANGER = "198.51.100.7";
const char* const g_pszNAT_MOVED = "198.51.100.20";
// Private addresses a peer behind NAT announces; local here, with nothing sent from them.
const char* const g_pszPRIVATE = "10.1.2.3";
const char* const g_pszPRIVATE_MOVED = "10.9.9.9";

// A veth pair where the kernel has one, else the loopback, carries every address above.
const char* const g_pszNAMESPACE_SETUP =
    "if ip link add v0 type veth peer name v1 2>/dev/null; then ip link set v0 up && ip link set v1 up && D=v0; "
    "else D=lo; fi && for a in 192.0.2.1 203.0.113.5 203.0.113.50 198.51.100.7 198.51.100.20 10.1.2.3 10.9.9.9; "
    "do ip addr add $a/32 dev $D; done";

// The test body runs again in a network namespace of its own: 1 in there, where the body goes
// on; 0 once that run is checked; -1 without a namespace here.
int InOwnNamespace()
{
    if (test_support::InOwnNetworkNamespace())
    {
        return 1;
    }
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    int nStatus = -1;
    std::string strOutput;
    if (!test_support::RunInOwnNetworkNamespace(std::string(pInfo->test_suite_name()) + "." + pInfo->name(), nStatus,
                                                strOutput, g_pszNAMESPACE_SETUP))
    {
        return -1;
    }
    EXPECT_EQ(0, nStatus) << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("[  PASSED  ] 1 test")) << strOutput;
    return 0;
}

#define RUN_IN_OWN_NAMESPACE()                                                                                         \
    switch (InOwnNamespace())                                                                                          \
    {                                                                                                                  \
    case -1: GTEST_SKIP() << "no network namespace of our own here";                                                   \
    case 0: return;                                                                                                    \
    default: break;                                                                                                    \
    }

const uint8_t g_uSTRANGER_FILL = 0xAA;

// One call as the program runs it: the microphone sends a packet every 20 ms from the start, the
// stranger (if any) sends from 0 ms, the peer from its start time; both remote sides count what
// they receive. Times are ms of the call; -1 for never.
struct SScenario
{
    const char* m_pszName;
    bool m_bSrtp;
    const char* m_pszAnnounced;     // the address the peer announces
    const char* m_pszPeerAddress;   // the address it sends from
    bool m_bFromAnnouncedPort;      // on the announced host: from the announced port, else another
    unsigned m_uStrangerPerSecond;  // 0: no stranger
    unsigned m_uStrangerStopMs;     // 0: it goes on
    unsigned m_uPeerStartMs;
    unsigned m_uStrangerStartMs = 0;
    const char* m_pszSignalling = nullptr;  // the host the peer's signalling comes from, when known
    unsigned m_uPauseMs = 0;                // the peer is silent from here (0: never)...
    unsigned m_uResumeMs = 0;               // ...to here
    unsigned m_uMoveMs = 0;                 // its NAT moves it to another port here (0: never)
    unsigned m_uReofferMs = 0;              // the same address is negotiated again here (0: never)
    bool m_bNewSsrcOnMove = false;          // after the move its stream has a new SSRC (a restart)
    unsigned m_uIntrudeMs = 0;              // two packets come from the announced port here (0: never)
    bool m_bReofferMovesPort = false;       // the re-offer announces another port of the same address
    const char* m_pszStrangerAddress = g_pszSTRANGER;
    uint32_t m_uStrangerSsrc = 0x7A5E0001;
    unsigned m_uTrickleFromMs = 0;     // from here the stranger sends...
    unsigned m_uTricklePerSecond = 0;  // ...this many a second
    unsigned m_uIntrudeUntilMs = 0;    // the announced port streams from m_uIntrudeMs to here (0: the two packets)
};

struct SOutcome
{
    int m_nPeerHeardMs = -1;     // the first of the peer's payloads reached the call
    int m_nPeerGotMicMs = -1;    // the first microphone packet reached the peer's sending port
    size_t m_uPeerPayloads = 0;  // of the peer's payloads, heard
    size_t m_uPeerSent = 0;
    size_t m_uStrangerHeard = 0;      // of the stranger's payloads, heard
    size_t m_uStrangerHeardLate = 0;  // of them, heard once the peer was heard
    int m_nStrangerLastMs = -1;       // the stranger's last packet
    unsigned m_uStrangerGot = 0;      // datagrams the call sent to the stranger
    unsigned m_uStrangerGotLate = 0;  // of them, sent once the peer was heard
    unsigned m_uPeerGot = 0;          // microphone packets the peer's sending port received
    unsigned m_uAnnouncedGot = 0;     // those the announced port received, when the peer sends from another
    unsigned m_uMicSent = 0;
    int m_nPeerHeardAgainMs = -1;      // after the pause, the first of the peer's payloads reached the call
    size_t m_uPeerSentLate = 0;        // of the peer's payloads, sent after the pause or the move
    size_t m_uPeerHeardLate = 0;       // of them, heard
    unsigned m_uMicLost = 0;           // microphone packets sent after the move to the port it left
    unsigned m_uAnnouncedGotLate = 0;  // microphone packets the announced port received once the peer was heard
    unsigned m_uPeerGotLate = 0;       // of them, the peer's ports once it was heard
    unsigned m_uStrangerGotBack = 0;   // datagrams the call sent to the stranger once the peer was heard again
    size_t m_uStrangerHeardBack = 0;   // of the stranger's payloads, heard once the peer was heard again
};

class CRtpSourceWireTest : public RtpStackFixture
{
protected:
    // The call's session on its address, facing the announced port.
    void OpenCall(bool bSrtp, const char* pszAnnounced, uint16_t uAnnouncedPort)
    {
        m_pSession = NewSession(&CLSID_CRtpTransportSyncUdpSocket);
        ASSERT_NE(nullptr, m_pSession);
        if (bSrtp)
        {
            ASSERT_EQ(resS_OK, m_pSession->AddService(&CLSID_CRtpSrtp));
            ASSERT_NO_FATAL_FAILURE(KeySession(m_pSession));
        }
        ASSERT_EQ(resS_OK, m_pSession->AddService(&CLSID_CRtcpSession));
        IRtpTransportSyncSocket* pSocket = Socket();
        const CSocketAddr local(g_pszCALL, 0);
        ASSERT_EQ(resS_OK, pSocket->SetLocalAddresses(&local, nullptr, 0));
        CSocketAddr bound;
        ASSERT_EQ(resS_OK, pSocket->GetRtpLocalAddress(&bound));
        m_uCallPort = bound.GetPort();
        pSocket->ReleaseIfRef();
        m_endSystem.m_vecPayloads.clear();
        ASSERT_NO_FATAL_FAILURE(BindEndSystem(m_pSession, m_endSystem));
        ASSERT_NO_FATAL_FAILURE(Announce(pszAnnounced, uAnnouncedPort));
        ASSERT_EQ(resS_OK, m_pSession->Open(IRtpSession::eMODE_SEND_RECEIVE));
    }

    // The remote address as an offer or answer gives it; RTCP on the next port.
    void Announce(const char* pszAddress, uint16_t uPort)
    {
        IRtpTransportSyncSocket* pSocket = Socket();
        const CSocketAddr rtp(pszAddress, uPort);
        ASSERT_EQ(resS_OK, pSocket->SetRemoteAddresses(&rtp, nullptr));
        pSocket->ReleaseIfRef();
    }

    IRtpTransportSyncSocket* Socket()
    {
        IRtpTransportSyncSocket* pSocket = nullptr;
        EXPECT_EQ(resS_OK, m_pSession->QueryIf(&IID_IRtpTransportSyncSocket, reinterpret_cast<void**>(&pSocket)));
        return pSocket;
    }

    // What the signalling told of the peer's host (a direct call, or a proxy's received).
    void SetSignallingHost(const char* pszHost)
    {
        IPrivateRtpSession* pPrivate = nullptr;
        ASSERT_EQ(resS_OK, m_pSession->QueryIf(&IID_IPrivateRtpSession, reinterpret_cast<void**>(&pPrivate)));
        IPrivateRtpTransport* pTransport = pPrivate->GetTransport();
        pPrivate->ReleaseIfRef();
        IRtpTransportSourceCheck* pCheck = nullptr;
        EXPECT_EQ(resS_OK, pTransport->QueryIf(&IID_IRtpTransportSourceCheck, reinterpret_cast<void**>(&pCheck)));
        pTransport->ReleaseIfRef();
        ASSERT_NE(nullptr, pCheck);
        const CSocketAddr host(pszHost, 0);
        pCheck->SetSignallingHost(&host);
        pCheck->ReleaseIfRef();
    }

    CSocketAddr Remote(bool bRtcp)
    {
        IRtpTransportSyncSocket* pSocket = Socket();
        CSocketAddr remote;
        bRtcp ? pSocket->GetRtcpRemoteAddress(&remote) : pSocket->GetRtpRemoteAddress(&remote);
        pSocket->ReleaseIfRef();
        return remote;
    }

    // Payloads heard so far that came from the stranger.
    size_t StrangerPayloads() const
    {
        size_t uCount = 0;
        for (const Bytes& rPayload : m_endSystem.m_vecPayloads)
        {
            uCount += !rPayload.empty() && rPayload[0] == g_uSTRANGER_FILL ? 1 : 0;
        }
        return uCount;
    }

    // Sends this tick's share of a stream of uPerSecond packets from rFrom to the call.
    void SendStranger(const CHeldPort& rFrom, unsigned uMs, unsigned uPerSecond, uint32_t uSsrc)
    {
        const unsigned uCount = (uMs + 10) * uPerSecond / 1000 - uMs * uPerSecond / 1000;
        for (unsigned u = 0; u < uCount; ++u, ++m_uStrangerSeq)
        {
            Bytes packet = MakeRtp(m_uStrangerSeq, 160u * m_uStrangerSeq, uSsrc);
            std::fill(packet.begin() + 12, packet.end(), g_uSTRANGER_FILL);
            ASSERT_TRUE(rFrom.SendTo(m_uCallPort, packet, g_pszCALL));
        }
    }

    SOutcome Run(const SScenario& rScenario, unsigned uCallMs);

    IRtpSession* m_pSession = nullptr;
    CPayloadEndSystem m_endSystem;
    uint16_t m_uCallPort = 0;
    uint16_t m_uStrangerSeq = 0;
};

SOutcome CRtpSourceWireTest::Run(const SScenario& rScenario, unsigned uCallMs)
{
    SOutcome stOutcome;
    CHeldPort announced(0, rScenario.m_pszAnnounced);
    CHeldPort announcedMoved(0, rScenario.m_pszAnnounced);
    CHeldPort other(0, rScenario.m_pszPeerAddress);
    const CHeldPort& rPeer = rScenario.m_bFromAnnouncedPort ? announced : other;
    const CHeldPort moved(0, rScenario.m_pszPeerAddress);
    const CHeldPort stranger(0, rScenario.m_pszStrangerAddress);
    CLibSrtpSender srtp;
    const CLoopbackFence fence;
    EXPECT_TRUE(announced.Held() && other.Held() && moved.Held() && stranger.Held() && srtp.Ready() && fence.Ready());
    m_pSession = nullptr;
    EXPECT_NO_FATAL_FAILURE(OpenCall(rScenario.m_bSrtp, rScenario.m_pszAnnounced, announced.Port()));
    if (m_pSession == nullptr || m_pSession->GetTransportMode() == IRtpSession::eMODE_CLOSED)
    {
        return stOutcome;
    }
    if (rScenario.m_pszSignalling != nullptr)
    {
        EXPECT_NO_FATAL_FAILURE(SetSignallingHost(rScenario.m_pszSignalling));
    }
    uint16_t uPeerSeq = 1000;
    size_t uStrangerHeardEarly = 0;
    size_t uPeerHeardBeforeLate = 0;
    size_t uStrangerHeardBeforeBack = 0;
    const unsigned uLateMs = rScenario.m_uMoveMs != 0 ? rScenario.m_uMoveMs : rScenario.m_uResumeMs;
    for (unsigned uMs = 0; uMs < uCallMs; uMs += 10)
    {
        const bool bPeerHeard = stOutcome.m_nPeerHeardMs >= 0;
        const bool bPeerHeardAgain = stOutcome.m_nPeerHeardAgainMs >= 0;
        const bool bLate = uLateMs != 0 && uMs >= uLateMs;
        const bool bMoved = rScenario.m_uMoveMs != 0 && uMs >= rScenario.m_uMoveMs;
        const bool bPaused = uMs >= rScenario.m_uPauseMs && uMs < rScenario.m_uResumeMs;
        if (uLateMs != 0 && uMs == uLateMs)
        {
            uPeerHeardBeforeLate = m_endSystem.m_vecPayloads.size() - StrangerPayloads();
        }
        if (rScenario.m_uReofferMs != 0 && uMs == rScenario.m_uReofferMs)
        {
            EXPECT_NO_FATAL_FAILURE(Announce(rScenario.m_pszAnnounced,
                                             rScenario.m_bReofferMovesPort ? announcedMoved.Port() : announced.Port()));
        }
        if (uMs % 20 == 0)
        {
            EXPECT_EQ(resS_OK, Send(m_pSession, 8 * uMs));
            ++stOutcome.m_uMicSent;
        }
        if (uMs >= rScenario.m_uStrangerStartMs &&
            (rScenario.m_uStrangerStopMs == 0 || uMs < rScenario.m_uStrangerStopMs))
        {
            const uint16_t uBefore = m_uStrangerSeq;
            const bool bTrickle = rScenario.m_uTrickleFromMs != 0 && uMs >= rScenario.m_uTrickleFromMs;
            SendStranger(stranger, uMs, bTrickle ? rScenario.m_uTricklePerSecond : rScenario.m_uStrangerPerSecond,
                         rScenario.m_uStrangerSsrc);
            stOutcome.m_nStrangerLastMs =
                m_uStrangerSeq != uBefore ? static_cast<int>(uMs) : stOutcome.m_nStrangerLastMs;
        }
        if (rScenario.m_uIntrudeMs != 0 && uMs >= rScenario.m_uIntrudeMs && uMs < rScenario.m_uIntrudeUntilMs &&
            uMs % 20 == 0)
        {
            const uint16_t u = static_cast<uint16_t>((uMs - rScenario.m_uIntrudeMs) / 20);
            EXPECT_TRUE(announced.SendTo(m_uCallPort, MakeRtp(static_cast<uint16_t>(7000 + u), 160u * u, 0x0DD0000D),
                                         g_pszCALL));
        }
        if (rScenario.m_uIntrudeMs != 0 && uMs == rScenario.m_uIntrudeMs && rScenario.m_uIntrudeUntilMs == 0)
        {
            // A host of our own network holding the private address the peer announced.
            for (uint16_t u = 0; u < 2; ++u)
            {
                EXPECT_TRUE(announced.SendTo(
                    m_uCallPort, MakeRtp(static_cast<uint16_t>(7000 + u), 160u * u, 0x0DD0000D), g_pszCALL));
            }
        }
        if (uMs >= rScenario.m_uPeerStartMs && uMs % 20 == 0 && !bPaused)
        {
            const uint32_t uSsrc = bMoved && rScenario.m_bNewSsrcOnMove ? 0x55667788 : 0x11223344;
            const Bytes plain = MakeRtp(uPeerSeq, 160u * uPeerSeq, uSsrc);
            ++uPeerSeq;
            const CHeldPort& rFrom = bMoved ? moved : rPeer;
            EXPECT_TRUE(rFrom.SendTo(m_uCallPort, rScenario.m_bSrtp ? srtp.Protect(plain) : plain, g_pszCALL));
            ++stOutcome.m_uPeerSent;
            stOutcome.m_uPeerSentLate += bLate ? 1 : 0;
        }
        EXPECT_TRUE(fence.Wait());
        AdvanceMs(10);
        EXPECT_TRUE(fence.Wait());
        const size_t uPeerPayloads = m_endSystem.m_vecPayloads.size() - StrangerPayloads();
        if (stOutcome.m_nPeerHeardMs < 0 && uPeerPayloads > 0)
        {
            stOutcome.m_nPeerHeardMs = static_cast<int>(uMs + 10);
            uStrangerHeardEarly = StrangerPayloads();
        }
        if (bLate && stOutcome.m_nPeerHeardAgainMs < 0 && uPeerPayloads > uPeerHeardBeforeLate)
        {
            stOutcome.m_nPeerHeardAgainMs = static_cast<int>(uMs + 10);
            uStrangerHeardBeforeBack = StrangerPayloads();
        }
        // After the move the NAT no longer maps the port the peer left: what goes there is lost.
        const unsigned uLost = bMoved ? rPeer.Drain() : 0;
        stOutcome.m_uMicLost += uLost;
        const unsigned uGot = (bMoved ? 0 : rPeer.Drain()) + moved.Drain();
        if (stOutcome.m_nPeerGotMicMs < 0 && uGot > 0 && uMs >= rScenario.m_uPeerStartMs)
        {
            stOutcome.m_nPeerGotMicMs = static_cast<int>(uMs + 10);
        }
        stOutcome.m_uPeerGot += uGot;
        stOutcome.m_uPeerGotLate += bPeerHeard ? uGot : 0;
        const unsigned uAnnouncedGot =
            (rScenario.m_bFromAnnouncedPort ? 0 : announced.Drain()) + announcedMoved.Drain();
        stOutcome.m_uAnnouncedGot += uAnnouncedGot;
        stOutcome.m_uAnnouncedGotLate += bPeerHeard ? uAnnouncedGot : 0;
        const unsigned uStrangerGot = stranger.Drain();
        stOutcome.m_uStrangerGot += uStrangerGot;
        stOutcome.m_uStrangerGotLate += bPeerHeard ? uStrangerGot : 0;
        stOutcome.m_uStrangerGotBack += bPeerHeardAgain ? uStrangerGot : 0;
    }
    stOutcome.m_uStrangerHeard = StrangerPayloads();
    stOutcome.m_uStrangerHeardLate = stOutcome.m_uStrangerHeard - uStrangerHeardEarly;
    stOutcome.m_uPeerPayloads = m_endSystem.m_vecPayloads.size() - stOutcome.m_uStrangerHeard;
    stOutcome.m_uPeerHeardLate = uLateMs != 0 ? stOutcome.m_uPeerPayloads - uPeerHeardBeforeLate : 0;
    stOutcome.m_uStrangerHeardBack =
        stOutcome.m_nPeerHeardAgainMs >= 0 ? stOutcome.m_uStrangerHeard - uStrangerHeardBeforeBack : 0;
    // Whatever was heard, RTCP never went to the stranger.
    const CSocketAddr strangerRtcp(rScenario.m_pszStrangerAddress, static_cast<uint16_t>(stranger.Port() + 1));
    EXPECT_FALSE(std::string(rScenario.m_pszStrangerAddress) != rScenario.m_pszPeerAddress
                     ? Remote(true).IsEqualAddress(strangerRtcp)
                     : Remote(true) == strangerRtcp)
        << rScenario.m_pszName;
    return stOutcome;
}

// A peer announcing a public address is heard from its first packets, from the announced port or
// another of its host's (a NAT moving ports), and gets the microphone there; a stranger on another
// host that sends first, slowly or fast, is never heard and is sent nothing, with SRTP or without.
TEST_F(CRtpSourceWireTest, APublicPeerIsHeardAndAStrangerSendingFirstGetsNothing)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario astScenarios[] = {
        {"plain, stranger at 50/s", false, g_pszPEER, g_pszPEER, true, 50, 0, 80},
        {"plain, stranger at 1,000/s", false, g_pszPEER, g_pszPEER, true, 1000, 0, 80},
        {"plain, from another port of its host, stranger at 1,000/s", false, g_pszPEER, g_pszPEER, false, 1000, 0, 80},
        {"SRTP, stranger at 1,000/s", true, g_pszPEER, g_pszPEER, true, 1000, 0, 80},
    };
    for (const SScenario& rScenario : astScenarios)
    {
        SCOPED_TRACE(rScenario.m_pszName);
        const SOutcome stOutcome = Run(rScenario, 1500);
        EXPECT_EQ(0u, stOutcome.m_uStrangerHeard);
        EXPECT_EQ(0u, stOutcome.m_uStrangerGot);
        // The probation holds back the first packets of a stream: two from the announced port,
        // four from another.
        const size_t uHeldBack = rScenario.m_bFromAnnouncedPort ? 2 : 4;
        EXPECT_EQ(stOutcome.m_uPeerSent - uHeldBack, stOutcome.m_uPeerPayloads);
        // Heard at the tick after its first packet past them.
        EXPECT_EQ(static_cast<int>(rScenario.m_uPeerStartMs + 20 * uHeldBack + 10), stOutcome.m_nPeerHeardMs);
        if (rScenario.m_bFromAnnouncedPort)
        {
            EXPECT_EQ(stOutcome.m_uMicSent, stOutcome.m_uPeerGot) << "the announced port gets every packet";
        }
        else
        {
            // The announced port until the peer's is taken, then the peer's.
            EXPECT_EQ(static_cast<int>(rScenario.m_uPeerStartMs + 20 * uHeldBack + 10), stOutcome.m_nPeerGotMicMs);
            EXPECT_EQ(stOutcome.m_uMicSent, stOutcome.m_uPeerGot + stOutcome.m_uAnnouncedGot);
        }
        m_pSession->Close();
    }
}

// A peer behind NAT announces a private address and sends from another host: with nobody else it
// is heard and sent the microphone within 100 ms of its first packet, whether its signalling host
// is known or not, and where the host its signalling shows is not the one its media comes from
// (a registrar's or a carrier NAT's): nothing waits for a better source.
TEST_F(CRtpSourceWireTest, APeerBehindNatIsLearntAndSentTheMicrophone)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario astScenarios[] = {
        {"no signalling host", false, g_pszPRIVATE, g_pszPEER, false, 0, 0, 80},
        {"signalling from its host", false, g_pszPRIVATE, g_pszPEER, false, 0, 0, 80, 0, g_pszPEER},
        {"signalling from a third host", false, g_pszPRIVATE, g_pszPEER, false, 0, 0, 80, 0, g_pszNAT_MOVED},
    };
    for (const SScenario& rScenario : astScenarios)
    {
        SCOPED_TRACE(rScenario.m_pszName);
        const SOutcome stOutcome = Run(rScenario, 1000);
        const int nFrom = static_cast<int>(rScenario.m_uPeerStartMs);
        ASSERT_GE(stOutcome.m_nPeerHeardMs, 0) << "the peer is never heard";
        ASSERT_GE(stOutcome.m_nPeerGotMicMs, 0) << "the peer never gets the microphone";
        EXPECT_LE(stOutcome.m_nPeerHeardMs - nFrom, 100);
        EXPECT_LE(stOutcome.m_nPeerGotMicMs - nFrom, 100);
        // Every microphone packet went somewhere: the announced address until a source was taken.
        EXPECT_EQ(stOutcome.m_uMicSent, stOutcome.m_uAnnouncedGot + stOutcome.m_uPeerGot);
        EXPECT_EQ(CSocketAddr(g_pszPEER, 0).GetAddress(false), Remote(false).GetAddress(false));
        EXPECT_EQ(CSocketAddr(g_pszPEER, 0).GetAddress(false), Remote(true).GetAddress(false));
        m_pSession->Close();
    }
}

// A peer behind NAT whose signalling comes straight from its public host (a direct call): a
// stranger streaming at the call from before the peer's first packet, slowly or fast, is heard
// only until then; the peer is heard from the first packet past its probation and gets the
// microphone from then on, and the stranger is heard no more and sent nothing, to the end.
TEST_F(CRtpSourceWireTest, APeerBehindNatSignallingFromItsHostTakesTheCallFromAStrangerSendingFirst)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario astScenarios[] = {
        {"stranger at 50/s", false, g_pszPRIVATE, g_pszPEER, false, 50, 0, 80, 0, g_pszPEER},
        {"stranger at 1,000/s", false, g_pszPRIVATE, g_pszPEER, false, 1000, 0, 80, 0, g_pszPEER},
    };
    for (const SScenario& rScenario : astScenarios)
    {
        SCOPED_TRACE(rScenario.m_pszName);
        const SOutcome stOutcome = Run(rScenario, 3000);
        EXPECT_EQ(0u, stOutcome.m_uStrangerHeardLate);
        EXPECT_EQ(0u, stOutcome.m_uStrangerGotLate);
        const int nTakenMs = static_cast<int>(rScenario.m_uPeerStartMs + 20 * 4 + 10);
        EXPECT_EQ(nTakenMs, stOutcome.m_nPeerHeardMs);
        EXPECT_EQ(nTakenMs, stOutcome.m_nPeerGotMicMs);
        EXPECT_EQ(stOutcome.m_uPeerSent - 4, stOutcome.m_uPeerPayloads);
        m_pSession->Close();
    }
}

// The peer falls silent for 5 s without a re-offer (a hold, silence suppression, a stall) and a
// stranger elsewhere streams at the call from 0.5 s into the silence to the end: the stranger is
// never heard and is sent nothing, and the peer is heard again from its first packet after the
// silence. Behind NAT with its signalling host known, and on the same private network.
TEST_F(CRtpSourceWireTest, APeersSilenceIsNoChanceForAStranger)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario astScenarios[] = {
        {"behind NAT, signalling from its host", false, g_pszPRIVATE, g_pszPEER, false, 50, 0, 80, 1500, g_pszPEER,
         1000, 6000},
        {"on the same private network", false, g_pszPRIVATE, g_pszPRIVATE, true, 50, 0, 80, 1500, nullptr, 1000, 6000},
    };
    for (const SScenario& rScenario : astScenarios)
    {
        SCOPED_TRACE(rScenario.m_pszName);
        const SOutcome stOutcome = Run(rScenario, 6500);
        EXPECT_EQ(0u, stOutcome.m_uStrangerHeard);
        EXPECT_EQ(0u, stOutcome.m_uStrangerGot);
        EXPECT_EQ(static_cast<int>(rScenario.m_uResumeMs + 10), stOutcome.m_nPeerHeardAgainMs);
        EXPECT_EQ(stOutcome.m_uPeerSentLate, stOutcome.m_uPeerHeardLate);
        EXPECT_EQ(stOutcome.m_uMicSent, stOutcome.m_uPeerGot + stOutcome.m_uAnnouncedGot);
        m_pSession->Close();
    }
}

// A NAT moves the peer's mapping to another port mid-call, its stream going on with the same
// SSRC: the call follows it at once both ways, with plain RTP and with SRTP. Not a packet of the
// peer's is lost, and at most the one microphone packet sent before the moved stream's first
// arrived goes to the port it left.
TEST_F(CRtpSourceWireTest, ANatMovingThePeersPortIsFollowedWithoutAGap)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario astScenarios[] = {
        {"plain, behind NAT", false, g_pszPRIVATE, g_pszPEER, false, 0, 0, 80, 0, g_pszPEER, 0, 0, 1000},
        {"plain, behind NAT, signalling host unknown", false, g_pszPRIVATE, g_pszPEER, false, 0, 0, 80, 0, nullptr, 0,
         0, 1000},
        {"plain, a public peer's port", false, g_pszPEER, g_pszPEER, true, 0, 0, 80, 0, nullptr, 0, 0, 1000},
        {"SRTP, behind NAT", true, g_pszPRIVATE, g_pszPEER, false, 0, 0, 80, 0, g_pszPEER, 0, 0, 1000},
        {"SRTP, a public peer's port", true, g_pszPEER, g_pszPEER, true, 0, 0, 80, 0, nullptr, 0, 0, 1000},
        {"plain, behind NAT, a stranger at 1,000/s", false, g_pszPRIVATE, g_pszPEER, false, 1000, 0, 80, 500, g_pszPEER,
         0, 0, 1000},
    };
    for (const SScenario& rScenario : astScenarios)
    {
        SCOPED_TRACE(rScenario.m_pszName);
        const SOutcome stOutcome = Run(rScenario, 1500);
        EXPECT_EQ(static_cast<int>(rScenario.m_uMoveMs + 10), stOutcome.m_nPeerHeardAgainMs);
        EXPECT_EQ(stOutcome.m_uPeerSentLate, stOutcome.m_uPeerHeardLate);
        EXPECT_LE(stOutcome.m_uMicLost, 1u);
        EXPECT_EQ(0u, stOutcome.m_uStrangerHeard);
        EXPECT_EQ(0u, stOutcome.m_uStrangerGot);
        m_pSession->Close();
    }
}

// The same address negotiated again (a re-offer that keeps it) while a stranger sprays the call:
// the peer keeps the call, heard and sent every packet, before and after.
TEST_F(CRtpSourceWireTest, AReofferKeepingTheAddressKeepsThePeerAgainstAStranger)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario astScenarios[] = {
        {"behind NAT, signalling from its host", false, g_pszPRIVATE, g_pszPEER, false, 1000, 0, 80, 500, g_pszPEER, 0,
         0, 0, 1500},
        {"behind NAT, silent at the re-offer", false, g_pszPRIVATE, g_pszPEER, false, 1000, 0, 80, 500, g_pszPEER, 1000,
         2000, 0, 1500},
    };
    for (const SScenario& rScenario : astScenarios)
    {
        SCOPED_TRACE(rScenario.m_pszName);
        const SOutcome stOutcome = Run(rScenario, 2500);
        EXPECT_EQ(0u, stOutcome.m_uStrangerHeard);
        EXPECT_EQ(0u, stOutcome.m_uStrangerGot);
        EXPECT_EQ(stOutcome.m_uPeerSent - 4, stOutcome.m_uPeerPayloads);
        EXPECT_EQ(stOutcome.m_uMicSent, stOutcome.m_uPeerGot + stOutcome.m_uAnnouncedGot);
        m_pSession->Close();
    }
}

// A peer announcing a private address, with a stranger elsewhere streaming at it: a peer behind
// NAT that was taken first holds the call against the stranger, inside the first two seconds and
// after them; a stranger taken first gives the call up at once to the peer's announced host at
// another port or its announced port, while its stream has not run alone two seconds. The
// stranger is heard no more and sent nothing once the peer is heard, and none of the peer's
// packets is lost.
TEST_F(CRtpSourceWireTest, APeerBehindNatHoldsTheCallAgainstALaterStrangerAndTakesItFromAnEarlierOne)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario astScenarios[] = {
        {"the peer from NAT first, a stranger at 50/s from 500 ms", false, g_pszPRIVATE, g_pszPEER, false, 50, 0, 80,
         500},
        {"the peer from NAT first, a stranger at 1,000/s from 3 s", false, g_pszPRIVATE, g_pszPEER, false, 1000, 0, 80,
         3000},
        {"a stranger first, the peer from another port of its host at 1 s", false, g_pszPRIVATE, g_pszPRIVATE, false,
         50, 0, 1000},
        {"a stranger first, the peer from its announced port at 1.5 s", false, g_pszPRIVATE, g_pszPRIVATE, true, 50, 0,
         1500},
    };
    for (const SScenario& rScenario : astScenarios)
    {
        SCOPED_TRACE(rScenario.m_pszName);
        const SOutcome stOutcome = Run(rScenario, 4000);
        const size_t uHeldBack = rScenario.m_bFromAnnouncedPort ? 2 : 4;
        const int nTakenMs = static_cast<int>(rScenario.m_uPeerStartMs + 20 * uHeldBack + 10);
        EXPECT_EQ(nTakenMs, stOutcome.m_nPeerHeardMs);
        EXPECT_EQ(nTakenMs, stOutcome.m_nPeerGotMicMs);
        EXPECT_EQ(stOutcome.m_uPeerSent - uHeldBack, stOutcome.m_uPeerPayloads);
        EXPECT_EQ(0u, stOutcome.m_uStrangerHeardLate);
        EXPECT_EQ(0u, stOutcome.m_uStrangerGotLate);
        m_pSession->Close();
    }
}

// A re-offer moves the peer to another address: the call learns it anew, hears it there and
// sends it the microphone there, whether the new address is its own or a private one behind NAT.
TEST_F(CRtpSourceWireTest, AReofferMovingThePeerIsLearntAtItsNewAddress)
{
    RUN_IN_OWN_NAMESPACE();
    struct SCase
    {
        const char* m_pszName;
        const char* m_pszFirstAnnounced;
        const char* m_pszFirstSource;
        const char* m_pszNextAnnounced;
        const char* m_pszNextSource;
    } const astCases[] = {
        {"public to public", g_pszPEER, g_pszPEER, g_pszPEER_MOVED, g_pszPEER_MOVED},
        {"behind NAT to behind NAT", g_pszPRIVATE, g_pszPEER, g_pszPRIVATE_MOVED, g_pszNAT_MOVED},
    };
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(rCase.m_pszName);
        CHeldPort firstAnnounced(0, rCase.m_pszFirstAnnounced);
        CHeldPort nextAnnounced(0, rCase.m_pszNextAnnounced);
        CHeldPort firstSource(0, rCase.m_pszFirstSource);
        CHeldPort nextSource(0, rCase.m_pszNextSource);
        const bool bNat = std::string(rCase.m_pszFirstAnnounced) != rCase.m_pszFirstSource;
        const CHeldPort& rFirst = bNat ? firstSource : firstAnnounced;
        const CHeldPort& rNext = bNat ? nextSource : nextAnnounced;
        const CLoopbackFence fence;
        ASSERT_TRUE(firstAnnounced.Held() && nextAnnounced.Held() && firstSource.Held() && nextSource.Held());
        ASSERT_TRUE(fence.Ready());
        ASSERT_NO_FATAL_FAILURE(OpenCall(false, rCase.m_pszFirstAnnounced, firstAnnounced.Port()));
        uint16_t uSeq = 0;
        // 40 ms of the stream from where it now sends.
        auto Exchange = [&](const CHeldPort& rFrom, unsigned uPackets) {
            for (unsigned u = 0; u < uPackets; ++u, ++uSeq)
            {
                ASSERT_TRUE(rFrom.SendTo(m_uCallPort, MakeRtp(uSeq, 160u * uSeq, 0x11223344), g_pszCALL));
                ASSERT_EQ(resS_OK, Send(m_pSession, 160u * uSeq));
                EXPECT_TRUE(fence.Wait());
                AdvanceMs(20);
            }
            EXPECT_TRUE(fence.Wait());
        };
        ASSERT_NO_FATAL_FAILURE(Exchange(rFirst, 20));
        EXPECT_GT(rFirst.Drain(), 0u);
        const size_t uHeardFirst = m_endSystem.m_vecPayloads.size();
        EXPECT_GE(uHeardFirst, 16u);

        // The re-offer; the same stream goes on from the new place, and the old one falls silent.
        ASSERT_NO_FATAL_FAILURE(Announce(rCase.m_pszNextAnnounced, nextAnnounced.Port()));
        ASSERT_NO_FATAL_FAILURE(Exchange(rNext, 5));
        EXPECT_EQ(uHeardFirst + 5u - (bNat ? 3u : 0u), m_endSystem.m_vecPayloads.size());
        rNext.Drain();
        ASSERT_NO_FATAL_FAILURE(Exchange(rNext, 10));
        EXPECT_EQ(10u, rNext.Drain()) << "every packet goes to where the peer now is";
        EXPECT_EQ(0u, rFirst.Drain());
        EXPECT_EQ(uHeardFirst + 15u - (bNat ? 3u : 0u), m_endSystem.m_vecPayloads.size());
        m_pSession->Close();
    }
}

// A stranger of the peer's rank (the peer behind NAT, its media from a host its signalling does
// not show: a call through a registrar relaying signalling only, or a carrier NAT sending media
// from another public address) streams at the call for 5 s from the start, slowly or fast: it is
// heard while it sends, and the peer, sending all along, is heard and sent the microphone within
// 1.5 s of the stranger's last packet and keeps the call to the end.
TEST_F(CRtpSourceWireTest, AStrangerOfThePeersRankSendingFirstLosesTheCallASecondAfterItStops)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario astScenarios[] = {
        {"no signalling host, a burst at 50/s", false, g_pszPRIVATE, g_pszPEER, false, 50, 5000, 80},
        {"no signalling host, a burst at 1,000/s", false, g_pszPRIVATE, g_pszPEER, false, 1000, 5000, 80},
        {"signalling from the registrar's host, a burst at 50/s", false, g_pszPRIVATE, g_pszPEER, false, 50, 5000, 80,
         0, g_pszNAT_MOVED},
    };
    const unsigned uCallMs = 8000;
    for (const SScenario& rScenario : astScenarios)
    {
        SCOPED_TRACE(rScenario.m_pszName);
        const SOutcome stOutcome = Run(rScenario, uCallMs);
        ASSERT_GE(stOutcome.m_nPeerHeardMs, 0) << "the peer is never heard";
        EXPECT_LE(stOutcome.m_nPeerHeardMs, stOutcome.m_nStrangerLastMs + 1500);
        EXPECT_LE(stOutcome.m_nPeerGotMicMs, stOutcome.m_nStrangerLastMs + 1500);
        EXPECT_EQ(0u, stOutcome.m_uStrangerHeardLate);
        EXPECT_EQ(0u, stOutcome.m_uStrangerGotLate);
        // Every microphone packet from then on, but the one of the tick the peer was taken in.
        EXPECT_GE(stOutcome.m_uPeerGotLate + 1, (uCallMs - static_cast<unsigned>(stOutcome.m_nPeerHeardMs)) / 20);
        m_pSession->Close();
    }
}

// Where the peer's signalling does not show its media's host, a stranger of its rank streaming
// during the peer's 5 s pause is heard while it sends; the peer, back after it, is heard again
// from the first packet past its probation and keeps the call.
TEST_F(CRtpSourceWireTest, APauseOfAPeerWhoseHostIsUnknownIsAStrangersOnlyWhileItSends)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario stScenario = {
        "signalling host unknown", false, g_pszPRIVATE, g_pszPEER, false, 50, 4000, 80, 1500, nullptr, 1000, 6000};
    const SOutcome stOutcome = Run(stScenario, 7000);
    EXPECT_EQ(static_cast<int>(stScenario.m_uResumeMs + 20 * 4 + 10), stOutcome.m_nPeerHeardAgainMs);
    EXPECT_EQ(stOutcome.m_uPeerSentLate - 4, stOutcome.m_uPeerHeardLate);
    EXPECT_EQ(CSocketAddr(g_pszPEER, 0).GetAddress(false), Remote(false).GetAddress(false));
    m_pSession->Close();
}

// A peer behind NAT, back from a hold longer than its NAT's timeout, sends from a new port with a
// new SSRC (a restarted stream), with or without a re-offer of the same address or of another
// port: it is heard again and sent the microphone within 1.5 s, while a stranger elsewhere
// streaming through the hold and the re-offer is never heard and sent nothing.
TEST_F(CRtpSourceWireTest, APeerBackFromHoldFromANewPortWithANewSsrcIsHeardAgain)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario astScenarios[] = {
        {"signalling from its host, no re-offer", false, g_pszPRIVATE, g_pszPEER, false, 50, 0, 80, 1500, g_pszPEER,
         1000, 6000, 6000, 0, true},
        {"signalling from its host, a re-offer", false, g_pszPRIVATE, g_pszPEER, false, 50, 0, 80, 1500, g_pszPEER,
         1000, 6000, 6000, 5980, true},
        {"signalling host unknown, a re-offer", false, g_pszPRIVATE, g_pszPEER, false, 0, 0, 80, 0, nullptr, 1000, 6000,
         6000, 5980, true},
        {"signalling from its host, a re-offer moving the media port", false, g_pszPRIVATE, g_pszPEER, false, 50, 0, 80,
         1500, g_pszPEER, 1000, 6000, 6000, 5980, true, 0, true},
    };
    for (const SScenario& rScenario : astScenarios)
    {
        SCOPED_TRACE(rScenario.m_pszName);
        const SOutcome stOutcome = Run(rScenario, 8000);
        ASSERT_GE(stOutcome.m_nPeerHeardAgainMs, 0) << "the peer is never heard again";
        EXPECT_LE(stOutcome.m_nPeerHeardAgainMs, static_cast<int>(rScenario.m_uMoveMs + 1500));
        EXPECT_EQ(stOutcome.m_uPeerSentLate - 4, stOutcome.m_uPeerHeardLate);
        EXPECT_LE(stOutcome.m_uMicLost, 75u);
        EXPECT_EQ(0u, stOutcome.m_uStrangerHeard);
        EXPECT_EQ(0u, stOutcome.m_uStrangerGot);
        EXPECT_EQ(CSocketAddr(g_pszPEER, 0).GetAddress(false), Remote(false).GetAddress(false));
        m_pSession->Close();
    }
}

// A host of our own network holding the private address a directly signalled peer behind NAT
// announced sends two RTP packets from that address and port mid-call: it is not heard, the
// microphone never goes there, and the peer keeps the call.
TEST_F(CRtpSourceWireTest, ThePrivateAnnouncedAddressTakesNothingFromALivePeerBehindNat)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario stScenario = {"two packets from the announced port at 1 s",
                                  false,
                                  g_pszPRIVATE,
                                  g_pszPEER,
                                  false,
                                  0,
                                  0,
                                  80,
                                  0,
                                  g_pszPEER,
                                  0,
                                  0,
                                  0,
                                  0,
                                  false,
                                  1000};
    const SOutcome stOutcome = Run(stScenario, 3000);
    EXPECT_EQ(0u, stOutcome.m_uAnnouncedGotLate);
    EXPECT_EQ(stOutcome.m_uPeerSent - 4, stOutcome.m_uPeerPayloads);
    EXPECT_EQ(stOutcome.m_uMicSent, stOutcome.m_uPeerGot + stOutcome.m_uAnnouncedGot);
    EXPECT_EQ(CSocketAddr(g_pszPEER, 0).GetAddress(false), Remote(false).GetAddress(false));
    m_pSession->Close();
}

// A peer behind NAT whose stream ran alone its first 3 s pauses 2.5 s (silence suppression
// without comfort noise, a stall), and a stranger of its rank streams at the call from 1.2 s into
// the pause to the end: another subscriber behind the peer's NAT on a direct call (signalling
// from the peer's host), or any host on a call through a registrar (no signalling host, or the
// registrar's). The stranger is never heard and sent nothing, and the peer is heard again from
// its first packet after the pause, every packet.
TEST_F(CRtpSourceWireTest, AProvenPeersPauseIsNoChanceForAStrangerOfItsRank)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario stDirect = {.m_pszName = "a direct call, the stranger behind the peer's NAT",
                                .m_bSrtp = false,
                                .m_pszAnnounced = g_pszPRIVATE,
                                .m_pszPeerAddress = g_pszPEER,
                                .m_bFromAnnouncedPort = false,
                                .m_uStrangerPerSecond = 50,
                                .m_uStrangerStopMs = 0,
                                .m_uPeerStartMs = 80,
                                .m_uStrangerStartMs = 4200,
                                .m_pszSignalling = g_pszPEER,
                                .m_uPauseMs = 3000,
                                .m_uResumeMs = 5500,
                                .m_pszStrangerAddress = g_pszPEER};
    SScenario stRegistrar = stDirect;
    stRegistrar.m_pszName = "through a registrar, no signalling host";
    stRegistrar.m_pszSignalling = nullptr;
    stRegistrar.m_pszStrangerAddress = g_pszSTRANGER;
    SScenario stRegistrarHost = stRegistrar;
    stRegistrarHost.m_pszName = "through a registrar, its host the signalling one";
    stRegistrarHost.m_pszSignalling = g_pszNAT_MOVED;
    for (const SScenario& rScenario : {stDirect, stRegistrar, stRegistrarHost})
    {
        SCOPED_TRACE(rScenario.m_pszName);
        const SOutcome stOutcome = Run(rScenario, 9000);
        EXPECT_EQ(0u, stOutcome.m_uStrangerHeard);
        EXPECT_EQ(0u, stOutcome.m_uStrangerGot);
        EXPECT_EQ(static_cast<int>(rScenario.m_uResumeMs + 10), stOutcome.m_nPeerHeardAgainMs);
        EXPECT_EQ(stOutcome.m_uPeerSentLate, stOutcome.m_uPeerHeardLate);
        EXPECT_EQ(stOutcome.m_uMicSent, stOutcome.m_uPeerGot + stOutcome.m_uAnnouncedGot);
        m_pSession->Close();
    }
}

// A stranger of the peer's rank (no signalling host) streams at the call from the start, before
// the peer, and from 1 s on trickles two packets a second, or one, while the peer streams: the
// peer is heard and sent the microphone within 1.5 s of the trickle's start, and from then to the
// end the stranger is heard no more and sent nothing.
TEST_F(CRtpSourceWireTest, AStrangerThatSentFirstAndThenTricklesLosesTheCallToThePeer)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario stTwo = {.m_pszName = "two a second",
                             .m_bSrtp = false,
                             .m_pszAnnounced = g_pszPRIVATE,
                             .m_pszPeerAddress = g_pszPEER,
                             .m_bFromAnnouncedPort = false,
                             .m_uStrangerPerSecond = 50,
                             .m_uStrangerStopMs = 0,
                             .m_uPeerStartMs = 80,
                             .m_uTrickleFromMs = 1000,
                             .m_uTricklePerSecond = 2};
    SScenario stOne = stTwo;
    stOne.m_pszName = "one a second";
    stOne.m_uTricklePerSecond = 1;
    const unsigned uCallMs = 8000;
    for (const SScenario& rScenario : {stTwo, stOne})
    {
        SCOPED_TRACE(rScenario.m_pszName);
        const SOutcome stOutcome = Run(rScenario, uCallMs);
        ASSERT_GE(stOutcome.m_nPeerHeardMs, 0) << "the peer is never heard";
        ASSERT_GE(stOutcome.m_nPeerGotMicMs, 0) << "the peer never gets the microphone";
        EXPECT_LE(stOutcome.m_nPeerHeardMs, static_cast<int>(rScenario.m_uTrickleFromMs + 1500));
        EXPECT_LE(stOutcome.m_nPeerGotMicMs, static_cast<int>(rScenario.m_uTrickleFromMs + 1500));
        EXPECT_EQ(0u, stOutcome.m_uStrangerHeardLate);
        EXPECT_EQ(0u, stOutcome.m_uStrangerGotLate);
        // Every microphone packet from then on, but the one of the tick the peer was taken in.
        EXPECT_GE(stOutcome.m_uPeerGotLate + 1, (uCallMs - static_cast<unsigned>(stOutcome.m_nPeerHeardMs)) / 20);
        m_pSession->Close();
    }
}

// A call dialled to a callee behind NAT whose Contact is private: no signalling host is known.
// Its stream from its NAT's public address has run alone 4 s when the private address and port
// it announced send two packets, or a second of a stream (a host of our own network holding the
// same address): nothing of them is heard, the microphone never goes there, and the peer keeps
// the call.
TEST_F(CRtpSourceWireTest, ThePrivateAnnouncedAddressWithNoSignallingHostTakesNothingFromAProvenPeer)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario stTwo = {.m_pszName = "two packets at 4 s",
                             .m_bSrtp = false,
                             .m_pszAnnounced = g_pszPRIVATE,
                             .m_pszPeerAddress = g_pszPEER,
                             .m_bFromAnnouncedPort = false,
                             .m_uStrangerPerSecond = 0,
                             .m_uStrangerStopMs = 0,
                             .m_uPeerStartMs = 80,
                             .m_uIntrudeMs = 4000};
    SScenario stBurst = stTwo;
    stBurst.m_pszName = "a second of a stream from 4 s";
    stBurst.m_uIntrudeUntilMs = 5000;
    for (const SScenario& rScenario : {stTwo, stBurst})
    {
        SCOPED_TRACE(rScenario.m_pszName);
        const SOutcome stOutcome = Run(rScenario, 6500);
        EXPECT_EQ(0u, stOutcome.m_uAnnouncedGotLate);
        EXPECT_EQ(stOutcome.m_uPeerSent - 4, stOutcome.m_uPeerPayloads) << "the announced port is heard";
        EXPECT_EQ(stOutcome.m_uMicSent, stOutcome.m_uPeerGot + stOutcome.m_uAnnouncedGot);
        EXPECT_EQ(CSocketAddr(g_pszPEER, 0).GetAddress(false), Remote(false).GetAddress(false));
        m_pSession->Close();
    }
}

// A stranger sends the peer's SSRC with sequence numbers nowhere near the peer's, from 0.5 s
// (before the peer's stream ran alone two seconds) or from 3 s, of the peer's rank (no signalling
// host) or below it (signalling from the peer's host): it is never heard and sent nothing, and
// every packet of the peer's past its probation is heard.
TEST_F(CRtpSourceWireTest, AStrangerCarryingTheTakenSsrcWithUnrelatedSequenceNumbersTakesNothing)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario stEarly = {.m_pszName = "of its rank from 0.5 s",
                               .m_bSrtp = false,
                               .m_pszAnnounced = g_pszPRIVATE,
                               .m_pszPeerAddress = g_pszPEER,
                               .m_bFromAnnouncedPort = false,
                               .m_uStrangerPerSecond = 50,
                               .m_uStrangerStopMs = 0,
                               .m_uPeerStartMs = 80,
                               .m_uStrangerStartMs = 500,
                               .m_uStrangerSsrc = 0x11223344};
    SScenario stLate = stEarly;
    stLate.m_pszName = "of its rank from 3 s";
    stLate.m_uStrangerStartMs = 3000;
    SScenario stBelow = stEarly;
    stBelow.m_pszName = "below its rank from 0.5 s";
    stBelow.m_pszSignalling = g_pszPEER;
    for (const SScenario& rScenario : {stEarly, stLate, stBelow})
    {
        SCOPED_TRACE(rScenario.m_pszName);
        const SOutcome stOutcome = Run(rScenario, 5000);
        EXPECT_EQ(0u, stOutcome.m_uStrangerHeard);
        EXPECT_EQ(0u, stOutcome.m_uStrangerGot);
        EXPECT_EQ(stOutcome.m_uPeerSent - 4, stOutcome.m_uPeerPayloads);
        m_pSession->Close();
    }
}

// Where the peer's signalling does not show its media's host, a stranger of its rank streams at
// the call from 0.5 s to the end, contesting the peer's stream before it ran alone two seconds.
// The peer pauses from 1 s to 2.6 s: the stranger is heard once the peer was silent a second,
// and the peer, its sequence going on, is taken back at its first packet after the pause and sent
// the microphone from the next; the session, which heard another SSRC last, refuses that first
// packet as RFC 3550 validates a source, and hears every one after it. The stranger is heard no
// more and sent nothing from then on.
TEST_F(CRtpSourceWireTest, APeerBackFromAPauseTakesBackAContestedStreamAStrangerTookMeanwhile)
{
    RUN_IN_OWN_NAMESPACE();
    const SScenario stScenario = {.m_pszName = "no signalling host",
                                  .m_bSrtp = false,
                                  .m_pszAnnounced = g_pszPRIVATE,
                                  .m_pszPeerAddress = g_pszPEER,
                                  .m_bFromAnnouncedPort = false,
                                  .m_uStrangerPerSecond = 50,
                                  .m_uStrangerStopMs = 0,
                                  .m_uPeerStartMs = 80,
                                  .m_uStrangerStartMs = 500,
                                  .m_uPauseMs = 1000,
                                  .m_uResumeMs = 2600};
    const SOutcome stOutcome = Run(stScenario, 5000);
    EXPECT_GT(stOutcome.m_uStrangerHeard, 0u) << "the stranger never took the pause";
    EXPECT_EQ(static_cast<int>(stScenario.m_uResumeMs + 30), stOutcome.m_nPeerHeardAgainMs);
    EXPECT_EQ(stOutcome.m_uPeerSentLate - 1, stOutcome.m_uPeerHeardLate);
    EXPECT_EQ(0u, stOutcome.m_uStrangerHeardBack);
    EXPECT_EQ(0u, stOutcome.m_uStrangerGotBack);
    EXPECT_EQ(CSocketAddr(g_pszPEER, 0).GetAddress(false), Remote(false).GetAddress(false));
    m_pSession->Close();
}
}  // namespace
