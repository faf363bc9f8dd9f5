// The video half of the RTP sender: a registry of video payload names, and one packetiser per
// codec that cuts an encoded frame into RTP packets and hands each to the sender core
// (RTPSender): H.264 after RFC 6184 (single NAL unit, STAP-A, FU-A, and STAP-A led by a PACSI
// unit for the scalable codec), H.263 after RFC 2190 (mode A at GOB starts) and RFC 4629,
// MPEG-4 (RFC 3016), VP7 and uncompressed frames. With generic FEC on, a frame's packets leave
// at its marker packet as RED, followed by their ULPFEC parity packets. LSVX frames leave layer by
// layer, each layer with LSVX FEC on as one block of media packets followed by its parity packets.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>

#include "voice_engine/platform/DAVUList.h"
#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/RTPVideoSenderInterface.h"
#include "voice_engine/rtp_rtcp/video/ForwardErrorCorrection.h"
#include "voice_engine/rtp_rtcp/video/RTPSenderLSVX.h"
#include "voice_engine/rtp_rtcp/video/VideoCodecInformation.h"

class RTPSender;

class RTPSenderVideo : public RTPVideoSenderInterface, public RTPSenderLSVX
{
public:
    static constexpr uint16_t kMaxPacket = 1500;
    static constexpr uint16_t kIntraRequestLength = 8;
    static constexpr uint8_t kIntraRequestPacketType = 192;

    RTPSenderVideo(int32_t id, RTPSender& rCore);
    ~RTPSenderVideo() override;

    // The codec a video payload name selects (case-insensitive); false for no video name.
    static bool VideoCodecTypeOfName(const char* payloadName, DAVURTPVideoCodecTypes& rType);
    // Payload name → codec type; a new registry entry, or -1 for a name sent by no packetiser.
    int32_t RegisterVideoPayload(const char* payloadName, int8_t payloadType,
                                 ModuleRTPUtility::Payload*& rpPayload) override;
    int32_t Init() override;
    void SetVideoCodecType(DAVURTPVideoCodecTypes type) override { _videoType = type; }
    DAVURTPVideoCodecTypes VideoCodecType() const override { return _videoType; }
    VideoCodecInformation* CodecInformationVideo() { return _codecInfo.get(); }

    // One encoded frame of the given codec type. 0 / -1.
    int32_t SendVideo(DAVURTPVideoCodecTypes videoType, DAVUFrameType frameType, int8_t payloadType,
                      uint32_t captureTimeStamp, const uint8_t* payloadData, uint32_t payloadSize,
                      const DAVURTPFragmentationHeader* fragmentation, VideoCodecInformation* codecInfo) override;

    // VP7: a key (3) or golden (5) frame request in the next packet; LSVX: layer 0's request,
    // LSVX-S: every layer's. -1 for the other codecs.
    int32_t SetKeyFrameRequest(DAVUFrameType type) override;
    using RTPSenderLSVX::SetKeyFrameRequest;
    // Straight to the network: not media, so never held or wrapped by generic FEC.
    int32_t SendRTPIntraRequest() override;
    uint16_t MaxPayloadLength() const override;
    // LSVX FEC counts only while generic FEC is off.
    bool UsingLSVX_FEC() const override;

    // An LSVX-S layer information packet: type 0 frame rate and layer count, type 1 per-layer
    // bitrates, frame rates and flags. 0 / -1.
    int32_t SendLSVXSLayerInformation(uint8_t type, uint8_t frameRate, uint8_t numberOfLayers, const uint16_t* bitrates,
                                      const uint8_t* frameRates, const uint8_t* flags) override;
    // A NACK list in a header-only version 3 packet of the LSVX or LSVX-S payload type. 0 / -1.
    int32_t SendLSVXNACK(uint16_t count, const uint16_t* sequenceNumbers) override;
    int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC) override;
    int32_t GenericFECStatus(bool& rEnable, uint8_t& rPayloadTypeRED, uint8_t& rPayloadTypeFEC) const override;
    int32_t SetFECCodeRate(uint8_t keyFrameCodeRate, uint8_t deltaFrameCodeRate) override;
    uint16_t FECPacketOverhead() const override;

    // 0 single NAL unit, 1 non-interleaved, 2 interleaved (every frame then fails).
    int32_t SetH264PacketizationMode(int32_t mode) override;
    // true stops sequence and picture parameter sets from being sent.
    int32_t SetH264SendModeNALU_PPS_SPS(bool dontSend) override;
    int32_t SetHighestSVCLayer(uint16_t, uint8_t) override { return 0; }

    // The LSVX settings, reached through the video sender's interface too.
    int32_t SetLSVXBandwidth(uint16_t kbps) override { return RTPSenderLSVX::SetLSVXBandwidth(kbps); }
    int32_t SetLSVXRenderRate(uint8_t framesPerSecond) override
    {
        return RTPSenderLSVX::SetLSVXRenderRate(framesPerSecond);
    }
    int32_t SetLSVXRenderSize(uint16_t width, uint16_t height) override
    {
        return RTPSenderLSVX::SetLSVXRenderSize(width, height);
    }
    int32_t SetLSVXCaptureSize(uint16_t width, uint16_t height) override
    {
        return RTPSenderLSVX::SetLSVXCaptureSize(width, height);
    }
    int32_t SetLSVXStatusFEC(bool on) override { return RTPSenderLSVX::SetLSVXStatusFEC(on); }
    int32_t LSVXStatusFEC(bool& rOn) const override { return RTPSenderLSVX::LSVXStatusFEC(rOn); }
    int32_t SetLSVXVersion(uint8_t version) override { return RTPSenderLSVX::SetLSVXVersion(version); }

    // Header and payload back to back in buffer; under generic FEC held until the frame's end.
    int32_t SendVideoPacket(uint8_t* buffer, uint16_t payloadLength, uint16_t rtpHeaderLength);

    // The PACSI NAL unit of one NAL unit written at rPos; its byte count (0: none written).
    static uint32_t AddH264PACSINALU(const DAVU_H264_PACSI_NALU& pacsi, const DAVU_H264_SVC_NALUHeader& svc,
                                     uint8_t* buffer, uint32_t& rPos);

    RTPSenderVideo(const RTPSenderVideo&) = delete;
    RTPSenderVideo& operator=(const RTPSenderVideo&) = delete;

