/*
 * Passes the video parser's questions and finished payloads straight on to one receiver core,
 * keeping no state beyond that reference and taking no lock of its own. The core must outlive this
 * object, because the destructor still calls it.
 */
#include "voice_engine/rtp_rtcp/video/RTPReceiverVideoLink.h"

#include "voice_engine/rtp_rtcp/RTPReceiver.h"

RTPReceiverVideoLink::RTPReceiverVideoLink(int32_t id, ModuleRtpRtcpPrivate& rModule, RTPReceiver& rCore)
    : RTPReceiverVideo(id, rModule), _core(rCore)
{
    _core.SetVideoReceiver(this);
}

RTPReceiverVideoLink::~RTPReceiverVideoLink()
{
    // Runs before the base destructor, so the core drops its pointer while the parser behind it is
    // still whole.
    _core.SetVideoReceiver(nullptr);
}

int32_t RTPReceiverVideoLink::CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                                            const DAVURTPHeader* rtpHeader)
{
    return _core.CallbackOfReceivedPayloadData(payloadData, payloadSize, rtpHeader);
}

uint32_t RTPReceiverVideoLink::TimeStamp() const
{
    return _core.TimeStamp();
}

uint16_t RTPReceiverVideoLink::SequenceNumber() const
{
    return _core.SequenceNumber();
}

int32_t RTPReceiverVideoLink::PayloadTypeToPayload(uint8_t payloadType, ModuleRTPUtility::Payload*& rpPayload) const
{
    return _core.PayloadTypeToPayload(payloadType, rpPayload);
}

bool RTPReceiverVideoLink::RetransmitOfOldPacket(uint16_t sequenceNumber, uint32_t rtpTimeStamp) const
{
    return _core.RetransmissionOfOldPacket(sequenceNumber, rtpTimeStamp);
}
