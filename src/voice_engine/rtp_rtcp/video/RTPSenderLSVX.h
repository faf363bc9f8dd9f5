// The LSVX state of the video sender: layered H.263 pictures sent as runs of packets per layer,
// each with a small version 2 or 3 header that also carries the receiver's feedback (key-frame
// requests, bandwidth, capture and render sizes, NACK lists) and, with LSVX FEC on, the packet
// erasure code's block fields. Builds the headers; the video sender sends the packets.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>

#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"

class RTPSenderLSVX
{
public:
    static constexpr uint8_t kLayers = 4;
    static constexpr uint8_t kMaxParityPackets = 32;
    static constexpr uint16_t kParityStride = 1500;
    static constexpr uint32_t kParityBufferSize = kMaxParityPackets * kParityStride;
    static constexpr uint16_t kNackListSize = 256;

    explicit RTPSenderLSVX(int32_t id);
    virtual uint16_t MaxPayloadLength() const = 0;
    virtual ~RTPSenderLSVX();

    // 0; -1 above 3, leaving the version as it was.
    int32_t SetLSVXVersion(uint8_t version);
    uint8_t Version() const { return _version; }
    // Layer 0's request is always set; layers 1-3 take the argument.
    int32_t SetKeyFrameRequest(bool allLayers);
    bool KeyFrameRequest(uint8_t layer) const { return layer < kLayers && _keyFrameRequest[layer]; }
    int32_t SetLSVXIndependentLayer(uint8_t layer, bool independent);
    bool LSVXIndependentLayer(uint8_t layer) const { return layer < kLayers && _independentLayer[layer]; }
    int32_t SetLSVXBandwidth(uint16_t kbps);
    int32_t SetLSVXRenderRate(uint8_t framesPerSecond);
    int32_t SetLSVXRenderSize(uint16_t width, uint16_t height);
    int32_t SetLSVXCaptureSize(uint16_t width, uint16_t height);

    uint16_t LSVXHeaderLengthVersion2(bool firstPacket, bool keyFrame) const;
    uint16_t LSVXHeaderLengthVersion3(bool firstPacket, bool keyFrame, bool fec) const;
    // Both write at buffer + pos and return the header's length; the pending NACK list goes out
    // with the header (and is cleared), version 3 also clears the layer's key-frame request.
    uint16_t BuildVersion2LSVXHeader(uint8_t* buffer, bool firstPacket, bool keyFrame, uint8_t layer, uint16_t pos);
    uint16_t BuildVersion3LSVXHeader(uint8_t* buffer, uint16_t pos, uint8_t layer, bool keyFrame, bool firstPacket,
                                     bool lastPacket, bool fec, bool keepCounter);

    // First and final non-empty fragment among the first four; both 0 when none.
    void FindFirstAndFinalLayer(const DAVURTPFragmentationHeader* fragmentation, uint8_t& rFirst,
                                uint8_t& rFinal) const;
    // Ascending sequence numbers → pending entries of a first number and a mask of the next 15.
    void BuildLSVXNackList(int32_t count, const uint16_t* sequenceNumbers);
    uint8_t LSVXNackListLength() const { return _nackLength; }
    const uint8_t* LSVXNackList() const { return _nackList; }

    // Clears the per-stream state: NACK list, counters, requests and independent flags.
    int32_t InitLSVX();

    int32_t SetLSVXStatusFEC(bool on);
    int32_t LSVXStatusFEC(bool& rOn) const;
    int32_t SetLSVXCodeRateFEC(uint8_t keyFrameRate, uint8_t deltaFrameRate);
    virtual bool UsingLSVX_FEC() const { return _fecOn; }
    uint8_t NumberOfPacketsLSVX_FEC() const { return _parityCount; }
    // Starts a block of dataLength bytes: sets and returns through NumberOfPacketsLSVX_FEC the
    // block's parity count and clears that many parity packets.
    int32_t InitLSVX_FEC(bool keyFrame, uint32_t dataLength);
    // Adds media entry (2-byte length + data) number rMediaIndex into every parity packet.
    int32_t UpdateLSVX_FEC(uint8_t& rMediaIndex, const uint8_t* entry, uint16_t entryLength);
    int32_t GetPacketLSVX_FEC(uint8_t parityIndex, uint8_t* destination, uint16_t length) const;

    RTPSenderLSVX(const RTPSenderLSVX&) = delete;
    RTPSenderLSVX& operator=(const RTPSenderLSVX&) = delete;

protected:
    int32_t _lsvxId;

private:
    uint8_t _version;
    // Set by the receive path's key frame requests while frames are being built.
    std::atomic<bool> _keyFrameRequest[kLayers];
    bool _independentLayer[kLayers];
    uint16_t _renderWidth;
    uint16_t _renderHeight;
    uint16_t _captureWidth;
    uint16_t _captureHeight;
    uint16_t _bandwidth;
    uint8_t _renderFrameRate;
    uint8_t _packetCounter[kLayers];
    uint8_t _nackList[kNackListSize];
    uint8_t _nackLength;

    bool _fecOn;
    uint8_t _parityCount;
    uint8_t _codeRateKey;
    uint8_t _codeRateDelta;
    std::unique_ptr<uint8_t[]> _parity;  // kParityBufferSize bytes once FEC was first used
};
