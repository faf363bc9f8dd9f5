// The RTP/RTCP interface between two engines on a link that keeps the wire form: identity and
// CNAMEs, APP packets in the next compound, keep-alive settings, and the receive statistics,
// loss and RTT that RTCP carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "WireLink.h"
#include "voice_engine/core/DORIVEErrors.h"
#include "voice_engine/core/DORIVERTP_RTCP.h"
#include "voice_engine/core/Tx_Demux.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

using ve_test::CEngineTestClock;
using ve_test::CSteppedEngine;
using ve_test::CWireLink;
using ve_test::Sine;

namespace
{
using Bytes = std::vector<unsigned char>;

struct SApp
{
    int nSubType;
    uint32_t uName;
    Bytes vecData;
};

// The APP packets of a compound RTCP packet.
std::vector<SApp> AppPackets(const Bytes& vec)
{
    std::vector<SApp> vecApps;
    size_t u = 0;
    while (u + 4 <= vec.size())
    {
        const size_t uLength = 4u * ((static_cast<size_t>(vec[u + 2]) << 8 | vec[u + 3]) + 1);
        if (u + uLength > vec.size())
        {
            break;
        }
        if (vec[u + 1] == 204 && uLength >= 12)
        {
            const uint32_t uName =
                static_cast<uint32_t>(vec[u + 8]) << 24 | vec[u + 9] << 16 | vec[u + 10] << 8 | vec[u + 11];
            vecApps.push_back(
                {vec[u] & 0x1F, uName,
                 Bytes(vec.begin() + static_cast<long>(u) + 12, vec.begin() + static_cast<long>(u + uLength))});
        }
        u += uLength;
    }
    return vecApps;
}

class RtpRtcpApi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, m_a.Init());
        ASSERT_EQ(0, m_b.Init());
        m_nA = m_a.Core().DORIVE_CreateChannel();
        m_nB = m_b.Core().DORIVE_CreateChannel();
        m_pAtoB = std::make_unique<CWireLink>(m_b.Core(), m_nB);
        m_pBtoA = std::make_unique<CWireLink>(m_a.Core(), m_nA);
        ASSERT_EQ(0, m_a.Core().SetExternalTransport(m_nA, m_pAtoB.get()));
        ASSERT_EQ(0, m_b.Core().SetExternalTransport(m_nB, m_pBtoA.get()));
        for (CSteppedEngine* pEngine : {&m_a, &m_b})
        {
            const int nCh = pEngine == &m_a ? m_nA : m_nB;
            ASSERT_GE(pEngine->Core().CaptureSide()->SetCoder(nCh, "PCMU", 0, 8000, 160, 64000), 0);
            ASSERT_EQ(0, Api(*pEngine).DORIVE_SetRTCPStatus(nCh, true));
        }
    }
    void TearDown() override
    {
        m_a.Core().DORIVE_Terminate();
        m_b.Core().DORIVE_Terminate();
    }
    static DORIVERTP_RTCP& Api(CSteppedEngine& engine) { return engine.Api<DORIVERTP_RTCP>(); }
    DORIVERTP_RTCP& A() { return Api(m_a); }
    DORIVERTP_RTCP& B() { return Api(m_b); }
    DAVUModuleRtpRtcp& Module(CSteppedEngine& engine) const
    {
        return *engine.Core().ChannelState(&engine == &m_a ? m_nA : m_nB)->RtpModule();
    }
    void Start(CSteppedEngine& engine, bool bPlayout = true)
    {
        const int nCh = &engine == &m_a ? m_nA : m_nB;
        ASSERT_EQ(0, engine.Core().DORIVE_StartListen(nCh));
        if (bPlayout)
        {
            ASSERT_EQ(0, engine.Core().DORIVE_StartPlayout(nCh));
        }
        ASSERT_EQ(0, engine.Core().DORIVE_StartSend(nCh));
    }
    // Both microphones take a tone for nBlocks of 10 ms; every packet arrives in its block.
    void Talk(int nBlocks)
    {
        const std::vector<short> vecMic = Sine(16000, 160u * static_cast<size_t>(nBlocks), 1000.0, 8000.0);
        for (int i = 0; i < nBlocks; ++i)
        {
            m_a.Card()->Step(&vecMic[160u * static_cast<size_t>(i)]);
            m_b.Card()->Step(&vecMic[160u * static_cast<size_t>(i)]);
            m_pAtoB->Deliver();
            m_pBtoA->Deliver();
            m_clock.AdvanceMs(10);
        }
    }

    CEngineTestClock m_clock{1000};
    std::unique_ptr<CWireLink> m_pAtoB;
    std::unique_ptr<CWireLink> m_pBtoA;
    CSteppedEngine m_a;
    CSteppedEngine m_b;
    int m_nA = -1;
    int m_nB = -1;
};

