/*
 * Estimates the bit rate and delay a path can carry from packet arrival times, and shapes encoder
 * packet sizes to match. Each received packet goes through bweUpdate, which averages the far end's
 * reported index and refines the local estimate; bweIndex2Send later turns that estimate into the
 * index to send back. Both change the same zudifix_bw_estimator, so bweInit must come first. The
 * estimate is kept as an inverse rate including packet headers, because packet spacing measures
 * time per bit. The rate model functions are separate: they track how many milliseconds of data
 * still queue at the bottleneck and ask for larger frames at times.
 */
#include "voice_engine/codecs/zudi/zudi_bwe.h"

#include "voice_engine/codecs/zudi/zudi_tables.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"

namespace
{
// Numerator of the inverse rates: rec_bw_inv is 2^30 divided by bits per second, headers included.
constexpr uint32_t kTwoPow30 = 1u << 30;
// Timestamps run at 16 per millisecond, so this is 48000 / 16 = 3000 ms and kWaitPeriod is 1500
// ms.
constexpr uint32_t kThreeSeconds = 48000;
constexpr uint32_t kWaitPeriod = 24000;
constexpr int32_t kMaxJitter = 327680;  // 10 ms in Q15

// Plain 32-bit steps that wrap instead of overflowing.
inline int32_t Add(int32_t a, int32_t b)
{
    return spl::AddWrap32(a, b);
}
inline int32_t Sub(int32_t a, int32_t b)
{
    return spl::SubWrap32(a, b);
}
inline int32_t Mul(int32_t a, int32_t b)
{
    return spl::MulWrap32(a, b);
}

// x >> s rounded towards zero, as a signed ratio keeps its sign.
inline int32_t ShiftTowardsZero(int32_t x, int s)
{
    // A plain shift would round down: -5 >> 1 gives -3, while this gives -2. Negating in unsigned
    // arithmetic also keeps INT32_MIN defined.
    if (x >= 0)
    {
        return x >> s;
    }
    return (int32_t)(0u - ((0u - (uint32_t)x) >> s));
}

// Applied when the frame length changes, since the header cost per second changes with it. The
// inverse limits are reciprocals, so uMaxInv, for the highest rate, is the smaller number: 2^30 /
// 29284 is about 36666, which is 32000 plus 4666 of headers.
void SetHeaderRate(zudifix_bw_estimator* p, int16_t sHeader, uint32_t uMaxInv, uint32_t uMinInv)
{
    p->rec_header_rate = sHeader;
    // Puts the averaging back to an early stage, so the next measurement weighs about 1/11 instead
    // of 1/100 and the estimate adapts quickly to the new frame length.
    p->update_count = 10;
    p->max_bw_inv = uMaxInv;
    p->min_bw_inv = uMinInv;
    p->rec_bw_inv = kTwoPow30 / (p->rec_bw + (uint32_t)sHeader);
}

// Starts a new three-second observation window. reduction_ts lies at its end, so the first slow
// reduction is scaled by the time past the window and not by the whole wait.
void RestartWindow(zudifix_bw_estimator* p, uint32_t uArrival)
{
    p->reduction_ts = uArrival + kThreeSeconds;
    p->update_ts = uArrival;
    p->rec_packet_count = 0;
}

// No update for 3 s while the packets still come: the estimate is lowered slowly.
void SlowReduction(zudifix_bw_estimator* p, int16_t sFrameMs, uint32_t uArrival)
{
    const uint32_t uExpected = (uArrival - p->update_ts) / (uint32_t)(sFrameMs * 16);
    // Lowering needs more than about 90 % (922/1024) of the expected packets. With fewer, the
    // missing updates may come from silence or loss, so the window restarts and the estimate
    // stays.
    if ((int32_t)p->rec_packet_count * 1024 <= (int32_t)(int16_t)(uExpected & 0xFFFFu) * 922)
    {
        RestartWindow(p, uArrival);
        return;
    }
    const int32_t iT = (int32_t)(uArrival - p->reduction_ts);
    int32_t iFactor = 15910;
    if (iT <= 208000)
    {
        // Approximates an exponential in Q13 as a power-of-two shift and a linear mantissa. For iT
        // = 480 (30 ms) the factor is 8209/8192, about 1.002. At the limit of 208000 it reaches
        // 15910, the constant used beyond it, so the curve has no jump.
        const uint32_t uV = 76u * (uint32_t)iT;
        const uint32_t uShift = uV >> 24;
        const uint32_t uMant = (uV & 0xFFFFFFu) | 0x1000000u;
        iFactor = uShift >= 32 ? 0 : (int32_t)((uMant >> uShift) >> 11);
    }
    if (iFactor == 0)
    {
        p->rec_bw_inv = 43533;
    }
    else
    {
        // A larger inverse is a lower rate. The product needs 64 bits, and bweUpdate clamps the
        // result afterwards.
        p->rec_bw_inv = (uint32_t)(((int64_t)(int32_t)p->rec_bw_inv * iFactor) >> 13);
    }
    // update_ts stays as it is, so the following packets keep reducing, each by the time since the
    // previous reduction, until a measurement or a sending gap restarts the window.
    p->reduction_ts = uArrival;
}

// Both packets of a consecutive pair were sent faster than the path is believed to carry: their
// spacing measures the bottleneck and the jitter.
void UpdateEstimate(zudifix_bw_estimator* p, int16_t sFrameMs, uint32_t uArrival, int16_t sPacketBytes,
                    int32_t iArrDiff)
{
    const int32_t iOld = p->update_count;
    p->update_count = Add(iOld, 1);
    const int32_t iN = p->update_count;
    int32_t iW = 82;
    int32_t iKeep = 8110;
    int32_t iJw = 10;
    int32_t iJkeep = 1014;
    if (iOld < 100)
    {
        // Early weights are about 1/iN, giving a plain running mean; from 100 updates on they stay
        // near 1/100. With iN = 11, iW is 745 and iKeep 7447 in Q13, and the jitter weights are
        // the same fractions in Q10.
        iW = (uint16_t)SPLIBFIX_DAVU_div_32_16((iN >> 1) + 8192, (int16_t)iN);
        iKeep = 8192 - iW;
        iJw = iW >> 3;
        iJkeep = 1024 - (iW >> 3);
    }
    // 35 header bytes per packet, the same overhead that rec_header_rate expresses: 35 * 8 bits
    // every 60 ms is 4666 bit/s.
    const int32_t iPk = sPacketBytes + 35;
    const int32_t iFrame = sFrameMs * 16;
    int32_t iA = iArrDiff;
    // Limits the spacing to 10 ms below and 25 ms above the frame length, so one odd arrival
    // cannot pull the averages far.
    if (iA < iFrame - 160)
    {
        iA = iFrame - 160;
    }
    else if (iA > iFrame + 400)
    {
        iA = iFrame + 400;
    }
    const uint32_t uInvPk = (uint32_t)SPLIBFIX_DAVU_div_32_16((iPk >> 1) + 524288, (int16_t)iPk);
    const int32_t iM = (int32_t)(int16_t)iA * 8389;
    // Computes iA * 8389 / iPk, the inverse rate in Q30, where 8389 is 2^30 / 128000. The product
    // is split at bit 15 to stay within 32 bits. Spacing 960 with iPk = 150 gives 53685, close to
    // 2^30 / 20000.
    uint32_t uSample = ((uint32_t)(iM >> 15) * uInvPk + (((uint32_t)(iM & 0x7FFF) * uInvPk) >> 15)) >> 4;
    if (uSample < p->max_bw_inv)
    {
        uSample = p->max_bw_inv;
    }
    else if (uSample > p->min_bw_inv)
    {
        uSample = p->min_bw_inv;
    }
    p->rec_bw_inv = (p->rec_bw_inv * (uint32_t)iKeep + (uint32_t)iW * uSample) >> 13;
    RestartWindow(p, uArrival);

    const uint32_t uQ = ((p->rec_bw_avg >> 1) + 0x80000000u) / p->rec_bw_avg;
    // Spacing this packet should have at the average rate, in 1/64 timestamp units, the scale of
    // iD. One millisecond is 1024 units.
    const uint32_t uExpected = ((((uQ * 8000u) >> 4) * (uint32_t)iPk) >> 12);
    const int32_t iD = iA << 6;
    const int32_t iDiff = (int32_t)(iD > (int32_t)uExpected ? (uint32_t)iD - uExpected : uExpected - (uint32_t)iD);
    const int32_t iSign = iD > (int32_t)uExpected ? 205 : -205;
    // iDiff * 32 is milliseconds in Q15, matching kMaxJitter.
    int32_t iJitter = Add(Mul(p->rec_jitter, iJkeep), Mul(iJw, Mul(iDiff, 32))) >> 10;
    p->rec_jitter = iJitter > kMaxJitter ? kMaxJitter : iJitter;
    // Absolute and signed short-term jitter share one scale (Q13 ms) and a weight of about 5 %, so
    // bweIndex2Send can divide one by the other. Late arrivals count as positive.
    p->rec_jitter_short_abs = Add(Mul(p->rec_jitter_short_abs, 973), Mul(iDiff, 408)) >> 10;
    const int32_t iX = Add(Mul(p->rec_jitter_short, 3891), Mul(iSign, Mul(iDiff, 8)));
    p->rec_jitter_short = ShiftTowardsZero(iX, 12);
}
}  // namespace

