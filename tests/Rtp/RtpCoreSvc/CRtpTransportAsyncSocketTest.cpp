// The transport over caller-supplied asynchronous UDP sockets, connected to each other on
// 127.0.0.1: keyed sessions exchange media read on readiness, a stranger's datagrams never
// reach a connected socket's session, and a readiness report reads no more than a tick's cap.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Framework/Network/CAsyncUdpSocket.h"
#include "Framework/Network/IAsyncClientSocket.h"
#include "Framework/Network/IAsyncClientSocketMgr.h"
#include "Framework/Network/IAsyncSocketMgr.h"
#include "Framework/Network/IAsyncSocketQualityOfServiceOptions.h"
#include "Rtp/RtpCoreSvc/CRtpTransportAsyncSocket.h"
#include "SrtpSessionTools.h"

using namespace rtp_test;

namespace
{
// Counts what the sockets report about their binding and connection.
class CClientMgr : public IAsyncSocketMgr, public IAsyncClientSocketMgr
{
public:
    void EvAsyncSocketMgrClosed(void*) override {}
    void EvAsyncSocketMgrClosedByPeer(void*) override {}
    void EvAsyncSocketMgrErrorDetected(void*, QvResult) override { ++m_uErrors; }
    void EvAsyncClientSocketMgrBound(void*, CSocketAddr*) override { ++m_uBound; }
    void EvAsyncClientSocketMgrConnected(void*) override { ++m_uConnected; }
    // Running totals over the sockets that share this manager, and nothing resets them, so a
    // waiter takes the value before its request and looks for a change from it.
    unsigned m_uBound = 0;
    unsigned m_uConnected = 0;
    unsigned m_uErrors = 0;
};

// A connected socket holding datagrams from its peer, with no thread behind it: the test
// reports readiness itself and reads what the transport did. Each datagram is 3 bytes, too short
// for RTP and RTCP alike.
class CQueuedSocket : public CEComUnknown,
                      public IAsyncSocket,
                      public IAsyncIoSocket,
                      public IAsyncSocketQualityOfServiceOptions
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    CQueuedSocket() : CEComUnknown(nullptr) {}

