#include "SipStack/SipParser/CHeaderList.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CStringRecordSource.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CGenericParam.h"
#include "SipStack/SipParser/CHeaderNameIndex.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipHeaderBlock.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/ParserSimd.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
constexpr unsigned int uINITIAL_CAPACITY = 20;
// Lines of a received message taken whole are made in one block of this many; more go one by one.
constexpr unsigned int uRAW_BLOCK_LINES = 32;
// Lines of a received message noted in place before any raw line is made; more make raw lines.
constexpr unsigned int uINDEX_LINES = 64;
// Places for values split off list headers in the block of a message's headers.
constexpr unsigned int uSPLIT_SLOTS = 8;
// Room kept for split values and parameters is bounded: a line of bare commas or semicolons must
// not reserve an object for each.
constexpr unsigned int uMAX_SPLIT_SLOTS = 64;
constexpr unsigned int uMAX_PARAM_SLOTS = 64;
constexpr unsigned int uBYTES_PER_PARAM = 48;
// A string record's own bytes in the block besides its text.
constexpr unsigned int uBYTES_PER_STRING = 48;

// The raw-line block and the line index of the last messages received on this thread, kept for
// the next ones. A plain value, valid to the thread's very end; the guard frees them when the
// thread's objects go and stops any keeping after that.
// The record of a received block's copy is kept too (m_pText, with its bytes).
struct SKeptRawBlock
{
    void* m_pRaw;
    void* m_pIndex;
    void* m_pText;
    size_t m_uTextBytes;
    bool m_bOver;
};
thread_local SKeptRawBlock t_keptRaw = {nullptr, nullptr, nullptr, 0, false};

struct SKeptRawBlockGuard
{
    ~SKeptRawBlockGuard()
    {
        ::operator delete(t_keptRaw.m_pRaw);
        ::operator delete(t_keptRaw.m_pIndex);
        if (t_keptRaw.m_pText != nullptr)
        {
            KV_BLOCK_UNPOISON(t_keptRaw.m_pText, t_keptRaw.m_uTextBytes);
            ::operator delete(t_keptRaw.m_pText);
        }
        t_keptRaw.m_pRaw = nullptr;
        t_keptRaw.m_pIndex = nullptr;
        t_keptRaw.m_pText = nullptr;
        t_keptRaw.m_bOver = true;
    }
};
thread_local SKeptRawBlockGuard t_keptRawGuard;

// Records for the copies of received header blocks: the last one given back on a thread is kept
// for that thread's next copy (a message's copy is large, and each would otherwise take a heap
// block and give it back). Each record starts with its size.
class CReceivedTextSource final : public CStringRecordSource
{
public:
    static constexpr size_t uHEAD = alignof(std::max_align_t);
    // Larger records go back to the heap.
    static constexpr size_t uMAX_KEPT = 16384 + 64;

    void* TakeRecord(size_t uBytes) override
    {
        unsigned char* pu = static_cast<unsigned char*>(t_keptRaw.m_pText);
        if (pu != nullptr && t_keptRaw.m_uTextBytes >= uHEAD + uBytes)
        {
            t_keptRaw.m_pText = nullptr;
            KV_BLOCK_UNPOISON(pu, t_keptRaw.m_uTextBytes);
            return pu + uHEAD;
        }
        pu = static_cast<unsigned char*>(::operator new(uHEAD + uBytes, std::nothrow));
        if (pu == nullptr)
        {
            return nullptr;
        }
        *reinterpret_cast<size_t*>(pu) = uHEAD + uBytes;
        return pu + uHEAD;
    }

    void GiveBackRecord(void* pRecord) override
    {
        unsigned char* const pu = static_cast<unsigned char*>(pRecord) - uHEAD;
        const size_t uBytes = *reinterpret_cast<const size_t*>(pu);
        if (uBytes > uMAX_KEPT || t_keptRaw.m_bOver ||
            (t_keptRaw.m_pText != nullptr && t_keptRaw.m_uTextBytes >= uBytes))
        {
            ::operator delete(pu);
            return;
        }
        // Makes sure the guard exists on this thread before anything is kept.
        static_cast<void>(&t_keptRawGuard);
        if (t_keptRaw.m_pText != nullptr)
        {
            KV_BLOCK_UNPOISON(t_keptRaw.m_pText, t_keptRaw.m_uTextBytes);
            ::operator delete(t_keptRaw.m_pText);
        }
        // Kept poisoned past its size: nothing may touch it until it is taken again.
        KV_BLOCK_POISON(pu + sizeof(size_t), uBytes - sizeof(size_t));
        t_keptRaw.m_pText = pu;
        t_keptRaw.m_uTextBytes = uBytes;
    }
};

// Never destroyed: records may be given back after any other static object went.
CStringRecordSource* ReceivedTextSource()
{
    alignas(CReceivedTextSource) static unsigned char s_auPlace[sizeof(CReceivedTextSource)];
    static CStringRecordSource* const s_pSource = new (s_auPlace) CReceivedTextSource();
    return s_pSource;
}

// Received text up to this size is copied whole before its header block is looked for.
constexpr size_t uCOPY_FIRST_BYTES = 2048;

// Fills the record of the empty rstrCopy (the thread's kept one when that is large enough) with
// the uStartLine bytes before pcFrom (none when 0) and a NUL, then the uBytes at pcFrom; the
// caller sets the size (Resize) once it knows it. False (the string left empty) without memory
// or beyond the size of a string.
bool FillCopy(CString& rstrCopy, const char* pcFrom, size_t uBytes, unsigned int uStartLine)
{
    const size_t uHead = uStartLine != 0 ? static_cast<size_t>(uStartLine) + 1 : 0;
    const size_t uCopy = uHead + uBytes;
    if (uCopy > CString::uCSTRING_MAX_VALID_SIZE)
    {
        return false;
    }
    CScopedStringRecordSource records(ReceivedTextSource());
    if (QV_FAILED(rstrCopy.ReserveCapacity(static_cast<unsigned short>(uCopy))) || rstrCopy.GetCapacity() < uCopy)
    {
        rstrCopy = "";
        return false;
    }
    // A record of its own, just made: written in place.
    char* const pcHead = const_cast<char*>(rstrCopy.CStr());
    if (uHead != 0)
    {
        memcpy(pcHead, pcFrom - uStartLine, uStartLine);
        pcHead[uStartLine] = '\0';
    }
    memcpy(pcHead + uHead, pcFrom, uBytes);
    return true;
}

// What rpSlot keeps for this thread (the slot left empty), else new memory of uBytes; null
// without memory.
void* TakeKept(void*& rpSlot, size_t uBytes)
{
    void* const p = rpSlot;
    rpSlot = nullptr;
    return p != nullptr ? p : ::operator new(uBytes, std::nothrow);
}

// Keeps p in rpSlot for the next message on this thread when the slot is free, else frees it.
void KeepOrFree(void*& rpSlot, void* p)
{
    if (p == nullptr)
    {
        return;
    }
    if (rpSlot == nullptr && !t_keptRaw.m_bOver)
    {
        // Makes sure the guard exists on this thread before anything is kept.
        static_cast<void>(&t_keptRawGuard);
        rpSlot = p;
    }
    else
    {
        ::operator delete(p);
    }
}

// Appends with room for many more: the vectors' own growth is by the one element asked for.
template <class TVector, class T>
QvResult AppendGrowing(TVector& rvec, const T& rElement)
{
    if (rvec.GetSize() >= rvec.GetCapacity())
    {
        const unsigned int uSize = rvec.GetSize();
        const QvResult res = rvec.ReserveCapacity(uSize < uINITIAL_CAPACITY ? uINITIAL_CAPACITY : 2 * uSize);
        if (QV_FAILED(res))
        {
            return res;
        }
    }
    return rvec.Append(rElement);
}

bool IsSameName(const char* pszA, const char* pszB)
{
    return pszA != nullptr && pszB != nullptr && CString(pszA).CaseInsCmp(pszB) == 0;
}

// Writes text as a token of the URI header set: characters outside the set are escaped.
void AppendUriEscaped(CBlob& rBlob, const unsigned char* puData, unsigned int uSize)
{
    CToken tok(CToken::eCS_SIPURI_HEADER, "");
    if (QV_SUCCEEDED(CStringHelper::AssignText(tok, reinterpret_cast<const char*>(puData), uSize)))
    {
        tok.Serialize(rBlob);
    }
}

// Makes room in the blob for a header about to be written: a vector grows only to what each
// append needs, so the room is made ahead and doubled, and writing a message of many headers costs
// time linear in its bytes instead of a copy of all written so far per append.
void MakeRoomFor(CBlob& rBlob, const CSipHeader& rHeader)
{
    // What a parsed value takes is not known before it is written: most fit in this.
    constexpr unsigned int uPARSED_VALUE = 128;
    unsigned int uValue = uPARSED_VALUE;
    if (const CRawHeader* pRaw = rHeader.GetRawHeader())
    {
        const char* pcText = nullptr;
        pRaw->GetValueText(pcText, uValue);
    }
    const char* const pszName = rHeader.GetHeaderName();
    const uint64_t uNeeded = uint64_t{rBlob.GetSize()} + uValue + (pszName != nullptr ? strlen(pszName) : 0) + 4;
    if (uNeeded > rBlob.GetCapacity() && uNeeded <= 0xFFFFFFFFu)
    {
        // A blob whose capacity is locked keeps it; the appends then fail as they would.
        static_cast<void>(rBlob.ReserveCapacity(static_cast<unsigned int>(
            std::min<uint64_t>(std::max<uint64_t>(uNeeded, 2 * uint64_t{rBlob.GetCapacity()}), 0xFFFFFFFFu))));
    }
}

// The line feeds one scan found, in order and without gaps from where it started: the lines
// that start after that point are then ended without searching their bytes again.
struct SLineFeeds
{
    static constexpr unsigned int uMAX = 64;
    const char* apcLf[uMAX];
    unsigned int uCount;
    unsigned int uNext;
};

