// The LSVX packetisers of the video sender: version 2 single-layer frames, version 3 layered
// frames (one run of packets per non-empty layer), empty frames as acknowledgement packets, the
// LSVX-S layer information, NACK lists, and frames sent as FEC blocks.
#include <string.h>

#include "voice_engine/rtp_rtcp/RTPSender.h"
#include "voice_engine/rtp_rtcp/video/RTPPayloadParser.h"
#include "voice_engine/rtp_rtcp/video/RTPSenderVideo.h"

namespace
{
// The shortest frame the LSVX analysis takes.
constexpr uint32_t kMinAnalysedLSVXFrame = 8;
}  // namespace

uint16_t RTPSenderVideo::MaxPayloadLength() const
{
    return _core.MaxPayloadLength();
}

// The base class gives the LSVX setting, and generic FEC overrules it. SendVersion3LSVX asks here
// to choose between plain layers and FEC blocks.
bool RTPSenderVideo::UsingLSVX_FEC() const
{
    return RTPSenderLSVX::UsingLSVX_FEC() && !_fecEnabled;
}

// Marks which layers are independent before a packetiser builds its first header. A frame whose
// first and final layer are both 0 has an independent layer 0; with higher layers present, each
// layer from 0 up to the final one is marked dependent. A version other than 2 or 3 fails after
// the marks are set.
int32_t RTPSenderVideo::SendLSVX(DAVUFrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                                 const uint8_t* data, uint32_t size, const DAVURTPFragmentationHeader* fragmentation,
                                 VideoCodecInformation* codecInfo)
{
    if (fragmentation != nullptr)
    {
        uint8_t uFirst = 0;
        uint8_t uFinal = 0;
        FindFirstAndFinalLayer(fragmentation, uFirst, uFinal);
        if (uFirst != 0 || uFinal != 0)
        {
            for (uint8_t u = 0; u <= uFinal; ++u)
            {
                SetLSVXIndependentLayer(u, false);
            }
        }
        else
        {
            SetLSVXIndependentLayer(0, true);
        }
    }
    else
    {
        SetLSVXIndependentLayer(0, true);
    }
    switch (Version())
    {
    case 2: return SendVersion2LSVX(frameType, payloadType, captureTimeStamp, data, size);
    case 3: return SendVersion3LSVX(frameType, payloadType, captureTimeStamp, data, size, fragmentation, codecInfo);
    default: return -1;
    }
}

int32_t RTPSenderVideo::SendVersion2LSVX(DAVUFrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                                         const uint8_t* data, uint32_t size)
{
    const bool bKey = frameType == kVideoFrameKey;
    const uint16_t uRtp = _core.RTPHeaderLength();
    // An empty frame still sends one packet: the RTP header with the marker set and an LSVX header
    // as its whole payload, flagged as first and not key.
    if (size == 0)
    {
        if (_core.BuildRTPheader(_packet, payloadType, true, captureTimeStamp, true, true) != uRtp)
        {
            return -1;
        }
        const uint16_t uHeader = BuildVersion2LSVXHeader(_packet, true, false, 0, uRtp);
        return SendVideoPacket(_packet, uHeader, uRtp) < 0 ? -1 : 0;
    }
    if (size < 5)
    {
        return -1;
    }
    const uint32_t uMax = _core.MaxPayloadLength();
    uint32_t uSent = 0;
    while (uSent < size)
    {
        const bool bFirst = uSent == 0;
        // The header length depends on whether the packet is the first and on the key flag, so it
        // is asked for again on each pass.
        const uint32_t uHeaderLength = LSVXHeaderLengthVersion2(bFirst, bKey);
        // Keeps the unsigned subtraction below from wrapping and leaves room for at least one data
        // byte, so each pass moves uSent forward and the loop ends.
        if (uMax <= uRtp + uHeaderLength)
        {
            return -1;
        }
        // MaxPayloadLength counts the RTP header too. With a limit of 1200, a 12-byte RTP header
        // and an LSVX header of 8, the room is 1180 bytes, and a 2500-byte frame would go as 1180,
        // 1180 and 140.
        const uint32_t uRoom = uMax - uRtp - uHeaderLength;
        const uint32_t uChunk = size - uSent < uRoom ? size - uSent : uRoom;
        const bool bLast = uSent + uChunk == size;
        // The LSVX header goes at offset uRtp, so an RTP header of another length than the one
        // measured before the loop has to fail the frame. The marker is set on the packet that
        // ends the frame.
        if (_core.BuildRTPheader(_packet, payloadType, bLast, captureTimeStamp, true, true) != uRtp)
        {
            return -1;
        }
        const uint16_t uHeader = BuildVersion2LSVXHeader(_packet, bFirst, bKey, 0, uRtp);
        memcpy(_packet + uRtp + uHeader, data + uSent, uChunk);
        if (SendVideoPacket(_packet, static_cast<uint16_t>(uHeader + uChunk), uRtp) < 0)
        {
            return -1;
        }
        uSent += uChunk;
    }
    return 0;
}

