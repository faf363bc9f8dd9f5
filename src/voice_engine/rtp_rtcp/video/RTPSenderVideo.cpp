/*
 * Splits one encoded video frame into RTP packets by the rules of its codec and hands them to the
 * RTP core. SendVideo picks the frame's FEC strength, clears the frame counters and calls the
 * codec's packetiser; LSVX frames go to the base class. The other packetisers build each packet in
 * the shared buffer _packet, so frames must be sent one at a time. They pass it to
 * SendVideoPacket, which sends at once or, with FEC on, keeps copies until the packet with the
 * marker bit arrives. Codec parsers supply the unit and GOB positions at which H.264 and H.263
 * frames are cut.
 */
#include "voice_engine/rtp_rtcp/video/RTPSenderVideo.h"

#include <string.h>

#include "voice_engine/rtp_rtcp/RTPSender.h"

namespace
{
// Ties a payload name to the codec type that SendVideo later switches on; a codec without a row
// here cannot be registered.
struct SVideoName
{
    const char* name;
    DAVURTPVideoCodecTypes type;
};

// In this order: "H263" must not catch "H263-1998", nor "H264" "H264-SVC".
const SVideoName kVideoNames[] = {
    {"VP71", kRtpVp7Video},      {"H263-1998", kRtpH2631998Video},  {"H263-2000", kRtpH2631998Video},
    {"H263", kRtpH263Video},     {"H264-SVC", kRtpH264SVCVideo},    {"H264", kRtpH264Video},
    {"MP4V-ES", kRtpMpeg4Video}, {"LSVX-S", kRtpLSVXScalableVideo}, {"LSVX", kRtpLSVXVideo},
    {"I420", kRtpNoVideo},
};

// Types 7 and 8 are the H.264 sequence and picture parameter sets, which the H.264 packetisers
// leave out when _h264SendPPS_SPS is false.
bool IsParameterSet(uint8_t uKind)
{
    return uKind == 7 || uKind == 8;
}
}  // namespace

RTPSenderVideo::RTPSenderVideo(int32_t id, RTPSender& rCore)
    : RTPSenderLSVX(id),
      _id(id),
      _core(rCore),
      _videoType(kRtpNoVideo),
      _fec(id),
      _fecEnabled(false),
      _payloadTypeRED(0xFF),
      _payloadTypeFEC(0xFF),
      _codeRateKey(0),
      _codeRateDelta(0),
      _fecProtectionFactor(0),
      _h263CarryByte(0),
      _h263CarryEndBits(0),
      _vp7KeyFrameCount(0),
      _vp7KeyFrameRequest(false),
      _vp7GoldenFrameRequest(false),
      _h264Mode(0),
      _h264SendPPS_SPS(true),
      _payloadTypeLSVX(0xFF),
      _payloadTypeLSVXS(0xFF),
      _frameBytes(0),
      _framePackets(0),
      _packet{}
{
}

RTPSenderVideo::~RTPSenderVideo()
{
    // Packets are still queued here if the last frame stopped before its marker packet. The list
    // holds raw pointers, so each packet must be deleted before its item is popped.
    while (DAVUListItem* pItem = _mediaPacketListFec.First())
    {
        delete static_cast<ForwardErrorCorrection::Packet*>(pItem->GetItem());
        _mediaPacketListFec.PopFront();
    }
    while (_rtpPacketListFec.First() != nullptr)
    {
        _rtpPacketListFec.PopFront();
    }
}

// Returns false and leaves rType untouched when no row matches, so the caller's default survives.
bool RTPSenderVideo::VideoCodecTypeOfName(const char* payloadName, DAVURTPVideoCodecTypes& rType)
{
    const size_t uLength = strlen(payloadName);
    for (const SVideoName& entry : kVideoNames)
    {
        // Requiring equal lengths makes this a whole-name match: "H263-1998" has nine characters
        // and cannot match the four of "H263", whatever the comparison does with the rest.
        if (uLength == strlen(entry.name) &&
            ModuleRTPUtility::StringCompare(payloadName, entry.name, static_cast<uint32_t>(uLength)))
        {
            rType = entry.type;
            return true;
        }
    }
    return false;
}

// On success the caller owns the new Payload. On failure rpPayload is not written, and the name is
// checked before the allocation so that nothing has to be released.
int32_t RTPSenderVideo::RegisterVideoPayload(const char* payloadName, int8_t payloadType,
                                             ModuleRTPUtility::Payload*& rpPayload)
{
    const size_t uLength = strlen(payloadName);
    DAVURTPVideoCodecTypes type = kRtpNoVideo;
    if (uLength >= ModuleRTPUtility::kPayloadNameSize || !VideoCodecTypeOfName(payloadName, type))
    {
        return -1;
    }
    rpPayload = new ModuleRTPUtility::Payload{};
    // Copies no terminator. The value-initialised Payload is already zero and uLength is below
    // kPayloadNameSize, so at least one zero byte remains behind the name.
    memcpy(rpPayload->name, payloadName, uLength);
    rpPayload->audio = false;
    rpPayload->typeSpecific.Video.videoCodecType = type;
    // The two LSVX payload types are remembered as well, because both kinds of stream can be
    // registered side by side under different numbers.
    if (type == kRtpLSVXVideo)
    {
        _payloadTypeLSVX = static_cast<uint8_t>(payloadType);
    }
    else if (type == kRtpLSVXScalableVideo)
    {
        _payloadTypeLSVXS = static_cast<uint8_t>(payloadType);
    }
    return 0;
}

// Returns H.264 and FEC settings to their constructed values, then lets the base class do its
// part. The VP7 key frame count and the registered LSVX payload types are not reset here.
int32_t RTPSenderVideo::Init()
{
    _h264SendPPS_SPS = true;
    _h264Mode = 0;
    _fecEnabled = false;
    _payloadTypeRED = 0xFF;
    _payloadTypeFEC = 0xFF;
    _codeRateKey = 0;
    _codeRateDelta = 0;
    _fecProtectionFactor = 0;
    return InitLSVX();
}

