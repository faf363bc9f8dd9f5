// The codec payload header at the start of one received video RTP payload: H.263 (RFC 2190,
// RFC 4629), H.264 (RFC 6184, with the scalable NAL unit types), LSVX versions 2 and 3, MPEG-4
// (RFC 3016) and VP7. The parser copies nothing: every pointer in the record points into the
// caller's payload, and every field read lies within the payload length.
#pragma once

#include <stdint.h>

namespace ModuleRTPUtility
{
// Selects which codec's rules RTPPayloadParser applies. RTPReceiverVideo parses both plain and
// scalable H.264 streams with kH264.
enum VideoCodecs
{
    kH263 = 1,
    kH2631998 = 2,
    kH264 = 3,
    kH264SVC = 4,
    kLSVX = 5,
    kLSVXS = 6,
    kMPEG4 = 7,
    kVP7 = 8,
};

// The receiver treats only kIFrame as a key frame; kNoFrame is reported as a delta frame, just
// like kPFrame.
enum FrameTypes
{
    kNoFrame = 0,
    kIFrame = 1,
    kPFrame = 2,
};

// How NAL units are laid out in one payload. RTPReceiverVideo delivers the first three modes and
// answers kH264Mtap with -1.
enum H264AggregationMode
{
    kH264SingleMode = 0,
    kH264StapA = 1,
    kH264FuA = 2,
    kH264Mtap = 3,
};

constexpr int kH264MaxUnits = 150;
constexpr int kLSVXMaxNack = 256;

// One H.263 payload. The data pointer still refers to the bytes as received, so the two flags and
// bit counts below tell the receiver what to change in its own copy.
struct RTPPayloadH263
{
    uint8_t pictureStartFound;
    // Nonzero when two zero bytes must be put in front of payloadData, which makes the delivered
    // data two bytes longer than payloadLength.
    uint8_t restoreTwoZeroBytes;
    uint8_t startsAtSyncPoint;
    uint16_t pictureWidth;
    uint16_t pictureHeight;
    // Low bits of the last byte to clear: 2 gives the mask 0xFC.
    uint8_t ignoredEndBits;
    // High bits of the first byte to clear: 3 gives the mask 0x1F.
    uint8_t ignoredStartBits;
    const uint8_t* payloadData;
    uint16_t payloadLength;
};

struct RTPPayloadH264
{
    int32_t aggregationMode;
    uint8_t nalUnitType;
    // Held as a bare value, not in its header position; the receiver shifts it left by 5 when it
    // rebuilds a NAL unit header.
    uint8_t nri;
    const uint8_t* unitStart[kH264MaxUnits];
    uint32_t unitLength[kH264MaxUnits];
    uint8_t unitType[kH264MaxUnits];
    uint16_t unitTimeOffset[kH264MaxUnits];
    // Number of entries to read in the parallel unit arrays above, where one index describes one
    // unit.
    int32_t unitCount;
    uint8_t beginsPicture;
    uint8_t beginsNALU;
    // When set, unitStart[0] begins at the FU header byte, which the receiver overwrites in a
    // copy. When clear, the unit is delivered as it stands.
    uint8_t fuStart;
    uint8_t fuEnd;
    uint8_t pacsiPresent;
    uint8_t svcIdr;
    uint8_t svcPriority;
    uint8_t svcNoInterLayerPred;
    uint8_t svcDependency;
    uint8_t svcQuality;
    uint8_t svcTemporal;
    uint8_t svcUseRefBase;
    uint8_t svcDiscardable;
    uint8_t pacsiX, pacsiY, pacsiT, pacsiA, pacsiP, pacsiC, pacsiS, pacsiE;
    uint8_t pacsiTl0PicIndex;
    uint16_t pacsiIdrPicId;
    uint16_t pacsiDonc;
    const uint8_t* pacsiUnitStart[kH264MaxUnits];
    uint32_t pacsiUnitLength[kH264MaxUnits];
    int32_t pacsiUnitCount;
};

struct RTPPayloadLSVX
{
    uint8_t version;
    uint8_t keyFrameRequest;
    uint8_t layer;
    uint8_t packetCounter;
    uint8_t independentLayer;
    uint8_t bandwidthPresent;
    uint16_t bandwidth;
    uint8_t captureSizePresent;
    uint16_t captureWidth8;
    uint16_t captureHeight8;
    // Width and height are to be used only when this is nonzero.
    uint8_t pictureSizeKnown;
    uint16_t width;
    uint16_t height;
    uint8_t renderSizePresent;
    uint16_t renderWidth;
    uint16_t renderHeight;
    uint8_t renderFrameRate;
    uint8_t firstPacket;
    uint8_t lastPacket;
    uint8_t layerInfoPresent;
    uint8_t layerFrameRate;
    uint8_t layerCountPresent;
    uint8_t numberOfLayers;
    uint8_t bitratesPresent;
    uint16_t layerBitrate[8];
    // Each of the three layer arrays has its own count, and they count as one table only if all
    // three are present and the counts agree.
    uint8_t bitrateCount;
    uint8_t frameRatesPresent;
    uint8_t layerFrameRates[8];
    uint8_t frameRateCount;
    uint8_t layerFlagsPresent;
    uint8_t layerFlags[8];
    uint8_t layerFlagCount;
    uint8_t nackPresent;
    uint16_t nackList[kLSVXMaxNack];
    uint16_t nackCount;
    uint8_t nackPresent2;
    uint8_t nackListMarker;
    uint8_t fecProtected;
    uint8_t isFecPacket;
    uint8_t fecMediaPackets;
    uint16_t fecMediaLength;
    const uint8_t* payloadData;
    // Wider than the 16-bit length the delivery callback takes, so it is checked against the
    // delivery limit before it is narrowed.
    int32_t payloadLength;
};

struct RTPPayloadMPEG4
{
    uint8_t beginsWithStartCode;
    const uint8_t* payloadData;
    uint16_t payloadLength;
};

struct RTPPayloadVP7
{
    uint8_t firstPacket;
    uint8_t goldenFrameRequest;
    uint8_t keyFrameRequest;
    // Index into the receiver's frame type table: 0 key, 1 golden, 2 delta, 3 alternate reference.
    uint8_t frameKind;
    uint8_t keyFrameCounter;
    const uint8_t* payloadData;
    uint16_t payloadLength;
};

// The records share storage, so only the one that belongs to the parsed codec may be read.
union RTPPayloadUnion
{
    RTPPayloadH263 H263;
    RTPPayloadH264 H264;
    RTPPayloadLSVX LSVX;
    RTPPayloadMPEG4 MPEG4;
    RTPPayloadVP7 VP7;
};

// Result of one parse. Its pointers stay usable only as long as the caller's payload buffer does.
struct RTPPayload
{
    // Stores the selector and clears that codec's record.
    void SetType(VideoCodecs videoType);

