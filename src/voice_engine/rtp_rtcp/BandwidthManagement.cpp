/*
 * Adapts the send bitrate to the loss and round trip time of incoming reports and to a remote
 * bandwidth estimate. UpdatePacketLoss gathers reports into windows of at least 900 ms, ProcessRTT
 * turns the window's RTT into a trend, and Shape then cuts, holds or raises the target through
 * BackOff, Increase and Tail. UpdateBandwidthEstimate stores the estimate for those steps and
 * lowers the target at once when the estimate is below it. SetSendBitrate must come first, since a
 * target of 0 stops UpdatePacketLoss. The entry points take _critsect, and the helpers rely on it
 * being held.
 */
#include "voice_engine/rtp_rtcp/BandwidthManagement.h"

#include <math.h>

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"

namespace
{
constexpr uint32_t kLossWindowMs = 900;
// Compared with an unsigned difference, so a sequence number that steps backwards also counts as a
// jump.
constexpr uint32_t kSequenceJump = 8192;
// In bits per second, like the stored bitrates; stands in when no maximum is configured.
constexpr uint32_t kNoMaximum = 1000000000;
constexpr int32_t kMaxRTT = 3000;
constexpr int32_t kRTTTooHigh = 2000;
constexpr int32_t kSlowDriftAverage = 180;
// Lower limit of TrendThreshold, so that a very small jitter does not make the trend tests
// oversensitive.
constexpr int32_t kMinTrendThreshold = 20;
constexpr DAVU::TraceLevel kStream = DAVU::kTraceStream;
constexpr DAVU::TraceModule kRtpRtcp = DAVU::kTraceRtpRtcp;

// Rounds down to whole kbit/s and stops at the 16-bit limit instead of wrapping: 1999 gives 1, and
// 70000000 gives 65535.
uint16_t SaturatedKbit(uint32_t uBitrate)
{
    const uint32_t uKbit = uBitrate / 1000;
    return uKbit > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(uKbit);
}

// Drops the fraction. A float holds 24 significant bits, so values above about 16.7 million are
// also rounded before scaling.
uint32_t Scaled(uint32_t uValue, float fFactor)
{
    return static_cast<uint32_t>(static_cast<float>(uValue) * fFactor);
}

}  // namespace

BandwidthManagement::BandwidthManagement(int32_t id)
    : _id(id),
      _nack(false),
      _relayFeedbackSeen(false),
      _critsect(DAVUCriticalSection::CreateCriticalSection()),
      _lastSeqNum(0),
      _windowStartSeqNum(0),
      _lastOutputTime(0),
      _windowMaxLoss(0),
      _windowMaxRTT(0),
      _accumulatedLoss(0.0f),
      _jitterMs(0),
      _actualBitrate(0),
      _targetBitrate(0),
      _previousTargetBitrate(0),
      _minBitrate(0),
      _maxBitrate(0),
      _maxBitrateSample(),
      _maxBitrateSlot(1),
      _backOffArmed(0),
      _backForPacketLoss(0),
      _smoothedLoss(0),
      _reportCount(0),
      _lossHistory(),
      _tentativeRise(0),
      _avgRTT(0),
      _minRTT(0),
      _varRTT(0),
      _lastRTT(0),
      _rttHistory(),
      _rttHistoryCount(0),
      _remoteEstimate(0)
{
}

BandwidthManagement::~BandwidthManagement()
{
    delete _critsect;
}

void BandwidthManagement::ChangeUniqueId(int32_t id)
{
    DAVUCriticalSectionScoped lock(*_critsect);
    _id = id;
}

// The start rate is taken without being held to the limits: the maximum is applied in Increase and
// the minimum in Tail. The largest input, 65535 kbit/s, becomes 65535000 and fits 32 bits.
int32_t BandwidthManagement::SetSendBitrate(uint16_t startBitrateKbit, uint16_t minBitrateKbit, uint16_t maxBitrateKbit)
{
    DAVUCriticalSectionScoped lock(*_critsect);
    _targetBitrate = startBitrateKbit * 1000u;
    _minBitrate = minBitrateKbit * 1000u;
    _maxBitrate = maxBitrateKbit != 0 ? maxBitrateKbit * 1000u : kNoMaximum;
    return 0;
}