TEST_F(RtpRtcpApi, TheSsrcIsFixedWhileSending)
{
    EXPECT_EQ(0, A().DORIVE_SetSendSSRC(m_nA, 0x12345678));
    unsigned int uSsrc = 0;
    EXPECT_EQ(0, A().DORIVE_GetSendSSRC(m_nA, uSsrc));
    EXPECT_EQ(0x12345678u, uSsrc);
    Start(m_a);
    EXPECT_EQ(-1, A().DORIVE_SetSendSSRC(m_nA, 0x9ABCDEF0));
    EXPECT_EQ(kVeNotWhileSending, m_a.Core().DORIVE_LastError());
    Talk(4);
    const Bytes vecRtp = m_pAtoB->Sent(false).back();
    EXPECT_EQ(Bytes({0x12, 0x34, 0x56, 0x78}), Bytes(vecRtp.begin() + 8, vecRtp.begin() + 12));
    EXPECT_EQ(0, B().DORIVE_GetRemoteSSRC(m_nB, uSsrc));
    EXPECT_EQ(0x12345678u, uSsrc);
    EXPECT_EQ(-1, A().DORIVE_SetSendSSRC(6, 1));
    EXPECT_EQ(kVeChannelNotValid, m_a.Core().DORIVE_LastError());
}

TEST_F(RtpRtcpApi, ThePeersCnameArrivesWithItsSdes)
{
    char szName[256] = {};
    EXPECT_EQ(-1, A().DORIVE_GetRemoteRTCP_CNAME(m_nA, szName));
    EXPECT_EQ(kVeRemoteCnameUnavailable, m_a.Core().DORIVE_LastError());
    EXPECT_EQ(-1, B().DORIVE_SetRTCP_CNAME(m_nB, std::string(300, 'x').c_str()));
    EXPECT_EQ(kVeInvalidArgument, m_b.Core().DORIVE_LastError());
    EXPECT_EQ(-1, B().DORIVE_SetRTCP_CNAME(m_nB, nullptr));
    const std::string strLong(255, 'c');
    EXPECT_EQ(0, B().DORIVE_SetRTCP_CNAME(m_nB, strLong.c_str()));
    Start(m_a);
    Start(m_b);
    Talk(10);
    ASSERT_EQ(0, Module(m_b).SendRTCP());
    m_pBtoA->Deliver();
    EXPECT_EQ(0, A().DORIVE_GetRemoteRTCP_CNAME(m_nA, szName));
    EXPECT_EQ(strLong, szName);
    EXPECT_EQ(-1, A().DORIVE_GetRemoteRTCP_CNAME(m_nA, nullptr));
    EXPECT_EQ(kVeInvalidArgument, m_a.Core().DORIVE_LastError());
}

