// The UDP transport over 127.0.0.1 on the test clock: keyed sessions exchanging media, the port
// search, and the source checks against a Python sender standing for a third party.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/LoopbackPort.h"
#include "Rtp/RtpCoreSvc/CRtpTransportSyncUdpSocket.h"
#include "SrtpSessionTools.h"
#include "UdpTestPorts.h"

using namespace rtp_test;

namespace
{
// The datagrams the kernel dropped at the UDP socket bound on 127.0.0.1:uPort because its receive
// buffer was full (the "drops" column of /proc/net/udp).
uint64_t KernelDropsAt(uint16_t uPort)
{
    char szLocal[16];
    snprintf(szLocal, sizeof(szLocal), "0100007F:%04X", uPort);
    std::ifstream file("/proc/net/udp");
    std::string strLine;
    while (std::getline(file, strLine))
    {
        std::istringstream fields(strLine);
        std::string strSlot;
        std::string strLocal;
        fields >> strSlot >> strLocal;
        std::string strField;
        std::string strLast;
        while (strLocal == szLocal && fields >> strField)
        {
            strLast = strField;
        }
        if (!strLast.empty())
        {
            return std::stoull(strLast);
        }
    }
    return 0;
}

// Runs the sender; returns the port it sent from, 0 on failure.
uint16_t PythonSend(uint16_t uFromPort, uint16_t uToPort, const char* pszKind, const char* pszMode, unsigned uCount)
{
    const std::string strCommand = std::string("/usr/bin/python3 ") + KV_TEST_DATA + "/rtp/udp_sender.py " +
                                   std::to_string(uFromPort) + " " + std::to_string(uToPort) + " " + pszKind + " " +
                                   pszMode + " " + std::to_string(uCount);
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr)
    {
        return 0;
    }
    unsigned uPort = 0;
    if (fscanf(pPipe, "%u", &uPort) != 1)
    {
        uPort = 0;
    }
    return pclose(pPipe) == 0 ? static_cast<uint16_t>(uPort) : 0;
}

class CRtpUdpTransportTest : public RtpStackFixture
{
protected:
    struct SEnd
    {
        IRtpSession* m_pSession = nullptr;
        CPayloadEndSystem m_endSystem;
        uint16_t m_uRtpPort = 0;
        uint16_t m_uRtcpPort = 0;
    };

    // A UDP session on 127.0.0.1 with RTCP and, when asked, a keyed SRTP service; not open yet.
    void MakeEnd(SEnd& rEnd, bool bSrtp)
    {
        rEnd.m_pSession = NewSession(&CLSID_CRtpTransportSyncUdpSocket);
        ASSERT_NE(nullptr, rEnd.m_pSession);
        if (bSrtp)
        {
            ASSERT_EQ(resS_OK, rEnd.m_pSession->AddService(&CLSID_CRtpSrtp));
            ASSERT_NO_FATAL_FAILURE(KeySession(rEnd.m_pSession));
        }
        ASSERT_EQ(resS_OK, rEnd.m_pSession->AddService(&CLSID_CRtcpSession));
        const CSocketAddr local("127.0.0.1", 0);
        IRtpTransportSyncSocket* pSocket = Socket(rEnd);
        ASSERT_EQ(resS_OK, pSocket->SetLocalAddresses(&local, nullptr, 0));
        CSocketAddr bound;
        ASSERT_EQ(resS_OK, pSocket->GetRtpLocalAddress(&bound));
        rEnd.m_uRtpPort = bound.GetPort();
        ASSERT_EQ(resS_OK, pSocket->GetRtcpLocalAddress(&bound));
        rEnd.m_uRtcpPort = bound.GetPort();
        EXPECT_EQ(rEnd.m_uRtpPort + 1, rEnd.m_uRtcpPort);
        pSocket->ReleaseIfRef();
        ASSERT_NO_FATAL_FAILURE(BindEndSystem(rEnd.m_pSession, rEnd.m_endSystem));
    }

    void Connect(SEnd& rEnd, uint16_t uRemoteRtp, uint16_t uRemoteRtcp)
    {
        IRtpTransportSyncSocket* pSocket = Socket(rEnd);
        const CSocketAddr rtp("127.0.0.1", uRemoteRtp);
        const CSocketAddr rtcp("127.0.0.1", uRemoteRtcp);
        ASSERT_EQ(resS_OK, pSocket->SetRemoteAddresses(&rtp, &rtcp));
        pSocket->ReleaseIfRef();
        ASSERT_EQ(resS_OK, rEnd.m_pSession->Open(IRtpSession::eMODE_SEND_RECEIVE));
    }

    // Ports on 127.0.0.1: the peer's RTP and RTCP, and another address.
    struct SPeerPorts
    {
        CHeldPort m_peer;
        CHeldPort m_peerRtcp;
        CHeldPort m_stranger;
    };

