/*
 * Stores feedback and picture settings, then writes them into packet headers. The header length
 * methods predict what the matching build method will write, so they have to be asked first:
 * building can empty the pending NACK list and change the answer. Parity works block by block:
 * InitLSVX_FEC sets the count and clears that many packets, UpdateLSVX_FEC folds in one media
 * entry at a time, and GetPacketLSVX_FEC copies the results out. Only the key-frame requests are
 * atomic; the other fields depend on callers not overlapping.
 */
#include "voice_engine/rtp_rtcp/video/RTPSenderLSVX.h"

#include <string.h>

#include "voice_engine/codecs/lsvx_fec/lsvx_fec.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/video/RTPPayloadParser.h"

RTPSenderLSVX::RTPSenderLSVX(int32_t id)
    : _lsvxId(id),
      _version(3),
      _keyFrameRequest{},
      _independentLayer{},
      _renderWidth(0),
      _renderHeight(0),
      _captureWidth(0),
      _captureHeight(0),
      _bandwidth(0),
      _renderFrameRate(0),
      _packetCounter{},
      _nackList{},
      _nackLength(0),
      _fecOn(false),
      _parityCount(0),
      _codeRateKey(0),
      _codeRateDelta(0)
{
}

RTPSenderLSVX::~RTPSenderLSVX() = default;

int32_t RTPSenderLSVX::SetLSVXVersion(uint8_t version)
{
    if (version > 3)
    {
        return -1;
    }
    if (version != _version)
    {
        _version = version;
        DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceRtpRtcp, _lsvxId, "LSVX version set to %d, channel: %d.",
                       version, _lsvxId);
    }
    return 0;
}

int32_t RTPSenderLSVX::SetKeyFrameRequest(bool allLayers)
{
    // Each flag is overwritten, not merged, so passing false also withdraws requests still pending
    // on layers 1 to 3.
    _keyFrameRequest[0] = true;
    for (uint8_t u = 1; u < kLayers; ++u)
    {
        _keyFrameRequest[u] = allLayers;
    }
    return 0;
}

int32_t RTPSenderLSVX::SetLSVXIndependentLayer(uint8_t layer, bool independent)
{
    if (layer >= kLayers)
    {
        return -1;
    }
    _independentLayer[layer] = independent;
    return 0;
}

int32_t RTPSenderLSVX::SetLSVXBandwidth(uint16_t kbps)
{
    // Zero leaves the bandwidth byte and its flag out of both header versions.
    _bandwidth = kbps;
    return 0;
}

int32_t RTPSenderLSVX::SetLSVXRenderRate(uint8_t framesPerSecond)
{
    _renderFrameRate = framesPerSecond;
    return 0;
}

int32_t RTPSenderLSVX::SetLSVXRenderSize(uint16_t width, uint16_t height)
{
    // A zero in either dimension keeps the size out of the headers. The builders send each
    // dimension divided by 8 in one byte, so it has to stay below 2048 to fit.
    _renderWidth = width;
    _renderHeight = height;
    return 0;
}

int32_t RTPSenderLSVX::SetLSVXCaptureSize(uint16_t width, uint16_t height)
{
    _captureWidth = width;
    _captureHeight = height;
    return 0;
}

uint16_t RTPSenderLSVX::LSVXHeaderLengthVersion2(bool firstPacket, bool keyFrame) const
{
    // Version 2 puts its optional fields in the first packet only, so a pending NACK list waits
    // for the next first packet.
    if (!firstPacket)
    {
        return 2;
    }
    uint16_t uLength = 2;
    uLength += _bandwidth != 0 ? 1 : 0;
    if (keyFrame)
    {
        uLength += _captureWidth != 0 && _captureHeight != 0 ? 2 : 0;
        uLength += _renderWidth != 0 && _renderHeight != 0 ? 2 : 0;
    }
    uLength += _nackLength != 0 ? 1 + _nackLength : 0;
    return uLength;
}