int32_t RTPSenderVideo::SendVideo(DAVURTPVideoCodecTypes videoType, DAVUFrameType frameType, int8_t payloadType,
                                  uint32_t captureTimeStamp, const uint8_t* payloadData, uint32_t payloadSize,
                                  const DAVURTPFragmentationHeader* fragmentation, VideoCodecInformation* codecInfo)
{
    const bool bLsvx = videoType == kRtpLSVXVideo || videoType == kRtpLSVXScalableVideo;
    // An empty frame has nothing to send for most codecs and counts as success. VP7 must go on,
    // since its descriptor can carry a key or golden frame request without any picture data; LSVX
    // is passed on too.
    if (payloadSize == 0 && videoType != kRtpVp7Video && !bLsvx)
    {
        return 0;
    }
    if (payloadSize != 0 && payloadData == nullptr)
    {
        return -1;
    }
    // Has to be set before the packetiser runs: SendWithFEC reads it when the frame's marker
    // packet arrives. Key frames can thus get stronger protection than all other frame types.
    _fecProtectionFactor = frameType == kVideoFrameKey ? _codeRateKey : _codeRateDelta;
    _frameBytes = 0;
    _framePackets = 0;
    int32_t nResult = -1;
    switch (videoType)
    {
    case kRtpNoVideo: nResult = SendGeneric(payloadType, captureTimeStamp, payloadData, payloadSize); break;
    case kRtpH263Video: nResult = SendH263(payloadType, captureTimeStamp, payloadData, payloadSize, codecInfo); break;
    case kRtpH2631998Video:
        nResult = SendH2631998(payloadType, captureTimeStamp, payloadData, payloadSize, codecInfo);
        break;
    case kRtpH264Video:
        nResult = SendH264(payloadType, captureTimeStamp, payloadData, payloadSize, codecInfo, false);
        break;
    case kRtpH264SVCVideo:
        nResult = SendH264(payloadType, captureTimeStamp, payloadData, payloadSize, codecInfo, true);
        break;
    case kRtpVp7Video: nResult = SendVP7(frameType, payloadType, captureTimeStamp, payloadData, payloadSize); break;
    case kRtpMpeg4Video: nResult = SendMPEG4(payloadType, captureTimeStamp, payloadData, payloadSize); break;
    case kRtpLSVXVideo:
        nResult =
            SendLSVX(frameType, payloadType, captureTimeStamp, payloadData, payloadSize, fragmentation, codecInfo);
        break;
    case kRtpLSVXScalableVideo:
        // The layers are marked independent before each scalable frame, so a different setting
        // made between frames does not last.
        for (uint8_t u = 0; u < kLayers; ++u)
        {
            SetLSVXIndependentLayer(u, true);
        }
        nResult = SendVersion3LSVX(frameType, payloadType, captureTimeStamp, payloadData, payloadSize, fragmentation,
                                   codecInfo);
        break;
    default: nResult = -1; break;
    }
    // Packetisers may return other negative codes, such as -3 for an oversized NAL unit, or the
    // positive result of a send; callers see only -1 or 0.
    return nResult < 0 ? -1 : 0;
}

// For VP7 the request is only noted here and leaves in the descriptor of the next packet that
// SendVP7 builds. Other VP7 frame types are accepted without effect, while codecs with no such
// request get -1.
int32_t RTPSenderVideo::SetKeyFrameRequest(DAVUFrameType type)
{
    switch (_videoType)
    {
    case kRtpVp7Video:
        if (type == kVideoFrameKey)
        {
            _vp7KeyFrameRequest = true;
        }
        else if (type == kVideoFrameGolden)
        {
            _vp7GoldenFrameRequest = true;
        }
        return 0;
    case kRtpLSVXVideo: return RTPSenderLSVX::SetKeyFrameRequest(false);
    case kRtpLSVXScalableVideo: return RTPSenderLSVX::SetKeyFrameRequest(true);
    default: return -1;
    }
}

// Builds an RTCP packet by hand: version bits, packet type, length and the sender's SSRC.
int32_t RTPSenderVideo::SendRTPIntraRequest()
{
    uint8_t auRequest[kIntraRequestLength];
    auRequest[0] = 0x80;
    auRequest[1] = kIntraRequestPacketType;
    // RTCP gives its length in 32-bit words minus one, so an eight-byte packet would carry 8 / 4 -
    // 1 = 1.
    ModuleRTPUtility::AssignUWord16ToBuffer(auRequest + 2, kIntraRequestLength / 4 - 1);
    ModuleRTPUtility::AssignUWord32ToBuffer(auRequest + 4, _core.SSRC());
    // Own counters: the frame's belong to the sending thread, and a request is no part of a frame.
    uint32_t uBytes = 0;
    uint32_t uPackets = 0;
    // The whole request is passed as header with a payload length of 0, and it bypasses
    // SendVideoPacket so that it is never held back for FEC.
    return _core.SendToNetwork(auRequest, 0, kIntraRequestLength, uBytes, uPackets, false);
}

// Also clears both code rates, so SetFECCodeRate has to be called after this one, not before, for
// its rates to hold.
int32_t RTPSenderVideo::SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC)
{
    _fecEnabled = enable;
    _payloadTypeRED = payloadTypeRED;
    _payloadTypeFEC = payloadTypeFEC;
    _codeRateKey = 0;
    _codeRateDelta = 0;
    return 0;
}

int32_t RTPSenderVideo::GenericFECStatus(bool& rEnable, uint8_t& rPayloadTypeRED, uint8_t& rPayloadTypeFEC) const
{
    rEnable = _fecEnabled;
    rPayloadTypeRED = _payloadTypeRED;
    rPayloadTypeFEC = _payloadTypeFEC;
    return 0;
}

// The rates are kept for the generic FEC here and also passed to the base class, which has its own
// for LSVX.
int32_t RTPSenderVideo::SetFECCodeRate(uint8_t keyFrameCodeRate, uint8_t deltaFrameCodeRate)
{
    _codeRateKey = keyFrameCodeRate;
    _codeRateDelta = deltaFrameCodeRate;
    return SetLSVXCodeRateFEC(keyFrameCodeRate, deltaFrameCodeRate);
}

// The extra byte is the RED header that SendWithFEC puts between the RTP header and the payload.
uint16_t RTPSenderVideo::FECPacketOverhead() const
{
    return _fecEnabled ? static_cast<uint16_t>(ForwardErrorCorrection::PacketOverhead() + 1) : 0;
}

