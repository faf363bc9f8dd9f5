// The delay estimate on arrival traces (tests/data/zovor): the optimal level on a steady stream,
// the peak detector on late bursts, the cap of 10 slots and the streaming variant's floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ZovorTestSupport.h"

using namespace zovor_test;

namespace
{
// Time in these tests is counted in samples at 8 kHz, arrival times included: 80 make one 10 ms
// call and 8000 one second.
constexpr int kFs = 8000;
constexpr int kCall = 80;
constexpr uint32_t kSecond = 8000;

// Replays a trace against the estimate alone: every 10 ms the output side's filter runs, the
// packets that arrived in that call are counted first.
class CEstimate
{
public:
    CEstimate(int32_t iSlots, bool bStreaming) : m_iSlots(iSlots), m_bStreaming(bStreaming)
    {
        // The reset leaves some fields as they were, lastSeqNo among them, so the state is zeroed
        // first.
        memset(&m_state, 0, sizeof m_state);
        ZOVORMCU_resetAutomode(&m_state, iSlots);
        ZOVORMCU_setPacketSpeechLen(&m_state, 160, kFs);
    }

    // fnAfter runs after every packet with its arrival time.
    void Run(const std::vector<STraced>& rvecTrace, const std::function<void(const STraced&)>& fnAfter)
    {
        // Makes the first packet look like the direct successor of an earlier one, 160 samples
        // before it, so that the start is not counted as a jump. The cast wraps sequence number 0
        // to 65535.
        m_state.lastSeqNo = uint16_t(rvecTrace.front().uSeq - 1);
        m_state.lastTimeStamp = rvecTrace.front().uTs - 160;
        size_t u = 0;
        for (uint32_t uNow = 0; u < rvecTrace.size(); uNow += kCall)
        {
            // Takes the arrivals in [uNow, uNow + 80): a packet at 160 belongs to the call at 160,
            // not to the one at 80. The trace must be ordered by arrival, since the loop stops at
            // the first later packet.
            while (u < rvecTrace.size() && rvecTrace[u].uArrival < uNow + kCall)
            {
                const STraced& rPacket = rvecTrace[u++];
                EXPECT_EQ(0, ZOVORMCU_updateIatStatistics(&m_state, m_iSlots, rPacket.uSeq, rPacket.uTs, kFs, 0,
                                                          m_bStreaming ? 1 : 0));
                fnAfter(rPacket);
            }
            // The held amount is given as 0 because no buffer is modelled here; the filter still
            // has to run in every call to move the state on by 10 ms.
            EXPECT_EQ(0, ZOVORMCU_bufferLevelFilter(0, &m_state, kCall, 1));
        }
    }