uint16_t RTPSenderLSVX::LSVXHeaderLengthVersion3(bool firstPacket, bool keyFrame, bool fec) const
{
    // These conditions must match BuildVersion3LSVXHeader exactly. A first key-frame packet with
    // bandwidth, both sizes and one 4-byte NACK entry takes 3 + 1 + 2 + 3 + 2 + 4 = 15 bytes.
    uint16_t uLength = 3;
    uLength += firstPacket && _bandwidth != 0 ? 1 : 0;
    const bool bCapture = _captureWidth != 0 && _captureHeight != 0;
    uLength += keyFrame && bCapture && (fec || firstPacket) ? 2 : 0;
    uLength += firstPacket && keyFrame && _renderWidth != 0 && _renderHeight != 0 ? 3 : 0;
    uLength += _nackLength != 0 ? 2 + _nackLength : 0;
    return uLength;
}

uint16_t RTPSenderLSVX::BuildVersion2LSVXHeader(uint8_t* buffer, bool firstPacket, bool keyFrame, uint8_t layer,
                                                uint16_t pos)
{
    uint8_t* p = buffer + pos;
    // Keeps the array index within 0 to 3 and the layer within its two header bits.
    layer &= kLayers - 1;
    // version 2 repeats a request in every packet until the stream starts over
    p[0] = static_cast<uint8_t>(0x80 | layer << 2 | (keyFrame ? 0 : 0x02) | (_keyFrameRequest[layer] ? 0x01 : 0));
    p[1] = 0;
    if (!firstPacket)
    {
        return 2;
    }
    uint16_t q = 2;
    // Each flag is set as its field is appended, so the flags byte can only be stored at the end.
    // The field order is fixed: bandwidth, capture size, render size, NACK list.
    uint8_t uFlags = 0;
    if (_bandwidth != 0)
    {
        uFlags |= 0x80;
        p[q++] = ModuleRTPUtility::LSVXBandwidthToByte(_bandwidth);
    }
    if (keyFrame && _captureWidth != 0 && _captureHeight != 0)
    {
        uFlags |= 0x40;
        // 352 by 288 goes out as 44 and 36; a remainder below 8 pixels is lost.
        p[q++] = static_cast<uint8_t>(_captureWidth / 8);
        p[q++] = static_cast<uint8_t>(_captureHeight / 8);
    }
    if (keyFrame && _renderWidth != 0 && _renderHeight != 0)
    {
        uFlags |= 0x20;
        p[q++] = static_cast<uint8_t>(_renderWidth / 8);
        p[q++] = static_cast<uint8_t>(_renderHeight / 8);
    }
    if (_nackLength != 0)
    {
        uFlags |= 0x10;
        p[q++] = _nackLength;
        memcpy(p + q, _nackList, _nackLength);
        q = static_cast<uint16_t>(q + _nackLength);
        _nackLength = 0;
    }
    p[1] = uFlags;
    return q;
}