    // An end opened towards the peer's ports.
    void MakeEndFacingPeer(SEnd& rEnd, bool bSrtp, const SPeerPorts& rPorts)
    {
        ASSERT_NO_FATAL_FAILURE(MakeEnd(rEnd, bSrtp));
        ASSERT_TRUE(rPorts.m_peer.Held() && rPorts.m_peerRtcp.Held() && rPorts.m_stranger.Held());
        ASSERT_NO_FATAL_FAILURE(Connect(rEnd, rPorts.m_peer.Port(), rPorts.m_peerRtcp.Port()));
    }

    void MakeEnds(SEnd& rA, SEnd& rB, bool bSrtp)
    {
        ASSERT_NO_FATAL_FAILURE(MakeEnd(rA, bSrtp));
        ASSERT_NO_FATAL_FAILURE(MakeEnd(rB, bSrtp));
    }

    // Two ends, each opened towards the other's real ports.
    void MakeConnectedEnds(SEnd& rA, SEnd& rB, bool bSrtp)
    {
        ASSERT_NO_FATAL_FAILURE(MakeEnds(rA, rB, bSrtp));
        ASSERT_NO_FATAL_FAILURE(Connect(rA, rB.m_uRtpPort, rB.m_uRtcpPort));
        ASSERT_NO_FATAL_FAILURE(Connect(rB, rA.m_uRtpPort, rA.m_uRtcpPort));
    }

    static IRtpTransportSyncSocket* Socket(SEnd& rEnd)
    {
        IRtpTransportSyncSocket* pSocket = nullptr;
        EXPECT_EQ(resS_OK, rEnd.m_pSession->QueryIf(&IID_IRtpTransportSyncSocket, reinterpret_cast<void**>(&pSocket)));
        return pSocket;
    }

    static SRtpTransportCounters Counters(SEnd& rEnd) { return TransportCounters(rEnd.m_pSession); }
    // The datagrams the end dropped for any reason, less the flood's (each of those is dropped
    // once): the peer's own packets it did not take.
    static unsigned PeerPacketsDropped(SEnd& rEnd, unsigned uFlood)
    {
        const SRtpTransportCounters stCounters = Counters(rEnd);
        uint64_t uDropped = 0;
        for (uint64_t u : stCounters.m_auRtpDropped)
        {
            uDropped += u;
        }
        return static_cast<unsigned>(uDropped - uFlood);
    }

    static IRtcpSession::SSessionStatistics Statistics(SEnd& rEnd)
    {
        IRtcpSession::SSessionStatistics stStatistics = {};
        IRtcpSession* pRtcp = nullptr;
        EXPECT_EQ(resS_OK, rEnd.m_pSession->GetService(IRtpSession::eSVC_RTCP, &IID_IRtcpSession,
                                                       reinterpret_cast<void**>(&pRtcp)));
        if (pRtcp != nullptr)
        {
            pRtcp->GetSessionStatistics(&stStatistics);
            pRtcp->ReleaseIfRef();
        }
        return stStatistics;
    }

    static uint16_t RemoteRtpPort(SEnd& rEnd)
    {
        IRtpTransportSyncSocket* pSocket = Socket(rEnd);
        CSocketAddr remote;
        pSocket->GetRtpRemoteAddress(&remote);
        pSocket->ReleaseIfRef();
        return remote.GetPort();
    }

    // Both sides send one packet every 20 ms (50 packets/s) for the given time.
    void Exchange(SEnd& rA, SEnd& rB, unsigned uPackets, uint32_t uFirstTimestamp = 0)
    {
        for (unsigned i = 0; i < uPackets; ++i)
        {
            ASSERT_EQ(resS_OK, Send(rA.m_pSession, uFirstTimestamp + 160 * i));
            ASSERT_EQ(resS_OK, Send(rB.m_pSession, uFirstTimestamp + 160 * i));
            AdvanceMs(20);
        }
        AdvanceMs(100);
    }

    static unsigned Dropped(const SRtpTransportCounters& rCounters, bool bRtp)
    {
        unsigned uTotal = 0;
        for (unsigned i = 0; i < SRtpTransportCounters::eREASON_COUNT; ++i)
        {
            uTotal += static_cast<unsigned>(bRtp ? rCounters.m_auRtpDropped[i] : rCounters.m_auRtcpDropped[i]);
        }
        return uTotal;
    }
};

