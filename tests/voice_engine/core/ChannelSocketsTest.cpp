// A channel on the engine's own UDP sockets through the base and network interfaces: where it
// listens and sends, the refusals of each address operation, the source filter and the last
// source, extra packets, and two engines carrying a tone to each other over 127.0.0.1.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "OwnSocketsSupport.h"
#include "support/ToneAnalysis.h"
#include "support/TsharkFields.h"
#include "support/WaitUntil.h"
#include "voice_engine/core/network/DAVUModuleSocketTransport.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/interfaces/DORIVENetwork.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/platform/SocketSupport.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

using test_support::WaitUntil;
using ve_test::CCountingTransport;
using ve_test::CEngineTestClock;
using ve_test::CSteppedEngine;
using ve_test::CUdpPeer;
using ve_test::FreePortPair;

namespace
{
// Runs engine channels on real UDP sockets while the sound card and the clock are stepped by hand.
// Packets arrive in their own time, so the tests wait on the RTP module's packet counters or the
// socket transport's drop counter before they step the card or check a result. The fixture holds
// one engine with one channel, and RenderFrom carries a peer's packets through it to the
// loudspeaker samples. The last test builds two engines of its own and sends a tone from one to
// the other. Error codes are read right after the call they belong to, since a later failure would
// replace them.
uint32_t PacketsReceived(CSteppedEngine& rEngine, int nChannel)
{
    uint32_t uPackets = 0;
    rEngine.Core().ChannelState(nChannel)->RtpModule()->DataCountersRTP(nullptr, nullptr, nullptr, &uPackets);
    return uPackets;
}

// Works like PacketsReceived but fills the second output, the packets sent. The counters not
// wanted are passed as null.
uint32_t PacketsSent(CSteppedEngine& rEngine, int nChannel)
{
    uint32_t uPackets = 0;
    rEngine.Core().ChannelState(nChannel)->RtpModule()->DataCountersRTP(nullptr, &uPackets, nullptr, nullptr);
    return uPackets;
}

double RmsFrom(const std::vector<short>& rvec, size_t uFrom)
{
    double dSum = 0.0;
    for (size_t u = uFrom; u < rvec.size(); ++u)
    {
        dSum += static_cast<double>(rvec[u]) * rvec[u];
    }
    // The size is compared first because the subtraction is unsigned: a start beyond the end would
    // wrap to a huge count, and a start at the end would divide by zero. Both give 0.0.
    return rvec.size() > uFrom ? sqrt(dSum / static_cast<double>(rvec.size() - uFrom)) : 0.0;
}

class ChannelSockets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // working engine and a valid channel number.
        ASSERT_EQ(0, m_engine.Init());
        m_nChannel = m_engine.Core().DORIVE_CreateChannel();
        ASSERT_GE(m_nChannel, 0);
    }
    DORIVEBaseImpl& Base() { return m_engine.Core(); }
    DORIVENetwork& Net() { return m_engine.Api<DORIVENetwork>(); }
    int LastError() { return m_engine.Core().DORIVE_LastError(); }
    DAVUModuleSocketTransport& Sockets() { return *Base().ChannelState(m_nChannel)->SocketTransport(); }

    // Listens and plays out; then each of nPackets PCMU packets of a loud square wave that peer
    // sends to the address is waited for and played: the loudspeaker's samples.
    std::vector<short> RenderFrom(const CUdpPeer& rPeer, uint16_t uPort, const char* szAddress, int nPackets)
    {
        // The caller must already have bound the channel to uPort with DORIVE_SetLocalReceiver, as
        // this method just starts listening and playout.
        EXPECT_EQ(0, Base().DORIVE_StartListen(m_nChannel));
        EXPECT_EQ(0, Base().DORIVE_StartPlayout(m_nChannel));
        std::vector<uint8_t> vecPayload(160);
        for (size_t u = 0; u < vecPayload.size(); ++u)
        {
            // In PCMU 0x80 and 0x00 are the positive and negative extremes, about 32124 either
            // way. Two samples of each make a period of four, 2000 Hz at 8 kHz.
            vecPayload[u] = (u / 2) % 2 == 0 ? 0x80 : 0x00;
        }
        for (int n = 0; n < nPackets; ++n)
        {
            const std::vector<char> vecPacket =
                ve_test::RtpPacket(0, static_cast<uint16_t>(n + 1), static_cast<uint32_t>(n) * 160, vecPayload);
            EXPECT_TRUE(rPeer.SendTo(uPort, std::string(vecPacket.begin(), vecPacket.end()), szAddress));
            // The counter must match exactly, so the channel may not have received RTP before this
            // method runs. Waiting here keeps the card from playing a block before its packet is
            // in.
            if (!WaitUntil([&] { return PacketsReceived(m_engine, m_nChannel) == static_cast<uint32_t>(n + 1); }))
            {
                ADD_FAILURE() << "packet " << n << " never reached the channel";
                // One lost packet would make every later count fall short too, so the loop stops
                // instead of running into the timeout for each remaining packet.
                break;
            }
            // A packet holds 20 ms and a step plays 10 ms, so two steps use up what one packet
            // brings.
            for (int nStep = 0; nStep < 2; ++nStep)
            {
                EXPECT_EQ(0, m_engine.Card()->Step(nullptr));
                m_clock.AdvanceMs(10);
            }
        }
        return m_engine.Card()->m_vecOut;
    }

    // The clock and the transport are declared before the engine, so they are built earlier and
    // destroyed later than the engine that is tested with them.
    CEngineTestClock m_clock{1000};
    CCountingTransport m_transport;
    CSteppedEngine m_engine;
    int m_nChannel = -1;
};

