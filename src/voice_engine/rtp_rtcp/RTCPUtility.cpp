/*
 * Walks one RTCP compound datagram and hands it out as a flat run of elements, one per Iterate
 * call. At top level a packet header is checked, its parser fills the current element and picks a
 * state; later calls stay in that state and read one item each until none is left, then the walk
 * jumps to the packet's end and tries the next header. Read position, packet end, state and
 * remaining count form the whole cursor. A bad header or a truncated sender or receiver report
 * ends the walk, while other packets that cannot be read are passed over.
 */
#include "voice_engine/rtp_rtcp/RTCPUtility.h"

#include <string.h>

#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/RtpRtcpInternal.h"

using namespace RtpRtcpInternal;

namespace RTCPUtility
{
namespace
{
// Header word, sender SSRC and 20 bytes of sender information; report blocks start right after.
constexpr uint32_t kSRLength = 28;
constexpr uint32_t kRRLength = 8;
constexpr uint32_t kFeedbackLength = 12;
// Counted from the end of the block header, so the whole packet needs 12 + 32 = 44 bytes.
constexpr uint32_t kXRVoIPMetricLength = 32;

using ModuleRTPUtility::BufferToUWord16;
using ModuleRTPUtility::BufferToUWord32;

// The packet's size from its length field; the two top bits take no part, so 0x3FFF gives 0.
uint32_t PacketSize(const uint8_t* pHeader)
{
    // The length field counts 32-bit words less one: 6 gives 4 * 7 = 28 bytes. Callers must refuse
    // a result of 0, as a packet of no size would keep the walk on the same spot.
    return 4u * ((BufferToUWord16(pHeader + 2) + 1u) % 16384u);
}

// Printable ASCII from space to '{', less '%' and the backslash. One byte outside this set makes
// ParseSDESChunk give up the chunk and with it the rest of that SDES packet.
bool CnameCharacterAllowed(uint8_t c)
{
    return c >= 0x20 && c <= 0x7B && c != '%' && c != '\\';
}
}  // namespace

// Judges only the first header; later ones are checked as the walk reaches them. A null buffer
// counts as length 0, so the parser is invalid and no byte is read.
RTCPParserV2::RTCPParserV2(const uint8_t* rtcpData, uint32_t rtcpDataLength, bool rtcpReducedSizeEnable)
    : _ptrRTCPDataBegin(rtcpData),
      _RTCPReducedSizeEnable(rtcpReducedSizeEnable),
      _length(rtcpData != nullptr ? rtcpDataLength : 0),
      _validPacket(false),
      _pos(0),
      _packetEnd(0),
      _state(EState::eTopLevel),
      _numberOfBlocks(0),
      _packetType(RTCP_ELEM_END),
      _packet()
{
    // The length test must come first, since the other two read bytes 0, 2 and 3.
    if (_length < 4 || PacketSize(_ptrRTCPDataBegin) == 0 || (_ptrRTCPDataBegin[0] >> 6) != 2)
    {
        return;
    }
    const uint8_t uType = _ptrRTCPDataBegin[1];
    _validPacket = _RTCPReducedSizeEnable || uType == kPtSR || uType == kPtRR;
}

bool RTCPParserV2::IsValid() const
{
    return _validPacket;
}

RTCPElementKind RTCPParserV2::PacketType() const
{
    return _packetType;
}

const RTCPPacket& RTCPParserV2::Packet() const
{
    return _packet;
}

int32_t RTCPParserV2::LengthLeft() const
{
    // The unsigned difference cannot wrap: each step checks Left() before moving, so _pos stays at
    // or below _length.
    return static_cast<int32_t>(_length - _pos);
}

// Rewinds the cursor, so the same datagram can be walked again. The block count needs no reset
// because the next header sets it.
RTCPElementKind RTCPParserV2::Begin()
{
    _pos = 0;
    _packetEnd = 0;
    _state = EState::eTopLevel;
    return Iterate();
}

// An SR with two report blocks takes three calls: the SR, then each block. The fourth call finds
// the count at 0, skips to the packet's end and goes on with the next header. After the end,
// further calls keep returning RTCP_ELEM_END until Begin.
RTCPElementKind RTCPParserV2::Iterate()
{
    _packetType = RTCP_ELEM_END;
    if (!_validPacket)
    {
        return RTCP_ELEM_END;
    }
    for (;;)
    {
        bool bElement = false;
        switch (_state)
        {
        case EState::eTopLevel:
            if (!IterateTopLevel())
            {
                return RTCP_ELEM_END;
            }
            return _packetType;
        case EState::eReportBlocks: bElement = IterateReportBlock(); break;
        case EState::eSdesChunks: bElement = IterateSDESChunk(); break;
        // The BYE element was already returned by ParseBYE; this state only makes the next call
        // skip what is left of the packet.
        case EState::eBye: bElement = false; break;
        case EState::eNackItems: bElement = IterateNACKItem(); break;
        case EState::eTfrcItem: bElement = IterateTFRCItem(); break;
        case EState::eTmmbrItems: bElement = IterateTMMBRItem(RTCP_ELEM_TMMBR_ITEM); break;
        case EState::eTmmbnItems: bElement = IterateTMMBRItem(RTCP_ELEM_TMMBN_ITEM); break;
        case EState::eFirItems: bElement = IterateFIRItem(); break;
        case EState::eAppData: bElement = IterateAPPItem(); break;
        }
        if (bElement)
        {
            return _packetType;
        }
        // The items of this packet are done: on with the next packet in the same call.
        SkipPacket();
    }
}

void RTCPParserV2::EndIteration()
{
    // With both offsets at the end, a later Iterate finds fewer than four bytes and ends again.
    _pos = _length;
    _packetEnd = _length;
    _state = EState::eTopLevel;
    _packetType = RTCP_ELEM_END;
}

void RTCPParserV2::SkipPacket()
{
    // Jumps to the end given by the header and not to where item parsing stopped, so leftover
    // bytes are not read as a new header.
    _pos = _packetEnd;
    _state = EState::eTopLevel;
}

bool RTCPParserV2::IterateTopLevel()
{
    for (;;)
    {
        if (_length - _pos < 4)
        {
            EndIteration();
            return false;
        }
        const uint8_t* const p = _ptrRTCPDataBegin + _pos;
        const uint32_t uSize = PacketSize(p);
        // The last test keeps _packetEnd inside the datagram, and every later Left() check rests
        // on that. Comparing with the remaining bytes avoids a sum that could overflow.
        if (uSize == 0 || (p[0] >> 6) != 2 || uSize > _length - _pos)
        {
            // No resynchronisation after a bad header.
            EndIteration();
            return false;
        }
        _packetEnd = _pos + uSize;
        // The low five bits serve as block count (0 to 31) for reports, SDES and BYE, as subtype
        // for APP and as format for feedback. They must be stored before the parsers run, which
        // read them from here.
        _numberOfBlocks = p[0] & 0x1F;
        bool bElement = false;
        switch (p[1])
        {
        case kPtSR:
            if (!ParseSR())
            {
                EndIteration();
                return false;
            }
            return true;
        case kPtRR:
            if (!ParseRR())
            {
                EndIteration();
                return false;
            }
            return true;
        case kPtSDES: bElement = ParseSDES(); break;
        case kPtBYE: bElement = ParseBYE(); break;
        case kPtAPP: bElement = ParseAPP(); break;
        case kPtRTPFB:
        case kPtPSFB: bElement = ParseFeedback(p[1], p[0] & 0x1F); break;
        case kPtXR: bElement = ParseXR(); break;
        // An unknown packet type is no error: its length is enough to step over it.
        default: break;
        }
        if (bElement)
        {
            return true;
        }
        SkipPacket();
    }
}

bool RTCPParserV2::ParseSR()
{
    if (Left() < kSRLength)
    {
        return false;
    }
    const uint8_t* const p = _ptrRTCPDataBegin + _pos;
    _packetType = RTCP_ELEM_SR;
    _packet.SR.SenderSSRC = BufferToUWord32(p + 4);
    _packet.SR.NumberOfReportBlocks = _numberOfBlocks;
    _packet.SR.NTPMostSignificant = BufferToUWord32(p + 8);
    _packet.SR.NTPLeastSignificant = BufferToUWord32(p + 12);
    _packet.SR.RTPTimestamp = BufferToUWord32(p + 16);
    _packet.SR.SenderPacketCount = BufferToUWord32(p + 20);
    _packet.SR.SenderOctetCount = BufferToUWord32(p + 24);
    if (_numberOfBlocks > 0)
    {
        _pos += kSRLength;
        _state = EState::eReportBlocks;
    }
    else
    {
        // With no blocks to come, the cursor already moves to the next packet. ParseRR does not
        // make this distinction; there IterateReportBlock sees the zero count and yields nothing.
        SkipPacket();
    }
    return true;
}

bool RTCPParserV2::ParseRR()
{
    if (Left() < kRRLength)
    {
        return false;
    }
    const uint8_t* const p = _ptrRTCPDataBegin + _pos;
    _packetType = RTCP_ELEM_RR;
    _packet.RR.SenderSSRC = BufferToUWord32(p + 4);
    _packet.RR.NumberOfReportBlocks = _numberOfBlocks;
    _pos += kRRLength;
    _state = EState::eReportBlocks;
    return true;
}

bool RTCPParserV2::ParseSDES()
{
    if (Left() < 8)
    {
        return false;
    }
    _packetType = RTCP_ELEM_SDES;
    // Only the header word is passed, because each chunk brings its own SSRC. The element itself
    // carries no data in _packet.
    _pos += 4;
    _state = EState::eSdesChunks;
    return true;
}

bool RTCPParserV2::ParseBYE()
{
    // A BYE that names no source has nothing to report and is skipped.
    if (Left() < 8 || _numberOfBlocks == 0)
    {
        return false;
    }
    _packetType = RTCP_ELEM_BYE;
    _packet.BYE.SenderSSRC = BufferToUWord32(_ptrRTCPDataBegin + _pos + 4);
    // The further SSRCs and any reason are not reported.
    const uint32_t uList = 4u + 4u * _numberOfBlocks;
    // A count of 3 gives a list of 16 bytes. If the packet is shorter than that, the position
    // moves just past the first SSRC, which the check above has covered.
    _pos += uList <= Left() ? uList : 8u;
    _numberOfBlocks = 0;
    _state = EState::eBye;
    return true;
}

bool RTCPParserV2::ParseAPP()
{
    if (Left() < 12)
    {
        return false;
    }
    _packetType = RTCP_ELEM_APP;
    _packet.APP.SubType = _numberOfBlocks;
    _packet.APP.SenderSSRC = BufferToUWord32(_ptrRTCPDataBegin + _pos + 4);
    _packet.APP.Name = BufferToUWord32(_ptrRTCPDataBegin + _pos + 8);
    _pos += 12;
    _state = EState::eAppData;
    return true;
}

// Maps packet type and format to an element kind and the state for its items. Kinds without items
// leave eNext at top level, which below means the packet is finished. An unknown format returns
// before _packet is touched, and the caller skips the packet.
bool RTCPParserV2::ParseFeedback(uint8_t packetType, uint8_t format)
{
    if (Left() < kFeedbackLength)
    {
        return false;
    }
    RTCPElementKind eKind = RTCP_ELEM_END;
    EState eNext = EState::eTopLevel;
    if (packetType == kPtRTPFB)
    {
        switch (format)
        {
        case 1:
            eKind = RTCP_ELEM_NACK;
            eNext = EState::eNackItems;
            break;
        case 2:
            eKind = RTCP_ELEM_TFRC;
            eNext = EState::eTfrcItem;
            break;
        case 3:
            eKind = RTCP_ELEM_TMMBR;
            eNext = EState::eTmmbrItems;
            break;
        case 4:
            eKind = RTCP_ELEM_TMMBN;
            eNext = EState::eTmmbnItems;
            break;
        case 5: eKind = RTCP_ELEM_SR_REQUEST; break;
        default: return false;
        }
    }
    else
    {
        switch (format)
        {
        case 1: eKind = RTCP_ELEM_PLI; break;
        case 4:
            eKind = RTCP_ELEM_FIR;
            eNext = EState::eFirItems;
            break;
        default: return false;
        }
    }
    const uint8_t* const p = _ptrRTCPDataBegin + _pos;
    _packetType = eKind;
    _packet.Feedback.SenderSSRC = BufferToUWord32(p + 4);
    _packet.Feedback.MediaSSRC = BufferToUWord32(p + 8);
    if (eNext == EState::eTopLevel)
    {
        SkipPacket();
    }
    else
    {
        _pos += kFeedbackLength;
        _state = eNext;
    }
    return true;
}

bool RTCPParserV2::ParseXR()
{
    // Header, reporting SSRC, one block header and the VoIP metrics after it.
    if (Left() < 12)
    {
        return false;
    }
    const uint8_t* const p = _ptrRTCPDataBegin + _pos;
    // The first block must be VoIP metrics with a length of 8 words, or 32 bytes. The required 44
    // bytes cover the furthest read, two bytes at p + 42.
    if (p[8] != kXRVoIPMetricBlock || p[9] != 0 || p[11] != 8 || Left() < 12 + kXRVoIPMetricLength)
    {
        return false;
    }
    RTCPPacketXRVOIPMetricItem& rItem = _packet.XRVOIPMetricItem;
    _packetType = RTCP_ELEM_XR_VOIP_METRIC;
    rItem.SSRC = BufferToUWord32(p + 12);
    rItem.lossRate = p[16];
    rItem.discardRate = p[17];
    rItem.burstDensity = p[18];
    rItem.gapDensity = p[19];
    rItem.burstDuration = BufferToUWord16(p + 20);
    rItem.gapDuration = BufferToUWord16(p + 22);
    rItem.roundTripDelay = BufferToUWord16(p + 24);
    rItem.endSystemDelay = BufferToUWord16(p + 26);
    rItem.signalLevel = p[28];
    rItem.noiseLevel = p[29];
    rItem.RERL = p[30];
    rItem.Gmin = p[31];
    rItem.Rfactor = p[32];
    rItem.extRfactor = p[33];
    rItem.MOSLQ = p[34];
    rItem.MOSCQ = p[35];
    rItem.RXconfig = p[36];
    rItem.JBnominal = BufferToUWord16(p + 38);
    rItem.JBmax = BufferToUWord16(p + 40);
    rItem.JBabsMax = BufferToUWord16(p + 42);
    // Further blocks are not examined.
    SkipPacket();
    return true;
}

bool RTCPParserV2::IterateReportBlock()
{
    // Stops at the count or at the packet's end, whichever comes first: a count of 3 with room for
    // two blocks yields two.
    if (_numberOfBlocks == 0 || Left() < kReportBlockLength)
    {
        return false;
    }
    const uint8_t* const p = _ptrRTCPDataBegin + _pos;
    RTCPPacketReportBlockItem& rItem = _packet.ReportBlockItem;
    _packetType = RTCP_ELEM_REPORT_BLOCK;
    rItem.SSRC = BufferToUWord32(p);
    rItem.FractionLost = p[4];
    // Three bytes in network order: 01 02 03 gives 0x010203, or 66051.
    rItem.CumulativeNumOfPacketsLost = (static_cast<uint32_t>(p[5]) << 16) | (static_cast<uint32_t>(p[6]) << 8) | p[7];
    rItem.ExtendedHighestSequenceNumber = BufferToUWord32(p + 8);
    rItem.Jitter = BufferToUWord32(p + 12);
    rItem.LastSR = BufferToUWord32(p + 16);
    rItem.DelayLastSR = BufferToUWord32(p + 20);
    _pos += kReportBlockLength;
    --_numberOfBlocks;
    return true;
}

bool RTCPParserV2::IterateSDESChunk()
{
    if (_numberOfBlocks == 0)
    {
        return false;
    }
    --_numberOfBlocks;
    // ParseSDESChunk reads the SSRC without a check of its own, so four bytes must be there. Each
    // pass uses up at least these four, so the loop ends.
    while (Left() >= 4)
    {
        const int nChunk = ParseSDESChunk();
        if (nChunk < 0)
        {
            // A malformed chunk ends this SDES packet only; Iterate goes on with the next packet.
            return false;
        }
        if (nChunk > 0)
        {
            _packetType = RTCP_ELEM_SDES_CNAME;
            return true;
        }
        // A chunk without CNAME does not use up the count.
    }
    return false;
}

// Reads the SSRC, then items of type, length and text up to a zero type. A breach after a CNAME
// was copied still returns -1, so that name is not reported.
int RTCPParserV2::ParseSDESChunk()
{
    const uint32_t uSSRC = BufferToUWord32(_ptrRTCPDataBegin + _pos);
    _pos += 4;
    const uint32_t uItemsStart = _pos;
    bool bCname = false;
    for (;;)
    {
        if (_pos >= _packetEnd)
        {
            return -1;
        }
        const uint8_t uType = _ptrRTCPDataBegin[_pos++];
        if (uType == 0)
        {
            // The item list, terminator included, fills whole 32-bit words.
            const uint32_t uPad = (4u - (_pos - uItemsStart) % 4u) % 4u;
            // A 5-character CNAME takes 7 bytes, 8 with the terminator, so no padding; 6
            // characters make 9 bytes and 3 of padding. Padding that would cross the packet's end
            // is cut off there.
            _pos = uPad <= Left() ? _pos + uPad : _packetEnd;
            break;
        }
        if (_pos >= _packetEnd)
        {
            return -1;
        }
        const uint8_t uLength = _ptrRTCPDataBegin[_pos++];
        if (uType == 1)
        {
            // The text must end before the packet does: at least the terminator follows.
            if (uLength >= Left())
            {
                return -1;
            }
            const uint8_t* const pText = _ptrRTCPDataBegin + _pos;
            for (uint8_t i = 0; i < uLength; ++i)
            {
                if (!CnameCharacterAllowed(pText[i]))
                {
                    return -1;
                }
            }
            // The length comes from one byte, so at most 255 characters go into the 256-byte
            // field. A second CNAME in the same chunk overwrites the first.
            memcpy(_packet.CName.CName, pText, uLength);
            _packet.CName.CNameLength = uLength;
            _packet.CName.SenderSSRC = uSSRC;
            bCname = true;
        }
        else if (uLength > Left())
        {
            return -1;
        }
        _pos += uLength;
    }
    return bCname ? 1 : 0;
}

bool RTCPParserV2::IterateNACKItem()
{
    // The header gives no item count, so the packet length decides: 20 bytes hold the 12-byte
    // header and two items.
    if (Left() < 4)
    {
        return false;
    }
    const uint8_t* const p = _ptrRTCPDataBegin + _pos;
    _packetType = RTCP_ELEM_NACK_ITEM;
    _packet.NACKItem.PacketID = BufferToUWord16(p);
    _packet.NACKItem.BitMask = BufferToUWord16(p + 2);
    _pos += 4;
    return true;
}

bool RTCPParserV2::IterateTFRCItem()
{
    if (Left() < 16)
    {
        return false;
    }
    const uint8_t* const p = _ptrRTCPDataBegin + _pos;
    _packetType = RTCP_ELEM_TFRC_ITEM;
    for (int i = 0; i < 4; ++i)
    {
        _packet.TFRCItem.Words[i] = BufferToUWord32(p + 4 * i);
    }
    // Only one item is read.
    SkipPacket();
    return true;
}

bool RTCPParserV2::IterateTMMBRItem(RTCPElementKind kind)
{
    if (Left() < 8)
    {
        return false;
    }
    const uint8_t* const p = _ptrRTCPDataBegin + _pos;
    const uint32_t uWord = BufferToUWord32(p + 4);
    // The word holds 6 bits of exponent, 17 of mantissa and 9 of overhead. Exponent 3 with
    // mantissa 125000 gives 1000000 bit/s, stored as 1000 kbit/s.
    const uint32_t uExponent = uWord >> 26;
    const uint32_t uMantissa = (uWord >> 9) & 0x1FFFF;
    // Bits shifted beyond 32 are lost; an exponent of 32 or more leaves nothing.
    const uint32_t uBitRate = uExponent < 32 ? static_cast<uint32_t>(static_cast<uint64_t>(uMantissa) << uExponent) : 0;
    _packetType = kind;
    _packet.TMMBRItem.SSRC = BufferToUWord32(p);
    // The division rounds down, so a rate below 1000 bit/s is stored as 0.
    _packet.TMMBRItem.MaxTotalMediaBitRate = uBitRate / 1000;
    _packet.TMMBRItem.MeasuredOverhead = uWord & 0x1FF;
    _pos += 8;
    return true;
}

bool RTCPParserV2::IterateFIRItem()
{
    if (Left() < 8)
    {
        return false;
    }
    const uint8_t* const p = _ptrRTCPDataBegin + _pos;
    _packetType = RTCP_ELEM_FIR_ITEM;
    _packet.FIRItem.SSRC = BufferToUWord32(p);
    _packet.FIRItem.CommandSequenceNumber = p[4];
    // Entries are eight bytes long; the three after the sequence number are passed over unread.
    _pos += 8;
    return true;
}

bool RTCPParserV2::IterateAPPItem()
{
    if (Left() < 4)
    {
        return false;
    }
    // Longer data comes in pieces: 300 bytes give items of 128, 128 and 44. Size tells how much of
    // Data belongs to the current piece.
    const uint32_t uSize = Left() < static_cast<uint32_t>(kAppItemSize) ? Left() : kAppItemSize;
    _packetType = RTCP_ELEM_APP_ITEM;
    memcpy(_packet.APPItem.Data, _ptrRTCPDataBegin + _pos, uSize);
    _packet.APPItem.Size = static_cast<uint16_t>(uSize);
    _pos += uSize;
    return true;
}
}  // namespace RTCPUtility
