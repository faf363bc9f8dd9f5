// The video half attached to one receiver core: the core hands it every payload of a video
// stream, and it asks the core for the previous packet's numbers, the payload registry, the
// retransmission check and the data sink. Detaches itself when destroyed.
#pragma once

#include <stdint.h>

#include "voice_engine/rtp_rtcp/video/RTPReceiverVideo.h"

class RTPReceiver;

class RTPReceiverVideoLink : public RTPReceiverVideo
{
public:
    RTPReceiverVideoLink(int32_t id, ModuleRtpRtcpPrivate& rModule, RTPReceiver& rCore);
    ~RTPReceiverVideoLink() override;

    int32_t CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                          const DAVURTPHeader* rtpHeader) override;
    uint32_t TimeStamp() const override;
    uint16_t SequenceNumber() const override;
    int32_t PayloadTypeToPayload(uint8_t payloadType, ModuleRTPUtility::Payload*& rpPayload) const override;
    bool RetransmitOfOldPacket(uint16_t sequenceNumber, uint32_t rtpTimeStamp) const override;

private:
    RTPReceiver& _core;
};