int32_t BandwidthManagement::MaxConfiguredBitrate(uint16_t& rMaxBitrateKbit)
{
    DAVUCriticalSectionScoped lock(*_critsect);
    // Zero means SetSendBitrate has not been called, since a configured maximum of 0 is stored as
    // kNoMaximum. That value is reported as 65535.
    if (_maxBitrate == 0)
    {
        return -1;
    }
    rMaxBitrateKbit = SaturatedKbit(_maxBitrate);
    return 0;
}

// Prefers the rates recorded by RecordMaxBitrate: the mean of two, or the one there is. Without a
// sample the target counts only when it was the same after the last two updates and equals the
// remote estimate; otherwise the result is -1 and the output is left untouched.
int32_t BandwidthManagement::AvailableBandwidth(uint16_t& rBandwidthKbit) const
{
    DAVUCriticalSectionScoped lock(*_critsect);
    const uint32_t uFirst = _maxBitrateSample[0];
    const uint32_t uSecond = _maxBitrateSample[1];
    if (uFirst != 0 && uSecond != 0)
    {
        rBandwidthKbit = SaturatedKbit(static_cast<uint32_t>((uint64_t{uFirst} + uSecond) / 2));
        return 0;
    }
    if (uFirst != 0 || uSecond != 0)
    {
        rBandwidthKbit = SaturatedKbit(uFirst != 0 ? uFirst : uSecond);
        return 0;
    }
    if (_targetBitrate != 0 && _previousTargetBitrate == _targetBitrate && _remoteEstimate == _targetBitrate)
    {
        rBandwidthKbit = SaturatedKbit(_targetBitrate);
        return 0;
    }
    return -1;
}

void BandwidthManagement::SetNack(bool enable)
{
    DAVUCriticalSectionScoped lock(*_critsect);
    _nack = enable;
}

// Only permits BackOff to arm loss-based cuts later, on a very high or steeply rising RTT. Turning
// it off prevents further arming but leaves _backOffArmed as it is.
int32_t BandwidthManagement::SetBackForPacketLossStatus(bool enable)
{
    DAVUCriticalSectionScoped lock(*_critsect);
    _backForPacketLoss = enable ? 1 : 0;
    return 0;
}

void BandwidthManagement::UpdateActualBitRate(uint32_t bitrate)
{
    DAVUCriticalSectionScoped lock(*_critsect);
    _actualBitrate = bitrate;
}

uint32_t BandwidthManagement::TargetBitrate() const
{
    DAVUCriticalSectionScoped lock(*_critsect);
    return _targetBitrate;
}