// Any value is stored. SendH264 judges it later: 0 sends single NAL units, 1 allows aggregation
// and fragments, others fail there; SVC streams ignore the mode.
int32_t RTPSenderVideo::SetH264PacketizationMode(int32_t mode)
{
    _h264Mode = mode;
    return 0;
}

// The argument is inverted on storing: true means that parameter sets are dropped from the stream,
// presuming the receiver gets them another way.
int32_t RTPSenderVideo::SetH264SendModeNALU_PPS_SPS(bool dontSend)
{
    _h264SendPPS_SPS = !dontSend;
    return 0;
}

// Common exit of the packetisers in this class. The buffer may be reused as soon as it returns,
// because the FEC path takes a copy.
int32_t RTPSenderVideo::SendVideoPacket(uint8_t* buffer, uint16_t payloadLength, uint16_t rtpHeaderLength)
{
    if (!_fecEnabled)
    {
        return _core.SendToNetwork(buffer, payloadLength, rtpHeaderLength, _frameBytes, _framePackets, false);
    }
    return SendWithFEC(buffer, payloadLength, rtpHeaderLength);
}

// Queues a copy of each media packet. The marker packet closes the frame: parity is computed over
// the queue, then the media packets go out wrapped in RED, followed by the parity packets. A zero
// result before the marker therefore means queued, not sent.
int32_t RTPSenderVideo::SendWithFEC(uint8_t* buffer, uint16_t payloadLength, uint16_t rtpHeaderLength)
{
    const uint32_t uLength = static_cast<uint32_t>(payloadLength) + rtpHeaderLength;
    if (uLength > ForwardErrorCorrection::kMaxPacketLength)
    {
        return -1;
    }
    ForwardErrorCorrection::Packet* pMedia = new ForwardErrorCorrection::Packet;
    pMedia->length = static_cast<uint16_t>(uLength);
    memcpy(pMedia->data, buffer, uLength);
    // The two lists run in parallel: the n-th header length belongs to the n-th packet, so both
    // must be pushed and popped together.
    _mediaPacketListFec.PushBack(pMedia);
    _rtpPacketListFec.PushBack(rtpHeaderLength);
    // The top bit of the second RTP byte is the marker; the lower seven are the payload type.
    if ((buffer[1] & 0x80) == 0)
    {
        return 0;  // waits for its frame's marker packet
    }
    // The marker packet's header, marker cleared and RED's payload type, heads every FEC packet.
    uint8_t template_[72];
    memcpy(template_, buffer, rtpHeaderLength);
    template_[1] = _payloadTypeRED & 0x7F;
    DAVUList fecPackets;
    // Must run before the loop below, which deletes the media packets that parity is computed
    // from. A failure is kept in nResult, yet the media packets are still sent.
    int32_t nResult = _fec.GenerateFEC(_mediaPacketListFec, fecPackets, _fecProtectionFactor);
    uint8_t red[kMaxPacket + 1];
    while (DAVUListItem* pItem = _mediaPacketListFec.First())
    {
        ForwardErrorCorrection::Packet* pPacket = static_cast<ForwardErrorCorrection::Packet*>(pItem->GetItem());
        const uint16_t uHeader = static_cast<uint16_t>(_rtpPacketListFec.First()->GetUnsignedItem());
        const uint16_t uPayload = static_cast<uint16_t>(pPacket->length - uHeader);
        memcpy(red, pPacket->data, uHeader);
        // RED replaces the payload type but keeps the marker, and the original type moves into the
        // byte behind the header. With type 100 and the marker set, 0xE4 becomes 0x80 plus the RED
        // type here and 100 in the extra byte.
        red[1] = static_cast<uint8_t>((pPacket->data[1] & 0x80) | (_payloadTypeRED & 0x7F));
        red[uHeader] = pPacket->data[1] & 0x7F;
        memcpy(red + uHeader + 1, pPacket->data + uHeader, uPayload);
        // OR-ing keeps the sign bit, so one negative result makes the total negative while the
        // remaining packets are still sent and freed.
        nResult |=
            _core.SendToNetwork(red, static_cast<uint16_t>(uPayload + 1), uHeader, _frameBytes, _framePackets, false);
        delete pPacket;
        _mediaPacketListFec.PopFront();
        _rtpPacketListFec.PopFront();
    }
    while (DAVUListItem* pItem = fecPackets.First())
    {
        const ForwardErrorCorrection::Packet* pPacket =
            static_cast<const ForwardErrorCorrection::Packet*>(pItem->GetItem());
        memcpy(red, template_, rtpHeaderLength);
        // Media packets got their numbers when their headers were built, so parity packets take
        // fresh ones from the core and the copied number of the marker packet is not repeated.
        ModuleRTPUtility::AssignUWord16ToBuffer(red + 2, _core.IncrementSequenceNumber());
        red[rtpHeaderLength] = _payloadTypeFEC & 0x7F;
        const uint16_t uFecLength = pPacket->length;
        // A parity packet too long for the buffer is left out and reported as failure, but the
        // loop goes on so that the list is emptied.
        if (rtpHeaderLength + 1u + uFecLength <= sizeof(red))
        {
            memcpy(red + rtpHeaderLength + 1, pPacket->data, uFecLength);
            nResult |= _core.SendToNetwork(red, static_cast<uint16_t>(uFecLength + 1), rtpHeaderLength, _frameBytes,
                                           _framePackets, false);
        }
        else
        {
            nResult = -1;
        }
        fecPackets.PopFront();  // the parity payloads stay owned by the encoder
    }
    return nResult;
}

// Cuts the data at the size limit without looking at its content. With room for 1188 bytes, a
// frame of 3000 goes out as 1188, 1188 and 624, the last with the marker.
int32_t RTPSenderVideo::SendGeneric(int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* data, uint32_t size)
{
    const uint16_t uHeader = _core.RTPHeaderLength();
    const uint32_t uMax = _core.MaxPayloadLength() - uHeader;
    uint32_t uSent = 0;
    while (uSent < size)
    {
        const uint32_t uChunk = size - uSent < uMax ? size - uSent : uMax;
        const bool bLast = uSent + uChunk == size;
        // The header length was fixed before the frame was cut. If the core now writes another
        // length, the payload offset and size limit no longer hold, so the frame is given up.
        if (_core.BuildRTPheader(_packet, payloadType, bLast, captureTimeStamp, true, true) != uHeader)
        {
            return -1;
        }
        memcpy(_packet + uHeader, data + uSent, uChunk);
        if (SendVideoPacket(_packet, static_cast<uint16_t>(uChunk), uHeader) < 0)
        {
            return -1;
        }
        uSent += uChunk;
    }
    return 0;
}

