/*
 * Finds the points in encoded H.264, H.263 and LSVX frames where packets may end, by scanning for
 * start codes and, for H.263, by walking the variable-length codes of single macroblocks. Each
 * GetInfo fills a result struct held in its object and hands out a pointer to it; an analysis that
 * fails clears that struct again. H.263 works in two stages: GetInfo reads the picture header and
 * GOB table, then GetMBInfo walks one GOB on demand, relying on that table and on being given the
 * same picture. The walk reads through a bit cursor and through code tables built on first use and
 * shared by all objects.
 */
#include "voice_engine/rtp_rtcp/video/VideoCodecInformation.h"

#include <string.h>

#include <new>

#include "voice_engine/rtp_rtcp/video/H263VlcTables.h"

namespace
{
// The first 00 00 01 at or after uFrom; uLength when there is none.
uint32_t FindStartCode(const uint8_t* p, uint32_t uFrom, uint32_t uLength)
{
    for (uint32_t u = uFrom; u + 2 < uLength; ++u)
    {
        // With the loop's own step this moves three bytes on. In 65 88 84 00 00 01 the first test
        // sees 84 and jumps from offset 0 to 3, where the start code is found.
        if (p[u + 2] > 1)
        {
            u += 2;  // no start code can end at or before this byte
        }
        else if (p[u] == 0 && p[u + 1] == 0 && p[u + 2] == 1)
        {
            return u;
        }
    }
    return uLength;
}
}  // namespace

DAVUH264Information::DAVUH264Information() : _info(new DAVUH264Info), _frameLength(0)
{
    Reset();
}

void DAVUH264Information::Reset()
{
    memset(_info.get(), 0, sizeof(DAVUH264Info));
    _frameLength = 0;
}

int32_t DAVUH264Information::GetInfo(const uint8_t* ptrEncodedBuffer, uint32_t length, const DAVUH264Info*& ptrInfo)
{
    if (ptrEncodedBuffer == nullptr || length < 4)
    {
        return -1;
    }
    // The length is the only key to the stored analysis and the bytes are not compared, so a
    // caller moving on to another frame has to call Reset first. A naluCount of 0 means nothing is
    // stored.
    if (_info->naluCount == 0 || _frameLength != length)
    {
        Reset();
        if (FindInfo(ptrEncodedBuffer, length) != 0)
        {
            Reset();
            return -1;
        }
        _frameLength = length;
    }
    ptrInfo = _info.get();
    return 0;
}

int32_t DAVUH264Information::FindInfo(const uint8_t* p, uint32_t uLength)
{
    uint32_t uPos = 0;
    uint16_t uIndex = 0;
    // A unit consumes at most what is left of the frame, so uPos never passes uLength and the
    // subtraction cannot wrap.
    while (uIndex < DAVUH264Info::kMaxNalus && uLength - uPos >= 3)
    {
        uint32_t uConsumed = 0;
        if (!FindNALU(p, uPos, uLength, uIndex, uConsumed))
        {
            return -1;
        }
        // A start code with nothing behind it stops the loop. Its bytes belong to no unit, so the
        // total in SetLayers falls short of uLength and the frame is refused.
        if (uConsumed == 0)
        {
            break;
        }
        uPos += uConsumed;
        ++uIndex;
    }
    _info->naluCount = uIndex;
    if (uIndex == 0)
    {
        return -1;
    }
    return SetLayers(uLength) ? 0 : -1;
}