// Returns 0 when a new target was set and -1 when the report was only collected, ignored or led to
// no rate. The loss and RTT arguments go in as the raw report and come out as the window's values
// once a window closes. Loss is a fraction in 1/256, so 64 means 25 percent.
int32_t BandwidthManagement::UpdatePacketLoss(uint32_t lastReceivedExtendedHighSeqNum, uint32_t jitterMs,
                                              bool defaultModule, bool relayReport, uint8_t& fractionLost,
                                              uint16_t& roundTripTime, uint16_t& newBitrateKbit,
                                              uint16_t& remoteEstimateKbit)
{
    DAVUCriticalSectionScoped lock(*_critsect);
    if (_targetBitrate == 0)
    {
        return -1;
    }
    // Set before the early exits below, so a caller that gets -1 from them still reads a new
    // bitrate of 0 and the current remote estimate.
    newBitrateKbit = 0;
    remoteEstimateKbit = SaturatedKbit(_remoteEstimate);
    _jitterMs = jitterMs;
    if (relayReport)
    {
        _relayFeedbackSeen = true;
        DAVUTrace::Add(kStream, kRtpRtcp, _id, "Received channel feedback from ZiRI. loss %u, rtt %d", fractionLost,
                       roundTripTime);
    }
    else if (_relayFeedbackSeen)
    {
        // Once the relay reports, only its view of the path counts.
        return -1;
    }
    int32_t nLoss = 0;
    int32_t nRTT = 0;
    if (!defaultModule)
    {
        uint8_t uFilteredLoss = 0;
        uint16_t uFilteredRTT = 0;
        if (Filter(fractionLost, roundTripTime, lastReceivedExtendedHighSeqNum, uFilteredLoss, uFilteredRTT) != 0)
        {
            return -1;
        }
        fractionLost = uFilteredLoss;
        roundTripTime = uFilteredRTT;
        // Retransmissions repair the losses: they do not count against the rate.
        nLoss = _nack ? 0 : uFilteredLoss;
        nRTT = uFilteredRTT;
    }
    else
    {
        // The default module takes the worst loss and RTT of the window, while the other branch
        // weights loss by packets. Until the window has lasted 900 ms a report only raises the
        // maxima.
        const uint32_t now = ModuleRTPUtility::GetTimeInMS();
        if (now - _lastOutputTime < kLossWindowMs)
        {
            _windowMaxLoss = fractionLost > _windowMaxLoss ? fractionLost : _windowMaxLoss;
            _windowMaxRTT = roundTripTime > _windowMaxRTT ? roundTripTime : _windowMaxRTT;
            return -1;
        }
        const uint8_t uLoss = fractionLost > _windowMaxLoss ? fractionLost : _windowMaxLoss;
        const uint16_t uRTT = roundTripTime > _windowMaxRTT ? roundTripTime : _windowMaxRTT;
        _lastOutputTime = now;
        _windowMaxLoss = 0;
        _windowMaxRTT = 0;
        DAVUTrace::Add(kStream, kRtpRtcp, _id, "UpdatePacketLoss Default filteredLoss %d, filteredRTT %d", uLoss, uRTT);
        fractionLost = uLoss;
        roundTripTime = uRTT;
        nLoss = uLoss;
        nRTT = uRTT;
    }
    // An RTT of 0 means there is no measurement; it is kept out of ProcessRTT, where it would pull
    // the average and the minimum down.
    const DAVU_RTT_Slope eSlope = nRTT != 0 ? ProcessRTT(nRTT) : kRttStable;
    const uint32_t uNewBitrate = Shape(nLoss, nRTT, eSlope);
    // Shape returns 0 when it has no rate to offer, and the target then stays as it was.
    if (uNewBitrate == 0)
    {
        return -1;
    }
    // The old target is kept even when the rate does not change. Tail compares the two to see
    // whether the last step was a rise.
    _previousTargetBitrate = _targetBitrate;
    _targetBitrate = uNewBitrate;
    newBitrateKbit = SaturatedKbit(uNewBitrate);
    return 0;
}

// Joins the reports of one window into a packet-weighted loss and the highest RTT. Returns -1
// while the window is open and leaves the outputs untouched.
int32_t BandwidthManagement::Filter(uint8_t fractionLost, uint16_t roundTripTime,
                                    uint32_t lastReceivedExtendedHighSeqNum, uint8_t& rFilteredLoss,
                                    uint16_t& rFilteredRTT)
{
    const uint32_t uSeq = lastReceivedExtendedHighSeqNum;
    // Zero marks a sequence number not seen yet. Starting from the current one makes the first
    // packet count 0 instead of the whole sequence number.
    if (_lastSeqNum == 0)
    {
        _lastSeqNum = uSeq;
    }
    if (_windowStartSeqNum == 0)
    {
        _windowStartSeqNum = uSeq;
    }
    uint32_t uPackets = uSeq - _lastSeqNum;
    // After a jump the packet count says nothing about this path, so the window's loss is
    // discarded and counting restarts here.
    if (uPackets >= kSequenceJump)
    {
        _lastSeqNum = uSeq;
        _windowStartSeqNum = uSeq;
        _accumulatedLoss = 0.0f;
        uPackets = 0;
    }
    if (uSeq != 0)
    {
        _lastSeqNum = uSeq;
    }
    // Turns the fraction back into packets, so that reports covering more packets weigh more: a
    // loss of 64 over 100 packets is 25 lost.
    const float fLost = static_cast<float>(fractionLost) * static_cast<float>(uPackets) / 256.0f;
    const uint32_t now = ModuleRTPUtility::GetTimeInMS();
    if (now - _lastOutputTime < kLossWindowMs)
    {
        _accumulatedLoss += fLost;
        _windowMaxRTT = roundTripTime > _windowMaxRTT ? roundTripTime : _windowMaxRTT;
        return -1;
    }
    rFilteredLoss = fractionLost;
    rFilteredRTT = roundTripTime;
    // With no packets since the window began there is nothing to divide by, and the report's own
    // fraction stands. Otherwise, 25 lost of 100 packets followed by none of 300 gives 25 * 256 /
    // 400 + 0.5 = 16.5, stored as 16.
    if (uSeq != _windowStartSeqNum)
    {
        _accumulatedLoss += fLost;
        // The packet-weighted mean fraction lost over the window.
        const float fMean = _accumulatedLoss * 256.0f / static_cast<float>(uSeq - _windowStartSeqNum) + 0.5f;
        rFilteredLoss = fMean >= 255.0f ? 255 : static_cast<uint8_t>(fMean);
    }
    if (_windowMaxRTT > roundTripTime)
    {
        rFilteredRTT = _windowMaxRTT;
    }
    _windowStartSeqNum = uSeq;
    _lastOutputTime = now;
    _accumulatedLoss = 0.0f;
    _windowMaxLoss = 0;
    _windowMaxRTT = 0;
    DAVUTrace::Add(kStream, kRtpRtcp, _id, "UpdatePacketLoss filteredLoss:%d, filteredRTT:%d", rFilteredLoss,
                   rFilteredRTT);
    return 0;
}