TEST_F(CRtpUdpTransportTest, KeyedSessionsExchangeFiftyPacketsPerSecondWithoutLoss)
{
    SEnd a;
    SEnd b;
    ASSERT_NO_FATAL_FAILURE(MakeConnectedEnds(a, b, true));
    ASSERT_NO_FATAL_FAILURE(Exchange(a, b, 250));  // 5 s of media each way

    for (SEnd* pEnd : {&a, &b})
    {
        // The transport takes the stream on its second packet, which the RFC 3550 probation of the
        // chain holds back: every packet arrives, the statistics count from the third on, and none
        // is lost.
        const IRtcpSession::SSessionStatistics stStatistics = Statistics(*pEnd);
        EXPECT_EQ(250u, stStatistics.uPacketsSent);
        EXPECT_EQ(248u, stStatistics.uPacketsReceived);
        EXPECT_EQ(0u, stStatistics.uPacketsLost);
        const SRtpTransportCounters stCounters = Counters(*pEnd);
        EXPECT_EQ(248u, stCounters.m_uRtpAccepted);
        EXPECT_EQ(1u, stCounters.m_auRtpDropped[SRtpTransportCounters::eON_PROBATION]);
        EXPECT_EQ(1u, stCounters.m_auRtpDropped[SRtpTransportCounters::eREFUSED]);
        EXPECT_EQ(2u, Dropped(stCounters, true));
        EXPECT_GT(stCounters.m_uRtcpAccepted, 0u) << "SRTCP reports went both ways";
        EXPECT_EQ(0u, Dropped(stCounters, false));
        EXPECT_EQ(248u, pEnd->m_endSystem.m_vecPayloads.size());
        EXPECT_EQ(0u, stCounters.m_uLatched);
        ASSERT_FALSE(pEnd->m_endSystem.m_vecPayloads.empty());
        EXPECT_EQ(Bytes(160, 0xFF), pEnd->m_endSystem.m_vecPayloads.back());
    }
}

// A tag byte must never be read as the padding count: every padded packet libsrtp2 protects
// gets through the transport and the SRTP service.
TEST_F(CRtpUdpTransportTest, PaddedSrtpFromLibSrtpIsAcceptedWhateverItsTagEndsIn)
{
    CLibSrtpSender peer;
    ASSERT_TRUE(peer.Ready());
    CHeldPort peerPort;
    ASSERT_TRUE(peerPort.Held());
    SEnd end;
    ASSERT_NO_FATAL_FAILURE(MakeEnd(end, true));
    ASSERT_NO_FATAL_FAILURE(Connect(end, peerPort.Port(), static_cast<uint16_t>(peerPort.Port() + 1)));
    const unsigned uPackets = 40;
    Bytes lastPlain;
    for (uint16_t uSeq = 1; uSeq <= uPackets; ++uSeq)
    {
        const uint8_t uPadding = static_cast<uint8_t>(1 + uSeq % 5);
        lastPlain = PaddedRtp(uSeq, 160, uPadding, uPadding);
        ASSERT_TRUE(peerPort.SendTo(end.m_uRtpPort, peer.Protect(lastPlain)));
        AdvanceMs(20);
    }
    AdvanceMs(100);
    const SRtpTransportCounters stCounters = Counters(end);
    EXPECT_EQ(0u, stCounters.m_auRtpDropped[SRtpTransportCounters::eUNPARSABLE]);
    // The first two packets of the new stream are held back by the probations, as for any stream.
    EXPECT_EQ(uPackets - 2, stCounters.m_uRtpAccepted);
    ASSERT_EQ(uPackets - 2, end.m_endSystem.m_vecPayloads.size());
    EXPECT_EQ(Bytes(lastPlain.begin() + 12, lastPlain.end()), end.m_endSystem.m_vecPayloads.back());
}

TEST_F(CRtpUdpTransportTest, HeldPortMovesTheSessionToTheNextEvenOddPair)
{
    // A base whose pair and next pair are free now; then the base is held.
    std::mt19937 random(static_cast<unsigned>(getpid()));
    uint16_t uBase = 0;
    std::unique_ptr<CHeldPort> pHeld;
    for (int nTry = 0; nTry < 50 && pHeld == nullptr; ++nTry)
    {
        const uint16_t uCandidate = static_cast<uint16_t>(20000 + 2 * (random() % 15000));
        auto pFirst = std::make_unique<CHeldPort>(uCandidate);
        CHeldPort next(static_cast<uint16_t>(uCandidate + 2));
        CHeldPort nextOdd(static_cast<uint16_t>(uCandidate + 3));
        if (pFirst->Held() && next.Held() && nextOdd.Held())
        {
            uBase = uCandidate;
            pHeld = std::move(pFirst);
        }
    }
    ASSERT_NE(nullptr, pHeld) << "no free port pair found";

    SEnd end;
    end.m_pSession = NewSession(&CLSID_CRtpTransportSyncUdpSocket);
    ASSERT_EQ(resS_OK, end.m_pSession->AddService(&CLSID_CRtcpSession));
    IRtpTransportSyncSocket* pSocket = Socket(end);
    const CSocketAddr any("127.0.0.1", 0);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pSocket->SetLocalAddresses(&any, nullptr, 1));
    CSocketAddr rtp;
    EXPECT_EQ(resFE_INVALID_STATE, pSocket->GetRtpLocalAddress(&rtp)) << "nothing was opened";

    const CSocketAddr wanted("127.0.0.1", uBase);
    ASSERT_EQ(resS_OK, pSocket->SetLocalAddresses(&wanted, nullptr, 2));
    CSocketAddr rtcp;
    ASSERT_EQ(resS_OK, pSocket->GetRtpLocalAddress(&rtp));
    ASSERT_EQ(resS_OK, pSocket->GetRtcpLocalAddress(&rtcp));
    EXPECT_EQ(uBase + 2, rtp.GetPort());
    EXPECT_EQ(uBase + 3, rtcp.GetPort());

    // Only an RTP remote address: RTCP goes to the next port.
    const CSocketAddr remote("192.0.2.1", 6000);
    ASSERT_EQ(resS_OK, pSocket->SetRemoteAddresses(&remote, nullptr));
    CSocketAddr remoteRtcp;
    ASSERT_EQ(resS_OK, pSocket->GetRtcpRemoteAddress(&remoteRtcp));
    EXPECT_EQ(6001, remoteRtcp.GetPort());
    pSocket->ReleaseIfRef();
}

