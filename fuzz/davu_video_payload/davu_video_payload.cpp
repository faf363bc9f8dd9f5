// One received video RTP payload: the first byte picks the codec selector (1-8, and now and then
// one outside), the rest is the payload, copied into a buffer of its exact size. Every pointer the
// parser records must lie within the payload, and every byte it points to is touched.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "voice_engine/rtp_rtcp/video/RTPPayloadParser.h"

uint32_t g_uSink = 0;

namespace
{
using namespace ModuleRTPUtility;

void Touch(const uint8_t* pStart, uint32_t uLength, const uint8_t* pBegin, size_t uSize)
{
    if (uLength == 0)
    {
        return;
    }
    if (pStart < pBegin || pStart + uLength > pBegin + uSize)
    {
        __builtin_trap();
    }
    g_uSink += pStart[0] + pStart[uLength - 1];
}

void Check(const RTPPayload& r, const uint8_t* p, size_t uSize)
{
    switch (r.codec)
    {
    case kH263:
    case kH2631998: Touch(r.info.H263.payloadData, r.info.H263.payloadLength, p, uSize); break;
    case kH264:
    case kH264SVC:
        for (int32_t i = 0; i < r.info.H264.unitCount; ++i)
        {
            Touch(r.info.H264.unitStart[i], r.info.H264.unitLength[i], p, uSize);
        }
        for (int32_t i = 0; i < r.info.H264.pacsiUnitCount; ++i)
        {
            Touch(r.info.H264.pacsiUnitStart[i], r.info.H264.pacsiUnitLength[i], p, uSize);
        }
        break;
    case kLSVX:
    case kLSVXS:
        if (r.info.LSVX.payloadLength < 0)
        {
            __builtin_trap();
        }
        Touch(r.info.LSVX.payloadData, static_cast<uint32_t>(r.info.LSVX.payloadLength), p, uSize);
        break;
    case kMPEG4: Touch(r.info.MPEG4.payloadData, r.info.MPEG4.payloadLength, p, uSize); break;
    case kVP7: Touch(r.info.VP7.payloadData, r.info.VP7.payloadLength, p, uSize); break;
    default: __builtin_trap();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    if (uSize < 1 || uSize > 1 + 0xFFFF)
    {
        return 0;
    }
    const int iSelector = puData[0] % 10;  // 0 and 9 are outside the range
    const size_t uLength = uSize - 1;
    std::unique_ptr<uint8_t[]> payload(new uint8_t[uLength == 0 ? 1 : uLength]);
    memcpy(payload.get(), puData + 1, uLength);
    RTPPayloadParser parser(static_cast<VideoCodecs>(iSelector), uLength == 0 ? nullptr : payload.get(),
                            static_cast<uint16_t>(uLength));
    std::unique_ptr<RTPPayload> parsed(new RTPPayload);
    if (parser.Parse(*parsed))
    {
        Check(*parsed, payload.get(), uLength);
    }
    return 0;
}