// Updates the RTT's running average, variance and minimum, then judges the trend in two ways: a
// slow drift of the average away from the minimum, and the slope of the recent samples.
BandwidthManagement::DAVU_RTT_Slope BandwidthManagement::ProcessRTT(int32_t rtt)
{
    const int32_t x = rtt < kMaxRTT ? rtt : kMaxRTT;
    if (_minRTT == 0 || _minRTT > x)
    {
        _minRTT = x;
    }
    _lastRTT = x;
    // Each new sample weighs one eighth: an average of 100 and a sample of 180 give (180 + 700) >>
    // 3 = 110.
    _avgRTT = (x + 7 * _avgRTT) >> 3;
    DAVUTrace::Add(kStream, kRtpRtcp, _id, "RTT avg: %d", _avgRTT);

    float fDeviation = 0.0f;
    DAVU_RTT_Slope eBaseTrend = kRttStable;
    const int32_t nOffset = x - _avgRTT;
    if (_varRTT == 0)
    {
        _varRTT = nOffset * nOffset;
    }
    else
    {
        _varRTT = (nOffset * nOffset + 7 * _varRTT) >> 3;
        fDeviation = sqrtf(static_cast<float>(_varRTT));
        // A sample more than three deviations above the minimum becomes the new minimum, so that a
        // lasting change of path is not measured against the old floor. With minimum 100 and
        // deviation 10, a sample of 140 does this.
        if (3.0f * fDeviation < static_cast<float>(x - _minRTT))
        {
            _minRTT = x;
        }
        // Slow drift: the average lies more than two deviations above the minimum and also exceeds
        // 180 ms, so short paths do not trigger it.
        if (2.0f * fDeviation + static_cast<float>(_minRTT) < static_cast<float>(_avgRTT) &&
            _avgRTT > kSlowDriftAverage)
        {
            DAVUTrace::Add(kStream, kRtpRtcp, _id, "RTT inc detected (slow drift)");
            eBaseTrend = kRttRising;
        }
    }

    if (_rttHistory[kRttHistory - 2] == 0 && x != 0)
    {
        // The first sample fills the history, so that the trend starts flat.
        for (int i = 0; i < kRttHistory - 1; ++i)
        {
            _rttHistory[i] = x;
        }
        _avgRTT = x;
        return eBaseTrend;
    }
    // Read before the count grows: a falling trend needs at least three samples since the last
    // restart.
    const bool bDecreaseAllowed = _rttHistoryCount > 2;
    for (int i = 0; i < kRttHistory - 1; ++i)
    {
        _rttHistory[i] = _rttHistory[i + 1];
    }
    _rttHistory[kRttHistory - 1] = x;
    // At a restart the two slots before the newest take the average. On the second sample ever
    // this also replaces the zero that the first fill left in the last slot and the shift moved
    // down.
    if (_rttHistoryCount == 0)
    {
        _rttHistory[kRttHistory - 3] = _avgRTT;
        _rttHistory[kRttHistory - 2] = _avgRTT;
    }
    _rttHistoryCount = static_cast<int8_t>(_rttHistoryCount < kRttHistory ? _rttHistoryCount + 1 : kRttHistory);

    // Least-squares slope of the last ten RTTs, ms per report.
    int32_t nWeighted = 0;
    int32_t nSum = 0;
    for (int i = 0; i < kRttHistory; ++i)
    {
        nWeighted += (i + 1) * _rttHistory[i];
        nSum += _rttHistory[i];
    }
    // For positions 1 to 10 the sum is 55 and the sum of squares 385, so the divisor is 10 * 385 -
    // 55 * 55 = 825. RTTs rising evenly from 100 to 190 give 10.
    const int32_t nDirection = (10 * nWeighted - 55 * nSum) / 825;
    DAVUTrace::Add(kStream, kRtpRtcp, _id, "RTT direction %d ", nDirection);

    bool bReturnNow = false;
    DAVU_RTT_Slope eResult = ClassifyRTT(nDirection, x, fDeviation, eBaseTrend, bReturnNow);
    if (bReturnNow)
    {
        return eResult;
    }
    // At the lowest threshold of 20 this needs a slope of -2 or less, since ten times -1 only
    // equals the limit of -10.
    if (bDecreaseAllowed && static_cast<float>(10 * nDirection) < -0.5f * static_cast<float>(TrendThreshold()))
    {
        eResult = kRttFalling;
    }
    return eResult;
}