    ZOVOR_AutoMode_t m_state;

private:
    int32_t m_iSlots;
    bool m_bStreaming;
};

TEST(ZovorAutoMode, SteadyTwentyMillisecondPacketsSettleOnOnePacket)
{
    CEstimate estimate(240, false);
    int iAboveOne = 0;
    estimate.Run(ReadTrace("steady_20ms.txt"), [&](const STraced& rPacket) {
        // Levels are in 1/256 of a packet, so 256 is one packet. The first second is left out to
        // let the estimate settle.
        if (rPacket.uArrival > kSecond && estimate.m_state.optBufLevel != 256)
        {
            ++iAboveOne;
        }
    });
    EXPECT_EQ(0, iAboveOne);
    EXPECT_EQ(256, estimate.m_state.optBufLevel);
    // Probabilities are scaled so that 1 << 30 is one, which makes this more than 90 % in bin 1.
    // Dividing before multiplying keeps the product inside an int.
    EXPECT_GT(estimate.m_state.iatProb[1], (1 << 30) / 10 * 9);
    EXPECT_EQ(-1, estimate.m_state.peakIndex);
    EXPECT_EQ(251, estimate.m_state.levelFilterFactor);
}

TEST(ZovorAutoMode, LateBurstsEnterPeakModeAtTheThirdPeakAndTwentySecondsOfCalmClearIt)
{
    CEstimate estimate(240, false);
    std::vector<uint32_t> vecPeakTimes;
    uint32_t uPeakModeFrom = 0;
    int16_t sRaisedTo = 0;
    int16_t sLevelAfterCalm = -1;
    int16_t sLevelAfterLastBurst = -1;
    // 99 cannot be mistaken for the expected -1 if the sample is never taken.
    int16_t sPeakIndexAfterLastBurst = 99;
    uint32_t uLastPeakSeen = 0;
    estimate.Run(ReadTrace("late_bursts.txt"), [&](const STraced& rPacket) {
        const ZOVOR_AutoMode_t& r = estimate.m_state;
        // A peak shows as a zero time since the last one. Requiring more than a second since the
        // last noted peak counts the packets of one burst once, and ignores the first second of
        // the trace.
        if (r.timeSinceLastPeak == 0 && rPacket.uArrival - uLastPeakSeen > kSecond)
        {
            vecPeakTimes.push_back(rPacket.uArrival);
            uLastPeakSeen = rPacket.uArrival;
        }
        // The reset sets the countdown to 1; the first packet that finds it at 0 marks the start
        // of peak mode.
        if (r.peakModeCountdown == 0 && uPeakModeFrom == 0)
        {
            uPeakModeFrom = rPacket.uArrival;
        }
        if (rPacket.uArrival < 31 * kSecond)
        {
            sRaisedTo = std::max(sRaisedTo, r.optBufLevel);
        }
        // This window starts 20 s after the last regular burst at 30 s. Later packets overwrite
        // the value, so the last one in the window is kept.
        if (rPacket.uArrival >= 50 * kSecond && rPacket.uArrival < 51 * kSecond)
        {
            sLevelAfterCalm = r.optBufLevel;
        }
        // Only the first packet from 57 s on is sampled, one second after the lone burst, because
        // the level is no longer negative afterwards.
        if (rPacket.uArrival >= 57 * kSecond && sLevelAfterLastBurst < 0)
        {
            sLevelAfterLastBurst = r.optBufLevel;
            sPeakIndexAfterLastBurst = r.peakIndex;
        }
    });
    // One burst every 2 s up to 30 s, then one at 56 s.
    ASSERT_EQ(16u, vecPeakTimes.size());
    // Both times are taken in the same callback, so peak mode must begin on the very packet that
    // brings the third peak.
    EXPECT_EQ(vecPeakTimes[2], uPeakModeFrom);
    // The held packet waited about ten packet times.
    EXPECT_GE(sRaisedTo, 10 * 256);
    EXPECT_LE(sRaisedTo, 11 * 256);
    EXPECT_EQ(256, sLevelAfterCalm);
    EXPECT_EQ(-1, sPeakIndexAfterLastBurst);
    EXPECT_EQ(256, sLevelAfterLastBurst);
}

TEST(ZovorAutoMode, TenSlotsNeverAskForMoreThanSevenAndAHalfPackets)
{
    for (const char* pszTrace : {"late_bursts.txt", "heavy_jitter.txt"})
    {
        SCOPED_TRACE(pszTrace);
        for (bool bStreaming : {false, true})
        {
            CEstimate estimate(10, bStreaming);
            int16_t sHighest = 0;
            estimate.Run(ReadTrace(pszTrace),
                         [&](const STraced&) { sHighest = std::max(sHighest, estimate.m_state.optBufLevel); });
            // 1920 is 7.5 * 256, three quarters of the ten slots. Equality also proves that both
            // traces push the estimate up to the cap.
            EXPECT_EQ(1920, sHighest) << "streaming " << bStreaming;
        }
    }
}

TEST(ZovorAutoMode, StreamingKeepsAtLeastTheLargestLateness)
{
    for (const char* pszTrace : {"late_bursts.txt", "heavy_jitter.txt"})
    {
        SCOPED_TRACE(pszTrace);
        CEstimate estimate(240, true);
        int iBelow = 0;
        int16_t sLargest = 0;
        estimate.Run(ReadTrace(pszTrace), [&](const STraced&) {
            iBelow += estimate.m_state.optBufLevel < estimate.m_state.maxIatCumSum ? 1 : 0;
            sLargest = std::max(sLargest, estimate.m_state.maxIatCumSum);
        });
        EXPECT_EQ(0, iBelow);
        // Without a lateness of more than four packets in the trace, the check above would say
        // little about the floor.
        EXPECT_GT(sLargest, 4 * 256);
    }
}

TEST(ZovorAutoMode, ResetAndFilterFollowTheirRules)
{
    ZOVOR_AutoMode_t state;
    // The pattern reveals which fields the reset writes: one it leaves alone still reads 0x33 in
    // every byte.
    memset(&state, 0x33, sizeof state);
    ZOVORMCU_resetAutomode(&state, 240);
    // The bins halve from 2^29 down to 2^16 in bin 13. The extra 0x10000 in bin 0 makes up the
    // remainder, so that the sum is exactly 1 << 30.
    EXPECT_EQ(0x20010000, state.iatProb[0]);
    EXPECT_EQ(0x10000000, state.iatProb[1]);
    EXPECT_EQ(65536, state.iatProb[13]);
    EXPECT_EQ(0, state.iatProb[14]);
    EXPECT_EQ(4, state.optBufLevel);
    EXPECT_EQ(253, state.levelFilterFactor);
    EXPECT_EQ(1, state.peakModeCountdown);
    EXPECT_EQ(-1, state.peakIndex);
    EXPECT_EQ(32u, state.holdOff);
    EXPECT_EQ(0x3333, state.lastSeqNo);  // kept
    ZOVORMCU_resetAutomode(&state, 3);
    EXPECT_EQ(2, state.optBufLevel);
    ZOVORMCU_resetAutomode(&state, 1);
    EXPECT_EQ(4, state.optBufLevel);

    EXPECT_EQ(-1, ZOVORMCU_bufferLevelFilter(0, &state, 0, 1));
    EXPECT_EQ(-1, ZOVORMCU_bufferLevelFilter(0, &state, 80, 0));
    EXPECT_EQ(-1, ZOVORMCU_setPacketSpeechLen(&state, 0, 8000));
    EXPECT_EQ(-1, ZOVORMCU_updateIatStatistics(&state, 1, 0, 0, 8000, 0, 0));
    EXPECT_EQ(-1, ZOVORMCU_updateIatStatistics(&state, 10, 0, 0, 0, 0, 0));

    // Two packets held: filtered level moves a (256 - f) share toward 512 per call.
    ZOVORMCU_resetAutomode(&state, 240);
    ZOVORMCU_setPacketSpeechLen(&state, 160, 8000);
    EXPECT_EQ(0, ZOVORMCU_bufferLevelFilter(320, &state, 80, 1));
    // From a level of 0, the share is 512 * 3 / 256 = 6.
    EXPECT_EQ(2 * (256 - 253), state.filteredLevel);
    EXPECT_EQ(16u, state.holdOff);
    // A time-scale change counts at once and restarts the hold-off.
    state.filteredLevel = 1000;
    state.timeStretched = 1;
    state.sampleMemory = 160;
    // With a factor of 0 the level is not filtered, so only the time-scale change shows: 160
    // samples are one packet, and 1000 - 256 leaves 744.
    state.levelFilterFactor = 0;
    EXPECT_EQ(0, ZOVORMCU_bufferLevelFilter(0, &state, 80, 1));
    EXPECT_EQ(1000 - 256, state.filteredLevel);
    EXPECT_EQ(0, state.timeStretched);
    EXPECT_EQ(16u, state.holdOff);
}

// The steady trace through intake and control steps, with a model of the signal unit playing.
TEST(ZovorAutoMode, SteadyStreamThroughIntakeAndPlayoutNeedsNoConcealment)
{
    CMcu mcu;
    mcu.RegisterStandard();
    CSignalUnit signal;
    const std::vector<STraced> vecTrace = ReadTrace("steady_20ms.txt");
    size_t u = 0;
    std::vector<uint16_t> vecPlayed;
    int iExpandsAfterStart = 0;
    for (uint32_t uNow = 0; u < vecTrace.size(); uNow += kCall)
    {
        while (u < vecTrace.size() && vecTrace[u].uArrival < uNow + kCall)
        {
            const STraced& r = vecTrace[u++];
            ASSERT_EQ(0, mcu.RecIn(Rtp(kPtPcmu, r.uSeq, r.uTs, Pcmu((r.uSeq % 100) * 160, 160)), r.uArrival));
        }
        const int iExpands = signal.m_iExpands;
        const SPlayed played = signal.Play(mcu);
        ASSERT_EQ(0, played.iResult);
        // The first three calls, at 0, 80 and 160, may conceal while the buffer waits for its
        // first packets.
        if (uNow > 2 * kCall)
        {
            iExpandsAfterStart += signal.m_iExpands - iExpands;
        }
        for (const SPayload& rPayload : played.vecPayloads)
        {
            // Only the number of entries matters later; the stored values are plain running
            // indices.
            vecPlayed.push_back(uint16_t(vecPlayed.size()));
            EXPECT_EQ(160u, rPayload.vecBytes.size());
        }
    }
    EXPECT_EQ(0, iExpandsAfterStart);
    // The loop ends with the last arrival, so up to two packets may still be waiting in the
    // buffer.
    EXPECT_GE(vecPlayed.size(), vecTrace.size() - 2);
    EXPECT_EQ(256, mcu.Auto().optBufLevel);
    EXPECT_EQ(160, mcu.Auto().packetSpeechLenSamp);
}
}  // namespace

