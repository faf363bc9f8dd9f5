#include "SipStack/SipParser/CNameAddr.h"

#include <new>
#include <string.h>

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CMailboxUri.h"
#include "SipStack/SipParser/CQuotedString.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipParser/SipParserResult.h"

CNameAddr::CNameAddr(const CNameAddr& rOther)
    : m_tokDisplayName(CToken::eCS_SIP_HEADER, static_cast<const CString&>(rOther.m_tokDisplayName)),
      m_pUri(rOther.m_pUri != nullptr ? rOther.m_pUri->GenerateCopy() : nullptr)
{
}

CNameAddr::~CNameAddr()
{
    // The display name goes with its own destructor: nothing to empty first.
    delete m_pUri;
}

CNameAddr& CNameAddr::operator=(const CNameAddr& rOther)
{
    if (this != &rOther)
    {
        Reset();
        m_tokDisplayName = static_cast<const CString&>(rOther.m_tokDisplayName);
        if (rOther.m_pUri != nullptr)
        {
            m_pUri = rOther.m_pUri->GenerateCopy();
        }
    }
    return *this;
}

CNameAddr& CNameAddr::operator=(const IUri& rUri)
{
    if (&rUri != m_pUri)
    {
        Reset();
        m_pUri = rUri.GenerateCopy();
        CopyInternalUriDisplayName();
    }
    return *this;
}

void CNameAddr::SetUri(IUri* pUri, const CString& rstrDisplayName)
{
    if (pUri != m_pUri)
    {
        delete m_pUri;
        m_pUri = pUri;
    }
    m_tokDisplayName = rstrDisplayName;
    CopyInternalUriDisplayName();
}

void CNameAddr::SetSipUri(const CString& rstrHost, uint16_t uPort, const CString& rstrUser,
                          CSipUri::ESecurityFlag eSecurity, const CString& rstrDisplayName)
{
    delete m_pUri;
    CSipUri* pSipUri = new (std::nothrow) CSipUri();
    if (pSipUri != nullptr)
    {
        pSipUri->Set(rstrHost, uPort, rstrUser, eSecurity);
    }
    m_pUri = pSipUri;
    m_tokDisplayName = rstrDisplayName;
}

void CNameAddr::Reset()
{
    delete m_pUri;
    m_pUri = nullptr;
    m_tokDisplayName = "";
}

bool CNameAddr::operator==(const IUri* pUri) const
{
    return m_pUri != nullptr && pUri != nullptr && m_pUri->IsEquivalent(*pUri);
}

bool CNameAddr::operator==(const CNameAddr& rOther) const
{
    return *this == rOther.m_pUri;
}

CSipUri* CNameAddr::InternalGetSipUri() const
{
    if (m_pUri == nullptr)
    {
        return nullptr;
    }
    const IUri::EUriType eType = m_pUri->GetUriType();
    return (eType == IUri::eSIP || eType == IUri::eSIPS) ? static_cast<CSipUri*>(m_pUri) : nullptr;
}

void CNameAddr::CopyUriDisplayName()
{
    const IUri::EUriType eType = m_pUri->GetUriType();
    if (eType != IUri::eIM && eType != IUri::ePRES)
    {
        return;
    }
    const CString* pstrDisplayName = static_cast<const CMailboxUri*>(m_pUri)->GetDisplayName();
    if (pstrDisplayName != nullptr)
    {
        m_tokDisplayName = *pstrDisplayName;
    }
}