// One NAL unit from uPos: its start code, header and size. rConsumed 0 ends the frame.
bool DAVUH264Information::FindNALU(const uint8_t* p, uint32_t uPos, uint32_t uLength, uint16_t uIndex,
                                   uint32_t& rConsumed)
{
    DAVUH264Info& r = *_info;
    const uint32_t uStartCode = FindStartCode(p, uPos, uLength);
    if (uStartCode >= uLength)
    {
        return false;
    }
    const uint32_t uHeader = uStartCode + 3;
    const uint32_t uNext = FindStartCode(p, uHeader, uLength);
    uint32_t uEnd = uNext;
    // Zero bytes before the next start code are left out of this unit and counted in the next
    // one's start code length. In 00 00 01 41 9A 00 00 00 01 the first unit has 2 bytes, and the
    // next begins at offset 5 with a start code length of 4. The last unit keeps its trailing
    // zeros.
    if (uNext < uLength)
    {
        while (uEnd > uHeader && p[uEnd - 1] == 0)
        {
            --uEnd;
        }
    }
    const uint32_t uSize = uEnd - uHeader;
    if (uSize == 0)
    {
        rConsumed = 0;
        return uIndex > 0;
    }
    if (uHeader - uPos > 0xFF)
    {
        return false;  // a run of zero bytes no start code field can hold
    }
    const uint8_t uKind = p[uHeader] & 0x1F;
    // Kinds 14 and 20 have three extension bytes after the header byte. They are read below, so a
    // unit too short to hold them has to be refused first.
    if (uKind == 0 || ((uKind == 14 || uKind == 20) && uSize < 4))
    {
        return false;
    }
    r.startCodeLength[uIndex] = static_cast<uint8_t>(uHeader - uPos);
    r.naluSize[uIndex] = uSize;
    // The top three bits stay in place, unshifted: a header byte of 0x65 gives 0x60 here and kind
    // 5.
    r.naluNri[uIndex] = p[uHeader] & 0xE0;
    r.naluKind[uIndex] = uKind;
    DAVU_H264_SVC_NALUHeader& svc = r.svcHeader[uIndex];
    svc.length = 3;  // every PACSI written for this unit carries the 3-byte extension
    svc.idr = uKind == 5 ? 1 : 0;
    if (uKind == 14 || uKind == 20)
    {
        const uint8_t* x = p + uHeader + 1;
        svc.r = x[0] >> 7;
        svc.idr = (x[0] >> 6) & 1;
        svc.priorityID = x[0] & 0x3F;
        svc.interLayerPred = x[1] >> 7;
        svc.dependencyID = (x[1] >> 4) & 7;
        svc.qualityID = x[1] & 0x0F;
        svc.temporalID = x[2] >> 5;
        svc.useRefBasePic = (x[2] >> 4) & 1;
        svc.discardable = (x[2] >> 3) & 1;
        svc.output = (x[2] >> 2) & 1;
        svc.rr = x[2] & 3;
    }
    DAVU_H264_PACSI_NALU& pacsi = r.pacsi[uIndex];
    pacsi.NALlength = 5;
    pacsi.type = 30;
    // This equals startCodeLength plus naluSize, so summing the two over the units gives back each
    // position in the frame. SetLayers depends on that for its layer ends.
    rConsumed = uEnd - uPos;
    return true;
}

// Marks the first and last unit of each layer with S and E, then turns each E into an end offset
// from the start of the frame. Only a unit of kind 20 can open a new layer, when the unit before
// it is of another kind or has other layer numbers. Kinds 7, 8, 5, 20, 20 with equal numbers in
// the last two give two layers, units 0 to 2 and 3 to 4.
bool DAVUH264Information::SetLayers(uint32_t uLength)
{
    DAVUH264Info& r = *_info;
    r.pacsi[0].S = 1;
    for (uint16_t i = 1; i < r.naluCount; ++i)
    {
        if (r.naluKind[i] != 20)
        {
            continue;
        }
        const DAVU_H264_SVC_NALUHeader& a = r.svcHeader[i - 1];
        const DAVU_H264_SVC_NALUHeader& b = r.svcHeader[i];
        if (r.naluKind[i - 1] != 20 || a.temporalID != b.temporalID || a.dependencyID != b.dependencyID ||
            a.qualityID != b.qualityID)
        {
            r.pacsi[i].S = 1;
            r.pacsi[i - 1].E = 1;
        }
    }
    r.pacsi[r.naluCount - 1].E = 1;
    uint32_t uTotal = 0;
    uint8_t uLayer = 0;
    for (uint16_t i = 0; i < r.naluCount; ++i)
    {
        uTotal += r.startCodeLength[i] + r.naluSize[i];
        if (uTotal > uLength)
        {
            return false;
        }
        if (r.pacsi[i].E)
        {
            // Checked before the write, as layerEnd has room for kMaxLayers entries; a frame with
            // more layers is refused, not cut short.
            if (uLayer >= DAVUH264Info::kMaxLayers)
            {
                return false;
            }
            r.layerEnd[uLayer++] = uTotal;
        }
    }
    r.layerCount = uLayer;
    // NAL units past the 1024th are not analysed; the frame is then refused as a whole
    return uTotal == uLength;
}