TEST_F(RtpRtcpApi, AnAppPacketGoesOutOnceInTheNextCompound)
{
    const char acData[8] = {'k', 'a', 'v', 'e', 'l', 'o', 0, 1};
    const uint32_t uName = 0x4B56554D;  // "KVUM"
    EXPECT_EQ(-1, A().DORIVE_SendApplicationDefinedRTCPPacket(m_nA, 3, uName, acData, 8));
    EXPECT_EQ(kVeNotSending, m_a.Core().DORIVE_LastError());
    Start(m_a);
    EXPECT_EQ(-1, A().DORIVE_SendApplicationDefinedRTCPPacket(m_nA, 3, uName, acData, 6));
    EXPECT_EQ(kVeInvalidArgument, m_a.Core().DORIVE_LastError());
    EXPECT_EQ(-1, A().DORIVE_SendApplicationDefinedRTCPPacket(m_nA, 3, uName, nullptr, 8));
    EXPECT_EQ(kVeInvalidArgument, m_a.Core().DORIVE_LastError());
    ASSERT_EQ(0, A().DORIVE_SetRTCPStatus(m_nA, false));
    bool bEnabled = true;
    EXPECT_EQ(0, A().DORIVE_GetRTCPStatus(m_nA, bEnabled));
    EXPECT_FALSE(bEnabled);
    EXPECT_EQ(-1, A().DORIVE_SendApplicationDefinedRTCPPacket(m_nA, 3, uName, acData, 8));
    EXPECT_EQ(kVeRtcpDisabled, m_a.Core().DORIVE_LastError());
    ASSERT_EQ(0, A().DORIVE_SetRTCPStatus(m_nA, true));
    Talk(4);
    ASSERT_EQ(0, A().DORIVE_SendApplicationDefinedRTCPPacket(m_nA, 3, uName, acData, 8));
    const size_t uBefore = m_pAtoB->Sent(true).size();
    ASSERT_EQ(0, Module(m_a).SendRTCP());
    ASSERT_EQ(0, Module(m_a).SendRTCP());
    const std::vector<Bytes> vecRtcp = m_pAtoB->Sent(true);
    ASSERT_EQ(uBefore + 2, vecRtcp.size());
    const std::vector<SApp> vecFirst = AppPackets(vecRtcp[uBefore]);
    ASSERT_EQ(1u, vecFirst.size());
    EXPECT_EQ(3, vecFirst[0].nSubType);
    EXPECT_EQ(uName, vecFirst[0].uName);
    EXPECT_EQ(Bytes(acData, acData + 8), vecFirst[0].vecData);
    EXPECT_TRUE(AppPackets(vecRtcp[uBefore + 1]).empty());
}

TEST_F(RtpRtcpApi, ForwardErrorCorrectionIsNotOffered)
{
    for (int nChannel : {0, 5, 9})
    {
        EXPECT_EQ(-1, A().DORIVE_SetFECStatus(nChannel, true, 127));
        EXPECT_EQ(kVeNotSupported, m_a.Core().DORIVE_LastError());
    }
}

struct SKeepAliveCase
{
    bool bEnable;
    int nPt;
    int nSeconds;
    int nError;
};

// Payload type 13 is the channel's comfort noise, registered for sending.
const SKeepAliveCase kKEEPALIVE[] = {
    {true, 20, 15, 0},
    {true, 127, 60, 0},
    {true, 0, 1, kVeKeepAliveRefused},
    {true, 13, 15, kVeKeepAliveRefused},
    {true, 20, 61, kVeInvalidArgument},
    {true, 20, 0, kVeInvalidArgument},
    {true, 128, 15, kVeInvalidArgument},
    {true, -1, 15, kVeInvalidArgument},
    {false, 200, 0, kVeInvalidArgument},
    {false, 20, 0, kVeInvalidArgument},
    {false, 128, 5, kVeInvalidArgument},
    {false, 20, 5, 0},
};

class KeepAlive : public RtpRtcpApi, public ::testing::WithParamInterface<SKeepAliveCase>
{};

// Refusals leave the earlier setting; disabling keeps the last payload type and interval.
TEST_P(KeepAlive, RangesHoldWhenEnablingAndDisabling)
{
    const SKeepAliveCase& c = GetParam();
    ASSERT_EQ(0, A().DORIVE_SetRTPKeepaliveStatus(m_nA, true, 99, 30));
    EXPECT_EQ(c.nError == 0 ? 0 : -1, A().DORIVE_SetRTPKeepaliveStatus(m_nA, c.bEnable, c.nPt, c.nSeconds));
    if (c.nError != 0)
    {
        EXPECT_EQ(c.nError, m_a.Core().DORIVE_LastError());
    }
    bool bEnabled = false;
    int nPt = -5;
    int nSeconds = -5;
    EXPECT_EQ(0, A().DORIVE_GetRTPKeepaliveStatus(m_nA, bEnabled, nPt, nSeconds));
    const bool bApplied = c.nError == 0 && c.bEnable;
    EXPECT_EQ(c.nError != 0 || c.bEnable, bEnabled);
    EXPECT_EQ(bApplied ? c.nPt : 99, nPt);
    EXPECT_EQ(bApplied ? c.nSeconds : 30, nSeconds);
}