TEST_F(ChannelSockets, ListensOnThePortPairRendersRtpAndTakesRtcp)
{
    const uint16_t uPort = FreePortPair();
    // An RTCP port of -1 selects the port after the RTP port, and a null address listens on every
    // interface, read back below as 0.0.0.0.
    ASSERT_EQ(0, Base().DORIVE_SetLocalReceiver(m_nChannel, uPort, -1, nullptr, nullptr));
    const std::string strListening = test_support::CommandOutput("ss -uln");
    // The colon and the trailing blank make the match exact: without the blank, port 5004 would
    // also be found in 50040.
    EXPECT_NE(std::string::npos, strListening.find(":" + std::to_string(uPort) + " ")) << strListening;
    EXPECT_NE(std::string::npos, strListening.find(":" + std::to_string(uPort + 1) + " ")) << strListening;
    int nPort = 0;
    int nRtcpPort = 0;
    char szAddress[64] = "";
    ASSERT_EQ(0, Base().DORIVE_GetLocalReceiver(m_nChannel, nPort, nRtcpPort, szAddress, sizeof(szAddress)));
    EXPECT_EQ(uPort, nPort);
    EXPECT_EQ(uPort + 1, nRtcpPort);
    EXPECT_STREQ("0.0.0.0", szAddress);

    CUdpPeer peer;
    const std::vector<short> vecOut = RenderFrom(peer, uPort, nullptr, 25);
    // The first half is left out because playout may still be starting up. The limit of 5000 is
    // far below the wave's full scale but well above silence or faint noise.
    EXPECT_GT(RmsFrom(vecOut, vecOut.size() / 2), 5000.0);

    // A sender report on the next port reaches the RTP/RTCP module.
    const unsigned char aucReport[28] = {0x80, 200,  0x00, 0x06, 0x11, 0x22, 0x33, 0x44, 0x12, 0x34,
                                         0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0,    0,    0x0f, 0xa0,
                                         0,    0,    0,    25,   0,    0,    0x0f, 0xa0};
    ASSERT_TRUE(peer.SendTo(static_cast<uint16_t>(uPort + 1),
                            std::string(reinterpret_cast<const char*>(aucReport), sizeof(aucReport))));
    DAVUModuleRtpRtcp* pModule = Base().ChannelState(m_nChannel)->RtpModule();
    uint32_t uNtpSeconds = 0;
    // The report arrives asynchronously, so the module is asked again until its value matches.
    // uNtpSeconds starts at 0 and cannot match before the module has filled it.
    EXPECT_TRUE(WaitUntil([&] {
        uint32_t uFraction = 0;
        uint32_t uArrival = 0;
        uint32_t uArrivalFraction = 0;
        pModule->RemoteNTP(&uNtpSeconds, &uFraction, &uArrival, &uArrivalFraction);
        return uNtpSeconds == 0x12345678;
    }));

    // The last source, with room for seven characters and the NUL.
    int nRtp = 0;
    int nRtcp = 0;
    char szSource[10] = "xxxxxxxxx";
    // A cut-off address still counts as success: the call returns 0, ends the text with a NUL
    // inside the 8 bytes and leaves the truncation code as the last error.
    ASSERT_EQ(0, Net().DORIVE_GetSourceInfo(m_nChannel, nRtp, nRtcp, szSource, 8));
    EXPECT_STREQ("127.0.0", szSource);
    EXPECT_EQ('x', szSource[8]);
    EXPECT_EQ(kVeStringTruncated, LastError());
    // The peer sent both RTP and the report from one socket, so the two source ports are the same.
    EXPECT_EQ(peer.Port(), nRtp);
    EXPECT_EQ(peer.Port(), nRtcp);
    // No room even for the NUL: refused, nothing written.
    char szNone[2] = "x";
    EXPECT_EQ(-1, Net().DORIVE_GetSourceInfo(m_nChannel, nRtp, nRtcp, szNone, 0));
    EXPECT_EQ(kVeInvalidArgument, LastError());
    EXPECT_EQ(-1, Net().DORIVE_GetSourceFilter(m_nChannel, nRtp, nRtcp, szNone, 0));
    EXPECT_EQ(kVeInvalidArgument, LastError());
    EXPECT_STREQ("x", szNone);
}