uint16_t H263MBsPerGOB(uint8_t sourceFormat)
{
    // The two largest formats put several macroblock rows in one GOB: 88 is 2 rows of 44 and 352
    // is 4 rows of 88.
    static const uint16_t kPerGob[6] = {0, 8, 11, 22, 88, 352};
    return sourceFormat <= 5 ? kPerGob[sourceFormat] : 0;
}

int32_t DAVUH263Info::CalculateMBOffset(uint8_t numOfGOB) const
{
    // A numOfGOB equal to numberOfGOBs is accepted and gives the sum over all entries, which is
    // totalMBs after a successful GetInfo.
    if (numOfGOB > numberOfGOBs)
    {
        return -1;
    }
    int32_t nOffset = 0;
    for (uint8_t i = 0; i < numOfGOB && i < kMaxGOBs; ++i)
    {
        nOffset += mbsInGOB[i];
    }
    return nOffset;
}

DAVUH263Information::DAVUH263Information() : _frameLength(0), _mbInfo{0, nullptr, nullptr, nullptr}
{
    Reset();
}

void DAVUH263Information::Reset()
{
    memset(&_info, 0, sizeof(_info));
    _frameLength = 0;
    // The arrays keep their memory for the next picture, but must be zeroed because GetMBInfo
    // takes a non-zero mbEndBit as proof that a GOB was already walked. In the constructor the
    // capacity is still 0, which keeps memset away from the null pointers.
    if (_mbInfo.mbCapacity != 0)
    {
        memset(_mbInfo.mbEndBit, 0, _mbInfo.mbCapacity * sizeof(uint32_t));
        memset(_mbInfo.mbHorizontalMVD, 0, _mbInfo.mbCapacity);
        memset(_mbInfo.mbVerticalMVD, 0, _mbInfo.mbCapacity);
    }
}

int32_t DAVUH263Information::GetInfo(const uint8_t* ptrEncodedBuffer, uint32_t length, const DAVUH263Info*& ptrInfo)
{
    Reset();
    if (ptrEncodedBuffer == nullptr || length < 8 || FindInfo(ptrEncodedBuffer, length) != 0)
    {
        Reset();
        return -1;
    }
    _frameLength = length;
    ptrInfo = &_info;
    return 0;
}

int32_t DAVUH263Information::GetMBInfo(const uint8_t* ptrEncodedBuffer, uint32_t length, uint8_t numOfGOB,
                                       const DAVUH263MBInfo*& ptrInfo)
{
    // After a failed GetInfo or a Reset, numberOfGOBs is 0 and every call is turned away here.
    // Only the length is compared with the analysed picture, so the caller must pass the same
    // buffer contents.
    if (ptrEncodedBuffer == nullptr || numOfGOB >= _info.numberOfGOBs || _info.totalMBs == 0 || length != _frameLength)
    {
        return -1;
    }
    if (!GrowMBArrays(_info.totalMBs))
    {
        Reset();
        return -1;
    }
    const int32_t nFirst = _info.CalculateMBOffset(numOfGOB);
    // Any walked macroblock ends after the header bits of its GOB, so its end position is above 0.
    // An entry without macroblocks at the end of the picture has nFirst equal to totalMBs, and the
    // first test keeps that index out of the array.
    const bool bWalked = nFirst < _info.totalMBs && _mbInfo.mbEndBit[nFirst] != 0;
    if (!bWalked && FindMBs(ptrEncodedBuffer, length, numOfGOB) != 0)
    {
        Reset();
        return -1;
    }
    ptrInfo = &_mbInfo;
    return 0;
}

