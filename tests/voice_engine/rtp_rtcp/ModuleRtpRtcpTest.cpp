// The module facade: two modules talking over a loopback with 40 ms one-way delay on the test
// clock (round-trip time, what tshark reads of their RTCP), and the facade's own checks on
// received datagrams and settings.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "support/DavuReceiveStandIns.h"
#include "support/TsharkFields.h"
#include "voice_engine/platform/DAVU_transport.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/ModuleRtpRtcpImpl.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// Applies to each direction, so the round trip the tests expect is 2 * 40 = 80 ms.
constexpr uint32_t kOneWayMs = 40;

// Every datagram both modules send, with the module time it was sent at, in a pcap as seen at
// the first module: its own packets when sent, the peer's when they arrive.
class CPcap
{
public:
    explicit CPcap(const std::string& rstrPath) : m_pFile(fopen(rstrPath.c_str(), "wb"))
    {
        // The pcap file header, in host byte order; the magic number in front tells a reader which
        // order that is, and the record headers must use the same one. On a little-endian host
        // 0x00040002 is stored as major version 2, then minor version 4. Link type 101 means raw
        // IP, so each record starts with the IP header and has no Ethernet frame.
        const uint32_t auHeader[6] = {0xA1B2C3D4u, 0x00040002u, 0, 0, 65535, 101};
        fwrite(auHeader, 1, sizeof(auHeader), m_pFile);
    }
    ~CPcap() { Close(); }
    // May be called twice: the pointer is cleared, so the destructor does nothing after an
    // explicit Close. The tests close before they run tshark, because buffered records reach the
    // file only then, and no Write may follow.
    void Close()
    {
        if (m_pFile != nullptr)
        {
            fclose(m_pFile);
            m_pFile = nullptr;
        }
    }
    void Write(uint16_t uSrcPort, uint16_t uDstPort, const Bytes& rvec)
    {
        // 20 bytes of IPv4 header and 8 of UDP header come before the datagram. 0x45 is version 4
        // with five header words, and protocol 17 is UDP. The UDP checksum stays 0, which in IPv4
        // means that none was computed.
        Bytes vec(28, 0);
        vec[0] = 0x45;
        // The IP length covers both headers, the UDP length below only its own 8 bytes. A PCMU
        // packet of 12 + 160 = 172 bytes gives 200 here and 180 there.
        Put16(&vec[2], static_cast<uint16_t>(28 + rvec.size()));
        vec[8] = 64;
        vec[9] = 17;
        vec[12] = vec[16] = 127;
        vec[15] = vec[19] = 1;
        Put16(&vec[20], uSrcPort);
        Put16(&vec[22], uDstPort);
        Put16(&vec[24], static_cast<uint16_t>(8 + rvec.size()));
        vec.insert(vec.end(), rvec.begin(), rvec.end());
        uint32_t uSecs = 0;
        uint32_t uMicros = 0;
        // The record is stamped with the simulated time of this call, not with a time carried by
        // the datagram. Write therefore has to be called at the moment the packet is to be seen,
        // or the round trip tshark computes would be off.
        ModuleRTPUtility::WallClock(uSecs, uMicros);
        const uint32_t auRecord[4] = {uSecs, uMicros, static_cast<uint32_t>(vec.size()),
                                      static_cast<uint32_t>(vec.size())};
        fwrite(auRecord, 1, sizeof(auRecord), m_pFile);
        fwrite(vec.data(), 1, vec.size(), m_pFile);
    }

private:
    // Network byte order for the IP and UDP fields, whatever the order of the host.
    static void Put16(uint8_t* pu, uint16_t u)
    {
        pu[0] = static_cast<uint8_t>(u >> 8);
        pu[1] = static_cast<uint8_t>(u);
    }
    FILE* m_pFile;
};

// One direction of the loopback: datagrams arrive kOneWayMs after they were sent.
class CDelayLine : public DAVU_transport
{
public:
    // Delivery goes by uDueMs alone; uSentMs is kept for tests that look back at when a packet
    // left. bRtcp selects the ports in the capture and lets tests sort the traffic, but the
    // receiving module is not told and has to classify the bytes itself.
    struct SDatagram
    {
        uint64_t uDueMs;
        bool bRtcp;
        Bytes vec;
        uint64_t uSentMs;
    };

