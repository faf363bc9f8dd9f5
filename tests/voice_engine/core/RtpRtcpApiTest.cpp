// The RTP/RTCP interface between two engines on a link that keeps the wire form: identity and
// CNAMEs, APP packets in the next compound, keep-alive settings, the receive statistics, loss and
// RTT that RTCP carries (read back by tshark from what the receiving host captured), the host's
// observers, extra packets and the recording of a call's packets.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "RtpDumpRecords.h"
#include "WireLink.h"
#include "support/TsharkFields.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/interfaces/DORIVERTP_RTCP.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

using test_support::CPcapTransport;
using test_support::CTempFileName;
using test_support::TsharkFields;
using ve_test::CDumpFolder;
using ve_test::CEngineTestClock;
using ve_test::CSteppedEngine;
using ve_test::CWireLink;
using ve_test::Sine;

namespace
{
using Bytes = std::vector<unsigned char>;

// Joins two engines, A and B, by a link in each direction and calls the RTP/RTCP interface on
// both. Time moves when a test steps the clock, and packets reach the other side when a test
// delivers them, so reports can be held, lost or delayed by exact amounts. Results are checked
// against the bytes sent, the values the peer reports, and what external tools decode from
// captures and dump files. The fixture prepares the channels but starts no call; a test does that
// itself, after any settings that must come before sending.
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
        // The length field counts 32-bit words less one: a field of 4 means 4 * (4 + 1) = 20
        // bytes. The result is at least 4, so the loop moves forward even on a zero field.
        const size_t uLength = 4u * ((static_cast<size_t>(vec[u + 2]) << 8 | vec[u + 3]) + 1);
        if (u + uLength > vec.size())
        {
            break;
        }
        // 204 is the APP packet type. Its fixed part is 12 bytes: header, source and name.
        if (vec[u + 1] == 204 && uLength >= 12)
        {
            const uint32_t uName =
                static_cast<uint32_t>(vec[u + 8]) << 24 | vec[u + 9] << 16 | vec[u + 10] << 8 | vec[u + 11];
            // The subtype is the low five bits of the first byte; the data runs from byte 12 to
            // the end of this packet, not of the compound.
            vecApps.push_back(
                {vec[u] & 0x1F, uName,
                 Bytes(vec.begin() + static_cast<long>(u) + 12, vec.begin() + static_cast<long>(u + uLength))});
        }
        u += uLength;
    }
    return vecApps;
}

// What the receiving host captured, as tshark decodes its RTCP (port 5005).
std::vector<std::vector<std::string>> TsharkRtcp(const std::string& rstrPcap, const std::string& rstrFilter,
                                                 const std::vector<std::string>& rvecFields)
{
    // The filter goes to the shell in single quotes, so it must not contain one.
    return TsharkFields(rstrPcap, "-d udp.port==5005,rtcp -Y '" + rstrFilter + "'", rvecFields);
}

// A 12-byte RTP header with the given source and contributing sources, then 160 bytes.
std::vector<char> SourcePacket(uint32_t uSsrc, uint16_t uSeq, const std::vector<uint32_t>& rvecCsrcs)
{
    // The first byte holds version 2 in its top bits and the number of contributing sources in the
    // low four: two sources give 0x82. At most 15 fit.
    std::vector<char> vec = {static_cast<char>(0x80 | rvecCsrcs.size()), 0, static_cast<char>(uSeq >> 8),
                             static_cast<char>(uSeq & 0xFF)};
    // 160 timestamp units per packet, matching the 160 payload bytes added below.
    const uint32_t uTs = 160u * uSeq;
    for (uint32_t uWord : std::vector<uint32_t>{uTs, uSsrc})
    {
        // Most significant byte first, as on the network.
        for (int nShift = 24; nShift >= 0; nShift -= 8)
        {
            vec.push_back(static_cast<char>(uWord >> nShift));
        }
    }
    for (uint32_t uCsrc : rvecCsrcs)
    {
        for (int nShift = 24; nShift >= 0; nShift -= 8)
        {
            vec.push_back(static_cast<char>(uCsrc >> nShift));
        }
    }
    vec.resize(vec.size() + 160, static_cast<char>(0xFF));
    return vec;
}

// What the host's RTP and RTCP observers hear, one line per call.
class CRecordingObservers : public DORIVERTPObserver, public DORIVERTCPObserver
{
public:
    void OnIncomingCSRCChanged(int channel, unsigned int CSRC, bool added) override
    {
        Add("csrc " + std::to_string(channel) + " " + std::to_string(CSRC) + (added ? " +" : " -"));
    }
    void OnIncomingSSRCChanged(int channel, unsigned int SSRC) override
    {
        Add("ssrc " + std::to_string(channel) + " " + std::to_string(SSRC));
    }
    void OnApplicationDataReceived(int channel, unsigned char subType, unsigned int name, const unsigned char* data,
                                   unsigned short dataLengthInBytes) override
    {
        // The data has no terminating zero, so its length has to be given.
        Add("app " + std::to_string(channel) + " " + std::to_string(subType) + " " + std::to_string(name) + " " +
            std::string(reinterpret_cast<const char*>(data), dataLengthInBytes));
    }
    std::vector<std::string> Events()
    {
        // Returns a copy made under the lock, because an observer may be called on another thread
        // while a test reads the list.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecEvents;
    }

private:
    void Add(const std::string& rstr)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecEvents.push_back(rstr);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_vecEvents;
};