#if defined(KV_PARSER_SSE2)
// The 16 bytes at s_auKeepBefore + 16 - n keep the first n bytes of a 16-byte read.
alignas(16) constexpr unsigned char s_auKeepBefore[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

// Occurrences of the byte in the uLength bytes at pc, which lie before pcReadable: reads stay
// before it.
unsigned int CountByte(const char* pc, unsigned int uLength, const char* pcReadable, char c)
{
    unsigned int uCount = 0;
    unsigned int i = 0;
#if defined(KV_PARSER_SSE2)
    // Per-byte counts (each match subtracts -1), summed before any can pass 255.
    const __m128i vc = _mm_set1_epi8(c);
    const __m128i vZero = _mm_setzero_si128();
    while (i + 16 <= uLength)
    {
        __m128i vCounts = vZero;
        for (unsigned int uRound = 0; uRound < 255 && i + 16 <= uLength; ++uRound, i += 16)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pc + i));
            vCounts = _mm_sub_epi8(vCounts, _mm_cmpeq_epi8(v, vc));
        }
        const __m128i vSums = _mm_sad_epu8(vCounts, vZero);
        uCount += static_cast<unsigned int>(_mm_cvtsi128_si32(vSums) + _mm_extract_epi16(vSums, 4));
    }
    const unsigned int uLeft = uLength - i;
    if (uLeft != 0 && pcReadable - (pc + i) >= 16)
    {
        // The last bytes in one read, the ones past the value masked off.
        const __m128i vKeep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_auKeepBefore + 16 - uLeft));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pc + i));
        const __m128i vOnes = _mm_and_si128(_mm_cmpeq_epi8(v, vc), _mm_and_si128(vKeep, _mm_set1_epi8(1)));
        const __m128i vSums = _mm_sad_epu8(vOnes, vZero);
        return uCount + static_cast<unsigned int>(_mm_cvtsi128_si32(vSums) + _mm_extract_epi16(vSums, 4));
    }
#else
    static_cast<void>(pcReadable);
#endif
    for (; i < uLength; ++i)
    {
        uCount += pc[i] == c ? 1u : 0u;
    }
    return uCount;
}

#if defined(KV_PARSER_SSE2)
// The 16 bytes at pc, or the ones before pcEnd followed by zero bytes: nothing is read from pcEnd
// on.
inline __m128i LoadLineHead(const char* pc, const char* pcEnd)
{
    if (pcEnd - pc >= 16)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pc));
    }
    alignas(16) char acHead[16] = {};
    memcpy(acHead, pc, static_cast<size_t>(pcEnd - pc));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(acHead));
}

// One bit per byte of v equal to c.
inline unsigned int BytesEqual(__m128i v, char c)
{
    return static_cast<unsigned int>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

// What CRawHeader::FindLineEnd gives for the line at pcStart, whose first 16 bytes (zero past
// pcEnd) are in v: the line is read 16 bytes a step. With bCOMMAS the commas before the line's
// end are added to rvCommas, counted in the same reads, 255 for each in the two 64-bit halves.
template <bool bCOMMAS>
[[gnu::always_inline]] inline const char* ScanLineEnd(const char* pcStart, __m128i v, const char* pcEnd,
                                                      __m128i& rvCommas)
{
    // The 16 bytes v at pc: true when they settle the line, its end (null: none) in rpcLineEnd.
    const auto judge = [pcStart, pcEnd, &rvCommas](__m128i vBytes, const char* pc, const char*& rpcLineEnd) {
        const __m128i vCommas = bCOMMAS ? _mm_cmpeq_epi8(vBytes, _mm_set1_epi8(',')) : vBytes;
        for (unsigned int uLf = BytesEqual(vBytes, '\n'); uLf != 0; uLf &= uLf - 1)
        {
            const unsigned int uAt = static_cast<unsigned int>(__builtin_ctz(uLf));
            const char* const pcLf = pc + uAt;
            if (pcEnd - pcLf <= 1)
            {
                rpcLineEnd = nullptr;
                return true;
            }
            if (pcLf - pcStart >= 3 && pcLf[-1] == '\r' && pcLf[1] != ' ' && pcLf[1] != '\t')
            {
                if (bCOMMAS)
                {
                    const __m128i vKeep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_auKeepBefore + 16 - uAt));
                    rvCommas =
                        _mm_add_epi64(rvCommas, _mm_sad_epu8(_mm_and_si128(vCommas, vKeep), _mm_setzero_si128()));
                }
                rpcLineEnd = pcLf - 1;
                return true;
            }
        }
        if (bCOMMAS)
        {
            rvCommas = _mm_add_epi64(rvCommas, _mm_sad_epu8(vCommas, _mm_setzero_si128()));
        }
        return false;
    };
    const char* pcLineEnd = nullptr;
    const char* pc = pcStart;
    while (!judge(v, pc, pcLineEnd))
    {
        pc += 16;
        if (pcEnd - pc < 16)
        {
            // The last bytes before pcEnd, read once.
            return pc < pcEnd && judge(LoadLineHead(pc, pcEnd), pc, pcLineEnd) ? pcLineEnd : nullptr;
        }
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pc));
    }
    return pcLineEnd;
}

// The count of commas in sums that hold 255 for each (see ScanLineEnd); fewer than 2^32 / 255
// lie in the bytes of any block taken.
inline unsigned int CommasIn(__m128i vCommas)
{
    return static_cast<unsigned int>(_mm_cvtsi128_si32(_mm_add_epi64(vCommas, _mm_srli_si128(vCommas, 8)))) / 255;
}
#else
const char* FindHeaderLineEnd(const char* pcStart, const char* pcEnd)
{
    return CRawHeader::FindLineEnd(pcStart, pcEnd);
}

// The first colon between pcStart and pcLineEnd (null when none).
const char* FindColon(const char* pcStart, const char* pcLineEnd)
{
    return static_cast<const char*>(memchr(pcStart, ':', static_cast<size_t>(pcLineEnd - pcStart)));
}
#endif

// Adds a received line's value, uLength bytes with uCommas commas, to what sizes the message's
// block (see RoomForReceived); uFlags are its type's.
template <class TTally>
inline void TallyValue(uint16_t uFlags, unsigned int uLength, unsigned int uCommas, TTally& rTally)
{
    const EDataType eData = static_cast<EDataType>(uFlags & uHDRFLAG_DATA_TYPE_MASK);
    rTally.uUris += eData == eDT_NAMEADDR || eData == eDT_CONTACT ? 1u : 0u;
    rTally.uBytes += uLength;
    rTally.uCommas += uCommas;
}

// The same, the commas counted in the value (only list headers split at them); the value lies
// before pcReadable, and reads stay before it.
template <class TTally>
inline void TallyLine(ESipHeaderType eType, const char* pcValue, unsigned int uLength, const char* pcReadable,
                      TTally& rTally)
{
    // The row read once, before the count's call.
    const uint16_t uFlags = g_astHeaderDescriptor[eType].uFlags;
    TallyValue(uFlags, uLength,
               (uFlags & uHDRFLAG_COMMA_SEPARATED) != 0 ? CountByte(pcValue, uLength, pcReadable, ',') : 0u, rTally);
}

// Whether the colon at pcColon (pcEnd ends the readable bytes) ends a name and is followed by the
// usual single space before the value, as the general scan reads it.
inline bool IsUsualColon(const char* pcName, const char* pcColon, const char* pcEnd)
{
    return pcColon != nullptr && pcColon != pcName && pcEnd - pcColon > 2 && pcColon[1] == ' ' && pcColon[2] != ' ' &&
           pcColon[2] != '\t' && pcColon[2] != '\r';
}

// Just after the CR LF CR LF that ends a header block, or pcEnd when it is not there yet.
const char* FindHeaderEnd(const char* pcStart, const char* pcEnd, SLineFeeds& rFeeds)
{
    rFeeds.uCount = 0;
    rFeeds.uNext = 0;
    const char* pc = pcStart;
    while (pc < pcEnd)
    {
        const char* pcLf = static_cast<const char*>(memchr(pc, '\n', static_cast<size_t>(pcEnd - pc)));
        if (pcLf != nullptr && rFeeds.uCount < SLineFeeds::uMAX)
        {
            rFeeds.apcLf[rFeeds.uCount++] = pcLf;
        }
        if (pcLf == nullptr || pcEnd - pcLf < 3)
        {
            break;
        }
        if (pcLf > pcStart && pcLf[-1] == '\r' && pcLf[1] == '\r' && pcLf[2] == '\n')
        {
            return pcLf + 3;
        }
        pc = pcLf + 1;
    }
    return pcEnd;
}

// What CRawHeader::FindLineEnd gives for the line at pcStart, read from the recorded line feeds
// (pcStart lies at or after where their scan started) while they last.
const char* FindLineEnd(const char* pcStart, const char* pcEnd, SLineFeeds& rFeeds)
{
    unsigned int i = rFeeds.uNext;
    while (i < rFeeds.uCount && rFeeds.apcLf[i] < pcStart)
    {
        ++i;
    }
    const char* pc = pcStart;
    for (; i < rFeeds.uCount; ++i)
    {
        const char* const pcLf = rFeeds.apcLf[i];
        if (pcLf + 1 >= pcEnd)
        {
            rFeeds.uNext = i;
            return nullptr;
        }
        if (pcLf - pcStart >= 3 && pcLf[-1] == '\r' && pcLf[1] != ' ' && pcLf[1] != '\t')
        {
            rFeeds.uNext = i + 1;
            return pcLf - 1;
        }
        pc = pcLf + 1;
    }
    rFeeds.uNext = i;
    return CRawHeader::FindLineEndWith(pcStart, pc, pcEnd, [](const char* pcFrom, const char* pcTo) {
        return static_cast<const char*>(memchr(pcFrom, '\n', static_cast<size_t>(pcTo - pcFrom)));
    });
}

// The commas that line-end searches counted during one pass over a block (see ScanLineEnd).
struct SCommaSums
{
#if defined(KV_PARSER_SSE2)
    __m128i v = _mm_setzero_si128();

    unsigned int Total() const
    {
        return CommasIn(v);
    }
#else
    unsigned int Total() const
    {
        return 0;
    }
#endif
};

// One header line as a pass over a whole block reads it.
struct SBlockLine
{
    const char* pcNameEnd;
    const char* pcValue;
    const char* pcLineEnd;
    const CString* pstrShared;
    ESipHeaderType eType;
    // Its value's commas are in the pass's comma sums already.
    bool bCounted;
};

// The name of the line at pc read the general way, when its usual spelling did not settle it;
// false when the line is no header line.
[[gnu::always_inline]] inline bool ScanOtherName(const char* pc, SBlockLine& rLine)
{
    // Its own places for the general scan's answers: the line's stay in registers.
    const char* pcScannedEnd = nullptr;
    ESipHeaderType eScanned = eHDR_EXTENSION;
    const CString* pstrScanned = nullptr;
    rLine.pcValue = CRawHeader::ScanName(pc, rLine.pcLineEnd, pcScannedEnd, eScanned, pstrScanned);
    if (rLine.pcValue == nullptr)
    {
        return false;
    }
    rLine.pcNameEnd = pcScannedEnd;
    rLine.eType = eScanned;
    rLine.pstrShared = pstrScanned;
    return true;
}