    // uPort is the RTP port of the sending end: 40000 for the first module, 5004 for its peer. It
    // also decides when a datagram is recorded. The clock and the pcap are borrowed and must
    // outlive the line.
    CDelayLine(CTestClock& rClock, CPcap* pPcap, uint16_t uPort) : m_rClock(rClock), m_pPcap(pPcap), m_uPort(uPort) {}
    int SendPacket(int, const void* pData, int nLength) override
    {
        Queue(false, pData, nLength);
        return nLength;
    }
    int SendRTCPPacket(int, const void* pData, int nLength) override
    {
        Queue(true, pData, nLength);
        return 0;
    }
    // Hands what is due to the peer, and tells the pcap when it is seen at the first module.
    void Deliver(DAVUModuleRtpRtcp& rPeer, bool bArrivalAtFirst)
    {
        // Looking at the front is enough: each datagram gets the same delay and the clock only
        // moves forward, so the queue is sorted by due time and order is kept.
        while (!m_deque.empty() && m_deque.front().uDueMs <= m_rClock.GetMs())
        {
            // Copied before pop_front, which destroys the element; the module is then handed bytes
            // that no longer depend on the queue.
            const SDatagram datagram = m_deque.front();
            m_deque.pop_front();
            // Recorded before the module sees the packet, so that anything it sends in answer
            // comes later in the capture.
            if (bArrivalAtFirst)
            {
                Record(datagram);
            }
            rPeer.IncomingPacket(datagram.vec.data(), static_cast<uint16_t>(datagram.vec.size()));
        }
    }
    // Keeps each datagram after delivery too. Those sent within the last 40 ms are listed although
    // they have not arrived yet, so a test that counts arrivals must compare uDueMs with the
    // clock.
    std::vector<SDatagram> m_vecSent;

private:
    void Queue(bool bRtcp, const void* pData, int nLength)
    {
        const uint8_t* pu = static_cast<const uint8_t*>(pData);
        // The bytes are copied, because the datagram is delivered 40 ms after this call has
        // returned the sender's buffer to it.
        SDatagram datagram{m_rClock.GetMs() + kOneWayMs, bRtcp, Bytes(pu, pu + nLength), m_rClock.GetMs()};
        m_deque.push_back(datagram);
        m_vecSent.push_back(datagram);
        // Packets of the peer are left to Deliver; recording them here too would put them into the
        // capture twice.
        if (m_uPort == 40000)
        {
            Record(datagram);  // the first module's own packets, when sent
        }
    }
    void Record(const SDatagram& r)
    {
        if (m_pPcap == nullptr)
        {
            return;
        }
        // Each end talks to the other's port, and RTCP uses the port one above on both sides:
        // 40000 and 5004 carry RTP, 40001 and 5005 RTCP. The decode options given to tshark name
        // these numbers, so the two must change together.
        const uint16_t uOther = m_uPort == 40000 ? 5004 : 40000;
        const uint16_t uOffset = r.bRtcp ? 1 : 0;
        m_pPcap->Write(static_cast<uint16_t>(m_uPort + uOffset), static_cast<uint16_t>(uOther + uOffset), r.vec);
    }

    CTestClock& m_rClock;
    CPcap* m_pPcap;
    uint16_t m_uPort;
    std::deque<SDatagram> m_deque;
};

// A module that also records whether each report about its stream came from a call relay.
class CWatchedModule : public ModuleRtpRtcpImpl
{
public:
    CWatchedModule() : ModuleRtpRtcpImpl(1, true) {}
    void OnPacketLossStatisticsUpdate(uint8_t fractionLost, uint16_t roundTripTime,
                                      uint32_t lastReceivedExtendedHighSeqNum, uint32_t jitter, bool fromRelay) override
    {
        // Only notes the flag and then passes the report on unchanged, so the module goes on
        // working with it as it would without the watcher.
        m_vecFromRelay.push_back(fromRelay);
        ModuleRtpRtcpImpl::OnPacketLossStatisticsUpdate(fractionLost, roundTripTime, lastReceivedExtendedHighSeqNum,
                                                        jitter, fromRelay);
    }
    std::vector<bool> m_vecFromRelay;
};

// Telephone events as the engine hears of them.
class CEvents : public DAVURtpAudioFeedback
{
public:
    void OnReceivedTelephoneEvent(int32_t, uint8_t uEvent, bool bEnd) override
    {
        m_vecReceived.push_back({uEvent, bEnd});
    }
    void OnPlayTelephoneEvent(int32_t, uint8_t uEvent, uint16_t uLengthMs, uint8_t uLevel) override
    {
        // Stored in the order event, length in milliseconds, level, which is the order the test's
        // expected list uses.
        m_vecPlayed.push_back({uEvent, uLengthMs, uLevel});
    }
    std::vector<std::pair<int, bool>> m_vecReceived;
    std::vector<std::vector<int>> m_vecPlayed;
};

// One end of a call: a module with its recording channel, set up to send and receive PCMU as
// payload type 0. A module passed as pGiven is taken over and destroyed here like one created
// here. The transport is only borrowed and must outlive this object.
struct SEnd
{
    SEnd(DAVU_transport& rTransport, const char* pszCname, DAVUModuleRtpRtcp* pGiven = nullptr)
        : pModule(pGiven != nullptr ? pGiven : DAVUModuleRtpRtcp::CreateDAVUModuleRtpRtcp(1, true))
    {
        pModule->InitReceiver();
        pModule->InitSender();
        pModule->RegisterIncomingDataCallback(&channel);
        pModule->RegisterIncomingRTPCallback(&channel);
        pModule->RegisterSendTransport(&rTransport);
        pModule->SetRTCPStatus(kRtcpCompound);
        pModule->SetCNAME(pszCname);
        pModule->RegisterReceivePayload("PCMU", 0, 8000, 1, 64000);
        pModule->RegisterSendPayload("PCMU", 0, 8000, 1, 64000);
    }
    // The destructor body runs before the members go, so the module is destroyed while the channel
    // it was given as callback still exists.
    ~SEnd() { DAVUModuleRtpRtcp::DestroyDAVUModuleRtpRtcp(pModule); }

    test_support::CRecordingRtpChannel channel;
    DAVUModuleRtpRtcp* pModule;
};

class CLoopbackTest : public ::testing::Test
{
protected:
    CLoopbackTest()
        : m_clock(7000000),
          m_pcapName(".pcap"),
          m_pcap(m_pcapName.Path()),
          m_toB(m_clock, &m_pcap, 40000),
          m_toA(m_clock, &m_pcap, 5004),
          m_pWatched(new CWatchedModule),
          m_a(m_toB, "alice@a", m_pWatched),
          m_b(m_toA, "bob@b")
    {
    }