class RtpRtcpApi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, m_a.Init());
        ASSERT_EQ(0, m_b.Init());
        ASSERT_TRUE(JoinEngines(m_a, m_b, m_nA, m_nB, m_pAtoB, m_pBtoA));
        for (CSteppedEngine* pEngine : {&m_a, &m_b})
        {
            const int nCh = pEngine == &m_a ? m_nA : m_nB;
            // 160 samples at 8000 Hz are 20 ms, so two 10 ms blocks of Talk make one packet.
            ASSERT_GE(pEngine->Core().CaptureSide()->SetCoder(nCh, "PCMU", 0, 8000, 160, 64000), 0);
            ASSERT_EQ(0, Api(*pEngine).DORIVE_SetRTCPStatus(nCh, true));
        }
    }
    void TearDown() override
    {
        // Both engines end here, while the links and the clock they use still exist.
        m_a.Core().DORIVE_Terminate();
        m_b.Core().DORIVE_Terminate();
    }
    static DORIVERTP_RTCP& Api(CSteppedEngine& engine) { return engine.Api<DORIVERTP_RTCP>(); }
    DORIVERTP_RTCP& A() { return Api(m_a); }
    DORIVERTP_RTCP& B() { return Api(m_b); }
    DAVUModuleRtpRtcp& Module(CSteppedEngine& engine) const
    {
        // Finds the channel by comparing addresses, so the argument has to be m_a or m_b itself.
        return *engine.Core().ChannelState(&engine == &m_a ? m_nA : m_nB)->RtpModule();
    }
    // An ASSERT that fails here leaves this helper but not the test that called it; the failure is
    // still recorded.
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
        // The card runs at 16000 Hz, so a 10 ms block is 160 samples.
        const std::vector<short> vecMic = Sine(16000, 160u * static_cast<size_t>(nBlocks), 1000.0, 8000.0);
        for (int i = 0; i < nBlocks; ++i)
        {
            // Both sides step before anything is delivered, and the clock moves last. A packet
            // therefore arrives at the same clock time as it was sent, with no delay of its own.
            m_a.Card()->Step(&vecMic[160u * static_cast<size_t>(i)]);
            m_b.Card()->Step(&vecMic[160u * static_cast<size_t>(i)]);
            m_pAtoB->Deliver();
            m_pBtoA->Deliver();
            m_clock.AdvanceMs(10);
        }
    }

    // Declared before the links and engines, so the clock outlives them when members are destroyed
    // in reverse order.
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
    // Refused because A is sending; the packets below still carry the first value.
    EXPECT_EQ(-1, A().DORIVE_SetSendSSRC(m_nA, 0x9ABCDEF0));
    EXPECT_EQ(kVeNotWhileSending, m_a.Core().DORIVE_LastError());
    Talk(4);
    const Bytes vecRtp = m_pAtoB->Sent(false).back();
    // Bytes 8 to 11 of an RTP header are its source.
    EXPECT_EQ(Bytes({0x12, 0x34, 0x56, 0x78}), Bytes(vecRtp.begin() + 8, vecRtp.begin() + 12));
    // B has not been started in this test, yet it knows the source from the packets delivered to
    // it.
    EXPECT_EQ(0, B().DORIVE_GetRemoteSSRC(m_nB, uSsrc));
    EXPECT_EQ(0x12345678u, uSsrc);
    EXPECT_EQ(-1, A().DORIVE_SetSendSSRC(6, 1));
    EXPECT_EQ(kVeChannelNotValid, m_a.Core().DORIVE_LastError());
}