// Inline: the parse below is its only caller, which resets first: the display name is empty, so
// no text of its own can overlap the parsed one.
[[gnu::always_inline]] inline QvResult CNameAddr::ParseDisplayName(const char*& rpcPos, const char* pcEnd)
{
    const char* const pcStart = rpcPos;
    if (*rpcPos == '"')
    {
        const char* const pcClose = CQuotedString::FindClosingQuote(rpcPos, pcEnd);
        // Content beyond the length of a string is refused, as when it was copied.
        if (pcClose == nullptr || pcClose - pcStart > 0x10000)
        {
            return resFE_UNEXPECTED;
        }
        rpcPos = pcClose + 1;
        // One space before the bracket is the usual form, stepped over without the LWS rule.
        if (rpcPos[0] == ' ' && rpcPos[1] == '<')
        {
            ++rpcPos;
        }
        else
        {
            CStringHelper::SkipLWS(rpcPos);
        }
        if (*rpcPos == '<')
        {
            // The display name keeps its quotes: the quoted text is taken as written.
            const unsigned int uLength = static_cast<unsigned int>(pcClose + 1 - pcStart);
            if (QV_FAILED(m_tokDisplayName.Assign(pcStart, uLength)))
            {
                rpcPos = pcStart;
                return resFE_UNEXPECTED;
            }
            return resS_SIPPARSER_DATA_FOLLOWS;
        }
        rpcPos = pcStart;
        return resSW_SIPPARSER_NO_DISPLAY_NAME;
    }
    if (*pcStart == '<')
    {
        // No display name, as in most Contact values.
        m_tokDisplayName = "";
        return resSW_SIPPARSER_NO_DISPLAY_NAME;
    }
    // Words of the header set with the white space between them, up to "<".
    const char* pc = pcStart;
    const char* pcLastWordEnd = nullptr;
    while (true)
    {
        const char* const pcWordEnd = m_tokDisplayName.FindTokenEnd(pc);
        if (pcWordEnd == pc)
        {
            break;
        }
        pcLastWordEnd = pcWordEnd;
        pc = pcWordEnd + CStringHelper::IsLWS(pcWordEnd);
    }
    if (pcLastWordEnd != nullptr && *pc == '<' &&
        QV_SUCCEEDED(m_tokDisplayName.Assign(pcStart, static_cast<unsigned int>(pcLastWordEnd - pcStart))))
    {
        rpcPos = pc;
        return resS_SIPPARSER_DATA_FOLLOWS;
    }
    m_tokDisplayName = "";
    rpcPos = pcStart;
    return resSW_SIPPARSER_NO_DISPLAY_NAME;
}

QvResult CNameAddr::Parse(const char*& rpcPos, EAngleBracket eAngleBracket)
{
    if (rpcPos == nullptr)
    {
        Reset();
        return resFE_INVALID_ARGUMENT;
    }
    return Parse(rpcPos, rpcPos + strlen(rpcPos), eAngleBracket);
}

QvResult CNameAddr::Parse(const char*& rpcPos, const char* pcEnd, EAngleBracket eAngleBracket)
{
    Reset();
    QvResult res = ParseDisplayName(rpcPos, pcEnd);
    if (QV_FAILED(res))
    {
        return res;
    }
    if (*rpcPos != '<')
    {
        if (eAngleBracket == eANGLE_BRACKETS_REQUIRED)
        {
            return resFE_UNEXPECTED;
        }
        // Bare: ";", "," and "?" end the URI and stay for the header.
        res = CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_NOT_ALLOWED, rpcPos, m_pUri);
        if (QV_FAILED(res))
        {
            return res;
        }
        res = CStringHelper::SkipLWS(rpcPos);
        CopyInternalUriDisplayName();
        return res;
    }
    ++rpcPos;
    res = CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, rpcPos, m_pUri);
    if (QV_FAILED(res))
    {
        return res;
    }
    if (*rpcPos != '>')
    {
        delete m_pUri;
        m_pUri = nullptr;
        return resFE_UNEXPECTED;
    }
    ++rpcPos;
    res = CStringHelper::SkipLWS(rpcPos);
    CopyInternalUriDisplayName();
    return res;
}

void CNameAddr::Serialize(CBlob& rBlob) const
{
    if (m_pUri == nullptr)
    {
        return;
    }
    if (m_tokDisplayName.GetSize() != 0)
    {
        m_tokDisplayName.Serialize(rBlob);
        CStringHelper::AppendText(rBlob, " ", 1);
    }
    CStringHelper::AppendText(rBlob, "<", 1);
    m_pUri->Serialize(rBlob);
    CStringHelper::AppendText(rBlob, ">", 1);
}
