// The RTCP sender's packets as tshark reads them (and as the bytes say where tshark does not
// show a field), its report schedule on the test clock, and its refusals.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "Rtp/RtcpCore/CRtcpPacket.h"
#include "Rtp/RtcpCore/CRtcpPacketTypes.h"
#include "Rtp/RtpCoreSvc/CRtpInitializer.h"
#include "support/DavuReceiveStandIns.h"
#include "support/DavuTransportStandIns.h"
#include "support/TsharkFields.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/RTCPSender.h"
#include "voice_engine/rtp_rtcp/TMMBRHelp.h"

namespace
{
using test_support::Bytes;
using Rows = std::vector<std::vector<std::string>>;

constexpr uint32_t kOwnSsrc = 0x11111111;
constexpr uint32_t kRemoteSsrc = 0x22222222;

// Receive statistics of the remote stream when set, and a fixed send count.
class CSenderModule : public test_support::CRtpRtcpModuleDouble
{
public:
    // While false, ReportBlockStatistics fails and the reports carry no block about the remote
    // stream.
    bool m_bStatistics = false;
    // The remote's last TMMBN: (kbit/s, overhead, SSRC) tuples.
    std::vector<std::array<uint32_t, 3>> m_vecBounding;
    bool m_bOwner = false;
    int32_t BoundingSet(bool& rbOwner, TMMBRSet*& rpSet) override
    {
        // -1 stands for no bounding set at all; the set passed in and the owner flag are then left
        // untouched.
        if (m_vecBounding.empty())
        {
            return -1;
        }
        // Allocated one entry larger than the copied tuples; lengthOfSet below counts just the
        // filled ones.
        rpSet->VerifyAndAllocateSet(static_cast<uint32_t>(m_vecBounding.size() + 1));
        for (size_t i = 0; i < m_vecBounding.size(); ++i)
        {
            rpSet->ptrTmmbrSet[i] = m_vecBounding[i][0];
            rpSet->ptrPacketOHSet[i] = m_vecBounding[i][1];
            rpSet->ptrSsrcSet[i] = m_vecBounding[i][2];
        }
        rpSet->lengthOfSet = static_cast<uint32_t>(m_vecBounding.size());
        rbOwner = m_bOwner;
        return static_cast<int32_t>(m_vecBounding.size());
    }
    uint32_t PacketCountSent() const override { return 50; }
    uint32_t ByteCountSent() const override { return 8000; }
    // tshark prints this timestamp in decimal, as 305419896.
    uint32_t SendTimestampNow(uint32_t) override { return 0x12345678; }
    int32_t ReportBlockStatistics(uint8_t* puLost, uint32_t* puCumulative, uint32_t* puExtended,
                                  uint32_t* puJitter) override
    {
        // On failure the outputs are not written, so the caller must go by the return value.
        if (!m_bStatistics)
        {
            return -1;
        }
        *puLost = 12;
        *puCumulative = 3;
        *puExtended = 70000;
        *puJitter = 40;
        return 0;
    }
};

class CRtcpSenderTest : public ::testing::Test
{
protected:
    CRtcpSenderTest()
        : m_clock(3000000),
          m_pcapName(".pcap"),
          m_pcap(m_pcapName.Path()),
          m_tee(m_memory, m_pcap),
          m_sender(3, true, m_module)
    {
        // The tee hands each packet to both transports: the memory copy for checks on bytes and
        // the capture file for tshark.
        m_sender.RegisterSendTransport(&m_tee);
        m_sender.SetSSRC(kOwnSsrc);
        m_sender.SetRemoteSSRC(kRemoteSsrc);
        m_sender.SetCNAME("kavelo");
    }

    Rows Wire(const std::vector<std::string>& rvecFields)
    {
        // The capture is closed before tshark reads it, so this call has to follow the last packet
        // a test wants to see. Each packet gives one row, each requested field one column.
        m_pcap.Close();
        return test_support::TsharkFields(m_pcapName.Path(), "-d udp.port==5005,rtcp", rvecFields);
    }
    std::vector<Bytes> Sent() const
    {
        std::vector<Bytes> vec;
        for (const auto& rPacket : m_memory.Rtcp())
        {
            vec.push_back(rPacket.vecData);
        }
        return vec;
    }

