// The send face a transmitter drives, over a channel's real RTP/RTCP module. The module sits in a
// package below this one and cannot take the face itself, so the channel keeps one of these beside
// its module and hands it to the transmitter.
#pragma once

#include "voice_engine/core/network/DAVURtpAudioSender.h"

class DAVUModuleRtpRtcp;

class RtpModuleAudioSender : public DAVURtpAudioSender
{
public:
    // The module must outlive this sender.
    explicit RtpModuleAudioSender(DAVUModuleRtpRtcp& module) : _module(module) {}

    int32_t RegisterSendPayload(const char* payloadName, int8_t payloadType, uint32_t frequency, uint8_t channels,
                                uint32_t rate) override;
    int32_t DeRegisterSendPayload(int8_t payloadType) override;
    int32_t SetAudioPacketSize(uint16_t packetSizeSamples) override;
    int32_t SendOutgoingData(DAVUFrameType frameType, int8_t payloadType, uint32_t timeStamp,
                             const uint8_t* payloadData, uint32_t payloadSize,
                             const DAVURTPFragmentationHeader* fragmentation) override;
    bool SendTelephoneEventActive(int8_t& telephoneEvent) const override;
    uint32_t SSRC() const override;
    uint32_t RemoteSSRC() const override;
    int32_t SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength) override;
    int32_t SetAudioEnergy(const uint8_t* arrOfEnergy, uint8_t arrLength) override;

private:
    DAVUModuleRtpRtcp& _module;
};