// Cuts only in front of start codes and gathers as many pieces per packet as fit. With room for
// 1000 bytes and start codes at 900 and 1600 in a frame of 2500, the packets are 0 to 900, 900 to
// 1600 and 1600 to 2500.
int32_t RTPSenderVideo::SendMPEG4(int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* data, uint32_t size)
{
    const uint16_t uHeader = _core.RTPHeaderLength();
    const uint32_t uMax = _core.MaxPayloadLength() - uHeader;
    uint32_t uPos = 0;        // start of the next chunk
    uint32_t uPacketEnd = 0;  // data taken into the packet being built
    uint32_t uPacketStart = 0;
    while (uPos < size)
    {
        uint32_t uChunk = size - uPos;
        if (uChunk > uMax)
        {
            // end the chunk in front of a start-code prefix
            uChunk = 0;
            // Searches backwards for the last pair of zero bytes within reach. A pair covers one
            // even and one odd offset, so steps of two cannot jump over it. Stopping at 5 keeps
            // the chunk at four bytes or more, past the zeros of its own start code.
            for (uint32_t k = uMax; k >= 5; k -= 2)
            {
                if (data[uPos + k] != 0)
                {
                    continue;
                }
                // The zero just hit may be the second or the first of the pair; the chunk ends
                // before the first in both cases.
                if (data[uPos + k - 1] == 0)
                {
                    uChunk = k - 1;
                }
                else if (uPos + k + 1 < size && data[uPos + k + 1] == 0)
                {
                    uChunk = k;
                }
                if (uChunk != 0)
                {
                    break;
                }
            }
            // Without a start code in reach the frame fails, as this packetiser never cuts inside
            // a unit.
            if (uChunk == 0)
            {
                return -1;
            }
        }
        // The second condition keeps an empty packet from being sent when nothing has been taken
        // yet.
        if (uPos + uChunk - uPacketStart > uMax && uPacketEnd > uPacketStart)
        {
            // the chunk does not fit behind the ones taken: send those first
            if (_core.BuildRTPheader(_packet, payloadType, false, captureTimeStamp, true, true) != uHeader)
            {
                return -1;
            }
            memcpy(_packet + uHeader, data + uPacketStart, uPacketEnd - uPacketStart);
            if (SendVideoPacket(_packet, static_cast<uint16_t>(uPacketEnd - uPacketStart), uHeader) < 0)
            {
                return -1;
            }
            uPacketStart = uPacketEnd;
        }
        uPos += uChunk;
        uPacketEnd = uPos;
    }
    if (_core.BuildRTPheader(_packet, payloadType, true, captureTimeStamp, true, true) != uHeader)
    {
        return -1;
    }
    // The loop only sends when a further chunk does not fit, so the last packet is always still
    // waiting here; this is the one that gets the marker.
    memcpy(_packet + uHeader, data + uPacketStart, uPacketEnd - uPacketStart);
    return SendVideoPacket(_packet, static_cast<uint16_t>(uPacketEnd - uPacketStart), uHeader) < 0 ? -1 : 0;
}

// Puts a two-byte descriptor before each chunk: frame kind and requests in the first byte, key
// frame counter and packet index in the second.
int32_t RTPSenderVideo::SendVP7(DAVUFrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                                const uint8_t* data, uint32_t size)
{
    if (frameType == kVideoFrameKey)
    {
        ++_vp7KeyFrameCount;
    }
    const uint16_t uHeader = _core.RTPHeaderLength();
    // The counter modulo 8 fills the top three bits and leaves five for the index. At a count of 9
    // it gives 0x20, so the third packet of that frame carries 0x22.
    const uint8_t uCounter = static_cast<uint8_t>((_vp7KeyFrameCount & 7) << 5);
    uint8_t uKind = 0;
    switch (frameType)
    {
    case kVideoFrameKey: uKind = 0x00; break;
    case kVideoFrameDelta: uKind = 0x08; break;
    case kVideoFrameGolden: uKind = 0x04; break;
    case kVideoFrameAltRef: uKind = 0x0C; break;
    // A frame type without a code of its own is accepted only when empty, since the descriptor
    // could not describe its data.
    default:
        if (size != 0)
        {
            return -1;
        }
        break;
    }
    const uint32_t uMax = _core.MaxPayloadLength() - uHeader - 2u;
    uint32_t uSent = 0;
    uint8_t uIndex = 0;
    // Runs at least once, so that an empty frame still yields a packet holding just the
    // descriptor.
    do
    {
        const uint32_t uChunk = size - uSent < uMax ? size - uSent : uMax;
        const bool bLast = uSent + uChunk == size;
        if (_core.BuildRTPheader(_packet, payloadType, bLast, captureTimeStamp, true, true) != uHeader)
        {
            return -1;
        }
        uint8_t uByte0 = size == 0 ? 0x2C : static_cast<uint8_t>(0x20 | uKind);
        // The exchange reads and clears in one step, so each request goes into a single packet and
        // one set meanwhile from elsewhere is not wiped out.
        if (_vp7KeyFrameRequest.exchange(false))
        {
            uByte0 |= 0x02;
        }
        if (_vp7GoldenFrameRequest.exchange(false))
        {
            uByte0 |= 0x01;
        }
        _packet[uHeader] = uByte0;
        _packet[uHeader + 1] = static_cast<uint8_t>(size == 0 ? uCounter : uCounter | uIndex);
        if (uChunk != 0)
        {
            memcpy(_packet + uHeader + 2, data + uSent, uChunk);
        }
        if (SendVideoPacket(_packet, static_cast<uint16_t>(uChunk + 2), uHeader) < 0)
        {
            return -1;
        }
        uSent += uChunk;
        // The index stays at 31 in longer frames; counting on would spill into the key frame
        // counter's bits.
        if (uIndex < 31)
        {
            ++uIndex;
        }
    } while (uSent < size);
    return 0;
}

