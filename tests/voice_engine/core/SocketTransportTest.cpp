// The engine's own UDP transport on real sockets: receive side, source filter, sending, type of
// service, QoS, IPv6 and relay mode. Addresses other than loopback run in a network namespace of
// the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "OwnSocketsSupport.h"
#include "support/LoopbackPort.h"
#include "support/OwnNetworkNamespace.h"
#include "support/WaitUntil.h"
#include "voice_engine/core/network/DAVUModuleSocketTransportImpl.h"
#include "voice_engine/platform/DAVULinuxSocket.h"
#include "voice_engine/platform/PlatformTestSupport.h"
#include "voice_engine/platform/SocketSupport.h"

using test_support::WaitUntil;
using ve_test::CUdpPeer;
using ve_test::FreePortPair;

namespace
{
struct SPacket
{
    bool bRtcp;
    std::string strData;
    std::string strFrom;
    uint16_t uFromPort;
};

class CPacketSink : public DAVUSocketTransportData
{
public:
    void IncomingRTPPacket(const char* data, long length, const char* fromIP, unsigned short fromPort) override
    {
        Add(false, data, length, fromIP, fromPort);
    }
    void IncomingRTCPPacket(const char* data, long length, const char* fromIP, unsigned short fromPort) override
    {
        Add(true, data, length, fromIP, fromPort);
    }
    std::vector<SPacket> Packets() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecPackets;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecPackets.size();
    }

private:
    void Add(bool bRtcp, const char* data, long length, const char* fromIP, unsigned short fromPort)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecPackets.push_back(SPacket{bRtcp, std::string(data, static_cast<size_t>(length)), fromIP, fromPort});
    }

    mutable std::mutex m_mutex;
    std::vector<SPacket> m_vecPackets;
};

// A transport of its own for a test's life.
class CTransport
{
public:
    CTransport()
    {
        unsigned char uThreads = 1;
        m_pTransport = static_cast<DAVUModuleSocketTransportImpl*>(
            DAVUModuleSocketTransport::CreateDAVUModuleSocketTransport(3, uThreads, nullptr));
    }
    ~CTransport() { DAVUModuleSocketTransport::DestroyDAVUModuleSocketTransport(m_pTransport); }
    DAVUModuleSocketTransportImpl* operator->() const { return m_pTransport; }
    DAVUModuleSocketTransportImpl* Get() const { return m_pTransport; }

private:
    DAVUModuleSocketTransportImpl* m_pTransport;
};

TEST(DAVUModuleSocketTransport, TakesOnlyLiteralAddressesAsValid)
{
    struct SCase
    {
        const char* szAddress;
        bool bIpV6;
        bool bValid;
    };
    const SCase aCases[] = {
        {"10.0.0.1", false, true},       {"255.255.255.255", false, true},
        {"256.1.1.1", false, false},     {"1.2.3", false, false},
        {"1.2.3.4.5", false, false},     {"1234.1.1.1", false, false},
        {"1.2.3.999", false, false},     {"", false, false},
        {"a.b.c.d", false, false},       {"1.1.999.1", false, false},
        {nullptr, false, false},         {"fe80::1", true, true},
        {"::ffff:10.0.0.1", true, true}, {"1:::2", true, false},
        {"12345::1", true, false},       {"g::1", true, false},
        {"10.0.0.1", true, false},       {"", true, false},
    };
    for (const SCase& rCase : aCases)
    {
        EXPECT_EQ(rCase.bValid, DAVUModuleSocketTransport::IsIpAddressValid(rCase.szAddress, rCase.bIpV6))
            << (rCase.szAddress != nullptr ? rCase.szAddress : "null") << (rCase.bIpV6 ? " as IPv6" : " as IPv4");
    }
}

TEST(DAVUModuleSocketTransport, ReceivesRtpAndRtcpOnThePortAndTheNextOneWhileStarted)
{
    CTransport transport;
    CPacketSink sink;
    const uint16_t uPort = FreePortPair();
    ASSERT_NE(0, uPort);
    ASSERT_EQ(-1, transport->StartReceiving(0));
    EXPECT_EQ(DAVUModuleSocketTransport::kStartReceivingFailed, transport->LastError());
    ASSERT_EQ(0, transport->InitializeReceiveSockets(&sink, uPort, nullptr, nullptr, 0, false));
    EXPECT_TRUE(test_support::UdpPortTaken(uPort));
    EXPECT_TRUE(test_support::UdpPortTaken(static_cast<uint16_t>(uPort + 1)));
    ASSERT_EQ(0, transport->StartReceiving(0));
    ASSERT_EQ(0, transport->StartReceiving(0));
    CUdpPeer peer;
    ASSERT_TRUE(peer.SendTo(uPort, "rtp"));
    ASSERT_TRUE(peer.SendTo(static_cast<uint16_t>(uPort + 1), "rtcp"));
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 2; }));
    for (const SPacket& rPacket : sink.Packets())
    {
        EXPECT_EQ(rPacket.bRtcp ? "rtcp" : "rtp", rPacket.strData);
        EXPECT_EQ("127.0.0.1", rPacket.strFrom);
        EXPECT_EQ(peer.Port(), rPacket.uFromPort);
    }
    char szAddress[64];
    unsigned short uRtp = 0;
    unsigned short uRtcp = 0;
    transport->RemoteSocketInformation(szAddress, uRtp, uRtcp);
    EXPECT_STREQ("127.0.0.1", szAddress);
    EXPECT_EQ(peer.Port(), uRtp);
    EXPECT_EQ(peer.Port(), uRtcp);
    // A null callback closes the receive side.
    EXPECT_EQ(0, transport->InitializeReceiveSockets(nullptr, uPort, nullptr, nullptr, 0, false));
    EXPECT_FALSE(transport->ReceiveSocketsInitialized());
    EXPECT_FALSE(test_support::UdpPortTaken(uPort));
}