// Sorts the slope into bands set by the jitter and asks for a second sign before it calls a mild
// rise real; _tentativeRise carries the first sign to the next report. With threshold 20 and no
// earlier sign, slopes of 3 to 5 are possibly rising, 6 to 20 rising and 21 or more steep.
// Reporting a rise resets the history count, so the trend is judged afresh.
BandwidthManagement::DAVU_RTT_Slope BandwidthManagement::ClassifyRTT(int32_t direction, int32_t x, float fDeviation,
                                                                     DAVU_RTT_Slope eBaseTrend, bool& rbReturnNow)
{
    const int64_t nThreshold = TrendThreshold();
    const int64_t nTenDirection = 10 * static_cast<int64_t>(direction);
    bool bTentative = false;
    if (direction > nThreshold)
    {
        _rttHistoryCount = 0;
        _tentativeRise = 0;
        return kRttRisingSteeply;
    }
    // The slope is flat here, so only the slow drift can point to a rise, and it must be seen
    // twice in a row.
    if (nTenDirection <= nThreshold)
    {
        if (eBaseTrend != kRttRising)
        {
            _tentativeRise = 0;
            return eBaseTrend;
        }
        if (_tentativeRise != 0)
        {
            _tentativeRise = 0;
            _rttHistoryCount = 0;
            rbReturnNow = true;
            return kRttRising;
        }
        bTentative = true;
    }
    else if (_tentativeRise != 0)
    {
        // Second sign with a moderate slope: if the newest RTT is not at least half a deviation
        // above the entry before it, the rise has levelled off and the earlier sign is dropped.
        if (static_cast<float>(x) < static_cast<float>(_rttHistory[kRttHistory - 2]) + fDeviation / 2.0f)
        {
            _tentativeRise = 0;
            return kRttStable;
        }
        _tentativeRise = 0;
        _rttHistoryCount = 0;
        rbReturnNow = true;
        return kRttRising;
    }
    else
    {
        bTentative = true;
    }
    // A first sign this strong is not made to wait for a second report.
    if (bTentative && static_cast<float>(nTenDirection) > 2.5f * static_cast<float>(nThreshold))
    {
        _tentativeRise = 0;
        _rttHistoryCount = 0;
        rbReturnNow = true;
        return kRttRising;
    }
    _tentativeRise = 1;
    return kRttPossiblyRising;
}

// The slope must stand out from the jitter, so the larger of the jitter and 20 ms is used. The
// 64-bit result keeps a large unsigned jitter positive.
int64_t BandwidthManagement::TrendThreshold() const
{
    return _jitterMs > static_cast<uint32_t>(kMinTrendThreshold) ? _jitterMs : kMinTrendThreshold;
}