// Returns the caller's parser, or one kept by this object and reused from frame to frame. The kept
// one must be reset before reuse to drop the last frame's results, and it is replaced when the
// codec changes, which ends the life of earlier pointers to it. Callers still check Type(),
// because a given parser may be of another kind.
VideoCodecInformation* RTPSenderVideo::CodecInfo(VideoCodecInformation* pGiven, int32_t iType)
{
    if (pGiven != nullptr)
    {
        return pGiven;
    }
    if (_codecInfo && _codecInfo->Type() == iType)
    {
        _codecInfo->Reset();
    }
    else if (iType == 3)
    {
        _codecInfo.reset(new DAVUH264Information);
    }
    else if (iType == 6)
    {
        _codecInfo.reset(new DAVULSVXInformation);
    }
    else
    {
        _codecInfo.reset(new DAVUH263Information);
    }
    return _codecInfo.get();
}

// Moves the data pointer and index together. Every path that finishes or drops a unit must go
// through here, or later units would be read from the wrong place.
void RTPSenderVideo::NextNALU(SH264Cursor& c)
{
    c.data += c.info->startCodeLength[c.index] + c.info->naluSize[c.index];
    ++c.index;
}

// Walks the parsed NAL units with a cursor that the senders below advance. With aggregation
// allowed, SendH264_STAP_A tries first; if the next unit is too big it sets bFuNeeded without
// moving, and the next round takes that unit to SendH264_FU_A, so the loop always gets on.
int32_t RTPSenderVideo::SendH264(int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* data, uint32_t size,
                                 VideoCodecInformation* codecInfo, bool bSvc)
{
    VideoCodecInformation* pInfo = CodecInfo(codecInfo, 3);
    if (pInfo->Type() != 3)
    {
        return -1;
    }
    SH264Cursor c{nullptr, 0, data, payloadType, captureTimeStamp, _core.RTPHeaderLength()};
    if (static_cast<DAVUH264Information*>(pInfo)->GetInfo(data, size, c.info) != 0)
    {
        return -1;
    }
    bool bFuNeeded = false;
    while (c.index < c.info->naluCount)
    {
        int32_t nResult = -1;
        if (!bSvc && _h264Mode == 0)
        {
            nResult = SendH264_SingleMode(c);
        }
        else if (!bSvc && _h264Mode != 1)
        {
            return -1;  // interleaved mode is not supported
        }
        else if (bFuNeeded)
        {
            bFuNeeded = false;
            nResult = SendH264_FU_A(c);
        }
        else
        {
            nResult = SendH264_STAP_A(c, bFuNeeded, bSvc);
        }
        if (nResult != 0)
        {
            return -1;
        }
    }
    return 0;
}

int32_t RTPSenderVideo::SendH264_SingleMode(SH264Cursor& c)
{
    const uint32_t uMax = _core.MaxPayloadLength() - c.headerLength;
    const uint32_t uSize = c.info->naluSize[c.index];
    if (uSize > uMax)
    {
        return -3;  // a single NAL unit packet cannot fragment
    }
    if (IsParameterSet(c.info->naluKind[c.index]) && !_h264SendPPS_SPS)
    {
        NextNALU(c);
        return 0;
    }
    const bool bLast = c.index + 1 == c.info->naluCount;
    if (_core.BuildRTPheader(_packet, c.payloadType, bLast, c.timestamp, true, true) != c.headerLength)
    {
        return -1;
    }
    memcpy(_packet + c.headerLength, c.data + c.info->startCodeLength[c.index], uSize);
    NextNALU(c);
    return SendVideoPacket(_packet, static_cast<uint16_t>(uSize), c.headerLength) < 0 ? -1 : 0;
}

// Spreads one large unit over several packets. With fragments of 1198 bytes, a unit of 3001 bytes
// and header 0x65 gives pieces of 1198, 1198 and 604, each with indicator 0x7C and with FU headers
// 0x85, 0x05 and 0x45.
int32_t RTPSenderVideo::SendH264_FU_A(SH264Cursor& c)
{
    const uint32_t uMax = _core.MaxPayloadLength() - c.headerLength;
    const uint32_t uSize = c.info->naluSize[c.index];
    // A unit can be too big for an aggregate yet fit a packet alone, as the aggregate spends three
    // bytes or more on its own fields.
    if (uSize <= uMax)
    {
        return SendH264_SingleMode(c);
    }
    const uint32_t uFragment = uMax - 2;
    const uint8_t* pNalu = c.data + c.info->startCodeLength[c.index];
    const uint8_t uIndicator = static_cast<uint8_t>((pNalu[0] & 0xE0) | 28);
    const uint8_t uType = pNalu[0] & 0x1F;
    const bool bLastNalu = c.index + 1 == c.info->naluCount;
    uint32_t uPos = 1;  // the NAL unit header travels in the FU indicator and header
    while (uPos < uSize)
    {
        const bool bFirst = uPos == 1;
        const uint32_t uLeft = uSize - uPos;
        const bool bEnd = uLeft <= uFragment;
        const uint32_t uChunk = bEnd ? uLeft : uFragment;
        // The marker needs both conditions: the end of a fragmented unit is not the end of the
        // frame while other units follow.
        if (_core.BuildRTPheader(_packet, c.payloadType, bEnd && bLastNalu, c.timestamp, true, true) != c.headerLength)
        {
            return -1;
        }
        _packet[c.headerLength] = uIndicator;
        _packet[c.headerLength + 1] = static_cast<uint8_t>((bFirst ? 0x80 : 0) | (bEnd ? 0x40 : 0) | uType);
        memcpy(_packet + c.headerLength + 2, pNalu + uPos, uChunk);
        if (SendVideoPacket(_packet, static_cast<uint16_t>(uChunk + 2), c.headerLength) < 0)
        {
            return -1;
        }
        uPos += uChunk;
    }
    NextNALU(c);
    return 0;
}

