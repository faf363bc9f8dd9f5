/*
 * Passes each call of the send interface straight to the channel's RTP/RTCP module, arguments
 * unchanged, and returns the module's result as it is. Nothing is checked, cached or locked here,
 * so argument limits, error codes and thread rules are those of the module. The only state is the
 * reference to that module.
 */
#include "voice_engine/core/network/RtpModuleAudioSender.h"

#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

int32_t RtpModuleAudioSender::RegisterSendPayload(const char* payloadName, int8_t payloadType, uint32_t frequency,
                                                  uint8_t channels, uint32_t rate)
{
    return _module.RegisterSendPayload(payloadName, payloadType, frequency, channels, rate);
}

int32_t RtpModuleAudioSender::DeRegisterSendPayload(int8_t payloadType)
{
    return _module.DeRegisterSendPayload(payloadType);
}

int32_t RtpModuleAudioSender::SetAudioPacketSize(uint16_t packetSizeSamples)
{
    return _module.SetAudioPacketSize(packetSizeSamples);
}

int32_t RtpModuleAudioSender::SendOutgoingData(DAVUFrameType frameType, int8_t payloadType, uint32_t timeStamp,
                                               const uint8_t* payloadData, uint32_t payloadSize,
                                               const DAVURTPFragmentationHeader* fragmentation)
{
    // The payload and fragmentation go on as bare pointers with no copy made here, so both must
    // stay valid for the whole call.
    return _module.SendOutgoingData(frameType, payloadType, timeStamp, payloadData, payloadSize, fragmentation);
}

bool RtpModuleAudioSender::SendTelephoneEventActive(int8_t& telephoneEvent) const
{
    return _module.SendTelephoneEventActive(telephoneEvent);
}

uint32_t RtpModuleAudioSender::SSRC() const
{
    return _module.SSRC();
}

uint32_t RtpModuleAudioSender::RemoteSSRC() const
{
    return _module.RemoteSSRC();
}

int32_t RtpModuleAudioSender::SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength)
{
    return _module.SetCSRCs(arrOfCSRC, arrLength);
}

int32_t RtpModuleAudioSender::SetAudioEnergy(const uint8_t* arrOfEnergy, uint8_t arrLength)
{
    return _module.SetAudioEnergy(arrOfEnergy, arrLength);
}
