// The receive statistics on the simulated clock: report intervals (RFC 3550 A.3 on extended
// numbers, fraction scaled to 255), the extended highest sequence number, jitter, the order test,
// counters and their resets, and the retransmission judgement.
#include <gtest/gtest.h>

#include <vector>

#include "RtpReceiverTestSupport.h"

using namespace rtp_receive_test;

namespace
{
// One reading of the receiver's report block, with the fraction in units of 1/255.
struct SStatisticsReport
{
    uint8_t uFraction;
    uint32_t uCumulative;
    uint32_t uExtended;
    uint32_t uJitter;
};

// The fixture drives sequence number, timestamp and clock together, so that a test's losses and
// delays can be worked out by hand from the numbers it feeds.
class ReceiveStatistics : public CReceiverTest
{
protected:
    ReceiveStatistics() { EXPECT_EQ(0, m_receiver.RegisterReceivePayload("PCMU", 0, 8000, 1, 64000)); }

    // Packets 20 ms apart on the clock, 160 ticks apart in timestamp.
    void Stream(const std::vector<uint16_t>& rvecSeqs)
    {
        // The timestamp follows the sequence number but the clock moves 20 ms per packet fed. A
        // gap therefore also looks like a change of delay, and jitter is checked only on streams
        // without gaps.
        for (uint16_t uSeq : rvecSeqs)
        {
            m_clock.AdvanceMs(20);
            ASSERT_EQ(0, FeedPcmu(uSeq, 160u * uSeq));
        }
    }
    // With bReset the call closes the report interval, so the next fraction starts from here. It
    // expects success; tests that want a refusal call Statistics directly.
    SStatisticsReport Report(bool bReset = true)
    {
        SStatisticsReport st = {};
        EXPECT_EQ(0,
                  m_receiver.Statistics(&st.uFraction, &st.uCumulative, &st.uExtended, &st.uJitter, nullptr, bReset));
        return st;
    }
    uint32_t Packets()
    {
        uint32_t uPackets = 0;
        m_receiver.DataCounters(nullptr, &uPackets);
        return uPackets;
    }
};

TEST_F(ReceiveStatistics, FirstReportCountsFromTheBase)
{
    Stream({10, 11, 13});
    const SStatisticsReport st = Report();
    // Base 10 to highest 13 makes 4 expected and 3 received: 255 / 4 = 63.
    EXPECT_EQ(63, st.uFraction) << "1 of 4 expected, × 255";
    EXPECT_EQ(1u, st.uCumulative);
    EXPECT_EQ(13u, st.uExtended);
}

TEST_F(ReceiveStatistics, ExtendedHighestCountsTheWrap)
{
    Stream({65534, 65535, 0, 1});
    EXPECT_EQ(65537u, Report().uExtended);
}

TEST_F(ReceiveStatistics, IntervalAcrossAWrapReportsItsLosses)
{
    Stream({65530, 65531, 65532, 65533, 65534, 65535});
    EXPECT_EQ(0, Report().uFraction);
    // The first report closed at 65535 and this run ends at 65545, so 10 are expected and 8
    // arrive, with 2 and 3 missing.
    Stream({0, 1, 4, 5, 6, 7, 8, 9});
    const SStatisticsReport st = Report();
    EXPECT_EQ(2u * 255u / 10u, st.uFraction);
    EXPECT_EQ(2u, st.uCumulative);
    EXPECT_EQ(65536u + 9u, st.uExtended);
}

TEST_F(ReceiveStatistics, JitterFollowsOneLatePacket)
{
    Stream({1, 2, 3, 4, 5});
    EXPECT_EQ(0u, Report().uJitter) << "constant delay";
    // 30 ms are 240 ticks at 8 kHz against a timestamp step of 160, which leaves the difference of
    // 80.
    m_clock.AdvanceMs(30);  // 10 ms late: D = 80
    ASSERT_EQ(0, FeedPcmu(6, 160u * 6));
    EXPECT_EQ(5u, Report().uJitter) << "(16 × 80 + 8) >> 4 = 80, reported / 16";
    uint32_t uMax = 0;
    ASSERT_EQ(0, m_receiver.Statistics(nullptr, nullptr, nullptr, nullptr, &uMax, false));
    EXPECT_EQ(5u, uMax);
}

TEST_F(ReceiveStatistics, SameTimestampIsNoJitterSample)
{
    Stream({1});
    m_clock.AdvanceMs(50);
    // Both packets carry timestamp 160. Taken as a sample, the 50 ms would be 400 ticks of
    // difference and a jitter of 25.
    ASSERT_EQ(0, FeedPcmu(2, 160));
    EXPECT_EQ(0u, Report().uJitter);
}

TEST_F(ReceiveStatistics, SourceStartingAtZeroIsNotTakenAsNewAgain)
{
    // Sequence number and timestamp both start at 0, the same values an unset state could hold.
    // The count of three shows that later packets did not start the source afresh.
    Stream({0, 1, 2});
    EXPECT_EQ(3u, Packets());
    const SStatisticsReport st = Report();
    EXPECT_EQ(0, st.uFraction);
    EXPECT_EQ(0u, st.uCumulative);
    EXPECT_EQ(2u, st.uExtended);
}

TEST_F(ReceiveStatistics, ResettingTheDataCountersKeepsTheNextIntervalsLoss)
{
    Stream({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(0, Report().uFraction);
    Stream({11, 12, 13});
    // Falls in the middle of an interval. Packets 11 to 13 must still count for it: 9 of 10
    // received gives 25, whereas forgetting them would give 4 lost and 102.
    ASSERT_EQ(0, m_receiver.ResetDataCounters());
    EXPECT_EQ(0u, Packets());
    Stream({14, 16, 17, 18, 19, 20});
    const SStatisticsReport st = Report();
    EXPECT_EQ(255u / 10u, st.uFraction);
    EXPECT_EQ(1u, st.uCumulative);
    EXPECT_EQ(6u, Packets());
}

TEST_F(ReceiveStatistics, ReportWithoutResetRepeatsTheLastOne)
{
    Stream({1, 2});
    SStatisticsReport st = {};
    // There is no earlier report to repeat yet, so the call fails although packets have arrived.
    EXPECT_EQ(-1, m_receiver.Statistics(&st.uFraction, &st.uCumulative, &st.uExtended, &st.uJitter, nullptr, false));
    Stream({4});
    const SStatisticsReport stFirst = Report();
    Stream({5, 7});
    // Repeats the 63 of the first report, 1 lost of 4, although 6 is now missing as well. The
    // closing report then covers 5 to 7, 1 lost of 3, which is 85.
    const SStatisticsReport stAgain = Report(false);
    EXPECT_EQ(stFirst.uFraction, stAgain.uFraction);
    EXPECT_EQ(stFirst.uCumulative, stAgain.uCumulative);
    EXPECT_EQ(stFirst.uExtended, stAgain.uExtended);
    EXPECT_EQ(255u / 3u, Report().uFraction) << "the repetition did not close the interval";
}

TEST_F(ReceiveStatistics, ResetStartsTheNextIntervalAtTheNewBase)
{
    Stream({1, 2, 3});
    Report();
    ASSERT_EQ(0, m_receiver.ResetStatistics());
    // After the reset no packet has come in, so even a closing report is refused.
    EXPECT_EQ(-1, m_receiver.Statistics(nullptr, nullptr, nullptr, nullptr, nullptr, true));
    // Counted from the new base 10, 3 are expected and 1 is lost. Counted from the old highest of
    // 3, it would be 9 expected.
    Stream({10, 12});
    const SStatisticsReport st = Report();
    EXPECT_EQ(255u / 3u, st.uFraction);
    EXPECT_EQ(1u, st.uCumulative);
}

TEST_F(ReceiveStatistics, JumpBackOverTwoHundredFiftySixIsAWrapAndLessIsOld)
{
    Stream({1000, 1001});
    m_clock.AdvanceMs(20);
    ASSERT_EQ(0, FeedPcmu(801, 160u * 1002));  // 200 below: old
    EXPECT_EQ(1001u, Report().uExtended);
    m_clock.AdvanceMs(20);
    ASSERT_EQ(0, FeedPcmu(701, 160u * 1003));  // 300 below: in order, a wrap
    EXPECT_EQ(65536u + 701u, Report().uExtended);
}

TEST_F(ReceiveStatistics, OldPacketWithoutRoundTripIsARetransmissionStillCountedForLoss)
{
    Stream({1, 2, 4});
    m_clock.AdvanceMs(5);
    ASSERT_EQ(0, FeedPcmu(3, 160u * 3));
    EXPECT_EQ(160u * 4, m_receiver.TimeStamp()) << "a retransmission does not move the last timestamp";
    // Packets 1 to 4 are expected and all four have arrived, the third of them late.
    EXPECT_EQ(0, Report().uFraction) << "NACK off: retransmissions count as received";
    // With NACK on they do not.
    ASSERT_EQ(0, m_receiver.SetNACKStatus(kNackRtcp));
    Stream({5, 6});
    m_clock.AdvanceMs(5);
    ASSERT_EQ(0, FeedPcmu(5, 160u * 5));
    Stream({7, 8});
    EXPECT_EQ(0, Report().uFraction);
    Stream({10});
    m_clock.AdvanceMs(1);
    ASSERT_EQ(0, FeedPcmu(9, 160u * 9));
    // The interval expects 9 and 10, but only 10 counts as received: 255 / 2 = 127.
    EXPECT_EQ(255u / 2u, Report().uFraction) << "9 came as a retransmission";
}

TEST_F(ReceiveStatistics, RetransmissionJudgementUsesThePayloadClockRate)
{
    m_module.SetRtt(30);
    Stream({10, 12});
    // 11 is 20 ms of media behind 12 and arrives 1 ms after it: at 8 kHz that is 1 > -20 + 10 + 1.
    m_clock.AdvanceMs(1);
    // The limit is -9 ms, so 1 ms is late enough. Read at 90 kHz, the 160 ticks would be under 2
    // ms, the limit about 9, and the packet would pass as merely reordered.
    ASSERT_EQ(0, FeedPcmu(11, 160u * 11));
    EXPECT_EQ(160u * 12, m_receiver.TimeStamp()) << "taken for a retransmission";
    EXPECT_GT(m_module.RttCalls(), 0u);
    // 13 in order, then 12 again 25 ms later: 25 > -20 + 11.
    Stream({13});
    m_clock.AdvanceMs(25);
    ASSERT_EQ(0, FeedPcmu(12, 160u * 12));
    EXPECT_EQ(160u * 13, m_receiver.TimeStamp());
}

TEST_F(ReceiveStatistics, CountersOverheadAndRemoteTimestamp)
{
    uint32_t uTimestamp = 0;
    EXPECT_EQ(-1, m_receiver.EstimatedRemoteTimeStamp(uTimestamp));
    Stream({1});
    SRtp st;
    st.uSeq = 2;
    st.uTimestamp = 320;
    st.vecCsrcs = {7};
    st.uPadding = 4;
    m_clock.AdvanceMs(20);
    ASSERT_EQ(0, Feed(st));
    uint32_t uBytes = 0;
    uint32_t uPackets = 0;
    ASSERT_EQ(0, m_receiver.DataCounters(&uBytes, &uPackets));
    // Two payloads of 160 bytes; the CSRC and the padding are left out.
    EXPECT_EQ(320u, uBytes);
    EXPECT_EQ(2u, uPackets);
    // A running average in sixteenths: 15 parts of the first packet's 12-byte header and one part
    // of this packet's 16 bytes of header plus 4 of padding. 200 >> 4 is 12, so one larger packet
    // does not yet move it.
    EXPECT_EQ((15 * 12 + 16 + 4) >> 4, m_receiver.PacketOHReceived());
    m_clock.AdvanceMs(100);
    ASSERT_EQ(0, m_receiver.EstimatedRemoteTimeStamp(uTimestamp));
    // The last timestamp, 320, is carried forward by 100 ms at 8 ticks each, with one tick allowed
    // for rounding.
    EXPECT_NEAR(320.0 + 800.0, static_cast<double>(uTimestamp), 1.0);
}
}  // namespace