    // Each interface is a separate base of this class, so the cast has to name it: the address
    // differs from one base to the next, and a plain void pointer to the object would be wrong for
    // some of them. An identifier not listed falls through to the base class.
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        if (IsEqualSEComGuid(pIid, &IID_IAsyncSocket))
            *ppInterface = static_cast<IAsyncSocket*>(this);
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncIoSocket))
            *ppInterface = static_cast<IAsyncIoSocket*>(this);
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncSocketQualityOfServiceOptions))
            *ppInterface = static_cast<IAsyncSocketQualityOfServiceOptions*>(this);
        else
            return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
        // The pointer handed out carries a reference of its own, which the caller gives back with
        // ReleaseIfRef; without it that release would eat into the test's reference.
        NonDelegatingAddIfRef();
        return resS_OK;
    }

    // IAsyncSocket: only the local address is asked for.
    QvResult Activate(IEComUnknown*) override { return resS_OK; }
    QvResult CloseA(ISocket::ECloseBehavior) override { return resS_OK; }
    QvResult GetHandle(int*) const override { return resFE_INVALID_STATE; }
    QvResult GetLocalAddress(CSocketAddr* pLocal) const override
    {
        *pLocal = CSocketAddr("127.0.0.1", 4000);
        return resS_OK;
    }
    QvResult GetLocalInterfaceAddress(CSocketAddr*) const override { return resFE_FAIL; }
    QvResult GetOpaque(void**) const override { return resFE_FAIL; }
    QvResult GetServicingThreadIEcomUnknown(IEComUnknown**) const override { return resFE_FAIL; }
    QvResult GetSocketType(ISocket::ESocketType*) const override { return resFE_FAIL; }
    QvResult SetAsyncSocketMgr(IAsyncSocketMgr*) override { return resS_OK; }
    QvResult SetOpaque(void*) override { return resS_OK; }
    const char* const* GetSocketType(unsigned int*) const override { return nullptr; }
    QvResult SetSocketType(const char* const*, unsigned int) override { return resFE_FAIL; }
    QvResult EraseAllUserInfo() override { return resS_OK; }
    QvResult EraseUserInfo(const char*) override { return resFE_FAIL; }
    QvResult GetUserInfo(const char*, CBlob*) const override { return resFE_FAIL; }
    QvResult InsertUserInfo(const char*, const CBlob*) override { return resFE_FAIL; }

    // IAsyncIoSocket
    QvResult GetPeerAddress(CSocketAddr* pPeer) const override
    {
        *pPeer = CSocketAddr("127.0.0.1", 5000);
        return resS_OK;
    }
    QvResult Recv(CBlob*) override { return resFE_FAIL; }
    QvResult Recv(unsigned char* puData, unsigned int uSize, unsigned int* puReceived) override
    {
        // Counted before the queue is looked at, so a read that finds nothing counts too: 4
        // datagrams drained to the end make 5 reads.
        ++m_uReads;
        *puReceived = 0;
        if (m_uQueued == 0)
        {
            // An empty queue is a success with 0 bytes, not an error; the transport has to tell
            // the end of the data by the size.
            return resS_OK;  // a real socket arms its next report here
        }
        --m_uQueued;
        const unsigned char auDatagram[3] = {0x80, 0, 1};
        *puReceived = std::min<unsigned>(uSize, sizeof(auDatagram));
        memcpy(puData, auDatagram, *puReceived);
        return resS_OK;
    }
    QvResult Send(const CBlob*, unsigned int*) override { return resFE_FAIL; }
    // Claims the whole buffer was sent and keeps none of it, so what the session sends never shows
    // up as a failure in a test about reading.
    QvResult Send(const unsigned char*, unsigned int uSize, unsigned int* puSent) override
    {
        *puSent = uSize;
        return resS_OK;
    }
    QvResult SetAsyncIoSocketMgr(IAsyncIoSocketMgr* pMgr) override
    {
        // Kept as a plain pointer with no reference taken; the test reports readiness through it.
        m_pMgr = pMgr;
        // Only a real manager counts as a request; passing null to detach leaves the count alone.
        m_uArmed += pMgr != nullptr ? 1 : 0;
        return resS_OK;
    }

    // IAsyncSocketQualityOfServiceOptions
    QvResult Set8021QUserPriority(bool, unsigned char) override { return resS_OK; }
    QvResult SetTos(unsigned char) override { return resS_OK; }

    IAsyncIoSocketMgr* m_pMgr = nullptr;
    // Datagrams still to be read. The test sets it directly, and each successful read takes one
    // away.
    unsigned m_uQueued = 0;
    unsigned m_uReads = 0;
    // Requests for a readiness report: setting a manager.
    unsigned m_uArmed = 0;
};

// A test first makes its ends, which creates the sessions and binds sockets to free ports, and
// then opens them, which connects the sockets and hands them over. With two ends, both must be
// made before either is opened, since connecting needs the other's port numbers.
class CRtpAsyncTransportTest : public RtpStackFixture
{
protected:
    struct SEnd
    {
        IRtpSession* m_pSession = nullptr;
        CPayloadEndSystem m_endSystem;
        // Borrowed: the reference that keeps each socket alive is the one in m_vecSockets.
        IAsyncSocket* m_apSockets[2] = {nullptr, nullptr};  // RTP, RTCP
        uint16_t m_auPorts[2] = {0, 0};
    };

    // Gives up the fixture's socket references first, then turns the loop a few times so that work
    // the release leaves on the stack's thread can run before the base fixture is torn down.
    void TearDown() override
    {
        for (IAsyncSocket* pSocket : m_vecSockets)
        {
            pSocket->ReleaseIfRef();
        }
        Pump(8);
        RtpStackFixture::TearDown();
    }