TEST_F(RtpRtcpApi, ThePeersCnameArrivesWithItsSdes)
{
    // Room for the longest name, 255 characters, and its terminating zero.
    char szName[256] = {};
    EXPECT_EQ(-1, A().DORIVE_GetRemoteRTCP_CNAME(m_nA, szName));
    EXPECT_EQ(kVeRemoteCnameUnavailable, m_a.Core().DORIVE_LastError());
    // An SDES item gives its length in one byte, so 255 is the limit and 300 is refused.
    EXPECT_EQ(-1, B().DORIVE_SetRTCP_CNAME(m_nB, std::string(300, 'x').c_str()));
    EXPECT_EQ(kVeInvalidArgument, m_b.Core().DORIVE_LastError());
    EXPECT_EQ(-1, B().DORIVE_SetRTCP_CNAME(m_nB, nullptr));
    const std::string strLong(255, 'c');
    EXPECT_EQ(0, B().DORIVE_SetRTCP_CNAME(m_nB, strLong.c_str()));
    Start(m_a);
    Start(m_b);
    Talk(10);
    CTempFileName pcapName(".pcap");
    {
        // The capture lives in its own block so that its file is finished before tshark reads it.
        // It is detached from the link before it is destroyed.
        CPcapTransport capture(pcapName.Path());
        m_pBtoA->CaptureTo(&capture);
        // Sends a compound at once, without waiting for the module's own schedule.
        ASSERT_EQ(0, Module(m_b).SendRTCP());
        m_pBtoA->Deliver();
        m_pBtoA->CaptureTo(nullptr);
    }
    EXPECT_EQ(0, A().DORIVE_GetRemoteRTCP_CNAME(m_nA, szName));
    EXPECT_EQ(strLong, szName);
    // SDES item type 1 is the CNAME.
    const auto rows = TsharkRtcp(pcapName.Path(), "rtcp.sdes.type == 1", {"rtcp.sdes.text"});
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(strLong, rows[0][0]);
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
    // APP data has to be a multiple of four bytes long; 6 is not.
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
    // Nothing is delivered from here until the capture below, so both compounds are still on the
    // link when it is attached.
    const size_t uBefore = m_pAtoB->Sent(true).size();
    ASSERT_EQ(0, Module(m_a).SendRTCP());
    // The second compound shows that the APP packet was used up by the first and is not sent
    // again.
    ASSERT_EQ(0, Module(m_a).SendRTCP());
    const std::vector<Bytes> vecRtcp = m_pAtoB->Sent(true);
    ASSERT_EQ(uBefore + 2, vecRtcp.size());
    const std::vector<SApp> vecFirst = AppPackets(vecRtcp[uBefore]);
    ASSERT_EQ(1u, vecFirst.size());
    EXPECT_EQ(3, vecFirst[0].nSubType);
    EXPECT_EQ(uName, vecFirst[0].uName);
    EXPECT_EQ(Bytes(acData, acData + 8), vecFirst[0].vecData);
    EXPECT_TRUE(AppPackets(vecRtcp[uBefore + 1]).empty());

    // As B's host captured the two reports: one APP packet between them.
    CTempFileName pcapName(".pcap");
    {
        CPcapTransport capture(pcapName.Path());
        m_pAtoB->CaptureTo(&capture);
        m_pAtoB->Deliver();
        m_pAtoB->CaptureTo(nullptr);
    }
    const auto rows =
        TsharkRtcp(pcapName.Path(), "rtcp.pt == 204", {"rtcp.app.subtype", "rtcp.app.name", "rtcp.app.data"});
    ASSERT_EQ(1u, rows.size());
    ASSERT_EQ(3u, rows[0].size());
    EXPECT_EQ("3", rows[0][0]);
    EXPECT_EQ("KVUM", rows[0][1]);
    // The eight bytes in hexadecimal: the six letters, then 00 and 01.
    EXPECT_EQ("6b6176656c6f0001", rows[0][2]);
}