// Empty frames become acknowledgements and frames of 1 to 4 bytes are refused before anything is
// sent. Otherwise the frame goes out whole as layer 0, or fragment by fragment in rising layer
// order. An error part way stops the frame, but packets already passed on are not taken back.
int32_t RTPSenderVideo::SendVersion3LSVX(DAVUFrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                                         const uint8_t* data, uint32_t size,
                                         const DAVURTPFragmentationHeader* fragmentation,
                                         VideoCodecInformation* codecInfo)
{
    if (size == 0)
    {
        return SendVersion3LSVXAck(payloadType, captureTimeStamp);
    }
    if (size < 5)
    {
        return -1;
    }
    const bool bKey = frameType == kVideoFrameKey;
    // Read once, so that one frame never mixes layers sent as FEC blocks with plain ones.
    const bool bFec = UsingLSVX_FEC();
    // Delta frames sent without FEC are cut at GOB start codes where they can be; a frame too
    // short to hold one goes as it is.
    const DAVULSVXInfo* pStarts = nullptr;
    VideoCodecInformation* pInfo = CodecInfo(codecInfo, 6);
    // pStarts stays null for key frames, FEC frames and frames of 5 to 7 bytes, which are then cut
    // by size alone. The type test has to come before the cast, since a caller may hand in an
    // information object of another codec. A failed analysis fails the frame before its first
    // packet.
    if (!bFec && !bKey && size >= kMinAnalysedLSVXFrame &&
        (pInfo->Type() != 6 ||
         static_cast<DAVULSVXInformation*>(pInfo)->GetInfo(data, fragmentation, size, pStarts) != 0))
    {
        return -1;
    }
    if (fragmentation == nullptr)
    {
        return bFec ? SendVersion3LSVXLayerFEC(0, 0, bKey, payloadType, captureTimeStamp, data, size)
                    : SendVersion3LSVXLayer(0, bKey, payloadType, captureTimeStamp, data, size, true,
                                            pStarts != nullptr ? &pStarts->layer[0] : nullptr);
    }
    uint8_t uFirst = 0;
    uint8_t uFinal = 0;
    FindFirstAndFinalLayer(fragmentation, uFirst, uFinal);
    if (fragmentation->fragmentationOffset == nullptr || fragmentation->fragmentationLength == nullptr)
    {
        return -1;
    }
    // The index is both the fragment's position and the layer number written in the packets. The
    // second bound keeps it inside the offset and length arrays.
    for (uint8_t u = uFirst; u <= uFinal && u < fragmentation->fragmentationVectorSize; ++u)
    {
        const uint32_t uOffset = fragmentation->fragmentationOffset[u];
        const uint32_t uLength = fragmentation->fragmentationLength[u];
        if (uLength == 0)
        {
            continue;
        }
        // Two comparisons instead of a sum, which could wrap: with size 200, offset 100 and length
        // 0xFFFFFFFF the sum would be 99 and pass, whereas here the length exceeds the remaining
        // 100 and fails.
        if (uOffset > size || uLength > size - uOffset)
        {
            return -1;  // a fragment outside the frame
        }
        // The start offsets given with a layer count from that layer's own first byte, as does the
        // data pointer. Layers from kMaxLayers up have no start list and are cut by size. The
        // final layer alone gets the marker, so receivers see the layers as one frame.
        const int32_t nResult =
            bFec ? SendVersion3LSVXLayerFEC(u, uFinal, bKey, payloadType, captureTimeStamp, data + uOffset, uLength)
                 : SendVersion3LSVXLayer(u, bKey, payloadType, captureTimeStamp, data + uOffset, uLength, u == uFinal,
                                         pStarts != nullptr && u < DAVULSVXInfo::kMaxLayers ? &pStarts->layer[u]
                                                                                            : nullptr);
        if (nResult < 0)
        {
            return -1;
        }
    }
    return 0;
}