bool DAVUH263Information::GrowMBArrays(uint32_t uCount)
{
    if (_mbInfo.mbCapacity >= uCount)
    {
        return true;
    }
    // All three arrays are allocated before any member changes, so a failed allocation leaves the
    // old ones in use. The new ones start zeroed, which marks every GOB as not yet walked.
    std::unique_ptr<uint32_t[]> end(new (std::nothrow) uint32_t[uCount]());
    std::unique_ptr<int8_t[]> h(new (std::nothrow) int8_t[uCount]());
    std::unique_ptr<int8_t[]> v(new (std::nothrow) int8_t[uCount]());
    if (!end || !h || !v)
    {
        return false;
    }
    _mbEndBit = std::move(end);
    _mbHorizontalMVD = std::move(h);
    _mbVerticalMVD = std::move(v);
    // The raw pointers in _mbInfo do not own the arrays and must be renewed whenever the owners
    // above are replaced.
    _mbInfo = {uCount, _mbEndBit.get(), _mbHorizontalMVD.get(), _mbVerticalMVD.get()};
    return true;
}

int32_t DAVUH263Information::FindInfo(const uint8_t* p, uint32_t uLength)
{
    // The picture start code is 22 bits long: 16 zeros, a 1 and 5 zeros. The low two bits of p[2]
    // already belong to the next field and are masked out.
    if (p[0] != 0 || p[1] != 0 || (p[2] & 0xFC) != 0x80)
    {
        return -1;
    }
    _info.sourceFormat = (p[4] >> 2) & 7;
    _info.pictureType = (p[4] >> 1) & 1;
    _info.codingBits = static_cast<uint8_t>((p[4] & 3) << 2 | p[5] >> 6);
    _info.pictureQuant = p[5] & 0x1F;
    // This keeps the bit in place, so the field is 0 or 0x80 and is to be tested against 0, not
    // compared with 1.
    _info.cpm = p[6] & 0x80;
    return FindGOBs(p, uLength);
}

// Looks for 16 zero bits followed by a 1 at any bit position and reads the 5-bit GOB number behind
// them. Each hit becomes an entry with the byte and bit where its zeros start. A GOB sent without
// a header gets no entry, and its macroblocks count towards the entry before it.
int32_t DAVUH263Information::FindGOBs(const uint8_t* p, uint32_t uLength)
{
    static const uint16_t kTotal[6] = {0, 48, 99, 396, 1584, 6336};
    const uint16_t uPerGob = H263MBsPerGOB(_info.sourceFormat);
    if (uPerGob == 0)
    {
        return -1;
    }
    DAVUH263Info& r = _info;
    uint8_t n = 1;  // entry 0 is the picture start
    for (uint32_t j = 3; j + 3 <= uLength; ++j)
    {
        if (p[j] != 0)
        {
            continue;
        }
        uint32_t uOffset = 0;
        uint8_t uBits = 0;
        uint8_t uGn = 0;
        if (p[j + 1] == 0 && (p[j + 2] & 0x80) != 0)
        {
            uOffset = j;
            uGn = (p[j + 2] >> 2) & 0x1F;
        }
        else
        {
            const uint8_t b = p[j + 1];
            if ((b & 0xC0) == 0x40)
                uBits = 1;
            else if ((b & 0xE0) == 0x20)
                uBits = 2;
            else if ((b & 0xF0) == 0x10)
                uBits = 3;
            else if ((b & 0xF8) == 0x08)
                uBits = 4;
            else if (b >= 4 && b <= 7)
                uBits = 5;
            else if (b == 2 || b == 3)
                uBits = 6;
            else if (b == 1)
                uBits = 7;
            else
                continue;
            // The zeros are the low 8 - uBits bits of byte j - 1, all of byte j and the top uBits
            // bits of byte j + 1, 16 in total. For E0 00 14 80, uBits is 3, the low five bits of
            // E0 are zero, and 0x1480 >> 7 masked to 5 bits gives GOB number 9.
            if ((p[j - 1] & (0xFF >> uBits)) != 0)
            {
                continue;
            }
            uOffset = j - 1;
            // the 5 bits after the 1, which sits uBits bits into byte j + 1
            const uint32_t uWord = static_cast<uint32_t>(p[j + 1]) << 8 | p[j + 2];
            uGn = static_cast<uint8_t>((uWord >> (10 - uBits)) & 0x1F);
        }
        // At most 31 entries are stored, which leaves a slot in gobByteOffset for the frame length
        // written after the loop. With that slot, each entry's successor offset exists, even for
        // the last.
        if (n > 30)
        {
            return -1;
        }
        r.gobByteOffset[n] = uOffset;
        r.gobStartBit[n] = uBits;
        r.gobNumber[n] = uGn;
        ++n;
        j += 1;
    }
    r.numberOfGOBs = n;
    r.gobByteOffset[n] = uLength;
    r.totalMBs = kTotal[r.sourceFormat];
    uint32_t uSum = 0;
    for (uint8_t i = 0; i + 1 < n; ++i)
    {
        // GOB numbers must rise through the picture, or the macroblock counts make no sense
        if (r.gobNumber[i + 1] <= r.gobNumber[i])
        {
            return -1;
        }
        // A format with 11 macroblocks per GOB and entries numbered 0, 3 and 6 gets 33 for each of
        // the first two, and the last takes the remaining 99 - 66 = 33.
        r.mbsInGOB[i] = static_cast<uint16_t>(uPerGob * (r.gobNumber[i + 1] - r.gobNumber[i]));
        uSum += r.mbsInGOB[i];
    }
    // Without this check the subtraction for the last entry would wrap, and the counts would run
    // past the arrays sized by totalMBs.
    if (uSum > r.totalMBs)
    {
        return -1;
    }
    r.mbsInGOB[n - 1] = static_cast<uint16_t>(r.totalMBs - uSum);
    return 0;
}