INSTANTIATE_TEST_SUITE_P(RtpRtcpApi, KeepAlive, ::testing::ValuesIn(kKEEPALIVE));

TEST_F(RtpRtcpApi, StatisticsNeedAReportFirst)
{
    unsigned short uFraction = 7;
    unsigned int uCumulative = 7;
    unsigned int uMax = 7;
    unsigned int uJitter = 7;
    int nRtt = 7;
    EXPECT_EQ(-1, B().DORIVE_GetRTCPStatistics(m_nB, uFraction, uCumulative, uMax, uJitter, nRtt));
    EXPECT_EQ(kVeRtpStatisticsUnavailable, m_b.Core().DORIVE_LastError());
    EXPECT_EQ(7, nRtt);
    DAVU_CallStatistics stats = {};
    stats.fractionLost = 9;
    EXPECT_EQ(0, B().DORIVE_GetRTCPStatistics(m_nB, stats));
    EXPECT_EQ(9, stats.fractionLost);
    unsigned int uNtpHigh = 0;
    unsigned int uNtpLow = 0;
    unsigned int uTs = 0;
    unsigned int uPlayout = 0;
    EXPECT_EQ(-1, B().DORIVE_GetRemoteRTCPData(m_nB, uNtpHigh, uNtpLow, uTs, uPlayout, &uJitter, &uFraction));
    EXPECT_EQ(kVeRtpRtcpModuleFailed, m_b.Core().DORIVE_LastError());
}

// Every tenth packet from A lost on the way: B's report says so, and A measures the round trip
// from the timestamps that A's sender report and B's receiver report carry.
TEST_F(RtpRtcpApi, LossAndRoundTripReachBothEnds)
{
    Start(m_a);
    Start(m_b);
    m_pAtoB->LoseEvery(10);
    Talk(150);
    ASSERT_EQ(0, Module(m_b).SendRTCP());
    DAVU_CallStatistics stats = {};
    ASSERT_EQ(0, B().DORIVE_GetRTCPStatistics(m_nB, stats));
    EXPECT_GE(stats.fractionLost, 25);
    EXPECT_LE(stats.fractionLost, 26);
    EXPECT_EQ(static_cast<unsigned>(m_pAtoB->Lost()), stats.cumulativeLost);
    EXPECT_GT(stats.packetsReceived, 60);
    EXPECT_GT(stats.packetsSent, 60);
    m_pBtoA->Deliver();
    unsigned int uNtpHigh = 0;
    unsigned int uNtpLow = 0;
    unsigned int uTs = 0;
    unsigned int uPlayout = 0;
    unsigned short uRemoteFraction = 0;
    ASSERT_EQ(0, A().DORIVE_GetRemoteRTCPData(m_nA, uNtpHigh, uNtpLow, uTs, uPlayout, nullptr, &uRemoteFraction));
    EXPECT_GE(uRemoteFraction, 25);
    EXPECT_LE(uRemoteFraction, 26);
    EXPECT_NE(0u, uNtpHigh);

    // A's sender report takes 20 ms to B, B answers 30 ms later, and its report takes 20 ms back.
    ASSERT_EQ(0, Module(m_a).SendRTCP());
    m_clock.AdvanceMs(20);
    m_pAtoB->Deliver();
    m_clock.AdvanceMs(30);
    ASSERT_EQ(0, Module(m_b).SendRTCP());
    m_clock.AdvanceMs(20);
    m_pBtoA->Deliver();
    unsigned short uFraction = 0;
    unsigned int uCumulative = 0;
    unsigned int uMax = 0;
    unsigned int uJitter = 0;
    int nRtt = 0;
    ASSERT_EQ(0, A().DORIVE_GetRTCPStatistics(m_nA, uFraction, uCumulative, uMax, uJitter, nRtt));
    EXPECT_NEAR(40, nRtt, 1);
}

}  // namespace