TEST(DAVUModuleSocketTransport, TakesTheReceivePortFromTheDestinationOrRefusesPortZero)
{
    CTransport transport;
    CPacketSink sink;
    EXPECT_EQ(-1, transport->InitializeReceiveSockets(&sink, 0, nullptr, nullptr, 0, false));
    EXPECT_EQ(DAVUModuleSocketTransport::kPortZero, transport->LastError());
    const uint16_t uPort = FreePortPair();
    ASSERT_EQ(0, transport->InitializeSendSockets("127.0.0.1", uPort, 0));
    ASSERT_EQ(0, transport->InitializeReceiveSockets(&sink, 0, "127.0.0.1", nullptr, 0, false));
    char szAddress[64];
    unsigned short uRtp = 0;
    unsigned short uRtcp = 0;
    bool bRelay = true;
    transport->ReceiveSocketInformation(szAddress, uRtp, uRtcp, nullptr, bRelay);
    EXPECT_EQ(uPort, uRtp);
    EXPECT_EQ(uPort + 1, uRtcp);
    EXPECT_STREQ("127.0.0.1", szAddress);
    EXPECT_FALSE(bRelay);
    // The same port again: the bind fails and leaves no receive socket.
    CTransport second;
    EXPECT_EQ(-1, second->InitializeReceiveSockets(&sink, uPort, "127.0.0.1", nullptr, 0, false));
    EXPECT_EQ(DAVUModuleSocketTransport::kBindFailed, second->LastError());
    EXPECT_FALSE(second->ReceiveSocketsInitialized());
}

TEST(DAVUModuleSocketTransport, RefusesBadDestinationsAndIpV6AfterSetUp)
{
    CTransport transport;
    EXPECT_EQ(-1, transport->InitializeSendSockets("a.b.c.d", 5004, 0));
    EXPECT_EQ(DAVUModuleSocketTransport::kInvalidAddress, transport->LastError());
    EXPECT_FALSE(transport->SendSocketsInitialized());
    EXPECT_EQ(DAVUModuleSocketTransport::kInvalidAddress, transport->SetSendIP("1.2.3"));
    EXPECT_EQ(-1, transport->EnableIpV6());
    EXPECT_EQ(DAVUModuleSocketTransport::kIpV6Refused, transport->LastError());
    // A multicast destination needs a socket for its time-to-live.
    EXPECT_EQ(-1, transport->InitializeSendSockets("239.1.2.3", 5004, 0));
    EXPECT_EQ(DAVUModuleSocketTransport::kSocketMissing, transport->LastError());
    unsigned long uRemaining = 31;
    unsigned long uPosition = 0;
    char szVersion[64];
    EXPECT_EQ(-1, transport->Version(szVersion, uRemaining, uPosition));
    uRemaining = 32;
    EXPECT_EQ(0, transport->Version(szVersion, uRemaining, uPosition));
    EXPECT_STREQ("DAVUModuleSocketTransport 1.0.3", szVersion);
    EXPECT_EQ(31u, uPosition);
}

TEST(DAVUModuleSocketTransport, SendsFirstFromTheDestinationPortsThenFromSourcePorts)
{
    CTransport transport;
    CPacketSink sink;
    const uint16_t uPort = FreePortPair();
    ASSERT_EQ(-1, transport->SendPacket(0, "x", 1)) << "no destination";
    ASSERT_EQ(0, transport->InitializeSendSockets("127.0.0.1", uPort, 0));
    EXPECT_TRUE(transport->SendSocketsInitialized());
    // Without sockets the first packets make sockets on the destination ports, sending to themselves here.
    ASSERT_EQ(5, transport->SendPacket(0, "first", 5));
    ASSERT_EQ(5, transport->SendRTCPPacket(0, "first", 5));
    ASSERT_EQ(0, transport->InitializeReceiveSockets(&sink, 0, nullptr, nullptr, 0, false)) << "again, now receiving";
    ASSERT_EQ(0, transport->StartReceiving(0));
    ASSERT_EQ(4, transport->SendPacket(0, "rtp!", 4));
    ASSERT_EQ(4, transport->SendRTCPPacket(0, "rtcp", 4));
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 2; }));
    for (const SPacket& rPacket : sink.Packets())
    {
        EXPECT_EQ(rPacket.bRtcp ? uPort + 1 : uPort, rPacket.uFromPort);
    }

    CUdpPeer rtpPeer;
    CUdpPeer rtcpPeer;
    CTransport sender;
    ASSERT_EQ(0, sender->InitializeSendSockets("127.0.0.1", rtpPeer.Port(), rtcpPeer.Port()));
    const uint16_t uSource = FreePortPair();
    ASSERT_EQ(0, sender->InitializeSourcePorts(uSource, 0));
    ASSERT_EQ(3, sender->SendPacket(0, "rtp", 3));
    ASSERT_EQ(4, sender->SendRTCPPacket(0, "rtcp", 4));
    uint16_t uFrom = 0;
    EXPECT_EQ("rtp", rtpPeer.Receive(&uFrom));
    EXPECT_EQ(uSource, uFrom);
    EXPECT_EQ("rtcp", rtcpPeer.Receive(&uFrom));
    EXPECT_EQ(uSource + 1, uFrom);
    // SendRaw without an address goes to the destination.
    EXPECT_EQ(3, sender->SendRaw("raw", 3, 0, 0, nullptr));
    EXPECT_EQ("raw", rtpPeer.Receive());
}