namespace
{
// A code table with an index from the next 13 bits of the stream (every code is at most that
// long) to its entry, built once from the columns, so that a code costs one look-up.
class CCodeTable
{
public:
    static constexpr int kIndexBits = 13;

    // Codes are compared left-aligned in 16 bits under their masks, and the first matching row
    // wins. An index that no code matches holds -1. The size column is kept by pointer, so it has
    // to outlive the table.
    CCodeTable(const uint16_t* pMask, const uint16_t* pCode, const uint8_t* pSize, int nEntries) : m_pSize(pSize)
    {
        for (uint32_t v = 0; v < (1u << kIndexBits); ++v)
        {
            const uint16_t uNext = static_cast<uint16_t>(v << (16 - kIndexBits));
            m_aEntry[v] = -1;
            for (int i = 0; i < nEntries; ++i)
            {
                if ((uNext & pMask[i]) == pCode[i])
                {
                    m_aEntry[v] = static_cast<int8_t>(i);
                    break;
                }
            }
        }
    }
    int Entry(uint16_t uNext) const { return m_aEntry[uNext >> (16 - kIndexBits)]; }
    uint8_t Size(int i) const { return m_pSize[i]; }

private:
    const uint8_t* m_pSize;
    int8_t m_aEntry[1 << kIndexBits];
};

const CCodeTable& McbpcI()
{
    // A local static is built by the first call and its initialisation is thread-safe, so later
    // calls pay only for the look-up. The four functions below work the same way.
    static const CCodeTable table(DAVU_MCBPC_I_MASK, DAVU_MCBPC_I_CODE, DAVU_MCBPC_I_SIZE, h263_vlc::kMcbpcIEntries);
    return table;
}

const CCodeTable& McbpcP()
{
    static const CCodeTable table(DAVU_MCBPC_P_MASK, DAVU_MCBPC_P_CODE, DAVU_MCBPC_P_SIZE, h263_vlc::kMcbpcPEntries);
    return table;
}

const CCodeTable& Cbpy()
{
    static const CCodeTable table(DAVU_CBPY_MASK, DAVU_CBPY_CODE, DAVU_CBPY_SIZE, h263_vlc::kCbpyEntries);
    return table;
}

const CCodeTable& Mvd()
{
    static const CCodeTable table(DAVU_MVD_MASK, DAVU_MVD_CODE, DAVU_MVD_SIZE, h263_vlc::kMvdEntries);
    return table;
}

const CCodeTable& Tcoef()
{
    static const CCodeTable table(DAVU_TCOEF_MASK, DAVU_TCOEF_CODE, DAVU_TCOEF_SIZE, h263_vlc::kTcoefEntries);
    return table;
}

// Reads an untrusted bit stream from its first byte up to a byte-aligned end; bits past the end
// peek as zeros, and nothing is consumed past it.
class CBitCursor
{
public:
    CBitCursor(const uint8_t* p, uint32_t uBytes) : m_p(p), m_uEnd(uBytes * 8), m_uPos(0) {}