uint16_t RTPSenderLSVX::BuildVersion3LSVXHeader(uint8_t* buffer, uint16_t pos, uint8_t layer, bool keyFrame,
                                                bool firstPacket, bool lastPacket, bool fec, bool keepCounter)
{
    uint8_t* p = buffer + pos;
    layer &= kLayers - 1;
    // The exchange reads and clears in one step, so a request the receive path sets meanwhile
    // stays pending for a later packet. Layer 2, delta frame, request pending gives 0xC0 | 0x08 |
    // 0x02 | 0x01 = 0xCB.
    p[0] = static_cast<uint8_t>(0xC0 | layer << 2 | (keyFrame ? 0 : 0x02) |
                                (_keyFrameRequest[layer].exchange(false) ? 0x01 : 0));
    uint16_t q = 3;
    uint8_t uFlags = 0;
    if (firstPacket && _bandwidth != 0)
    {
        uFlags |= 0x80;
        p[q++] = ModuleRTPUtility::LSVXBandwidthToByte(_bandwidth);
    }
    // With FEC on, every packet of a key frame repeats the capture size, not just the first.
    if (keyFrame && _captureWidth != 0 && _captureHeight != 0 && (fec || firstPacket))
    {
        uFlags |= 0x40;
        p[q++] = static_cast<uint8_t>(_captureWidth / 8);
        p[q++] = static_cast<uint8_t>(_captureHeight / 8);
    }
    if (firstPacket && keyFrame && _renderWidth != 0 && _renderHeight != 0)
    {
        uFlags |= 0x20;
        p[q++] = static_cast<uint8_t>(_renderWidth / 8);
        p[q++] = static_cast<uint8_t>(_renderHeight / 8);
        p[q++] = _renderFrameRate;
    }
    // Unlike version 2, whichever packet is built next takes the list, first or not. The extra
    // 0xFF byte is why the length method adds 2 here and not 1.
    if (_nackLength != 0)
    {
        uFlags |= 0x10;
        p[q++] = 0xFF;
        p[q++] = _nackLength;
        memcpy(p + q, _nackList, _nackLength);
        q = static_cast<uint16_t>(q + _nackLength);
        _nackLength = 0;
    }
    // The upper four bits announce optional fields; these lower four describe the packet itself
    // and add no bytes.
    uFlags |= fec ? 0x08 : 0;
    uFlags |= _independentLayer[layer] ? 0x04 : 0;
    uFlags |= firstPacket ? 0x02 : 0;
    uFlags |= lastPacket ? 0x01 : 0;
    p[1] = uFlags;
    // With keepCounter set, the header repeats the layer's last number.
    if (!keepCounter)
    {
        // 0 marks a stream that has sent nothing yet, so the counter skips it
        _packetCounter[layer] = _packetCounter[layer] == 255 ? 1 : static_cast<uint8_t>(_packetCounter[layer] + 1);
    }
    p[2] = _packetCounter[layer];
    return q;
}

void RTPSenderLSVX::FindFirstAndFinalLayer(const DAVURTPFragmentationHeader* fragmentation, uint8_t& rFirst,
                                           uint8_t& rFinal) const
{
    rFirst = 0;
    rFinal = 0;
    if (fragmentation == nullptr || fragmentation->fragmentationLength == nullptr)
    {
        return;
    }
    const uint16_t uCount = fragmentation->fragmentationVectorSize < kLayers ? fragmentation->fragmentationVectorSize
                                                                             : static_cast<uint16_t>(kLayers);
    uint16_t u = 0;
    while (u < uCount && fragmentation->fragmentationLength[u] == 0)
    {
        ++u;
    }
    if (u == uCount)
    {
        return;
    }
    rFirst = static_cast<uint8_t>(u);
    // Starting at the first non-empty fragment guarantees that the final layer is at least the
    // first. Lengths 0, 120, 0, 80 give first 1 and final 3.
    for (; u < uCount; ++u)
    {
        if (fragmentation->fragmentationLength[u] != 0)
        {
            rFinal = static_cast<uint8_t>(u);
        }
    }
}

void RTPSenderLSVX::BuildLSVXNackList(int32_t count, const uint16_t* sequenceNumbers)
{
    _nackLength = 0;
    if (count <= 0 || sequenceNumbers == nullptr)
    {
        return;
    }
    uint32_t uLength = 0;
    const auto append = [&](uint16_t uFirst, uint16_t uMask) {
        // The 63rd entry starts at byte 248 and brings the length to 252, which still fits the
        // 8-bit count. Further entries are dropped.
        if (uLength >= 251)
        {
            return;  // at most 63 entries fit one header's count byte
        }
        ModuleRTPUtility::AssignUWord16ToBuffer(_nackList + uLength, uFirst);
        ModuleRTPUtility::AssignUWord16ToBuffer(_nackList + uLength + 2, uMask);
        uLength += 4;
    };
    uint16_t uFirst = sequenceNumbers[0];
    uint16_t uMask = 0;
    for (int32_t i = 1; i < count; ++i)
    {
        const uint32_t n = sequenceNumbers[i];
        // Bit 0 stands for the number right after the first. 100, 101, 103, 120 become the entries
        // (100, mask 5) and (120, mask 0). The comparison does not wrap, so 0 after 65535 opens a
        // new entry.
        if (n > uFirst && n <= uFirst + 15u)
        {
            uMask = static_cast<uint16_t>(uMask | 1u << (n - uFirst - 1));
        }
        else
        {
            append(uFirst, uMask);
            uFirst = static_cast<uint16_t>(n);
            uMask = 0;
        }
    }
    append(uFirst, uMask);
    _nackLength = static_cast<uint8_t>(uLength);
}

