// Bandwidth estimator and rate model: the integer model of tests/data/codecs/zudi/bwe_model.py
// packet by packet, the edge cases of the receive side, and what steady and spiky packet timing
// makes of the estimate and the index sent back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ZudiVectorLines.h"
#include "voice_engine/codecs/zudi/zudi_bwe.h"
#include "voice_engine/codecs/zudi/zudi_tables.h"

namespace
{
// The order is part of the test data: the "fields" lines of the vector file are compared with this
// list value by value, and the hash on each packet line is taken over it, so moving or adding an
// entry breaks both. Signed members become 32 unsigned bits, -1 turning into 4294967295, just as
// the expected values do when they are read.
std::vector<uint32_t> Fields(const zudifix_bw_estimator& e)
{
    return {(uint32_t)e.last_frame_ms,
            e.last_seq,
            e.last_send_ts,
            e.last_arrival_ts,
            e.last_packet_rate,
            e.update_ts,
            e.reduction_ts,
            (uint32_t)e.update_count,
            e.rec_bw,
            e.rec_bw_inv,
            e.rec_bw_avg,
            e.rec_bw_avg_q,
            e.min_bw_inv,
            e.max_bw_inv,
            (uint32_t)e.rec_jitter,
            (uint32_t)e.rec_jitter_short,
            (uint32_t)e.rec_jitter_short_abs,
            (uint32_t)e.rec_max_delay,
            (uint32_t)e.rec_max_delay_avg_q,
            (uint32_t)e.rec_header_rate,
            e.send_bw_avg,
            (uint32_t)e.send_max_delay_avg,
            (uint32_t)e.rec_packet_count,
            (uint32_t)e.high_speed_rec,
            (uint32_t)e.high_speed_rec_count,
            (uint32_t)e.in_wait_period,
            e.wait_period_start,
            (uint32_t)e.high_speed_send_count,
            (uint32_t)e.high_speed_send};
}

// 32-bit FNV-1a over the words, each split low byte first by shifting, so the result does not
// depend on the byte order of the machine.
uint32_t Fnv(const std::vector<uint32_t>& vec)
{
    uint32_t h = 2166136261u;
    for (uint32_t v : vec)
    {
        for (int k = 0; k < 4; ++k)
        {
            h = (h ^ ((v >> (8 * k)) & 0xFFu)) * 16777619u;
        }
    }
    return h;
}

// Plays a packet stream into one estimator and keeps its running sequence number and stamps, both
// stamps in samples at 16 per millisecond. Tests may set the members between packets to jump, or
// read them to build a packet of their own.
struct Feed
{
    zudifix_bw_estimator bwe;
    uint16_t seq = 100;
    uint32_t send = 5000;
    uint32_t arrival = 7000;

    Feed() { DAVU_ZUDIFIX_bweInit(&bwe); }

    // Moves the send stamp on by one frame and the arrival by uSpacing, then reports the packet. A
    // 60 ms frame adds 960 to the send stamp, so a spacing of 960 keeps pace with the sender and
    // 1152 means arrivals 72 ms apart.
    int16_t Packet(int16_t sFrameMs, uint32_t uSpacing, int16_t sBytes = 200, uint16_t uIndex = 7,
                   uint16_t uSeqStep = 1)
    {
        seq = (uint16_t)(seq + uSeqStep);
        send += (uint32_t)sFrameMs * 16;
        arrival += uSpacing;
        return DAVU_ZUDIFIX_bweUpdate(&bwe, seq, sFrameMs, send, arrival, sBytes, uIndex);
    }

    // Past the start-up phase, steady and updating.
    void Warm(int n = 40)
    {
        for (int i = 0; i < n; ++i)
        {
            Packet(60, 1152);
            DAVU_ZUDIFIX_bweIndex2Send(&bwe);
        }
    }
};

// Undoes rec_bw_inv = 2^30 / (bandwidth + header rate). For 10000 bit/s and a header rate of 4666
// the inverse is 73212; 2^30 / 73212 gives 14666 again, and 10000 is left. The inverse must not be
// zero.
uint32_t RecBw(const zudifix_bw_estimator& e)
{
    return (1u << 30) / e.rec_bw_inv - (uint32_t)e.rec_header_rate;
}
}  // namespace

