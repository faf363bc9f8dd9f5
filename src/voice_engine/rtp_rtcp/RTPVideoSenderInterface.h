// What the sender core asks of its video half, which lives in the video package above it: the
// payload names it sends, the codec of the current payload type, the frames, and the bytes its
// FEC adds to every packet.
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
};
