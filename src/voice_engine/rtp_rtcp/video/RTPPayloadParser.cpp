/*
 * Reads the codec-specific header at the front of a video RTP payload and records where the media
 * data lie. Parse clears the result and picks a parser by codec; H.264 goes on through
 * ParseH264Common and, for a PACSI unit, ParseH264PACSINALU, while LSVX splits by version. Results
 * point into the caller's buffer, which must outlive them. A parser that returns false may leave
 * the result partly filled. The bandwidth and frame rate helpers convert between plain values and
 * the short codes of LSVX headers.
 */
#include "voice_engine/rtp_rtcp/video/RTPPayloadParser.h"

#include <string.h>

namespace ModuleRTPUtility
{
namespace
{
uint16_t Read16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// 0x00 0x00 then a byte 100000xx: an H.263 picture start code.
bool IsH263PictureStart(const uint8_t* p, uint32_t uLength)
{
    return uLength >= 3 && p[0] == 0 && p[1] == 0 && (p[2] & 0xFC) == 0x80;
}

void H263SizeFromFormat(uint8_t uFormat, uint16_t& rWidth, uint16_t& rHeight)
{
    // Formats 1 to 5 are the standard sizes from sub-QCIF to 16CIF; the other values give 0 x 0.
    static const uint16_t kWidth[8] = {0, 128, 176, 352, 704, 1408, 0, 0};
    static const uint16_t kHeight[8] = {0, 96, 144, 288, 576, 1152, 0, 0};
    rWidth = kWidth[uFormat & 7];
    rHeight = kHeight[uFormat & 7];
}

// The picture size from a picture header whose PTYPE source format is in p[iPtype]; the
// header bytes before it may be absent (RFC 4629 drops the two zero bytes).
void H263PictureSize(const uint8_t* p, uint32_t uLength, uint32_t iPtype, uint16_t& rWidth, uint16_t& rHeight)
{
    rWidth = 0;
    rHeight = 0;
    if (uLength <= iPtype)
    {
        return;
    }
    const uint8_t uFormat = (p[iPtype] >> 2) & 7;
    if (uFormat != 7)
    {
        H263SizeFromFormat(uFormat, rWidth, rHeight);
        return;
    }
    // Format 7 announces an extended header. Its three-bit UFEP field straddles two bytes: the low
    // two bits of this one and the top bit of the next must read 001 for a source format to
    // follow.
    if (uLength <= iPtype + 1 || (p[iPtype] & 3) != 0 || (p[iPtype + 1] & 0x80) == 0)
    {
        return;  // no OPPTYPE in this picture (UFEP other than 001)
    }
    const uint8_t uExtended = (p[iPtype + 1] >> 4) & 7;
    if (uExtended != 6)
    {
        H263SizeFromFormat(uExtended, rWidth, rHeight);
        return;
    }
    if (uLength > iPtype + 7)
    {
        rWidth = static_cast<uint16_t>(4 * (((p[iPtype + 6] & 0x1F) << 4) | (p[iPtype + 7] >> 4)));
    }
}

// Parameter sets count as the beginning of a picture because they come ahead of its slices. For a
// slice, byte 1 of the unit must be the first slice header byte, so a caller with a fragment has
// to line pUnit up that way.
bool H264BeginsPicture(uint8_t uType, const uint8_t* pUnit, uint32_t uUnitLength)
{
    if (uType == 7 || uType == 8)
    {
        return true;
    }
    // first_mb_in_slice 0 is the one-bit code 1
    return (uType == 1 || uType == 5) && uUnitLength >= 2 && (pUnit[1] & 0x80) != 0;
}

// Goes by the unit type alone: a slice of type 1 is reported as kPFrame whatever kind of slice it
// holds.
int32_t H264FrameType(uint8_t uType)
{
    return uType == 5 || uType == 7 || uType == 8 ? kIFrame : kPFrame;
}

void ReadSvcExtension(RTPPayloadH264& r, const uint8_t* p)
{
    r.svcIdr = (p[0] >> 6) & 1;
    r.svcPriority = p[0] & 0x3F;
    r.svcNoInterLayerPred = p[1] >> 7;
    r.svcDependency = (p[1] >> 4) & 7;
    r.svcQuality = p[1] & 0x0F;
    r.svcTemporal = p[2] >> 5;
    r.svcUseRefBase = (p[2] >> 4) & 1;
    r.svcDiscardable = (p[2] >> 3) & 1;
}
}  // namespace

// Three ranges with growing steps: up to 127 in steps of 1, then 0x80 to 0xBF in steps of 10, then
// 0xC0 to 0xFF in steps of 50. 0x87 gives 127 + 70 = 197 and 0xFF gives 767 + 50 * 63 = 3917.
uint16_t LSVXBandwidthFromByte(uint8_t uByte)
{
    if (uByte < 0x80)
    {
        return uByte;
    }
    if ((uByte & 0xC0) == 0xC0)
    {
        return static_cast<uint16_t>(767 + 50 * (uByte & 0x3F));
    }
    return static_cast<uint16_t>(127 + 10 * (uByte & 0x3F));
}

// Rounds down to what a code can express: 200 becomes 0x80 | 7, which reads back as 197.
uint8_t LSVXBandwidthToByte(uint32_t uKbps)
{
    if (uKbps < 128)
    {
        return static_cast<uint8_t>(uKbps);
    }
    if (uKbps < 768)
    {
        // At 767 the quotient is 64, so the result is 0xC0, the code that reads back as 767 in the
        // next range.
        return static_cast<uint8_t>(0x80 | ((uKbps - 127) / 10));
    }
    if (uKbps < 3900)
    {
        return static_cast<uint8_t>(0xC0 | ((uKbps - 767) / 50));
    }
    return 255;
}

uint8_t LSVXFrameRateFromCode(uint8_t uCode)
{
    static const uint8_t kRate[8] = {0, 5, 10, 15, 20, 25, 30, 30};
    return kRate[uCode & 7];
}

// Rounds to the nearest multiple of 5: 12 gives 14 / 5 = 2 (10 fps) and 13 gives 15 / 5 = 3 (15
// fps). Rates from 28 up share code 6.
uint8_t LSVXFrameRateToCode(uint32_t uFps)
{
    if (uFps < 3)
    {
        return 0;
    }
    if (uFps >= 28)
    {
        return 6;
    }
    return static_cast<uint8_t>((uFps + 2) / 5);
}

void RTPPayload::SetType(VideoCodecs videoType)
{
    codec = videoType;
    // The parsers count on these zeros: they set many flags only when a field is present, and
    // append to lists from count 0.
    memset(&info, 0, sizeof(info));
}

// A null payload gets length 0, which the minimum length test of each parser then refuses.
RTPPayloadParser::RTPPayloadParser(VideoCodecs videoType, const uint8_t* payloadData, uint16_t payloadDataLength)
    : _dataPtr(payloadData), _dataLength(payloadData != nullptr ? payloadDataLength : 0), _videoType(videoType)
{
}

bool RTPPayloadParser::Parse(RTPPayload& parsedPacket) const
{
    parsedPacket.SetType(_videoType);
    parsedPacket.codedFrameType = kNoFrame;
    switch (_videoType)
    {
    case kH263: return ParseH263(parsedPacket);
    case kH2631998: return ParseH2631998(parsedPacket);
    case kH264:
    case kH264SVC: return ParseH264(parsedPacket);
    case kLSVX:
    case kLSVXS: return ParseLSVX(parsedPacket);
    case kMPEG4: return ParseMPEG4(parsedPacket);
    case kVP7: return ParseVP7(parsedPacket);
    }
    return false;
}

bool RTPPayloadParser::ParseH263(RTPPayload& parsedPacket) const
{
    if (_dataLength <= 2)
    {
        return false;
    }
    RTPPayloadH263& r = parsedPacket.info.H263;
    const uint8_t* p = _dataPtr;
    parsedPacket.codedFrameType = (p[1] & 0x10) == 0 ? kIFrame : kPFrame;
    // The two top bits select the header size: F clear is 4 bytes (mode A), F set with P clear 8
    // (mode B), both set 12 (mode C).
    const uint16_t uHeader = (p[0] & 0x80) == 0 ? 4 : ((p[0] & 0x40) == 0 ? 8 : 12);
    if (_dataLength < uHeader)
    {
        return false;
    }
    const uint8_t* pData = p + uHeader;
    const uint16_t uData = static_cast<uint16_t>(_dataLength - uHeader);
    if (IsH263PictureStart(pData, uData))
    {
        r.pictureStartFound = 1;
        // The 22-bit start code and the 8-bit temporal reference come first, which puts the source
        // format in byte 4.
        H263PictureSize(pData, uData, 4, r.pictureWidth, r.pictureHeight);
    }
    // Packets may break inside a byte; these count the bits to ignore in the first and the last
    // byte.
    r.ignoredStartBits = (p[0] >> 3) & 7;
    r.ignoredEndBits = p[0] & 7;
    r.startsAtSyncPoint = 1;
    r.restoreTwoZeroBytes = 0;
    r.payloadData = pData;
    r.payloadLength = uData;
    return true;
}

bool RTPPayloadParser::ParseH2631998(RTPPayload& parsedPacket) const
{
    if (_dataLength <= 2)
    {
        return false;
    }
    RTPPayloadH263& r = parsedPacket.info.H263;
    const uint8_t* p = _dataPtr;
    parsedPacket.codedFrameType = kPFrame;
    const bool bP = (p[0] & 0x04) != 0;
    if ((p[0] & 0x02) != 0)
    {
        return false;  // video redundancy coding
    }
    // The six-bit length of an extra picture header spans both bytes: 0x05 0x18 gives 32 + 3 = 35,
    // so the data start at byte 37.
    const uint16_t uPlen = static_cast<uint16_t>((p[0] & 1) << 5 | p[1] >> 3);
    const uint16_t uHeader = static_cast<uint16_t>(2 + uPlen);
    if (uHeader >= _dataLength)
    {
        return false;
    }
    const uint8_t* pData = p + uHeader;
    const uint16_t uData = static_cast<uint16_t>(_dataLength - uHeader);
    if (bP)
    {
        if ((pData[0] & 0xFC) == 0x80 && uData >= 3)
        {
            uint8_t uPictureType = 1;
            const uint8_t uFormat = (pData[2] >> 2) & 7;
            if (uFormat != 7)
            {
                uPictureType = (pData[2] >> 1) & 1;
            }
            else if (uData >= 6 && (pData[2] & 3) == 0)
            {
                const bool bUfep1 = (pData[3] & 0x80) != 0;
                // The type field follows UFEP directly, or comes after the 18 bits of OPPTYPE when
                // UFEP is 001, which moves it from byte 3 to byte 5.
                uPictureType = bUfep1 ? ((pData[5] >> 2) & 7) : ((pData[3] >> 4) & 7);
            }
            parsedPacket.codedFrameType = uPictureType == 0 ? kIFrame : kPFrame;
            r.pictureStartFound = 1;
            H263PictureSize(pData, uData, 2, r.pictureWidth, r.pictureHeight);
        }
    }
    else if (IsH263PictureStart(pData, uData))
    {
        r.pictureStartFound = 1;
    }
    r.startsAtSyncPoint = bP ? 1 : 0;
    // With P set the sender left out the two zero bytes of a start code, which have to be put back
    // ahead of the data.
    r.restoreTwoZeroBytes = bP ? 1 : 0;
    r.payloadData = pData;
    r.payloadLength = uData;
    return true;
}

bool RTPPayloadParser::ParseH264(RTPPayload& parsedPacket) const
{
    if (_dataLength < 2)
    {
        return false;
    }
    RTPPayloadH264& r = parsedPacket.info.H264;
    const uint8_t uType = _dataPtr[0] & 0x1F;
    r.nri = (_dataPtr[0] >> 5) & 3;
    r.nalUnitType = uType;
    if (_videoType == kH264)
    {
        // Plain H.264 is limited to single units, STAP-A and FU-A; the SVC unit types 14, 15 and
        // 20 and the other aggregation and fragment types are refused.
        switch (uType)
        {
        case 0:
        case 14:
        case 15:
        case 20:
        case 25:
        case 26:
        case 27:
        case 29:
        case 30:
        case 31: return false;
        case 24: r.aggregationMode = kH264StapA; break;
        case 28: r.aggregationMode = kH264FuA; break;
        default: r.aggregationMode = kH264SingleMode; break;
        }
    }
    else
    {
        // SVC also lets 14, 15 and 20 through as single units, and 30, which ParseH264Common hands
        // to the PACSI parser.
        if ((uType >= 1 && uType <= 23) || uType == 30)
        {
            r.aggregationMode = kH264SingleMode;
        }
        else if (uType == 24)
        {
            r.aggregationMode = kH264StapA;
        }
        else if (uType == 28)
        {
            r.aggregationMode = kH264FuA;
        }
        else if (uType == 31)
        {
            r.aggregationMode = kH264Mtap;
        }
        else
        {
            return false;
        }
    }
    uint32_t uPos = 0;
    return ParseH264Common(parsedPacket, uPos);
}

bool RTPPayloadParser::ParseH264Common(RTPPayload& parsedPacket, uint32_t& rPos) const
{
    RTPPayloadH264& r = parsedPacket.info.H264;
    const uint8_t* p = _dataPtr;
    const uint32_t uLength = _dataLength;
    const uint8_t uType = r.nalUnitType;
    if (r.aggregationMode == kH264SingleMode)
    {
        if (uType > 23)
        {
            // only 30 gets here: a packet holding a PACSI NAL unit alone
            r.beginsPicture = 1;
            // The length leaves out the header byte at position 0. No media unit is recorded, so
            // unitCount stays 0 and the frame type kNoFrame.
            return ParseH264PACSINALU(parsedPacket, rPos, uLength - 1);
        }
        if (uType == 14 || uType == 20)
        {
            // One header byte, three extension bytes and at least one byte of content. The
            // recorded unit still starts at its header.
            if (uLength < 5)
            {
                return false;
            }
            ReadSvcExtension(r, p + 1);
        }
        r.unitStart[0] = p;
        r.unitLength[0] = uLength;
        r.unitType[0] = uType;
        r.unitCount = 1;
        r.beginsNALU = 1;
        r.beginsPicture = H264BeginsPicture(uType, p, uLength) ? 1 : 0;
        parsedPacket.codedFrameType = H264FrameType(uType);
        rPos = uLength;
        return true;
    }
    if (r.aggregationMode == kH264FuA)
    {
        if (uLength < 3)
        {
            return false;
        }
        r.fuStart = p[1] >> 7;
        r.fuEnd = (p[1] >> 6) & 1;
        const uint8_t uUnitType = p[1] & 0x1F;
        // The first fragment keeps the FU header byte, which sits where the unit's own header byte
        // belongs; later fragments start at the data. The importance bits and type of the real
        // header are in nri and unitType[0].
        const uint32_t uStart = r.fuStart ? 1 : 2;
        r.unitStart[0] = p + uStart;
        r.unitLength[0] = uLength - uStart;
        r.unitType[0] = uUnitType;
        r.unitCount = 1;
        if (r.fuStart)
        {
            r.beginsNALU = 1;
            // Starting at the FU header makes byte 1 the first slice header byte, as
            // H264BeginsPicture expects.
            r.beginsPicture = H264BeginsPicture(uUnitType, p + 1, uLength - 1) ? 1 : 0;
        }
        parsedPacket.codedFrameType = H264FrameType(uUnitType);
        rPos = uLength;
        return true;
    }
    // STAP-A, or the SVC aggregation packet whose units also carry a time offset
    const bool bMtap = r.aggregationMode == kH264Mtap;
    const uint32_t uUnitHeader = bMtap ? 4 : 2;
    rPos = 1;
    bool bFirst = true;
    while (rPos < uLength)
    {
        if (uLength - rPos < uUnitHeader)
        {
            return false;
        }
        const uint32_t uSize = Read16(p + rPos);
        const uint16_t uOffset = bMtap ? Read16(p + rPos + 2) : 0;
        rPos += uUnitHeader;
        // An empty unit has no type byte to read, and a size beyond the rest would run past the
        // payload.
        if (uSize == 0 || uSize > uLength - rPos)
        {
            return false;
        }
        const uint8_t uUnitType = p[rPos] & 0x1F;
        if (uUnitType == 30 && bFirst)
        {
            // A copy of the position goes in, so that the outer walk still advances by uSize
            // whatever the PACSI parser consumed.
            uint32_t uPacsiPos = rPos;
            if (!ParseH264PACSINALU(parsedPacket, uPacsiPos, uSize - 1))
            {
                return false;
            }
        }
        else if (uUnitType >= 1 && uUnitType <= 23)
        {
            if (r.unitCount >= kH264MaxUnits)
            {
                return false;
            }
            r.unitStart[r.unitCount] = p + rPos;
            r.unitLength[r.unitCount] = uSize;
            r.unitType[r.unitCount] = uUnitType;
            r.unitTimeOffset[r.unitCount] = uOffset;
            ++r.unitCount;
        }
        else
        {
            return false;
        }
        bFirst = false;
        rPos += uSize;
    }
    if (r.unitCount == 0)
    {
        // an aggregation packet of the SVC type may carry nothing after its header
        return bMtap && uLength == 1;
    }
    r.beginsNALU = 1;
    if (!bMtap)
    {
        // The first unit speaks for the whole packet: one that opens with a parameter set counts
        // as kIFrame. An MTAP packet keeps kNoFrame and beginsPicture 0.
        r.beginsPicture = H264BeginsPicture(r.unitType[0], r.unitStart[0], r.unitLength[0]) ? 1 : 0;
        parsedPacket.codedFrameType = H264FrameType(r.unitType[0]);
    }
    return true;
}

// rPos is at the PACSI NAL unit's header byte; uLength counts the bytes after it.
bool RTPPayloadParser::ParseH264PACSINALU(RTPPayload& parsedPacket, uint32_t& rPos, uint32_t uLength) const
{
    RTPPayloadH264& r = parsedPacket.info.H264;
    const uint8_t* p = _dataPtr;
    r.pacsiPresent = 1;
    uint32_t uPos = rPos + 1;
    // The units inside the PACSI unit end where it ends (never past the payload).
    const uint32_t uEnd = uLength <= static_cast<uint32_t>(_dataLength) - uPos ? uPos + uLength : _dataLength;
    if (uEnd - uPos >= 4)
    {
        ReadSvcExtension(r, p + uPos);
        uPos += 3;
    }
    if (uPos >= uEnd)
    {
        return false;
    }
    const uint8_t uFlags = p[uPos++];
    r.pacsiX = uFlags >> 7;
    r.pacsiY = (uFlags >> 6) & 1;
    r.pacsiT = (uFlags >> 5) & 1;
    r.pacsiA = (uFlags >> 4) & 1;
    r.pacsiP = (uFlags >> 3) & 1;
    r.pacsiC = (uFlags >> 2) & 1;
    r.pacsiS = (uFlags >> 1) & 1;
    r.pacsiE = uFlags & 1;
    // The optional fields come in fixed order, Y before T, so a wrong size here would shift
    // everything after it.
    if (r.pacsiY)
    {
        if (uEnd - uPos < 3)
        {
            return false;
        }
        r.pacsiTl0PicIndex = p[uPos];
        r.pacsiIdrPicId = Read16(p + uPos + 1);
        uPos += 3;
    }
    if (r.pacsiT)
    {
        if (uEnd - uPos < 2)
        {
            return false;
        }
        r.pacsiDonc = Read16(p + uPos);
        uPos += 2;
    }
    while (uPos < uEnd)
    {
        if (uEnd - uPos < 2)
        {
            return false;
        }
        const uint32_t uSize = Read16(p + uPos);
        uPos += 2;
        // Sizes are checked against the end of the PACSI unit, not of the payload, so an inner
        // unit cannot reach into the next outer one.
        if (uSize > uEnd - uPos || r.pacsiUnitCount >= kH264MaxUnits)
        {
            return false;
        }
        r.pacsiUnitStart[r.pacsiUnitCount] = p + uPos;
        r.pacsiUnitLength[r.pacsiUnitCount] = uSize;
        ++r.pacsiUnitCount;
        uPos += uSize;
    }
    rPos = uPos;
    return true;
}

bool RTPPayloadParser::ParseLSVX(RTPPayload& parsedPacket) const
{
    if (_dataLength <= 2)
    {
        return false;
    }
    // The top two bits are the version. With at least three bytes present, version 3 can read its
    // fixed header without another check.
    switch (_dataPtr[0] >> 6)
    {
    case 2: return ParseLSVXv2(parsedPacket);
    case 3: return ParseLSVXv3(parsedPacket);
    default: return false;
    }
}

namespace
{
// Reads NACK entries (first sequence number, mask) into the expanded list, at most 256 numbers.
void ExpandNack(RTPPayloadLSVX& r, const uint8_t* p, uint32_t uEntries)
{
    for (uint32_t e = 0; e < uEntries; ++e)
    {
        const uint16_t uFirst = Read16(p + 4 * e);
        const uint16_t uMask = Read16(p + 4 * e + 2);
        if (r.nackCount < kLSVXMaxNack)
        {
            r.nackList[r.nackCount++] = uFirst;
        }
        for (uint32_t k = 0; k < 16; ++k)
        {
            if ((uMask >> k & 1) != 0 && r.nackCount < kLSVXMaxNack)
            {
                // Bit k marks the number k + 1 after the first: first 100 with mask 0x0005 gives
                // 100, 101 and 103. The cast lets the numbers wrap from 65535 to 0.
                r.nackList[r.nackCount++] = static_cast<uint16_t>(uFirst + k + 1);
            }
        }
    }
}

void LSVXPictureSize(RTPPayload& rPacket)
{
    RTPPayloadLSVX& r = rPacket.info.LSVX;
    // Needs the frame type and the capture size, so it has to run after the flag fields have been
    // read. Sizes travel in units of 8 pixels: 40 means 320.
    if (rPacket.codedFrameType == kIFrame && r.captureSizePresent)
    {
        r.pictureSizeKnown = 1;
        r.width = static_cast<uint16_t>(r.captureWidth8 * 8);
        r.height = static_cast<uint16_t>(r.captureHeight8 * 8);
    }
}
}  // namespace

bool RTPPayloadParser::ParseLSVXv2(RTPPayload& parsedPacket) const
{
    RTPPayloadLSVX& r = parsedPacket.info.LSVX;
    const uint8_t* p = _dataPtr;
    const uint32_t uLength = _dataLength;
    if ((p[0] & 0x1C) != 0)
    {
        return false;
    }
    r.version = 2;
    r.keyFrameRequest = p[0] & 1;
    parsedPacket.codedFrameType = (p[0] & 2) != 0 ? kPFrame : kIFrame;
    const uint8_t uFlags = p[1];
    uint32_t uPos = 2;
    // Fields follow in the order of the flag bits from the top down. Each check keeps uPos at or
    // below uLength, so the unsigned subtraction cannot wrap.
    if ((uFlags & 0x80) != 0)
    {
        if (uLength - uPos < 1)
        {
            return false;
        }
        r.bandwidthPresent = 1;
        r.bandwidth = LSVXBandwidthFromByte(p[uPos++]);
    }
    if ((uFlags & 0x40) != 0)
    {
        if (uLength - uPos < 2)
        {
            return false;
        }
        r.captureSizePresent = 1;
        r.captureWidth8 = p[uPos];
        r.captureHeight8 = p[uPos + 1];
        uPos += 2;
    }
    if ((uFlags & 0x20) != 0)
    {
        if (uLength - uPos < 2)
        {
            return false;
        }
        r.renderSizePresent = 1;
        r.renderWidth = static_cast<uint16_t>(p[uPos] * 8);
        r.renderHeight = static_cast<uint16_t>(p[uPos + 1] * 8);
        uPos += 2;
    }
    if ((uFlags & 0x10) != 0)
    {
        if (uLength - uPos < 1)
        {
            return false;
        }
        // The byte counts bytes, not entries: 12 means three entries of 4 bytes, and the largest
        // value, 255, gives 63.
        const uint32_t uEntries = p[uPos++] / 4u;
        if (uLength - uPos < 4 * uEntries)
        {
            return false;
        }
        r.nackPresent = 1;
        ExpandNack(r, p + uPos, uEntries);
        uPos += 4 * uEntries;
    }
    // The four low flags stand for fields this parser does not interpret. Each starts with its own
    // length byte, so it can be stepped over: a length of 3 skips 4 bytes.
    for (int iBit = 3; iBit >= 0; --iBit)
    {
        if ((uFlags >> iBit & 1) == 0)
        {
            continue;
        }
        if (uLength - uPos < 1 || uLength - uPos - 1 < p[uPos])
        {
            return false;
        }
        uPos += 1u + p[uPos];
    }
    LSVXPictureSize(parsedPacket);
    r.payloadData = p + uPos;
    r.payloadLength = static_cast<int32_t>(uLength - uPos);
    // Version 2 has no first-packet flag as version 3 does, so a picture start code at the front
    // of the data decides.
    r.firstPacket = IsH263PictureStart(r.payloadData, uLength - uPos) ? 1 : 0;
    return true;
}

bool RTPPayloadParser::ParseLSVXv3(RTPPayload& parsedPacket) const
{
    RTPPayloadLSVX& r = parsedPacket.info.LSVX;
    const uint8_t* p = _dataPtr;
    const uint32_t uLength = _dataLength;
    r.version = 3;
    r.layer = (p[0] >> 2) & 7;
    r.keyFrameRequest = p[0] & 1;
    parsedPacket.codedFrameType = (p[0] & 2) != 0 ? kPFrame : kIFrame;
    const uint8_t uFlags = p[1];
    r.independentLayer = (uFlags >> 2) & 1;
    r.firstPacket = (uFlags >> 1) & 1;
    r.lastPacket = uFlags & 1;
    // LSVXReceiverFEC uses this counter to find a media packet's place in its block.
    r.packetCounter = p[2];
    uint32_t uPos = 3;
    if ((p[0] & 0x20) != 0)
    {
        if (uLength - uPos < 1)
        {
            return false;
        }
        const uint8_t uInfo = p[uPos];
        if ((uInfo >> 6) == 0)
        {
            r.layerInfoPresent = 1;
            r.layerFrameRate = LSVXFrameRateFromCode((uInfo >> 3) & 7);
            r.layerCountPresent = 1;
            // The layer count is coded minus one: 0x1A gives rate code 3 (15 fps) and 2 + 1 = 3
            // layers.
            r.numberOfLayers = static_cast<uint8_t>((uInfo & 7) + 1);
            uPos += 1;
        }
        else if ((uInfo >> 6) == 1)
        {
            const uint32_t n = uInfo & 7;
            // One byte for every two layers, rounded up: n = 3 needs 3 + 2 = 5 bytes after the
            // info byte.
            const uint32_t uRateBytes = (n + 1) / 2;
            uPos += 1;
            if (uLength - uPos < n + uRateBytes)
            {
                return false;
            }
            r.bitratesPresent = 1;
            r.bitrateCount = static_cast<uint8_t>(n);
            for (uint32_t i = 0; i < n; ++i)
            {
                r.layerBitrate[i] = LSVXBandwidthFromByte(p[uPos++]);
            }
            r.frameRatesPresent = 1;
            r.layerFlagsPresent = 1;
            r.frameRateCount = static_cast<uint8_t>(n);
            r.layerFlagCount = static_cast<uint8_t>(n);
            // byte j describes layers j and j + 1, as the sender writes them
            for (uint32_t j = 0; j < uRateBytes; ++j)
            {
                const uint8_t b = p[uPos++];
                r.layerFrameRates[j] = LSVXFrameRateFromCode(b >> 5);
                r.layerFlags[j] = (b >> 4) & 1;
                r.layerFrameRates[j + 1] = LSVXFrameRateFromCode((b >> 1) & 7);
                r.layerFlags[j + 1] = b & 1;
            }
        }
    }
    if ((uFlags & 0x80) != 0)
    {
        if (uLength - uPos < 1)
        {
            return false;
        }
        r.bandwidthPresent = 1;
        r.bandwidth = LSVXBandwidthFromByte(p[uPos++]);
    }
    if ((uFlags & 0x40) != 0)
    {
        if (uLength - uPos < 2)
        {
            return false;
        }
        r.captureSizePresent = 1;
        r.captureWidth8 = p[uPos];
        r.captureHeight8 = p[uPos + 1];
        uPos += 2;
    }
    if ((uFlags & 0x20) != 0)
    {
        if (uLength - uPos < 3)
        {
            return false;
        }
        r.renderSizePresent = 1;
        r.renderWidth = static_cast<uint16_t>(p[uPos] * 8);
        r.renderHeight = static_cast<uint16_t>(p[uPos + 1] * 8);
        r.renderFrameRate = p[uPos + 2];
        uPos += 3;
    }
    if ((uFlags & 0x10) != 0)
    {
        if (uLength - uPos < 2)
        {
            return false;
        }
        r.nackListMarker = p[uPos];
        const uint32_t uEntries = p[uPos + 1] / 4u;
        uPos += 2;
        if (uLength - uPos < 4 * uEntries)
        {
            return false;
        }
        r.nackPresent = 1;
        r.nackPresent2 = 1;
        ExpandNack(r, p + uPos, uEntries);
        uPos += 4 * uEntries;
    }
    if ((uFlags & 0x08) != 0)
    {
        if (uLength - uPos < 2)
        {
            return false;
        }
        r.fecProtected = 1;
        // The top bit tells parity from media: 0x80 0x05 is a parity packet of a block with 5
        // media packets, 0x01 0x2C a media packet with length 300. A media length therefore stays
        // below 32768.
        if ((p[uPos] & 0x80) != 0)
        {
            r.isFecPacket = 1;
            r.fecMediaPackets = p[uPos + 1];
        }
        else
        {
            r.fecMediaLength = Read16(p + uPos);
        }
        uPos += 2;
    }
    LSVXPictureSize(parsedPacket);
    r.payloadData = p + uPos;
    r.payloadLength = static_cast<int32_t>(uLength - uPos);
    return true;
}

bool RTPPayloadParser::ParseMPEG4(RTPPayload& parsedPacket) const
{
    if (_dataLength < 6)
    {
        return false;
    }
    RTPPayloadMPEG4& r = parsedPacket.info.MPEG4;
    parsedPacket.codedFrameType = kPFrame;
    // Only a payload that opens with a start code can be reported as kIFrame; a continuation stays
    // kPFrame.
    if (_dataPtr[0] == 0 && _dataPtr[1] == 0 && _dataPtr[2] == 1)
    {
        r.beginsWithStartCode = 1;
        if ((_dataPtr[4] & 0x40) == 0)
        {
            parsedPacket.codedFrameType = kIFrame;
        }
    }
    r.payloadData = _dataPtr;
    r.payloadLength = _dataLength;
    return true;
}

bool RTPPayloadParser::ParseVP7(RTPPayload& parsedPacket) const
{
    if (_dataLength <= 2 || (_dataPtr[0] & 0xF0) != 0x20)
    {
        return false;
    }
    RTPPayloadVP7& r = parsedPacket.info.VP7;
    // The frame kind is passed on as read; codedFrameType stays kNoFrame for VP7.
    r.frameKind = (_dataPtr[0] >> 2) & 3;
    r.keyFrameRequest = (_dataPtr[0] >> 1) & 1;
    r.goldenFrameRequest = _dataPtr[0] & 1;
    // One byte holds the three-bit counter and a five-bit field that is 0 in the first packet:
    // 0x40 is counter 2 in a first packet, 0x41 the same counter in a later one.
    r.keyFrameCounter = _dataPtr[1] >> 5;
    r.firstPacket = (_dataPtr[1] & 0x1F) == 0 ? 1 : 0;
    r.payloadData = _dataPtr + 2;
    r.payloadLength = static_cast<uint16_t>(_dataLength - 2);
    return true;
}
}  // namespace ModuleRTPUtility
