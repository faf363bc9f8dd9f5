#include "SipStack/SipParser/CQuotedString.h"

#include <string.h>

#include "Framework/Basic/QvAssert.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/ParserSimd.h"

CQuotedString::CQuotedString() = default;

CQuotedString::~CQuotedString() = default;

QvResult CQuotedString::Parse(const char*& rpcPos, const char* pcEnd)
{
    QvAssert(rpcPos != nullptr);
    m_strContent = "";
    if (rpcPos == nullptr || pcEnd <= rpcPos || *rpcPos != '"')
    {
        return resFE_UNEXPECTED;
    }
    const char* const pcContent = rpcPos + 1;
    const char* const pc = FindClosingQuote(rpcPos, pcEnd);
    if (pc == nullptr ||
        QV_FAILED(CStringHelper::AssignText(m_strContent, pcContent, static_cast<unsigned int>(pc - pcContent))))
    {
        m_strContent = "";
        return resFE_UNEXPECTED;
    }
    rpcPos = pc + 1;
    return CStringHelper::SkipLWS(rpcPos);
}

const char* CQuotedString::FindClosingQuote(const char* pc, const char* pcEnd)
{
    if (pc == nullptr || pcEnd <= pc || *pc != '"')
    {
        return nullptr;
    }
    ++pc;
#if defined(KV_PARSER_SSE2)
    // Bytes from the opening quote on may be read: 16 at a time find the next quote or backslash
    // in one pass. The last piece is read ending at pcEnd, over bytes already looked at.
    const char* const pcReadable = pc - 1;
    const __m128i vQuote = _mm_set1_epi8('"');
    const __m128i vBackslash = _mm_set1_epi8('\\');
    while (pc < pcEnd)
    {
        const char* pcLoad = pc;
        if (pcEnd - pc < 16)
        {
            if (pcEnd - pcReadable < 16)
            {
                break;
            }
            pcLoad = pcEnd - 16;
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcLoad));
        const unsigned int uHits = static_cast<unsigned int>(_mm_movemask_epi8(
                                       _mm_or_si128(_mm_cmpeq_epi8(v, vQuote), _mm_cmpeq_epi8(v, vBackslash)))) >>
                                   (pc - pcLoad);
        if (uHits == 0)
        {
            pc = pcLoad + 16;
            continue;
        }
        pc += __builtin_ctz(uHits);
        if (*pc == '"')
        {
            return pc;
        }
        // A backslash quotes the next character, a backslash or a NUL included: the quote of
        // "a\\" closes the string. A backslash at the end of the text quotes nothing.
        if (pcEnd - pc < 2)
        {
            return nullptr;
        }
        pc += 2;
    }
#endif
    // Text shorter than one piece, byte by byte.
    while (pc < pcEnd && *pc != '"')
    {
        if (*pc == '\\' && pcEnd - pc > 1)
        {
            ++pc;
        }
        ++pc;
    }
    return pc < pcEnd ? pc : nullptr;
}