    // The order matters: the file name exists before the capture, both transports before the tee,
    // and the tee and module before the sender that uses them. Destruction runs the other way.
    CTestClock m_clock;
    test_support::CTempFileName m_pcapName;
    test_support::CMemoryTransport m_memory;
    test_support::CPcapTransport m_pcap;
    test_support::CTeeTransport m_tee;
    CSenderModule m_module;
    RTCPSender m_sender;
};

TEST_F(CRtcpSenderTest, NothingIsSentOrDueWithRtcpOff)
{
    EXPECT_EQ(-1, m_sender.SendRTCP(RTCP_FLAG_REPORT));
    // Far beyond the longest report interval, so a report would be due if the schedule ran with
    // RTCP off.
    m_clock.AdvanceMs(100000);
    EXPECT_FALSE(m_sender.TimeToSendRTCPReport());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(CRtcpSenderTest, AudioReportsFallDueBetween2500And7495Ms)
{
    ASSERT_EQ(0, m_sender.SetRTCPStatus(kRtcpCompound));
    // After switching on, the first report waits 2500 ms. The limit is strict: not due at 2500,
    // due at 2501.
    m_clock.AdvanceMs(2500);
    EXPECT_FALSE(m_sender.TimeToSendRTCPReport());
    m_clock.AdvanceMs(1);
    EXPECT_TRUE(m_sender.TimeToSendRTCPReport());
    uint32_t uMin = 100000;
    uint32_t uMax = 0;
    for (int n = 0; n < 40; ++n)
    {
        // Sending picks the next interval, so each round measures a new one.
        ASSERT_EQ(0, m_sender.SendRTCP(RTCP_FLAG_REPORT));
        uint32_t uWait = 0;
        // The bound of 8000 ends the loop if a report never falls due; the maximum check then
        // fails.
        while (!m_sender.TimeToSendRTCPReport() && uWait < 8000)
        {
            m_clock.AdvanceMs(1);
            ++uWait;
        }
        // Due once strictly past the interval.
        uMin = std::min(uMin, uWait - 1);
        // The wait ends on the first millisecond past the interval, so one is taken off: an
        // interval of 2500 is seen after 2501 steps.
        uMax = std::max(uMax, uWait - 1);
    }
    EXPECT_GE(uMin, 2500u);
    EXPECT_LE(uMax, 7495u);
    // At least two of the 40 intervals differ, which a fixed interval would not give.
    EXPECT_GT(uMax, uMin);
}

TEST_F(CRtcpSenderTest, ReceiverReportCarriesTheRemoteBlockAndNoSourceDescription)
{
    m_module.m_bStatistics = true;
    m_sender.SetRTCPStatus(kRtcpCompound);
    ASSERT_EQ(0, m_sender.SendRTCP(RTCP_FLAG_REPORT));
    const Rows rows = Wire({"rtcp.pt", "rtcp.senderssrc", "rtcp.ssrc.identifier", "rtcp.ssrc.fraction",
                            "rtcp.ssrc.cum_nr", "rtcp.ssrc.ext_high", "rtcp.ssrc.jitter", "rtcp.sdes.type"});
    ASSERT_EQ(1u, rows.size());
    // The four numbers come from the module double. The empty last column shows that a receiver
    // report goes out without an SDES packet.
    EXPECT_EQ((std::vector<std::string>{"201", "0x11111111", "0x22222222", "12", "3", "70000", "40", ""}), rows[0]);
}

TEST_F(CRtcpSenderTest, SenderReportCarriesSenderInfoAndTheCname)
{
    m_module.m_bStatistics = true;
    m_sender.SetRTCPStatus(kRtcpCompound);
    // Sending turns the report from an RR into an SR and adds the SDES packet with the CNAME.
    m_sender.SetSendingStatus(true);
    ASSERT_EQ(0, m_sender.SendRTCP(RTCP_FLAG_REPORT));
    const Rows rows = Wire({"rtcp.pt", "rtcp.rc", "rtcp.timestamp.rtp", "rtcp.sender.packetcount",
                            "rtcp.sender.octetcount", "rtcp.ssrc.identifier", "rtcp.sdes.text"});
    ASSERT_EQ(1u, rows.size());
    // One report block, and two SSRCs in a single column: the block's remote source first, then
    // our own from the SDES chunk.
    EXPECT_EQ((std::vector<std::string>{"200,202", "1", "305419896", "50", "8000", "0x22222222,0x11111111", "kavelo"}),
              rows[0]);
    // SendTimeOfSendReport finds the report by its compact NTP time.
    const Bytes vec = Sent()[0];
    // The compact time is the low 16 bits of the NTP seconds at offset 8 followed by the high 16
    // bits of the fraction at offset 12, the form in which a receiver returns it as LSR.
    const uint32_t uCompact = (ModuleRTPUtility::BufferToUWord32(vec.data() + 8) << 16) |
                              (ModuleRTPUtility::BufferToUWord32(vec.data() + 12) >> 16);
    EXPECT_NE(0u, m_sender.SendTimeOfSendReport(uCompact));
    // An LSR of 0 means that the far end has had no report from us, so it must not match an unused
    // entry.
    EXPECT_EQ(0u, m_sender.SendTimeOfSendReport(0));
    // One unit off finds nothing: the match is exact, not the nearest report.
    EXPECT_EQ(0u, m_sender.SendTimeOfSendReport(uCompact + 1));
}

TEST_F(CRtcpSenderTest, CnameIsPaddedToTheNextWordWithAtLeastOneZero)
{
    struct SCase
    {
        const char* pszName;
        // Before padding the SDES packet holds 10 bytes and the text. "kavelo" makes 16, already a
        // full word, and still needs a terminating zero, hence four; "vumo" makes 14 and takes
        // two, "abcde" 15 and takes one.
        size_t uZeros;
    } aCases[] = {{"kavelo", 4}, {"vumo", 2}, {"abcde", 1}};
    m_sender.SetRTCPStatus(kRtcpCompound);
    m_sender.SetSendingStatus(true);
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        // Without this, at(0) below would return the packet of the first case each time.
        m_memory.Clear();
        ASSERT_EQ(0, m_sender.SetCNAME(rCase.pszName));
        ASSERT_EQ(0, m_sender.SendRTCP(RTCP_FLAG_REPORT));
        const Bytes vec = Sent().at(0);
        // 8 bytes of header and SSRC plus 20 of sender info. The statistics stay off in this test,
        // which keeps report blocks out and the offset fixed.
        const size_t uSdes = 28;  // the SR without report blocks
        ASSERT_EQ(202, vec[uSdes + 1]);
        // The text follows the 4-byte header, the SSRC, the item type and the item length; the
        // byte just before it is that length.
        const size_t uText = uSdes + 10;
        const size_t uLength = strlen(rCase.pszName);
        EXPECT_EQ(uLength, vec[uText - 1]);
        EXPECT_EQ(uText + uLength + rCase.uZeros, vec.size());
        for (size_t u = uText + uLength; u < vec.size(); ++u)
        {
            EXPECT_EQ(0, vec[u]);
        }
    }
}

TEST_F(CRtcpSenderTest, NackListsFoldIntoPacketIdAndBitmask)
{
    struct SCase
    {
        std::vector<uint16_t> vecLost;
        // tshark lists every lost frame it reads from an item (and does not wrap past 65535).
        std::string strLost;
        // In the first case 101 and 103 lie 1 and 3 past 100, which sets bits 0 and 2, 0x0005; 116
        // starts a second item with 117 as bit 0. In the second, 2 lies five past 65533 across the
        // wrap and sets bit 4, 0x0010.
        std::string strMasks;
    } aCases[] = {
        {{100, 101, 103, 116, 117}, "100,101,103,116,117", "0x0005,0x0001"},
        {{65530, 65533, 2}, "65530,65533,65538", "0x0000,0x0010"},
    };
    // Non-compound mode sends the NACK without a report in front, so the item offsets below count
    // from the start of the datagram.
    m_sender.SetRTCPStatus(kRtcpNonCompound);
    for (const SCase& rCase : aCases)
    {
        ASSERT_EQ(0,
                  m_sender.SendRTCP(RTCP_FLAG_NACK, static_cast<int32_t>(rCase.vecLost.size()), rCase.vecLost.data()));
    }
    std::vector<uint16_t> vecIsolated;
    for (uint16_t u = 0; u < 300; ++u)
    {
        // Steps of 20 are out of reach of a 16-bit mask, so each number needs an item of its own.
        vecIsolated.push_back(static_cast<uint16_t>(u * 20));
    }
    ASSERT_EQ(0, m_sender.SendRTCP(RTCP_FLAG_NACK, 300, vecIsolated.data()));
    const Rows rows = Wire({"rtcp.pt", "rtcp.rtpfb.nack_pid", "rtcp.rtpfb.nack_blp", "rtcp.length", "rtcp.mediassrc"});
    ASSERT_EQ(3u, rows.size());
    for (size_t u = 0; u < 2; ++u)
    {
        EXPECT_EQ("205", rows[u][0]);
        EXPECT_EQ(aCases[u].strLost, rows[u][1]);
        EXPECT_EQ(aCases[u].strMasks, rows[u][2]);
        EXPECT_EQ("0x22222222", rows[u][4]);
    }
    // The list is cut to what fits in 1024 bytes: 12 bytes of header and SSRCs leave room for 253
    // items of 4 bytes, and the other 47 numbers are not sent. 256 words give the length field
    // 255.
    EXPECT_EQ("255", rows[2][3]);
    EXPECT_EQ(253, std::count(rows[2][1].begin(), rows[2][1].end(), ',') + 1);
    EXPECT_EQ(4u * 256, Sent()[2].size());
    // The packet IDs themselves.
    EXPECT_EQ(116, ModuleRTPUtility::BufferToUWord16(Sent()[0].data() + 16));
    // Offset 16 is the second item: 12 bytes before the items and 4 for the first.
    EXPECT_EQ(65533, ModuleRTPUtility::BufferToUWord16(Sent()[1].data() + 16));
}

TEST_F(CRtcpSenderTest, TmmbrEncodesTheRateAsExponentAndMantissa)
{
    // Refused while RTCP is still off.
    EXPECT_EQ(-1, m_sender.RequestTMMBR(1024, 40));
    m_sender.SetRTCPStatus(kRtcpNonCompound);
    m_sender.SetTMMBRStatus(true);
    ASSERT_EQ(0, m_sender.RequestTMMBR(0, 40));
    // The PLI is just the carrier: a pending TMMBR request goes out with the next packet sent.
    ASSERT_EQ(0, m_sender.SendRTCP(RTCP_FLAG_PLI));  // a request of 0 is never sent
    // 1024 kbit/s is 1024000 bit/s, too large for a 17-bit mantissa (at most 131071). Three
    // halvings give 128000, sent with exponent 3.
    ASSERT_EQ(0, m_sender.RequestTMMBR(1024, 40));
    ASSERT_EQ(0, m_sender.SendRTCP(RTCP_FLAG_PLI));
    const Rows rows = Wire({"rtcp.rtpfb.tmmbr.fci.exp", "rtcp.rtpfb.tmmbr.fci.mantissa",
                            "rtcp.rtpfb.tmmbr.fci.measuredoverhead", "rtcp.rtpfb.tmmbr.fci.ssrc"});
    ASSERT_EQ(2u, rows.size());
    // The first packet holds the PLI without a TMMBR, since a rate of 0 is accepted but not sent.
    EXPECT_EQ("", rows[0][0]);
    EXPECT_EQ((std::vector<std::string>{"3", "128000", "40", "0x22222222"}), rows[1]);
}

TEST_F(CRtcpSenderTest, TmmbrGoesOutOnlyWhenItWouldJoinTheRemotesBoundingSet)
{
    struct SCase
    {
        const char* pszName;
        uint32_t uKbit;
        uint32_t uOverhead;
        // Whether the module says that we already own an entry of the bounding set. The last case
        // would add nothing to the set, as 300 kbit/s at 40 bytes crosses the other limit past its
        // end, yet it is sent because of this flag.
        bool bOwner;
        bool bSent;
    } aCases[] = {
        {"binds above 312.5 packets/s", 150, 40, false, true},
        {"meets the other where it allows nothing", 200, 40, false, false},
        {"already announced as is", 100, 20, false, false},
        {"already an owner", 300, 40, true, true},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        CSenderModule module;
        // This limit leaves 100000 - 160x bit/s of payload at x packets/s and ends at 625. A
        // request of 150 kbit/s with 40 bytes leaves 150000 - 320x, the lower of the two above
        // 312.5. One of 200 kbit/s crosses it exactly at 625, where nothing is left to limit.
        module.m_vecBounding = {{100, 20, kRemoteSsrc}};
        module.m_bOwner = rCase.bOwner;
        test_support::CMemoryTransport memory;
        RTCPSender sender(4, true, module);
        sender.RegisterSendTransport(&memory);
        sender.SetSSRC(kOwnSsrc);
        sender.SetRTCPStatus(kRtcpNonCompound);
        sender.SetTMMBRStatus(true);
        ASSERT_EQ(0, sender.RequestTMMBR(rCase.uKbit, rCase.uOverhead));
        ASSERT_EQ(0, sender.SendRTCP(RTCP_FLAG_PLI));
        const auto vecSent = memory.Rtcp();
        ASSERT_EQ(1u, vecSent.size());
        // The PLI alone is 12 bytes, a TMMBR 20 more.
        EXPECT_EQ(rCase.bSent ? 32u : 12u, vecSent[0].vecData.size());
    }
}

TEST_F(CRtcpSenderTest, FirRepeatsItsNumberWithinTwiceTheRoundTrip)
{
    // The round trip passed in is 100 ms. A second request after 50 ms is held back, after 150 ms
    // it repeats the number in case the first was lost, and after 250 ms, beyond twice the round
    // trip, it counts as a new request.
    struct SCase
    {
        uint32_t uAfterMs;
        size_t uPackets;
        bool bNextNumber;
    } aCases[] = {{50, 1, false}, {150, 2, false}, {250, 2, true}};
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.uAfterMs);
        CSenderModule module;
        test_support::CMemoryTransport memory;
        // A new sender for each case, so the first FIR has no earlier one to be measured against.
        RTCPSender sender(4, true, module);
        sender.RegisterSendTransport(&memory);
        sender.SetRTCPStatus(kRtcpNonCompound);
        ASSERT_EQ(0, sender.SendRTCP(RTCP_FLAG_FIR, 0, nullptr, 100));
        m_clock.AdvanceMs(rCase.uAfterMs);
        // Returns 0 in the 50 ms case too: holding the FIR back is not a failure.
        ASSERT_EQ(0, sender.SendRTCP(RTCP_FLAG_FIR, 0, nullptr, 100));
        const auto vecSent = memory.Rtcp();
        ASSERT_EQ(rCase.uPackets, vecSent.size());
        for (const auto& rPacket : vecSent)
        {
            // Packets of all cases are gathered in one capture, so tshark runs once and the rows
            // follow the order of the cases.
            m_pcap.SendRTCPPacket(0, rPacket.vecData.data(), static_cast<int>(rPacket.vecData.size()));
        }
    }
    // tshark reads the command sequence numbers: the first case's one FIR, then the pairs.
    const Rows rows = Wire({"rtcp.psfb.fir.fci.csn"});
    // 1 + 2 + 2 packets: row 0 is the 50 ms case, rows 1 and 2 the 150 ms case, rows 3 and 4 the
    // 250 ms case.
    ASSERT_EQ(5u, rows.size());
    EXPECT_EQ(rows[1][0], rows[2][0]);                                 // repeated 150 ms later
    EXPECT_EQ(std::to_string(std::stoi(rows[3][0]) + 1), rows[4][0]);  // a new request 250 ms later
}