    // Both send a 20 ms PCMU frame every 20 ms; both run their Process when it is due.
    void Run(uint32_t uMs)
    {
        const Bytes vecFrame(160, 0x55);
        // Steps of 1 ms keep the order fixed: the clock moves, due datagrams arrive, frames are
        // sent, then the modules process. Larger steps would deliver packets late and blur the 80
        // ms the tests measure.
        for (uint32_t u = 0; u < uMs; ++u)
        {
            m_clock.AdvanceMs(1);
            // Counts on across several calls of Run, so the 20 ms rhythm and the RTP timestamps
            // continue where the last call stopped.
            ++m_uElapsed;
            m_toB.Deliver(*m_b.pModule, false);
            m_toA.Deliver(*m_a.pModule, true);
            if (m_uElapsed % 20 == 0)
            {
                for (SEnd* pEnd : {&m_a, &m_b})
                {
                    // An end that is not sending gets no frames but still runs Process below; that
                    // is how the silent end comes to send receiver reports.
                    if (pEnd->pModule->Sending())
                    {
                        // 8 timestamp ticks per millisecond at 8000 Hz: frames 20 ms apart differ
                        // by 160, the number of samples in one frame.
                        pEnd->pModule->SendOutgoingData(kAudioFrameSpeech, 0, m_uElapsed * 8, vecFrame.data(), 160);
                    }
                }
            }
            for (SEnd* pEnd : {&m_a, &m_b})
            {
                // Asked every millisecond, so Process runs in the very step it falls due; an
                // overdue call shows as a negative value.
                if (pEnd->pModule->TimeUntilNextProcess() <= 0)
                {
                    pEnd->pModule->Process();
                }
            }
        }
    }

    // The order of the members is the order of construction and matters: the lines need the clock
    // and the pcap, the pcap needs its file name, and m_a needs m_pWatched. Destruction runs
    // backwards, so the modules go while the lines, the pcap and the clock they use are still
    // there.
    CTestClock m_clock;
    test_support::CTempFileName m_pcapName;
    CPcap m_pcap;
    CDelayLine m_toB;
    CDelayLine m_toA;
    CWatchedModule* m_pWatched;  // owned by m_a
    SEnd m_a;
    SEnd m_b;
    uint32_t m_uElapsed = 0;
};

TEST_F(CLoopbackTest, RoundTripIs80MsAndTsharkAgrees)
{
    m_a.pModule->SetSendingStatus(true);
    m_b.pModule->SetSendingStatus(true);
    // A round trip is known only after a sender report has crossed and the peer has answered with
    // a report that refers to it; 20 s leave room for that in both directions.
    Run(20000);
    uint16_t uRtt = 0;
    ASSERT_EQ(0, m_a.pModule->RTT(m_b.pModule->SSRC(), &uRtt, nullptr, nullptr, nullptr));
    // Two ways of 40 ms. The 1 ms of tolerance takes up rounding, since RTCP carries these times
    // in units of 1/65536 s.
    EXPECT_NEAR(80, uRtt, 1);
    ASSERT_EQ(0, m_b.pModule->RTT(m_a.pModule->SSRC(), &uRtt, nullptr, nullptr, nullptr));
    EXPECT_NEAR(80, uRtt, 1);
    // A CNAME has at most 255 bytes, as its length field is one byte; one more is for the
    // terminator.
    char acName[256] = {};
    ASSERT_EQ(0, m_a.pModule->RemoteCNAME(m_b.pModule->SSRC(), acName));
    EXPECT_STREQ("bob@b", acName);

    m_pcap.Close();
    const auto rows = test_support::TsharkFields(
        m_pcapName.Path(),
        // The capture is taken at the first module: the peer's reports about its sender reports
        // give the round trip (the first module's own reports only show its local hold).
        "-o rtcp.show_roundtrip_calculation:TRUE -o rtcp.roundtrip_min_threshhold:0 "
        "-d udp.port==5005,rtcp -d udp.port==40001,rtcp -Y 'rtcp.roundtrip-delay && udp.srcport==5005'",
        {"rtcp.roundtrip-delay"});
    // Without this an empty answer from tshark would skip the loop and pass.
    ASSERT_FALSE(rows.empty());
    for (const auto& rRow : rows)
    {
        EXPECT_NEAR(80, atoi(rRow[0].c_str()), 1) << rRow[0];
    }
}