TEST(DAVUModuleSocketTransport, SetsTheTypeOfServiceOnBothSendersAndRefusesBadChanges)
{
    CUdpPeer rtpPeer;
    CUdpPeer rtcpPeer;
    CTransport transport;
    EXPECT_EQ(-1, transport->SetToS(46, true));
    EXPECT_EQ(DAVUModuleSocketTransport::kSocketMissing, transport->LastError());
    ASSERT_EQ(0, transport->InitializeSendSockets("127.0.0.1", rtpPeer.Port(), rtcpPeer.Port()));
    ASSERT_EQ(0, transport->InitializeSourcePorts(FreePortPair(), 0));
    ASSERT_EQ(0, transport->SetToS(46, true));
    ASSERT_EQ(3, transport->SendPacket(0, "rtp", 3));
    ASSERT_EQ(4, transport->SendRTCPPacket(0, "rtcp", 4));
    int nTos = 0;
    int nTtl = 0;
    EXPECT_EQ("rtp", rtpPeer.ReceiveWithHeader(nTos, nTtl));
    EXPECT_EQ(0xB8, nTos);
    EXPECT_EQ("rtcp", rtcpPeer.ReceiveWithHeader(nTos, nTtl));
    EXPECT_EQ(0xB8, nTos);
    struct SCase
    {
        long lDscp;
        bool bSockopt;
        int nError;
    };
    for (const SCase& rCase : {SCase{64, true, DAVUModuleSocketTransport::kTosRefused},
                               SCase{-1, true, DAVUModuleSocketTransport::kTosRefused},
                               SCase{46, false, DAVUModuleSocketTransport::kTosRefused}})
    {
        EXPECT_EQ(-1, transport->SetToS(rCase.lDscp, rCase.bSockopt)) << rCase.lDscp;
        EXPECT_EQ(rCase.nError, transport->LastError());
    }
    long lDscp = 0;
    bool bSockopt = false;
    transport->ToS(lDscp, bSockopt);
    EXPECT_EQ(46, lDscp);
    EXPECT_TRUE(bSockopt);
    EXPECT_EQ(-1, transport->SetQoS(true, 1, 64, 0, true)) << "TOS is on";
    EXPECT_EQ(DAVUModuleSocketTransport::kQosRefused, transport->LastError());
    EXPECT_EQ(0, transport->SetToS(0, true));
    EXPECT_EQ(0, transport->SetToS(10, false));
}

TEST(DAVUModuleSocketTransport, KeepsTheQosFlowParametersOfEachSender)
{
    struct SCase
    {
        bool bAudio;
        unsigned long uMaxBitrate;
        DAVUSocketQos rtp;
        DAVUSocketQos rtcp;
    };
    const SCase aCases[] = {
        {true, 64, {1, 8000, 512, 8000, 12, 1500, 0}, {1, 200, 200, 400, 12, 1500, 0}},
        {true, 0, {1, 30000, 2000, 30000, 12, 1500, 0}, {1, 200, 200, 400, 12, 1500, 0}},
        {false, 64, {1, 8000, 1984, 8000, 12, 1500, 0}, {1, 5000, 100, 10000, 12, 1500, 0}},
        {false, 0, {1, 128000, 32000, 256000, 12, 1500, 0}, {1, 5000, 100, 10000, 12, 1500, 0}},
    };
    for (const SCase& rCase : aCases)
    {
        CTransport transport;
        EXPECT_EQ(-1, transport->SetQoS(true, 1, rCase.uMaxBitrate, 0, rCase.bAudio)) << "no destination";
        ASSERT_EQ(0, transport->InitializeSendSockets("127.0.0.1", 9, 0));
        ASSERT_EQ(0, transport->InitializeSourcePorts(FreePortPair(), 0));
        ASSERT_EQ(0, transport->SetQoS(true, 1, rCase.uMaxBitrate, 0, rCase.bAudio));
        for (const bool bRtcp : {false, true})
        {
            const DAVUSocketQos qos = static_cast<DAVULinuxSocket*>(transport->Sender(bRtcp))->Qos();
            const DAVUSocketQos& rWanted = bRtcp ? rCase.rtcp : rCase.rtp;
            EXPECT_EQ(rWanted.lTokenRate, qos.lTokenRate) << rCase.uMaxBitrate << (bRtcp ? " RTCP" : " RTP");
            EXPECT_EQ(rWanted.lBucketSize, qos.lBucketSize) << rCase.uMaxBitrate << (bRtcp ? " RTCP" : " RTP");
            EXPECT_EQ(rWanted.lPeakBandwidth, qos.lPeakBandwidth) << rCase.uMaxBitrate << (bRtcp ? " RTCP" : " RTP");
            EXPECT_EQ(12, qos.lMinPolicedSize);
            EXPECT_EQ(1500, qos.lMaxSduSize);
        }
        bool bEnabled = false;
        long lService = 0;
        long lOverride = -1;
        transport->QoS(bEnabled, lService, lOverride);
        EXPECT_TRUE(bEnabled);
        EXPECT_EQ(1, lService);
        EXPECT_EQ(-1, transport->SetToS(46, true)) << "QoS is on";
        EXPECT_EQ(DAVUModuleSocketTransport::kQosRefused, transport->LastError());
        EXPECT_EQ(0, transport->SetQoS(false, 0, 0, 0, true));
    }
}