// Updates the loss averages, then lets BackOff choose the course: a rise goes to Increase, a cut
// or a hold marked for it goes through Tail, and other holds return the target unchanged.
uint32_t BandwidthManagement::Shape(int32_t packetLoss, int32_t rtt, DAVU_RTT_Slope slope)
{
    DAVUTrace::Add(kStream, kRtpRtcp, _id, "RTT %d BW estimate %d packetLoss %d", rtt,
                   static_cast<int32_t>(_remoteEstimate), packetLoss);
    // The first three reports take the highest loss so that early losses count in full. Later ones
    // move a quarter of the way: 40 followed by 0 gives 40 - 10 = 30. The shifts drop fractions,
    // so a value of 3 or less no longer decays.
    if (_reportCount < 3)
    {
        _smoothedLoss = packetLoss > _smoothedLoss ? packetLoss : _smoothedLoss;
    }
    else
    {
        _smoothedLoss = _smoothedLoss - (_smoothedLoss >> 2) + (packetLoss >> 2);
    }
    if (_reportCount < 4)
    {
        for (int32_t& rEntry : _lossHistory)
        {
            rEntry = _smoothedLoss;
        }
    }
    else
    {
        for (int i = 0; i < kLossHistory - 1; ++i)
        {
            _lossHistory[i] = _lossHistory[i + 1];
        }
        _lossHistory[kLossHistory - 1] = _smoothedLoss;
    }
    DAVUTrace::Add(kStream, kRtpRtcp, _id, "Packetloss direction %d ",
                   (-10 * _lossHistory[0] - 5 * _lossHistory[1] + 5 * _lossHistory[3] + 10 * _lossHistory[4]) / 50);
    ++_reportCount;

    // Without loss and without an RTT there is no evidence for any change. The averages above have
    // been updated all the same.
    if (packetLoss == 0 && rtt == 0)
    {
        return 0;
    }
    bool bTail = false;
    bool bIncrease = false;
    const uint32_t uNew = BackOff(packetLoss, rtt, slope, bTail, bIncrease);
    if (bIncrease)
    {
        return Increase(slope);
    }
    return bTail ? Tail(packetLoss, uNew) : uNew;
}