    uint32_t Pos() const { return m_uPos; }
    // Three bytes are loaded because 16 bits at an odd position can touch that many. At position
    // 13 the word starts at byte 1; shifting right by 3 drops the bits after the window and the
    // cast drops the 5 before it.
    uint16_t Peek16() const
    {
        uint32_t uWord = 0;
        const uint32_t uByte = m_uPos / 8;
        for (uint32_t k = 0; k < 3; ++k)
        {
            uWord = uWord << 8 | (uByte + k < m_uEnd / 8 ? m_p[uByte + k] : 0);
        }
        return static_cast<uint16_t>(uWord >> (8 - m_uPos % 8));
    }
    bool Skip(uint32_t uBits)
    {
        // m_uPos never exceeds m_uEnd, so comparing against the difference cannot wrap, whereas
        // adding uBits to the position could.
        if (uBits > m_uEnd - m_uPos)
        {
            return false;
        }
        m_uPos += uBits;
        return true;
    }
    // Handles at most 16 bits per call, the width of Peek16. On failure neither the position nor
    // rValue changes.
    bool Read(uint32_t uBits, uint32_t& rValue)
    {
        if (uBits > m_uEnd - m_uPos)
        {
            return false;
        }
        rValue = Peek16() >> (16 - uBits);
        m_uPos += uBits;
        return true;
    }
    // The entry of a code table whose code comes next, consumed with its size; -1 for none.
    int Match(const CCodeTable& rTable)
    {
        const int i = rTable.Entry(Peek16());
        // The zeros peeked past the end may look like a code, so a match counts only if Skip finds
        // all of its bits inside the data.
        return i >= 0 && Skip(rTable.Size(i)) ? i : -1;
    }

private:
    const uint8_t* m_p;
    uint32_t m_uEnd;
    uint32_t m_uPos;
};

// Past the picture header up to the first macroblock: PSBI with CPM, then PEI with its PSUPP
// bytes for as long as PEI is set.
bool SkipPictureHeader(CBitCursor& c, bool bCpm)
{
    // The 49 bits are the start code (22), temporal reference (8), picture type (13), quantiser
    // (5) and CPM (1). PSBI adds 2 more.
    if (!c.Skip(bCpm ? 51 : 49))
    {
        return false;
    }
    uint32_t uPei = 1;
    while (uPei != 0)
    {
        if (!c.Read(1, uPei) || (uPei != 0 && !c.Skip(8)))
        {
            return false;
        }
    }
    return true;
}

// Transform coefficients of one coded block, up to the one with LAST set.
bool SkipCoefficients(CBitCursor& c)
{
    for (;;)
    {
        const int i = c.Match(Tcoef());
        uint32_t uLast = 0;
        if (i < 0)
        {
            return false;
        }
        // An escape code carries its LAST flag in the stream as the first bit of its fixed-length
        // tail, while for the other codes the table supplies it.
        if (i == h263_vlc::kTcoefEscape)
        {
            if (!c.Read(1, uLast) || !c.Skip(h263_vlc::kEscapeTailBits - 1))
            {
                return false;
            }
        }
        else
        {
            uLast = DAVU_TCOEF_LAST[i];
        }
        if (uLast != 0)
        {
            return true;
        }
    }
}

// MCBPC after any stuffing, with COD read first in inter pictures; rbSkipped for an uncoded one.
bool ReadMbType(CBitCursor& c, bool bInter, uint8_t& rType, uint8_t& rCbpc, bool& rbSkipped)
{
    for (;;)
    {
        int i = -1;
        if (bInter)
        {
            uint32_t uCod = 0;
            // COD is read inside the loop because stuffing in an inter picture has its own COD
            // bit, and another one precedes the next MCBPC.
            if (!c.Read(1, uCod))
            {
                return false;
            }
            if (uCod != 0)
            {
                rbSkipped = true;
                return true;
            }
            i = c.Match(McbpcP());
            if (i >= 0)
            {
                rType = DAVU_MCBPC_P_MBTYPE[i];
                rCbpc = DAVU_MCBPC_P_CBPC[i];
            }
        }
        else
        {
            i = c.Match(McbpcI());
            if (i >= 0)
            {
                rType = DAVU_MCBPC_I_MBTYPE[i];
                rCbpc = DAVU_MCBPC_I_CBPC[i];
            }
        }
        if (i < 0)
        {
            return false;
        }
        if (rType != h263_vlc::kStuffing)
        {
            rbSkipped = false;
            return true;
        }
    }
}

// One macroblock; its first motion vector difference (table index - 32) in rH and rV.
bool SkipMacroblock(CBitCursor& c, bool bInter, int8_t& rH, int8_t& rV)
{
    // The fields are consumed in stream order: type, CBPY, DQUANT, motion vectors, blocks. No step
    // may be skipped even though most values are dropped, since the next field is only found where
    // the previous one ends.
    uint8_t uType = 0;
    uint8_t uCbpc = 0;
    bool bSkipped = false;
    rH = 0;
    rV = 0;
    if (!ReadMbType(c, bInter, uType, uCbpc, bSkipped))
    {
        return false;
    }
    if (bSkipped)
    {
        return true;
    }
    const bool bIntra = uType == 3 || uType == 4;
    const int iCbpy = c.Match(Cbpy());
    if (iCbpy < 0)
    {
        return false;
    }
    // The same CBPY code stands for the complementary pattern in inter macroblocks, so a table
    // value of 9 becomes 6 there.
    const uint8_t uCbpy = bIntra ? DAVU_CBPY_CBPY[iCbpy] : 15 - DAVU_CBPY_CBPY[iCbpy];
    if ((uType == 1 || uType == 4 || uType == 5) && !c.Skip(2))  // DQUANT
    {
        return false;
    }
    if (bInter && !bIntra)
    {
        // INTER4V macroblocks code a difference pair per luminance block
        const int nPairs = uType == 2 || uType == 5 ? 4 : 1;
        for (int k = 0; k < nPairs; ++k)
        {
            const int iH = c.Match(Mvd());
            const int iV = iH < 0 ? -1 : c.Match(Mvd());
            if (iV < 0)
            {
                return false;
            }
            // The remaining pairs are decoded just to move the cursor past them. Index 32 stands
            // for a difference of 0.
            if (k == 0)
            {
                rH = static_cast<int8_t>(iH - 32);
                rV = static_cast<int8_t>(iV - 32);
            }
        }
    }
    // Bits 5 to 2 stand for the four luminance blocks and bits 1 to 0 for the two chrominance
    // blocks. A uCbpy of 9 with a uCbpc of 2 gives 0x26, so blocks 0, 3 and 4 have coefficients.
    const uint8_t uPattern = static_cast<uint8_t>(uCbpy << 2 | uCbpc);
    for (int b = 0; b < 6; ++b)
    {
        // An intra block has these 8 bits even when its pattern bit is clear, so they are skipped
        // before the pattern is tested.
        if (bIntra && !c.Skip(8))  // INTRADC
        {
            return false;
        }
        if ((uPattern & (0x20 >> b)) != 0 && !SkipCoefficients(c))
        {
            return false;
        }
    }
    return true;
}
}  // namespace