    // An asynchronous UDP socket on the stack's thread, bound to 127.0.0.1 with a free port.
    IAsyncSocket* NewBoundSocket(uint16_t* puPort)
    {
        IAsyncSocket* pSocket = nullptr;
        EXPECT_EQ(resS_OK, CreateEComInstance(&CLSID_CAsyncUdpSocket, nullptr, &IID_IAsyncSocket,
                                              reinterpret_cast<void**>(&pSocket)));
        if (pSocket == nullptr)
        {
            return nullptr;
        }
        // Recorded before anything else is tried, so TearDown releases the socket even when a
        // later step fails.
        m_vecSockets.push_back(pSocket);
        EXPECT_EQ(resS_OK, pSocket->Activate(m_pThread));
        pSocket->SetAsyncSocketMgr(&m_mgr);
        IAsyncClientSocket* pClient = Client(pSocket);
        pClient->SetAsyncClientSocketMgr(&m_mgr);
        // Taken before BindA, so the report is noticed whether it comes during the call or in a
        // later turn of the loop.
        const unsigned uBound = m_mgr.m_uBound;
        const CSocketAddr local("127.0.0.1", 0);
        EXPECT_EQ(resS_OK, pClient->BindA(&local));
        // Binding finishes through a callback, so the loop has to turn for it. The 100 turns only
        // keep a missing report from hanging the test; the check after the loop makes it a
        // failure.
        for (unsigned i = 0; i < 100 && m_mgr.m_uBound == uBound; ++i)
        {
            Pump(1);
        }
        EXPECT_EQ(uBound + 1, m_mgr.m_uBound);
        CSocketAddr bound;
        // Port 0 asked the system to choose, so the real number is known only after the bind and
        // has to be read back.
        EXPECT_EQ(resS_OK, pSocket->GetLocalAddress(&bound));
        *puPort = bound.GetPort();
        return pSocket;
    }

    // Returns a borrowed pointer, valid as long as the socket itself is held; callers must not
    // release it.
    static IAsyncClientSocket* Client(IAsyncSocket* pSocket)
    {
        IAsyncClientSocket* pClient = nullptr;
        EXPECT_EQ(resS_OK, pSocket->QueryIf(&IID_IAsyncClientSocket, reinterpret_cast<void**>(&pClient)));
        pClient->ReleaseIfRef();  // the socket keeps it alive
        return pClient;
    }

    // Returns once the connection is reported. Its ASSERTs leave this function only, which is why
    // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    void Connect(IAsyncSocket* pSocket, uint16_t uPeerPort)
    {
        const unsigned uConnected = m_mgr.m_uConnected;
        const CSocketAddr peer("127.0.0.1", uPeerPort);
        ASSERT_EQ(resS_OK, Client(pSocket)->ConnectA(&peer));
        for (unsigned i = 0; i < 100 && m_mgr.m_uConnected == uConnected; ++i)
        {
            Pump(1);
        }
        ASSERT_EQ(uConnected + 1, m_mgr.m_uConnected);
    }

    // A keyed session with RTCP over the asynchronous transport, its end system bound.
    void MakeSession(SEnd& rEnd)
    {
        rEnd.m_pSession = NewSession(&CLSID_CRtpTransportAsyncSocket);
        ASSERT_NE(nullptr, rEnd.m_pSession);
        ASSERT_EQ(resS_OK, rEnd.m_pSession->AddService(&CLSID_CRtpSrtp));
        ASSERT_NO_FATAL_FAILURE(KeySession(rEnd.m_pSession));
        ASSERT_EQ(resS_OK, rEnd.m_pSession->AddService(&CLSID_CRtcpSession));
        ASSERT_NO_FATAL_FAILURE(BindEndSystem(rEnd.m_pSession, rEnd.m_endSystem));
    }

    // Binds but does not connect: m_auPorts is filled here for the other side to aim at. Index 0
    // is RTP and 1 is RTCP, here and in Open.
    void MakeEnd(SEnd& rEnd)
    {
        ASSERT_NO_FATAL_FAILURE(MakeSession(rEnd));
        for (unsigned i = 0; i < 2; ++i)
        {
            rEnd.m_apSockets[i] = NewBoundSocket(&rEnd.m_auPorts[i]);
            ASSERT_NE(nullptr, rEnd.m_apSockets[i]);
        }
    }