    int32_t codec;
    int32_t codedFrameType;
    RTPPayloadUnion info;
};

// LSVX bandwidth byte <-> kbit/s and 3-bit frame-rate code <-> frames per second.
uint16_t LSVXBandwidthFromByte(uint8_t uByte);
// A byte has 256 codes, so distinct kbit/s values can share one and a round trip need not return
// the number put in.
uint8_t LSVXBandwidthToByte(uint32_t uKbps);
uint8_t LSVXFrameRateFromCode(uint8_t uCode);
uint8_t LSVXFrameRateToCode(uint32_t uFps);

// Holds just a pointer, a length and the selector, so it is cheap enough to build as a temporary
// for each packet. The payload must outlive it and any record it fills.
class RTPPayloadParser
{
public:
    RTPPayloadParser(VideoCodecs videoType, const uint8_t* payloadData, uint16_t payloadDataLength);
    ~RTPPayloadParser() = default;

    // True when the header was understood; on false the record must not be used.
    bool Parse(RTPPayload& parsedPacket) const;

private:
    bool ParseH263(RTPPayload& parsedPacket) const;
    bool ParseH2631998(RTPPayload& parsedPacket) const;
    bool ParseH264(RTPPayload& parsedPacket) const;
    bool ParseH264Common(RTPPayload& parsedPacket, uint32_t& rPos) const;
    bool ParseH264PACSINALU(RTPPayload& parsedPacket, uint32_t& rPos, uint32_t uLength) const;
    bool ParseLSVX(RTPPayload& parsedPacket) const;
    bool ParseLSVXv2(RTPPayload& parsedPacket) const;
    bool ParseLSVXv3(RTPPayload& parsedPacket) const;
    bool ParseMPEG4(RTPPayload& parsedPacket) const;
    bool ParseVP7(RTPPayload& parsedPacket) const;

    const uint8_t* const _dataPtr;
    const uint16_t _dataLength;
    const VideoCodecs _videoType;
};
}  // namespace ModuleRTPUtility