TEST_F(ChannelSockets, RefusesBadPortsAndChangesWhileListeningOrSending)
{
    const uint16_t uPort = FreePortPair();
    struct SCase
    {
        const char* szWhat;
        // The lambdas capture nothing and therefore convert to plain function pointers. The
        // engine, channel and port come in as arguments, so a case can replace one of them with a
        // bad value.
        int (*fnCall)(DORIVEBase&, int, uint16_t);
        int nCode;
    };
    // Apart from the value under test the arguments are valid, so the code reported can be traced
    // to that value. The limits matter: -1 is allowed as a default while -2 is refused, and 65536
    // is one above the highest port. 1.2.3 is a short form that some address parsers accept, but
    // here it is refused.
    const SCase aCases[] = {
        {"RTP port 70000",
         [](DORIVEBase& b, int ch, uint16_t) { return b.DORIVE_SetLocalReceiver(ch, 70000, -1, nullptr, nullptr); },
         kVePortNotValid},
        {"negative RTP port",
         [](DORIVEBase& b, int ch, uint16_t) { return b.DORIVE_SetLocalReceiver(ch, -1, -1, nullptr, nullptr); },
         kVePortNotValid},
        {"RTCP port -2",
         [](DORIVEBase& b, int ch, uint16_t p) { return b.DORIVE_SetLocalReceiver(ch, p, -2, nullptr, nullptr); },
         kVePortNotValid},
        {"bad listening address",
         [](DORIVEBase& b, int ch, uint16_t p) { return b.DORIVE_SetLocalReceiver(ch, p, -1, "a.b.c.d", nullptr); },
         kVeSocketInvalidAddress},
        {"destination port 70000",
         [](DORIVEBase& b, int ch, uint16_t) { return b.DORIVE_SetSendDestination(ch, 70000, "127.0.0.1", -1, -1); },
         kVePortNotValid},
        {"source port 70000",
         [](DORIVEBase& b, int ch, uint16_t p) { return b.DORIVE_SetSendDestination(ch, p, "127.0.0.1", 70000, -1); },
         kVePortNotValid},
        {"destination RTCP port 65536",
         [](DORIVEBase& b, int ch, uint16_t p) { return b.DORIVE_SetSendDestination(ch, p, "127.0.0.1", -1, 65536); },
         kVePortNotValid},
        {"lenient destination",
         [](DORIVEBase& b, int ch, uint16_t p) { return b.DORIVE_SetSendDestination(ch, p, "1.2.3", -1, -1); },
         kVeSocketInvalidAddress},
        {"channel 6",
         [](DORIVEBase& b, int, uint16_t p) { return b.DORIVE_SetLocalReceiver(6, p, -1, nullptr, nullptr); },
         kVeChannelNotValid},
    };
    for (const SCase& c : aCases)
    {
        EXPECT_EQ(-1, c.fnCall(Base(), m_nChannel, uPort)) << c.szWhat;
        EXPECT_EQ(c.nCode, LastError()) << c.szWhat;
    }
    // A refused call must leave nothing half set up. Neither side may have opened sockets after
    // all the cases have run.
    EXPECT_FALSE(Sockets().ReceiveSocketsInitialized());
    EXPECT_FALSE(Sockets().SendSocketsInitialized());

    ASSERT_EQ(0, Base().DORIVE_SetLocalReceiver(m_nChannel, uPort, -1, "127.0.0.1", nullptr));
    ASSERT_EQ(0, Base().DORIVE_StartListen(m_nChannel));
    EXPECT_EQ(-1, Base().DORIVE_SetLocalReceiver(m_nChannel, uPort, -1, nullptr, nullptr));
    EXPECT_EQ(kVeReceiveSideConflict, LastError());
    ASSERT_EQ(0, Base().DORIVE_SetSendDestination(m_nChannel, uPort, "127.0.0.1", -1, -1));
    ASSERT_EQ(0, Base().DORIVE_StartSend(m_nChannel));
    // The same call now fails with the send-side code although the channel is still listening, so
    // sending is the conflict reported when both apply.
    EXPECT_EQ(-1, Base().DORIVE_SetLocalReceiver(m_nChannel, uPort, -1, nullptr, nullptr));
    EXPECT_EQ(kVeSendSideConflict, LastError());

    // At most ipaddrLength bytes with the NUL: the byte after them stays as it was.
    int nPort = 0;
    int nRtcpPort = 0;
    char szAddress[6] = "xxxxx";
    // Four bytes hold 127 and the NUL. Index 4 is the first byte outside the given size and must
    // still be x.
    ASSERT_EQ(0, Base().DORIVE_GetLocalReceiver(m_nChannel, nPort, nRtcpPort, szAddress, 4));
    EXPECT_STREQ("127", szAddress);
    EXPECT_EQ('x', szAddress[4]);
    EXPECT_EQ(kVeStringTruncated, LastError());
    int nSourcePort = 0;
    // A size of 0 is accepted here, unlike in DORIVE_GetSourceInfo: the address buffer is left
    // alone and the ports are still filled in.
    ASSERT_EQ(0, Base().DORIVE_GetSendDestination(m_nChannel, nPort, szAddress, 0, nSourcePort, nRtcpPort));
    EXPECT_EQ('1', szAddress[0]);
    EXPECT_EQ(uPort, nPort);
    EXPECT_EQ(uPort + 1, nRtcpPort);
    // Packets leave from the listening port.
    EXPECT_EQ(uPort, nSourcePort);

    // The sockets in use keep the host's transport out.
    EXPECT_EQ(-1, Net().DORIVE_SetExternalTransport(m_nChannel, true, &m_transport));
    EXPECT_EQ(kVeSendSocketsSetUp, LastError());
}