TEST(ZudiBwe, FollowsTheIntegerModelFieldByField)
{
    const std::vector<std::string> vecLines = ZudiVectorLines("bwe_vectors.txt");
    ASSERT_GT(vecLines.size(), 10000u);
    // Not initialised here: the vector file has to open with a "sequence" line, which also
    // separates one independent run from the next.
    zudifix_bw_estimator bwe;
    int iPackets = 0;
    for (const std::string& s : vecLines)
    {
        std::istringstream in(s);
        std::string strFirst;
        in >> strFirst;
        if (strFirst == "sequence")
        {
            DAVU_ZUDIFIX_bweInit(&bwe);
            continue;
        }
        if (strFirst == "fields")
        {
            std::vector<uint32_t> vecExpected;
            for (int64_t l; in >> l;)
            {
                // Read as 64 bits, so negative values and unsigned ones above 2^31 both parse,
                // then reduced the same way as in Fields.
                vecExpected.push_back((uint32_t)l);
            }
            ASSERT_EQ(vecExpected, Fields(bwe));
            continue;
        }
        int64_t seq = std::stoll(strFirst), frame, send, arrival, bytes, index, res, sent, hash;
        in >> frame >> send >> arrival >> bytes >> index >> res >> sent >> hash;
        zudifix_bw_estimator before = bwe;
        ASSERT_EQ(res, DAVU_ZUDIFIX_bweUpdate(&bwe, (uint16_t)seq, (int16_t)frame, (uint32_t)send, (uint32_t)arrival,
                                              (int16_t)bytes, (uint16_t)index))
            << s;
        // A negative result means the packet was refused, and a refused packet must leave every
        // byte of the state as it was.
        if (res < 0)
        {
            ASSERT_EQ(0, memcmp(&before, &bwe, sizeof(bwe))) << s;
        }
        // A negative value marks a packet after which no index is asked for. The call has to come
        // before the hash, which covers the state it leaves behind.
        if (sent >= 0)
        {
            ASSERT_EQ(sent, DAVU_ZUDIFIX_bweIndex2Send(&bwe)) << s;
        }
        ASSERT_EQ((uint32_t)hash, Fnv(Fields(bwe))) << "packet " << iPackets << ": " << s;
        ++iPackets;
    }
    EXPECT_EQ(10000, iPackets);
}

TEST(ZudiBwe, RateModelFollowsTheIntegerModel)
{
    const std::vector<std::string> vecLines = ZudiVectorLines("rate_vectors.txt");
    ASSERT_GT(vecLines.size(), 1000u);
    zudifix_rate_model model;
    for (const std::string& s : vecLines)
    {
        std::istringstream in(s);
        std::string strFirst;
        in >> strFirst;
        if (strFirst == "sequence")
        {
            DAVU_ZUDIFIX_initRate(&model);
            continue;
        }
        int mode = std::stoi(strFirst), bytes, frame, bottleneck, delay, res;
        int16_t as[5];
        in >> bytes >> frame >> bottleneck >> delay >> res >> as[0] >> as[1] >> as[2] >> as[3] >> as[4];
        // Mode 0 asks for the minimum payload size; any other mode only updates the model, and the
        // expected result on the line is then ignored. The five state values are checked after
        // both.
        if (mode == 0)
        {
            ASSERT_EQ(res, DAVU_ZUDIFIX_getMinBytes(&model, (int16_t)bytes, (int16_t)frame, (int16_t)bottleneck,
                                                    (int16_t)delay))
                << s;
        }
        else
        {
            DAVU_ZUDIFIX_updateRateModel(&model, (int16_t)bytes, (int16_t)frame, (int16_t)bottleneck);
        }
        const int16_t asGot[5] = {model.prev_exceed, model.exceed_ago, model.burst_count, model.init_count,
                                  model.still_buffered};
        ASSERT_EQ(0, memcmp(as, asGot, sizeof(as))) << s;
    }
}

TEST(ZudiBwe, FrameLengthAndSnrFollowTheRate)
{
    struct
    {
        int16_t sRate, sCurrent, sExpected;
    } const aCases[] = {{18000, 480, 480}, {17999, 480, 960}, {27000, 960, 480},
                        {26999, 960, 960}, {32000, 720, -1},  {10000, 960, 960}};
    // The switch has hysteresis: 480 samples go to 960 below 18000, but 960 go back to 480 only
    // from 27000 up, so a rate in between keeps the current length. A length other than 480 or 960
    // gives -1.
    for (const auto& c : aCases)
    {
        EXPECT_EQ(c.sExpected, DAVU_ZUDIFIX_getNewFramelength(c.sRate, c.sCurrent)) << c.sRate << " " << c.sCurrent;
    }
    // 20000 * 500 >> 10 is 9765, so the expected value is -12735.
    EXPECT_EQ(((20000 * 500) >> 10) - 22500, DAVU_ZUDIFIX_getSNR(20000, 480));
    EXPECT_EQ(DAVU_ZUDIFIX_getSNR(20000, 480), DAVU_ZUDIFIX_getSNR(20000, 960));
    EXPECT_EQ(-1, DAVU_ZUDIFIX_getSNR(20000, 720));
}

