// The network interface: the host's transport for a channel, the lengths the packet entries take
// and refuse, the packet time-out reported to the observer and the dead-or-alive switch.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "EngineTestSupport.h"
#include "support/WaitUntil.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/interfaces/DORIVENetwork.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/platform/VECallbackManager.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

using ve_test::CCountingTransport;
using ve_test::CEngineTestClock;
using ve_test::CRecordingObserver;
using ve_test::CSteppedEngine;

namespace
{
// Drives the network interface of an initialised engine with one channel, handing it packets as a
// host would and checking the result together with the last error. Packets are accepted only after
// an external transport is set, so most tests begin with that call. Time comes from the fixture's
// clock: a test advances it and then calls Process on the channel's RTP module, which is what lets
// a time-out be noticed. The length cases reuse the same fixture with a parameter.
class NetworkApi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, m_engine.Init());
        m_nChannel = m_engine.Core().DORIVE_CreateChannel();
        ASSERT_GE(m_nChannel, 0);
    }
    DORIVENetwork& Net() { return m_engine.Api<DORIVENetwork>(); }
    int LastError() { return m_engine.Core().DORIVE_LastError(); }
    DAVUModuleRtpRtcp& Module() { return *m_engine.Core().ChannelState(m_nChannel)->RtpModule(); }
    // A PCMU packet of nLength bytes in all.
    static std::vector<char> Packet(unsigned uLength, uint16_t uSeq = 1)
    {
        // The payload is what remains after the 12-byte header, so uLength must be at least 12; a
        // smaller value would wrap round to a huge size. The time stamp moves 160 units a packet,
        // 20 ms at 8 kHz, in step with the sequence number.
        std::vector<char> vec = ve_test::RtpPacket(0, uSeq, uSeq * 160u, std::vector<uint8_t>(uLength - 12, 0xff));
        return vec;
    }

    CEngineTestClock m_clock{1000};
    // Declared before the engine so that it is destroyed after it, as the channel keeps using the
    // transport it was given.
    CCountingTransport m_transport;
    CSteppedEngine m_engine;
    int m_nChannel = -1;
};

TEST_F(NetworkApi, PacketsNeedTheHostsTransport)
{
    const std::vector<char> vecPacket = Packet(172);
    EXPECT_EQ(-1, Net().DORIVE_ReceivedRTPPacket(m_nChannel, vecPacket.data(), 172));
    EXPECT_EQ(kVeVadOrTransportSetting, LastError());
    // Switching on needs a transport to switch to. A null one is refused, whereas switching off
    // below takes null without complaint.
    EXPECT_EQ(-1, Net().DORIVE_SetExternalTransport(m_nChannel, true, nullptr));
    EXPECT_EQ(kVeInvalidArgument, LastError());
    ASSERT_EQ(0, Net().DORIVE_SetExternalTransport(m_nChannel, true, &m_transport));
    EXPECT_EQ(0, Net().DORIVE_ReceivedRTPPacket(m_nChannel, vecPacket.data(), 172));
    EXPECT_EQ(-1, Net().DORIVE_ReceivedRTPPacket(4, vecPacket.data(), 172));
    EXPECT_EQ(kVeChannelNotValid, LastError());
    ASSERT_EQ(0, Net().DORIVE_SetExternalTransport(m_nChannel, false, nullptr));
    // The same packet that was accepted above is refused again once the transport is taken away.
    EXPECT_EQ(-1, Net().DORIVE_ReceivedRTPPacket(m_nChannel, vecPacket.data(), 172));
}

struct SLengthCase
{
    bool bRtcp;
    unsigned uLength;
    int nResult;
};

class PacketLength : public NetworkApi, public ::testing::WithParamInterface<SLengthCase>
{};

// The buffer holds the largest length plus one, so that a refused length is never read.
TEST_P(PacketLength, IsCheckedBeforeTheDataIsRead)
{
    ASSERT_EQ(0, Net().DORIVE_SetExternalTransport(m_nChannel, true, &m_transport));
    // The packet is as long as the largest length passed below. It is an RTP packet in the RTCP
    // cases too, so a result of 0 there speaks for the length and not for valid RTCP contents.
    std::vector<char> vecData = Packet(1501);
    const SLengthCase& c = GetParam();
    const int nResult = c.bRtcp ? Net().DORIVE_ReceivedRTCPPacket(m_nChannel, vecData.data(), c.uLength)
                                : Net().DORIVE_ReceivedRTPPacket(m_nChannel, vecData.data(), c.uLength);
    EXPECT_EQ(c.nResult, nResult);
    // An accepted packet leaves the last error at 0, which holds because each case starts with a
    // new engine.
    EXPECT_EQ(c.nResult == 0 ? 0 : kVeInvalidPacket, LastError());
}

// Each limit is tested from both sides: RTP packets may have 12 to 807 bytes and RTCP packets 4 to
// 1500, and the next length outward is refused.
INSTANTIATE_TEST_SUITE_P(NetworkApi, PacketLength,
                         ::testing::Values(SLengthCase{false, 12, 0}, SLengthCase{false, 807, 0},
                                           SLengthCase{false, 11, -1}, SLengthCase{false, 808, -1},
                                           SLengthCase{true, 4, 0}, SLengthCase{true, 1500, 0},
                                           SLengthCase{true, 3, -1}, SLengthCase{true, 1501, -1}));