    // Hands the RTP and RTCP sockets to the session and opens it.
    static void GiveSocketsAndOpen(IRtpSession* pSession, IAsyncSocket* pRtp, IAsyncSocket* pRtcp)
    {
        IRtpTransportAsyncSocket* pAsync = nullptr;
        ASSERT_EQ(resS_OK, pSession->QueryIf(&IID_IRtpTransportAsyncSocket, reinterpret_cast<void**>(&pAsync)));
        // A null socket must be refused. Trying it before the real one also shows that the refusal
        // does not spoil the setting that follows.
        EXPECT_EQ(resFE_INVALID_ARGUMENT, pAsync->SetRtpSocket(nullptr));
        ASSERT_EQ(resS_OK, pAsync->SetRtpSocket(pRtp));
        ASSERT_EQ(resS_OK, pAsync->SetRtcpSocket(pRtcp));
        pAsync->ReleaseIfRef();
        // Opening comes last, when both sockets are in place.
        ASSERT_EQ(resS_OK, pSession->Open(IRtpSession::eMODE_SEND_RECEIVE));
    }

    // Connects the end's sockets to the peer's ports (RTP, RTCP), hands them over, opens.
    void Open(SEnd& rEnd, const uint16_t (&auPeerPorts)[2])
    {
        // Both sockets are connected before the session sees them, so it never holds one that
        // would take datagrams from just anyone.
        for (unsigned i = 0; i < 2; ++i)
        {
            ASSERT_NO_FATAL_FAILURE(Connect(rEnd.m_apSockets[i], auPeerPorts[i]));
        }
        ASSERT_NO_FATAL_FAILURE(GiveSocketsAndOpen(rEnd.m_pSession, rEnd.m_apSockets[0], rEnd.m_apSockets[1]));
    }

    static SRtpTransportCounters Counters(SEnd& rEnd) { return TransportCounters(rEnd.m_pSession); }

    // Adds up the reasons for one direction, so a test can count unusable datagrams without
    // depending on which reason the transport files them under.
    static uint64_t Dropped(const SRtpTransportCounters& rCounters, bool bRtp)
    {
        uint64_t uSum = 0;
        for (unsigned i = 0; i < SRtpTransportCounters::eREASON_COUNT; ++i)
        {
            uSum += bRtp ? rCounters.m_auRtpDropped[i] : rCounters.m_auRtcpDropped[i];
        }
        return uSum;
    }

    CClientMgr m_mgr;
    std::vector<IAsyncSocket*> m_vecSockets;
};