int32_t RTPSenderLSVX::InitLSVX()
{
    // Version, sizes, bandwidth and FEC settings survive this reset. With the counters at 0, the
    // next counted version 3 header on each layer carries 1.
    _nackLength = 0;
    memset(_nackList, 0, sizeof(_nackList));
    memset(_packetCounter, 0, sizeof(_packetCounter));
    for (std::atomic<bool>& rRequest : _keyFrameRequest)
    {
        rRequest = false;
    }
    memset(_independentLayer, 0, sizeof(_independentLayer));
    return 0;
}

int32_t RTPSenderLSVX::SetLSVXStatusFEC(bool on)
{
    _fecOn = on;
    // Drops the previous block's count, so no parity is reported until InitLSVX_FEC runs again.
    // The buffer stays allocated.
    _parityCount = 0;
    return 0;
}

int32_t RTPSenderLSVX::LSVXStatusFEC(bool& rOn) const
{
    rOn = _fecOn;
    return 0;
}

int32_t RTPSenderLSVX::SetLSVXCodeRateFEC(uint8_t keyFrameRate, uint8_t deltaFrameRate)
{
    _codeRateKey = keyFrameRate;
    _codeRateDelta = deltaFrameRate;
    return 0;
}

int32_t RTPSenderLSVX::InitLSVX_FEC(bool keyFrame, uint32_t dataLength)
{
    // The 48000-byte buffer and the codec setup are put off until the first block, so a sender
    // that never uses FEC doesn't pay for them.
    if (!_parity)
    {
        _parity = std::make_unique<uint8_t[]>(kParityBufferSize);
        InitFECCodecLSVX();
    }
    const uint32_t P = MaxPayloadLength();
    const uint32_t uRate = keyFrame ? _codeRateKey : _codeRateDelta;
    // Adding P - 1 rounds the media packet count up. With P 1000, 4500 bytes and rate 128, the
    // span is 5499, or 5 media packets, and 128 * 5499 / 255 / 1000 gives 2 parity packets. A rate
    // of 255 gives one per media packet.
    const uint64_t uSpan = static_cast<uint64_t>(P) + dataLength - 1;
    uint64_t c = P == 0 ? 0 : (uRate * uSpan / 255) / P;
    if (c > kMaxParityPackets)
    {
        c = kMaxParityPackets;
    }
    if (!keyFrame && P != 0 && c > uSpan / P)
    {
        c = uSpan / P;  // never more parity than media
    }
    _parityCount = static_cast<uint8_t>(c);
    // Encoding accumulates into these packets, so bytes left from the last block would spoil the
    // new parity.
    memset(_parity.get(), 0, static_cast<size_t>(_parityCount) * kParityStride);
    return 0;
}

int32_t RTPSenderLSVX::UpdateLSVX_FEC(uint8_t& rMediaIndex, const uint8_t* entry, uint16_t entryLength)
{
    // Refuses entries before the first InitLSVX_FEC or longer than one parity slot, leaving the
    // index unchanged.
    if (!_parity || entryLength > kParityStride)
    {
        return -1;
    }
    for (uint8_t j = 0; j < _parityCount; ++j)
    {
        FECEncodeLSVX(entry, rMediaIndex, entryLength, _parity.get() + j * kParityStride, j);
    }
    // The index tells the code which media packet this was, so it advances once per entry, after
    // all parity packets have used it.
    ++rMediaIndex;
    return 0;
}

int32_t RTPSenderLSVX::GetPacketLSVX_FEC(uint8_t parityIndex, uint8_t* destination, uint16_t length) const
{
    // The bound is the buffer's capacity; only the first NumberOfPacketsLSVX_FEC packets belong to
    // the current block.
    if (!_parity || parityIndex >= kMaxParityPackets || length > kParityStride)
    {
        return -1;
    }
    memcpy(destination, _parity.get() + parityIndex * kParityStride, length);
    return 0;
}