// Fills packets up to the room left by the headers, or ends them at GOB start codes when pStarts
// holds more than one. Take starts at 0, 900, 1500, 4000 and 4300 in a 5000-byte layer, with a
// constant room of 1000: the chunks are 900, 600, 1000, 1000, 500 and 1000. The two full ones lie
// in a GOB longer than a packet, and the 500 bytes finish it.
int32_t RTPSenderVideo::SendVersion3LSVXLayer(uint8_t layer, bool keyFrame, int8_t payloadType,
                                              uint32_t captureTimeStamp, const uint8_t* data, uint32_t size,
                                              bool bMarker, const DAVULSVXInfo::Layer* pStarts)
{
    const uint16_t uRtp = _core.RTPHeaderLength();
    const uint32_t uMax = _core.MaxPayloadLength();
    const bool bAlign = pStarts != nullptr && pStarts->startCount > 1;
    bool bAfterCut = false;
    uint32_t uSent = 0;
    while (uSent < size)
    {
        const bool bFirst = uSent == 0;
        const uint32_t uHeaderLength = LSVXHeaderLengthVersion3(bFirst, keyFrame, false);
        if (uMax <= uRtp + uHeaderLength)
        {
            return -1;
        }
        const uint32_t uRoom = uMax - uRtp - uHeaderLength;
        uint32_t uChunk = size - uSent < uRoom ? size - uSent : uRoom;
        // Data that fits in the room goes as one packet, even when it holds further start codes.
        if (bAlign && size - uSent > uRoom)
        {
            const uint32_t uCut = StartWithinReach(*pStarts, uSent, uRoom, bAfterCut);
            // True when no start code was in reach and the packet was cut inside a GOB. The next
            // search then stops at the first start code instead of the furthest, so the packet
            // holding the rest of that GOB doesn't take whole GOBs along. In the example above,
            // the search from 3500 gives 4000, though 4300 is in reach too.
            bAfterCut = uCut == 0;
            if (uCut != 0)
            {
                uChunk = uCut - uSent;
            }
        }
        // The end of the layer and the end of the frame are told separately: bLast goes into the
        // LSVX header of each layer, while the RTP marker also needs bMarker.
        const bool bLast = uSent + uChunk == size;
        if (_core.BuildRTPheader(_packet, payloadType, bLast && bMarker, captureTimeStamp, true, true) != uRtp)
        {
            return -1;
        }
        const uint16_t uHeader = BuildVersion3LSVXHeader(_packet, uRtp, layer, keyFrame, bFirst, bLast, false, false);
        memcpy(_packet + uRtp + uHeader, data + uSent, uChunk);
        if (SendVideoPacket(_packet, static_cast<uint16_t>(uHeader + uChunk), uRtp) < 0)
        {
            return -1;
        }
        uSent += uChunk;
    }
    return 0;
}

