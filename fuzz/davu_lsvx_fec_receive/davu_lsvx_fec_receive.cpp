// LSVX version 2 and 3 packets as a receiver takes them from the network: the input is a run of
// datagrams, each a 2-byte big-endian length and the bytes. Each that parses as RTP and as an
// LSVX payload with an FEC field goes to the receive-side FEC; a marker bit asks for processing, a
// new timestamp forces it. Media counts up to 255, odd lengths, counter jumps and long sequence
// gaps must neither touch memory outside the work buffers nor grow what is held.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "support/FuzzRtpDatagrams.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/video/LSVXReceiverFEC.h"
#include "voice_engine/rtp_rtcp/video/RTPPayloadParser.h"

uint32_t g_uSink = 0;

namespace
{
class CSinkReceiver : public LSVXReceiverFEC
{
public:
    int32_t CallbackOfReceivedPayloadData(const uint8_t* payload, uint16_t length, const DAVURTPHeader& header) override
    {
        if (length > sizeof(Received_FEC_LSVX::data))
        {
            __builtin_trap();
        }
        uint32_t uSum = header.sequenceNumber;
        for (uint16_t u = 0; u < length; ++u)
        {
            uSum += payload[u];
        }
        g_uSink += uSum;
        return 0;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    CSinkReceiver receiver;
    Received_FEC_LSVX record;
    uint32_t uLastTimestamp = 0;
    test_support::ForEachRtpDatagram(puData, uSize, [&](DAVURTPHeader& rHeader, uint8_t* puPacket, uint16_t uPayload) {
        ModuleRTPUtility::RTPPayloadParser parser(ModuleRTPUtility::kLSVX, puPacket + rHeader.headerLength, uPayload);
        ModuleRTPUtility::RTPPayload parsed;
        if (!parser.Parse(parsed) || parsed.info.LSVX.fecProtected == 0)
        {
            return;
        }
        if (rHeader.timestamp != uLastTimestamp)
        {
            receiver.ProcessReceivedLSVX_FEC(true);
            uLastTimestamp = rHeader.timestamp;
        }
        memset(&record, 0, sizeof(record));
        if (!record.Fill(rHeader, parsed.info.LSVX))
        {
            __builtin_trap();  // a payload within a datagram always fits
        }
        receiver.AddReceivedLSVX_FEC(record);
        if (receiver.HeldPackets() > LSVXReceiverFEC::kPoolSize)
        {
            __builtin_trap();
        }
        if (rHeader.markerBit != 0)
        {
            receiver.ProcessReceivedLSVX_FEC(false);
        }
    });
    receiver.ProcessReceivedLSVX_FEC(true);
    return 0;
}