TEST_F(CRtpAsyncTransportTest, ConnectedSocketsCarryKeyedMediaBothWaysAndIgnoreStrangers)
{
    SEnd a;
    SEnd b;
    // Both ends exist before either opens, since each connects to the ports the other was given.
    ASSERT_NO_FATAL_FAILURE(MakeEnd(a));
    ASSERT_NO_FATAL_FAILURE(MakeEnd(b));
    ASSERT_NO_FATAL_FAILURE(Open(a, b.m_auPorts));
    ASSERT_NO_FATAL_FAILURE(Open(b, a.m_auPorts));

    // A stranger aims at A's RTP port: the connected socket never hands its datagram up.
    const int nStranger = socket(AF_INET, SOCK_DGRAM, 0);
    // Never bound, so the system gives it a free port at the first send. That cannot be B's port,
    // which is in use, and the port is what marks it as a stranger on the same address.
    ASSERT_NE(-1, nStranger);
    sockaddr_in stTo = {};
    stTo.sin_family = AF_INET;
    stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stTo.sin_port = htons(a.m_auPorts[0]);
    const Bytes forged = MakeRtp(7, 0, 0xBADBAD, 0, 160);
    sendto(nStranger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo));
    close(nStranger);

    const unsigned uPackets = 50;
    for (unsigned i = 0; i < uPackets; ++i)
    {
        // The timestamp grows by 160 for every 20 ms, or 8 per millisecond, so the 50 packets
        // cover one second of media.
        ASSERT_EQ(resS_OK, Send(a.m_pSession, 160 * i));
        ASSERT_EQ(resS_OK, Send(b.m_pSession, 160 * i));
        AdvanceMs(20);
    }
    AdvanceMs(6000);  // long enough for the first RTCP reports
    for (SEnd* pEnd : {&a, &b})
    {
        // The stream is taken on its second packet, which the chain's sequence probation holds back.
        const SRtpTransportCounters stCounters = Counters(*pEnd);
        // Of 50 packets one is dropped on probation and one refused, which leaves 48; the checks
        // on those two reasons account for the difference.
        EXPECT_EQ(uPackets - 2, stCounters.m_uRtpAccepted);
        EXPECT_EQ(1u, stCounters.m_auRtpDropped[SRtpTransportCounters::eON_PROBATION]);
        EXPECT_EQ(0u, stCounters.m_auRtpDropped[SRtpTransportCounters::eUNPARSABLE]);
        EXPECT_EQ(0u, stCounters.m_auRtpDropped[SRtpTransportCounters::eFOREIGN_SOURCE]);
        // Only the probation's packet: the stranger's unauthenticated one was never read.
        EXPECT_EQ(1u, stCounters.m_auRtpDropped[SRtpTransportCounters::eREFUSED]);
        EXPECT_GT(stCounters.m_uRtcpAccepted, 0u) << "SRTCP reports went both ways";
        // Must be an ASSERT: the next line calls back(), which is undefined on an empty vector.
        ASSERT_EQ(uPackets - 2, pEnd->m_endSystem.m_vecPayloads.size());
        EXPECT_EQ(Bytes(160, 0xFF), pEnd->m_endSystem.m_vecPayloads.back());
    }
    EXPECT_EQ(0u, m_mgr.m_uErrors);
}

TEST_F(CRtpAsyncTransportTest, AReadinessReportReadsAtMostATicksCapAndAsksAgainWhileDataIsLeft)
{
    SEnd a;
    // Only the session is made, since the queued sockets stand in for the real ones and need no
    // binding or connecting.
    ASSERT_NO_FATAL_FAILURE(MakeSession(a));
    CQueuedSocket* apSockets[2] = {new CQueuedSocket(), new CQueuedSocket()};
    ASSERT_NO_FATAL_FAILURE(GiveSocketsAndOpen(a.m_pSession, apSockets[0], apSockets[1]));
    const unsigned uCap = CRtpTransportBase::ms_uMAX_READS_PER_TICK;
    // Three full reports and a remainder of 4. The cap has to be above 4, so that the fourth
    // report has room for the remainder and the empty read after it.
    const unsigned uQueued = 3 * uCap + 4;
    for (CQueuedSocket* pSocket : apSockets)
    {
        const bool bRtp = pSocket == apSockets[0];
        ASSERT_NE(nullptr, pSocket->m_pMgr);
        pSocket->m_uQueued = uQueued;
        // Drops the requests made while opening, so only those made by the reports below are
        // counted. m_uReads is not cleared, so the checks on it also demand that nothing was read
        // before the first report.
        pSocket->m_uArmed = 0;
        for (unsigned uReport = 1; uReport <= 3; ++uReport)
        {
            // Called straight on the test's stack with no loop turn, so the counts can be checked
            // as soon as it returns.
            pSocket->m_pMgr->EvAsyncIoSocketMgrReadyToRecv(nullptr);
            EXPECT_EQ(uReport * uCap, pSocket->m_uReads) << (bRtp ? "RTP" : "RTCP") << " report " << uReport;
            EXPECT_EQ(uReport, pSocket->m_uArmed) << "stopped at the cap with data left: another report is asked for";
        }
        pSocket->m_pMgr->EvAsyncIoSocketMgrReadyToRecv(nullptr);
        EXPECT_EQ(uQueued + 1, pSocket->m_uReads) << "the rest, then the empty read that arms the next report";
        // Still 3: the fourth report ended on an empty read, after which a real socket reports by
        // itself, so the transport had no need to ask.
        EXPECT_EQ(3u, pSocket->m_uArmed);
        const SRtpTransportCounters stCounters = Counters(a);
        // Each queued datagram is counted as dropped in its own direction, so none was lost
        // between the slices.
        EXPECT_EQ(uQueued, Dropped(stCounters, bRtp));
    }
    for (CQueuedSocket* pSocket : apSockets)
    {
        pSocket->ReleaseIfRef();
    }
}