TEST_F(RtpRtcpApi, ForwardErrorCorrectionIsNotOffered)
{
    // The answer is the same for all three channel numbers, so it does not depend on whether the
    // channel exists.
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

// RtpRtcpApi already derives from the test base class, so the parameter comes in through the
// separate interface; TestWithParam would add that base a second time.
class KeepAlive : public RtpRtcpApi, public ::testing::WithParamInterface<SKeepAliveCase>
{};

// Refusals leave the earlier setting; disabling keeps the last payload type and interval.
TEST_P(KeepAlive, RangesHoldWhenEnablingAndDisabling)
{
    const SKeepAliveCase& c = GetParam();
    // A known earlier setting, which the later checks expect to find again after a refusal.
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
    // The earlier setting was enabled, so enabled is false only after an accepted request to
    // disable.
    EXPECT_EQ(c.nError != 0 || c.bEnable, bEnabled);
    // The case {false, 20, 5} is accepted, yet type 99 and 30 seconds are read back. Disabling is
    // still range checked: {false, 20, 0} is refused and keep-alive stays on.
    EXPECT_EQ(bApplied ? c.nPt : 99, nPt);
    EXPECT_EQ(bApplied ? c.nSeconds : 30, nSeconds);
}

INSTANTIATE_TEST_SUITE_P(RtpRtcpApi, KeepAlive, ::testing::ValuesIn(kKEEPALIVE));

TEST_F(RtpRtcpApi, StatisticsNeedAReportFirst)
{
    // The sevens are marks, to show whether a failed call writes to its outputs.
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
    // The form that fills a structure returns 0 where the other form fails, and leaves the loss
    // field as the caller set it. A caller cannot tell from the result that there has been no
    // report.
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
    // 1500 ms at 20 ms a packet are about 75 packets each way; with one in ten lost, more than 60
    // still arrive.
    Talk(150);
    ASSERT_EQ(0, Module(m_b).SendRTCP());
    DAVU_CallStatistics stats = {};
    ASSERT_EQ(0, B().DORIVE_GetRTCPStatistics(m_nB, stats));
    // The fraction is in units of 1/256: a tenth is 25.6, so 25 or 26.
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
    // The jitter output is optional and may be null.
    ASSERT_EQ(0, A().DORIVE_GetRemoteRTCPData(m_nA, uNtpHigh, uNtpLow, uTs, uPlayout, nullptr, &uRemoteFraction));
    EXPECT_GE(uRemoteFraction, 25);
    EXPECT_LE(uRemoteFraction, 26);
    EXPECT_NE(0u, uNtpHigh);

    // A's sender report takes 20 ms to B, B answers 30 ms later, and its report takes 20 ms back.
    ASSERT_EQ(0, Module(m_a).SendRTCP());
    // The clock moves while the report waits on the link, and that wait is the travel time.
    m_clock.AdvanceMs(20);
    m_pAtoB->Deliver();
    m_clock.AdvanceMs(30);
    ASSERT_EQ(0, Module(m_b).SendRTCP());
    m_clock.AdvanceMs(20);
    CTempFileName pcapName(".pcap");
    {
        CPcapTransport capture(pcapName.Path());
        m_pBtoA->CaptureTo(&capture);
        m_pBtoA->Deliver();
        m_pBtoA->CaptureTo(nullptr);
    }
    unsigned short uFraction = 0;
    unsigned int uCumulative = 0;
    unsigned int uMax = 0;
    unsigned int uJitter = 0;
    int nRtt = 0;
    ASSERT_EQ(0, A().DORIVE_GetRTCPStatistics(m_nA, uFraction, uCumulative, uMax, uJitter, nRtt));
    // 70 ms pass from the send to the arrival of the answer. B reports the 30 ms it held the
    // report, and 70 - 30 leaves 40.
    EXPECT_NEAR(40, nRtt, 1);

    // The same round trip from the report's LSR and DLSR and the time A's host captured it.
    const auto rows =
        TsharkRtcp(pcapName.Path(), "rtcp.ssrc.lsr != 0", {"frame.time_epoch", "rtcp.ssrc.lsr", "rtcp.ssrc.dlsr"});
    // A report block has a zero LSR until a sender report has been received, so the filter keeps a
    // block that answers one.
    ASSERT_EQ(1u, rows.size());
    ASSERT_EQ(3u, rows[0].size());
    const double dArrival = std::stod(rows[0][0]);
    const double dSeconds = floor(dArrival);
    // Builds the middle 32 bits of an NTP time: the low 16 bits of the seconds and the high 16 of
    // the fraction. 2208988800 is the number of seconds from 1900, where NTP begins, to 1970. The
    // cast to 32 bits drops the upper half of the seconds.
    const uint32_t uNtpMiddle = static_cast<uint32_t>((static_cast<uint64_t>(dSeconds) + 2208988800ull) << 16 |
                                                      static_cast<uint64_t>((dArrival - dSeconds) * 65536.0));
    // Base 0 accepts both decimal and 0x forms of the field.
    const uint32_t uLsr = static_cast<uint32_t>(std::stoul(rows[0][1], nullptr, 0));
    const uint32_t uDlsr = static_cast<uint32_t>(std::stoul(rows[0][2], nullptr, 0));
    // All three values are in 1/65536 s, and unsigned subtraction stays right when the 16-bit
    // seconds wrap. A difference of 2621 is 2621 * 1000 / 65536, about 40 ms.
    const double dTsharkRttMs = static_cast<double>(uNtpMiddle - uLsr - uDlsr) * 1000.0 / 65536.0;
    EXPECT_GT(nRtt, 0);
    EXPECT_NEAR(dTsharkRttMs, nRtt, 1.0);
}

struct SJitterCase
{
    uint8_t uPt;
    uint32_t uRate;
    // 160 timestamp units in milliseconds at uRate.
    unsigned uAverageMs;
};

class JitterInMs : public RtpRtcpApi, public ::testing::WithParamInterface<SJitterCase>
{};

// Packets every 100 ms arriving alternately early and late by 160 timestamp units: after a
// larger swing has settled the receive jitter is 160, reported in ms at the decoder's rate.
TEST_P(JitterInMs, FollowsTheDecodersRate)
{
    const SJitterCase& c = GetParam();
    // B alone is started; the packets are handed to its channel directly, without the link or A.
    Start(m_b);
    // 100 ms in timestamp units: 1600 at 16000 Hz, 800 at 8000 Hz.
    const uint32_t uStep = c.uRate / 10;
    const std::vector<uint8_t> vecPayload(160, 0);
    for (uint16_t uSeq = 0; uSeq < 240; ++uSeq)
    {
        // At 16000 Hz 320 units are 20 ms and 160 units are 10 ms; at 8000 Hz they are 40 ms and
        // 20 ms.
        const uint64_t uSwingMs = (uSeq < 40 ? 320u : 160u) * 1000u / c.uRate;
        // Timestamps advance by exactly 100 ms, so an arrival gap of 90 ms and then 110 ms changes
        // the transit time by 160 units each time. The smoothed jitter moves towards that size,
        // and 200 packets let it settle after the larger swing.
        m_clock.AdvanceMs(uSeq % 2 == 0 ? 100 - uSwingMs : 100 + uSwingMs);
        const std::vector<char> vec = ve_test::RtpPacket(c.uPt, uSeq, uSeq * uStep, vecPayload);
        m_b.Core().RTPProcess(m_nB, vec.data(), static_cast<int>(vec.size()));
    }
    ASSERT_EQ(0, Module(m_b).SendRTCP());
    unsigned short uFraction = 0;
    unsigned int uCumulative = 0;
    unsigned int uMax = 0;
    unsigned int uJitter = 0;
    int nRtt = 0;
    ASSERT_EQ(0, B().DORIVE_GetRTCPStatistics(m_nB, uFraction, uCumulative, uMax, uJitter, nRtt));
    EXPECT_EQ(160u, uJitter);
    unsigned int uAverageMs = 0;
    unsigned int uMaxMs = 0;
    unsigned int uDiscarded = 0;
    ASSERT_EQ(0, B().DORIVE_GetRTPStatistics(m_nB, uAverageMs, uMaxMs, uDiscarded));
    // 160 units are 10 ms at 16000 Hz and 20 ms at 8000 Hz; the report above carries units, this
    // call milliseconds.
    EXPECT_EQ(c.uAverageMs, uAverageMs);
}

INSTANTIATE_TEST_SUITE_P(RtpRtcpApi, JitterInMs,
                         ::testing::Values(SJitterCase{9, 16000, 10}, SJitterCase{0, 8000, 20}));

// Remote sources of B's second channel and A's APP packets reach B's observers with B's channel
// numbers; after the RTP observer is removed, source changes reach no one.
TEST_F(RtpRtcpApi, ObserversHearSourceChangesAndAppPackets)
{
    CRecordingObservers observers;
    ASSERT_EQ(0, B().DORIVE_SetRTPObserver(&observers));
    ASSERT_EQ(0, B().DORIVE_SetRTCPObserver(&observers));
    // A channel of its own, apart from the one joined to A, so that these sources do not mix with
    // the call.
    const int nB2 = m_b.Core().DORIVE_CreateChannel();
    ASSERT_GE(nB2, 0);
    const std::string strCh = std::to_string(nB2);
    uint16_t uSeq = 1;
    // The first packet brings a source alone. {7, 8} adds both, {8, 9} adds 9 and drops 7 while 8
    // stays silent, and the empty list drops 8 and 9. Additions are reported before removals.
    for (const std::vector<uint32_t>& rvecCsrcs : std::vector<std::vector<uint32_t>>{{}, {7, 8}, {8, 9}, {}})
    {
        const std::vector<char> vec = SourcePacket(0x11223344, uSeq++, rvecCsrcs);
        m_b.Core().RTPProcess(nB2, vec.data(), static_cast<int>(vec.size()));
    }
    // 287454020 is 0x11223344 in decimal.
    EXPECT_EQ(std::vector<std::string>({"ssrc " + strCh + " 287454020", "csrc " + strCh + " 7 +",
                                        "csrc " + strCh + " 8 +", "csrc " + strCh + " 9 +", "csrc " + strCh + " 7 -",
                                        "csrc " + strCh + " 8 -", "csrc " + strCh + " 9 -"}),
              observers.Events());

    const char acData[4] = {'p', 'i', 'n', 'g'};
    Start(m_a);
    Talk(2);
    ASSERT_EQ(0, A().DORIVE_SendApplicationDefinedRTCPPacket(m_nA, 5, 0x4B56554D, acData, 4));
    ASSERT_EQ(0, Module(m_a).SendRTCP());
    m_pAtoB->Deliver();
    std::vector<std::string> vecEvents = observers.Events();
    ASSERT_FALSE(vecEvents.empty());
    // The last event is taken because the call from A may also raise source events on this channel
    // before the APP packet arrives.
    EXPECT_EQ("app " + std::to_string(m_nB) + " 5 " + std::to_string(0x4B56554Du) + " ping", vecEvents.back());

    ASSERT_EQ(0, B().DORIVE_SetRTPObserver(nullptr));
    const size_t uHeard = observers.Events().size();
    for (int i = 0; i < 2; ++i)
    {
        const std::vector<char> vec = SourcePacket(0x55667788, uSeq++, {3});
        m_b.Core().RTPProcess(nB2, vec.data(), static_cast<int>(vec.size()));
    }
    unsigned int uSsrc = 0;
    EXPECT_EQ(0, B().DORIVE_GetRemoteSSRC(nB2, uSsrc));
    // The channel still follows the new source; it is the report to the observer that has stopped.
    EXPECT_EQ(0x55667788u, uSsrc);
    EXPECT_EQ(uHeard, observers.Events().size());
    // The observer object is local to this test while the engine lives on in the fixture, so both
    // registrations have to be removed before the test ends.
    ASSERT_EQ(0, B().DORIVE_SetRTCPObserver(nullptr));
}

// The extra packet is the next one A sends, with its payload, its own second byte and the last
// speech packet's timestamp; speech after it is as before.
TEST_F(RtpRtcpApi, AnExtraPacketTakesItsOwnPayloadTypeAndMarker)
{
    const char acPayload[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(-1, A().DORIVE_InsertExtraRTPPacket(m_nA, 127, true, acPayload, 10));
    EXPECT_EQ(kVeNotSending, m_a.Core().DORIVE_LastError());
    Start(m_a);
    Talk(4);
    const unsigned short uMax = Module(m_a).MaxPayloadLength();
    struct
    {
        int nChannel;
        unsigned char uPt;
        const char* pData;
        unsigned short uSize;
        int nError;
    } const aRefusals[] = {
        {m_nA, 128, acPayload, 10, kVeInvalidArgument},
        {m_nA, 127, nullptr, 10, kVeInvalidArgument},
        {m_nA, 127, acPayload, static_cast<unsigned short>(uMax + 1), kVeInvalidArgument},
        {6, 127, acPayload, 10, kVeChannelNotValid},
    };
    const size_t uBefore = m_pAtoB->Sent(false).size();
    for (const auto& c : aRefusals)
    {
        EXPECT_EQ(-1, A().DORIVE_InsertExtraRTPPacket(c.nChannel, c.uPt, true, c.pData, c.uSize));
        EXPECT_EQ(c.nError, m_a.Core().DORIVE_LastError());
    }
    // None of the refusals may put a packet on the link.
    ASSERT_EQ(uBefore, m_pAtoB->Sent(false).size());

    ASSERT_EQ(0, A().DORIVE_InsertExtraRTPPacket(m_nA, 127, true, acPayload, 10));
    std::vector<Bytes> vecSent = m_pAtoB->Sent(false);
    ASSERT_EQ(uBefore + 1, vecSent.size());
    // Both references point into vecSent and become invalid when it is assigned again after the
    // next Talk.
    const Bytes& rLast = vecSent[uBefore - 1];
    const Bytes& rExtra = vecSent[uBefore];
    // Marker bit 0x80 together with payload type 127.
    EXPECT_EQ(0xFF, rExtra[1]);
    // The payload starts at byte 12, so the header has no contributing sources or extension.
    EXPECT_EQ(Bytes(acPayload, acPayload + 10), Bytes(rExtra.begin() + 12, rExtra.end()));
    // The extra packet takes the next number in the same sequence as speech.
    EXPECT_EQ((rLast[2] << 8 | rLast[3]) + 1, rExtra[2] << 8 | rExtra[3]);
    // Bytes 4 to 11 are the timestamp and the source, both the same as in the last speech packet.
    EXPECT_EQ(Bytes(rLast.begin() + 4, rLast.begin() + 12), Bytes(rExtra.begin() + 4, rExtra.begin() + 12));
    Talk(2);
    vecSent = m_pAtoB->Sent(false);
    ASSERT_GT(vecSent.size(), uBefore + 1);
    // Speech returns to payload type 0 with the marker clear, so the extra packet's values apply
    // once.
    EXPECT_EQ(0x00, vecSent[uBefore + 1][1]);

    ASSERT_EQ(0, A().DORIVE_InsertExtraRTPPacket(m_nA, 100, true, acPayload, 10));
    // 0x80 with type 100, which is 0x64, gives 0xE4.
    EXPECT_EQ(0xE4, m_pAtoB->Sent(false).back()[1]);
}

class RtpDumps : public RtpRtcpApi
{
protected:
    // Returns an empty string when the file cannot be opened, so callers check the size first.
    std::string Read(const std::string& rstrPath)
    {
        FILE* pFile = fopen(rstrPath.c_str(), "rb");
        std::string str;
        if (pFile != nullptr)
        {
            char ac[4096];
            size_t uRead = 0;
            while ((uRead = fread(ac, 1, sizeof(ac), pFile)) > 0)
            {
                str.append(ac, uRead);
            }
            fclose(pFile);
        }
        return str;
    }
    // Removed when the fixture is destroyed, which comes after TearDown has ended both engines.
    CDumpFolder m_folder;
};

TEST_F(RtpDumps, StartAndStopCheckTheDirectionAndTheFile)
{
    // A value outside the two directions.
    const DAVU_RTPDirections eBad = static_cast<DAVU_RTPDirections>(2);
    EXPECT_EQ(-1, A().DORIVE_StartRTPDump(m_nA, m_folder.Path("a.rtp").c_str(), eBad));
    EXPECT_EQ(kVeInvalidArgument, m_a.Core().DORIVE_LastError());
    EXPECT_EQ(-1, A().DORIVE_StopRTPDump(m_nA, eBad));
    EXPECT_EQ(kVeInvalidArgument, m_a.Core().DORIVE_LastError());
    // Stopping a direction that is not being recorded succeeds.
    EXPECT_EQ(0, A().DORIVE_StopRTPDump(m_nA, kRtpIncoming));
    EXPECT_EQ(-1, A().DORIVE_StartRTPDump(m_nA, nullptr, kRtpOutgoing));
    EXPECT_EQ(kVeFileFailed, m_a.Core().DORIVE_LastError());
    EXPECT_EQ(-1, A().DORIVE_StartRTPDump(m_nA, m_folder.Path("none/a.rtp").c_str(), kRtpOutgoing));
    EXPECT_EQ(kVeFileFailed, m_a.Core().DORIVE_LastError());
    EXPECT_EQ(-1, A().DORIVE_StartRTPDump(6, m_folder.Path("a.rtp").c_str(), kRtpOutgoing));
    EXPECT_EQ(kVeChannelNotValid, m_a.Core().DORIVE_LastError());
    EXPECT_EQ(-1, A().DORIVE_RTPDumpIsActive(6, kRtpOutgoing));

    ASSERT_EQ(0, A().DORIVE_StartRTPDump(m_nA, m_folder.Path("a.rtp").c_str(), kRtpOutgoing));
    EXPECT_EQ(1, A().DORIVE_RTPDumpIsActive(m_nA, kRtpOutgoing));
    // A bad direction is not refused here, unlike in start and stop: it gets the answer for
    // outgoing, as the 0 for incoming on the next line shows.
    EXPECT_EQ(1, A().DORIVE_RTPDumpIsActive(m_nA, eBad));
    EXPECT_EQ(0, A().DORIVE_RTPDumpIsActive(m_nA, kRtpIncoming));
    Start(m_a);
    Talk(10);

    // A second start closes the first file and begins the next with a fresh header.
    m_clock.AdvanceMs(2000);
    ASSERT_EQ(0, A().DORIVE_StartRTPDump(m_nA, m_folder.Path("b.rtp").c_str(), kRtpOutgoing));
    Talk(2);
    ASSERT_EQ(0, A().DORIVE_StopRTPDump(m_nA, kRtpOutgoing));
    EXPECT_EQ(0, A().DORIVE_RTPDumpIsActive(m_nA, kRtpOutgoing));
    bool bClean = false;
    // Ten blocks of 10 ms at 20 ms a packet are five RTP packets, all in the first file; RTCP
    // records are left out of the count.
    EXPECT_EQ(5u, ve_test::DumpedPackets(ve_test::ReadDumpRecords(m_folder.Path("a.rtp"), bClean), false).size());
    EXPECT_TRUE(bClean);
    const std::string strSecond = Read(m_folder.Path("b.rtp"));
    ASSERT_GT(strSecond.size(), 30u);
    // The zeros need the constructor with a count, since a literal would end at the first of them.
    EXPECT_EQ(std::string("#!rtpplay1.0 \n") + std::string(16, '\0'), strSecond.substr(0, 30));
    const std::vector<ve_test::SDumpRecord> vecSecond = ve_test::ReadDumpRecords(m_folder.Path("b.rtp"), bClean);
    ASSERT_TRUE(bClean);
    ASSERT_FALSE(vecSecond.empty());
    // Offsets count from the second start. Counted from the first, this one would be over 2000 ms.
    EXPECT_LT(vecSecond[0].uOffsetMs, 30u);
}

// A's outgoing and B's incoming recordings of a call hold the packets on the wire; the rtpdump
// reader walks them and tshark decodes their RTP with consecutive sequence numbers, and the
// reports among them as sender reports. RTCP that the module's own schedule sends may fall after
// a stop, so the dumps are held to every RTP packet and to the report sent on the test's thread.
TEST_F(RtpDumps, ACallsDumpsHoldTheWireAndTsharkDecodesThem)
{
    // Both recordings start before the call does, so they can hold its first packet.
    ASSERT_EQ(0, A().DORIVE_StartRTPDump(m_nA, m_folder.Path("out.rtp").c_str(), kRtpOutgoing));
    ASSERT_EQ(0, B().DORIVE_StartRTPDump(m_nB, m_folder.Path("in.rtp").c_str(), kRtpIncoming));
    Start(m_a);
    Start(m_b);
    Talk(50);
    ASSERT_EQ(0, Module(m_a).SendRTCP());
    // Kept as the one report that both files must contain.
    const Bytes vecReport = m_pAtoB->Sent(true).back();
    // This further block delivers the report to B before B's recording stops.
    Talk(1);
    ASSERT_EQ(0, A().DORIVE_StopRTPDump(m_nA, kRtpOutgoing));
    ASSERT_EQ(0, B().DORIVE_StopRTPDump(m_nB, kRtpIncoming));
    // Read after both stops, so it includes whatever RTCP the dumps can hold and possibly more.
    const std::vector<Bytes> vecWireRtcp = m_pAtoB->Sent(true);

    for (const char* pszName : {"out.rtp", "in.rtp"})
    {
        const std::string strName = pszName;
        bool bClean = false;
        const std::vector<ve_test::SDumpRecord> vecRecords = ve_test::ReadDumpRecords(m_folder.Path(pszName), bClean);
        ASSERT_TRUE(bClean) << strName;
        const std::vector<Bytes> vecRtp = ve_test::DumpedPackets(vecRecords, false);
        const std::vector<Bytes> vecRtcp = ve_test::DumpedPackets(vecRecords, true);
        // The whole list is compared, so order, content and number of RTP packets have to agree.
        EXPECT_EQ(m_pAtoB->Sent(false), vecRtp) << strName;
        EXPECT_NE(vecRtcp.end(), std::find(vecRtcp.begin(), vecRtcp.end(), vecReport)) << strName;
        for (const Bytes& rPacket : vecRtcp)
        {
            // Checked in one direction: a dumped report has to be on the wire, but a report on the
            // wire may be absent from the dump.
            EXPECT_NE(vecWireRtcp.end(), std::find(vecWireRtcp.begin(), vecWireRtcp.end(), rPacket)) << strName;
        }

        const std::string strRtp = m_folder.Path((strName + ".rtp.txt").c_str());
        const std::string strRtcp = m_folder.Path((strName + ".rtcp.txt").c_str());
        // KV_TEST_SOURCE_DIR has to be a string literal, because it is joined to its neighbours at
        // compile time. The reader prints its counts and writes the packets to the two text files
        // for the steps below.
        EXPECT_EQ("records " + std::to_string(vecRecords.size()) + " rtp " + std::to_string(vecRtp.size()) + " rtcp " +
                      std::to_string(vecRtcp.size()) + "\n",
                  test_support::CommandOutput("/usr/bin/python3 " KV_TEST_SOURCE_DIR "/rtpdump_reader.py '" +
                                              m_folder.Path(pszName) + "' '" + strRtp + "' '" + strRtcp + "'"));
        if (strName == "out.rtp")
        {
            // The reader notices a record cut short; tshark reads the receiving side's RTP, the
            // same as the sending side's (above).
            const std::string strCut = m_folder.Path("cut.rtp");
            // Takes the last 3 bytes off, so the final record claims more than the file holds.
            test_support::CommandOutput("head -c -3 '" + m_folder.Path(pszName) + "' > '" + strCut + "'");
            // Position 0 means the output begins with these words; finding them further on would
            // not pass.
            EXPECT_EQ(0u, test_support::CommandOutput("/usr/bin/python3 " KV_TEST_SOURCE_DIR "/rtpdump_reader.py '" +
                                                      strCut + "' '" + strRtp + "' '" + strRtcp + "'")
                              .find("bad dump: "));
            continue;
        }
        const std::string strPcap = m_folder.Path("in.pcap");
        // Wraps the packets in made-up IP and UDP headers, since a dump holds none. The
        // destination port, 5004, is the one tshark is told to decode as RTP.
        test_support::CommandOutput("text2pcap -q -t '%H:%M:%S.' -4 127.0.0.1,127.0.0.1 -u 40000,5004 '" + strRtp +
                                    "' '" + strPcap + "' 2>&1");
        const auto rows =
            TsharkFields(strPcap, "-d udp.port==5004,rtp -Y rtp", {"rtp.version", "rtp.p_type", "rtp.seq"});
        ASSERT_EQ(vecRtp.size(), rows.size());
        for (size_t u = 0; u < rows.size(); ++u)
        {
            ASSERT_EQ(3u, rows[u].size());
            EXPECT_EQ("2", rows[u][0]);
            // Payload type 0 is PCMU, the coder chosen in SetUp.
            EXPECT_EQ("0", rows[u][1]);
            if (u > 0)
            {
                // Sequence numbers have 16 bits, so 65535 is followed by 0.
                EXPECT_EQ((std::stoul(rows[u - 1][2]) + 1) % 65536, std::stoul(rows[u][2])) << u;
            }
        }
        const std::string strRtcpPcap = m_folder.Path("in.rtcp.pcap");
        test_support::CommandOutput("text2pcap -q -t '%H:%M:%S.' -4 127.0.0.1,127.0.0.1 -u 40001,5005 '" + strRtcp +
                                    "' '" + strRtcpPcap + "' 2>&1");
        // 200 is a sender report. The counts agree if every RTCP packet in the incoming dump
        // decodes as one.
        EXPECT_EQ(vecRtcp.size(), TsharkRtcp(strRtcpPcap, "rtcp.pt == 200", {"rtcp.pt"}).size());
    }
}

}  // namespace