TEST_F(CRtpUdpTransportTest, ThirdPortTrafficIsDroppedAndCountedWithoutTouchingTheSession)
{
    SEnd a;
    SEnd b;
    ASSERT_NO_FATAL_FAILURE(MakeConnectedEnds(a, b, true));
    ASSERT_NO_FATAL_FAILURE(Exchange(a, b, 10));
    const IRtcpSession::SSessionStatistics stBefore = Statistics(b);
    const size_t uDelivered = b.m_endSystem.m_vecPayloads.size();
    const unsigned uDroppedBefore = Dropped(Counters(b), true);

    ASSERT_NE(0, PythonSend(0, b.m_uRtpPort, "rtp", "forged", 20));
    ASSERT_NE(0, PythonSend(0, b.m_uRtcpPort, "rtcp", "forged", 5));
    AdvanceMs(100);

    // With SRTP a stream from another source may prove itself: the forged RTP is refused where it
    // fails (the probation, the tick's budget for others, or authentication).
    const SRtpTransportCounters stCounters = Counters(b);
    EXPECT_EQ(uDroppedBefore + 20u, Dropped(stCounters, true));
    EXPECT_EQ(5u, stCounters.m_auRtcpDropped[SRtpTransportCounters::eFOREIGN_SOURCE]);
    EXPECT_EQ(0u, stCounters.m_uLatched);
    EXPECT_EQ(a.m_uRtpPort, RemoteRtpPort(b));
    EXPECT_EQ(uDelivered, b.m_endSystem.m_vecPayloads.size());
    const IRtcpSession::SSessionStatistics stAfter = Statistics(b);
    EXPECT_EQ(stBefore.uPacketsReceived, stAfter.uPacketsReceived);
    EXPECT_EQ(stBefore.uOctetsReceived, stAfter.uOctetsReceived);
    EXPECT_EQ(stBefore.uPacketsLost, stAfter.uPacketsLost);
}

TEST_F(CRtpUdpTransportTest, SrtpPeerFromAnotherPortIsTakenOnceItsStreamAuthenticates)
{
    SEnd a;
    SEnd b;
    ASSERT_NO_FATAL_FAILURE(MakeEnds(a, b, true));
    // B was told of ports nobody sends from; A really sends from its own.
    CHeldPort negotiatedRtp;
    CHeldPort negotiatedRtcp;
    ASSERT_NO_FATAL_FAILURE(Connect(a, b.m_uRtpPort, b.m_uRtcpPort));
    ASSERT_NO_FATAL_FAILURE(Connect(b, negotiatedRtp.Port(), negotiatedRtcp.Port()));

    // Forged packets from a third port come first: in sequence, but never authenticated.
    const uint16_t uThird = PythonSend(0, b.m_uRtpPort, "rtp", "forged", 6);
    ASSERT_NE(0, uThird);
    AdvanceMs(50);
    EXPECT_EQ(negotiatedRtp.Port(), RemoteRtpPort(b));
    EXPECT_EQ(6u, Dropped(Counters(b), true));
    EXPECT_EQ(0u, Counters(b).m_uLatched);
    EXPECT_TRUE(b.m_endSystem.m_vecPayloads.empty());

    // A's stream authenticates on its second packet: B's remote address moves to A.
    for (uint32_t i = 0; i < 5; ++i)
    {
        ASSERT_EQ(resS_OK, Send(a.m_pSession, 160 * i));
        AdvanceMs(20);
    }
    EXPECT_EQ(a.m_uRtpPort, RemoteRtpPort(b));
    SRtpTransportCounters stCounters = Counters(b);
    EXPECT_EQ(1u, stCounters.m_uLatched);
    EXPECT_EQ(3u, stCounters.m_uRtpAccepted);
    EXPECT_EQ(3u, b.m_endSystem.m_vecPayloads.size());

    // Taken once: the third port stays out.
    const unsigned uDroppedBefore = Dropped(stCounters, true);
    ASSERT_NE(0, PythonSend(uThird, b.m_uRtpPort, "rtp", "forged", 3));
    AdvanceMs(50);
    stCounters = Counters(b);
    EXPECT_EQ(uDroppedBefore + 3u, Dropped(stCounters, true));
    EXPECT_EQ(3u, stCounters.m_uRtpAccepted);
    EXPECT_EQ(1u, stCounters.m_uLatched);
    EXPECT_EQ(a.m_uRtpPort, RemoteRtpPort(b));
}

