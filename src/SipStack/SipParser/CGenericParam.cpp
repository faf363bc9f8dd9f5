#include "SipStack/SipParser/CGenericParam.h"

#include <string.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CQuotedString.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
CToken::ECharSet CheckedSet(CGenericParam::ECharSet eCharSet)
{
    QvAssert(eCharSet == CGenericParam::eCS_SIP_HEADER || eCharSet == CGenericParam::eCS_SIPURI_PARAM ||
             eCharSet == CGenericParam::eCS_TELURI_PARAM);
    return static_cast<CToken::ECharSet>(eCharSet);
}
}  // namespace

CGenericParam::CGenericParam(ECharSet eCharSet, const CString& rstrName, const CString& rstrValue)
    : m_tokName(CheckedSet(eCharSet), rstrName), m_tokValue(static_cast<CToken::ECharSet>(eCharSet), rstrValue)
{
}

CGenericParam::CGenericParam(const CGenericParam& rOther) : m_tokName(rOther.m_tokName), m_tokValue(rOther.m_tokValue)
{
}

CGenericParam& CGenericParam::operator=(const CGenericParam& rOther)
{
    if (this != &rOther)
    {
        m_tokName = static_cast<const CString&>(rOther.m_tokName);
        m_tokValue = static_cast<const CString&>(rOther.m_tokValue);
    }
    return *this;
}

bool CGenericParam::operator==(const CGenericParam& rOther) const
{
    if (this == &rOther)
    {
        return true;
    }
    return m_tokName == rOther.m_tokName && m_tokValue == rOther.m_tokValue;
}

void CGenericParam::Reset()
{
    m_tokName = "";
    m_tokValue = "";
}

QvResult CGenericParam::Parse(const char*& rpcPos)
{
    if (rpcPos == nullptr)
    {
        Reset();
        return resFE_INVALID_ARGUMENT;
    }
    return Parse(rpcPos, rpcPos + strlen(rpcPos));
}

QvResult CGenericParam::Parse(const char*& rpcPos, const char* pcEnd)
{
    Reset();
    return ParseAfterReset(rpcPos, pcEnd);
}

QvResult CGenericParam::ParseAfterReset(const char*& rpcPos, const char* pcEnd)
{
    QvResult res = m_tokName.Parse(rpcPos);
    if (QV_FAILED(res))
    {
        Reset();
        return resFE_UNEXPECTED;
    }
    if (res == resS_OK || *rpcPos != '=')
    {
        return res;
    }
    ++rpcPos;
    const char* const pcAfterEquals = rpcPos;
    if (IsHeaderParam())
    {
        res = CStringHelper::SkipLWS(rpcPos);
    }
    else
    {
        res = *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
    }
    if (res == resS_OK)
    {
        res = resFE_UNEXPECTED;
    }
    else if (IsHeaderParam() && *rpcPos == '"')
    {
        // The value keeps its quotes: it is the quoted text as written, taken in one copy.
        const char* const pcClose = CQuotedString::FindClosingQuote(rpcPos, pcEnd);
        if (pcClose != nullptr &&
            QV_SUCCEEDED(CStringHelper::AssignText(m_tokValue, rpcPos, static_cast<unsigned int>(pcClose + 1 - rpcPos))))
        {
            rpcPos = pcClose + 1;
            res = CStringHelper::SkipLWS(rpcPos);
        }
        else
        {
            res = resFE_INVALID_ARGUMENT;
        }
    }
    else
    {
        res = m_tokValue.Parse(rpcPos);
        if (QV_FAILED(res))
        {
            res = resFE_UNEXPECTED;
        }
    }
    if (QV_FAILED(res))
    {
        rpcPos = pcAfterEquals;
        Reset();
    }
    return res;
}

void CGenericParam::Serialize(CBlob& rBlob) const
{
    if (m_tokName.GetSize() == 0)
    {
        return;
    }
    m_tokName.Serialize(rBlob);
    if (m_tokValue.GetSize() != 0)
    {
        CStringHelper::AppendText(rBlob, "=", 1);
        m_tokValue.Serialize(rBlob);
    }
}

bool CGenericParam::ViaBranchStartsWithMagicCookie() const
{
    return m_tokValue.GetSize() > 7 && CToken::IsEqualNoCase(m_tokValue.CStr(), 7, "z9hG4bK", 7);
}