TEST_F(CLoopbackTest, SenderReportTimestampFollowsTheRtpStream)
{
    m_a.pModule->SetSendingStatus(true);
    Run(12000);
    int nReports = 0;
    uint32_t uLastRtpTs = 0;
    uint64_t uLastRtpMs = 0;
    // Goes through the packets in the order they were sent, so the last RTP packet seen is the
    // reference for the next sender report.
    for (const auto& rDatagram : m_toB.m_vecSent)
    {
        if (!rDatagram.bRtcp)
        {
            // The RTP timestamp is at bytes 4 to 7 of the header.
            uLastRtpTs = ModuleRTPUtility::BufferToUWord32(rDatagram.vec.data() + 4);
            uLastRtpMs = rDatagram.uSentMs;
            continue;
        }
        // Type 200 is a sender report. One that was sent before the first RTP packet has nothing
        // to be compared with and is skipped.
        if (rDatagram.vec[1] != 200 || uLastRtpMs == 0)
        {
            continue;
        }
        ++nReports;
        // The media clock runs on after the last packet at 8 ticks per millisecond: a report sent
        // 13 ms after it should carry that packet's timestamp plus 104.
        const uint32_t uExpected = uLastRtpTs + static_cast<uint32_t>((rDatagram.uSentMs - uLastRtpMs) * 8);
        // In a sender report the RTP timestamp follows the 4-byte header, the SSRC and 8 bytes of
        // NTP time, at offset 16. The difference is taken unsigned and then read as signed, so it
        // stays small even when the timestamp wraps between the two.
        const int32_t nOff =
            static_cast<int32_t>(ModuleRTPUtility::BufferToUWord32(rDatagram.vec.data() + 16) - uExpected);
        // 160 ticks are 20 ms, one frame: the report may be off by as much as the spacing of the
        // packets it is compared with.
        EXPECT_LE(abs(nOff), 160) << nOff;
    }
    EXPECT_GE(nReports, 1);
    // The silent end reports without SDES.
    bool bSawRR = false;
    for (const auto& rDatagram : m_toA.m_vecSent)
    {
        if (rDatagram.bRtcp)
        {
            bSawRR = true;
            EXPECT_EQ(201, rDatagram.vec[1]);
            // 8 bytes of header and sender SSRC plus one report block of 24: each datagram is a
            // single receiver report about one stream, with nothing attached.
            EXPECT_EQ(8u + 24u, rDatagram.vec.size());
        }
    }
    EXPECT_TRUE(bSawRR);
}

TEST_F(CLoopbackTest, TelephoneEventsCrossTheFacadeAsRfc4733)
{
    CEvents sent;
    CEvents heard;
    ASSERT_EQ(0, m_a.pModule->RegisterSendPayload("telephone-event", 101, 8000, 1, 0));
    ASSERT_EQ(0, m_a.pModule->RegisterAudioCallback(&sent));
    // Events are counted in 40 ms packets: the marker goes on the first packet of that length.
    ASSERT_EQ(0, m_a.pModule->SetAudioPacketSize(320));
    ASSERT_EQ(0, m_b.pModule->RegisterReceivePayload("telephone-event", 101, 8000, 1, 0));
    ASSERT_EQ(0, m_b.pModule->SetTelephoneEventStatus(true, false, true));
    ASSERT_TRUE(m_b.pModule->TelephoneEvent());
    ASSERT_EQ(0, m_b.pModule->RegisterAudioCallback(&heard));
    m_a.pModule->SetSendingStatus(true);
    // 100 ms of plain speech first, so that the event starts inside a running stream.
    Run(100);
    // Not a valid key, so the 9 read below must have been written by the call.
    int8_t nKey = -1;
    EXPECT_FALSE(m_a.pModule->SendTelephoneEventActive(nKey));
    ASSERT_EQ(0, m_a.pModule->SendTelephoneEventOutband(9, 200, 12));
    // 60 ms into an event of 200 ms it must still be reported as active.
    Run(60);
    EXPECT_TRUE(m_a.pModule->SendTelephoneEventActive(nKey));
    EXPECT_EQ(9, nKey);
    // Long enough for the rest of the event, its end packets and the 40 ms they travel.
    Run(500);

    EXPECT_EQ((std::vector<std::vector<int>>{{9, 200, 12}}), sent.m_vecPlayed);
    // One start and one end, although the event is spread over at least five packets: the receiver
    // must not report the repeats.
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{9, false}, {9, true}}), heard.m_vecReceived);
    m_pcap.Close();
    const auto rows = test_support::TsharkFields(
        m_pcapName.Path(), "-d udp.port==40000,rtp -d rtp.pt==101,rtpevent -Y 'rtpevent && udp.srcport==40000'",
        {"rtp.marker", "rtpevent.event_id", "rtpevent.volume", "rtpevent.end_of_event", "rtpevent.duration"});
    // 200 ms in steps of 40 ms give durations of 320, 640, 960, 1280 and 1600 ticks, hence at
    // least five packets.
    ASSERT_GE(rows.size(), 5u);
    int nMarked = 0;
    for (const auto& rRow : rows)
    {
        EXPECT_EQ("9", rRow[1]);
        EXPECT_EQ("12", rRow[2]);
        if (rRow[0] == "1")
        {
            ++nMarked;
            // The marked packet already covers 40 ms, 320 ticks at 8000 Hz, as set by
            // SetAudioPacketSize.
            EXPECT_EQ("320", rRow[4]);
        }
    }
    EXPECT_EQ(1, nMarked);
    // The last packet carries the end flag and the full length, 200 ms * 8 = 1600 ticks.
    EXPECT_EQ("1", rows.back()[3]);
    EXPECT_EQ("1600", rows.back()[4]);
}

