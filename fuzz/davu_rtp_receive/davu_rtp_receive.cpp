// The voice engine's RTP receive path on arbitrary datagrams: each input is a sequence of
// datagrams (a 2-byte big-endian length, then the bytes), each parsed as the module does and
// handed to an audio receiver with PCMU, stereo L16, DVI4 and 3-bit payloads, a frame-based
// stereo codec, comfort noise, telephone events and RED registered. Every payload handed to the
// channel lies within the datagram or the receiver's work area and is read whole.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "support/DavuReceiveStandIns.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/RTPReceiver.h"

namespace
{
class CReadingChannel : public DAVURtpData, public DAVURtpFeedback
{
public:
    int32_t OnReceivedPayloadData(const uint8_t* puData, uint16_t uSize, const DAVURTPHeader* pHeader) override
    {
        uint32_t uSum = pHeader->payloadType;
        for (uint16_t i = 0; i < uSize; ++i)
        {
            uSum += puData[i];
        }
        m_uSum += uSum;
        return (uSum & 0xFF) == 0x5A ? -1 : 0;
    }
    int32_t OnInitializeDecoder(int32_t, int8_t, const char* pszName, uint32_t, uint8_t, uint32_t) override
    {
        return strlen(pszName) < 32 && pszName[0] != 'X' ? 0 : -1;
    }
    void OnPacketTimeout(int32_t) override {}
    void OnReceivedPacket(int32_t, DAVUPacketType) override {}
    void OnPeriodicDeadOrAlive(int32_t, DAVURTPAliveType) override {}
    void OnIncomingSSRCChanged(int32_t, uint32_t) override {}
    void OnIncomingCSRCChanged(int32_t, uint32_t, bool) override {}

    uint32_t m_uSum = 0;
};

class CEvents : public DAVURtpAudioFeedback
{
public:
    void OnReceivedTelephoneEvent(int32_t, uint8_t uEvent, bool) override { m_uSum += uEvent; }
    void OnPlayTelephoneEvent(int32_t, uint8_t, uint16_t, uint8_t) override {}

    uint32_t m_uSum = 0;
};

struct SReceiver
{
    SReceiver() : receiver(1, true, module)
    {
        receiver.RegisterIncomingDataCallback(&channel);
        receiver.RegisterIncomingRTPCallback(&channel);
        receiver.RegisterIncomingAudioCallback(&events);
        receiver.RegisterReceivePayload("PCMU", 0, 8000, 1, 64000);
        receiver.RegisterReceivePayload("L16", 96, 16000, 2, 0);
        receiver.RegisterReceivePayload("DVI4", 97, 8000, 2, 0);
        receiver.RegisterReceivePayload("G726-24", 98, 8000, 3, 0);
        receiver.RegisterReceivePayload("G726-40", 99, 8000, 2, 0);
        receiver.RegisterReceivePayload("PCMA", 8, 8000, 2, 0);
        receiver.RegisterReceivePayload("X-FRAMES", 100, 8000, 4, 0);
        receiver.RegisterReceivePayload("CN", 13, 8000, 1, 0);
        receiver.RegisterReceivePayload("telephone-event", 101, 8000, 1, 0);
        receiver.RegisterReceivePayload("red", 127, 8000, 1, 0);
        receiver.SetPacketTimeout(1);
    }

    test_support::CRtpRtcpModuleDouble module;
    CReadingChannel channel;
    CEvents events;
    RTPReceiver receiver;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static SReceiver s_receiver;
    RTPReceiver& rReceiver = s_receiver.receiver;
    size_t uPos = 0;
    while (uSize - uPos >= 2)
    {
        const size_t uLength = static_cast<size_t>(puData[uPos] << 8 | puData[uPos + 1]);
        uPos += 2;
        const size_t uTake = uLength < uSize - uPos ? uLength : uSize - uPos;
        const uint8_t* puDatagram = puData + uPos;
        uPos += uTake;
        // The switches and the round-trip time follow the datagram's last byte.
        const uint8_t uLast = uTake > 0 ? puDatagram[uTake - 1] : 0;
        rReceiver.SetTelephoneEventStatus(uLast & 1, uLast & 2, uLast & 4);
        s_receiver.module.SetRtt(uLast & 8 ? uLast : 0);
        rReceiver.SetNACKStatus(uLast & 16 ? kNackRtcp : kNackOff);
        DAVURTPHeader stHeader;
        memset(&stHeader, 0, sizeof(stHeader));
        uint32_t uTfrc1 = 0;
        uint32_t uTfrc2 = 0;
        const ModuleRTPUtility::RTPHeaderParser parser(puDatagram, static_cast<uint32_t>(uTake));
        if (parser.RTCP() || !parser.Parse(stHeader, uTfrc1, uTfrc2))
        {
            continue;
        }
        rReceiver.IncomingRTPPacket(&stHeader, puDatagram, static_cast<int32_t>(uTake));
        if ((uLast & 0xE0) == 0xE0)
        {
            rReceiver.Statistics(nullptr, nullptr, nullptr, nullptr, nullptr, true);
            rReceiver.PacketTimeout();
            rReceiver.ProcessDeadOrAlive(true, ModuleRTPUtility::GetTimeInMS());
        }
    }
    return 0;
}