// Gathers whole units into one packet, each behind a 16-bit size, optionally led by a PACSI unit.
// It may return 0 without sending: when the next unit needs fragments, or when only dropped
// parameter sets were passed over.
int32_t RTPSenderVideo::SendH264_STAP_A(SH264Cursor& c, bool& rFuNeeded, bool bPacsi)
{
    const uint32_t uMax = _core.MaxPayloadLength() - c.headerLength;
    if (uMax < 3)
    {
        return -1;
    }
    uint32_t uRoom = uMax - 3;  // STAP-A header and the first size field
    uint32_t uPos = c.headerLength + 1u;
    uint32_t uPacsiBytes = 0;
    if (bPacsi)
    {
        const DAVU_H264_PACSI_NALU& pacsi = c.info->pacsi[c.index];
        if (pacsi.NALlength + 2 > uRoom)
        {
            return -1;
        }
        ModuleRTPUtility::AssignUWord16ToBuffer(_packet + uPos, static_cast<uint16_t>(pacsi.NALlength));
        uPos += 2;
        // The size field just written holds NALlength, so that value must equal the number of
        // bytes written here.
        const uint32_t uWritten = AddH264PACSINALU(pacsi, c.info->svcHeader[c.index], _packet, uPos);
        if (uWritten == 0 || uWritten + 2 > uRoom)
        {
            return -1;
        }
        uPacsiBytes = uWritten + 2;
        uRoom -= uPacsiBytes;
    }
    if (c.info->naluSize[c.index] > uRoom)
    {
        // The PACSI bytes already in _packet are simply overwritten by the next packet; neither
        // the cursor nor the sequence number has moved.
        rFuNeeded = true;
        return 0;
    }
    uint32_t uTaken = 0;  // units with their size fields
    uint8_t uNri = 0;
    while (c.index < c.info->naluCount)
    {
        const uint32_t uSize = c.info->naluSize[c.index];
        if (IsParameterSet(c.info->naluKind[c.index]) && !_h264SendPPS_SPS)
        {
            NextNALU(c);
            continue;
        }
        // The first unit's size field is already deducted from uRoom, so only later ones count
        // through uTaken. With room 1197, units of 500 and 600 fit (502 + 600 = 1102), but a third
        // of 100 does not (1104 + 100 = 1204).
        if (uTaken + uSize > uRoom)
        {
            break;
        }
        const uint8_t* pNalu = c.data + c.info->startCodeLength[c.index];
        ModuleRTPUtility::AssignUWord16ToBuffer(_packet + uPos, static_cast<uint16_t>(uSize));
        memcpy(_packet + uPos + 2, pNalu, uSize);
        uPos += 2 + uSize;
        uTaken += 2 + uSize;
        // The aggregate takes the highest importance bits among its units, so a network element
        // dropping by importance does not undervalue them.
        if ((pNalu[0] & 0xE0) > uNri)
        {
            uNri = pNalu[0] & 0xE0;
        }
        NextNALU(c);
    }
    if (uTaken == 0)
    {
        return 0;
    }
    const bool bLast = c.index == c.info->naluCount;
    // Built only now because the marker depends on how many units were taken. The payload already
    // lies behind the header, hence the length check.
    if (_core.BuildRTPheader(_packet, c.payloadType, bLast, c.timestamp, true, true) != c.headerLength)
    {
        return -1;
    }
    _packet[c.headerLength] = static_cast<uint8_t>(uNri | 24);
    if (bPacsi)
    {
        // Offset 3 skips the STAP-A header and the PACSI size field. AddH264PACSINALU wrote the
        // bare type 30 there, since the importance bits were not known yet.
        _packet[c.headerLength + 3] = static_cast<uint8_t>(uNri | 30);
    }
    const uint32_t uPayload = 1 + uPacsiBytes + uTaken;
    return SendVideoPacket(_packet, static_cast<uint16_t>(uPayload), c.headerLength) < 0 ? -1 : 0;
}

// Writes the PACSI unit at rPos and moves rPos behind it. The fixed part is five bytes: type,
// three bytes of SVC header fields and the flags. Y adds three and T two, so both without SEI
// messages make ten. Returns 0, which the caller treats as failure, when the header or the unit
// has no length.
uint32_t RTPSenderVideo::AddH264PACSINALU(const DAVU_H264_PACSI_NALU& pacsi, const DAVU_H264_SVC_NALUHeader& svc,
                                          uint8_t* buffer, uint32_t& rPos)
{
    if (svc.length == 0 || pacsi.NALlength == 0)
    {
        return 0;
    }
    const uint32_t uStart = rPos;
    uint8_t* p = buffer + rPos;
    *p++ = 30;
    *p++ = static_cast<uint8_t>(svc.r << 7 | svc.idr << 6 | (svc.priorityID & 0x3F));
    *p++ = static_cast<uint8_t>(svc.interLayerPred << 7 | (svc.dependencyID & 7) << 4 | (svc.qualityID & 0x0F));
    *p++ = static_cast<uint8_t>(svc.temporalID << 5 | svc.useRefBasePic << 4 | svc.discardable << 3 | svc.output << 2 |
                                (svc.rr & 3));
    *p++ = static_cast<uint8_t>(pacsi.X << 7 | pacsi.Y << 6 | pacsi.T << 5 | pacsi.A << 4 | pacsi.P << 3 |
                                pacsi.C << 2 | pacsi.S << 1 | pacsi.E);
    if (pacsi.Y)
    {
        *p++ = pacsi.TL0picIDx;
        ModuleRTPUtility::AssignUWord16ToBuffer(p, pacsi.IDRpicID);
        p += 2;
    }
    if (pacsi.T)
    {
        ModuleRTPUtility::AssignUWord16ToBuffer(p, pacsi.DONC);
        p += 2;
    }
    // Each SEI message follows its own 16-bit size; the count is capped by the capacity of the
    // arrays.
    for (uint32_t i = 0; i < pacsi.numSEINALUs && i < DAVU_H264_PACSI_NALU::kMaxUnits; ++i)
    {
        ModuleRTPUtility::AssignUWord16ToBuffer(p, static_cast<uint16_t>(pacsi.seiMessageLength[i]));
        memcpy(p + 2, pacsi.seiMessageData[i], pacsi.seiMessageLength[i]);
        p += 2 + pacsi.seiMessageLength[i];
    }
    rPos = static_cast<uint32_t>(p - buffer);
    return rPos - uStart;
}

