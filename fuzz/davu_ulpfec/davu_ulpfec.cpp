// RED packets carrying media and ULPFEC parity, as a receiver takes them from the network: the
// input is a run of datagrams, each a 2-byte big-endian length and the bytes. Each datagram that
// parses as RTP goes to AddReceivedFECPacket; a marker bit or a new timestamp asks for a frame.
// Unwrapping, decoding and rebuilding read and write only within their packets, and every packet
// delivered lies within its buffer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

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
    size_t uPos = 0;
    while (uPos + 2 <= uSize)
    {
        const size_t uLength = static_cast<size_t>(puData[uPos] << 8 | puData[uPos + 1]);
        uPos += 2;
        if (uLength > uSize - uPos || uLength > 1500)
        {
            break;
        }
        // A copy of exactly the datagram, so that a read past it is seen.
        uint8_t* puPacket = new uint8_t[uLength == 0 ? 1 : uLength];
        memcpy(puPacket, puData + uPos, uLength);
        uPos += uLength;
        DAVURTPHeader header;
        memset(&header, 0, sizeof(header));
        uint32_t u1 = 0;
        uint32_t u2 = 0;
        if (ModuleRTPUtility::RTPHeaderParser(puPacket, static_cast<uint32_t>(uLength)).Parse(header, u1, u2) &&
            header.headerLength + header.paddingLength < uLength)
        {
            if (header.timestamp != uLastTimestamp)
            {
                receiver.ProcessReceivedFEC(true);
                uLastTimestamp = header.timestamp;
            }
            const uint16_t uPayload = static_cast<uint16_t>(uLength - header.headerLength - header.paddingLength);
            if (receiver.AddReceivedFECPacket(&header, puPacket, uPayload) == 0 && header.markerBit != 0)
            {
                receiver.ProcessReceivedFEC(false);
            }
        }
        delete[] puPacket;
    }
    receiver.ProcessReceivedFEC(true);
    return 0;
}
