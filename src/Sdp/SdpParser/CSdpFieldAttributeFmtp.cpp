#include "Sdp/SdpParser/CSdpFieldAttributeFmtp.h"

#include <new>

#include "Framework/Basic/QvAssert.h"

int CSdpFieldAttributeFmtp::Parse(const char*& rpszStartPosition, int& rResult)
{
    rResult = 0;
    return ParseBase(rpszStartPosition, rResult);
}

int CSdpFieldAttributeFmtp::ParseNamedPairs(const char*& rpszStartPosition, int& rResult, PFNSdpFmtpPair pfnPair,
                                            void* pOpaque)
{
    rResult = 0;
    Reset();
    const int nStatus = ParseBase(rpszStartPosition, rResult);
    if (QV_FAILED(rResult))
    {
        Reset();
        return 0;
    }
    if (!StoredValue().IsEmpty() && SdpWalkFmtpPairs(StoredValue().CStr(), pfnPair, pOpaque) == 0)
    {
        Reset();
        return 0;
    }
    m_bIsValid = true;
    return nStatus;
}

int CSdpFieldAttributeFmtp::ParseBase(const char*& rpszStartPosition, int& rResult)
{
    QvAssert(rpszStartPosition != nullptr);
    char szToken[uTOKEN_BUFFER_SIZE];
    int nStatus = GetToken(rpszStartPosition, uTOKEN_BUFFER_SIZE, szToken);
    if (nStatus == 0)
    {
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    m_strMediaFormat = szToken;
    if (nStatus == 1)
    {
        while (*rpszStartPosition == ' ' || *rpszStartPosition == '\t')
        {
            ++rpszStartPosition;
        }
        nStatus = GetLine(rpszStartPosition, uTOKEN_BUFFER_SIZE, szToken);
        if (nStatus == 0)
        {
            rResult = resFE_SDP_INVALID;
            return 0;
        }
        m_strValue = szToken;
    }
    if (nStatus != 3 && nStatus != 4)
    {
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    return nStatus;
}

bool CSdpFieldAttributeFmtp::Validate()
{
    m_bIsValid = !m_strMediaFormat.IsEmpty() && !m_strValue.IsEmpty();
    return m_bIsValid;
}

void CSdpFieldAttributeFmtp::Reset()
{
    CSdpParser::Reset();
    m_strMediaFormat = "";
    m_strValue = "";
}

void CSdpFieldAttributeFmtp::Serialize(CBlob& rBlob) const
{
    QvAssert(m_bIsValid);
    const char* pszValue = GetValue();
    if (pszValue == nullptr || *pszValue == '\0')
    {
        return;
    }
    AppendText(rBlob, "a=");
    AppendText(rBlob, GetAttributeTypeStrFromId(eFMTP));
    // The reader takes every ":" after the attribute name as the separator: a format that starts
    // with ":" is set off by a blank so that it reads back whole.
    AppendText(rBlob, m_strMediaFormat.CStr()[0] == ':' ? ": " : ":");
    AppendText(rBlob, m_strMediaFormat);
    AppendText(rBlob, " ");
    AppendText(rBlob, pszValue);
    AppendText(rBlob, "\r\n");
}

CSdpFieldAttributeFmtp* CSdpFieldAttributeFmtp::GenerateCopy() const
{
    return new (std::nothrow) CSdpFieldAttributeFmtp(*this);
}

const char* CSdpFieldAttributeFmtp::GetValue() const
{
    return m_strValue.CStr();
}

void CSdpFieldAttributeFmtp::SetValue(const char* pszValue)
{
    m_strValue = pszValue != nullptr ? pszValue : "";
}

unsigned CSdpFieldAttributeFmtp::GetMediaFormat() const
{
    unsigned long long uValue = 0;
    if (!ReadDecimal(m_strMediaFormat.CStr(), 0xFFFFFFFEull, uValue))
    {
        return uINVALID_MEDIA_FORMAT;
    }
    return static_cast<unsigned>(uValue);
}

void CSdpFieldAttributeFmtp::SetMediaFormat(unsigned uFormat)
{
    m_strMediaFormat = "";
    m_strMediaFormat.Format(0, "%u", uFormat);
}