// Fills packets with whole GOBs under a four-byte header, and leaves a GOB too big for one packet
// to SendH263MBs. GOBs may begin inside a byte; the byte shared by two packets is then sent in
// both.
int32_t RTPSenderVideo::SendH263(int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* data, uint32_t size,
                                 VideoCodecInformation* codecInfo)
{
    VideoCodecInformation* pInfo = CodecInfo(codecInfo, 1);
    const DAVUH263Info* pH263 = nullptr;
    if (pInfo->Type() != 1 || static_cast<DAVUH263Information*>(pInfo)->GetInfo(data, size, pH263) != 0)
    {
        return -1;
    }
    const DAVUH263Info& info = *pH263;
    const uint16_t uHeader = _core.RTPHeaderLength();
    // Leaves room for the four-byte header and for the byte carried over from the packet before.
    const uint32_t uMax = _core.MaxPayloadLength() - uHeader - 6u;
    // Bits left from a failed frame must not leak into the first packet of this one.
    _h263CarryEndBits = 0;
    uint32_t uSent = 0;
    uint8_t g = 0;
    while (uSent < size)
    {
        uint32_t uEnd = size;
        uint8_t uEbit = 0;
        const bool bLast = size - uSent <= uMax;
        if (!bLast)
        {
            const bool bNext = g + 1 < info.numberOfGOBs && info.gobByteOffset[g + 1] > uSent;
            if (!bNext || info.gobByteOffset[g + 1] - uSent >= uMax)
            {
                // GOB g fits no packet: it goes at macroblock ends
                const DAVUH263MBInfo* pMb = nullptr;
                if (g >= info.numberOfGOBs ||
                    static_cast<DAVUH263Information*>(pInfo)->GetMBInfo(data, size, g, pMb) != 0 ||
                    SendH263MBs(payloadType, captureTimeStamp, data, size, g, info, *pMb, uSent) != 0)
                {
                    return -1;
                }
                ++g;
                continue;
            }
            ++g;
            while (g + 1 < info.numberOfGOBs && info.gobByteOffset[g + 1] - uSent < uMax)
            {
                ++g;
            }
            uEnd = info.gobByteOffset[g];
            // Counts the bits at the packet's end that belong to the next GOB. If that GOB starts
            // at bit 3 of a byte, 3 bits are still ours and 5 are to be ignored.
            uEbit = static_cast<uint8_t>((8 - info.gobStartBit[g]) % 8);
            if (uEbit != 0)
            {
                ++uEnd;  // the byte the next GOB's start code begins in
            }
        }
        if (_core.BuildRTPheader(_packet, payloadType, bLast, captureTimeStamp, true, true) != uHeader)
        {
            return -1;
        }
        const uint8_t aHeader[4] = {0, static_cast<uint8_t>(info.sourceFormat << 5 | (info.codingBits & 0x0F) << 1), 0,
                                    0};
        if (SendH263Packet(aHeader, sizeof(aHeader), data, uSent, uEnd, uEbit, uHeader) < 0)
        {
            return -1;
        }
        uSent = uEnd;
    }
    _h263CarryEndBits = 0;
    return 0;
}

// Sends one GOB in pieces that end at macroblock boundaries, under an eight-byte header that tells
// the receiver where it resumes. rSent is the caller's position and ends behind the GOB, including
// a byte shared with the next one.
int32_t RTPSenderVideo::SendH263MBs(int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* data, uint32_t size,
                                    uint8_t numOfGOB, const DAVUH263Info& info, const DAVUH263MBInfo& mbInfo,
                                    uint32_t& rSent)
{
    const uint8_t g = numOfGOB;
    const uint32_t uGobBit = info.gobByteOffset[g] * 8;
    // The GOB runs to the next entry's start code, or to the picture's end.
    const bool bLastGob = g + 1 == info.numberOfGOBs;
    const uint32_t uGobEndBit = bLastGob ? size * 8 : info.gobByteOffset[g + 1] * 8 + info.gobStartBit[g + 1];
    const int32_t nFirst = info.CalculateMBOffset(g);
    const uint32_t uCount = info.mbsInGOB[g];
    if (nFirst < 0 || (uCount > 0 && uGobBit + mbInfo.mbEndBit[nFirst + uCount - 1] > uGobEndBit))
    {
        return -1;  // the walk ran into the next GOB
    }
    const uint32_t uGobEnd = (uGobEndBit + 7) / 8;
    const uint16_t uHeader = _core.RTPHeaderLength();
    const uint32_t uMax = _core.MaxPayloadLength() - uHeader - 10u;
    const uint16_t uPerGob = H263MBsPerGOB(info.sourceFormat);
    uint32_t m = 0;  // the packet's first macroblock within the GOB
    while (rSent < uGobEnd)
    {
        uint32_t uEndBit = uGobEndBit;
        uint32_t uNext = uCount;
        if (uGobEnd - rSent >= uMax)
        {
            // the packet ends after the last macroblock within reach
            uint32_t k = m;
            // Macroblock ends are bit counts from the GOB's first byte, rounded up to whole bytes
            // here since a started byte must be sent.
            while (k < uCount && (uGobBit + mbInfo.mbEndBit[nFirst + k] + 7) / 8 - rSent < uMax)
            {
                ++k;
            }
            if (k == m)
            {
                return -1;  // a macroblock larger than a packet
            }
            uEndBit = uGobBit + mbInfo.mbEndBit[nFirst + k - 1];
            uNext = k;
        }
        const uint32_t uEnd = (uEndBit + 7) / 8;
        if (uEnd <= rSent)
        {
            return -1;
        }
        // Only the last piece of the last GOB ends the picture. SendH263 sets no marker on this
        // path itself.
        const bool bMarker = bLastGob && uEnd == uGobEnd;
        if (_core.BuildRTPheader(_packet, payloadType, bMarker, captureTimeStamp, true, true) != uHeader)
        {
            return -1;
        }
        // MBA and GOBN of the macroblock the packet starts with, as its GOB row counts them
        const uint32_t uMb = m < uCount ? m : (uCount > 0 ? uCount - 1 : 0);
        // An entry can cover several GOB rows, so the index is split by row: with 11 macroblocks
        // per GOB, macroblock 25 has address 3 and lies two GOBs further on. The clamp above
        // serves a packet that holds only bits after the last macroblock.
        const uint32_t uMba = uPerGob != 0 ? uMb % uPerGob : 0;
        const uint32_t uGobn = info.gobNumber[g] + (uPerGob != 0 ? uMb / uPerGob : 0);
        // Past GOB 0, a packet that starts with the GOB's own header carries 0 here, because that
        // header gives the quantiser.
        const uint8_t uQuant = g == 0 ? info.pictureQuant : (m == 0 ? 0 : info.gobQuant[g]);
        const uint8_t uHmv = uCount > 0 ? static_cast<uint8_t>(mbInfo.mbHorizontalMVD[nFirst + uMb]) & 0x7F : 0;
        const uint8_t uVmv = uCount > 0 ? static_cast<uint8_t>(mbInfo.mbVerticalMVD[nFirst + uMb]) & 0x7F : 0;
        const uint8_t aHeader[8] = {
            0x80,
            static_cast<uint8_t>(info.sourceFormat << 5 | (uQuant & 0x1F)),
            static_cast<uint8_t>((uGobn & 0x1F) << 3 | (uMba >> 6 & 0x07)),
            static_cast<uint8_t>((uMba & 0x3F) << 2),
            static_cast<uint8_t>((info.codingBits & 0x0F) << 4 | uHmv >> 3),
            static_cast<uint8_t>((uHmv & 0x07) << 5 | uVmv >> 2),
            static_cast<uint8_t>((uVmv & 0x03) << 6),
            0,
        };
        // An end bit of 8003 gives 1001 bytes with 5 bits to ignore; the next packet then repeats
        // that byte and skips its first 3 bits.
        const uint8_t uEbit = static_cast<uint8_t>((8 - uEndBit % 8) % 8);
        if (SendH263Packet(aHeader, sizeof(aHeader), data, rSent, uEnd, uEbit, uHeader) < 0)
        {
            return -1;
        }
        rSent = uEnd;
        m = uNext;
    }
    return 0;
}