TEST(DAVUModuleSocketTransport, TwoTransportsTalkOverIpV6Loopback)
{
    if (!ve_test::IpV6LoopbackAvailable())
    {
        GTEST_SKIP() << "no ::1 here";
    }
    CTransport receiver;
    CTransport sender;
    CPacketSink sink;
    ASSERT_EQ(0, receiver->EnableIpV6());
    ASSERT_EQ(0, sender->EnableIpV6());
    const uint16_t uPort = FreePortPair();
    const uint16_t uSource = FreePortPair();
    ASSERT_EQ(0, receiver->InitializeReceiveSockets(&sink, uPort, "::1", nullptr, 0, false));
    ASSERT_EQ(0, receiver->StartReceiving(0));
    ASSERT_EQ(0, sender->InitializeSendSockets("::1", uPort, 0));
    ASSERT_EQ(0, sender->InitializeSourcePorts(uSource, 0));
    ASSERT_EQ(2, sender->SendPacket(0, "v6", 2));
    ASSERT_EQ(4, sender->SendRTCPPacket(0, "v6ct", 4));
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 2; }));
    for (const SPacket& rPacket : sink.Packets())
    {
        EXPECT_EQ("::1", rPacket.strFrom);
        EXPECT_EQ(rPacket.bRtcp ? uSource + 1 : uSource, rPacket.uFromPort);
    }
    EXPECT_TRUE(sender->IpV6Enabled());
    EXPECT_EQ(0, sender->SetToS(46, true)) << "as traffic class";
}

TEST(DAVUModuleSocketTransport, FiltersSourcesByAddressAndPort)
{
    RUN_IN_OWN_NAMESPACE_OF("DAVUModuleSocketTransport", "FiltersSourcesByAddressAndPort");
    CTransport transport;
    CPacketSink sink;
    const uint16_t uPort = FreePortPair();
    ASSERT_EQ(0, transport->InitializeReceiveSockets(&sink, uPort, nullptr, nullptr, 0, false));
    ASSERT_EQ(0, transport->StartReceiving(0));
    ASSERT_EQ(0, transport->InitializeSendSockets("127.0.0.1", 9, 0));
    struct SCase
    {
        const char* szFilter;  // "-" keeps the filter as it is
        unsigned short uRtpFilterPort;
        unsigned short uRtcpFilterPort;
        const char* szSource;
        uint16_t uSourcePort;
        bool bRtcp;
        bool bDelivered;
        const char* szLastSource;  // as RemoteSocketInformation then tells it
    };
    const uint16_t uA = 40000;
    const uint16_t uB = 40001;
    const SCase aCases[] = {
        // No filter set and a destination of 127.0.0.1:9: the destination passes, its host's RTCP too.
        {nullptr, 0, 0, "127.0.0.1", 9, false, true, "127.0.0.1"},
        {"-", 0, 0, "127.0.0.2", uA, false, false, "127.0.0.1"},
        {"-", 0, 0, "127.0.0.1", uB, true, true, "127.0.0.1"},
        {"0.0.0.0", 0, 0, "127.0.0.2", uA, false, true, "127.0.0.2"},
        {"10.0.0.5", 0, 0, "10.0.0.5", uA, false, true, "10.0.0.5"},
        {"-", 0, 0, "10.0.0.6", uA, false, false, "10.0.0.5"},
        // The RTP port filter clears the last source; the RTCP one keeps the dropped one's.
        {"0.0.0.0", uA, 0, "192.168.100.100", uB, false, false, ""},
        {"-", 0, uA, "10.0.0.6", uB, true, false, "10.0.0.6"},
        {"-", 0, uA, "10.0.0.5", uA, true, true, "10.0.0.5"},
    };
    size_t uDelivered = 0;
    for (const SCase& rCase : aCases)
    {
        if (rCase.szFilter == nullptr || strcmp(rCase.szFilter, "-") != 0)
        {
            ASSERT_EQ(0, transport->SetFilterIP(rCase.szFilter));
        }
        ASSERT_EQ(0, transport->SetFilterPorts(rCase.uRtpFilterPort, rCase.uRtcpFilterPort));
        const unsigned long uDropsBefore = transport->DroppedBySourceFilter();
        CUdpPeer peer(false, rCase.szSource, rCase.uSourcePort);
        ASSERT_TRUE(peer.Ok()) << rCase.szSource;
        ASSERT_TRUE(peer.SendTo(rCase.bRtcp ? uPort + 1 : uPort, "data"));
        if (rCase.bDelivered)
        {
            ++uDelivered;
            ASSERT_TRUE(WaitUntil([&] { return sink.Count() == uDelivered; })) << rCase.szSource;
            EXPECT_EQ(rCase.szSource, sink.Packets().back().strFrom);
        }
        else
        {
            ASSERT_TRUE(WaitUntil([&] { return transport->DroppedBySourceFilter() == uDropsBefore + 1; }))
                << rCase.szSource;
        }
        char szLast[64];
        unsigned short uRtp = 0;
        unsigned short uRtcp = 0;
        transport->RemoteSocketInformation(szLast, uRtp, uRtcp);
        EXPECT_STREQ(rCase.szLastSource, szLast) << rCase.szSource;
    }
    EXPECT_EQ(uDelivered, sink.Count());

    // IPv6: a filter whose last two words are zero lets its /64 through.
    CTransport v6;
    CPacketSink v6Sink;
    ASSERT_EQ(0, v6->EnableIpV6());
    // Its own port: the IPv4 transport's any-address takes the IPv4 half of an IPv6 one.
    const uint16_t uV6Port = FreePortPair();
    ASSERT_EQ(0, v6->InitializeReceiveSockets(&v6Sink, uV6Port, "::", nullptr, 0, false));
    ASSERT_EQ(0, v6->StartReceiving(0));
    ASSERT_EQ(0, v6->SetFilterIP("fd00:1:2:3::"));
    for (const char* szSource : {"fd00:9:9:9::5", "fd00:1:2:3::6"})
    {
        CUdpPeer peer(true, szSource);
        ASSERT_TRUE(peer.Ok()) << szSource;
        ASSERT_TRUE(peer.SendTo(uV6Port, "v6", "::1"));
    }
    ASSERT_TRUE(WaitUntil([&] { return v6Sink.Count() == 1 && v6->DroppedBySourceFilter() == 1; }));
    EXPECT_EQ("fd00:1:2:3::6", v6Sink.Packets()[0].strFrom);
    EXPECT_EQ(-1, v6->SetFilterIP("10.0.0.5"));
    EXPECT_EQ(DAVUModuleSocketTransport::kFilterAddressRefused, v6->LastError());
    char szFilter[64];
    ASSERT_EQ(0, v6->FilterIP(szFilter));
    EXPECT_STREQ("fd00:1:2:3::", szFilter);
}