TEST_F(ChannelSockets, AnExternalTransportRefusesEverySocketOperation)
{
    // Binding a local port is enough to block the host's transport, even though listening has not
    // been started.
    ASSERT_EQ(0, Base().DORIVE_SetLocalReceiver(m_nChannel, FreePortPair(), -1, nullptr, nullptr));
    EXPECT_EQ(-1, Net().DORIVE_SetExternalTransport(m_nChannel, true, &m_transport));
    EXPECT_EQ(kVeReceiveSocketsSetUp, LastError());
    // Closing the receiver frees the channel for the host's transport.
    ASSERT_EQ(0, Sockets().InitializeReceiveSockets(nullptr, 0, nullptr, nullptr, 0, false));
    ASSERT_EQ(0, Net().DORIVE_SetExternalTransport(m_nChannel, true, &m_transport));

    int n = 0;
    int nSource = 0;
    int nTransmitted = 0;
    char szAddress[64] = "";
    // The calls run while the array is being built, in the order written. The last error checked
    // after the loop is therefore the one left by the final entry, DORIVE_SendUDPPacket.
    const std::pair<const char*, int> aCalls[] = {
        {"SetLocalReceiver", Base().DORIVE_SetLocalReceiver(m_nChannel, 5004, -1, nullptr, nullptr)},
        {"GetLocalReceiver", Base().DORIVE_GetLocalReceiver(m_nChannel, n, n, szAddress, sizeof(szAddress))},
        {"SetSendDestination", Base().DORIVE_SetSendDestination(m_nChannel, 5004, "127.0.0.1", -1, -1)},
        {"GetSendDestination", Base().DORIVE_GetSendDestination(m_nChannel, n, szAddress, 64, nSource, n)},
        {"SetSourceFilter", Net().DORIVE_SetSourceFilter(m_nChannel, 0, 0, nullptr)},
        {"GetSourceFilter", Net().DORIVE_GetSourceFilter(m_nChannel, n, n, szAddress, sizeof(szAddress))},
        {"GetSourceInfo", Net().DORIVE_GetSourceInfo(m_nChannel, n, n, szAddress, sizeof(szAddress))},
        {"SendUDPPacket", Net().DORIVE_SendUDPPacket(m_nChannel, "x", 1, nTransmitted, false)},
    };
    for (const auto& rCall : aCalls)
    {
        EXPECT_EQ(-1, rCall.second) << rCall.first;
    }
    EXPECT_EQ(kVeExternalTransport, LastError());
    EXPECT_EQ(0, Net().DORIVE_IPv6IsEnabled(m_nChannel));
    // The result 0 means both no IPv6 and an unknown channel. The last error is what tells the two
    // apart.
    EXPECT_EQ(0, Net().DORIVE_IPv6IsEnabled(5));
    EXPECT_EQ(kVeChannelNotValid, LastError());
    // Back on its own sockets, the channel sends through them again.
    ASSERT_EQ(0, Net().DORIVE_SetExternalTransport(m_nChannel, false, nullptr));
    EXPECT_EQ(0, Base().DORIVE_SetSendDestination(m_nChannel, 5004, "127.0.0.1", -1, -1));
}