// Needs the start offsets in rising order, because the search ends at the first one out of reach.
// A start exactly uRoom bytes away still counts.
uint32_t RTPSenderVideo::StartWithinReach(const DAVULSVXInfo::Layer& rStarts, uint32_t uFrom, uint32_t uRoom,
                                          bool bFirst)
{
    uint32_t uCut = 0;
    for (uint8_t i = 0; i < rStarts.startCount; ++i)
    {
        const uint32_t uStart = rStarts.startOffset[i];
        // Skipping starts at or before uFrom makes each cut lie beyond it. The caller's chunk is
        // therefore never empty, and 0 is free to mean that none was found.
        if (uStart <= uFrom)
        {
            continue;
        }
        if (uStart - uFrom > uRoom)
        {
            break;
        }
        uCut = uStart;
        if (bFirst)
        {
            break;
        }
    }
    return uCut;
}

// The order of calls matters: the FEC state is set up from the layer's size, each media entry is
// added to it as it is sent, and the parity packets are read out last. If the set-up yields no
// parity packets, the layer goes as plain media packets and the second loop does not run.
int32_t RTPSenderVideo::SendVersion3LSVXLayerFEC(uint8_t layer, uint8_t finalLayer, bool keyFrame, int8_t payloadType,
                                                 uint32_t captureTimeStamp, const uint8_t* data, uint32_t size)
{
    const bool bFinal = layer == finalLayer;
    InitLSVX_FEC(keyFrame, size);
    const uint8_t uParity = NumberOfPacketsLSVX_FEC();
    const bool bFec = uParity != 0;
    const uint16_t uRtp = _core.RTPHeaderLength();
    const uint32_t uMax = _core.MaxPayloadLength();
    uint8_t uMediaIndex = 0;
    uint32_t uLargest = 0;
    uint32_t uSent = 0;
    while (uSent < size)
    {
        const bool bFirst = uSent == 0;
        // room for the FEC field here, and for the 2-byte entry length a parity packet adds
        const uint32_t uHeaderLength = LSVXHeaderLengthVersion3(bFirst, keyFrame, true) + 4u;
        if (uMax <= uRtp + uHeaderLength)
        {
            return -1;
        }
        // The 4 bytes are sized for the parity packets: these carry 2 bytes of block information
        // plus the longest entry, itself a 2-byte length and its data. A media packet uses 2 of
        // them, and the room is the same when there is no parity.
        const uint32_t uRoom = uMax - uRtp - uHeaderLength;
        const uint32_t uChunk = size - uSent < uRoom ? size - uSent : uRoom;
        const bool bLast = uSent + uChunk == size;
        // With parity to follow, the marker is left to the last parity packet of the final layer;
        // set here, it would end the frame too early.
        if (_core.BuildRTPheader(_packet, payloadType, !bFec && bLast && bFinal, captureTimeStamp, true, true) != uRtp)
        {
            return -1;
        }
        const uint16_t uHeader = BuildVersion3LSVXHeader(_packet, uRtp, layer, keyFrame, bFirst, bLast, bFec, false);
        uint8_t* pEntry = _packet + uRtp + uHeader;
        uint16_t uPayload = 0;
        if (bFec)
        {
            // The length is part of the protected entry, so rebuilding a lost entry also gives
            // back how long its chunk was.
            ModuleRTPUtility::AssignUWord16ToBuffer(pEntry, static_cast<uint16_t>(uChunk));
            memcpy(pEntry + 2, data + uSent, uChunk);
            UpdateLSVX_FEC(uMediaIndex, pEntry, static_cast<uint16_t>(uChunk + 2));
            // Counts chunk data without the length field. Chunks of 900 and 700 bytes give 900, so
            // each parity packet reads out 902 bytes and its payload is the header plus 904.
            uLargest = uChunk > uLargest ? uChunk : uLargest;
            uPayload = static_cast<uint16_t>(uHeader + 2 + uChunk);
        }
        else
        {
            memcpy(pEntry, data + uSent, uChunk);
            uPayload = static_cast<uint16_t>(uHeader + uChunk);
        }
        if (SendVideoPacket(_packet, uPayload, uRtp) < 0)
        {
            return -1;
        }
        uSent += uChunk;
    }
    for (uint8_t j = 0; j < uParity; ++j)
    {
        if (_core.BuildRTPheader(_packet, payloadType, bFinal && j + 1 == uParity, captureTimeStamp, true, true) !=
            uRtp)
        {
            return -1;
        }
        const uint16_t uHeader = BuildVersion3LSVXHeader(_packet, uRtp, layer, keyFrame, false, false, true, true);
        // Parity length depends on the longest chunk, so it is checked against the size of _packet
        // before the parity bytes are written there.
        if (uRtp + uHeader + uLargest + 4u > kMaxPacket)
        {
            return -1;
        }
        uint8_t* p = _packet + uRtp + uHeader;
        // For a final layer of 2 this byte is 0x82. It names the frame's final layer, not the
        // layer the block protects, which is in the header.
        p[0] = static_cast<uint8_t>(0x80 | finalLayer);
        p[1] = uMediaIndex;
        GetPacketLSVX_FEC(j, p + 2, static_cast<uint16_t>(uLargest + 2));
        if (SendVideoPacket(_packet, static_cast<uint16_t>(uHeader + uLargest + 4), uRtp) < 0)
        {
            return -1;
        }
    }
    return 0;
}