// An RTP datagram of payload type 0, the given SSRC and sequence number.
std::string Rtp(uint8_t uSsrcByte, uint16_t uSeq = 1)
{
    std::string strPacket(12 + 20, '\xD5');
    const char acHeader[12] = {
        '\x80', 0,    static_cast<char>(uSeq >> 8), static_cast<char>(uSeq & 0xFF), 0, 0, 0, 0, 0x11,
        0x22,   0x33, static_cast<char>(uSsrcByte)};
    strPacket.replace(0, sizeof(acHeader), acHeader, sizeof(acHeader));
    return strPacket;
}

// What a source sends the transport in one step of a script.
enum ESend
{
    eDATA,          // four bytes of something else
    eRTCP,          // to the RTCP port
    eRTP,           // RTP of the source's own SSRC (or pStreamOf's stream) in sequence
    eRTP_NEW_SSRC,  // RTP with a new SSRC each time
    eRTP_FAR,       // RTP of the source's own SSRC (or pStreamOf's stream), its sequence 20,000 ahead
};

struct SStep
{
    uint64_t uAdvanceMs;  // the clock moves first
    const CUdpPeer* pSource;
    ESend eSend;
    unsigned uCount;
    unsigned uDelivered;                  // of them
    const CUdpPeer* pSentTo;              // then, when given: where the call's RTP goes
    const CUdpPeer* pStreamOf = nullptr;  // RTP: that source's stream goes on from this one (a NAT moved it)
};

// A transport receiving on a free port pair, on the test clock, that scripts of steps are played
// against: each step's datagrams are delivered or counted as dropped before the next.
class CLearningTransport
{
public:
    bool Started()
    {
        return m_clock.IsInstalled() && m_uPort != 0 &&
               m_transport->InitializeReceiveSockets(&m_sink, m_uPort, nullptr, nullptr, 0, false) == 0 &&
               m_transport->StartReceiving(0) == 0;
    }
    DAVUModuleSocketTransportImpl* operator->() const { return m_transport.Get(); }

    void Play(const std::vector<SStep>& rvecSteps)
    {
        size_t uDelivered = m_sink.Count();
        unsigned long uDrops = m_transport->DroppedBySourceFilter();
        for (size_t uStep = 0; uStep < rvecSteps.size(); ++uStep)
        {
            const SStep& rStep = rvecSteps[uStep];
            SCOPED_TRACE("step " + std::to_string(uStep));
            m_clock.AdvanceMs(rStep.uAdvanceMs);
            ASSERT_TRUE(rStep.pSource->Ok());
            // Each source numbers its own packets, of an SSRC of its own.
            const CUdpPeer* pStream = rStep.pStreamOf != nullptr ? rStep.pStreamOf : rStep.pSource;
            uint16_t& ruSeq = m_mapSeq.emplace(pStream, 100).first->second;
            const uint8_t uSsrc =
                m_mapSsrc.emplace(pStream, static_cast<uint8_t>(0x40 + m_mapSsrc.size())).first->second;
            for (unsigned u = 0; u < rStep.uCount; ++u, ++ruSeq)
            {
                const std::string strData = rStep.eSend == eDATA           ? std::string("data")
                                            : rStep.eSend == eRTP_NEW_SSRC ? Rtp(static_cast<uint8_t>(u), ruSeq)
                                            : rStep.eSend == eRTP          ? Rtp(uSsrc, ruSeq)
                                            : rStep.eSend == eRTP_FAR ? Rtp(uSsrc, static_cast<uint16_t>(ruSeq + 20000))
                                                                      : std::string("rtcp-report");
                ASSERT_TRUE(rStep.pSource->SendTo(rStep.eSend == eRTCP ? m_uPort + 1 : m_uPort, strData));
            }
            uDelivered += rStep.uDelivered;
            uDrops += rStep.uCount - rStep.uDelivered;
            ASSERT_TRUE(WaitUntil([&] {
                return m_sink.Count() == uDelivered && m_transport->DroppedBySourceFilter() == uDrops;
            })) << m_sink.Count()
                << " delivered, " << m_transport->DroppedBySourceFilter() << " dropped";
            if (rStep.pSentTo != nullptr)
            {
                ASSERT_EQ(3, m_transport->SendPacket(0, "rtp", 3));
                EXPECT_EQ("rtp", rStep.pSentTo->Receive()) << "the call's RTP goes elsewhere";
            }
        }
    }

private:
    ve_test::CEngineTestClock m_clock{1000};
    CTransport m_transport;
    CPacketSink m_sink;
    const uint16_t m_uPort = FreePortPair();
    std::map<const CUdpPeer*, uint16_t> m_mapSeq;
    std::map<const CUdpPeer*, uint8_t> m_mapSsrc;
};