// Reads the header line at pc, which ends before pcEnd when it is whole; false when it is not
// whole or not a header line. bNamesAsBuilt: names spelled as in rNames are looked up there.
#if defined(KV_PARSER_SSE2)
[[gnu::always_inline]] inline bool ReadBlockLine(const char* pc, const char* pcEnd, bool bNamesAsBuilt,
                                                 const SHeaderNameIndex& rNames, SCommaSums& rCommas, SBlockLine& rLine)
{
    rLine.pcNameEnd = nullptr;
    rLine.eType = eHDR_EXTENSION;
    rLine.pstrShared = nullptr;
    rLine.pcValue = nullptr;
    // The line's first 16 bytes are read once: most lines have their colon there, the short
    // ones their end too, and the name is compared with the table's in one step.
    const __m128i vHead = LoadLineHead(pc, pcEnd);
    const unsigned int uColonHead = BytesEqual(vHead, ':');
    const char* pcColon = nullptr;
    if (uColonHead != 0)
    {
        pcColon = pc + __builtin_ctz(uColonHead);
    }
    else if (pcEnd - pc > 16)
    {
        // No name of the table is longer than the next 16 bytes.
        const unsigned int uColonNext = BytesEqual(LoadLineHead(pc + 16, pcEnd), ':');
        pcColon = uColonNext != 0 ? pc + 16 + __builtin_ctz(uColonNext) : nullptr;
    }
    // Most lines are a name spelled as in the table, a colon and one space before the value:
    // read here as the general scan would read them. No such name holds a line feed, so the
    // colon is on the line.
    if (bNamesAsBuilt && IsUsualColon(pc, pcColon, pcEnd))
    {
        const unsigned int uNameLength = static_cast<unsigned int>(pcColon - pc);
        const unsigned int uRow = uColonHead != 0 ? QvFindExactShortHeaderRow(rNames, vHead, pc, uNameLength)
                                                  : QvFindExactHeaderRow(rNames, pc, uNameLength);
        if (uRow < SHeaderNameIndex::uROWS)
        {
            rLine.eType = static_cast<ESipHeaderType>(uRow);
            rLine.pstrShared = rNames.apstrLong[uRow];
            rLine.pcNameEnd = pcColon;
            rLine.pcValue = pcColon + 2;
        }
    }
    // The commas of a list header's value are counted while its end is looked for.
    rLine.pcLineEnd =
        rLine.pcValue != nullptr && (g_astHeaderDescriptor[rLine.eType].uFlags & uHDRFLAG_COMMA_SEPARATED) != 0
            ? ScanLineEnd<true>(pc, vHead, pcEnd, rCommas.v)
            : ScanLineEnd<false>(pc, vHead, pcEnd, rCommas.v);
    if (rLine.pcLineEnd == nullptr)
    {
        return false;
    }
    rLine.bCounted = rLine.pcValue != nullptr;
    return rLine.pcValue != nullptr || ScanOtherName(pc, rLine);
}
#else
[[gnu::always_inline]] inline bool ReadBlockLine(const char* pc, const char* pcEnd, bool bNamesAsBuilt,
                                                 const SHeaderNameIndex& rNames, SCommaSums& /*rCommas*/,
                                                 SBlockLine& rLine)
{
    rLine.pcNameEnd = nullptr;
    rLine.eType = eHDR_EXTENSION;
    rLine.pstrShared = nullptr;
    rLine.pcValue = nullptr;
    rLine.bCounted = false;
    rLine.pcLineEnd = FindHeaderLineEnd(pc, pcEnd);
    if (rLine.pcLineEnd == nullptr)
    {
        return false;
    }
    const char* const pcColon = FindColon(pc, rLine.pcLineEnd);
    if (bNamesAsBuilt && IsUsualColon(pc, pcColon, pcEnd))
    {
        rLine.eType = QvFindExactHeaderName(rNames, pc, static_cast<unsigned int>(pcColon - pc), rLine.pstrShared);
        if (rLine.pstrShared != nullptr)
        {
            rLine.pcNameEnd = pcColon;
            rLine.pcValue = pcColon + 2;
        }
    }
    return rLine.pcValue != nullptr || ScanOtherName(pc, rLine);
}
#endif
}  // namespace