TEST_F(ChannelSockets, SendsExtraPacketsOnlyWhileSendingAndWithRtcpOn)
{
    CUdpPeer rtpPeer;
    CUdpPeer rtcpPeer;
    const uint16_t uSource = FreePortPair();
    // A source port is given explicitly here. RTP must leave from uSource and RTCP from the port
    // after it, which the received packets confirm below.
    ASSERT_EQ(0, Base().DORIVE_SetSendDestination(m_nChannel, rtpPeer.Port(), "127.0.0.1", uSource, rtcpPeer.Port()));
    int nPort = 0;
    int nSourcePort = 0;
    int nRtcpPort = 0;
    char szAddress[64] = "";
    ASSERT_EQ(
        0, Base().DORIVE_GetSendDestination(m_nChannel, nPort, szAddress, sizeof(szAddress), nSourcePort, nRtcpPort));
    EXPECT_EQ(rtpPeer.Port(), nPort);
    EXPECT_EQ(rtcpPeer.Port(), nRtcpPort);
    EXPECT_EQ(uSource, nSourcePort);
    EXPECT_STREQ("127.0.0.1", szAddress);

    int nTransmitted = -1;
    Base().ChannelState(m_nChannel)->RtpModule()->SetRTCPStatus(kRtcpOff);
    // The channel is not sending yet either, but the RTCP setting is the refusal reported. The
    // same call for RTP, two lines on, reports that nothing is being sent.
    EXPECT_EQ(-1, Net().DORIVE_SendUDPPacket(m_nChannel, "extra", 5, nTransmitted, true));
    EXPECT_EQ(kVeRtcpDisabled, LastError());
    EXPECT_EQ(-1, Net().DORIVE_SendUDPPacket(m_nChannel, "extra", 5, nTransmitted, false));
    EXPECT_EQ(kVeNotSending, LastError());
    ASSERT_EQ(0, Base().DORIVE_StartSend(m_nChannel));
    // Sending has started, so these two calls get as far as the data checks. An empty packet and a
    // null pointer have different codes.
    EXPECT_EQ(-1, Net().DORIVE_SendUDPPacket(m_nChannel, "extra", 0, nTransmitted, false));
    EXPECT_EQ(kVeInvalidPacket, LastError());
    EXPECT_EQ(-1, Net().DORIVE_SendUDPPacket(m_nChannel, nullptr, 5, nTransmitted, false));
    EXPECT_EQ(kVeInvalidArgument, LastError());
    ASSERT_EQ(0, Net().DORIVE_SendUDPPacket(m_nChannel, "extra", 5, nTransmitted, false));
    EXPECT_EQ(5, nTransmitted);
    Base().ChannelState(m_nChannel)->RtpModule()->SetRTCPStatus(kRtcpCompound);
    ASSERT_EQ(0, Net().DORIVE_SendUDPPacket(m_nChannel, "report", 6, nTransmitted, true));
    EXPECT_EQ(6, nTransmitted);
    // Nothing is captured here, so the extra packet is the first RTP; the channel's own reports
    // may come before the extra RTCP.
    uint16_t uFrom = 0;
    EXPECT_EQ("extra", rtpPeer.Receive(&uFrom));
    EXPECT_EQ(uSource, uFrom);
    bool bSeen = false;
    // Up to five packets are read to get past the channel's own reports. An empty read ends the
    // test, and every packet seen must come from the RTCP source port.
    for (int n = 0; n < 5 && !bSeen; ++n)
    {
        const std::string strData = rtcpPeer.Receive(&uFrom);
        ASSERT_FALSE(strData.empty());
        bSeen = strData == "report";
        EXPECT_EQ(uSource + 1, uFrom);
    }
    EXPECT_TRUE(bSeen);
}