TEST_F(NetworkApi, NullDataIsRefused)
{
    ASSERT_EQ(0, Net().DORIVE_SetExternalTransport(m_nChannel, true, &m_transport));
    // The length is checked before the pointer. Five bytes are too few for RTP and give the packet
    // error, while 20 are enough, so the null pointer is what gets reported.
    EXPECT_EQ(-1, Net().DORIVE_ReceivedRTPPacket(m_nChannel, nullptr, 5));
    EXPECT_EQ(kVeInvalidPacket, LastError());
    EXPECT_EQ(-1, Net().DORIVE_ReceivedRTPPacket(m_nChannel, nullptr, 20));
    EXPECT_EQ(kVeInvalidArgument, LastError());
    EXPECT_EQ(-1, Net().DORIVE_ReceivedRTCPPacket(m_nChannel, nullptr, 20));
    EXPECT_EQ(kVeInvalidArgument, LastError());
}

// 2 s without RTP: 8035, then 8082 when the peer sends again, both on the observer.
TEST_F(NetworkApi, ATimeOutAndTheStreamComingBackReachTheObserver)
{
    // One second is too short and 150 too long. Switching off is not held to that range, as the
    // call with 0 seconds after the loop shows.
    for (int nSeconds : {1, 150})
    {
        EXPECT_EQ(-1, Net().DORIVE_SetPacketTimeoutNotification(m_nChannel, true, nSeconds));
        EXPECT_EQ(kVeInvalidArgument, LastError());
    }
    EXPECT_EQ(0, Net().DORIVE_SetPacketTimeoutNotification(m_nChannel, false, 0));
    CRecordingObserver observer;
    m_engine.Core().CallbackManager().SetObserver(&observer);
    ASSERT_EQ(0, Net().DORIVE_SetExternalTransport(m_nChannel, true, &m_transport));
    ASSERT_EQ(0, Net().DORIVE_SetPacketTimeoutNotification(m_nChannel, true, 2));
    uint16_t uSeq = 1;
    // Fifty packets 20 ms apart make one second of steady stream, with Process run after each, so
    // the time-out is counted from the last packet and not from the start.
    for (int i = 0; i < 50; ++i, ++uSeq)
    {
        ASSERT_EQ(0, Net().DORIVE_ReceivedRTPPacket(m_nChannel, Packet(172, uSeq).data(), 172));
        m_clock.AdvanceMs(20);
        Module().Process();
    }
    // The last packet is now 1520 ms old, below the 2 s limit. The next advance makes it 2520 ms
    // and crosses it.
    m_clock.AdvanceMs(1500);
    Module().Process();
    EXPECT_TRUE(observer.Reports().empty()) << "1.5 s is within the time-out";
    m_clock.AdvanceMs(1000);
    Module().Process();
    // Reports reach the observer asynchronously, so the test waits for them. Waiting for the first
    // before sending again also fixes their order.
    ASSERT_TRUE(test_support::WaitUntil([&] { return observer.Reports().size() >= 1; }));
    ASSERT_EQ(0, Net().DORIVE_ReceivedRTPPacket(m_nChannel, Packet(172, uSeq).data(), 172));
    ASSERT_TRUE(test_support::WaitUntil([&] { return observer.Reports().size() >= 2; }));
    // Gives a surplus report time to arrive, so that the comparison can show there were exactly
    // two.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<std::pair<int, int>> vecExpected = {{kVePacketTimeout, m_nChannel},
                                                          {kVePacketsArriveAgain, m_nChannel}};
    EXPECT_EQ(vecExpected, observer.Reports());
    // The observer is local and dies before the engine, which belongs to the fixture, so it has to
    // be taken out first.
    m_engine.Core().CallbackManager().SetObserver(nullptr);
}

// Switching off works whatever sample time comes with it, 0 included.
TEST_F(NetworkApi, DeadOrAliveSwitchesOffWithAnySampleTime)
{
    EXPECT_EQ(-1, Net().DORIVE_SetPeriodicDeadOrAliveStatus(m_nChannel, true, 0));
    EXPECT_EQ(kVeInvalidArgument, LastError());
    // 256 does not fit the uint8_t in which the module returns its seconds, and 0 was refused
    // above for switching on; neither may stand in the way of switching off.
    for (int nSampleTime : {0, 5, 256})
    {
        // Switched on anew in each round, so that the off state read afterwards is the work of
        // this round's call.
        ASSERT_EQ(0, Net().DORIVE_SetPeriodicDeadOrAliveStatus(m_nChannel, true, 3));
        bool bEnabled = false;
        uint8_t uSeconds = 0;
        Module().PeriodicDeadOrAliveStatus(bEnabled, uSeconds);
        EXPECT_TRUE(bEnabled);
        EXPECT_EQ(3, uSeconds);
        ASSERT_EQ(0, Net().DORIVE_SetPeriodicDeadOrAliveStatus(m_nChannel, false, nSampleTime));
        Module().PeriodicDeadOrAliveStatus(bEnabled, uSeconds);
        EXPECT_FALSE(bEnabled) << nSampleTime;
    }
}

// These calls fail on a valid channel as well, with an error of their own that sets them apart
// from a bad argument.
TEST_F(NetworkApi, QosAndAddressOperationsAreNotOffered)
{
    int nDscp = 0;
    bool bSockopt = false;
    EXPECT_EQ(-1, Net().DORIVE_GetSendTOS(m_nChannel, nDscp, bSockopt));
    EXPECT_EQ(kVeNotSupported, LastError());
    EXPECT_EQ(-1, Net().DORIVE_EnableIPv6(m_nChannel));
    EXPECT_EQ(kVeNotSupported, LastError());
}
}  // namespace