// Steps over the header of one GOB entry and then over each of its macroblocks, storing where each
// ends. GetMBInfo must have grown the arrays to totalMBs beforehand, and it resets the object if
// the walk fails partway.
int32_t DAVUH263Information::FindMBs(const uint8_t* p, uint32_t uLength, uint8_t numOfGOB)
{
    const DAVUH263Info& r = _info;
    const uint32_t uBase = r.gobByteOffset[numOfGOB];
    if (uBase >= uLength)
    {
        return -1;
    }
    // The arithmetic coder and PB-frames code macroblocks in other layers than the VLC walk
    if ((r.codingBits & 0x02) != 0 || (p[5] & 0x20) != 0)
    {
        return -1;
    }
    // The cursor starts at the entry's first byte, not at its start bit, so the stored end
    // positions count from that byte and gobStartBit has to be skipped with the header.
    CBitCursor c(p + uBase, uLength - uBase);
    if (numOfGOB == 0)
    {
        if (!SkipPictureHeader(c, r.cpm != 0))
        {
            return -1;
        }
    }
    else
    {
        uint32_t uQuant = 0;
        // start bit, GBSC and GN, GSBI with CPM, GFID
        if (!c.Skip(r.gobStartBit[numOfGOB] + 22u + (r.cpm != 0 ? 2u : 0u) + 2u) || !c.Read(5, uQuant))
        {
            return -1;
        }
        _info.gobQuant[numOfGOB] = static_cast<uint8_t>(uQuant);
    }
    const int32_t nFirst = r.CalculateMBOffset(numOfGOB);
    const uint32_t uCount = r.mbsInGOB[numOfGOB];
    // The macroblock range is checked before the loop because the loop writes to the arrays
    // without further bounds checks.
    if (nFirst < 0 || nFirst + uCount > r.totalMBs)
    {
        return -1;
    }
    const bool bInter = r.pictureType != 0;
    for (uint32_t i = 0; i < uCount; ++i)
    {
        const uint32_t uMb = static_cast<uint32_t>(nFirst) + i;
        if (!SkipMacroblock(c, bInter, _mbInfo.mbHorizontalMVD[uMb], _mbInfo.mbVerticalMVD[uMb]))
        {
            return -1;
        }
        _mbInfo.mbEndBit[uMb] = c.Pos();
    }
    return 0;
}

