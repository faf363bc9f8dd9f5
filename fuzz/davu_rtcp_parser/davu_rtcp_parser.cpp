// The voice engine's RTCP compound-packet parser on arbitrary datagrams, walked to the end with
// and without the report-first waiver: it reads only within the datagram, every element stays
// within its bounds, and the walk ends. What it yields is collected as the RTCP receiver does.
#include <stddef.h>
#include <stdint.h>

#include "voice_engine/rtp_rtcp/RTCPReceiverHelp.h"
#include "voice_engine/rtp_rtcp/RTCPUtility.h"

// Keeps the reads of the elements from being optimised away.
uint32_t g_uSink = 0;

namespace
{
void Walk(const uint8_t* puData, size_t uSize, bool bWaiver)
{
    using namespace RTCPUtility;
    RTCPParserV2 parser(puData, static_cast<uint32_t>(uSize), bWaiver);
    if (!parser.IsValid())
    {
        if (parser.Iterate() != RTCP_ELEM_END)
        {
            __builtin_trap();
        }
        return;
    }
    RTCPHelp::RTCPPacketInformation information;
    uint32_t uSum = 0;
    size_t uElements = 0;
    for (RTCPElementKind eKind = parser.Begin(); eKind != RTCP_ELEM_END; eKind = parser.Iterate())
    {
        // Every element takes at least 4 bytes of the datagram.
        if (++uElements > uSize / 4 + 1 || parser.LengthLeft() < 0 ||
            static_cast<size_t>(parser.LengthLeft()) > uSize || parser.PacketType() != eKind)
        {
            __builtin_trap();
        }
        const RTCPPacket& rPacket = parser.Packet();
        switch (eKind)
        {
        case RTCP_ELEM_SDES_CNAME:
            for (uint8_t i = 0; i < rPacket.CName.CNameLength; ++i)
            {
                const uint8_t c = static_cast<uint8_t>(rPacket.CName.CName[i]);
                if (c < 0x20 || c > 0x7B || c == '%' || c == '\\')
                {
                    __builtin_trap();
                }
            }
            break;
        case RTCP_ELEM_APP_ITEM:
            if (rPacket.APPItem.Size < 4 || rPacket.APPItem.Size > kAppItemSize)
            {
                __builtin_trap();
            }
            information.AddApplicationData(rPacket.APPItem.Data, rPacket.APPItem.Size);
            break;
        case RTCP_ELEM_NACK: information.ResetNACKPacketIdArray(); break;
        case RTCP_ELEM_NACK_ITEM: information.AddNACKPacket(rPacket.NACKItem.PacketID); break;
        case RTCP_ELEM_TMMBR_ITEM:
        case RTCP_ELEM_TMMBN_ITEM:
            if (rPacket.TMMBRItem.MeasuredOverhead > 0x1FF)
            {
                __builtin_trap();
            }
            uSum += rPacket.TMMBRItem.MaxTotalMediaBitRate;
            break;
        case RTCP_ELEM_REPORT_BLOCK:
            if (rPacket.ReportBlockItem.CumulativeNumOfPacketsLost > 0xFFFFFF)
            {
                __builtin_trap();
            }
            break;
        default: break;
        }
    }
    if (information.nackSequenceNumbersLength > RTCPHelp::RTCPPacketInformation::kMaxNackItems ||
        parser.Iterate() != RTCP_ELEM_END)
    {
        __builtin_trap();
    }
    for (uint16_t i = 0; i < information.applicationLength; ++i)
    {
        uSum += information.applicationData[i];
    }
    g_uSink += uSum;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    Walk(puData, uSize, true);
    Walk(puData, uSize, false);
    return 0;
}