// A plain-RTP peer behind NAT announces one address and sends from another (or from another port
// of the one it announced): once its stream has passed the probation it is heard, and the
// session's own RTP and RTCP go to where it really is.
TEST_F(CRtpUdpTransportTest, PlainPeerSendingFromElsewhereIsTakenAfterItsProbationAndHearsUs)
{
    struct SCase
    {
        const char* m_pszName;
        const char* m_pszAnnounced;
    } const astCases[] = {
        {"another address", "127.0.0.3"},
        {"another port of the announced address", "127.0.0.1"},
    };
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(rCase.m_pszName);
        SEnd a;
        SEnd b;
        ASSERT_NO_FATAL_FAILURE(MakeEnds(a, b, false));
        CHeldPort announcedRtp(0, rCase.m_pszAnnounced);
        CHeldPort announcedRtcp(0, rCase.m_pszAnnounced);
        ASSERT_TRUE(announcedRtp.Held() && announcedRtcp.Held());
        ASSERT_NO_FATAL_FAILURE(Connect(a, b.m_uRtpPort, b.m_uRtcpPort));
        IRtpTransportSyncSocket* pSocket = Socket(b);
        const CSocketAddr rtp(rCase.m_pszAnnounced, announcedRtp.Port());
        const CSocketAddr rtcp(rCase.m_pszAnnounced, announcedRtcp.Port());
        ASSERT_EQ(resS_OK, pSocket->SetRemoteAddresses(&rtp, &rtcp));
        pSocket->ReleaseIfRef();
        ASSERT_EQ(resS_OK, b.m_pSession->Open(IRtpSession::eMODE_SEND_RECEIVE));

        // Three packets in sequence are not yet enough from a source that was not announced.
        for (uint32_t i = 0; i < 3; ++i)
        {
            ASSERT_EQ(resS_OK, Send(a.m_pSession, 160 * i));
            AdvanceMs(20);
        }
        EXPECT_EQ(announcedRtp.Port(), RemoteRtpPort(b));
        EXPECT_EQ(3u, Counters(b).m_auRtpDropped[SRtpTransportCounters::eON_PROBATION]);
        for (uint32_t i = 3; i < 20; ++i)
        {
            ASSERT_EQ(resS_OK, Send(a.m_pSession, 160 * i));
            AdvanceMs(20);
        }
        EXPECT_EQ(a.m_uRtpPort, RemoteRtpPort(b));
        EXPECT_EQ(1u, Counters(b).m_uLatched);
        // The fourth is taken and held back by the chain's probation; the rest are heard.
        EXPECT_EQ(16u, b.m_endSystem.m_vecPayloads.size());

        // B's RTP reaches A's real port; RTCP goes to the port next to it.
        for (uint32_t i = 0; i < 10; ++i)
        {
            ASSERT_EQ(resS_OK, Send(b.m_pSession, 160 * i));
            AdvanceMs(20);
        }
        EXPECT_EQ(8u, a.m_endSystem.m_vecPayloads.size());
        EXPECT_EQ(0u, announcedRtp.Drain()) << "nothing went to the announced address";
        IRtpTransportSyncSocket* pCheck = Socket(b);
        CSocketAddr rtcpRemote;
        pCheck->GetRtcpRemoteAddress(&rtcpRemote);
        pCheck->ReleaseIfRef();
        EXPECT_EQ(a.m_uRtcpPort, rtcpRemote.GetPort());
        EXPECT_EQ("127.0.0.1", std::string(rtcpRemote.GetAddress(false).CStr()));
        a.m_pSession->Close();
        b.m_pSession->Close();
    }
}