// Adds the start and end bit counts to a prepared header and puts the shared byte in front of the
// data. uFrom already lies behind that byte, so it has to come from _h263CarryByte. Packets of a
// frame must pass through here in order.
int32_t RTPSenderVideo::SendH263Packet(const uint8_t* pHeader, uint16_t uHeaderLength, const uint8_t* data,
                                       uint32_t uFrom, uint32_t uEnd, uint8_t uEbit, uint16_t uRtpHeader)
{
    // The bits ignored at the last packet's end are the ones that count now: 5 ignored there means
    // 3 to skip here, and 0 means no carried byte.
    const uint8_t uSbit = static_cast<uint8_t>((8 - _h263CarryEndBits) % 8);
    uint8_t* p = _packet + uRtpHeader;
    memcpy(p, pHeader, uHeaderLength);
    p[0] |= static_cast<uint8_t>(uSbit << 3 | uEbit);
    uint32_t uPayload = uHeaderLength;
    if (uSbit != 0)
    {
        p[uPayload++] = _h263CarryByte;
    }
    memcpy(p + uPayload, data + uFrom, uEnd - uFrom);
    uPayload += uEnd - uFrom;
    if (uEbit != 0)
    {
        _h263CarryByte = data[uEnd - 1];
    }
    _h263CarryEndBits = uEbit;
    return SendVideoPacket(_packet, static_cast<uint16_t>(uPayload), uRtpHeader);
}

// Uses a two-byte header whose 0x04 bit says that the two zero bytes of a start code were left
// out. With room for 1200 bytes, GOBs at 500, 1100 and 2000 and a size of 3000, the data sent is 2
// to 1100, 1102 to 2000 and 2002 to 3000.
int32_t RTPSenderVideo::SendH2631998(int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* data, uint32_t size,
                                     VideoCodecInformation* codecInfo)
{
    VideoCodecInformation* pInfo = CodecInfo(codecInfo, 1);
    const DAVUH263Info* pH263 = nullptr;
    if (pInfo->Type() != 1 || static_cast<DAVUH263Information*>(pInfo)->GetInfo(data, size, pH263) != 0)
    {
        return -1;
    }
    const DAVUH263Info& info = *pH263;
    const uint16_t uHeader = _core.RTPHeaderLength();
    const uint32_t uMax = _core.MaxPayloadLength() - uHeader - 2u;
    uint32_t uStart = 0;
    bool bAtStartCode = true;
    bool bAfterCut = false;
    while (uStart < size)
    {
        const uint32_t uData = bAtStartCode ? uStart + 2 : uStart;
        uint32_t uEnd = size;
        bool bNextAtStartCode = false;
        if (size - uData > uMax)
        {
            uEnd = 0;
            // only byte-aligned start codes can lose their two zero bytes
            for (uint8_t g = 1; g < info.numberOfGOBs; ++g)
            {
                const uint32_t uOffset = info.gobByteOffset[g];
                if (info.gobStartBit[g] != 0 || uOffset <= uData || uOffset - uData >= uMax)
                {
                    continue;
                }
                uEnd = uOffset;
                // Normally the loop runs on to the last GOB start in reach. After a cut inside a
                // GOB it stops at the first, so the rest of that GOB travels alone and the next
                // packet begins at a start code again.
                if (bAfterCut)
                {
                    break;
                }
            }
            bNextAtStartCode = uEnd != 0;
            bAfterCut = uEnd == 0;
            if (uEnd == 0)
            {
                // No usable GOB start in reach: the packet is filled to the limit, and the next
                // one continues mid-GOB without the start code bit.
                uEnd = uData + uMax;
            }
        }
        if (_core.BuildRTPheader(_packet, payloadType, uEnd == size, captureTimeStamp, true, true) != uHeader)
        {
            return -1;
        }
        _packet[uHeader] = bAtStartCode ? 0x04 : 0x00;
        _packet[uHeader + 1] = 0;
        memcpy(_packet + uHeader + 2, data + uData, uEnd - uData);
        if (SendVideoPacket(_packet, static_cast<uint16_t>(uEnd - uData + 2), uHeader) < 0)
        {
            return -1;
        }
        uStart = uEnd;
        bAtStartCode = bNextAtStartCode;
    }
    return 0;
}