TEST_F(CLoopbackTest, CountersAndTheRemoteStreamReadThroughTheFacade)
{
    m_a.pModule->SetSendingStatus(true);
    m_b.pModule->SetSendingStatus(true);
    Run(8000);
    uint32_t uRtpSent = 0;
    uint32_t uRtpArrived = 0;
    uint32_t uLastArrivedTs = 0;
    for (const auto& rDatagram : m_toB.m_vecSent)
    {
        if (!rDatagram.bRtcp)
        {
            ++uRtpSent;
            // Packets sent less than 40 ms ago are still in the delay line. They count as sent but
            // not as received, so the two ends are compared with different numbers.
            if (rDatagram.uDueMs <= m_clock.GetMs())
            {
                ++uRtpArrived;
                // Overwritten by each later arrival; since the line keeps the order, the last
                // value is the newest timestamp the peer has seen.
                uLastArrivedTs = ModuleRTPUtility::BufferToUWord32(rDatagram.vec.data() + 4);
            }
        }
    }
    uint32_t auCounts[4] = {};
    ASSERT_EQ(0, m_a.pModule->DataCountersRTP(&auCounts[0], &auCounts[1], nullptr, nullptr));
    // The byte counter covers payload only: 160 per packet, without the 12 bytes of header.
    EXPECT_EQ(160u * uRtpSent, auCounts[0]);
    EXPECT_EQ(uRtpSent, auCounts[1]);
    ASSERT_EQ(0, m_b.pModule->DataCountersRTP(nullptr, nullptr, &auCounts[2], &auCounts[3]));
    EXPECT_EQ(uRtpArrived, auCounts[3]);

    char acName[32] = {};
    int8_t nType = -1;
    uint32_t uFrequency = 0;
    ASSERT_EQ(0, m_b.pModule->RemotePayload(acName, &nType, &uFrequency, nullptr));
    EXPECT_STREQ("PCMU", acName);
    EXPECT_EQ(0, nType);
    EXPECT_EQ(8000u, uFrequency);
    EXPECT_EQ(uLastArrivedTs, m_b.pModule->RemoteTimestamp());
    EXPECT_EQ(m_a.pModule->SSRC(), m_b.pModule->RemoteSSRC());

    // The peer's sender report and its report about our stream.
    uint32_t auNtp[4] = {};
    ASSERT_EQ(0, m_b.pModule->RemoteNTP(&auNtp[0], &auNtp[1], &auNtp[2], &auNtp[3]));
    EXPECT_NE(0u, auNtp[0]);
    EXPECT_NE(0u, auNtp[2]);
    DAVURTCPReportBlock block = {};
    ASSERT_EQ(0, m_a.pModule->RemoteRTCPStat(m_b.pModule->SSRC(), &block));
    // The delay line drops nothing, so the peer must not report a loss.
    EXPECT_EQ(0u, block.cumulativeLost);
    // Non-zero only if the peer had already received a sender report when it wrote this block.
    EXPECT_NE(0u, block.lastSR);
    // At most one report interval (7.5 s of 20 ms packets) behind what has been sent.
    EXPECT_LE(static_cast<uint16_t>(m_a.pModule->SequenceNumber() - block.extendedHighSeqNum), 375);

    ASSERT_EQ(0, m_a.pModule->ResetSendDataCountersRTP());
    ASSERT_EQ(0, m_b.pModule->ResetReceiveDataCountersRTP());
    ASSERT_EQ(0, m_a.pModule->DataCountersRTP(&auCounts[0], &auCounts[1], nullptr, nullptr));
    ASSERT_EQ(0, m_b.pModule->DataCountersRTP(nullptr, nullptr, &auCounts[2], &auCounts[3]));
    // The clock has stood still since the reset, so no packet can have moved a counter and all
    // four must be exactly 0.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), std::vector<uint32_t>(auCounts, auCounts + 4));
}

TEST_F(CLoopbackTest, ARelayIsKnownByTheCnameSetThroughTheFacade)
{
    // Set before either end sends, so the peer's reports carry this name from the start and not
    // the one given by SEnd.
    m_b.pModule->SetCNAME("relay.x@");
    m_a.pModule->SetSendingStatus(true);
    m_b.pModule->SetSendingStatus(true);
    Run(8000);
    ASSERT_FALSE(m_pWatched->m_vecFromRelay.empty());
    // The peer already uses the relay's name here, but the first module has not been told that it
    // means a relay, so the name alone must not set the flag.
    EXPECT_FALSE(m_pWatched->m_vecFromRelay.back());
    ASSERT_EQ(0, m_a.pModule->SetRelayCNAME("relay.x@"));
    // Cleared so that what is checked below can only come from reports received after the name was
    // set.
    m_pWatched->m_vecFromRelay.clear();
    Run(16000);
    ASSERT_FALSE(m_pWatched->m_vecFromRelay.empty());
    // Only the latest report is checked; those that came in soon after the change are left open.
    EXPECT_TRUE(m_pWatched->m_vecFromRelay.back());
}

class CModuleTest : public ::testing::Test
{
protected:
    CModuleTest() : m_clock(9000000), m_pModule(DAVUModuleRtpRtcp::CreateDAVUModuleRtpRtcp(2, true)) {}
    ~CModuleTest() override { DAVUModuleRtpRtcp::DestroyDAVUModuleRtpRtcp(m_pModule); }

    CTestClock m_clock;
    DAVUModuleRtpRtcp* m_pModule;
};