// Tests the causes from most to least urgent, and the first match decides. rbTail asks for the
// minimum and the peak recording of Tail; rbIncrease hands the decision to Increase and makes the
// returned 0 meaningless.
uint32_t BandwidthManagement::BackOff(int32_t packetLoss, int32_t rtt, DAVU_RTT_Slope slope, bool& rbTail,
                                      bool& rbIncrease)
{
    const uint32_t uTarget = _targetBitrate;
    const uint32_t uEstimate = _remoteEstimate;
    rbTail = true;
    if (rtt > kRTTTooHigh)
    {
        DAVUTrace::Add(kStream, kRtpRtcp, _id, "RTT too high");
        _backOffArmed = _backForPacketLoss != 0 ? 1 : _backOffArmed;
        // Halves the target, or goes to seven eighths of an estimate that is already below half:
        // target 800000 with estimate 320000 gives 280000.
        if (uEstimate != 0 && uEstimate < uTarget / 2)
        {
            return uEstimate - uEstimate / 8;
        }
        return uTarget / 2;
    }
    if (slope == kRttRisingSteeply)
    {
        DAVUTrace::Add(kStream, kRtpRtcp, _id, "High tilt RTT");
        _backOffArmed = _backForPacketLoss != 0 ? 1 : _backOffArmed;
        if (uEstimate != 0 && uEstimate < uTarget)
        {
            return uEstimate - uEstimate / 8;
        }
        // A sender well below its target would not feel a cut of the target, so the cut starts
        // from the actual rate.
        if (static_cast<float>(_actualBitrate) < 0.75f * static_cast<float>(uTarget))
        {
            return _actualBitrate - _actualBitrate / 8;
        }
        return uTarget - uTarget / 4;
    }
    // An estimate below both the actual rate and the target is adopted as it is, before loss is
    // considered.
    if (uEstimate != 0 && uEstimate < _actualBitrate && uEstimate < uTarget)
    {
        DAVUTrace::Add(kStream, kRtpRtcp, _id, "Use our BW estimate %d", static_cast<int32_t>(uEstimate));
        return uEstimate;
    }
    // Smoothed loss above about 25 percent cuts by one eighth, but only once an RTT problem has
    // armed it; loss alone does not. The lower of target and estimate is the base, or the actual
    // rate if the estimate gives no lower value.
    if (_smoothedLoss > 65 && _backOffArmed != 0)
    {
        uint32_t uReference = uTarget;
        if (uEstimate != 0 && uEstimate < uTarget)
        {
            DAVUTrace::Add(kStream, kRtpRtcp, _id, "Back due to packet loss: Use our BW estimate %d as reference",
                           static_cast<int32_t>(uEstimate));
            uReference = uEstimate;
        }
        else if (_actualBitrate < uTarget)
        {
            DAVUTrace::Add(kStream, kRtpRtcp, _id, "Back due to packet loss: Use our actual bitrate %d as reference",
                           static_cast<int32_t>(_actualBitrate));
            uReference = _actualBitrate;
        }
        else
        {
            DAVUTrace::Add(kStream, kRtpRtcp, _id, "Back due to packet loss: Use our bitrate %d as reference",
                           static_cast<int32_t>(uTarget));
        }
        return uReference - uReference / 8;
    }
    if (slope == kRttRising)
    {
        if (uEstimate != 0 && uEstimate < uTarget)
        {
            DAVUTrace::Add(kStream, kRtpRtcp, _id, "Back due to RTT inc: use our BW Estimate as reference");
            return uEstimate - uEstimate / 8;
        }
        DAVUTrace::Add(kStream, kRtpRtcp, _id, "Back due to RTT inc: use our bitrate as reference");
        return uTarget - uTarget / 8;
    }
    if (slope == kRttPossiblyRising)
    {
        return uTarget;
    }
    // Falling or stable RTT: by the loss level of the smoothed and this report's loss.
    const int32_t nLevel = _smoothedLoss > packetLoss ? _smoothedLoss : packetLoss;
    // A lower estimate that gets this far is not below the actual rate, as that case returned
    // earlier.
    const bool bLowerEstimate = uEstimate != 0 && uEstimate < uTarget;
    rbTail = false;
    // Loss bands in 1/256: up to 10 (about 4 percent) the rate may rise, and up to 26 (about 10
    // percent) it holds.
    if (nLevel <= 10)
    {
        rbIncrease = true;
        return 0;
    }
    if (nLevel <= 26)
    {
        return uTarget;
    }
    // Between 27 and 64 a cut needs both a lower estimate and armed back-off: one eighth up to 38,
    // one quarter above it.
    if (nLevel <= 64)
    {
        if (!bLowerEstimate || _backOffArmed == 0)
        {
            return uTarget;
        }
        DAVUTrace::Add(kStream, kRtpRtcp, _id, "Back due to packet loss: bitrate is higher than BW estimate");
        rbTail = true;
        return nLevel <= 38 ? uTarget - uTarget / 8 : uTarget - uTarget / 4;
    }
    if (_backOffArmed == 0)
    {
        return uTarget;
    }
    // With back-off armed the smoothed loss is at most 65 here, so a higher level comes from this
    // report alone.
    rbTail = true;
    if (bLowerEstimate)
    {
        DAVUTrace::Add(kStream, kRtpRtcp, _id, "Back due to packet loss: bitrate is higher than BW estimate");
        return uEstimate - uEstimate / 4;
    }
    DAVUTrace::Add(kStream, kRtpRtcp, _id, "Back due to packet loss: due to high packet loss");
    return uTarget - uTarget / 4;
}