// The announced address 127.0.0.1 is one of the host's own (a peer behind NAT announces such):
// another host, 127.0.0.2, is taken once four packets of one SSRC came in sequence, and is sent
// the call's RTP and, where its RTCP came from, the RTCP. Then the taken stream is followed: an
// equal rank takes over only once the taken source has been silent a second; a better rank (the
// announced host at another port, the announced port) does at any time; the taken stream's SSRC
// from another source is followed at once (a NAT moved it). A new destination learns again, the
// same one keeps what was learnt. With the signalling host known, a stranger sending first is
// heard until the peer's stream is proven, and never after; the private announced address and
// port then rank with the peer's host and take nothing from its live stream.
TEST(DAVUModuleSocketTransport, LearnsTheRtpSourceByRankAndFollowsItsStream)
{
    CLearningTransport transport;
    ASSERT_TRUE(transport.Started());
    const CUdpPeer announced(false, "127.0.0.1");
    const CUdpPeer host(false, "127.0.0.1");
    const CUdpPeer nat(false, "127.0.0.2");
    const CUdpPeer natRtcp(false, "127.0.0.2");
    const CUdpPeer intruder(false, "127.0.0.3");
    const CUdpPeer spray(false, "127.0.0.4");
    ASSERT_EQ(0, transport->InitializeSendSockets("127.0.0.1", announced.Port(), 0));
    ASSERT_NO_FATAL_FAILURE(transport.Play({
        {0, &spray, eDATA, 1, 0, nullptr},          // not RTP: takes nothing
        {0, &nat, eRTCP, 1, 0, nullptr},            // RTCP takes nothing either
        {0, &spray, eRTP_NEW_SSRC, 8, 0, nullptr},  // never in sequence
        {0, &nat, eRTP, 3, 0, nullptr},             // on probation
        {0, &nat, eRTP, 2, 2, &nat},                // the fourth in sequence: taken
        {0, &natRtcp, eRTCP, 1, 1, nullptr},
    }));
    ASSERT_EQ(4, transport->SendRTCPPacket(0, "rtcp", 4));
    EXPECT_EQ("rtcp", natRtcp.Receive()) << "RTCP goes where the taken host's RTCP came from";
    ASSERT_NO_FATAL_FAILURE(transport.Play({
        {0, &intruder, eRTP, 6, 0, &nat},  // an equal rank
        {1999, &nat, eRTP, 1, 1, nullptr},
        {999, &intruder, eRTP, 6, 0, &nat},        // nor within a second of the taken one's last
        {1000, &intruder, eRTP, 6, 3, &intruder},  // a second after it, once past its probation
        {0, &nat, eRTP, 4, 0, &intruder},          // which now holds against the equal rank
        {1, &host, eRTP, 6, 3, &host},             // a better rank, once past its probation
        {0, &announced, eDATA, 1, 1, &announced},  // takes the call back
        {0, &nat, eRTP, 4, 0, &announced},
        {0, &host, eRTP, 4, 0, &announced},
        {0, &announced, eRTP, 2, 2, &announced},
        {0, &nat, eRTP, 1, 1, &nat, &announced},  // the announced port's stream, moved: followed
        {0, &intruder, eRTP, 4, 0, &nat},
        {0, &announced, eRTP, 1, 1, &announced},
    }));

    // A destination on a new host learns again. Two sources sending side by side are each on
    // probation: the first whose run completes is taken.
    const CUdpPeer moved(false, "127.0.0.9");
    const CUdpPeer movedHost(false, "127.0.0.9");
    ASSERT_EQ(0, transport->InitializeSendSockets("127.0.0.9", moved.Port(), 0));
    ASSERT_NO_FATAL_FAILURE(transport.Play({
        {0, &nat, eRTP, 1, 0, nullptr},
        {0, &intruder, eRTP, 1, 0, nullptr},
        {0, &nat, eRTP, 1, 0, nullptr},
        {0, &intruder, eRTP, 1, 0, nullptr},
        {0, &nat, eRTP, 1, 0, nullptr},
        {0, &intruder, eRTP, 1, 0, nullptr},
        {0, &nat, eRTP, 1, 1, &nat},
        {0, &intruder, eRTP, 1, 0, &nat},
        {1999, &movedHost, eRTP, 4, 1, &movedHost},  // a better rank
        {0, &nat, eRTP, 4, 0, &movedHost},
    }));
    ASSERT_EQ(0, transport->SetSendPorts(moved.Port(), 0));
    ASSERT_NO_FATAL_FAILURE(transport.Play({
        {0, &movedHost, eRTP, 1, 1, &movedHost},  // the same one keeps it
    }));

    // The peer's signalling comes from 127.0.0.2: behind the private destination, a stranger
    // sending first is heard until the peer is proven, and never taken over it, pause or not.
    // The announced address and port rank with the peer's host: two packets from there take
    // nothing from its live stream, a stream from there takes over a second after its last.
    const CUdpPeer next(false, "127.0.0.1");
    ASSERT_EQ(0, transport->SetSignallingHost("127.0.0.2"));
    ASSERT_EQ(0, transport->InitializeSendSockets("127.0.0.1", next.Port(), 0));
    ASSERT_NO_FATAL_FAILURE(transport.Play({
        {0, &intruder, eRTP, 8, 5, &intruder},
        {1000, &intruder, eRTP, 4, 4, &intruder},
        {0, &nat, eRTP, 4, 1, &nat},
        {5000, &intruder, eRTP, 8, 0, &nat},
        {0, &nat, eRTP, 1, 1, &nat},
        {0, &next, eRTP, 2, 0, &nat},
        {999, &next, eRTP, 4, 0, &nat},
        {1, &next, eRTP, 4, 1, &next},
    }));

    // A re-offer moving the media port on the same host: the call's RTP goes to the new port, a
    // stranger elsewhere still takes nothing, and the peer's hosts are taken anew past probation.
    const CUdpPeer nextMoved(false, "127.0.0.1");
    ASSERT_EQ(0, transport->SetSendPorts(nextMoved.Port(), 0));
    ASSERT_NO_FATAL_FAILURE(transport.Play({
        {0, &intruder, eRTP, 8, 0, &nextMoved},
        {0, &nat, eRTP, 4, 1, &nat},
        {0, &intruder, eRTP, 8, 0, &nat},
    }));
}