TEST_F(CRtcpSenderTest, AppDataGoesOutOnce)
{
    const uint8_t auData[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // APP data must fill whole 32-bit words, so 6 bytes are refused.
    EXPECT_EQ(-1, m_sender.SetApplicationSpecificData(1, 0x54455354, auData, 6));
    // The subtype travels in the five count bits of the header, so 31 is the largest.
    EXPECT_EQ(-1, m_sender.SetApplicationSpecificData(32, 0x54455354, auData, 8));
    m_sender.SetRTCPStatus(kRtcpCompound);
    ASSERT_EQ(0, m_sender.SetApplicationSpecificData(5, 0x54455354, auData, 8));
    ASSERT_EQ(0, m_sender.SendRTCP(RTCP_FLAG_REPORT));
    ASSERT_EQ(0, m_sender.SendRTCP(RTCP_FLAG_REPORT));
    const Rows rows = Wire({"rtcp.pt", "rtcp.app.subtype", "rtcp.app.name", "rtcp.length"});
    ASSERT_EQ(2u, rows.size());
    // Lengths are in words minus one: the RR without blocks is 2 words, and the APP packet is 5,
    // with header, SSRC, name and two words of data.
    EXPECT_EQ((std::vector<std::string>{"201,204", "5", "TEST", "1,4"}), rows[0]);
    // The data was dropped once sent, so the second report is a plain RR.
    EXPECT_EQ("201", rows[1][0]);
}

TEST_F(CRtcpSenderTest, VoipMetricsReportFieldByField)
{
    DAVURTCPVoIPMetric metric = {};
    // Nearly all the values differ, so fields swapped on the wire would show up.
    metric.burstDensity = 9;
    metric.gapDensity = 4;
    metric.roundTripDelay = 80;
    metric.endSystemDelay = 30;
    metric.Rfactor = 90;
    metric.MOSLQ = 41;
    metric.JBnominal = 40;
    metric.JBmax = 80;
    metric.JBabsMax = 200;
    m_sender.SetRTCPStatus(kRtcpNonCompound);
    ASSERT_EQ(0, m_sender.SetRTCPVoIPMetrics(&metric));
    // The stored metrics ride along with the next packet, whatever it is; here a PLI.
    ASSERT_EQ(0, m_sender.SendRTCP(RTCP_FLAG_PLI));
    const Rows rows =
        Wire({"rtcp.xr.voipmetrics.burstdensity", "rtcp.xr.voipmetrics.gapdensity", "rtcp.xr.voipmetrics.rtdelay",
              "rtcp.xr.voipmetrics.esdelay", "rtcp.xr.voipmetrics.rfactor", "rtcp.xr.voipmetrics.moslq",
              "rtcp.xr.voipmetrics.jbnominal", "rtcp.xr.voipmetrics.jbmax", "rtcp.xr.voipmetrics.jbabsmax"});
    ASSERT_EQ(1u, rows.size());
    // MOSLQ is carried in tenths, which tshark prints as 4.1 for 41.
    EXPECT_EQ((std::vector<std::string>{"9", "4", "80", "30", "90", "4.1", "40", "80", "200"}), rows[0]);
}

TEST_F(CRtcpSenderTest, StoppingSendsReceiverReportAndByeWithTheCsrcs)
{
    const uint32_t auCsrcs[2] = {0xC1, 0xC2};
    uint32_t auTooMany[16] = {};
    // A CSRC list holds at most 15 entries, so 16 are refused.
    EXPECT_EQ(-1, m_sender.SetCSRCs(auTooMany, 16));
    ASSERT_EQ(0, m_sender.SetCSRCs(auCsrcs, 2));
    m_sender.SetRTCPStatus(kRtcpCompound);
    EXPECT_EQ(0, m_sender.SetSendingStatus(true));
    // The change from sending to not sending emits a datagram at once, without a call to SendRTCP.
    // Starting emitted none, which is why there is one row below.
    EXPECT_EQ(0, m_sender.SetSendingStatus(false));  // the transport's 0 is success
    const Rows rows = Wire({"rtcp.pt", "rtcp.sc", "rtcp.ssrc.identifier"});
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("201,203", rows[0][0]);
    const Bytes vec = Sent().at(0);
    // An RR without blocks is 8 bytes; the BYE has 4 bytes of header and three sources of 4.
    ASSERT_EQ(8u + 16u, vec.size());
    EXPECT_EQ(0x83, vec[8]);  // SC 3: own SSRC and two CSRCs
    EXPECT_EQ(kOwnSsrc, ModuleRTPUtility::BufferToUWord32(vec.data() + 12));
    // The sources start at offset 12 with our own SSRC, so the second CSRC is at 20.
    EXPECT_EQ(0xC2u, ModuleRTPUtility::BufferToUWord32(vec.data() + 20));
}

TEST_F(CRtcpSenderTest, SettersRefuseWhatDoesNotFit)
{
    // The limit itself, 1000, is still accepted.
    EXPECT_EQ(-1, m_sender.SetCameraDelay(1001));
    EXPECT_EQ(0, m_sender.SetCameraDelay(1000));
    // The SDES length field is one byte, so 255 characters is the longest CNAME.
    EXPECT_EQ(-1, m_sender.SetCNAME(std::string(256, 'x').c_str()));
    EXPECT_EQ(0, m_sender.SetCNAME(std::string(255, 'x').c_str()));
    DAVURTCPReportBlock block = {};
    // Stores blocks for SSRCs 100 to 130, as many as the five-bit count of a report can express.
    for (uint32_t u = 0; u < 31; ++u)
    {
        EXPECT_EQ(0, m_sender.AddReportBlock(100 + u, &block));
    }
    EXPECT_EQ(-1, m_sender.AddReportBlock(200, &block));
    EXPECT_EQ(-1, m_sender.AddReportBlock(201, nullptr));
    // With the remote block, 32 are due and 31 go out: the last stored one stays out.
    m_module.m_bStatistics = true;
    m_sender.SetRTCPStatus(kRtcpCompound);
    ASSERT_EQ(0, m_sender.SendRTCP(RTCP_FLAG_REPORT));
    const Bytes vec = Sent().at(0);
    EXPECT_EQ(0x80 | 31, vec[0]);
    // The block about the remote stream takes the first place, so it is not the one left out.
    EXPECT_EQ(kRemoteSsrc, ModuleRTPUtility::BufferToUWord32(vec.data() + 8));
    // The 31st block starts 30 blocks of 24 bytes further on. With the remote one in front, 100 to
    // 129 fit and 130 stays out.
    EXPECT_EQ(129u, ModuleRTPUtility::BufferToUWord32(vec.data() + 8 + 30 * 24));
}

TEST_F(CRtcpSenderTest, NoTransportOrAFailingOneIsAFailure)
{
    CSenderModule module;
    RTCPSender sender(5, true, module);
    sender.SetRTCPStatus(kRtcpCompound);
    // RTCP is on here, so the failure comes from the transport that was not registered.
    EXPECT_EQ(-1, sender.SendRTCP(RTCP_FLAG_REPORT));
    m_sender.SetRTCPStatus(kRtcpCompound);
    // The failure has to pass from the memory transport through the tee to the caller.
    m_memory.FailWith(-1);
    EXPECT_EQ(-1, m_sender.SendRTCP(RTCP_FLAG_REPORT));
}

// The RTP stack's own RTCP parser reads our packets as it reads its own.
TEST_F(CRtcpSenderTest, TheRtpStacksParserReadsOurReportsSourceDescriptionAndBye)
{
    // The stack has to be initialised before its packet classes are used below.
    ASSERT_EQ(resS_OK, CRtpInitializer::Initialize());
    m_module.m_bStatistics = true;
    const uint32_t auCsrcs[1] = {0xC1};
    m_sender.SetCSRCs(auCsrcs, 1);
    m_sender.SetRTCPStatus(kRtcpCompound);
    m_sender.SetSendingStatus(true);
    ASSERT_EQ(0, m_sender.SendRTCP(RTCP_FLAG_REPORT));
    // Emits the second datagram, the RR with the BYE, so the two sent cover four packet types.
    ASSERT_EQ(0, m_sender.SetSendingStatus(false));
    const std::vector<Bytes> vecSent = Sent();
    ASSERT_EQ(2u, vecSent.size());
    for (size_t u = 0; u < vecSent.size(); ++u)
    {
        SCOPED_TRACE(u);
        CRtcpPacket packet;
        // The bytes go straight into the packet's own buffer; the size has to be set before
        // parsing, as copying does not change it.
        memcpy(packet.GetBuffer(), vecSent[u].data(), vecSent[u].size());
        ASSERT_EQ(resS_OK, packet.SetSize(static_cast<unsigned>(vecSent[u].size())));
        ASSERT_EQ(resS_OK, CRtcpPacketPrivateProxy::ParseBuffer(&packet));
        ASSERT_EQ(2u, packet.GetPacketCount());
        // Preset to a type that occurs in neither datagram, so a call that did not write the type
        // would fail the checks below.
        CRtcpPacketFactory::ERtcpType eFirst = CRtcpPacketFactory::eTYPE_APP;
        CRtcpPacketFactory::ERtcpType eSecond = CRtcpPacketFactory::eTYPE_APP;
        void* pFirst = packet.GetPacketAt(0, &eFirst);
        void* pSecond = packet.GetPacketAt(1, &eSecond);
        if (u == 0)
        {
            ASSERT_EQ(CRtcpPacketFactory::eTYPE_SR, eFirst);
            const auto* pstSr = static_cast<const CRtcpPacketSr::SSr*>(pFirst);
            EXPECT_EQ(kOwnSsrc, pstSr->uSsrc);
            EXPECT_EQ(50u, pstSr->uPacketCount);
            EXPECT_EQ(8000u, pstSr->uOctetCount);
            ASSERT_EQ(1, pstSr->uNbRrBlock);
            EXPECT_EQ(kRemoteSsrc, pstSr->m_ppstRrBlock[0]->uSsrc);
            EXPECT_EQ(70000u, pstSr->m_ppstRrBlock[0]->uExtendedHighestSequence);
            ASSERT_EQ(CRtcpPacketFactory::eTYPE_SDES, eSecond);
            const auto* pstSdes = static_cast<const CRtcpPacketSdes::SSdes*>(pSecond);
            // One chunk although a CSRC is set: the CNAME is sent for our own SSRC alone.
            ASSERT_EQ(1, pstSdes->uNbChunk);
            const CRtcpPacketSdes::SItem* pstItem = pstSdes->m_ppstSdesChunk[0]->m_ppstSdesItem[0];
            EXPECT_EQ(1, pstItem->uType);
            // The text is read by its length, since SDES text carries no terminator of its own.
            EXPECT_EQ("kavelo", std::string(reinterpret_cast<const char*>(pstItem->m_puItemData), pstItem->uLength));
        }
        else
        {
            ASSERT_EQ(CRtcpPacketFactory::eTYPE_RR, eFirst);
            EXPECT_EQ(kOwnSsrc, static_cast<const CRtcpPacketRr::SRr*>(pFirst)->uSsrc);
            ASSERT_EQ(CRtcpPacketFactory::eTYPE_BYE, eSecond);
            const auto* pstBye = static_cast<const CRtcpPacketBye::SBye*>(pSecond);
            // Here the CSRC does count: the BYE names our SSRC first and then the contributing
            // source.
            ASSERT_EQ(2, pstBye->uNbSsrc);
            EXPECT_EQ(kOwnSsrc, pstBye->m_puSsrc[0]);
            EXPECT_EQ(0xC1u, pstBye->m_puSsrc[1]);
        }
    }
    CRtpInitializer::Finalize();
}
}  // namespace