TEST(ZudiBwe, IndexAbove23IsRefusedAndChangesNothing)
{
    Feed f;
    f.Warm();
    const zudifix_bw_estimator before = f.bwe;
    // The packet is built from the stream's counters without moving them, so the last call can
    // offer the very same packet with index 23 and show that the index alone was refused.
    EXPECT_EQ(-6240, DAVU_ZUDIFIX_bweUpdate(&f.bwe, f.seq + 1, 60, f.send + 960, f.arrival + 960, 200, 24));
    EXPECT_EQ(0, memcmp(&before, &f.bwe, sizeof(before)));
    EXPECT_EQ(0, DAVU_ZUDIFIX_bweUpdate(&f.bwe, f.seq + 1, 60, f.send + 960, f.arrival + 960, 200, 23));
}

TEST(ZudiBwe, SequenceWrapIsNotConsecutive)
{
    // The same packet pair updates the estimate from 65534 to 65535, not from 65535 to 0.
    for (const uint16_t uFirst : {65534, 65535})
    {
        Feed f;
        f.Warm();
        // One below, so that the next packet lands on uFirst. That packet jumps away from the
        // warmed-up stream and only sets up the predecessor for the pair under test.
        f.seq = (uint16_t)(uFirst - 1);
        f.Packet(60, 960);
        const zudifix_bw_estimator before = f.bwe;
        f.Packet(60, 1300);
        if (uFirst == 65535)
        {
            EXPECT_EQ(before.rec_jitter, f.bwe.rec_jitter);
            EXPECT_EQ(before.update_count, f.bwe.update_count);
        }
        else
        {
            EXPECT_NE(before.rec_jitter, f.bwe.rec_jitter);
            EXPECT_EQ(before.update_count + 1, f.bwe.update_count);
        }
    }
}

TEST(ZudiBwe, VeryLatePacketsCutTheEstimateAtOnce)
{
    // Late by (spacing - send spacing - 2 frames) samples beyond the frame.
    struct
    {
        // The limits are strict: 8001 samples late cuts to 717/1024, about 0.7, while 8000 still
        // gives 819/1024, about 0.8. 5121 is the first lateness that cuts at all.
        uint32_t uLate;
        uint32_t uMultiplier;  // 0: no cut
    } const aCases[] = {{8001, 717}, {8000, 819}, {5121, 819}, {5120, 0}};
    for (const auto& c : aCases)
    {
        Feed f;
        f.Warm();
        const uint32_t uSpacing = 960 + 1920 + c.uLate;
        const zudifix_bw_estimator before = f.bwe;
        f.Packet(60, uSpacing);
        if (c.uMultiplier == 0)
        {
            EXPECT_EQ(0, f.bwe.in_wait_period) << c.uLate;
            continue;
        }
        // The cut starts from the bandwidth held in the inverse, not from rec_bw, and is then
        // raised to the 10000 floor.
        uint32_t uExpected = (RecBw(before) * c.uMultiplier) >> 10;
        uExpected = uExpected < 10000 ? 10000 : uExpected;
        EXPECT_EQ(uExpected, f.bwe.rec_bw) << c.uLate;
        EXPECT_EQ(1, f.bwe.in_wait_period);
        EXPECT_EQ(0, f.bwe.rec_jitter_short);
        // 4666 is the header rate of 35 bytes every 60 ms: 280 bits * 16000 / 960, rounded down.
        EXPECT_EQ((uint32_t)(1u << 30) / (f.bwe.rec_bw + 4666), f.bwe.rec_bw_inv);
    }
    // Never below 10000 bit/s.
    Feed f;
    f.Warm();
    for (int i = 0; i < 8; ++i)
    {
        f.Packet(60, 960 + 1920 + 9000);
        EXPECT_GE(f.bwe.rec_bw, 10000u);
    }
    EXPECT_EQ(10000u, f.bwe.rec_bw);
}