TEST_F(CModuleTest, ReceivedDatagramsAreCheckedBeforeTheParsers)
{
    // The datagrams differ in one respect each. 8 bytes are enough for a small RTCP packet such as
    // the RR but not for the 12-byte RTP header. The length field 0x3FFF stands for 0x4000 words,
    // 65536 bytes, a number that would become 0 in 16 bits; it must not pass as fitting into 8
    // bytes.
    struct SCase
    {
        const char* pszName;
        Bytes vec;
        int32_t nResult;
    } aCases[] = {
        {"7 bytes", {0x80, 0, 0, 1, 0, 0, 0}, -1},
        {"8 bytes of RTP", {0x80, 0, 0, 1, 0, 0, 0, 0}, -1},
        {"version 1", {0x40, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, -1},
        {"invalid RTCP at 200", {0x80, 200, 0x3F, 0xFF, 0, 0, 0, 1}, -1},
        {"RR", {0x80, 201, 0, 1, 0, 0, 0, 1}, 0},
    };
    for (const SCase& rCase : aCases)
    {
        EXPECT_EQ(rCase.nResult, m_pModule->IncomingPacket(rCase.vec.data(), static_cast<uint16_t>(rCase.vec.size())))
            << rCase.pszName;
    }
    EXPECT_EQ(-1, m_pModule->IncomingPacket(nullptr, 12));
    // 199 and 208 reach the RTP receiver: with payload type 71 and 80 registered they are taken.
    test_support::CRecordingRtpChannel channel;
    m_pModule->RegisterIncomingDataCallback(&channel);
    m_pModule->RegisterIncomingRTPCallback(&channel);
    ASSERT_EQ(0, m_pModule->RegisterReceivePayload("L16", 71, 8000, 1, 0));
    ASSERT_EQ(0, m_pModule->RegisterReceivePayload("L8", 80, 8000, 1, 0));
    // 199 is the marker bit over payload type 71, and 208 is the marker over 80. They are the
    // direct neighbours of the RTCP range 200 to 207, so the classifier must leave both to RTP.
    for (uint8_t uType : {199, 208})
    {
        // 12 bytes of header and two of payload, the 9s, so that there is something to hand to the
        // channel.
        const Bytes vec = {0x80, uType, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 9, 9};
        m_pModule->IncomingPacket(vec.data(), static_cast<uint16_t>(vec.size()));
    }
    EXPECT_EQ(2u, channel.TakePayloads().size());
}

TEST_F(CModuleTest, TransferUnitAndOverheadKeepPacketsOnTheWireAtTheirSize)
{
    EXPECT_EQ(-1, m_pModule->SetMaxTransferUnit(1501));
    ASSERT_EQ(0, m_pModule->SetMaxTransferUnit(1500));
    // 1500 less 20 bytes of IPv4 and 8 bytes of UDP header.
    EXPECT_EQ(1472, m_pModule->MaxPayloadLength());
    ASSERT_EQ(0, m_pModule->SetTransportOverhead(true, true, 0));
    // With this transport 60 bytes go to headers instead of 28: 1500 - 60 = 1440.
    EXPECT_EQ(1440, m_pModule->MaxPayloadLength());
    // The same setting again must not take the overhead off a second time.
    EXPECT_EQ(0, m_pModule->SetTransportOverhead(true, true, 0));
    EXPECT_EQ(1440, m_pModule->MaxPayloadLength());
    // Setting the transfer unit anew keeps the overhead in force; starting again from the 28 bytes
    // would give 1472.
    ASSERT_EQ(0, m_pModule->SetMaxTransferUnit(1500));
    EXPECT_EQ(1440, m_pModule->MaxPayloadLength());
}

TEST_F(CModuleTest, VersionNeeds24Bytes)
{
    char ac[32];
    // Filled with a known character, so that a refused call can be shown to have left the buffer
    // alone.
    memset(ac, 'x', sizeof(ac));
    // The version text has 23 characters and its terminator makes 24, so this is one byte too few.
    unsigned long ulRemaining = 23;
    unsigned long ulPosition = 0;
    EXPECT_EQ(-1, m_pModule->Version(ac, ulRemaining, ulPosition));
    EXPECT_EQ('x', ac[0]);
    ulRemaining = 24;
    ASSERT_EQ(0, m_pModule->Version(ac, ulRemaining, ulPosition));
    EXPECT_STREQ("DAVUModuleRTPRTCP 1.0.2", ac);
    // On success the remaining space goes down and the position goes up by the 24 bytes written,
    // terminator included, so a caller can append further text behind it.
    EXPECT_EQ(0u, ulRemaining);
    EXPECT_EQ(24u, ulPosition);
    EXPECT_EQ(-1, m_pModule->Version(nullptr, ulRemaining, ulPosition));
}

TEST_F(CModuleTest, KeepaliveIntervalAndPayloadTypeAreChecked)
{
    // The interval may be 1000 to 60000 ms, both ends included; each bound is tried on either
    // side. In the last case the interval is fine and the payload type -1 alone causes the
    // refusal.
    struct SCase
    {
        int8_t nType;
        uint16_t uMs;
        int32_t nResult;
    } aCases[] = {{13, 999, -1}, {13, 60001, -1}, {13, 1000, 0}, {13, 60000, 0}, {-1, 5000, -1}};
    for (const SCase& rCase : aCases)
    {
        EXPECT_EQ(rCase.nResult, m_pModule->SetRTPKeepaliveStatus(true, rCase.nType, rCase.uMs)) << rCase.uMs;
    }
}

class CAliveChannel : public test_support::CRecordingRtpChannel
{
public:
    void OnPeriodicDeadOrAlive(int32_t, DAVURTPAliveType) override { ++m_nReports; }
    int m_nReports = 0;
};

TEST_F(CModuleTest, DeadOrAliveCatchesUpOneReportPerProcess)
{
    CAliveChannel channel;
    m_pModule->RegisterIncomingRTPCallback(&channel);
    // An interval of 0 is refused even when the reports are being switched off.
    EXPECT_EQ(-1, m_pModule->SetPeriodicDeadOrAliveStatus(false, 0));
    ASSERT_EQ(0, m_pModule->SetPeriodicDeadOrAliveStatus(true, 1));
    // Three whole seconds have passed, plus half of a fourth. Each Process makes up for one missed
    // report, so the count goes 1, 2, 3 and then stays, because the fourth is not due yet.
    m_clock.AdvanceMs(3500);
    for (int n = 1; n <= 4; ++n)
    {
        m_pModule->Process();
        EXPECT_EQ(std::min(n, 3), channel.m_nReports) << n;
    }
    // The channel is local to this test and is gone before the fixture destroys the module, so the
    // module must let go of it first.
    m_pModule->RegisterIncomingRTPCallback(nullptr);
}

TEST_F(CModuleTest, ProcessIsDueEvery10Ms)
{
    // Process sets the time from which the next one is counted; the 10 ms below start here.
    m_pModule->Process();
    EXPECT_EQ(10, m_pModule->TimeUntilNextProcess());
    m_clock.AdvanceMs(4);
    EXPECT_EQ(6, m_pModule->TimeUntilNextProcess());
    m_clock.AdvanceMs(7);
    // 4 + 7 = 11 ms have passed, so the call is 1 ms overdue and the result is negative. Callers
    // must therefore test for <= 0 and not for 0.
    EXPECT_EQ(-1, m_pModule->TimeUntilNextProcess());
}
}  // namespace