// Real sockets: a burst from the connected peer is read a slice per report, the socket asking
// for each next report itself, and nothing is left behind once it is read.
TEST_F(CRtpAsyncTransportTest, ABurstFromThePeerIsReadInSlicesAndLeavesTheSocketListening)
{
    SEnd a;
    ASSERT_NO_FATAL_FAILURE(MakeEnd(a));
    // The peer: two plain sockets, the RTP one sending the burst.
    int anPeer[2] = {-1, -1};
    uint16_t auPeerPorts[2] = {0, 0};
    for (unsigned i = 0; i < 2; ++i)
    {
        anPeer[i] = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_NE(-1, anPeer[i]);
        sockaddr_in stLocal = {};
        stLocal.sin_family = AF_INET;
        stLocal.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t uLength = sizeof(stLocal);
        // The port is still 0 here, so the system picks one, and getsockname then writes it into
        // the same structure.
        ASSERT_EQ(0, bind(anPeer[i], reinterpret_cast<sockaddr*>(&stLocal), sizeof(stLocal)));
        ASSERT_EQ(0, getsockname(anPeer[i], reinterpret_cast<sockaddr*>(&stLocal), &uLength));
        auPeerPorts[i] = ntohs(stLocal.sin_port);
    }
    // The peer's sockets are bound first because A connects to those exact ports; the burst must
    // then leave from anPeer[0] to be let in.
    ASSERT_NO_FATAL_FAILURE(Open(a, auPeerPorts));
    Pump(4);
    sockaddr_in stTo = {};
    stTo.sin_family = AF_INET;
    stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stTo.sin_port = htons(a.m_auPorts[0]);
    const unsigned char auJunk[3] = {0x80, 0, 1};
    // Returns nothing because ASSERT needs a void function, so callers check it with
    // ASSERT_NO_FATAL_FAILURE.
    auto SendJunk = [&](unsigned uCount) {
        for (unsigned i = 0; i < uCount; ++i)
        {
            ASSERT_EQ(3,
                      sendto(anPeer[0], auJunk, sizeof(auJunk), 0, reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo)));
        }
    };
    const unsigned uCap = CRtpTransportBase::ms_uMAX_READS_PER_TICK;
    const unsigned uBurst = 3 * uCap + 4;
    // The loop does not turn while this sends, so the burst is waiting in the socket before the
    // first read.
    ASSERT_NO_FATAL_FAILURE(SendJunk(uBurst));
    // A turn of the loop with no time to wait polls at most twice: two reports.
    Pump(1);
    const uint64_t uFirstTurn = Dropped(Counters(a), true);
    EXPECT_GT(uFirstTurn, 0u);
    // Two slices are less than the burst of three slices and 4, so passing this also proves that
    // data was left for later turns.
    EXPECT_LE(uFirstTurn, 2u * uCap);
    // The limit of 20 turns is well above the four slices needed and only stops a hang; the check
    // after the loop catches a shortfall.
    for (unsigned i = 0; i < 20 && Dropped(Counters(a), true) < uBurst; ++i)
    {
        Pump(1);
    }
    EXPECT_EQ(uBurst, Dropped(Counters(a), true));
    // Sent once the socket is drained: it is noticed only if the last, empty read left the socket
    // asking for another report.
    ASSERT_NO_FATAL_FAILURE(SendJunk(1));
    for (unsigned i = 0; i < 20 && Dropped(Counters(a), true) == uBurst; ++i)
    {
        Pump(1);
    }
    EXPECT_EQ(uBurst + 1, Dropped(Counters(a), true)) << "the socket still reports what comes next";
    EXPECT_EQ(0u, m_mgr.m_uErrors);
    // These are plain descriptors outside m_vecSockets, so TearDown does not close them.
    close(anPeer[0]);
    close(anPeer[1]);
}
}  // namespace