QvResult CHeaderList::CEntries::ReserveCapacity(unsigned int uCapacity)
{
    if (uCapacity <= m_uCapacity)
    {
        return resS_OK;
    }
    CSipHeader** const ppNew = static_cast<CSipHeader**>(::operator new(uCapacity * sizeof(CSipHeader*), std::nothrow));
    if (ppNew == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    if (m_uSize != 0)
    {
        memcpy(static_cast<void*>(ppNew), m_ppData, m_uSize * sizeof(CSipHeader*));
    }
    if (m_ppData != m_apInline)
    {
        ::operator delete(m_ppData);
    }
    m_ppData = ppNew;
    m_uCapacity = uCapacity;
    return resS_OK;
}

void CHeaderList::CEntries::Erase(unsigned int uFirst, unsigned int uCount)
{
    if (uFirst >= m_uSize || uCount == 0)
    {
        return;
    }
    const unsigned int uEnd = uCount > m_uSize - uFirst ? m_uSize : uFirst + uCount;
    memmove(static_cast<void*>(m_ppData + uFirst), m_ppData + uEnd, (m_uSize - uEnd) * sizeof(CSipHeader*));
    m_uSize -= uEnd - uFirst;
}

void CHeaderList::CEntries::Sort(int (*pfnCompare)(CSipHeader* const&, CSipHeader* const&, void*), void* opq)
{
    // Through a vector: equal entries keep the order its sort leaves them in.
    CVector<CSipHeader*> vecSorted(false, nullptr);
    if (m_uSize < 2 || QV_FAILED(vecSorted.ReserveCapacity(m_uSize)))
    {
        return;
    }
    for (unsigned int i = 0; i < m_uSize; ++i)
    {
        vecSorted.Append(m_ppData[i]);
    }
    vecSorted.Sort(pfnCompare, opq);
    for (unsigned int i = 0; i < m_uSize; ++i)
    {
        m_ppData[i] = *vecSorted.GetAt(i);
    }
}

// The raw-line vector holds plain pointers: kept as bytes, without a per-element hook.
CHeaderList::CHeaderList()
    : m_pIndex(nullptr),
      m_uIndexed(0),
      m_stTally{0, 0, 0, false, false},
      m_bIndexTallied(false),
      m_bRawLinesAsked(false),
      m_pPending(nullptr),
      m_uPending(0),
      m_pPendingBlock(nullptr),
      m_bPending(false),
      m_pvecpRawData(nullptr),
      m_bRawLinesMade(false),
      m_bCrSeen(false),
      m_pRawBlock(nullptr),
      m_uRawBlockUsed(0)
{
    // The entries' room is taken with the first entry: many lists stay empty.
}

CHeaderList::CHeaderList(const CHeaderList& rOther) : CHeaderList()
{
    CopyFrom(rOther);
}

CHeaderList& CHeaderList::operator=(const CHeaderList& rOther)
{
    if (this != &rOther)
    {
        CopyFrom(rOther);
    }
    return *this;
}

CHeaderList::~CHeaderList()
{
    Reset();
    if (m_bRawLinesMade)
    {
        OwnRawLines()->~CVector();
    }
}

CVector<CRawHeader*>* CHeaderList::NoRawLines()
{
    // Never destroyed: lists in static storage may go after any other static object.
    alignas(CVector<CRawHeader*>) static unsigned char s_auPlace[sizeof(CVector<CRawHeader*>)];
    static CVector<CRawHeader*>* const s_pvecNone = new (s_auPlace) CVector<CRawHeader*>(false, nullptr);
    return s_pvecNone;
}

CVector<CRawHeader*>* CHeaderList::OwnRawLines() const
{
    CVector<CRawHeader*>* const pvec = reinterpret_cast<CVector<CRawHeader*>*>(m_auRawLines);
    if (!m_bRawLinesMade)
    {
        // Plain pointers: kept as bytes, without a per-element hook.
        new (m_auRawLines) CVector<CRawHeader*>(false, nullptr);
        m_bRawLinesMade = true;
    }
    return pvec;
}

void CHeaderList::CopyFrom(const CHeaderList& rOther)
{
    Reset();
    rOther.Materialize();
    m_vecpHeaders.ReserveCapacity(rOther.m_vecpHeaders.GetSize());
    {
        CScopedLock lock(rOther.m_mutex);
        for (unsigned int i = 0; i < rOther.m_vecpHeaders.GetSize(); ++i)
        {
            CSipHeader* pCopy = new (std::nothrow) CSipHeader(**rOther.m_vecpHeaders.GetAt(i));
            if (pCopy != nullptr && QV_FAILED(m_vecpHeaders.Append(pCopy)))
            {
                delete pCopy;
            }
        }
    }
    rOther.MaterializeIndex();
    if (rOther.m_pvecpRawData != nullptr)
    {
        m_pvecpRawData = OwnRawLines();
        m_pvecpRawData->ReserveCapacity(uINITIAL_CAPACITY);
        for (unsigned int i = 0; i < rOther.m_pvecpRawData->GetSize(); ++i)
        {
            CRawHeader* pCopy = new (std::nothrow) CRawHeader(**rOther.m_pvecpRawData->GetAt(i));
            if (pCopy != nullptr && QV_FAILED(m_pvecpRawData->Append(pCopy)))
            {
                delete pCopy;
            }
        }
    }
    m_bCrSeen = rOther.m_bCrSeen;
}

void CHeaderList::DeleteRawDataList()
{
    if (m_pvecpRawData != nullptr)
    {
        for (unsigned int i = 0; i < m_pvecpRawData->GetSize(); ++i)
        {
            DisposeRaw(*m_pvecpRawData->GetAt(i));
        }
        if (m_pvecpRawData != NoRawLines())
        {
            m_pvecpRawData->EraseAll();
        }
        m_pvecpRawData = nullptr;
    }
    FreeIndex();
    FreeRawBlock();
    // No line reads in it any more.
    if (!m_strKept.IsEmpty())
    {
        m_strKept = "";
    }
}

CRawHeader* CHeaderList::NewRaw()
{
    if (m_pRawBlock == nullptr)
    {
        m_pRawBlock = static_cast<CRawHeader*>(TakeKept(t_keptRaw.m_pRaw, uRAW_BLOCK_LINES * sizeof(CRawHeader)));
        m_uRawBlockUsed = 0;
    }
    if (m_pRawBlock != nullptr && m_uRawBlockUsed < uRAW_BLOCK_LINES)
    {
        return new (m_pRawBlock + m_uRawBlockUsed++) CRawHeader();
    }
    return new (std::nothrow) CRawHeader();
}

bool CHeaderList::IsInRawBlock(const CRawHeader* pRaw) const
{
    // Compared as addresses: the pointer may lie anywhere.
    const uintptr_t uRaw = reinterpret_cast<uintptr_t>(pRaw);
    const uintptr_t uBlock = reinterpret_cast<uintptr_t>(m_pRawBlock);
    return m_pRawBlock != nullptr && uRaw >= uBlock && uRaw < uBlock + m_uRawBlockUsed * sizeof(CRawHeader);
}

void CHeaderList::DisposeRaw(CRawHeader* pRaw)
{
    if (IsInRawBlock(pRaw))
    {
        pRaw->~CRawHeader();
    }
    else
    {
        delete pRaw;
    }
}

void CHeaderList::FreeRawBlock()
{
    // Every line made in the block has been destroyed by now.
    KeepOrFree(t_keptRaw.m_pRaw, m_pRawBlock);
    m_pRawBlock = nullptr;
    m_uRawBlockUsed = 0;
}

void CHeaderList::FreeIndex()
{
    m_uIndexed = 0;
    m_bIndexTallied = false;
    m_bRawLinesAsked = false;
    KeepOrFree(t_keptRaw.m_pIndex, m_pIndex);
    m_pIndex = nullptr;
}

bool CHeaderList::TakeIndexMemory()
{
    if (m_pIndex != nullptr)
    {
        return true;
    }
    m_pIndex = static_cast<SPendingLine*>(t_keptRaw.m_pIndex);
    t_keptRaw.m_pIndex = nullptr;
    if (m_pIndex != nullptr)
    {
        return true;
    }
    m_pIndex = static_cast<SPendingLine*>(::operator new(uINDEX_LINES * sizeof(SPendingLine), std::nothrow));
    if (m_pIndex == nullptr)
    {
        return false;
    }
    // Each place holds its line as its own entry, not made yet, for good: only the lines are ever
    // written here, so that a block of lines of distinct types is committed as it is.
    for (unsigned int i = 0; i < uINDEX_LINES; ++i)
    {
        m_pIndex[i].pBuilt = nullptr;
        m_pIndex[i].uEntry = i;
        m_pIndex[i].uNext = uNO_LINE;
        m_pIndex[i].bMade = false;
    }
    return true;
}

bool CHeaderList::TakeWholeBlockAfterStartLine(const char*& rpcData, const char* pcEnd, unsigned int uStartLine)
{
    // Only a list Reset would leave as it is, so that declining changes nothing.
    if (!HoldsNothing() || m_bCrSeen || m_bRawLinesAsked || rpcData >= pcEnd)
    {
        return false;
    }
    m_pvecpRawData = NoRawLines();
    if (!IndexWholeBlock(rpcData, pcEnd, uStartLine))
    {
        m_pvecpRawData = nullptr;
        return false;
    }
    return true;
}

const char* CHeaderList::IndexBlockLines(const char* pcStart, const char* pcEnd, bool bEndValues, unsigned int& ruLines,
                                         SIndexTally& rstTally)
{
    const char* pc = pcStart;
    unsigned int uLines = 0;
    SIndexTally stTally = {0, 0, 0, false, false};
    // The types met so far; an extension header counts as met already, as it may share its entry
    // with another one of its name.
    uint8_t auSeen[uHEADER_TYPE_COUNT] = {};
    auSeen[eHDR_EXTENSION] = 1;
    unsigned int uRepeated = 0;
    // The name grammar may change between parses, never during one.
    const bool bNamesAsBuilt = CToken::IsHeaderNameSetAsBuilt();
    // Names spelled as in the table are looked up here; any other goes the general way.
    const SHeaderNameIndex& rNames = QvGetHeaderNameIndex();
    SCommaSums stCommas;
    // Read once: the NULs written in the copy could otherwise be taken to change it.
    SPendingLine* const pIndex = m_pIndex;
    while (true)
    {
        // A line starts before pcEnd (each one found ends before it). Only a blank line may start
        // with a control byte, and not the first: no name starts with one.
        if (static_cast<unsigned char>(pc[0]) <= '\r')
        {
            if (uLines != 0 && pc[0] == '\r' && pcEnd - pc >= 2 && pc[1] == '\n')
            {
                break;
            }
            return nullptr;
        }
        SBlockLine stLine;
        if (uLines >= uINDEX_LINES || !ReadBlockLine(pc, pcEnd, bNamesAsBuilt, rNames, stCommas, stLine))
        {
            return nullptr;
        }
        const uint16_t uFlags = g_astHeaderDescriptor[stLine.eType].uFlags;
        unsigned int uCommas = 0;
        if (!stLine.bCounted && (uFlags & uHDRFLAG_COMMA_SEPARATED) != 0)
        {
            uCommas =
                CountByte(stLine.pcValue, static_cast<unsigned int>(stLine.pcLineEnd - stLine.pcValue), pcEnd, ',');
        }
        SIndexedLine& rLine = pIndex[uLines++].stLine;
        rLine.Set(pc, stLine.pcNameEnd, stLine.pcValue, stLine.pcLineEnd, stLine.eType, stLine.pstrShared);
        TallyValue(uFlags, rLine.uValueLength, uCommas, stTally);
        if (stLine.eType == eHDR_EXTENSION)
        {
            stTally.bShortExtensionName |= rLine.uNameLength < 2;
        }
        uRepeated |= auSeen[stLine.eType];
        auSeen[stLine.eType] = 1;
        if (bEndValues)
        {
            const_cast<char*>(stLine.pcLineEnd)[0] = '\0';
        }
        pc = stLine.pcLineEnd + 2;
    }
    stTally.uCommas += stCommas.Total();
    // No type came twice and none was an extension header.
    stTally.bEachTypeOnce = uRepeated == 0;
    ruLines = uLines;
    rstTally = stTally;
    return pc;
}

bool CHeaderList::IndexWholeBlock(const char*& rpcData, const char* pcDataEnd, unsigned int uStartLine)
{
    if (!TakeIndexMemory())
    {
        return false;
    }
    // The start line and its NUL lead the copy.
    const size_t uHead = uStartLine != 0 ? static_cast<size_t>(uStartLine) + 1 : 0;
    const size_t uAvailable = static_cast<size_t>(pcDataEnd - rpcData);
    // Text of a usual datagram's size is copied whole first and its lines are noted where they
    // stay, each value's CR made its NUL once its line is read. Longer text is read where it lies
    // and only its block copied once the block's end is found: no copy holds much past its block.
    const bool bCopyFirst = uAvailable <= uCOPY_FIRST_BYTES;
    if (bCopyFirst && !FillCopy(m_strKept, rpcData, uAvailable, uStartLine))
    {
        return false;
    }
    // The bytes read: the copy's or the caller's.
    const char* const pcStart = bCopyFirst ? m_strKept.CStr() + uHead : rpcData;
    unsigned int uLines = 0;
    SIndexTally stTally = {0, 0, 0, false, false};
    const char* const pcBlank = IndexBlockLines(pcStart, pcStart + uAvailable, bCopyFirst, uLines, stTally);
    if (pcBlank == nullptr)
    {
        // Declining leaves the list as it was: without the copy.
        m_strKept = "";
        return false;
    }
    const size_t uBlock = static_cast<size_t>(pcBlank + 2 - pcStart);
    if (!bCopyFirst)
    {
        if (!FillCopy(m_strKept, rpcData, uBlock, uStartLine))
        {
            return false;
        }
        // The copy is the list's own: each value ends with a NUL in place of its CR.
        char* const pcCopy = const_cast<char*>(m_strKept.CStr()) + uHead;
        for (unsigned int i = 0; i < uLines; ++i)
        {
            SIndexedLine& rLine = m_pIndex[i].stLine;
            rLine.pcName = pcCopy + (rLine.pcName - pcStart);
            rLine.pcValue = pcCopy + (rLine.pcValue - pcStart);
            const_cast<char*>(rLine.pcValue)[rLine.uValueLength] = '\0';
        }
    }
    // The copy ends with the block.
    m_strKept.Resize(static_cast<unsigned int>(uHead + uBlock));
    m_uIndexed = uLines;
    m_stTally = stTally;
    m_bIndexTallied = true;
    rpcData += uBlock;
    return true;
}

bool CHeaderList::IndexLine(const char* pcStart, const char* pcLineEnd)
{
    if (m_uIndexed >= uINDEX_LINES || m_bRawLinesAsked || !m_pvecpRawData->IsEmpty() || !TakeIndexMemory())
    {
        return false;
    }
    // The one-pass counts no longer cover every line.
    m_bIndexTallied = false;
    const char* pcNameEnd = nullptr;
    ESipHeaderType eType = eHDR_EXTENSION;
    const CString* pstrShared = nullptr;
    const char* const pcValue = CRawHeader::ScanName(pcStart, pcLineEnd, pcNameEnd, eType, pstrShared);
    if (pcValue == nullptr)
    {
        return false;
    }
    m_pIndex[m_uIndexed++].stLine.Set(pcStart, pcNameEnd, pcValue, pcLineEnd, eType, pstrShared);
    // The copy is the list's own, and no line reaches this CR: it becomes the NUL that ends the
    // value in place.
    const_cast<char*>(pcLineEnd)[0] = '\0';
    return true;
}

void CHeaderList::MaterializeIndex() const
{
    if (m_uIndexed == 0)
    {
        return;
    }
    CHeaderList* const pThis = const_cast<CHeaderList*>(this);
    QvAssert(m_pvecpRawData != nullptr && m_pvecpRawData->IsEmpty());
    TakeOwnRawLines();
    for (unsigned int i = 0; i < m_uIndexed; ++i)
    {
        const SIndexedLine& rLine = m_pIndex[i].stLine;
        CRawHeader* const pRaw = pThis->NewRaw();
        // Without memory the line is lost, as one that could not be taken when it arrived.
        if (pRaw == nullptr)
        {
            continue;
        }
        if (!pRaw->TakeScanned(rLine.pcName, rLine.uNameLength, static_cast<ESipHeaderType>(rLine.uType),
                               rLine.pstrName, m_strKept, true, rLine.pcValue, rLine.uValueLength) ||
            QV_FAILED(AppendGrowing(*m_pvecpRawData, pRaw)))
        {
            pThis->DisposeRaw(pRaw);
        }
    }
    pThis->FreeIndex();
}

void CHeaderList::Reset()
{
    // A list is reset several times on its way (before receiving, with its packet, when it goes):
    // one that holds nothing is left at once.
    if (HoldsNothing())
    {
        m_bCrSeen = false;
        m_bRawLinesAsked = false;
        return;
    }
    DropPending();
    // The headers of a received message share one block: their references to it go in one step
    // instead of one each.
    CSipHeaderBlock* pBatch = nullptr;
    unsigned int uBatch = 0;
    // Destroying a header never touches the list: its entries are read once.
    CSipHeader* const* const ppEntries = m_vecpHeaders.GetData();
    const unsigned int uEntries = m_vecpHeaders.GetSize();
    for (unsigned int i = 0; i < uEntries; ++i)
    {
        CSipHeader* const pHeader = ppEntries[i];
        CSipHeaderBlock* const pBlock = CSipHeaderBlock::BlockOf(pHeader);
        if (pBlock == nullptr || (pBatch != nullptr && pBlock != pBatch))
        {
            delete pHeader;
            continue;
        }
        pHeader->~CSipHeader();
        CSipHeaderBlock::FreeKeepingReference(pHeader);
        pBatch = pBlock;
        ++uBatch;
    }
    if (pBatch != nullptr)
    {
        pBatch->Release(uBatch);
    }
    m_vecpHeaders.EraseAll();
    DeleteRawDataList();
    m_bCrSeen = false;
}

// ---- Received text ----

QvResult CHeaderList::ContinueRawData(const char*& rpcData, const char* pcEnd)
{
    MaterializeIndex();
    TakeOwnRawLines();
    CRawHeader* pRaw = new (std::nothrow) CRawHeader();
    if (pRaw == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    if (QV_FAILED(AppendGrowing(*m_pvecpRawData, pRaw)))
    {
        delete pRaw;
        return resFE_UNEXPECTED;
    }
    return pRaw->AppendRawData(rpcData, pcEnd);
}

QvResult CHeaderList::AppendRawData(const char*& rpcData)
{
    if (rpcData == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return AppendRawData(rpcData, rpcData + strlen(rpcData));
}

QvResult CHeaderList::AppendRawData(const char*& rpcData, const char* pcEnd)
{
    if (rpcData == nullptr || pcEnd < rpcData)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (m_pvecpRawData == nullptr)
    {
        Reset();
        // The list's own vector is made only with a raw line.
        m_pvecpRawData = NoRawLines();
    }
    QvResult res = resS_OK;
    const unsigned int uLines = m_pvecpRawData->GetSize();
    if (rpcData < pcEnd && uLines != 0)
    {
        CRawHeader* pLast = *m_pvecpRawData->GetAt(uLines - 1);
        if (!pLast->IsComplete())
        {
            res = pLast->AppendRawData(rpcData, pcEnd);
            if (res != resS_SIPPARSER_HEADER_LINE_COMPLETE)
            {
                return res;
            }
        }
    }
    // A header block that arrived whole in one piece is noted in one pass.
    if (RawLineCount() == 0 && m_strKept.IsEmpty() && !m_bCrSeen && !m_bRawLinesAsked && rpcData < pcEnd &&
        IndexWholeBlock(rpcData, pcEnd, 0))
    {
        return resS_SIPPARSER_END_OF_HEADERS;
    }
    // The copy is kept by the list (its lines hold no count of their own) unless an earlier chunk's
    // copy is kept already.
    CString strLocal;
    CString* pstrReceived = nullptr;
    const char* pcReceived = nullptr;
    // One scan finds where the block ends and every line feed before it.
    SLineFeeds feeds;
    const char* pcScanStart = nullptr;
    const char* pcCopyEnd = nullptr;
    while (rpcData < pcEnd)
    {
        if (RawLineCount() != 0)
        {
            if (rpcData[0] == '\r')
            {
                if (rpcData + 1 < pcEnd && rpcData[1] == '\n')
                {
                    rpcData += 2;
                    return resS_SIPPARSER_END_OF_HEADERS;
                }
                // A CR LF pair may be split between two chunks; a second lone CR is not.
                if (m_bCrSeen)
                {
                    return resFE_UNEXPECTED;
                }
                m_bCrSeen = true;
                ++rpcData;
                continue;
            }
            if (rpcData[0] == '\n')
            {
                if (!m_bCrSeen)
                {
                    return resFE_UNEXPECTED;
                }
                ++rpcData;
                return resS_SIPPARSER_END_OF_HEADERS;
            }
        }
        // A line that arrived whole is taken in one step; one still arriving, or one that
        // does not read as a header line, goes byte range by byte range.
        if (pcScanStart == nullptr)
        {
            pcScanStart = rpcData;
            pcCopyEnd = FindHeaderEnd(rpcData, pcEnd, feeds);
        }
        const char* const pcLineEnd = FindLineEnd(rpcData, pcEnd, feeds);
        if (pcLineEnd != nullptr)
        {
            if (pcReceived == nullptr)
            {
                // One copy of the header lines that arrived whole, which their values are read
                // in: up to the blank line when it is here (looked for from this line on).
                if (pcScanStart != rpcData)
                {
                    pcScanStart = rpcData;
                    pcCopyEnd = FindHeaderEnd(rpcData, pcEnd, feeds);
                }
                pcReceived = rpcData;
                pstrReceived = m_strKept.IsEmpty() ? &m_strKept : &strLocal;
                if (pcCopyEnd - rpcData > CString::uCSTRING_MAX_VALID_SIZE ||
                    QV_FAILED(CStringHelper::AssignText(*pstrReceived, rpcData,
                                                        static_cast<unsigned int>(pcCopyEnd - rpcData))))
                {
                    *pstrReceived = "";
                }
            }
            const CString& rstrReceived = *pstrReceived;
            const size_t uOffset = static_cast<size_t>(rpcData - pcReceived);
            const bool bInCopy = static_cast<size_t>(pcLineEnd - pcReceived) + 2 <= rstrReceived.GetSize();
            const char* const pcCopyStart = rstrReceived.CStr() + uOffset;
            const char* const pcCopyLineEnd = rstrReceived.CStr() + (pcLineEnd - pcReceived);
            if (bInCopy && pstrReceived == &m_strKept && IndexLine(pcCopyStart, pcCopyLineEnd))
            {
                rpcData = pcLineEnd + 2;
                res = resS_SIPPARSER_HEADER_LINE_COMPLETE;
                continue;
            }
            MaterializeIndex();
            TakeOwnRawLines();
            CRawHeader* pRaw = NewRaw();
            const bool bTaken = pRaw != nullptr && (!bInCopy ? pRaw->TakeLine(rpcData, pcLineEnd)
                                                    : pstrReceived == &m_strKept
                                                        ? pRaw->TakeLineKept(m_strKept, pcCopyStart, pcCopyLineEnd)
                                                        : pRaw->TakeLineIn(rstrReceived, pcCopyStart, pcCopyLineEnd));
            if (bTaken && QV_SUCCEEDED(AppendGrowing(*m_pvecpRawData, pRaw)))
            {
                rpcData = pcLineEnd + 2;
                res = resS_SIPPARSER_HEADER_LINE_COMPLETE;
                continue;
            }
            if (pRaw != nullptr)
            {
                // The last one made in the block leaves its place free again.
                const bool bLastInBlock = IsInRawBlock(pRaw) && pRaw == m_pRawBlock + (m_uRawBlockUsed - 1);
                DisposeRaw(pRaw);
                if (bLastInBlock)
                {
                    --m_uRawBlockUsed;
                }
            }
            if (bTaken)
            {
                return resFE_UNEXPECTED;
            }
        }
        res = ContinueRawData(rpcData, pcEnd);
        if (res != resS_SIPPARSER_HEADER_LINE_COMPLETE)
        {
            return res;
        }
    }
    return res;
}

size_t CHeaderList::RoomForReceived() const
{
    // One header per line and per comma of the list headers (quoted commas overcount, harmlessly)
    // and room for the parameters, each with a list.
    const unsigned int uLines = RawLineCount();
    SIndexTally stTally = {0, 0, 0, false, false};
    if (m_bIndexTallied && m_uIndexed == uLines)
    {
        stTally = m_stTally;
    }
    else
    {
        for (unsigned int i = 0; i < uLines; ++i)
        {
            if (m_uIndexed != 0)
            {
                const SIndexedLine& rLine = m_pIndex[i].stLine;
                TallyLine(static_cast<ESipHeaderType>(rLine.uType), rLine.pcValue, rLine.uValueLength,
                          rLine.pcValue + rLine.uValueLength, stTally);
            }
            else
            {
                const CRawHeader* pRaw = *m_pvecpRawData->GetAt(i);
                const char* pcValue = nullptr;
                unsigned int uLength = 0;
                pRaw->GetValueText(pcValue, uLength);
                TallyLine(pRaw->GetHeaderType(), pcValue, uLength, pcValue + uLength, stTally);
            }
        }
    }
    // Split values and URIs take the heap past the bound.
    const unsigned int uCommas = stTally.uCommas < uMAX_SPLIT_SLOTS ? stTally.uCommas : uMAX_SPLIT_SLOTS;
    const unsigned int uUris = stTally.uUris < uMAX_SPLIT_SLOTS ? stTally.uUris : uMAX_SPLIT_SLOTS;
    const size_t uBytes = stTally.uBytes;
    const size_t uHeaders = static_cast<size_t>(uLines) + (uCommas < uSPLIT_SLOTS ? uSPLIT_SLOTS : uCommas);
    // Parameters are guessed from the length rather than counted: a parameter with its separator
    // rarely takes fewer bytes than this.
    const size_t uParams = uBytes / uBYTES_PER_PARAM < uMAX_PARAM_SLOTS ? uBytes / uBYTES_PER_PARAM : uMAX_PARAM_SLOTS;
    // The strings parsed out of the values (hosts, users, quoted strings, list values) take their
    // text again with a record around it.
    const size_t uStrings = 2 * uBytes + (uHeaders + uParams) * uBYTES_PER_STRING;
    return CSipHeaderBlock::RoomFor(uLines * sizeof(SPendingLine)) +
           uHeaders * CSipHeaderBlock::RoomFor(sizeof(CSipHeader)) + uUris * CSipHeaderBlock::RoomFor(sizeof(CSipUri)) +
           uParams *
               (CSipHeaderBlock::RoomFor(sizeof(CGenericParam)) + CSipHeaderBlock::RoomFor(sizeof(CGenParamList))) +
           uStrings;
}

CSipHeaderBlock* CHeaderList::CreateReceivedBlock(size_t uExtraBytes) const
{
    if (RawLineCount() == 0)
    {
        return nullptr;
    }
    CSipHeaderBlock* const pBlock = CSipHeaderBlock::CreateWithRoom(RoomForReceived() + uExtraBytes);
    if (pBlock != nullptr)
    {
        // Only this thread sees it until the commit is over.
        pBlock->SetPrivate(true);
    }
    return pBlock;
}

QvResult CHeaderList::CommitRawDataList(CVector<CSipHeader*>* pvecpRejected)
{
    // One block for every line and a few of the values split off list headers; without memory
    // for it each header takes its own.
    return CommitRawDataListInto(CreateReceivedBlock(0), pvecpRejected);
}

CSipHeader* CHeaderList::MakeHeader(CRawHeader* pRaw, ESipHeaderType eType, CSipHeaderBlock* pBlock,
                                    const CString* pstrKeeper, const CString* pKeptInBlock)
{
    CSipHeader* pHeader = new (pBlock) CSipHeader(eType);
    if (pHeader == nullptr)
    {
        DisposeRaw(pRaw);
        return nullptr;
    }
    pHeader->UseBlockForSplits();
    if (eType == eHDR_EXTENSION)
    {
        pHeader->SetExtensionName(pRaw->GetName());
    }
    // A value read in the copy stays so only in a header of the block, which keeps the block;
    // anywhere else it takes a reference of its own.
    if (pKeptInBlock == nullptr || CSipHeaderBlock::BlockOf(pHeader) != pBlock || !IsInRawBlock(pRaw))
    {
        pRaw->Rekeep(pstrKeeper, nullptr);
    }
    if (IsInRawBlock(pRaw))
    {
        // The header takes the text into its own slot; the block goes below.
        pHeader->TakeRawHeader(*pRaw);
        pRaw->~CRawHeader();
    }
    else
    {
        // The source header held this text under the same name, so the copy takes it.
        static_cast<void>(pHeader->SetRawHeader(pRaw));
    }
    return pHeader;
}

inline CSipHeader* CHeaderList::MakeIndexedHeader(const SIndexedLine& rLine, CSipHeaderBlock* pBlock,
                                                  const CString& rstrKept, void* pPlace)
{
    const ESipHeaderType eType = static_cast<ESipHeaderType>(rLine.uType);
    if (rLine.pstrName != nullptr && eType < eHDR_EXTENSION)
    {
        // A name spelled as the table spells it: the header is made with its line at once.
        if (pPlace == nullptr)
        {
            pPlace = CSipHeaderBlock::Allocate(sizeof(CSipHeader), pBlock, false);
            if (pPlace == nullptr)
            {
                return nullptr;
            }
        }
        CSipHeader* const pMade =
            new (pPlace) CSipHeader(eType, *rLine.pstrName, rstrKept, CSipHeaderBlock::BlockOf(pPlace) == pBlock,
                                    rLine.pcValue, rLine.uValueLength);
        pMade->UseBlockForSplits();
        return pMade;
    }
    CSipHeader* pHeader = pPlace != nullptr ? new (pPlace) CSipHeader(eType) : new (pBlock) CSipHeader(eType);
    if (pHeader == nullptr)
    {
        return nullptr;
    }
    pHeader->UseBlockForSplits();
    // A header of the block keeps the block and so the text; anywhere else the value takes a
    // reference of its own. The line goes straight into the header's own raw slot.
    if (!pHeader->TakeScannedLine(rLine.pcName, rLine.uNameLength, eType, rLine.pstrName, rstrKept,
                                  CSipHeaderBlock::BlockOf(pHeader) == pBlock, rLine.pcValue, rLine.uValueLength))
    {
        delete pHeader;
        return nullptr;
    }
    return pHeader;
}

bool CHeaderList::CommitPending(CSipHeaderBlock* pBlock, CVector<CSipHeader*>* pvecpRejected, QvResult& rres)
{
    // Only indexed lines with a received copy kept in the block, into an empty list, and names
    // every header accepts the same way.
    if (pBlock == nullptr || m_uIndexed == 0 || m_strKept.IsEmpty() || !IsEmpty())
    {
        return false;
    }
    const unsigned int uLines = m_uIndexed;
    // A block indexed in one pass knows it already.
    const bool bKnownLong = m_bIndexTallied && !m_stTally.bShortExtensionName;
    for (unsigned int i = 0; i < uLines && !bKnownLong; ++i)
    {
        if (m_pIndex[i].stLine.uType == eHDR_EXTENSION && m_pIndex[i].stLine.uNameLength < 2)
        {
            return false;
        }
    }
    SPendingLine* const pLines =
        static_cast<SPendingLine*>(CSipHeaderBlock::Allocate(uLines * sizeof(SPendingLine), pBlock, false));
    if (pLines == nullptr)
    {
        return false;
    }
    if (CSipHeaderBlock::BlockOf(pLines) != pBlock)
    {
        // Only a place in the block keeps the block for the lines.
        CSipHeaderBlock::Free(pLines);
        return false;
    }
    // The received copy moves into the block (no count changes, the same bytes): the lines'
    // values read in it.
    pBlock->KeptText().Swap(m_strKept);
    const CString& rstrKept = pBlock->KeptText();
    unsigned int uPending = 0;
    QvResult res = resS_OK;
    if (m_bIndexTallied && m_stTally.bEachTypeOnce)
    {
        // Noted in one pass with each line its own entry: taken as they are.
        memcpy(static_cast<void*>(pLines), m_pIndex, uLines * sizeof(SPendingLine));
        uPending = uLines;
    }
    else
    {
        uPending = LinkPending(pLines, pBlock, rstrKept, pvecpRejected, res);
    }
    // The lines now belong to the pending list.
    FreeIndex();
    m_pvecpRawData = nullptr;
    m_strKept = "";
    m_pPending = pLines;
    m_uPending = uPending;
    m_pPendingBlock = pBlock;
    m_bPending.store(true, std::memory_order_release);
    rres = res;
    return true;
}

unsigned int CHeaderList::LinkPending(SPendingLine* pLines, CSipHeaderBlock* pBlock, const CString& rstrKept,
                                      CVector<CSipHeader*>* pvecpRejected, QvResult& rres)
{
    const unsigned int uLines = m_uIndexed;
    // The entry of a known type is its first line; extension headers go by name. Fewer lines
    // than uNONE are ever indexed.
    constexpr uint8_t uNONE = 0xFF;
    static_assert(uINDEX_LINES < uNONE, "a line number fits a byte");
    uint8_t auFirstOfType[uHEADER_TYPE_COUNT];
    memset(auFirstOfType, uNONE, sizeof(auFirstOfType));
    // The last line of each entry so far, by the entry's first line: each line is linked after it.
    uint8_t auLastOfEntry[uINDEX_LINES];
    unsigned int uPending = 0;
    QvResult res = rres;
    for (unsigned int i = 0; i < uLines; ++i)
    {
        const SIndexedLine& rLine = m_pIndex[i].stLine;
        const ESipHeaderType eType = static_cast<ESipHeaderType>(rLine.uType);
        unsigned int uEntry = uPending;
        if (eType != eHDR_EXTENSION)
        {
            if (auFirstOfType[eType] == uNONE)
            {
                auFirstOfType[eType] = static_cast<uint8_t>(uPending);
            }
            uEntry = auFirstOfType[eType];
        }
        else
        {
            for (unsigned int j = 0; j < uPending; ++j)
            {
                const SIndexedLine& rOther = pLines[j].stLine;
                if (rOther.uType == eHDR_EXTENSION && pLines[j].uEntry == j &&
                    CToken::IsEqualNoCase(rOther.pcName, rOther.uNameLength, rLine.pcName, rLine.uNameLength))
                {
                    uEntry = j;
                    break;
                }
            }
        }
        if (uEntry != uPending && (g_astHeaderDescriptor[eType].uFlags & uHDRFLAG_LIST) == 0)
        {
            // A second header of a type that holds one: refused as the list would refuse it.
            CSipHeader* pHeader = MakeIndexedHeader(rLine, pBlock, rstrKept);
            if (pHeader == nullptr)
            {
                res = QvRGetWorstOf(res, resFE_OUT_OF_MEMORY);
                continue;
            }
            if (pvecpRejected == nullptr || QV_FAILED(pvecpRejected->Append(pHeader)))
            {
                delete pHeader;
            }
            res = QvRGetWorstOf(res, resSW_SIPPARSER_HEADER_REJECTED);
            continue;
        }
        SPendingLine& rPending = pLines[uPending];
        rPending.stLine = rLine;
        rPending.pBuilt = nullptr;
        rPending.uEntry = uEntry;
        rPending.uNext = uNO_LINE;
        rPending.bMade = false;
        if (uEntry != uPending)
        {
            pLines[auLastOfEntry[uEntry]].uNext = static_cast<uint16_t>(uPending);
        }
        auLastOfEntry[uEntry] = static_cast<uint8_t>(uPending);
        ++uPending;
    }
    rres = res;
    return uPending;
}

QvResult CHeaderList::CommitRawDataListInto(CSipHeaderBlock* pBlock, CVector<CSipHeader*>* pvecpRejected)
{
    if (m_pvecpRawData == nullptr || RawLineCount() == 0)
    {
        if (pBlock != nullptr)
        {
            pBlock->SetPrivate(false);
            pBlock->Release();
        }
        return resFE_SIPPARSER_NO_START_LINE;
    }
    Materialize();
    QvAssert(IsEmpty());
    QvResult res = resS_OK;
    if (CommitPending(pBlock, pvecpRejected, res))
    {
        // The headers are made later, maybe on another thread; the lines' place keeps the block.
        pBlock->SetPrivate(false);
        pBlock->Release();
        return res;
    }
    MaterializeIndex();
    const unsigned int uLines = m_pvecpRawData->GetSize();
    // Into a list that started empty, the first header of a type is appended without looking for
    // its entry, and the next ones link after the last of their type: no walk down the chain per
    // header, which hundreds of Vias would make quadratic.
    const bool bStartedEmpty = IsEmpty();
    CSipHeader* apLast[uHEADER_TYPE_COUNT] = {};
    // The received copy moves into the block (no count changes): its headers' values read in it.
    const CString* pKeptInBlock = nullptr;
    if (pBlock != nullptr && !m_strKept.IsEmpty())
    {
        pBlock->KeptText().Swap(m_strKept);
        pKeptInBlock = &pBlock->KeptText();
    }
    const CString* const pstrKeeper = pKeptInBlock != nullptr ? pKeptInBlock : &m_strKept;
    for (unsigned int i = 0; i < uLines; ++i)
    {
        CRawHeader* pRaw = *m_pvecpRawData->GetAt(i);
        pRaw->Rekeep(&m_strKept, pstrKeeper);
        const ESipHeaderType eType = pRaw->GetHeaderType();
        CSipHeader* pHeader = MakeHeader(pRaw, eType, pBlock, pstrKeeper, pKeptInBlock);
        if (pHeader == nullptr)
        {
            res = QvRGetWorstOf(res, resFE_OUT_OF_MEMORY);
            continue;
        }
        const bool bKnownType = bStartedEmpty && eType != eHDR_EXTENSION;
        CSipHeader* const pLast = bKnownType ? apLast[eType] : nullptr;
        QvResult resAdded = resS_OK;
        if (!bKnownType)
        {
            resAdded = Insert(pHeader, eINSERT_AFTER, true);
        }
        else
        {
            resAdded =
                pLast == nullptr ? AppendGrowing(m_vecpHeaders, pHeader) : pLast->AppendNextHeader(pHeader, true);
            apLast[eType] = QV_SUCCEEDED(resAdded) ? pHeader : pLast;
        }
        if (QV_FAILED(resAdded))
        {
            if (pvecpRejected == nullptr || QV_FAILED(pvecpRejected->Append(pHeader)))
            {
                delete pHeader;
            }
            res = QvRGetWorstOf(res, resSW_SIPPARSER_HEADER_REJECTED);
        }
    }
    // Every raw line now belongs to a header (or was deleted with it).
    if (m_pvecpRawData != NoRawLines())
    {
        m_pvecpRawData->EraseAll();
    }
    m_pvecpRawData = nullptr;
    FreeRawBlock();
    m_strKept = "";
    if (pBlock != nullptr)
    {
        // The headers may reach other threads from now on; the ones made in it keep it.
        pBlock->SetPrivate(false);
        pBlock->Release();
    }
    return res;
}

CSipHeader* CHeaderList::BuildEntry(unsigned int uFirst)
{
    SPendingLine& rFirst = m_pPending[uFirst];
    if (rFirst.pBuilt != nullptr)
    {
        return rFirst.pBuilt;
    }
    const CString& rstrKept = m_pPendingBlock->KeptText();
    CSipHeader* pHead = nullptr;
    CSipHeader* pTail = nullptr;
    // The entry's lines are linked in their order: no walk over the other lines.
    for (unsigned int i = uFirst; i != uNO_LINE; i = m_pPending[i].uNext)
    {
        SPendingLine& rLine = m_pPending[i];
        if (rLine.bMade)
        {
            continue;
        }
        rLine.bMade = true;
        CSipHeader* const pHeader = MakeIndexedHeader(rLine.stLine, m_pPendingBlock, rstrKept);
        if (pHeader == nullptr)
        {
            continue;
        }
        if (pHead == nullptr)
        {
            pHead = pHeader;
        }
        else if (QV_FAILED(pTail->AppendNextHeader(pHeader, false)))
        {
            continue;
        }
        pTail = pHeader;
    }
    rFirst.pBuilt = pHead;
    return pHead;
}

void CHeaderList::BuildPending()
{
    CScopedLock lock(m_mutex);
    if (!m_bPending.load(std::memory_order_relaxed))
    {
        return;
    }
    // One walk over the lines in their order makes each header and links it after the last one
    // of its entry, as making entry by entry would (a chain's head is its first header made).
    // Entries made already by a look at their type have every line made.
    SPendingLine* const pLines = m_pPending;
    const unsigned int uLines = m_uPending;
    CSipHeaderBlock* const pBlock = m_pPendingBlock;
    const CString& rstrKept = pBlock->KeptText();
    CSipHeader* apTail[uINDEX_LINES];
    // The places of all the headers to make are taken from the block in one step.
    unsigned int uToMake = 0;
    for (unsigned int i = 0; i < uLines; ++i)
    {
        uToMake += pLines[i].bMade ? 0u : 1u;
    }
    void* const pRun = uToMake != 0 ? pBlock->TakeRun(sizeof(CSipHeader), uToMake) : nullptr;
    unsigned int uPlace = 0;
    for (unsigned int i = 0; i < uLines; ++i)
    {
        SPendingLine& rLine = pLines[i];
        if (rLine.bMade)
        {
            continue;
        }
        rLine.bMade = true;
        void* const pPlace = pRun != nullptr ? pBlock->PlaceInRun(pRun, sizeof(CSipHeader), uPlace++) : nullptr;
        CSipHeader* const pHeader = MakeIndexedHeader(rLine.stLine, pBlock, rstrKept, pPlace);
        if (pHeader == nullptr)
        {
            continue;
        }
        const unsigned int uEntry = rLine.uEntry;
        CSipHeader*& rpHead = pLines[uEntry].pBuilt;
        if (rpHead == nullptr)
        {
            rpHead = pHeader;
        }
        else if (QV_FAILED(apTail[uEntry]->AppendNextHeader(pHeader, false)))
        {
            continue;
        }
        apTail[uEntry] = pHeader;
    }
    for (unsigned int i = 0; i < uLines; ++i)
    {
        CSipHeader* const pChain = pLines[i].pBuilt;
        if (pChain == nullptr || pLines[i].uEntry != i)
        {
            continue;
        }
        pLines[i].pBuilt = nullptr;
        if (QV_FAILED(AppendGrowing(m_vecpHeaders, pChain)))
        {
            delete pChain;
        }
    }
    CSipHeaderBlock::Free(pLines);
    m_pPending = nullptr;
    m_uPending = 0;
    m_pPendingBlock = nullptr;
    FreeRawBlock();
    m_bPending.store(false, std::memory_order_release);
}

void CHeaderList::DropPending()
{
    if (!m_bPending.load(std::memory_order_acquire))
    {
        return;
    }
    for (unsigned int i = 0; i < m_uPending; ++i)
    {
        delete m_pPending[i].pBuilt;
    }
    // The lines' place goes last: it keeps the text they read in.
    CSipHeaderBlock::Free(m_pPending);
    m_pPending = nullptr;
    m_uPending = 0;
    m_pPendingBlock = nullptr;
    FreeRawBlock();
    m_bPending.store(false, std::memory_order_release);
}

QvResult CHeaderList::GetRawDataList(CVector<CRawHeader*>*& rpvecpRawData) const
{
    // Whoever asks may read or change the lines: they become raw lines from now on.
    MaterializeIndex();
    if (m_pvecpRawData != nullptr)
    {
        TakeOwnRawLines();
    }
    m_bRawLinesAsked = m_pvecpRawData != nullptr;
    rpvecpRawData = m_pvecpRawData;
    return m_pvecpRawData != nullptr ? resS_OK : resSW_SIPPARSER_NOTHING_THERE;
}

// ---- Access ----

const CSipHeader* CHeaderList::Get(ESipHeaderType eType, QvResult* pRes, unsigned int uCount) const
{
    CScopedLock lock(m_mutex);
    return const_cast<CHeaderList*>(this)->GetLocked(eType, pRes, uCount);
}

CSipHeader* CHeaderList::Get(ESipHeaderType eType, QvResult* pRes, unsigned int uCount)
{
    if (eType != eHDR_EXTENSION && m_bPending.load(std::memory_order_acquire))
    {
        // Making the pending headers is guarded even here: a reader on another thread may be
        // making them too.
        CScopedLock lock(m_mutex);
        return GetLocked(eType, pRes, uCount);
    }
    return GetLocked(eType, pRes, uCount);
}

CSipHeader* CHeaderList::GetLocked(ESipHeaderType eType, QvResult* pRes, unsigned int uCount)
{
    QvResult res = resS_OK;
    CSipHeader* pHeader = nullptr;
    unsigned int uIndex = 0;
    if (eType == eHDR_EXTENSION)
    {
        res = resFE_UNEXPECTED;
    }
    else if (m_bPending.load(std::memory_order_acquire))
    {
        // Only the asked type's headers are made: its first line starts its entry.
        res = resFE_SIPPARSER_HEADER_ABSENT;
        for (unsigned int i = 0; i < m_uPending; ++i)
        {
            if (m_pPending[i].stLine.uType == eType)
            {
                pHeader = BuildEntry(i);
                break;
            }
        }
        if (pHeader != nullptr)
        {
            res = pHeader->Parse(uCount);
        }
    }
    else if (QV_FAILED(FindTypeIndex(eType, uIndex)))
    {
        res = resFE_SIPPARSER_HEADER_ABSENT;
    }
    else
    {
        pHeader = GetEntry(uIndex);
        res = pHeader->Parse(uCount);
    }
    if (pRes != nullptr)
    {
        *pRes = res;
    }
    return pHeader;
}

void CHeaderList::GetTypes(const ESipHeaderType* aeTypes, unsigned int uTypes, const CSipHeader** apHeaders,
                           QvResult* aRes) const
{
    const STypePlaces stPlaces = PlaceTypes(aeTypes, uTypes);
    GetPlacedTypes(stPlaces, uTypes, apHeaders, aRes);
    for (unsigned int k = 0; k < uTypes; ++k)
    {
        if (aeTypes[k] == eHDR_EXTENSION)
        {
            aRes[k] = resFE_UNEXPECTED;
            continue;
        }
        // A type asked for twice (or past the places' range) reads what its first place reads.
        const unsigned int uPlace =
            static_cast<unsigned int>(aeTypes[k]) < uHEADER_TYPE_COUNT ? stPlaces.auPlace[aeTypes[k]] : uNO_PLACE;
        if (uPlace != k && uPlace != uNO_PLACE)
        {
            apHeaders[k] = apHeaders[uPlace];
            aRes[k] = aRes[uPlace];
        }
    }
}

void CHeaderList::GetPlacedTypes(const STypePlaces& rstPlaces, unsigned int uTypes, const CSipHeader** apHeaders,
                                 QvResult* aRes) const
{
    for (unsigned int k = 0; k < uTypes; ++k)
    {
        apHeaders[k] = nullptr;
        aRes[k] = resFE_SIPPARSER_HEADER_ABSENT;
    }
    const uint8_t* const auPlace = rstPlaces.auPlace;
    CScopedLock lock(m_mutex);
    CHeaderList* const pThis = const_cast<CHeaderList*>(this);
    if (m_bPending.load(std::memory_order_acquire))
    {
        // Only the asked types' headers are made: the first line of a type starts its entry.
        for (unsigned int i = 0; i < m_uPending; ++i)
        {
            const unsigned int uType = m_pPending[i].stLine.uType;
            if (uType >= uHEADER_TYPE_COUNT || auPlace[uType] == uNO_PLACE || m_pPending[i].uEntry != i)
            {
                continue;
            }
            const unsigned int k = auPlace[uType];
            CSipHeader* const pHeader = pThis->BuildEntry(i);
            apHeaders[k] = pHeader;
            if (pHeader != nullptr)
            {
                aRes[k] = pHeader->Parse(0);
            }
        }
    }
    else
    {
        CSipHeader* const* const ppEntries = m_vecpHeaders.GetData();
        const unsigned int uEntries = m_vecpHeaders.GetSize();
        for (unsigned int i = 0; i < uEntries; ++i)
        {
            CSipHeader* const pHeader = ppEntries[i];
            const unsigned int k = auPlace[pHeader->GetHeaderType()];
            if (k == uNO_PLACE || apHeaders[k] != nullptr)
            {
                continue;
            }
            apHeaders[k] = pHeader;
            aRes[k] = pHeader->Parse(0);
        }
    }
}

QvResult CHeaderList::FindTypeIndex(ESipHeaderType eType, unsigned int& ruIndex) const
{
    Materialize();
    ruIndex = 0;
    if (eType == eHDR_EXTENSION)
    {
        return resFE_SIPPARSER_HEADER_ABSENT;
    }
    for (unsigned int i = 0; i < m_vecpHeaders.GetSize(); ++i)
    {
        if ((*m_vecpHeaders.GetAt(i))->GetHeaderType() == eType)
        {
            ruIndex = i;
            return resS_OK;
        }
    }
    return resFE_SIPPARSER_HEADER_ABSENT;
}

QvResult CHeaderList::FindTypeIndex(const CString& rstrName, unsigned int& ruIndex) const
{
    Materialize();
    ruIndex = 0;
    if (rstrName.IsEmpty())
    {
        return resFE_SIPPARSER_HEADER_ABSENT;
    }
    for (unsigned int i = 0; i < m_vecpHeaders.GetSize(); ++i)
    {
        if (IsSameName((*m_vecpHeaders.GetAt(i))->GetHeaderName(), rstrName.CStr()))
        {
            ruIndex = i;
            return resS_OK;
        }
    }
    return resFE_SIPPARSER_HEADER_ABSENT;
}

unsigned int CHeaderList::FindEntryOf(const CSipHeader& rHeader, bool& rbFound) const
{
    Materialize();
    rbFound = true;
    for (unsigned int i = 0; i < m_vecpHeaders.GetSize(); ++i)
    {
        const CSipHeader* pEntry = *m_vecpHeaders.GetAt(i);
        if (pEntry->GetHeaderType() != rHeader.GetHeaderType())
        {
            continue;
        }
        if (rHeader.GetHeaderType() != eHDR_EXTENSION || IsSameName(pEntry->GetHeaderName(), rHeader.GetHeaderName()))
        {
            return i;
        }
    }
    rbFound = false;
    return m_vecpHeaders.GetSize();
}

// ---- Changes ----

QvResult CHeaderList::Insert(CSipHeader* pHeader, EInsertPosition ePosition, bool bKeepOnFailure)
{
    Materialize();
    if (pHeader == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    QvResult res = resS_OK;
    bool bFound = false;
    // Into an empty list every header starts an entry.
    const unsigned int uIndex = m_vecpHeaders.IsEmpty() ? 0 : FindEntryOf(*pHeader, bFound);
    if (pHeader->GetHeaderType() == eHDR_EXTENSION && pHeader->GetHeaderName() == nullptr)
    {
        res = resFE_UNEXPECTED;
    }
    else if (!bFound)
    {
        res = AppendGrowing(m_vecpHeaders, pHeader);
    }
    else if (ePosition == eINSERT_AFTER)
    {
        return (*m_vecpHeaders.GetAt(uIndex))->AppendNextHeader(pHeader, bKeepOnFailure);
    }
    else
    {
        // The new chain goes in front; the old chain, kept whole, follows it.
        CSipHeader*& rpHead = *m_vecpHeaders.GetAt(uIndex);
        res = pHeader->AppendNextHeader(rpHead, true);
        if (QV_SUCCEEDED(res))
        {
            rpHead = pHeader;
        }
    }
    if (QV_FAILED(res) && !bKeepOnFailure)
    {
        delete pHeader;
    }
    return res;
}

QvResult CHeaderList::ReplaceHeaderTypeWith(CSipHeader* pHeader)
{
    if (pHeader == nullptr || pHeader->GetHeaderName() == nullptr)
    {
        delete pHeader;
        return resFE_INVALID_ARGUMENT;
    }
    RemoveHeaderType(CString(pHeader->GetHeaderName()));
    const QvResult resErr = Insert(pHeader, eINSERT_AFTER, false);
    QvAssert(resErr == resS_OK);
    return resErr;
}

void CHeaderList::ReplaceHeaders(const CHeaderList& rOther)
{
    Materialize();
    rOther.Materialize();
    if (this == &rOther)
    {
        return;
    }
    CScopedLock lock(rOther.m_mutex);
    for (unsigned int i = 0; i < rOther.m_vecpHeaders.GetSize(); ++i)
    {
        CSipHeader* pCopy = new (std::nothrow) CSipHeader(**rOther.m_vecpHeaders.GetAt(i));
        if (pCopy == nullptr)
        {
            return;
        }
        const QvResult res = ReplaceHeaderTypeWith(pCopy);
        QvAssert(res == resS_OK);
    }
}

QvResult CHeaderList::Append(CHeaderList* pOther)
{
    Materialize();
    if (pOther != nullptr)
    {
        pOther->Materialize();
    }
    if (pOther == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    QvResult res = resS_OK;
    if (pOther != this)
    {
        for (unsigned int i = pOther->m_vecpHeaders.GetSize(); i-- > 0;)
        {
            CSipHeader* pChain = *pOther->m_vecpHeaders.GetAt(i);
            pOther->m_vecpHeaders.Erase(i, 1);
            res = QvRGetWorstOf(res, Insert(pChain, eINSERT_AFTER, false));
        }
        delete pOther;
    }
    return res;
}

QvResult CHeaderList::RemoveHeader(ESipHeaderType eType, unsigned int uIndex)
{
    unsigned int uEntry = 0;
    if (QV_FAILED(FindTypeIndex(eType, uEntry)))
    {
        return resFE_FAIL;
    }
    return RemoveHeader(uEntry, uIndex);
}

QvResult CHeaderList::RemoveHeader(unsigned int uEntry, unsigned int uIndex)
{
    Materialize();
    CSipHeader** ppHead = m_vecpHeaders.GetAt(uEntry);
    QvAssert(ppHead != nullptr);
    if (ppHead == nullptr)
    {
        return resFE_FAIL;
    }
    if (uIndex != 0)
    {
        return QV_SUCCEEDED((*ppHead)->RemoveNextHeader(uIndex - 1)) ? resS_OK : resFE_FAIL;
    }
    CSipHeader* pHead = *ppHead;
    CSipHeader* pNext = pHead->DetachNextHeaders();
    delete pHead;
    if (pNext != nullptr)
    {
        *ppHead = pNext;
    }
    else
    {
        m_vecpHeaders.Erase(uEntry, 1);
    }
    return resS_OK;
}

QvResult CHeaderList::RemoveHeaderType(ESipHeaderType eType, CSipHeader** ppRemoved)
{
    Materialize();
    if (ppRemoved != nullptr)
    {
        *ppRemoved = nullptr;
    }
    unsigned int uEntry = 0;
    if (QV_FAILED(FindTypeIndex(eType, uEntry)))
    {
        return resFE_FAIL;
    }
    CSipHeader* pChain = *m_vecpHeaders.GetAt(uEntry);
    m_vecpHeaders.Erase(uEntry, 1);
    if (ppRemoved != nullptr)
    {
        *ppRemoved = pChain;
    }
    else
    {
        delete pChain;
    }
    return resS_OK;
}

QvResult CHeaderList::RemoveHeaderType(const CString& rstrName)
{
    Materialize();
    unsigned int uEntry = 0;
    if (QV_FAILED(FindTypeIndex(rstrName, uEntry)))
    {
        return resFE_FAIL;
    }
    delete *m_vecpHeaders.GetAt(uEntry);
    m_vecpHeaders.Erase(uEntry, 1);
    return resS_OK;
}

int CHeaderList::SortCompare(CSipHeader* const& rpA, CSipHeader* const& rpB, void*)
{
    const uint32_t uA = g_auHeaderOrder[rpA->GetHeaderType()];
    const uint32_t uB = g_auHeaderOrder[rpB->GetHeaderType()];
    return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

void CHeaderList::Sort()
{
    Materialize();
    m_vecpHeaders.Sort(&CHeaderList::SortCompare, nullptr);
}

// ---- Whole list ----

bool CHeaderList::operator==(const CHeaderList& rOther) const
{
    Materialize();
    rOther.Materialize();
    if (this == &rOther)
    {
        return true;
    }
    // Both lists locked in address order, so that a == b and b == a on two threads cannot wait
    // for each other.
    const bool bThisFirst = std::less<const CHeaderList*>()(this, &rOther);
    CScopedLock lockFirst(bThisFirst ? m_mutex : rOther.m_mutex);
    CScopedLock lockSecond(bThisFirst ? rOther.m_mutex : m_mutex);
    if (m_vecpHeaders.GetSize() != rOther.m_vecpHeaders.GetSize())
    {
        return false;
    }
    for (unsigned int i = 0; i < m_vecpHeaders.GetSize(); ++i)
    {
        CSipHeader* pHead = *m_vecpHeaders.GetAt(i);
        bool bFound = false;
        const unsigned int uOther = rOther.FindEntryOf(*pHead, bFound);
        if (!bFound || !(*pHead == **rOther.m_vecpHeaders.GetAt(uOther)))
        {
            return false;
        }
    }
    return true;
}

void CHeaderList::Serialize(IUri::EUriType eUriType, CBlob& rBlob) const
{
    Materialize();
    const bool bUriForm = eUriType == IUri::eSIP || eUriType == IUri::eSIPS;
    const char* const pszEntrySeparator = bUriForm ? "&" : "\r\n";
    const char* const pszNameSeparator = bUriForm ? "=" : ": ";
    const char* const pszCombinedSeparator = bUriForm ? "%2c%20" : ", ";
    CScopedLock lock(m_mutex);
    for (unsigned int i = 0; i < m_vecpHeaders.GetSize(); ++i)
    {
        const CSipHeader* pHead = *m_vecpHeaders.GetAt(i);
        if (i != 0)
        {
            rBlob.Append(pszEntrySeparator);
        }
        const bool bCombined =
            (g_astHeaderDescriptor[pHead->GetHeaderType()].uFlags & uHDRFLAG_SERIALIZE_COMBINED) != 0;
        for (const CSipHeader* pHeader = pHead; pHeader != nullptr; pHeader = pHeader->InternalGetNextHeader(0))
        {
            if (!bUriForm)
            {
                MakeRoomFor(rBlob, *pHeader);
            }
            if (pHeader == pHead || !bCombined)
            {
                const char* szName = pHeader->GetHeaderName();
                QvAssert(szName != nullptr);
                if (szName != nullptr)
                {
                    if (bUriForm)
                    {
                        AppendUriEscaped(rBlob, reinterpret_cast<const unsigned char*>(szName),
                                         CString(szName).GetSize());
                    }
                    else
                    {
                        rBlob.Append(szName);
                    }
                }
                rBlob.Append(pszNameSeparator);
            }
            else
            {
                rBlob.Append(pszCombinedSeparator);
            }
            if (bUriForm)
            {
                CBlob value;
                pHeader->Serialize(value);
                AppendUriEscaped(rBlob, value.GetData(), value.GetSize());
            }
            else
            {
                pHeader->Serialize(rBlob);
            }
            if (!bCombined && pHeader->InternalGetNextHeader(0) != nullptr)
            {
                rBlob.Append(pszEntrySeparator);
            }
        }
    }
}