// The source filter and the last source on real addresses, in a namespace of the test's own.
TEST_F(ChannelSockets, FiltersSourcesAndReportsTheLastOne)
{
    RUN_IN_OWN_NAMESPACE_OF("ChannelSockets", "FiltersSourcesAndReportsTheLastOne");
    const uint16_t uPort = FreePortPair();
    ASSERT_EQ(0, Base().DORIVE_SetLocalReceiver(m_nChannel, uPort, -1, nullptr, nullptr));
    ASSERT_EQ(0, Base().DORIVE_StartListen(m_nChannel));
    int nRtp = -1;
    int nRtcp = -1;
    char szAddress[64] = "x";
    // Before any packet has arrived the query succeeds with an empty address and port 0, so having
    // no source yet is not an error.
    ASSERT_EQ(0, Net().DORIVE_GetSourceInfo(m_nChannel, nRtp, nRtcp, szAddress, sizeof(szAddress)));
    EXPECT_STREQ("", szAddress);
    EXPECT_EQ(0, nRtp);

    // With a destination and no filter another source of RTP is taken after four packets in
    // sequence (a peer behind NAT, or sending from another of its addresses) and held: a second
    // address is dropped.
    CUdpPeer destination;
    ASSERT_EQ(0, Base().DORIVE_SetSendDestination(m_nChannel, destination.Port(), "127.0.0.1", -1, -1));
    CUdpPeer other(false, "127.0.0.2");
    CUdpPeer intruder(false, "127.0.0.3");
    // Packets 1 to 3 from the new address are dropped and the fourth is let through, which is why
    // the counters read one received and three dropped.
    for (uint16_t uSeq = 1; uSeq <= 4; ++uSeq)
    {
        const std::vector<char> vecRun = ve_test::RtpPacket(0, uSeq, 160u * uSeq, std::vector<uint8_t>(160, 0xff));
        ASSERT_TRUE(other.SendTo(uPort, std::string(vecRun.begin(), vecRun.end())));
    }
    ASSERT_TRUE(WaitUntil([&] { return PacketsReceived(m_engine, m_nChannel) == 1; }));
    EXPECT_EQ(3u, Sockets().DroppedBySourceFilter());
    const std::vector<char> vecPacket = ve_test::RtpPacket(0, 1, 0, std::vector<uint8_t>(160, 0xff));
    const std::string strPacket(vecPacket.begin(), vecPacket.end());
    // The intruder's stream is its own (a stream of the taken SSRC from elsewhere is followed).
    std::string strIntruder = strPacket;
    // Bytes 8 to 11 of an RTP header are the SSRC. XOR with a nonzero value is certain to change
    // its last byte, so the stream differs from the one already taken.
    strIntruder[11] = static_cast<char>(strIntruder[11] ^ 0x5A);
    ASSERT_TRUE(intruder.SendTo(uPort, strIntruder));
    // The drop counter goes from 3 to 4 when the packet has been handled. Checking the received
    // count before that could pass just because the packet was still on its way.
    ASSERT_TRUE(WaitUntil([&] { return Sockets().DroppedBySourceFilter() == 4; }));
    EXPECT_EQ(1u, PacketsReceived(m_engine, m_nChannel));

    ASSERT_EQ(0, Net().DORIVE_SetSourceFilter(m_nChannel, 0, 0, "0.0.0.0"));
    int nFilterRtp = -1;
    int nFilterRtcp = -1;
    ASSERT_EQ(0, Net().DORIVE_GetSourceFilter(m_nChannel, nFilterRtp, nFilterRtcp, szAddress, sizeof(szAddress)));
    EXPECT_STREQ("0.0.0.0", szAddress);
    EXPECT_EQ(0, nFilterRtp);
    ASSERT_TRUE(intruder.SendTo(uPort, strPacket));
    ASSERT_TRUE(WaitUntil([&] { return PacketsReceived(m_engine, m_nChannel) == 2; }));

    CUdpPeer far(false, "192.168.100.100");
    ASSERT_TRUE(far.SendTo(uPort, strPacket));
    ASSERT_TRUE(WaitUntil([&] { return PacketsReceived(m_engine, m_nChannel) == 3; }));
    char szShort[9] = "xxxxxxxx";
    ASSERT_EQ(0, Net().DORIVE_GetSourceInfo(m_nChannel, nRtp, nRtcp, szShort, 8));
    EXPECT_STREQ("192.168", szShort);
    EXPECT_EQ(kVeStringTruncated, LastError());
    EXPECT_EQ(far.Port(), nRtp);
    // The address has 15 characters, so 16 bytes are the smallest size that holds it whole with
    // its NUL.
    ASSERT_EQ(0, Net().DORIVE_GetSourceInfo(m_nChannel, nRtp, nRtcp, szAddress, 16));
    EXPECT_STREQ("192.168.100.100", szAddress);

    // A port filter on the RTP port: another source port clears the last source.
    ASSERT_EQ(-1, Net().DORIVE_SetSourceFilter(m_nChannel, 70000, 0, nullptr));
    EXPECT_EQ(kVePortNotValid, LastError());
    // The sender matches neither the filter's address nor its port, so its packet becomes the
    // fifth one dropped.
    ASSERT_EQ(0, Net().DORIVE_SetSourceFilter(m_nChannel, destination.Port(), 0, "10.0.0.5"));
    ASSERT_TRUE(far.SendTo(uPort, strPacket));
    ASSERT_TRUE(WaitUntil([&] { return Sockets().DroppedBySourceFilter() == 5; }));
    EXPECT_EQ(-1, Net().DORIVE_SetSourceFilter(m_nChannel, 0, 0, "10.0.0"));
    EXPECT_EQ(kVeSocketInvalidAddress, LastError());
    ASSERT_EQ(0, Net().DORIVE_SetSourceFilter(m_nChannel, 0, 0, nullptr));
    ASSERT_EQ(0, Net().DORIVE_GetSourceFilter(m_nChannel, nFilterRtp, nFilterRtcp, szAddress, sizeof(szAddress)));
    EXPECT_STREQ("", szAddress);
}