// What one setter gives the part behind it, read back through the facade: each on a fresh module,
// so that a getter wired to a neighbouring setting reads that one's default.
TEST(ModuleRtpRtcpSettings, EachSetterReachesItsPartAndReadsBack)
{
    // readBack runs twice, before and after set, and must turn from false to true. A new case
    // therefore needs a value that is not the module's default.
    struct SCase
    {
        const char* pszName;
        std::function<int32_t(DAVUModuleRtpRtcp&)> set;
        std::function<bool(DAVUModuleRtpRtcp&)> readBack;
    } aCases[] = {
        {"sequence number", [](DAVUModuleRtpRtcp& r) { return r.SetSequenceNumber(4321); },
         [](DAVUModuleRtpRtcp& r) { return r.SequenceNumber() == 4321; }},
        {"start timestamp", [](DAVUModuleRtpRtcp& r) { return r.SetStartTimestamp(0x12345678); },
         [](DAVUModuleRtpRtcp& r) { return r.StartTimestamp() == 0x12345678u; }},
        {"CSRCs",
         [](DAVUModuleRtpRtcp& r) {
             const uint32_t au[2] = {7, 8};
             return r.SetCSRCs(au, 2);
         },
         [](DAVUModuleRtpRtcp& r) {
             // 15 is the most the four-bit CSRC count of an RTP header can express.
             uint32_t au[15] = {};
             return r.CSRCs(au) == 2 && au[0] == 7 && au[1] == 8;
         }},
        {"RED payload type", [](DAVUModuleRtpRtcp& r) { return r.SetSendREDPayloadType(117); },
         [](DAVUModuleRtpRtcp& r) {
             int8_t n = -1;
             return r.SendREDPayloadType(n) == 0 && n == 117;
         }},
        {"audio levels, one per CSRC",
         [](DAVUModuleRtpRtcp& r) {
             const uint32_t auCsrc[3] = {1, 2, 3};
             const uint8_t au[3] = {3, 60, 127};
             // The levels go with the sources, so the three CSRCs are set first; if that fails,
             // the case fails with -1.
             return r.SetCSRCs(auCsrc, 3) == 0 ? r.SetAudioEnergy(au, 3) : -1;
         },
         [](DAVUModuleRtpRtcp& r) {
             uint8_t au[15] = {};
             uint8_t uCount = 0;
             return r.AudioEnergy(au, uCount) == 0 && uCount == 3 && au[0] == 3 && au[1] == 60 && au[2] == 127;
         }},
        {"keep-alive", [](DAVUModuleRtpRtcp& r) { return r.SetRTPKeepaliveStatus(true, 13, 15000); },
         [](DAVUModuleRtpRtcp& r) {
             // The locals start with values other than the expected ones, so a getter that returns
             // 0 without writing them is noticed.
             bool b = false;
             int8_t n = -1;
             uint16_t u = 0;
             return r.RTPKeepalive() && r.RTPKeepaliveStatus(&b, &n, &u) == 0 && b && n == 13 && u == 15000;
         }},
        {"CNAME", [](DAVUModuleRtpRtcp& r) { return r.SetCNAME("me@here"); },
         [](DAVUModuleRtpRtcp& r) {
             char ac[256] = {};
             return r.CNAME(ac) == 0 && strcmp(ac, "me@here") == 0;
         }},
        {"SSRC filter", [](DAVUModuleRtpRtcp& r) { return r.SetSSRCFilter(true, 0xABCDEF01); },
         [](DAVUModuleRtpRtcp& r) {
             uint32_t u = 0;
             return r.SSRCFilter(u) == 0 && u == 0xABCDEF01u;
         }},
        {"telephone events received", [](DAVUModuleRtpRtcp& r) { return r.SetTelephoneEventStatus(true, true, true); },
         [](DAVUModuleRtpRtcp& r) { return r.TelephoneEvent(); }},
        {"TFRC", [](DAVUModuleRtpRtcp& r) { return r.SetTFRCStatus(true); },
         [](DAVUModuleRtpRtcp& r) { return r.TFRC() && !r.TMMBR(); }},
        {"TMMBR", [](DAVUModuleRtpRtcp& r) { return r.SetTMMBRStatus(true); },
         [](DAVUModuleRtpRtcp& r) { return r.TMMBR() && !r.TFRC(); }},
        {"NACK", [](DAVUModuleRtpRtcp& r) { return r.SetNACKStatus(kNackRtcp); },
         [](DAVUModuleRtpRtcp& r) { return r.NACK() == kNackRtcp; }},
        {"receive payload removed", [](DAVUModuleRtpRtcp& r) { return r.DeRegisterReceivePayload(0); },
         [](DAVUModuleRtpRtcp& r) {
             // PCMU must be gone while PCMA still gives 8: removing one payload type must not
             // touch the other.
             int8_t n = -1;
             return r.ReceivePayloadType("PCMU", 8000, 1, &n) == -1 && r.ReceivePayloadType("PCMA", 8000, 1, &n) == 0 &&
                    n == 8;
         }},
    };
    CTestClock clock(11000000);
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        DAVUModuleRtpRtcp* pModule = DAVUModuleRtpRtcp::CreateDAVUModuleRtpRtcp(3, true);
        pModule->InitReceiver();
        pModule->InitSender();
        for (const auto& [pszName, nType] : {std::pair<const char*, int8_t>{"PCMU", 0}, {"PCMA", 8}})
        {
            // Both payloads are registered for all the cases, although only the one that removes a
            // receive payload looks them up.
            ASSERT_EQ(0, pModule->RegisterReceivePayload(pszName, nType, 8000, 1, 64000));
            ASSERT_EQ(0, pModule->RegisterSendPayload(pszName, nType, 8000, 1, 64000));
        }
        // If this were already true, the check after the setter would prove nothing.
        EXPECT_FALSE(rCase.readBack(*pModule));
        EXPECT_EQ(0, rCase.set(*pModule));
        EXPECT_TRUE(rCase.readBack(*pModule));
        DAVUModuleRtpRtcp::DestroyDAVUModuleRtpRtcp(pModule);
    }
}