// Layer 0 is always acknowledged; layers 1 and 2 get a packet of their own only while a key frame
// request is pending for them. A failure is remembered but doesn't end the loop, so the requests
// of the other layers still go out.
int32_t RTPSenderVideo::SendVersion3LSVXAck(int8_t payloadType, uint32_t captureTimeStamp)
{
    const uint16_t uRtp = _core.RTPHeaderLength();
    int32_t nResult = 0;
    for (uint8_t u = 0; u < 3; ++u)
    {
        if (u != 0 && !KeyFrameRequest(u))
        {
            continue;
        }
        if (_core.BuildRTPheader(_packet, payloadType, true, captureTimeStamp, true, true) != uRtp)
        {
            nResult = -1;
            continue;
        }
        const uint16_t uHeader = BuildVersion3LSVXHeader(_packet, uRtp, u, false, false, false, false, true);
        if (SendVideoPacket(_packet, uHeader, uRtp) < 0)
        {
            nResult = -1;
        }
    }
    return nResult;
}

int32_t RTPSenderVideo::SendLSVXSLayerInformation(uint8_t type, uint8_t frameRate, uint8_t numberOfLayers,
                                                  const uint16_t* bitrates, const uint8_t* frameRates,
                                                  const uint8_t* flags)
{
    // RTP payload types have 7 bits, so 0xFF can stand for one that isn't set.
    if (_payloadTypeLSVXS == 0xFF)
    {
        return -1;
    }
    const uint16_t uRtp = _core.RTPHeaderLength();
    if (type == 1 && (numberOfLayers > 7 || bitrates == nullptr || frameRates == nullptr || flags == nullptr))
    {
        return -1;  // the count field holds at most 7 layers
    }
    const int32_t nRtp = _core.BuildRTPheader(_packet, static_cast<int8_t>(_payloadTypeLSVXS), true, 0, false, true);
    // The result is signed: the first test catches error values and anything below the fixed
    // 12-byte RTP header, the second a length that differs from the offset used below.
    if (nRtp < 12 || nRtp != uRtp)
    {
        return -1;
    }
    // the layer information sits right after byte 2, ahead of any NACK list
    uint8_t info[1 + 8 + 4];
    // Type 1 needs the most space: 1 count byte, 7 bitrates and 4 rate bytes, 12 in all.
    uint16_t uInfo = 0;
    if (type == 0)
    {
        // The low three bits hold the layer count less one: a frame rate code of 4 with 3 layers
        // gives 4 << 3 | 2, or 0x22. Type 1 below stores the count itself, so 3 layers give 0x43.
        info[uInfo++] =
            static_cast<uint8_t>(ModuleRTPUtility::LSVXFrameRateToCode(frameRate) << 3 | ((numberOfLayers - 1) & 7));
    }
    else if (type == 1)
    {
        info[uInfo++] = static_cast<uint8_t>(numberOfLayers | 0x40);
        for (uint8_t u = 0; u < numberOfLayers; ++u)
        {
            info[uInfo++] = ModuleRTPUtility::LSVXBandwidthToByte(bitrates[u]);
        }
        // byte j names layers j and j + 1, as receivers of this format read it
        for (uint8_t j = 0; j < (numberOfLayers + 1) / 2; ++j)
        {
            const bool bNext = j + 1 < numberOfLayers;
            const uint8_t uRateA = ModuleRTPUtility::LSVXFrameRateToCode(frameRates[j]);
            const uint8_t uRateB = bNext ? ModuleRTPUtility::LSVXFrameRateToCode(frameRates[j + 1]) : 0;
            // Each half holds a three-bit rate code above a flag bit. Codes 4 and 2 with only the
            // first flag set give 0x80 | 0x10 | 0x04, or 0x94. With a single layer the lower half
            // stays 0.
            info[uInfo++] = static_cast<uint8_t>(uRateA << 5 | (flags[j] != 0 ? 0x10 : 0) | uRateB << 1 |
                                                 (bNext && flags[j + 1] != 0 ? 0x01 : 0));
        }
    }
    const uint16_t uHeader = BuildVersion3LSVXHeader(_packet, uRtp, 0, false, false, false, false, true);
    if (uRtp + uHeader + uInfo > kMaxPacket)
    {
        return -1;
    }
    // The header builder takes no argument for layer information, so the bit is set and the gap
    // opened once the header stands. With a 9-byte header and 6 bytes of information, bytes 3 to 8
    // move to 9 to 14. The ranges can overlap, hence memmove.
    _packet[uRtp] |= 0x20;
    memmove(_packet + uRtp + 3 + uInfo, _packet + uRtp + 3, uHeader - 3u);
    memcpy(_packet + uRtp + 3, info, uInfo);
    return SendVideoPacket(_packet, static_cast<uint16_t>(uHeader + uInfo), uRtp) < 0 ? -1 : 0;
}