// The announced address 127.0.0.1 is private and no signalling host is known (a call through a
// registrar to a callee behind NAT): 127.0.0.2 and a stranger on 127.0.0.3 rank alike. Once the
// peer's stream from 127.0.0.2 ran alone two seconds at a voice stream's rate, a stranger
// streaming through its pause of 2.5 s, the peer's SSRC out of its sequence, and the announced
// address and port take nothing, and the peer is heard at its first packet after the pause. A
// stream contested from the start instead goes to the stranger contesting it a second into the
// peer's pause, and back to the peer at its first packet, its sequence going on.
TEST(DAVUModuleSocketTransport, KeepsAProvenStreamAndGivesAContestedOneBackToThePeer)
{
    const CUdpPeer announced(false, "127.0.0.1");
    const CUdpPeer nat(false, "127.0.0.2");
    const CUdpPeer stranger(false, "127.0.0.3");
    std::vector<SStep> vecProven = {{0, &nat, eRTP, 4, 1, &nat}};
    for (int n = 0; n < 11; ++n)
    {
        vecProven.push_back({200, &nat, eRTP, 10, 10, nullptr});
    }
    vecProven.insert(vecProven.end(), {
                                          {2500, &stranger, eRTP, 50, 0, &nat},
                                          {200, &stranger, eRTP, 10, 0, &nat},
                                          {0, &nat, eRTP, 1, 1, &nat},
                                          {0, &stranger, eRTP_FAR, 4, 0, &nat, &nat},
                                          {2000, &stranger, eRTP_FAR, 4, 0, &nat, &nat},
                                          {0, &announced, eRTP, 2, 0, &nat},
                                          {0, &nat, eRTP, 1, 1, &nat},
                                      });
    {
        SCOPED_TRACE("proven");
        CLearningTransport transport;
        ASSERT_TRUE(transport.Started());
        ASSERT_EQ(0, transport->InitializeSendSockets("127.0.0.1", announced.Port(), 0));
        ASSERT_NO_FATAL_FAILURE(transport.Play(vecProven));
    }
    {
        SCOPED_TRACE("contested");
        CLearningTransport transport;
        ASSERT_TRUE(transport.Started());
        ASSERT_EQ(0, transport->InitializeSendSockets("127.0.0.1", announced.Port(), 0));
        std::vector<SStep> vecContested = {{0, &nat, eRTP, 4, 1, &nat}, {100, &stranger, eRTP, 5, 0, &nat}};
        for (int n = 0; n < 5; ++n)
        {
            vecContested.push_back({100, &nat, eRTP, 5, 5, nullptr});
        }
        vecContested.insert(vecContested.end(), {
                                                    {100, &stranger, eRTP, 5, 0, &nat},
                                                    {1000, &stranger, eRTP, 4, 1, &stranger},
                                                    {300, &nat, eRTP, 1, 1, &nat},
                                                    {0, &stranger, eRTP, 5, 0, &nat},
                                                    {20, &nat, eRTP, 1, 1, &nat},
                                                });
        ASSERT_NO_FATAL_FAILURE(transport.Play(vecContested));
    }
}

// A peer announcing an address that can be its public one is heard only from that host: a
// stranger elsewhere sending its stream first is dropped and sent nothing, even once the peer
// has fallen silent; another port of the peer's host (a NAT moving ports) is taken and sent to.
TEST(DAVUModuleSocketTransport, HearsOnlyThePublicPeersHostAndSendsAStrangerNothing)
{
    RUN_IN_OWN_NAMESPACE_OF("DAVUModuleSocketTransport", "HearsOnlyThePublicPeersHostAndSendsAStrangerNothing");
    CLearningTransport transport;
    ASSERT_TRUE(transport.Started());
    const CUdpPeer announced(false, "203.0.113.5");
    const CUdpPeer peer(false, "203.0.113.5");
    const CUdpPeer stranger(false, "198.51.100.7");
    ASSERT_EQ(0, transport->InitializeSendSockets("203.0.113.5", announced.Port(), 0));
    // Each packet the call sends reaches the peer's side, so none went to the stranger.
    ASSERT_NO_FATAL_FAILURE(transport.Play({
        {0, &stranger, eRTP, 20, 0, &announced},
        {0, &stranger, eRTCP, 2, 0, nullptr},
        {0, &peer, eRTP, 4, 1, &peer},
        {0, &stranger, eRTP, 8, 0, &peer},
        {5000, &stranger, eRTP, 8, 0, &peer},
        {0, &announced, eRTP, 1, 1, &announced},
    }));
}

