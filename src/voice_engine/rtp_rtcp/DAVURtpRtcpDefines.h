// The values, records and callback interfaces that cross the RTP/RTCP module's interface. Times
// and counts are 32-bit wherever the module's arithmetic wraps modulo 2^32, and a payload type is a
// signed 8-bit value in which -1 means "none".
#pragma once

#include <stdint.h>

enum DAVUFrameType
{
    kFrameEmpty = 0,  // no payload: the audio sender only advances its state
    kAudioFrameSpeech = 1,
    kAudioFrameCN = 2,
    kVideoFrameKey = 3,
    kVideoFrameDelta = 4,
    kVideoFrameGolden = 5,
    kVideoFrameAltRef = 6,
};

enum DAVURTCPMethod
{
    kRtcpOff = 0,
    kRtcpCompound = 1,     // every RTCP packet starts with a sender or receiver report
    kRtcpNonCompound = 2,  // a report only when the report flag is asked for
};

enum DAVUNACKMethod
{
    kNackOff = 0,
    kNackLSVX = 1,
    kNackRtcp = 2,
};

enum DAVUKeyFrameRequestMethod
{
    kKeyFrameReqFirRtp = 0,
    kKeyFrameReqRtpIntra = 1,
    kKeyFrameReqPliRtcp = 2,
    kKeyFrameReqFirRtcp = 3,
};

// RFC 6184 packetization modes; interleaved is refused by the video sender.
enum DAVUH264PacketizationMode
{
    kH264SingleMode = 0,
    kH264NonInterleavedMode = 1,
    kH264InterleavedMode = 2,
};

enum DAVUPacketType
{
    kPacketRtp = 0,
    kPacketKeepAlive = 1,
};

enum DAVURTPAliveType
{
    kRtpDead = 0,
    kRtpNoRtp = 1,
    kRtpAlive = 2,
};

// The codec a video payload type selects.
enum DAVURTPVideoCodecTypes
{
    kRtpNoVideo = 0,  // also I420, sent as is
    kRtpH263Video = 1,
    kRtpH2631998Video = 2,
    kRtpH264Video = 3,
    kRtpVp7Video = 4,
    kRtpMpeg4Video = 5,
    kRtpLSVXVideo = 6,
    kRtpLSVXScalableVideo = 8,
    kRtpH264SVCVideo = 9,
    kRtpFecVideo = 10,
};

// The packets of one RTCP compound packet, asked for or received.
enum DAVURTCPPacketType : uint32_t
{
    RTCP_FLAG_REPORT = 0x0001,  // SR or RR according to the sending state
    RTCP_FLAG_SR = 0x0002,
    RTCP_FLAG_RR = 0x0004,
    RTCP_FLAG_BYE = 0x0008,
    RTCP_FLAG_PLI = 0x0010,
    RTCP_FLAG_NACK = 0x0020,
    RTCP_FLAG_FIR = 0x0040,
    RTCP_FLAG_TMMBR = 0x0080,
    RTCP_FLAG_TMMBN = 0x0100,
    RTCP_FLAG_SR_REQUEST = 0x0200,
    RTCP_FLAG_XR_VOIP_METRIC = 0x0400,
    RTCP_FLAG_APP = 0x0800,
    RTCP_FLAG_TFRC = 0x1000,
};

constexpr int kRtpCsrcSize = 15;

struct DAVUAudioHeader
{
    uint8_t numEnergy;                  // equals the CSRC count
    uint8_t arrOfEnergy[kRtpCsrcSize];  // one level per contributing source, CSRC order
    uint8_t isCNG;                      // the payload type is a registered comfort-noise type
    uint8_t channel;                    // 1-based
};

// The codec a received video payload was read as.
enum DAVUVideoHeaderCodec
{
    kVideoHeaderNone = 0,  // MPEG-4 and I420 carry no codec fields
    kVideoHeaderH263 = 1,
    kVideoHeaderH264 = 2,
    kVideoHeaderLSVX = 3,
    kVideoHeaderVP7 = 4,
};

struct DAVUVideoHeader
{
    DAVUFrameType frameType;
    uint16_t width;  // from a picture header or an LSVX key frame's capture size; else 0
    uint16_t height;
    uint8_t isFirstPacket;  // the packet begins a frame
    DAVUVideoHeaderCodec codec;
    // H.263: [0] starts at a picture, GOB or slice boundary, [1] the first byte had ignored
    // start bits. H.264: [0] and [2] the unit begins a NAL unit, [1] a later unit of a STAP-A,
    // [3] the unit ends a NAL unit. VP7: [0] the key-frame counter. LSVX version 3: [0] first
    // and [1] last packet of the layer's frame, [2] independent layer, [3] the layer.
    uint8_t codecBytes[4];
    uint8_t packetCounter;  // LSVX version 3
};

union DAVUTypeHeader
{
    DAVUAudioHeader Audio;
    DAVUVideoHeader Video;
};

// One received RTP header; cleared to zero before it is parsed.
struct DAVURTPHeader
{
    uint8_t markerBit;
    uint8_t payloadType;
    uint16_t sequenceNumber;
    uint32_t timestamp;
    uint32_t ssrc;
    uint8_t numCSRCs;
    uint32_t arrOfCSRCs[kRtpCsrcSize];
    uint8_t paddingLength;  // the last byte when the padding bit is set, unchecked here
    uint16_t headerLength;  // where the payload begins
    DAVUTypeHeader type;
};