private:
    struct SH264Cursor
    {
        const DAVUH264Info* info;
        uint16_t index;
        const uint8_t* data;
        int8_t payloadType;
        uint32_t timestamp;
        uint16_t headerLength;
    };

    int32_t SendGeneric(int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* data, uint32_t size);
    int32_t SendMPEG4(int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* data, uint32_t size);
    int32_t SendVP7(DAVUFrameType frameType, int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* data,
                    uint32_t size);

    int32_t SendH264(int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* data, uint32_t size,
                     VideoCodecInformation* codecInfo, bool bSvc);
    int32_t SendH264_SingleMode(SH264Cursor& c);
    int32_t SendH264_FU_A(SH264Cursor& c);
    int32_t SendH264_STAP_A(SH264Cursor& c, bool& rFuNeeded, bool bPacsi);
    // Moves the cursor past the current NAL unit and its start code.
    static void NextNALU(SH264Cursor& c);

    int32_t SendH263(int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* data, uint32_t size,
                     VideoCodecInformation* codecInfo);
    // One GOB entry that fits no packet, in RFC 2190 mode B packets cut at macroblock ends,
    // from rSent (the data byte after what went before) to the next entry's start.
    int32_t SendH263MBs(int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* data, uint32_t size,
                        uint8_t numOfGOB, const DAVUH263Info& info, const DAVUH263MBInfo& mbInfo, uint32_t& rSent);
    // Header length and RTP header in _packet, SBIT, carry byte, data and EBIT; then sent.
    int32_t SendH263Packet(const uint8_t* pHeader, uint16_t uHeaderLength, const uint8_t* data, uint32_t uFrom,
                           uint32_t uEnd, uint8_t uEbit, uint16_t uRtpHeader);
    int32_t SendH2631998(int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* data, uint32_t size,
                         VideoCodecInformation* codecInfo);
    // The caller's object when given, else the owned one of the wanted type, reset.
    VideoCodecInformation* CodecInfo(VideoCodecInformation* pGiven, int32_t iType);
    int32_t SendWithFEC(uint8_t* buffer, uint16_t payloadLength, uint16_t rtpHeaderLength);

    int32_t SendLSVX(DAVUFrameType frameType, int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* data,
                     uint32_t size, const DAVURTPFragmentationHeader* fragmentation, VideoCodecInformation* codecInfo);
    int32_t SendVersion2LSVX(DAVUFrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                             const uint8_t* data, uint32_t size);
    int32_t SendVersion3LSVX(DAVUFrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                             const uint8_t* data, uint32_t size, const DAVURTPFragmentationHeader* fragmentation,
                             VideoCodecInformation* codecInfo);
    int32_t SendVersion3LSVXAck(int8_t payloadType, uint32_t captureTimeStamp);
    // One layer's run of packets; the marker on its last when bMarker. With the layer's GOB start
    // codes (pStarts), packets end at them where one is within reach.
    int32_t SendVersion3LSVXLayer(uint8_t layer, bool keyFrame, int8_t payloadType, uint32_t captureTimeStamp,
                                  const uint8_t* data, uint32_t size, bool bMarker, const DAVULSVXInfo::Layer* pStarts);
    // The furthest GOB start code after uFrom within uRoom bytes (the first when bFirst); 0 for none.
    static uint32_t StartWithinReach(const DAVULSVXInfo::Layer& rStarts, uint32_t uFrom, uint32_t uRoom, bool bFirst);
    // One layer as an FEC block: media packets, then parity packets naming the final layer.
    int32_t SendVersion3LSVXLayerFEC(uint8_t layer, uint8_t finalLayer, bool keyFrame, int8_t payloadType,
                                     uint32_t captureTimeStamp, const uint8_t* data, uint32_t size);

    const int32_t _id;
    RTPSender& _core;
    std::atomic<DAVURTPVideoCodecTypes> _videoType;  // also read by key frame requests
    std::unique_ptr<VideoCodecInformation> _codecInfo;

    ForwardErrorCorrection _fec;
    bool _fecEnabled;
    uint8_t _payloadTypeRED;
    uint8_t _payloadTypeFEC;
    uint8_t _codeRateKey;
    uint8_t _codeRateDelta;
    uint8_t _fecProtectionFactor;
    DAVUList _mediaPacketListFec;  // ForwardErrorCorrection::Packet* of the frame so far
    DAVUList _rtpPacketListFec;    // header length of each, in the same order

    uint8_t _h263CarryByte;
    uint8_t _h263CarryEndBits;

    uint32_t _vp7KeyFrameCount;
    std::atomic<bool> _vp7KeyFrameRequest;  // set by the receive path's key frame requests
    std::atomic<bool> _vp7GoldenFrameRequest;

    int32_t _h264Mode;
    bool _h264SendPPS_SPS;

    uint8_t _payloadTypeLSVX;
    uint8_t _payloadTypeLSVXS;

    // Per frame, passed to the sender core's burst limit.
    uint32_t _frameBytes;
    uint32_t _framePackets;
    uint8_t _packet[kMaxPacket];
};