// A stranger who sends first from another address is never heard and sent nothing, and the
// announced peer arriving later holds the call; one whose stream looks like a peer's behind NAT is
// taken only until the announced peer proves itself.
TEST_F(CRtpUdpTransportTest, StrangerSendingFirstDoesNotKeepTheCallFromTheAnnouncedPeer)
{
    enum EStranger
    {
        eCHANGING_SSRC,
        eOTHER_PAYLOAD_TYPE,
        eWHOLE_STREAM
    };
    struct SCase
    {
        const char* m_pszName;
        EStranger m_eStranger;
    } const astCases[] = {
        {"a new SSRC in every packet", eCHANGING_SSRC},
        {"a payload type not negotiated", eOTHER_PAYLOAD_TYPE},
        {"a stream in sequence", eWHOLE_STREAM},
    };
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(rCase.m_pszName);
        SEnd a;
        SEnd b;
        ASSERT_NO_FATAL_FAILURE(MakeConnectedEnds(a, b, false));
        CHeldPort stranger;
        ASSERT_TRUE(stranger.Held());
        for (uint16_t uSeq = 0; uSeq < 20; ++uSeq)
        {
            const uint32_t uSsrc = rCase.m_eStranger == eCHANGING_SSRC ? 0x7A000000u + uSeq : 0x7A000000u;
            const uint8_t uType = rCase.m_eStranger == eOTHER_PAYLOAD_TYPE ? 99 : 0;
            ASSERT_TRUE(stranger.SendTo(b.m_uRtpPort, MakeRtp(uSeq, 160u * uSeq, uSsrc, uType)));
            ASSERT_EQ(resS_OK, Send(b.m_pSession, 160u * uSeq));
            AdvanceMs(20);
        }
        // Taken on its fourth packet, after which B's media goes to it.
        const bool bTaken = rCase.m_eStranger == eWHOLE_STREAM;
        EXPECT_EQ(bTaken ? 16u : 0u, b.m_endSystem.m_vecPayloads.size());
        EXPECT_EQ(bTaken ? 16u : 0u, stranger.Drain());

        // The announced peer arrives: it is heard on its third packet and from then on holds the
        // call; B's media goes back to it on its second.
        const size_t uHeardByA = a.m_endSystem.m_vecPayloads.size();
        const size_t uHeardByB = b.m_endSystem.m_vecPayloads.size();
        ASSERT_NO_FATAL_FAILURE(Exchange(a, b, 10));
        EXPECT_EQ(a.m_uRtpPort, RemoteRtpPort(b));
        const size_t uHeard = b.m_endSystem.m_vecPayloads.size();
        EXPECT_EQ(uHeardByB + 8u, uHeard);
        EXPECT_EQ(uHeardByA + (bTaken ? 8u : 10u), a.m_endSystem.m_vecPayloads.size());
        EXPECT_EQ(bTaken ? 2u : 0u, stranger.Drain());
        for (uint16_t uSeq = 20; uSeq < 40; ++uSeq)
        {
            ASSERT_TRUE(stranger.SendTo(b.m_uRtpPort, MakeRtp(uSeq, 160u * uSeq, 0x7A000000u)));
            ASSERT_EQ(resS_OK, Send(b.m_pSession, 160u * uSeq));
            AdvanceMs(20);
        }
        EXPECT_EQ(uHeard, b.m_endSystem.m_vecPayloads.size()) << "the stranger's stream stays out";
        EXPECT_EQ(0u, stranger.Drain());
        EXPECT_EQ(a.m_uRtpPort, RemoteRtpPort(b));
        a.m_pSession->Close();
        b.m_pSession->Close();
    }
}

TEST_F(CRtpUdpTransportTest, BadDatagramsFromThePeerAreDroppedCountedAndDoNotStarveTheCall)
{
    SEnd a;
    SEnd b;
    ASSERT_NO_FATAL_FAILURE(MakeEnds(a, b, true));
    // B's remote is the Python sender's port: its datagrams pass the source check.
    const uint16_t uPeerRtp = test_support::FreePort(SOCK_DGRAM);
    const uint16_t uPeerRtcp = test_support::FreePort(SOCK_DGRAM);
    ASSERT_NO_FATAL_FAILURE(Connect(b, uPeerRtp, uPeerRtcp));
    AdvanceMs(30);  // the processing timer runs
    struct SCase
    {
        const char* m_pszKind;
        const char* m_pszMode;
        unsigned m_uCount;
    } const astCases[] = {
        {"rtp", "truncated", 12}, {"rtp", "garbled", 5}, {"rtp", "forged", 30}, {"rtcp", "truncated", 6},
        {"rtcp", "garbled", 4},   {"rtcp", "forged", 5}, {"rtcp", "short", 3},
    };
    for (const SCase& rCase : astCases)
    {
        const bool bRtp = std::string(rCase.m_pszKind) == "rtp";
        ASSERT_NE(0, PythonSend(bRtp ? uPeerRtp : uPeerRtcp, bRtp ? b.m_uRtpPort : b.m_uRtcpPort, rCase.m_pszKind,
                                rCase.m_pszMode, rCase.m_uCount))
            << rCase.m_pszKind << " " << rCase.m_pszMode;
    }
    // One tick drains the socket: the whole lot is dropped at once.
    AdvanceMs(10);
    EXPECT_EQ(12u + 5u + 30u, Dropped(Counters(b), true));
    AdvanceMs(100);
    const SRtpTransportCounters stCounters = Counters(b);
    EXPECT_EQ(12u + 5u + 30u, Dropped(stCounters, true));
    EXPECT_EQ(6u + 4u + 5u + 3u, Dropped(stCounters, false));
    EXPECT_EQ(0u, stCounters.m_auRtpDropped[SRtpTransportCounters::eFOREIGN_SOURCE]);
    EXPECT_EQ(0u, stCounters.m_uRtpAccepted);
    EXPECT_EQ(0u, stCounters.m_uRtcpAccepted);
    EXPECT_TRUE(b.m_endSystem.m_vecPayloads.empty());
}