// An audio module has no video sender or receiver, no packet history and no padding yet, and is
// related to no other module: what only those could do is refused.
TEST(ModuleRtpRtcpSettings, WhatThisModuleCannotDoIsRefused)
{
    CTestClock clock(12000000);
    DAVUModuleRtpRtcp* pModule = DAVUModuleRtpRtcp::CreateDAVUModuleRtpRtcp(4, true);
    DAVUModuleRtpRtcp* pOther = DAVUModuleRtpRtcp::CreateDAVUModuleRtpRtcp(5, false);
    bool b = false;
    uint8_t u1 = 0;
    uint8_t u2 = 0;
    const uint16_t auNack[2] = {1, 2};
    // The calls are stored as lambdas and made only in the loop below. They capture by reference,
    // so the modules and the locals must live until the loop is done.
    const std::pair<const char*, std::function<int32_t()>> aCases[] = {
        {"video callback", [&] { return pModule->RegisterIncomingVideoCallback(nullptr); }},
        {"NACK sent", [&] { return pModule->SendNACK(auNack, 2); }},
        {"key frame request by RTP", [&] { return pModule->RequestKeyFrame(kVideoFrameKey); }},
        {"key frame request method 4",
         [&] { return pModule->SetKeyFrameRequestMethod(static_cast<DAVUKeyFrameRequestMethod>(4)); }},
        {"generic FEC", [&] { return pModule->SetGenericFECStatus(true, 120, 121); }},
        {"generic FEC status", [&] { return pModule->GenericFECStatus(b, u1, u2); }},
        {"FEC code rate", [&] { return pModule->SetFECCodeRate(10, 5); }},
        {"H.264 mode", [&] { return pModule->SetH264PacketizationMode(kH264NonInterleavedMode); }},
        {"H.264 parameter sets", [&] { return pModule->SetH264SendModeNALU_PPS_SPS(true); }},
        {"SVC layer", [&] { return pModule->SetH264SVCHighestLayer(2, 1); }},
        {"render rate", [&] { return pModule->SetRenderRate(30); }},
        {"render size", [&] { return pModule->SetRenderSize(640, 480); }},
        {"capture size", [&] { return pModule->SetCaptureSize(640, 480); }},
        {"LSVX FEC", [&] { return pModule->SetLSVXFECStatus(true); }},
        {"LSVX FEC status", [&] { return pModule->LSVXFECStatus(b); }},
        {"LSVX layers", [&] { return pModule->SendLSVXSLayerInformation(1, 0, 0, nullptr, nullptr, nullptr); }},
        {"complete key frames", [&] { return pModule->SetCompleteKeyFrameCounter(2); }},
    };
    for (const auto& [pszName, call] : aCases)
    {
        EXPECT_EQ(-1, call()) << pszName;
    }
    // The counterpart to method 4 above: a known method is accepted, so the setter refuses by
    // value and not altogether.
    EXPECT_EQ(0, pModule->SetKeyFrameRequestMethod(kKeyFrameReqFirRtcp));
    // Neither module was ever related to another; taking away a relation that does not exist
    // counts as success.
    EXPECT_EQ(0, pModule->DeRegisterDefaultModule());
    EXPECT_EQ(0, pOther->DeRegisterSyncModule());
    DAVUModuleRtpRtcp::DestroyDAVUModuleRtpRtcp(pOther);
    DAVUModuleRtpRtcp::DestroyDAVUModuleRtpRtcp(pModule);
}
