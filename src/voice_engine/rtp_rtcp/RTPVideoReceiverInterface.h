// What the receiver core asks of its video half, which lives in the video package above it: the
// payload names it receives and the payloads of a video stream.
#pragma once

#include <stdint.h>

#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"

class RTPVideoReceiverInterface
{
public:
    virtual ~RTPVideoReceiverInterface() = default;
    // A new registry entry, or null for a name no video codec receives.
    virtual ModuleRTPUtility::Payload* RegisterReceiveVideoPayload(const char* payloadName, int8_t payloadType) = 0;
    virtual int32_t Init() = 0;
    virtual int32_t RegisterIncomingVideoCallback(DAVURtpVideoFeedback* incomingMessagesCallback) = 0;
    virtual int32_t SetCompleteKeyFrameCounter(uint8_t counter) = 0;
    // packet is the whole RTP packet. 0; -1 refused; -2 not decodable (the sender was asked for a
    // key frame).
    virtual int32_t ParseVideoCodecSpecific(DAVURTPHeader* rtpHeader, const uint8_t* payloadData,
                                            uint16_t payloadDataLength, DAVURTPVideoCodecTypes videoType, bool isRED,
                                            const uint8_t* incomingRtpPacket) = 0;
};
