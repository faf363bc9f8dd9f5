// What a channel's transmitter asks of the channel's RTP/RTCP module on the send side: its payload
// registrations, the packet size, the payloads and whether an out-of-band telephone event is on
// its way. The channel hands the transmitter its module through this face (RtpModuleAudioSender).
#pragma once

#include <stdint.h>

#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"

class DAVURtpAudioSender
{
public:
    virtual ~DAVURtpAudioSender() {}

    // 0, or -1 for a type reserved or taken by another name or frequency.
    virtual int32_t RegisterSendPayload(const char* payloadName, int8_t payloadType, uint32_t frequency,
                                        uint8_t channels, uint32_t rate) = 0;
    virtual int32_t DeRegisterSendPayload(int8_t payloadType) = 0;
    // In RTP timestamp units.
    virtual int32_t SetAudioPacketSize(uint16_t packetSizeSamples) = 0;
    // Frame type kFrameEmpty with no data only lets due telephone-event packets go out.
    virtual int32_t SendOutgoingData(DAVUFrameType frameType, int8_t payloadType, uint32_t timeStamp,
                                     const uint8_t* payloadData, uint32_t payloadSize,
                                     const DAVURTPFragmentationHeader* fragmentation) = 0;
    // True while an out-of-band event is sent and 100 ms after it, with its number; else -1.
    virtual bool SendTelephoneEventActive(int8_t& telephoneEvent) const = 0;
    // For conference packets: the module's own and its peer's SSRC (0 unknown), and the
    // contributing sources and their audio levels its packets carry from now on.
    virtual uint32_t SSRC() const { return 0; }
    virtual uint32_t RemoteSSRC() const { return 0; }
    virtual int32_t SetCSRCs(const uint32_t*, uint8_t) { return -1; }
    virtual int32_t SetAudioEnergy(const uint8_t*, uint8_t) { return -1; }
};

// Plays a tone to the local user while it is sent in band (the playout mixer).
class DAVULocalDtmfPlayer
{
public:
    virtual ~DAVULocalDtmfPlayer() {}
    virtual int MixerPlayDTMF(int event, int lengthMs, int attenuationDb) = 0;
};