// Steps up more carefully the closer the target is to the rates recorded by RecordMaxBitrate, and
// a little faster when the RTT falls. The result can still be below the target, because the remote
// estimate and the maximum are applied last.
uint32_t BandwidthManagement::Increase(DAVU_RTT_Slope slope)
{
    const uint32_t uTarget = _targetBitrate;
    const uint32_t uFirst = _maxBitrateSample[0];
    const uint32_t uSecond = _maxBitrateSample[1];
    const bool bFalling = slope == kRttFalling;
    uint32_t uCandidate = 0;
    if (uFirst == 0 && uSecond == 0)
    {
        uCandidate = Scaled(uTarget, bFalling ? 1.1f : 1.05f);
        // With no recorded rate to respect, an estimate well above the step allows a second one:
        // 1000000 becomes 1050000 and, with an estimate over 1312500, about 1102500.
        if (_remoteEstimate > Scaled(uCandidate, 1.25f))
        {
            uCandidate = Scaled(uCandidate, 1.05f);
        }
    }
    else
    {
        const uint32_t uReference = uFirst != 0 && uSecond != 0
                                        ? static_cast<uint32_t>((uint64_t{uFirst} + uSecond) / 2)
                                        : (uFirst != 0 ? uFirst : uSecond);
        const float fReference = static_cast<float>(uReference);
        const float fTarget = static_cast<float>(uTarget);
        // For a target of 400000 and a stable RTT, a reference of 900000 gives 5 percent, 600000
        // gives 3 percent, and 410000 gives 1 percent, as 420000 would already pass it.
        if (fReference > 2.0f * fTarget)
        {
            uCandidate = Scaled(uTarget, bFalling ? 1.1f : 1.05f);
        }
        else if (fTarget * 1.05f < fReference)
        {
            uCandidate = Scaled(uTarget, bFalling ? 1.05f : 1.03f);
        }
        else
        {
            uCandidate = Scaled(uTarget, bFalling ? 1.02f : 1.01f);
        }
    }
    if (uint64_t{uCandidate} > 2 * uint64_t{_actualBitrate})
    {
        // The stream does not use what it has: no step up.
        uCandidate = uTarget;
    }
    if (_remoteEstimate != 0 && uCandidate >= _remoteEstimate)
    {
        uCandidate = _remoteEstimate;
    }
    return uCandidate < _maxBitrate ? uCandidate : _maxBitrate;
}

// Raises a cut or held rate to the configured minimum and notes the rate at which the path seemed
// to reach its limit.
uint32_t BandwidthManagement::Tail(int32_t packetLoss, uint32_t newBitrate)
{
    // A rise followed by a cut means the last step was too high, so the rate before it is
    // recorded: from 400000 to 420000 and then down records 400000. A loss-free report while the
    // smoothed loss is still above 13 records as well.
    if ((_previousTargetBitrate < _targetBitrate && newBitrate < _targetBitrate) ||
        (packetLoss == 0 && _smoothedLoss > 13))
    {
        RecordMaxBitrate();
    }
    return newBitrate > _minBitrate ? newBitrate : _minBitrate;
}

// Alternates between the two slots, so the older sample is overwritten. A stored 0 reads as no
// sample in Increase and AvailableBandwidth.
void BandwidthManagement::RecordMaxBitrate()
{
    if (_maxBitrateSlot != 0)
    {
        _maxBitrateSample[0] = _previousTargetBitrate;
        DAVUTrace::Add(kStream, kRtpRtcp, _id, "Max bitrate1 %d", static_cast<int32_t>(_previousTargetBitrate));
        _maxBitrateSlot = 0;
    }
    else
    {
        _maxBitrateSample[1] = _previousTargetBitrate;
        DAVUTrace::Add(kStream, kRtpRtcp, _id, "Max bitrate2 %d", static_cast<int32_t>(_previousTargetBitrate));
        _maxBitrateSlot = 1;
    }
}

// Acts on the target only to lower it. An estimate at or above the target is still stored, where
// it limits Increase and guides BackOff, but the call returns -1 and leaves the outputs untouched.
int32_t BandwidthManagement::UpdateBandwidthEstimate(uint16_t bandWidthKbit, uint16_t& newBitrateKbit,
                                                     uint32_t& jitterMs, uint8_t& fractionLost, uint16_t& roundTripTime)
{
    DAVUCriticalSectionScoped lock(*_critsect);
    _remoteEstimate = bandWidthKbit * 1000u;
    if (_remoteEstimate >= _targetBitrate)
    {
        return -1;
    }
    jitterMs = _jitterMs;
    // These are the maxima of the window still open; reading them does not close it.
    roundTripTime = _windowMaxRTT;
    fractionLost = _windowMaxLoss;
    newBitrateKbit = bandWidthKbit;
    _previousTargetBitrate = _targetBitrate;
    _targetBitrate = _remoteEstimate;
    return 0;
}