// A channel listening on a multicast group plays what is sent to the group.
TEST_F(ChannelSockets, JoinsItsMulticastGroupAndRendersWhatIsSentToIt)
{
    RUN_IN_OWN_NAMESPACE_OF("ChannelSockets", "JoinsItsMulticastGroupAndRendersWhatIsSentToIt");
    const uint16_t uPort = FreePortPair();
    // The group goes in the last argument and the listening address stays null. RenderFrom then
    // sends to the group's address, so the packets reach the channel through its membership.
    ASSERT_EQ(0, Base().DORIVE_SetLocalReceiver(m_nChannel, uPort, -1, nullptr, "239.1.2.3"));
    CUdpPeer peer;
    const std::vector<short> vecOut = RenderFrom(peer, uPort, "239.1.2.3", 25);
    EXPECT_GT(RmsFrom(vecOut, vecOut.size() / 2), 5000.0);
}

// Two engines, each channel listening on a port of its own and sending to the other's: a tone
// captured by A is played out by B, every packet through the sockets.
TEST(ChannelSocketsTwoEngines, CarryAToneOverTheLoopback)
{
    CEngineTestClock clock{1000};
    CSteppedEngine a;
    CSteppedEngine b;
    ASSERT_EQ(0, a.Init());
    ASSERT_EQ(0, b.Init());
    const int nA = a.Core().DORIVE_CreateChannel();
    const int nB = b.Core().DORIVE_CreateChannel();
    const uint16_t uPortA = FreePortPair();
    ASSERT_EQ(0, a.Core().DORIVE_SetLocalReceiver(nA, uPortA, -1, nullptr, nullptr));
    // The second pair is asked for after A has bound its own, so the ports found free now cannot
    // be the ones A holds.
    const uint16_t uPortB = FreePortPair();
    ASSERT_EQ(0, b.Core().DORIVE_SetLocalReceiver(nB, uPortB, -1, nullptr, nullptr));
    ASSERT_EQ(0, a.Core().DORIVE_SetSendDestination(nA, uPortB, "127.0.0.1", -1, -1));
    ASSERT_EQ(0, b.Core().DORIVE_SetSendDestination(nB, uPortA, "127.0.0.1", -1, -1));
    // B listens and plays before A starts to send. Otherwise early packets could be missed, and
    // the two counters compared below would not come to match.
    ASSERT_EQ(0, b.Core().DORIVE_StartListen(nB));
    ASSERT_EQ(0, b.Core().DORIVE_StartPlayout(nB));
    ASSERT_EQ(0, a.Core().DORIVE_StartSend(nA));

    const std::vector<short> vecMic = ve_test::Sine(16000, 16000 * 2, 1000.0, 8000.0);
    for (size_t u = 0; u + 160 <= vecMic.size(); u += 160)
    {
        a.Card()->Step(&vecMic[u]);
        // Each packet A sent is in B before B plays the next 10 ms.
        ASSERT_TRUE(WaitUntil([&] { return PacketsReceived(b, nB) == PacketsSent(a, nA); }))
            << PacketsSent(a, nA) << " sent, " << PacketsReceived(b, nB) << " received";
        ASSERT_EQ(0, b.Card()->Step(nullptr));
        clock.AdvanceMs(10);
    }
    // The loop covers 2 s, which is 100 packets at 20 ms each. The limit leaves room for a few
    // less at the start or end.
    EXPECT_GE(PacketsSent(a, nA), 95u);
    const std::vector<short>& rvecOut = b.Card()->m_vecOut;
    ASSERT_EQ(16000u * 2, rvecOut.size());
    // The first 8000 samples, half a second at 16 kHz, are skipped so that start-up does not count
    // as noise.
    const test_support::SToneMeasure tone =
        test_support::MeasureTone(std::vector<int16_t>(rvecOut.begin() + 8000, rvecOut.end()), 16000);
    EXPECT_NEAR(1000.0, tone.dPeakHz, 2.0);
    EXPECT_GE(tone.dSnrDb, 30.0);
    // A sine with a peak of 8000 has an RMS of about 5657, so the limit allows for some loss of
    // level on the way but not for a faint remnant.
    EXPECT_GT(tone.dRms, 2000.0);

    // B heard A from A's listening port.
    int nRtp = 0;
    int nRtcp = 0;
    char szAddress[64] = "";
    ASSERT_EQ(0, b.Api<DORIVENetwork>().DORIVE_GetSourceInfo(nB, nRtp, nRtcp, szAddress, sizeof(szAddress)));
    EXPECT_STREQ("127.0.0.1", szAddress);
    // A was given no source port, so its packets leave from the port it was bound to as a
    // receiver. B must see that number, not one picked by the system.
    EXPECT_EQ(uPortA, nRtp);
}
}  // namespace
