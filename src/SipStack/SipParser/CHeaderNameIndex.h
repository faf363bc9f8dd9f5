// The header table's long names indexed by first letter and length, for the lookups of received
// names: a name spelled as in the table is compared a word at a time with the one or two rows of
// its letter and length. Scans of received lines read it in place, without a call per name.
#pragma once

#include <stdint.h>
#include <string.h>

#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/ParserSimd.h"

class CString;

struct SHeaderNameIndex
{
    static constexpr unsigned int uMAX_LENGTH = 32;
    static constexpr unsigned int uROWS_PER_SLOT = 4;
    static constexpr unsigned int uROWS = eHDR_EXTENSION;
    // Names of fewer than 16 bytes are also found by a hash of their length and first and last
    // bytes: one row for nearly every slot, uSHARED_SLOT where rows share it.
    static constexpr unsigned int uSHORT_SLOTS = 512;
    static constexpr uint8_t uSHARED_SLOT = 0xFF;
    static_assert(uROWS < uSHARED_SLOT, "a row fits a slot");
    static unsigned int ShortSlot(unsigned char cFirst, unsigned char cLast, unsigned int uLength)
    {
        return ((static_cast<unsigned int>(cFirst) << 4) ^ cLast ^ (uLength << 3)) & (uSHORT_SLOTS - 1);
    }

    uint8_t aaauRows[26][uMAX_LENGTH][uROWS_PER_SLOT];
    uint8_t aauRowCount[26][uMAX_LENGTH];
    uint8_t auShortRow[26];  // uROWS: no compact form
    // uROWS: no name of fewer than 16 bytes.
    uint8_t auShortSlot[uSHORT_SLOTS];
    // The shared record of each long name.
    const CString* apstrLong[uROWS];
    // Each indexed long name beside the index, so that a comparison reads no string record.
    char aacPadded[uROWS][uMAX_LENGTH];
    // Each long name of fewer than 16 bytes followed by its colon, zero after it; with the mask
    // that keeps those bytes of a 16-byte read.
    alignas(16) char aacWithColon[uROWS][16];
    alignas(16) unsigned char aauWithColonMask[uROWS][16];
};

// Built on the first call, the same afterwards.
const SHeaderNameIndex& QvGetHeaderNameIndex();

// The row of a name spelled exactly as a long name of the table, uROWS for any other name (which
// may still be a header of the table in another letter case or in compact form).
inline unsigned int QvFindExactHeaderRow(const SHeaderNameIndex& rIndex, const char* pcName, unsigned int uLength)
{
    // Case folded: only a letter gives a row, and the comparison is exact anyway.
    const unsigned int c = (static_cast<unsigned char>(pcName[0]) | 0x20u) - 'a';
    if (c < 26 && uLength >= 2 && uLength < SHeaderNameIndex::uMAX_LENGTH)
    {
        const unsigned int uRows = rIndex.aauRowCount[c][uLength];
        const uint8_t* const puRows = rIndex.aaauRows[c][uLength];
        for (unsigned int i = 0; i < uRows; ++i)
        {
            const unsigned int uRow = puRows[i];
            if (CStringHelper::IsSameBytes(pcName, rIndex.aacPadded[uRow], uLength))
            {
                return uRow;
            }
        }
    }
    return SHeaderNameIndex::uROWS;
}

// The same as a type, with that name's shared record in rpstrShared; eHDR_EXTENSION with null for
// any other name.
inline ESipHeaderType QvFindExactHeaderName(const SHeaderNameIndex& rIndex, const char* pcName, unsigned int uLength,
                                            const CString*& rpstrShared)
{
    const unsigned int uRow = QvFindExactHeaderRow(rIndex, pcName, uLength);
    rpstrShared = uRow < SHeaderNameIndex::uROWS ? rIndex.apstrLong[uRow] : nullptr;
    return uRow < SHeaderNameIndex::uROWS ? static_cast<ESipHeaderType>(uRow) : eHDR_EXTENSION;
}

#if defined(KV_PARSER_SSE2)
// QvFindExactHeaderRow for a name of fewer than 16 bytes whose 16 first bytes (the name, its colon
// and what follows) are already in vName: the name's slot gives the one row to compare in one step.
inline unsigned int QvFindExactShortHeaderRow(const SHeaderNameIndex& rIndex, __m128i vName, const char* pcName,
                                              unsigned int uLength)
{
    const unsigned int uRow = rIndex.auShortSlot[SHeaderNameIndex::ShortSlot(
        static_cast<unsigned char>(pcName[0]), static_cast<unsigned char>(pcName[uLength - 1]), uLength)];
    if (uRow < SHeaderNameIndex::uROWS)
    {
        // The row's name and colon where this name has its first colon: the lengths agree too.
        const __m128i vKeep = _mm_load_si128(reinterpret_cast<const __m128i*>(rIndex.aauWithColonMask[uRow]));
        const __m128i vRow = _mm_load_si128(reinterpret_cast<const __m128i*>(rIndex.aacWithColon[uRow]));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(vName, vKeep), vRow)) == 0xFFFF ? uRow
                                                                                              : SHeaderNameIndex::uROWS;
    }
    return uRow == SHeaderNameIndex::uSHARED_SLOT ? QvFindExactHeaderRow(rIndex, pcName, uLength)
                                                  : SHeaderNameIndex::uROWS;
}
#endif