TEST_F(CRtpUdpTransportTest, DroppedDatagramsDoNotUseUpTheTicksReads)
{
    SEnd a;
    SEnd b;
    ASSERT_NO_FATAL_FAILURE(MakeConnectedEnds(a, b, true));
    // Past the probations first, then two genuine packets queued behind five forged ones: all
    // seven are read in one tick.
    ASSERT_NO_FATAL_FAILURE(Exchange(a, b, 3));
    const unsigned uDroppedBefore = Dropped(Counters(b), true);
    ASSERT_NE(0, PythonSend(0, b.m_uRtpPort, "rtp", "forged", 5));
    ASSERT_EQ(resS_OK, Send(a.m_pSession, 480));
    ASSERT_EQ(resS_OK, Send(a.m_pSession, 640));
    AdvanceMs(10);
    const SRtpTransportCounters stCounters = Counters(b);
    EXPECT_EQ(uDroppedBefore + 5u, Dropped(stCounters, true));
    EXPECT_EQ(1u + 2u, stCounters.m_uRtpAccepted);
    EXPECT_EQ(3u, b.m_endSystem.m_vecPayloads.size());
}

TEST_F(CRtpUdpTransportTest, QueuedDatagramsOfTheStreamAreAllTakenInOneTick)
{
    SEnd a;
    SEnd b;
    ASSERT_NO_FATAL_FAILURE(MakeConnectedEnds(a, b, true));
    ASSERT_NO_FATAL_FAILURE(Exchange(a, b, 3));
    const uint64_t uBefore = Counters(b).m_uRtpAccepted;
    for (uint32_t i = 0; i < 3; ++i)
    {
        ASSERT_EQ(resS_OK, Send(a.m_pSession, 1000 + 160 * i));
    }
    AdvanceMs(10);
    EXPECT_EQ(uBefore + 3, Counters(b).m_uRtpAccepted);
}

// A stranger floods B's RTP port at 40,000 datagrams a second while the peer sends its stream
// (no SRTP) at 50 a second: every one of the peer's packets is heard, and the flood is dropped
// and counted, from another address or from the peer's own with SSRCs not the stream's.
TEST_F(CRtpUdpTransportTest, FloodDoesNotSilenceTheStream)
{
    struct SCase
    {
        const char* m_pszName;
        bool m_bFromPeer;
        SRtpTransportCounters::EReason m_eReason;
    } const astCases[] = {
        {"foreign address", false, SRtpTransportCounters::eFOREIGN_SOURCE},
        {"foreign SSRC from the peer's address", true, SRtpTransportCounters::eON_PROBATION},
    };
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(rCase.m_pszName);
        SEnd b;
        const SPeerPorts ports;
        ASSERT_NO_FATAL_FAILURE(MakeEndFacingPeer(b, false, ports));
        const CHeldPort& peer = ports.m_peer;
        const CHeldPort& rFlooder = rCase.m_bFromPeer ? peer : ports.m_stranger;
        const uint16_t uStreamPackets = 43;
        unsigned uFlood = 0;
        const CLoopbackFence fence;
        ASSERT_TRUE(fence.Ready());
        for (uint16_t uSeq = 0; uSeq < uStreamPackets; ++uSeq)
        {
            ASSERT_TRUE(peer.SendTo(b.m_uRtpPort, MakeRtp(uSeq, 160u * uSeq, 0x11223344)));
            // The call runs for a moment before the flood starts.
            const unsigned uFloodPerTick = uSeq < 3 ? 0 : 400;
            for (unsigned uTick = 0; uTick < 2; ++uTick)
            {
                for (unsigned i = 0; i < uFloodPerTick; ++i, ++uFlood)
                {
                    rFlooder.SendTo(b.m_uRtpPort, MakeRtp(static_cast<uint16_t>(uFlood), 0, 0x7A000000 | uFlood));
                }
                EXPECT_TRUE(fence.Wait());
                AdvanceMs(10);
            }
        }
        AdvanceMs(50);
        // The first two packets of a new stream are held back by the probations (the first is
        // counted with the flood when that comes from the peer's address).
        EXPECT_EQ(uStreamPackets - 2u, b.m_endSystem.m_vecPayloads.size());
        const SRtpTransportCounters stCounters = Counters(b);
        EXPECT_EQ(uStreamPackets - 2u, stCounters.m_uRtpAccepted);
        EXPECT_EQ(uFlood + (rCase.m_bFromPeer ? 1u : 0u), stCounters.m_auRtpDropped[rCase.m_eReason]);
        b.m_pSession->Close();
    }
}
}  // namespace