DAVULSVXInformation::DAVULSVXInformation()
{
    Reset();
}

void DAVULSVXInformation::Reset()
{
    memset(&_info, 0, sizeof(_info));
}

int32_t DAVULSVXInformation::GetInfo(const uint8_t* ptrEncodedBuffer, const DAVURTPFragmentationHeader* fragmentation,
                                     uint32_t length, const DAVULSVXInfo*& ptrInfo)
{
    Reset();
    if (ptrEncodedBuffer == nullptr || length < 8)
    {
        return -1;
    }
    bool bOk = true;
    if (fragmentation == nullptr)
    {
        bOk = FindStarts(0, ptrEncodedBuffer, length);
    }
    else if (fragmentation->fragmentationVectorSize > DAVULSVXInfo::kMaxFragments ||
             (fragmentation->fragmentationVectorSize > 0 &&
              (fragmentation->fragmentationOffset == nullptr || fragmentation->fragmentationLength == nullptr)))
    {
        bOk = false;
    }
    else
    {
        for (uint16_t u = 0; u < fragmentation->fragmentationVectorSize && bOk; ++u)
        {
            const uint32_t uOffset = fragmentation->fragmentationOffset[u];
            const uint32_t uLength = fragmentation->fragmentationLength[u];
            // An empty fragment leaves its layer zeroed, with a null layerData and no starts, and
            // later fragments still keep their own index.
            if (uLength == 0)
            {
                continue;
            }
            // a fragment outside the frame would send the analysis past its end
            bOk = uOffset <= length && uLength <= length - uOffset &&
                  FindStarts(static_cast<uint8_t>(u), ptrEncodedBuffer + uOffset, uLength);
        }
    }
    if (!bOk)
    {
        Reset();
        return -1;
    }
    ptrInfo = &_info;
    return 0;
}

// Records the byte-aligned start codes of one layer. The scan begins at byte 3, so the code that
// opens the layer is not listed. A 400-byte layer with further codes at 120 and 250 gets a
// startCount of 2 and the offsets 120, 250, 400.
bool DAVULSVXInformation::FindStarts(uint8_t uLayer, const uint8_t* p, uint32_t uLength)
{
    DAVULSVXInfo::Layer& r = _info.layer[uLayer];
    // This points into the caller's frame and nothing is copied, so the buffer has to outlive any
    // use of the result.
    r.layerData = p;
    uint8_t n = 0;
    for (uint32_t j = 3; j + 3 <= uLength; ++j)
    {
        if (p[j] == 0 && p[j + 1] == 0 && (p[j + 2] & 0x80) != 0)
        {
            // The array holds kMaxStarts offsets plus the closing length, so one more start code
            // fails the whole analysis.
            if (n == DAVULSVXInfo::kMaxStarts)
            {
                return false;
            }
            r.startOffset[n++] = j;
        }
    }
    r.startCount = n;
    r.startOffset[n] = uLength;
    return true;
}