TEST(DAVUModuleSocketTransport, JoinsAMulticastGroupAndSendsToOneWithTimeToLive64)
{
    RUN_IN_OWN_NAMESPACE_OF("DAVUModuleSocketTransport", "JoinsAMulticastGroupAndSendsToOneWithTimeToLive64");
    const uint16_t uPort = FreePortPair();
    CTransport receiver;
    CPacketSink sink;
    ASSERT_EQ(0, receiver->InitializeReceiveSockets(&sink, uPort, nullptr, "239.1.2.3", 0, false));
    ASSERT_EQ(0, receiver->StartReceiving(0));
    CUdpPeer peer;
    ASSERT_TRUE(peer.SendTo(uPort, "group", "239.1.2.3"));
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 1; }));

    // The sender's own receive sockets take the time-to-live.
    CTransport sender;
    CPacketSink senderSink;
    ASSERT_EQ(0, sender->InitializeReceiveSockets(&senderSink, FreePortPair(), nullptr, nullptr, 0, false));
    ASSERT_EQ(0, sender->InitializeSendSockets("239.1.2.3", uPort, 0));
    ASSERT_EQ(0, receiver->StopReceiving());
    CUdpPeer listener(false, "0.0.0.0", static_cast<uint16_t>(uPort + 2));
    ASSERT_TRUE(listener.Ok());
    ip_mreq request{};
    inet_pton(AF_INET, "239.1.2.3", &request.imr_multiaddr);
    ASSERT_EQ(0, setsockopt(listener.Fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)));
    ASSERT_EQ(0, sender->SetSendPorts(static_cast<uint16_t>(uPort + 2), 0));
    ASSERT_EQ(3, sender->SendPacket(0, "ttl", 3));
    int nTos = 0;
    int nTtl = 0;
    EXPECT_EQ("ttl", listener.ReceiveWithHeader(nTos, nTtl));
    EXPECT_EQ(64, nTtl);
}

TEST(DAVUModuleSocketTransport, RelayDeliversToTheMatchingTransportsAndNeverSendsBack)
{
    RUN_IN_OWN_NAMESPACE_OF("DAVUModuleSocketTransport", "RelayDeliversToTheMatchingTransportsAndNeverSendsBack");
    const uint16_t uPort = FreePortPair();
    CTransport first;
    CPacketSink firstSink;
    auto* pSecond = new CTransport;
    CPacketSink secondSink;
    ASSERT_EQ(0, first->InitializeReceiveSockets(&firstSink, uPort, nullptr, nullptr, 0, true));
    ASSERT_EQ(0, (*pSecond)->SetFilterIP("10.10.9.9"));
    ASSERT_EQ(0, (*pSecond)->InitializeReceiveSockets(&secondSink, uPort, nullptr, nullptr, 0, true));
    EXPECT_TRUE(first->ReceiveSocketsInitialized());
    EXPECT_TRUE((*pSecond)->ReceiveSocketsInitialized());
    ASSERT_EQ(0, first->StartReceiving(0));
    ASSERT_EQ(0, (*pSecond)->StartReceiving(0));
    CUdpPeer near(false, "10.10.1.1");
    CUdpPeer far(false, "192.168.1.1");
    ve_test::CLoopbackCapture capture;
    ASSERT_TRUE(capture.Started());
    ASSERT_TRUE(near.SendTo(uPort, "near"));
    ASSERT_TRUE(WaitUntil([&] { return firstSink.Count() == 1 && secondSink.Count() == 1; }));
    ASSERT_TRUE(far.SendTo(uPort, "far"));
    ASSERT_TRUE(WaitUntil([&] { return firstSink.Count() == 2; }));
    // A marker after the two: once the capture holds it, it holds anything sent back before it.
    ASSERT_TRUE(far.SendTo(near.Port(), "marker", "10.10.1.1"));
    EXPECT_EQ("marker", near.Receive());
    std::vector<std::vector<std::string>> vecCaptured;
    ASSERT_TRUE(WaitUntil(
        [&] {
            vecCaptured = capture.Captured();
            return !vecCaptured.empty() && vecCaptured.back()[1] == std::to_string(near.Port());
        },
        30));
    capture.Stop();
    for (const std::vector<std::string>& rvecRow : vecCaptured)
    {
        EXPECT_NE(std::to_string(uPort), rvecRow[0]) << "a datagram went out from the shared port";
    }
    EXPECT_EQ(1u, secondSink.Count());
    EXPECT_EQ("far", firstSink.Packets()[1].strData);
    EXPECT_EQ(0, near.Queued());
    EXPECT_EQ(0, far.Queued());
    // One leaving keeps the port's owner for the other, whose sends still leave from the port.
    delete pSecond;
    ASSERT_EQ(0, first->InitializeSendSockets("192.168.1.1", far.Port(), 0));
    ASSERT_EQ(4, first->SendPacket(0, "back", 4));
    uint16_t uFrom = 0;
    EXPECT_EQ("back", far.Receive(&uFrom));
    EXPECT_EQ(uPort, uFrom);
    EXPECT_EQ(-1, first->InitializeSourcePorts(6000, 0));
    EXPECT_EQ(DAVUModuleSocketTransport::kSourcePortsInRelay, first->LastError());
}
}  // namespace