namespace
{
// A flood already running when the peer's stream starts, at 1,000 and at 40,000 datagrams a
// second: forged from the peer's own address with SSRCs not its stream's (plain RTP), or from
// another address (SRTP, before anything authenticated). The peer is heard within 40 ms of its
// first packet (20 ms more for each packet the flood costs its probation), and a 0.5 s pause in
// its stream during the flood does not lose it.
TEST_F(CRtpUdpTransportTest, FloodRunningBeforeTheStreamStartsDoesNotKeepThePeerOut)
{
    struct SCase
    {
        const char* m_pszName;
        bool m_bSrtp;
        unsigned m_uFloodPerTick;
    } const astCases[] = {
        {"plain, forged from the peer, 1,000/s", false, 10},
        {"plain, forged from the peer, 40,000/s", false, 400},
        {"SRTP, from another address, 1,000/s", true, 10},
        {"SRTP, from another address, 40,000/s", true, 400},
    };
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(rCase.m_pszName);
        CLibSrtpSender srtp;
        ASSERT_TRUE(srtp.Ready());
        SEnd b;
        const SPeerPorts ports;
        ASSERT_NO_FATAL_FAILURE(MakeEndFacingPeer(b, rCase.m_bSrtp, ports));
        const CHeldPort& peer = ports.m_peer;
        const CHeldPort& rFlooder = rCase.m_bSrtp ? ports.m_stranger : peer;
        unsigned uFlood = 0;
        // Each tick reads everything sent before it, as a real 10 ms tick would. A tick's flood
        // then fits the socket's receive buffer: the kernel drops nothing.
        const CLoopbackFence fence;
        ASSERT_TRUE(fence.Ready());
        auto Tick = [&] {
            for (unsigned i = 0; i < rCase.m_uFloodPerTick; ++i, ++uFlood)
            {
                rFlooder.SendTo(b.m_uRtpPort,
                                MakeRtp(static_cast<uint16_t>(uFlood), 160u * uFlood, 0x7A000000 | uFlood));
            }
            EXPECT_TRUE(fence.Wait());
            AdvanceMs(10);
        };
        uint16_t uSeq = 0;
        auto SendPeer = [&] {
            const Bytes plain = MakeRtp(uSeq, 160u * uSeq, 0x11223344);
            ASSERT_TRUE(peer.SendTo(b.m_uRtpPort, rCase.m_bSrtp ? srtp.Protect(plain) : plain));
            ++uSeq;
        };
        for (unsigned uTick = 0; uTick < 20; ++uTick)
        {
            Tick();
        }
        // The stream starts: a packet every 20 ms.
        unsigned uMsToHeard = 0;
        for (unsigned uPacket = 0; uPacket < 25; ++uPacket)
        {
            ASSERT_NO_FATAL_FAILURE(SendPeer());
            for (unsigned uTick = 0; uTick < 2; ++uTick)
            {
                Tick();
                uMsToHeard += b.m_endSystem.m_vecPayloads.empty() ? 10 : 0;
            }
        }
        // The probation lets the peer in from its third packet. Its table keeps a fingerprint of
        // each recent packet in a slot chosen by a secret hash, and 800 flood datagrams between two
        // of the peer's packets overwrite the slot of its last one about once in twenty: the next
        // packet then starts the run again and the peer is let in 20 ms later. Every packet of the
        // peer not heard is one the transport counted as held back, and none after it is lost.
        const unsigned uHeldBack = PeerPacketsDropped(b, uFlood);
        EXPECT_LE(uMsToHeard, 40u + 20u * uHeldBack);
        EXPECT_LE(2u, uHeldBack);
        if (rCase.m_uFloodPerTick <= 10)
        {
            EXPECT_EQ(2u, uHeldBack);
        }
        EXPECT_EQ(25u - uHeldBack, b.m_endSystem.m_vecPayloads.size());
        // Half a second of silence from the peer while the flood goes on, then the stream again.
        for (unsigned uTick = 0; uTick < 50; ++uTick)
        {
            Tick();
        }
        uSeq = static_cast<uint16_t>(uSeq + 25);
        for (unsigned uPacket = 0; uPacket < 10; ++uPacket)
        {
            ASSERT_NO_FATAL_FAILURE(SendPeer());
            Tick();
            Tick();
        }
        EXPECT_EQ(35u - uHeldBack, b.m_endSystem.m_vecPayloads.size());
        EXPECT_EQ(uHeldBack, PeerPacketsDropped(b, uFlood));
        EXPECT_EQ(0u, Counters(b).m_uLatched);
        EXPECT_EQ(0u, KernelDropsAt(b.m_uRtpPort));
        b.m_pSession->Close();
    }
}
}  // namespace
