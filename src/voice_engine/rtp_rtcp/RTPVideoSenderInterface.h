// What the sender core asks of its video half, which lives in the video package above it: the
// payload names it sends, the codec of the current payload type, the frames, the bytes its FEC
// adds to every packet, and the key frame requests that travel on the RTP path.
#pragma once

#include <stdint.h>

#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"

class RTPVideoSenderInterface
{
public:
    virtual ~RTPVideoSenderInterface() = default;
    virtual int32_t RegisterVideoPayload(const char* payloadName, int8_t payloadType,
                                         ModuleRTPUtility::Payload*& rpPayload) = 0;
    virtual int32_t Init() = 0;
    virtual void SetVideoCodecType(DAVURTPVideoCodecTypes type) = 0;
    virtual DAVURTPVideoCodecTypes VideoCodecType() const = 0;
    virtual uint16_t FECPacketOverhead() const = 0;
    virtual int32_t SendVideo(DAVURTPVideoCodecTypes videoType, DAVUFrameType frameType, int8_t payloadType,
                              uint32_t captureTimeStamp, const uint8_t* payloadData, uint32_t payloadSize,
                              const DAVURTPFragmentationHeader* fragmentation, VideoCodecInformation* codecInfo) = 0;

    // The video settings the module facade hands on.
    virtual int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC) = 0;
    virtual int32_t GenericFECStatus(bool& rEnable, uint8_t& rPayloadTypeRED, uint8_t& rPayloadTypeFEC) const = 0;
    virtual int32_t SetFECCodeRate(uint8_t keyFrameCodeRate, uint8_t deltaFrameCodeRate) = 0;
    virtual int32_t SetH264PacketizationMode(int32_t mode) = 0;
    virtual int32_t SetH264SendModeNALU_PPS_SPS(bool dontSend) = 0;
    virtual int32_t SetHighestSVCLayer(uint16_t highestLayer, uint8_t value) = 0;
    virtual int32_t SetLSVXRenderRate(uint8_t framesPerSecond) = 0;
    virtual int32_t SetLSVXRenderSize(uint16_t width, uint16_t height) = 0;
    virtual int32_t SetLSVXCaptureSize(uint16_t width, uint16_t height) = 0;
    virtual int32_t SetLSVXStatusFEC(bool on) = 0;
    virtual int32_t LSVXStatusFEC(bool& rOn) const = 0;
    virtual int32_t SetLSVXVersion(uint8_t version) = 0;
    virtual int32_t SetLSVXBandwidth(uint16_t kbps) = 0;
    virtual int32_t SendLSVXNACK(uint16_t count, const uint16_t* sequenceNumbers) = 0;
    virtual int32_t SendLSVXSLayerInformation(uint8_t type, uint8_t frameRate, uint8_t numberOfLayers,
                                              const uint16_t* bitrates, const uint8_t* frameRates,
                                              const uint8_t* flags) = 0;

    // A key frame asked of the far end in the payload header of the next frame sent (VP7, LSVX
    // and LSVX-S only; -1 for the other codecs). May run beside SendVideo on another thread.
    virtual int32_t SetKeyFrameRequest(DAVUFrameType frameType) = 0;
    // The 8-byte full intra request of RFC 2032 (RTCP packet type 192), sent on the RTP path with
    // the stream's SSRC. 0 / -1.
    virtual int32_t SendRTPIntraRequest() = 0;
};
