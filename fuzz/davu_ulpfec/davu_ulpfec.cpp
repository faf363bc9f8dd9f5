// RED packets carrying media and ULPFEC parity, as a receiver takes them from the network: the
// input is a run of datagrams, each a 2-byte big-endian length and the bytes. Each datagram that
// parses as RTP goes to AddReceivedFECPacket; a marker bit or a new timestamp asks for a frame.
// Unwrapping, decoding and rebuilding read and write only within their packets, and every packet
// delivered lies within its buffer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "support/FuzzRtpDatagrams.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/video/ReceiverFEC.h"

uint32_t g_uSink = 0;

namespace
{
class CSinkReceiver : public ReceiverFEC
{
public:
    CSinkReceiver() : ReceiverFEC(1) { SetPayloadTypeFEC(117); }

protected:
    int32_t ReceiveRecoveredPacketCallback(DAVURTPHeader* header, const uint8_t* payload, uint16_t length) override
    {
        if (length > ForwardErrorCorrection::kMaxPacketLength)
        {
            __builtin_trap();
        }
        uint32_t uSum = header->sequenceNumber;
        for (uint16_t u = 0; u < length; ++u)
        {
            uSum += payload[u];
        }
        g_uSink += uSum;
        return (uSum & 0x3F) == 0x3F ? -1 : 0;  // now and then a failing consumer
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    CSinkReceiver receiver;
    uint32_t uLastTimestamp = 0;
    test_support::ForEachRtpDatagram(puData, uSize, [&](DAVURTPHeader& rHeader, uint8_t* puPacket, uint16_t uPayload) {
        if (rHeader.timestamp != uLastTimestamp)
        {
            receiver.ProcessReceivedFEC(true);
            uLastTimestamp = rHeader.timestamp;
        }
        if (receiver.AddReceivedFECPacket(&rHeader, puPacket, uPayload) == 0 && rHeader.markerBit != 0)
        {
            receiver.ProcessReceivedFEC(false);
        }
    });
    receiver.ProcessReceivedFEC(true);
    return 0;
}