int32_t RTPSenderVideo::SendLSVXNACK(uint16_t count, const uint16_t* sequenceNumbers)
{
    if (count == 0 || sequenceNumbers == nullptr ||
        (VideoCodecType() != kRtpLSVXVideo && VideoCodecType() != kRtpLSVXScalableVideo))
    {
        return -1;
    }
    // The list has to be built first: the size check below measures it, and the header builder
    // then writes it as part of the header.
    BuildLSVXNackList(count, sequenceNumbers);
    const uint8_t uPt = VideoCodecType() == kRtpLSVXScalableVideo ? _payloadTypeLSVXS : _payloadTypeLSVX;
    if (uPt == 0xFF)
    {
        return -1;
    }
    const uint16_t uRtp = _core.RTPHeaderLength();
    const int32_t nRtp = _core.BuildRTPheader(_packet, static_cast<int8_t>(uPt), true, 0, false, true);
    // A list that doesn't fit in one packet fails as a whole; it is not split. The sum stands for
    // the RTP header, 5 bytes of LSVX header and the list.
    if (nRtp < 12 || nRtp != uRtp || uRtp + 3u + 2u + LSVXNackListLength() > _core.MaxPayloadLength())
    {
        return -1;
    }
    const uint16_t uHeader = BuildVersion3LSVXHeader(_packet, uRtp, 0, false, false, false, false, true);
    return SendVideoPacket(_packet, uHeader, uRtp) < 0 ? -1 : 0;
}
