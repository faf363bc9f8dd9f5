#include "SipStack/SipParser/CQuotedString.h"

#include <string.h>

#include "Framework/Basic/QvAssert.h"
#include "SipStack/SipParser/CStringHelper.h"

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
    // Most quoted text holds no backslash: the first quote then closes it.
    const void* const pQuote = memchr(pc, '"', static_cast<size_t>(pcEnd - pc));
    if (pQuote == nullptr)
    {
        return nullptr;
    }
    const char* const pcQuote = static_cast<const char*>(pQuote);
    if (memchr(pc, '\\', static_cast<size_t>(pcQuote - pc)) == nullptr)
    {
        return pcQuote;
    }
    while (pc < pcEnd && *pc != '"')
    {
        // A backslash quotes the next character, a backslash or a NUL included: the quote of
        // "a\\" closes the string. A backslash at the end of the text quotes nothing.
        if (*pc == '\\' && pcEnd - pc > 1)
        {
            ++pc;
        }
        ++pc;
    }
    return pc < pcEnd ? pc : nullptr;
}
