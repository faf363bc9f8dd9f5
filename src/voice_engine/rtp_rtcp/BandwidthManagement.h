// The send bitrate of one RTP/RTCP module, decided from what the far end reports about the
// stream: a loss filter condenses the reports of at least 900 ms into one packet-weighted loss, a
// round-trip filter classifies the RTT trend, a smoothed loss level follows the losses, and Shape
// turns level and trend into a new target: small steps up toward the best rate seen before
// trouble, an eighth or a quarter down when loss or delay grows. Rates inside are bit/s, the
// interface speaks kbit/s. Every public operation runs under the object's lock; each decision
// step is traced at the STREAM level.
#pragma once

#include <stdint.h>

class DAVUCriticalSection;

class BandwidthManagement
{
public:
    enum DAVU_RTT_Slope
    {
        kRttFalling = 0,
        kRttStable = 1,
        kRttRising = 2,
        kRttRisingSteeply = 3,
        kRttPossiblyRising = 4,  // seen once, waiting for confirmation
    };

    explicit BandwidthManagement(int32_t id);
    ~BandwidthManagement();

    void ChangeUniqueId(int32_t id);

    // kbit/s; a maximum of 0 means none. 0.
    int32_t SetSendBitrate(uint16_t startBitrateKbit, uint16_t minBitrateKbit, uint16_t maxBitrateKbit);
    // The maximum in kbit/s, 65535 at most (also without a configured maximum); -1 before
    // SetSendBitrate.
    int32_t MaxConfiguredBitrate(uint16_t& rMaxBitrateKbit);
    int32_t AvailableBandwidth(uint16_t& rBandwidthKbit) const;
    void SetNack(bool enable);
    int32_t SetBackForPacketLossStatus(bool enable);
    void UpdateActualBitRate(uint32_t bitrate);
    // The current target, bit/s.
    uint32_t TargetBitrate() const;

    // One report block about the own stream. fractionLost and roundTripTime come back filtered.
    // 0 when a new target was decided (newBitrateKbit), else -1.
    int32_t UpdatePacketLoss(uint32_t lastReceivedExtendedHighSeqNum, uint32_t jitterMs, bool defaultModule,
                             bool relayReport, uint8_t& fractionLost, uint16_t& roundTripTime, uint16_t& newBitrateKbit,
                             uint16_t& remoteEstimateKbit);
    // The far end's estimate; 0 when it lowered the target, else -1.
    int32_t UpdateBandwidthEstimate(uint16_t bandWidthKbit, uint16_t& newBitrateKbit, uint32_t& jitterMs,
                                    uint8_t& fractionLost, uint16_t& roundTripTime);

    BandwidthManagement(const BandwidthManagement&) = delete;
    BandwidthManagement& operator=(const BandwidthManagement&) = delete;

private:
    static constexpr int kLossHistory = 5;
    static constexpr int kRttHistory = 10;

    // 0 with the window's loss and RTT, -1 while the window is shorter than 900 ms.
    int32_t Filter(uint8_t fractionLost, uint16_t roundTripTime, uint32_t lastReceivedExtendedHighSeqNum,
                   uint8_t& rFilteredLoss, uint16_t& rFilteredRTT);
    DAVU_RTT_Slope ProcessRTT(int32_t rtt);
    // The trend from the slope of the history, before the test for a falling RTT.
    DAVU_RTT_Slope ClassifyRTT(int32_t direction, int32_t x, float fDeviation, DAVU_RTT_Slope eBaseTrend,
                               bool& rbReturnNow);
    // The jitter in ms, at least 20: the RTT slope that counts as a trend.
    int64_t TrendThreshold() const;
    uint32_t Shape(int32_t packetLoss, int32_t rtt, DAVU_RTT_Slope slope);
    uint32_t Increase(DAVU_RTT_Slope slope);
    // Every decision but a step up; rbTail: the result goes through Tail, rbIncrease: Increase
    // decides instead.
    uint32_t BackOff(int32_t packetLoss, int32_t rtt, DAVU_RTT_Slope slope, bool& rbTail, bool& rbIncrease);
    uint32_t Tail(int32_t packetLoss, uint32_t newBitrate);
    void RecordMaxBitrate();

    int32_t _id;
    bool _nack;
    bool _relayFeedbackSeen;
    DAVUCriticalSection* _critsect;

    uint32_t _lastSeqNum;
    uint32_t _windowStartSeqNum;
    uint32_t _lastOutputTime;
    uint8_t _windowMaxLoss;
    uint16_t _windowMaxRTT;
    float _accumulatedLoss;

    uint32_t _jitterMs;
    uint32_t _actualBitrate;
    uint32_t _targetBitrate;
    uint32_t _previousTargetBitrate;
    uint32_t _minBitrate;
    uint32_t _maxBitrate;
    uint32_t _maxBitrateSample[2];
    uint8_t _maxBitrateSlot;  // 1: the first sample is written next

    uint8_t _backOffArmed;
    uint8_t _backForPacketLoss;

    int32_t _smoothedLoss;
    int32_t _reportCount;
    int32_t _lossHistory[kLossHistory];

    uint8_t _tentativeRise;
    int32_t _avgRTT;
    int32_t _minRTT;
    int32_t _varRTT;
    int32_t _lastRTT;
    int32_t _rttHistory[kRttHistory];
    int8_t _rttHistoryCount;

    uint32_t _remoteEstimate;
};