namespace
{
// The steady trace's statistics with its sequence numbers and time stamps moved by the offsets.
ZOVOR_AutoMode_t AfterSteadyStream(uint16_t uSeqOffset, uint32_t uTsOffset)
{
    CMcu mcu;
    mcu.RegisterStandard();
    CSignalUnit signal;
    const std::vector<STraced> vecTrace = ReadTrace("steady_20ms.txt");
    size_t u = 0;
    for (uint32_t uNow = 0; u < vecTrace.size(); uNow += kCall)
    {
        while (u < vecTrace.size() && vecTrace[u].uArrival < uNow + kCall)
        {
            const STraced& r = vecTrace[u++];
            // The payload follows the unshifted number, so the runs differ only in their headers.
            // Both sums are unsigned and wrap as RTP fields do.
            EXPECT_EQ(0, mcu.RecIn(Rtp(kPtPcmu, uint16_t(r.uSeq + uSeqOffset), r.uTs + uTsOffset,
                                       Pcmu((r.uSeq % 100) * 160, 160)),
                                   r.uArrival));
        }
        EXPECT_EQ(0, signal.Play(mcu).iResult);
    }
    return mcu.Auto();
}

// A sender draws its first sequence number and time stamp at random: the arrival statistics, and
// with them the delay the buffer aims for, are the same whatever it drew.
TEST(ZovorAutoMode, TheStatisticsDoNotDependOnTheStreamsFirstSequenceNumberOrTimeStamp)
{
    const ZOVOR_AutoMode_t reference = AfterSteadyStream(0, 0);
    // The large offsets reach the upper end of both fields; 0xFFFFFF00 amounts to moving the time
    // stamps back by 256.
    const struct
    {
        uint16_t uSeqOffset;
        uint32_t uTsOffset;
    } kOFFSETS[] = {{1000, 0}, {40000, 0}, {65500, 0}, {0, 0x80000000u}, {32767, 0xFFFFFF00u}};
    for (const auto& c : kOFFSETS)
    {
        const ZOVOR_AutoMode_t state = AfterSteadyStream(c.uSeqOffset, c.uTsOffset);
        SCOPED_TRACE(testing::Message() << "seq +" << c.uSeqOffset << ", ts +" << c.uTsOffset);
        EXPECT_EQ(reference.optBufLevel, state.optBufLevel);
        EXPECT_EQ(reference.packetSpeechLenSamp, state.packetSpeechLenSamp);
        EXPECT_EQ(reference.peakIndex, state.peakIndex);
        EXPECT_TRUE(std::equal(reference.iatProb, reference.iatProb + ZOVOR_IAT_BINS, state.iatProb));
    }
}
}  // namespace