extern "C"
{
    // Starts from an assumed 20000 bit/s and 60 ms frames. The scaled fields must agree with that:
    // 789312 is (20000 + 4666) * 32 and 2560000 is 20000 * 128.
    int16_t DAVU_ZUDIFIX_bweInit(zudifix_bw_estimator* p)
    {
        *p = zudifix_bw_estimator{};
        p->last_frame_ms = 60;
        p->last_packet_rate = 1;
        // The first ten packets only raise this count to 1; measuring starts after them.
        p->update_count = -9;
        p->rec_bw = 20000;
        p->rec_bw_inv = 43531;
        p->rec_bw_avg = 789312;
        p->rec_bw_avg_q = 2560000;
        p->min_bw_inv = 73213;
        p->max_bw_inv = 29284;
        p->rec_jitter = 327680;
        p->rec_jitter_short_abs = 40960;
        p->rec_max_delay = 10;
        p->rec_max_delay_avg_q = 5120;
        p->rec_header_rate = 4666;
        p->send_bw_avg = 2560000;
        p->send_max_delay_avg = 5120;
        return 0;
    }

    // Takes one received packet, with timestamps at 16 per millisecond and the index the far end
    // sent. Returns -6240 for an index above 23 before touching any state, otherwise 0.
    int16_t DAVU_ZUDIFIX_bweUpdate(zudifix_bw_estimator* p, uint16_t uSeq, int16_t sFrameMs, uint32_t uSendTs,
                                   uint32_t uArrivalTs, int16_t sPacketBytes, uint16_t uIndex)
    {
        if (uIndex > 23)
        {
            return -6240;
        }
        // The far end's report on the path towards it.
        if (uIndex >= 12)
        {
            uIndex -= 12;
            // Running average in Q9 with weights 461/512 and 51/512; indices from 12 up stand for
            // 25 ms, the others for 5 ms. From 5120 (10 ms) a 25 ms report gives 5885, about 11.5
            // ms.
            p->send_max_delay_avg = (p->send_max_delay_avg * 461 + 652800) >> 9;
        }
        else
        {
            p->send_max_delay_avg = (p->send_max_delay_avg * 461 + 130560) >> 9;
        }
        const uint32_t uS = p->send_bw_avg * 461u + (uint32_t)ZUDIFIX_DAVU_qRateTable[uIndex] * 6528u;
        p->send_bw_avg = uS >> 9;
        if (p->high_speed_send == 0)
        {
            // uS carries 16 fraction bits, so this compares whole bit/s. It takes 66 reports in a
            // row above 28000 to set the flag, and nothing here clears it again.
            if ((uS >> 16) > 28000)
            {
                p->high_speed_send_count++;
                if (p->high_speed_send_count > 65)
                {
                    p->high_speed_send = 1;
                }
            }
            else
            {
                p->high_speed_send_count = 0;
            }
        }

        if (sFrameMs == 60)
        {
            if (p->last_frame_ms != 60 && p->update_count > 0)
            {
                SetHeaderRate(p, 4666, 29284, 73213);
            }
        }
        else if (p->last_frame_ms != sFrameMs && p->update_count > 0)
        {
            SetHeaderRate(p, 9333, 25978, 55539);
        }
        // 4369000 / 2^15 is 8 bits per 60 ms, and one shift less doubles it for 30 ms. 100 bytes
        // at 60 ms give 13333, plus 4666 of headers.
        const int32_t iBits = Mul(sPacketBytes, 4369000);
        const uint16_t uPacketRate = (uint16_t)(p->rec_header_rate + (sFrameMs == 60 ? iBits >> 15 : iBits >> 14));

        // The arrival clock went backwards or wrapped, so no spacing can be computed. The
        // references restart from this packet and the estimate is left alone.
        if (uArrivalTs < p->last_arrival_ts)
        {
            p->reduction_ts = uArrivalTs + kThreeSeconds;
            p->last_arrival_ts = uArrivalTs;
            p->update_ts = uArrivalTs;
            p->rec_packet_count = 0;
            p->last_frame_ms = sFrameMs;
            p->last_packet_rate = uPacketRate;
            p->last_seq = uSeq;
            return 0;
        }

        p->rec_packet_count++;
        int16_t sImmediate = 0;
        uint32_t uMultiplier = 819;
        if (p->update_count <= 0)
        {
            RestartWindow(p, uArrivalTs);
            p->update_count++;
        }
        else
        {
            if (p->in_wait_period == 1 && uArrivalTs - p->wait_period_start > kWaitPeriod)
            {
                p->in_wait_period = 0;
            }
            const int32_t iSendDiff = (int32_t)(uSendTs - p->last_send_ts);
            // More than two frame lengths between send times means the sender paused; that time
            // must not count as three seconds without an update.
            if (iSendDiff > sFrameMs * 32)
            {
                RestartWindow(p, uArrivalTs);
            }
            else if (uArrivalTs - p->update_ts > kThreeSeconds)
            {
                SlowReduction(p, sFrameMs, uArrivalTs);
            }

            // 65535 followed by 0 is not consecutive.
            if ((int32_t)uSeq == (int32_t)p->last_seq + 1)
            {
                const int32_t iArrDiff = (int32_t)(uArrivalTs - p->last_arrival_ts);
                if (!(p->high_speed_send == 1 && p->high_speed_rec == 1) && iArrDiff > sFrameMs * 16)
                {
                    // Delay beyond the sender's own spacing and two frames of slack. Above 8000
                    // (500 ms) the rate is cut to 717/1024, above 5120 (320 ms) to 819/1024.
                    const int32_t iLate =
                        iSendDiff > 0 ? Sub(Sub(iArrDiff, iSendDiff), sFrameMs * 32) : Sub(iArrDiff, sFrameMs * 16);
                    if (iLate > 8000)
                    {
                        uMultiplier = 717;
                        sImmediate = 1;
                    }
                    else if (iLate > 5120)
                    {
                        uMultiplier = 819;
                        sImmediate = 1;
                    }
                    if (sImmediate == 1)
                    {
                        // Set before the test below, so neither this packet nor those of the next
                        // 1.5 s feed UpdateEstimate while the queue drains.
                        p->in_wait_period = 1;
                        p->wait_period_start = uArrivalTs;
                    }
                }
                const uint32_t uAvgRate = p->rec_bw_avg >> 5;
                if (p->last_packet_rate > uAvgRate && uPacketRate > uAvgRate && p->in_wait_period == 0)
                {
                    UpdateEstimate(p, sFrameMs, uArrivalTs, sPacketBytes, iArrDiff);
                }
            }
        }

        // Keeps the rate without headers near 10000 to 32000 bit/s and the divisor below away from
        // zero.
        if (p->rec_bw_inv > p->min_bw_inv)
        {
            p->rec_bw_inv = p->min_bw_inv;
        }
        else if (p->rec_bw_inv < p->max_bw_inv)
        {
            p->rec_bw_inv = p->max_bw_inv;
        }
        p->last_packet_rate = uPacketRate;
        p->last_seq = uSeq;
        p->last_send_ts = uSendTs;
        if (p->last_arrival_ts != 0xFFFFFFFFu)
        {
            p->rec_max_delay = Mul(3, p->rec_jitter);
        }
        p->last_frame_ms = sFrameMs;
        p->last_arrival_ts = uArrivalTs;
        p->rec_bw = kTwoPow30 / p->rec_bw_inv - (uint32_t)p->rec_header_rate;

        if (sImmediate == 1)
        {
            p->rec_jitter_short = 0;
            p->rec_bw = (p->rec_bw * uMultiplier) >> 10;
            if (p->rec_bw < 10000)
            {
                p->rec_bw = 10000;
            }
            // The cut is written into both averages and the inverse as well; otherwise smoothing
            // would hide it and the next packet would rebuild rec_bw from the old inverse. 20000
            // becomes 15996 with 819.
            p->rec_bw_avg = ((uint32_t)p->rec_header_rate + p->rec_bw) << 5;
            p->rec_bw_avg_q = p->rec_bw << 7;
            p->rec_bw_inv = kTwoPow30 / ((uint32_t)p->rec_header_rate + p->rec_bw);
        }
        return 0;
    }

    int16_t DAVU_ZUDIFIX_bweGetSendBw(const zudifix_bw_estimator* p)
    {
        const uint32_t uBw = p->send_bw_avg >> 7;
        return (int16_t)(uBw < 10000 ? 10000 : uBw > 32000 ? 32000 : uBw);
    }

    int16_t DAVU_ZUDIFIX_bweGetSendMd(const zudifix_bw_estimator* p)
    {
        const int32_t iMd = p->send_max_delay_avg >> 9;
        return (int16_t)(iMd < 5 ? 5 : iMd > 25 ? 25 : iMd);
    }

    // Returns 0 to 23: a rate index, plus 12 for the long delay. It advances the averages on each
    // call, so call it once per index actually sent.
    uint16_t DAVU_ZUDIFIX_bweIndex2Send(zudifix_bw_estimator* p)
    {
        // Ratio of signed to absolute short-term jitter (Q8); a rising delay lowers the rate.
        const uint32_t uAbs = p->rec_jitter_short_abs < 1 ? 1u : (uint32_t)p->rec_jitter_short_abs;
        const uint32_t uQ = 0x80000000u / uAbs;
        const int32_t iP = Mul(p->rec_jitter_short >> 4, (int32_t)uQ);
        const int32_t iR = ShiftTowardsZero(iP, 19);
        // The factor is about 1 - 0.15r - 0.15r^3 in Q16. A ratio of 256 (r = 1) gives 45978,
        // turning 20000 into 14030 bit/s; -256 gives 85094, a raise of 30 %.
        const int32_t iC = Mul(Mul(iR, iR), 38) >> 8;
        const int32_t iF = Mul(iR, Add(iC, 9830));
        const int32_t iFactor = iR >= 0 ? Sub(65536, iF >> 8) : Add(65536, Sub(0, iF) >> 8);
        uint32_t uRate = (p->rec_bw * (uint32_t)(iFactor >> 2)) >> 14;
        if (uRate <= 9999)
        {
            uRate = 10000;
        }
        else if (uRate >= 32000)
        {
            uRate = 32000;
        }
        p->rec_bw_avg = (p->rec_bw_avg * 922u + (uRate + (uint32_t)p->rec_header_rate) * 3264u) >> 10;

        int i = 1;
        while (i < 12 && uRate > (uint32_t)ZUDIFIX_DAVU_qRateTable[i])
        {
            ++i;
        }
        // Of the two table rates around the estimate, the one whose new average lies nearer.
        const int32_t iE = Sub(Mul(461, (int32_t)p->rec_bw_avg_q), Mul(25, (int32_t)p->rec_bw_avg_q) >> 7);
        const int32_t iRate = (int32_t)(uRate << 16);
        const int32_t iUp = i < 12 ? ZUDIFIX_DAVU_qRate01[i] : ZUDIFIX_DAVU_qRate01[11];
        if (Sub(Add(iE, iUp), iRate) > Sub(Sub(iRate, iE), ZUDIFIX_DAVU_qRate01[i - 1]))
        {
            i -= 1;
        }
        if (i > 11)
        {
            i = 11;
        }
        p->rec_bw_avg_q = (uint32_t)(Add(iE, ZUDIFIX_DAVU_qRate01[i]) >> 9);

        if (p->high_speed_rec == 0)
        {
            if (p->rec_bw_avg_q > 3584000u)
            {
                p->high_speed_rec_count++;
                if (p->high_speed_rec_count > 65)
                {
                    p->high_speed_rec = 1;
                }
            }
            else
            {
                p->high_speed_rec_count = 0;
            }
        }

        int32_t iD = (int16_t)(p->rec_max_delay >> 15);
        iD = iD < 5 ? 5 : iD > 25 ? 25 : iD;
        // Q18 matches the averages multiplied by 461. With an average of 10 ms and a delay of 10
        // ms, the 5 ms choice lands nearer, so the flag stays 0.
        iD <<= 18;
        const int32_t iA = Mul(461, p->rec_max_delay_avg_q);
        uint16_t uFlag = 0;
        if (Sub(Add(iA, 652800), iD) > Sub(Sub(iD, iA), 130560))
        {
            p->rec_max_delay_avg_q = Add(iA, 130560) >> 9;
        }
        else
        {
            p->rec_max_delay_avg_q = Add(iA, 652800) >> 9;
            uFlag = 12;
        }
        return (uint16_t)(i + uFlag);
    }

    void DAVU_ZUDIFIX_initRate(zudifix_rate_model* pModel)
    {
        pModel->prev_exceed = 0;
        pModel->exceed_ago = 0;
        pModel->burst_count = 0;
        pModel->init_count = 15;
        pModel->still_buffered = 1;
    }

    // Returns the least byte count for this frame, or 0 for no demand, and books the frame in the
    // model. sS is the frame's bytes, sF its samples, sB the bottleneck in bit/s and sM the target
    // queue in milliseconds. sF and sB are divisors and must not be zero.
    int16_t DAVU_ZUDIFIX_getMinBytes(zudifix_rate_model* m, int16_t sS, int16_t sF, int16_t sB, int16_t sM)
    {
        const int32_t iF = sF;
        const int32_t iB = sB;
        const int32_t iM = sM;
        int32_t iMinBytes = 0;
        if (m->init_count > 0)
        {
            const int16_t sWas = m->init_count;
            m->init_count--;
            // Of the fifteen start-up calls the first ten ask for nothing and the last five for
            // 20000 bit/s, which is 150 bytes for 960 samples.
            if (sWas <= 5)
            {
                iMinBytes = (iF * 20000) / 128000;
            }
        }
        else if (m->burst_count != 0)
        {
            const int32_t iStill = m->still_buffered;
            int32_t iRate = 0;
            // Rates here are Q9. With the queue below two thirds of the target, the shortfall is
            // spread over three frames; closer to it, one frame fills the rest. For sF = 480 and
            // 10 ms missing, the rate is 672/512 of sB.
            if (iStill < (iM * 342) >> 9)
            {
                iRate = iB * (512 + (((iM * (4096 / (3 * iF))) >> 3) << 4));
            }
            else
            {
                const int32_t iInv = 4096 / iF;
                if (iM > iStill)
                {
                    iRate = iB * (512 + ((((iM - iStill) * iInv) >> 3) << 4));
                }
                else
                {
                    const int32_t iDen = (iStill - iM) << 4;
                    iRate = iDen >= iF ? 0 : iB * (512 - ((iDen * iInv) >> 3));
                    if (iRate < iB * 532)
                    {
                        iRate += iB * 22;
                    }
                }
            }
            m->burst_count--;
            iMinBytes = (uint16_t)((uint32_t)(iF * ((iRate + 256) >> 9)) / 128000u);
        }
        const int32_t iS = sS < iMinBytes ? iMinBytes : sS;
        const int32_t iCurrent = (iS * 128000) / iF;
        bool bSkipBurst = false;
        // About 1 % above the bottleneck is still tolerated. A second excess in a row takes 400 ms
        // off exceed_ago, which postpones the next burst.
        if (iCurrent <= (iB * 517) >> 9)
        {
            m->prev_exceed = 0;
            m->exceed_ago = spl::Low16(m->exceed_ago + (iF >> 4));
        }
        else if (m->prev_exceed == 0)
        {
            m->exceed_ago = spl::Low16(m->exceed_ago + (iF >> 4));
            m->prev_exceed = 1;
        }
        else
        {
            m->exceed_ago = spl::Low16(m->exceed_ago - 400);
            if (m->exceed_ago < 0)
            {
                m->exceed_ago = 0;
                bSkipBurst = true;
            }
        }
        if (!bSkipBurst && m->exceed_ago > 800 && m->burst_count == 0)
        {
            // Takes effect from the next call. If this frame already exceeded the rate, it counts
            // as part of the burst and two more suffice.
            m->burst_count = m->prev_exceed == 1 ? 2 : 3;
        }
        // Adds the milliseconds the bottleneck needs to send the frame and subtracts those it
        // lasts: 150 bytes at 20000 bit/s take 60 ms, so a 60 ms frame leaves the queue unchanged.
        int32_t iStill = m->still_buffered + (iS * 8000) / iB - (iF >> 4);
        m->still_buffered = (int16_t)(iStill < 0 ? 0 : iStill > 2000 ? 2000 : iStill);
        return (int16_t)iMinBytes;
    }

    // Books a frame without asking for a minimum size. It also ends the start-up phase, so a later
    // getMinBytes goes straight to the burst logic.
    void DAVU_ZUDIFIX_updateRateModel(zudifix_rate_model* m, int16_t sS, int16_t sF, int16_t sB)
    {
        m->init_count = 0;
        const int16_t sStill = spl::Low16(m->still_buffered + ((int32_t)sS * 8000) / sB - (sF >> 4));
        m->still_buffered = sStill < 0 ? 0 : sStill;
    }

    // The two thresholds leave a gap: from 18000 to 26999 bit/s the current length is kept, which
    // avoids switching back and forth. Lengths other than 480 and 960 samples return -1.
    int16_t DAVU_ZUDIFIX_getNewFramelength(int16_t sBottleneck, int16_t sCurrent)
    {
        if (sCurrent == 480)
        {
            return sBottleneck > 17999 ? 480 : 960;
        }
        if (sCurrent == 960)
        {
            return sBottleneck > 26999 ? 480 : 960;
        }
        return -1;
    }

    int16_t DAVU_ZUDIFIX_getSNR(int16_t sRate, int16_t sFrameSamples)
    {
        if (sFrameSamples != 480 && sFrameSamples != 960)
        {
            return -1;
        }
        // Linear in the rate and equal for both frame lengths: 20000 gives 9765 - 22500 = -12735.
        return spl::Low16((((int32_t)sRate * 500) >> 10) - 22500);
    }

    int16_t DAVU_ZUDIFIX_encode_ReceiveBW(const int16_t* psIndex, zudifix_bitstream_writer* pWriter)
    {
        const uint16_t* const apCdf[1] = {DAVU_ZUDIFIX_BW_cdf};
        return ZUDIFIX_DAVU_encHistMulti(pWriter, psIndex, apCdf, 1);
    }

    int16_t DAVU_ZUDIFIX_decode_SendBW(zudifix_bitstream_reader* pReader, int16_t* psIndex)
    {
        const uint16_t* const apCdf[1] = {DAVU_ZUDIFIX_BW_cdf};
        const uint16_t auStart[1] = {DAVU_ZUDIFIX_BW_init_index};
        const int16_t sRes = ZUDIFIX_DAVU_decHistOneStepMulti(psIndex, pReader, apCdf, auStart, 1);
        // The range check keeps the index within what bweUpdate accepts. On failure *psIndex may
        // hold a bad value, so check the return value before using it.
        if (sRes < 0 || *psIndex < 0 || *psIndex > 23)
        {
            return -6650;
        }
        return sRes;
    }
}