// The reception report about one source.
struct DAVURTCPReportBlock
{
    uint8_t fractionLost;
    uint32_t cumulativeLost;
    uint32_t extendedHighSeqNum;
    uint32_t jitter;
    uint32_t lastSR;
    uint32_t delaySinceLastSR;  // 1/65536 s
};

// The sender information of the last sender report received.
struct DAVURTCPSenderInfo
{
    uint32_t NTPseconds;
    uint32_t NTPfraction;
    uint32_t RTPtimeStamp;
    uint32_t sendPacketCount;
    uint32_t sendOctetCount;
};

// An RFC 3611 VoIP metrics block without its SSRC, fields in wire order.
struct DAVURTCPVoIPMetric
{
    uint8_t lossRate;
    uint8_t discardRate;
    uint8_t burstDensity;
    uint8_t gapDensity;
    uint16_t burstDuration;
    uint16_t gapDuration;
    uint16_t roundTripDelay;
    uint16_t endSystemDelay;
    uint8_t signalLevel;
    uint8_t noiseLevel;
    uint8_t RERL;
    uint8_t Gmin;
    uint8_t Rfactor;
    uint8_t extRfactor;
    uint8_t MOSLQ;
    uint8_t MOSCQ;
    uint8_t RXconfig;
    uint16_t JBnominal;
    uint16_t JBmax;
    uint16_t JBabsMax;
};

// How one encoded frame splits into parts; the arrays belong to the caller and hold
// fragmentationVectorSize entries. A null record stands for one fragment covering the payload.
struct DAVURTPFragmentationHeader
{
    uint16_t fragmentationVectorSize;
    const uint32_t* fragmentationOffset;
    const uint32_t* fragmentationLength;
};

class TMMBRSet;
class VideoCodecInformation;

// The channel's sink of received payloads.
class DAVURtpData
{
public:
    virtual int32_t OnReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                          const DAVURTPHeader* rtpHeader) = 0;

protected:
    virtual ~DAVURtpData() {}
};

// What the RTP receive side tells the channel.
class DAVURtpFeedback
{
public:
    virtual int32_t OnInitializeDecoder(int32_t id, int8_t payloadType, const char* payloadName, uint32_t frequency,
                                        uint8_t channels, uint32_t rate) = 0;
    virtual void OnPacketTimeout(int32_t id) = 0;
    virtual void OnReceivedPacket(int32_t id, DAVUPacketType packetType) = 0;
    virtual void OnPeriodicDeadOrAlive(int32_t id, DAVURTPAliveType alive) = 0;
    virtual void OnIncomingSSRCChanged(int32_t id, uint32_t ssrc) = 0;
    virtual void OnIncomingCSRCChanged(int32_t id, uint32_t csrc, bool added) = 0;

protected:
    virtual ~DAVURtpFeedback() {}
};

// What the RTCP side tells the channel.
class DAVURtcpFeedback
{
public:
    virtual void OnLipSyncUpdate(int32_t id, int32_t audioVideoOffsetMs) = 0;
    virtual void OnPacketLossStatisticsUpdate(int32_t id, uint8_t fractionLost, uint16_t roundTripTime) = 0;
    virtual void OnBandwidthEstimateUpdate(int32_t id, uint32_t bandwidthKbit) = 0;
    virtual void OnApplicationDataReceived(int32_t id, uint8_t subType, uint32_t name, uint16_t length,
                                           const uint8_t* data) = 0;
    // block: the same values as the 28 bytes of the block in wire order.
    virtual void OnXRVoIPMetricReceived(int32_t id, const DAVURTCPVoIPMetric* metric, const char* block) = 0;
    virtual void OnRateControlUpdate(int32_t id, uint32_t rate, uint32_t value1, uint32_t value2) = 0;
    virtual void OnRTCPPacketTimeout(int32_t id) = 0;
    virtual void OnSendReportReceived(int32_t id) = 0;
    virtual void OnReceiveReportReceived(int32_t id) = 0;

protected:
    virtual ~DAVURtcpFeedback() {}
};

// Telephone events, for the engine: received ones and the ones the sender starts.
class DAVURtpAudioFeedback
{
public:
    virtual void OnReceivedTelephoneEvent(int32_t id, uint8_t event, bool endOfEvent) = 0;
    // The sender starts an out-of-band event that the engine may play locally; its result is
    // ignored.
    virtual void OnPlayTelephoneEvent(int32_t id, uint8_t event, uint16_t lengthMs, uint8_t volume) = 0;

protected:
    virtual ~DAVURtpAudioFeedback() {}
};

// The video callbacks; the voice engine registers none.
class DAVURtpVideoFeedback
{
public:
    virtual void OnIntraFrameRequest(int32_t id, uint8_t message) = 0;
    // The bandwidth manager's values, passed through unchanged.
    virtual void OnBandwidthManagementUpdate(int32_t id, uint16_t bitrateKbit, uint8_t fractionLost,
                                             uint16_t roundTripTimeMs, uint32_t value1, uint16_t value2) = 0;
    // type 0: frame rate and layer count, null arrays; type 1: per-layer arrays of layerCount.
    virtual void OnLSVXLayerInformation(int32_t id, uint8_t type, uint8_t frameRate, uint8_t layerCount,
                                        const uint16_t* bitrates, const uint8_t* frameRates, const uint8_t* flags) = 0;
    virtual void OnRemoteRenderSize(int32_t id, uint16_t width, uint16_t height, uint8_t frameRate) = 0;

protected:
    virtual ~DAVURtpVideoFeedback() {}
};
