#include "ZevEngine/ZevEngine/CZevServerVersion.h"

#include <stdint.h>
#include <string.h>

namespace
{
const size_t uTOKEN_LENGTH = 13;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Decimal; anything else, nothing at all or more than 32 bits gives 0.
unsigned ReadNumber(const char* p, const char* pEnd)
{
    if (p >= pEnd)
    {
        return 0;
    }
    uint64_t uValue = 0;
    for (; p < pEnd; ++p)
    {
        if (*p < '0' || *p > '9')
        {
            return 0;
        }
        uValue = uValue * 10 + static_cast<unsigned>(*p - '0');
        if (uValue > UINT32_MAX)
        {
            return 0;
        }
    }
    return static_cast<unsigned>(uValue);
}

const char* FindChar(const char* p, const char* pEnd, char c)
{
    const void* pFound = p < pEnd ? memchr(p, c, static_cast<size_t>(pEnd - p)) : nullptr;
    return pFound != nullptr ? static_cast<const char*>(pFound) : nullptr;
}

bool Contains(const char* p, const char* pEnd, const char* pszToken)
{
    const size_t uTokenLength = strlen(pszToken);
    for (; static_cast<size_t>(pEnd - p) >= uTokenLength; ++p)
    {
        if (memcmp(p, pszToken, uTokenLength) == 0)
        {
            return true;
        }
    }
    return false;
}
}  // namespace

bool CZevServerVersion::AnalyzeUserAgent(const char* pValue, size_t uLength)
{
    const char* p = pValue;
    const char* pEnd = pValue + uLength;
    while (p < pEnd && IsBlank(*p))
    {
        ++p;
    }
    while (pEnd > p && IsBlank(pEnd[-1]))
    {
        --pEnd;
    }
    const bool bFromServer = Contains(p, pEnd, pszSERVER_TOKEN);
    if (bFromServer)
    {
        // The version follows the token, which the server puts first.
        const char* pStart = p + uTOKEN_LENGTH;
        const char* pDot = FindChar(pStart, pEnd, '.');
        if (pDot != nullptr)
        {
            m_uMajor = ReadNumber(pStart, pDot);
            const char* pDot2 = FindChar(pDot + 1, pEnd, '.');
            if (pDot2 != nullptr)
            {
                m_uMinor = ReadNumber(pDot + 1, pDot2);
                m_uPatch = ReadNumber(pDot2 + 1, pEnd);
            }
        }
    }
    UpdateFlags();
    return bFromServer;
}

void CZevServerVersion::UpdateFlags()
{
    m_bCallthrough = m_uMajor > 2;
    m_bDtmfFeature = m_uMajor > 2;
}

const char* CZevServerVersion::GetSipInfoFeatureString() const
{
    return m_bDtmfFeature ? "FDial:DTMF =" : "FDial:DIAL FEATURE ";
}