TEST(ZudiBwe, EarlierArrivalResetsOnlyTheWindow)
{
    Feed f;
    f.Warm();
    zudifix_bw_estimator before = f.bwe;
    const uint32_t uEarlier = f.arrival - 100;
    // Sequence number, length and send stamp all differ from the running stream, so the checks
    // below can tell which of them the estimator took over.
    EXPECT_EQ(0, DAVU_ZUDIFIX_bweUpdate(&f.bwe, 777, 30, 123, uEarlier, 50, 7));
    // Only the window and the previous-packet fields (and the far end's report) move.
    EXPECT_EQ(uEarlier + 48000, f.bwe.reduction_ts);
    EXPECT_EQ(uEarlier, f.bwe.update_ts);
    EXPECT_EQ(uEarlier, f.bwe.last_arrival_ts);
    EXPECT_EQ(0, f.bwe.rec_packet_count);
    EXPECT_EQ(30, f.bwe.last_frame_ms);
    EXPECT_EQ(777, f.bwe.last_seq);
    EXPECT_EQ(before.last_send_ts, f.bwe.last_send_ts);
    zudifix_bw_estimator after = f.bwe;
    // The rest is as it was, apart from the header rate switch (the frame length changed) and the
    // far end's averages.
    for (zudifix_bw_estimator* p : {&before, &after})
    {
        // Both copies get the same zeros, so the bytewise compare covers whatever is not listed
        // here, including a member added to the struct later.
        p->reduction_ts = p->update_ts = p->last_arrival_ts = 0;
        p->rec_packet_count = p->last_frame_ms = 0;
        p->last_seq = 0;
        p->last_packet_rate = 0;
        p->send_bw_avg = 0;
        p->send_max_delay_avg = 0;
        p->high_speed_send_count = 0;
        p->rec_header_rate = 0;
        p->update_count = 0;
        p->max_bw_inv = p->min_bw_inv = p->rec_bw_inv = 0;
    }
    EXPECT_EQ(0, memcmp(&before, &after, sizeof(before)));
}

TEST(ZudiBwe, ThreeSecondsWithoutUpdateRaisesTheInverse)
{
    Feed f;
    f.Warm();
    f.Packet(60, 960);
    // Small packets: slower than the believed path rate, so no update.
    uint32_t uInv = f.bwe.rec_bw_inv;
    bool bRaised = false;
    for (int i = 0; i < 80 && !bRaised; ++i)
    {
        // These are taken before the packet goes in, because the update may overwrite the stamps
        // that the expected factor is worked out from.
        const uint32_t uArrival = f.arrival + 960;
        const uint32_t uSinceUpdate = uArrival - f.bwe.update_ts;
        const uint32_t uReduction = f.bwe.reduction_ts;
        // With 35 header bytes this is 55 bytes every 60 ms, about 7333 bit/s. The 80 packets span
        // 4.8 s, enough to pass the 48000 samples without an update.
        f.Packet(60, 960, 20);
        if (f.bwe.rec_bw_inv != uInv)
        {
            ASSERT_GT(uSinceUpdate, 48000u);
            const int32_t iT = (int32_t)(uArrival - uReduction);
            // The factor grows with the time since reduction_ts. At iT = 960 it is 8192 + 35 =
            // 8227, so the inverse rises by about 0.4 %; a negative iT selects the fixed inverse
            // instead.
            const uint32_t uFactor = iT < 0 ? 0 : 8192 + ((76 * (uint32_t)iT) >> 11);
            uint32_t uExpected = uFactor == 0 ? 43533 : (uInv * uFactor) >> 13;
            // A larger inverse is a lower bandwidth, so min_bw_inv is the upper limit of the
            // inverse.
            uExpected = uExpected > f.bwe.min_bw_inv ? f.bwe.min_bw_inv : uExpected;
            EXPECT_EQ(uExpected, f.bwe.rec_bw_inv);
            EXPECT_GT(f.bwe.rec_bw_inv, uInv);
            bRaised = true;
        }
        uInv = f.bwe.rec_bw_inv;
    }
    EXPECT_TRUE(bRaised);
}

