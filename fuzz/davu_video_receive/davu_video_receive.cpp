// Received video RTP packets through the video receiver, as the receiver core hands them on: the
// input is a run of datagrams, each a 2-byte big-endian length and the bytes. The payload type
// picks the codec (96 H.264, 97 H.264 SVC, 34 H.263, 98 H.263-1998, 99 VP7, 100 MPEG-4, 101 I420,
// 102 LSVX, 103 LSVX-S, 116 RED with 117 its ULPFEC; any other type by its low bits). LSVX FEC
// fields with media counts up to 255, odd lengths, counter jumps and long sequence gaps, RED
// blocks and H.264/H.263 payloads must neither touch memory outside their buffers nor hand on a
// unit longer than a packet.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "support/DavuReceiveStandIns.h"
#include "support/FuzzRtpDatagrams.h"
#include "voice_engine/rtp_rtcp/video/RTPReceiverVideo.h"

uint32_t g_uSink = 0;

namespace
{
constexpr uint8_t kRedPt = 116;
constexpr uint8_t kFecPt = 117;

DAVURTPVideoCodecTypes CodecOf(uint8_t uPt)
{
    static constexpr DAVURTPVideoCodecTypes kByLowBits[] = {
        kRtpH264Video,  kRtpH264SVCVideo, kRtpH263Video, kRtpH2631998Video,     kRtpVp7Video,
        kRtpMpeg4Video, kRtpNoVideo,      kRtpLSVXVideo, kRtpLSVXScalableVideo, kRtpH264Video,
    };
    switch (uPt)
    {
    case 34: return kRtpH263Video;
    case 96: return kRtpH264Video;
    case 97: return kRtpH264SVCVideo;
    case 98: return kRtpH2631998Video;
    case 99: return kRtpVp7Video;
    case 100: return kRtpMpeg4Video;
    case 101: return kRtpNoVideo;
    case 102: return kRtpLSVXVideo;
    case 103: return kRtpLSVXScalableVideo;
    default: return kByLowBits[uPt % 10];
    }
}

// Answers the in-band feedback the receiver passes on, reading what it points to.
class CModule : public test_support::CRtpRtcpModuleDouble
{
public:
    uint32_t RemoteSSRC() const override { return 0; }
    void OnReceivedNACK(uint16_t count, const uint16_t* list) override
    {
        if (count > ModuleRTPUtility::kLSVXMaxNack)
        {
            __builtin_trap();
        }
        for (uint16_t u = 0; u < count; ++u)
        {
            g_uSink += list[u];
        }
    }
};

class CReceiver : public RTPReceiverVideo
{
public:
    explicit CReceiver(ModuleRtpRtcpPrivate& rModule) : RTPReceiverVideo(1, rModule)
    {
        for (uint32_t u = 0; u < 128; ++u)
        {
            m_payloads[u] = {};
            m_payloads[u].audio = false;
            m_payloads[u].typeSpecific.Video.videoCodecType = CodecOf(static_cast<uint8_t>(u));
        }
        delete RegisterReceiveVideoPayload("ULPFEC", kFecPt);
    }
    int32_t CallbackOfReceivedPayloadData(const uint8_t* pu, uint16_t uSize, const DAVURTPHeader* pHeader) override
    {
        if (uSize > 1500 || pHeader == nullptr)
        {
            __builtin_trap();
        }
        for (uint16_t u = 0; u < uSize; ++u)
        {
            g_uSink += pu[u];
        }
        return 0;
    }
    uint32_t TimeStamp() const override { return m_uTimestamp; }
    uint16_t SequenceNumber() const override { return m_uSequence; }
    int32_t PayloadTypeToPayload(uint8_t uPt, ModuleRTPUtility::Payload*& rp) const override
    {
        if (uPt >= 128)
        {
            return -1;
        }
        rp = const_cast<ModuleRTPUtility::Payload*>(&m_payloads[uPt]);
        return 0;
    }
    bool RetransmitOfOldPacket(uint16_t uSequence, uint32_t) const override
    {
        return static_cast<uint16_t>(m_uSequence - uSequence) < 0x8000 && uSequence != m_uSequence;
    }

    uint32_t m_uTimestamp = 0;
    uint16_t m_uSequence = 0;

private:
    ModuleRTPUtility::Payload m_payloads[128];
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    CModule module;
    CReceiver receiver(module);
    test_support::ForEachRtpDatagram(puData, uSize, [&](DAVURTPHeader& rHeader, uint8_t* puPacket, uint16_t uPayload) {
        const bool bRed = rHeader.payloadType == kRedPt;
        receiver.ParseVideoCodecSpecific(&rHeader, puPacket + rHeader.headerLength, uPayload,
                                         CodecOf(rHeader.payloadType), bRed, puPacket);
        receiver.m_uTimestamp = rHeader.timestamp;
        receiver.m_uSequence = rHeader.sequenceNumber;
    });
    return 0;
}