TEST(ZudiBwe, SteadyWidePacketsSettleTheEstimateAndTheIndex)
{
    // 60 ms packets of 200 bytes arriving 72 ms apart.
    Feed f;
    const int16_t sBytes = 200;
    // The link carries 235 bytes every 1152 samples, 26111 bit/s, and taking off the header rate
    // of 60 ms packets leaves about 21445.
    const double dShown = (sBytes + 35) * 8 * 16000.0 / 1152 - 4666;
    std::vector<uint16_t> vecSent;
    for (int i = 0; i < 400; ++i)
    {
        ASSERT_EQ(0, f.Packet(60, 1152, sBytes));
        vecSent.push_back(DAVU_ZUDIFIX_bweIndex2Send(&f.bwe));
    }
    EXPECT_NEAR(dShown, (double)f.bwe.rec_bw, dShown * 0.1);
    // Finds the first table rate that is not below the estimate. Starting at 1 keeps iLow - 1 a
    // valid index.
    int iLow = 1;
    while (iLow < 11 && ZUDIFIX_DAVU_qRateTable[iLow] < (int)f.bwe.rec_bw)
    {
        ++iLow;
    }
    int aiCount[24] = {};
    for (size_t i = vecSent.size() - 100; i < vecSent.size(); ++i)
    {
        ASSERT_LT(vecSent[i], 12) << "delay flag";
        aiCount[vecSent[i]]++;
    }
    // The index sent back has to alternate between the two table rates around the estimate: both
    // must occur, and together they must account for all of the last 100.
    EXPECT_GT(aiCount[iLow - 1], 0);
    EXPECT_GT(aiCount[iLow], 0);
    EXPECT_EQ(100, aiCount[iLow - 1] + aiCount[iLow]);

    // A 30 ms spike on every fifth packet raises the delay flag.
    for (int i = 0; i < 400; ++i)
    {
        const bool bSpike = i % 5 == 0;
        const bool bAfter = i % 5 == 1;
        // The packet after a spike comes 480 samples sooner, giving spacings of 1632 and then 672,
        // so the mean stays 1152 and only the jitter changes.
        ASSERT_EQ(0, f.Packet(60, 1152 + (bSpike ? 480 : 0) - (bAfter ? 480 : 0), sBytes));
        vecSent.push_back(DAVU_ZUDIFIX_bweIndex2Send(&f.bwe));
    }
    // The flag is a running choice between about 5 and about 25 ms whose average follows three
    // times the jitter (here about 23 ms): mostly 12.
    int iFlagged = 0;
    for (size_t i = vecSent.size() - 100; i < vecSent.size(); ++i)
    {
        iFlagged += vecSent[i] >= 12 ? 1 : 0;
    }
    EXPECT_GE(iFlagged, 80);
    EXPECT_GE(f.bwe.rec_max_delay >> 15, 20);
}

TEST(ZudiRateModel, TenFreeFiveAtTheStartRateThenBurstsOfTwoOrThree)
{
    zudifix_rate_model model;
    DAVU_ZUDIFIX_initRate(&model);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(0, DAVU_ZUDIFIX_getMinBytes(&model, 10, 960, 20000, 10)) << i;
    }
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(960 * 20000 / 128000, DAVU_ZUDIFIX_getMinBytes(&model, 10, 960, 20000, 10)) << i;
    }
    int iRun = 0;
    int iBursts = 0;
    for (int i = 0; i < 400; ++i)
    {
        if (DAVU_ZUDIFIX_getMinBytes(&model, 10, 960, 20000, 10) > 0)
        {
            ++iRun;
            continue;
        }
        if (iRun > 0)
        {
            // A run is judged when the first zero ends it, so one still open after the last call
            // is not counted.
            EXPECT_TRUE(iRun == 2 || iRun == 3) << iRun;
            ++iBursts;
        }
        iRun = 0;
    }
    EXPECT_GT(iBursts, 5);
}

TEST(ZudiBwe, BandwidthIndexRoundTrips)
{
    for (int16_t s = 0; s < 24; ++s)
    {
        zudifix_bitstream_writer w;
        ZUDIFIX_DAVU_resetWriter(&w);
        ASSERT_EQ(0, DAVU_ZUDIFIX_encode_ReceiveBW(&s, &w));
        const int16_t sLen = ZUDIFIX_DAVU_encTerminate(&w);
        uint16_t auWords[8] = {};
        memcpy(auWords, w.stream, sizeof(uint16_t) * ((sLen + 1) / 2));
        if (sLen & 1)
        {
            // The first byte of a word is its high half, so an odd length leaves the low half
            // outside the payload, and it is cleared before reading.
            auWords[sLen / 2] &= 0xFF00;
        }
        zudifix_bitstream_reader r;
        ZUDIFIX_DAVU_resetReader(&r, auWords, 8);
        int16_t sGot = -1;
        EXPECT_EQ(sLen, DAVU_ZUDIFIX_decode_SendBW(&r, &sGot));
        EXPECT_EQ(s, sGot);
    }
}

TEST(ZudiBwe, ZeroShortTermJitterDividesByOne)
{
    Feed f;
    f.Warm();
    // The index calculation divides by this jitter. With it at zero the call must still come back
    // with one of the 24 indexes.
    f.bwe.rec_jitter_short_abs = 0;
    f.bwe.rec_jitter_short = 0;
    const uint16_t uIndex = DAVU_ZUDIFIX_bweIndex2Send(&f.bwe);
    EXPECT_LT(uIndex, 24);
}
