#include "Sdp/SdpParser/CSdpFieldMediaAnnouncement.h"

#include "Framework/Basic/QvAssert.h"

CSdpFieldMediaAnnouncement::CSdpFieldMediaAnnouncement()
    : m_eMediaType(eUNKNOWN_MEDIA_TYPE),
      m_uPort(uPORT_NOT_SET),
      m_nNumberOfPorts(1),
      m_eTransportProtocol(eUNKNOWN_TRANSPORT_PROTOCOL)
{
}

void CSdpFieldMediaAnnouncement::SetMediaTypeString(const char* psz)
{
    m_strMediaType = psz;
    m_eMediaType = GetMediaTypeIdFromStr(psz);
}

void CSdpFieldMediaAnnouncement::SetTransportProtocolString(const char* psz)
{
    m_strTransportProtocol = psz;
    m_eTransportProtocol = GetTransportProtoIdFromStr(psz);
}

void CSdpFieldMediaAnnouncement::SetMediaType(EMediaType e)
{
    m_eMediaType = e;
    m_strMediaType = e < eUNKNOWN_MEDIA_TYPE ? GetMediaTypeStrFromId(e) : "";
}

void CSdpFieldMediaAnnouncement::SetTransportProtocol(ETransportProtocol e)
{
    m_eTransportProtocol = e;
    m_strTransportProtocol = e < eUNKNOWN_TRANSPORT_PROTOCOL ? GetTransportProtoStrFromId(e) : "";
}

int CSdpFieldMediaAnnouncement::Parse(const char*& rpszStartPosition, int& rResult)
{
    QvAssert(rpszStartPosition != nullptr);
    rResult = 0;
    char szToken[uTOKEN_BUFFER_SIZE];
    int nStatus = GetToken(rpszStartPosition, uTOKEN_BUFFER_SIZE, szToken);
    if (nStatus != 1)
    {
        rResult = resFE_SDP_INVALID;
        return nStatus;
    }
    SetMediaTypeString(szToken);

    nStatus = GetSubToken(rpszStartPosition, '/', uTOKEN_BUFFER_SIZE, szToken);
    unsigned long long uValue = 0;
    // 0xFFFFFFFF itself stands for "not set", so it cannot be a port either.
    if (nStatus == 0 || !ReadDecimal(szToken, 0xFFFFFFFEull, uValue))
    {
        rResult = resFE_SDP_INVALID;
        return nStatus;
    }
    m_uPort = static_cast<unsigned>(uValue);
    if (nStatus == 1)
    {
        nStatus = GetSubToken(rpszStartPosition, '/', uTOKEN_BUFFER_SIZE, szToken);
        if (nStatus == 0 || !ReadDecimal(szToken, 0x7FFFFFFF, uValue))
        {
            rResult = resFE_SDP_INVALID;
            return nStatus;
        }
        m_nNumberOfPorts = static_cast<int>(uValue);
    }
    if (nStatus != 2)
    {
        rResult = resFE_SDP_INVALID;
        return nStatus;
    }

    nStatus = GetToken(rpszStartPosition, uTOKEN_BUFFER_SIZE, szToken);
    if (nStatus == 0)
    {
        rResult = resFE_SDP_INVALID;
        return nStatus;
    }
    SetTransportProtocolString(szToken);
    if (IsUdpBasedTransport() && m_uPort >= 65536)
    {
        rResult = resFE_SDP_INVALID;
        return nStatus;
    }
    while (nStatus == 1)
    {
        nStatus = GetToken(rpszStartPosition, uTOKEN_BUFFER_SIZE, szToken);
        if (nStatus == 0)
        {
            rResult = resFE_SDP_INVALID;
            return nStatus;
        }
        QvCapAppendGrowing(m_vecstrFormats, CString(szToken));
    }
    if (nStatus != 3 && nStatus != 4)
    {
        rResult = resFE_SDP_INVALID;
    }
    return nStatus;
}

bool CSdpFieldMediaAnnouncement::Validate()
{
    m_bIsValid = !m_strMediaType.IsEmpty() && IsToken(m_strMediaType.CStr()) && m_uPort != uPORT_NOT_SET &&
                 !m_strTransportProtocol.IsEmpty();
    return m_bIsValid;
}

void CSdpFieldMediaAnnouncement::Reset()
{
    CSdpParser::Reset();
    m_eMediaType = eUNKNOWN_MEDIA_TYPE;
    m_strMediaType = "";
    m_uPort = uPORT_NOT_SET;
    m_nNumberOfPorts = 1;
    m_eTransportProtocol = eUNKNOWN_TRANSPORT_PROTOCOL;
    m_strTransportProtocol = "";
    m_vecstrFormats.EraseAll();
}

void CSdpFieldMediaAnnouncement::Serialize(CBlob& rBlob) const
{
    QvAssert(m_bIsValid);
    AppendText(rBlob, "m=");
    AppendText(rBlob, m_strMediaType);
    AppendFormat(rBlob, " %u", m_uPort);
    if (m_nNumberOfPorts != 1)
    {
        AppendFormat(rBlob, "/%d", m_nNumberOfPorts);
    }
    AppendText(rBlob, " ");
    AppendText(rBlob, m_strTransportProtocol);
    for (unsigned u = 0; u < m_vecstrFormats.GetSize(); ++u)
    {
        AppendText(rBlob, " ");
        AppendText(rBlob, m_vecstrFormats[u]);
    }
    AppendText(rBlob, "\r\n");
}

bool CSdpFieldMediaAnnouncement::operator==(const CSdpFieldMediaAnnouncement& rOther) const
{
    return m_eMediaType == rOther.m_eMediaType && m_strMediaType == rOther.m_strMediaType &&
           m_uPort == rOther.m_uPort && m_nNumberOfPorts == rOther.m_nNumberOfPorts &&
           m_eTransportProtocol == rOther.m_eTransportProtocol &&
           m_strTransportProtocol == rOther.m_strTransportProtocol && m_vecstrFormats == rOther.m_vecstrFormats;
}

bool CSdpFieldMediaAnnouncement::IsRtpTransport() const
{
    return m_eTransportProtocol == eRTP_AVP || m_eTransportProtocol == eRTP_SAVP;
}

bool CSdpFieldMediaAnnouncement::IsUdpBasedTransport() const
{
    return m_eTransportProtocol == eUDP || m_eTransportProtocol == eUDPTL || IsRtpTransport();
}

int CSdpFieldMediaAnnouncement::ParseMediaFormat(const char* pszText, unsigned& ruFormat)
{
    if (pszText == nullptr)
    {
        return 0;
    }
    const char* psz = pszText;
    while (*psz == ' ' || (*psz >= '\t' && *psz <= '\r'))
    {
        ++psz;
    }
    bool bNegative = false;
    if (*psz == '+' || *psz == '-')
    {
        bNegative = *psz == '-';
        ++psz;
    }
    unsigned long long uValue = 0;
    const char* pszDigits = psz;
    while (*psz >= '0' && *psz <= '9')
    {
        if (uValue < 0x80000000ull)
        {
            uValue = uValue * 10 + static_cast<unsigned>(*psz - '0');
        }
        ++psz;
    }
    if (psz == pszDigits)
    {
        // Nothing converted: the value is 0 and only an empty text counts as read in full.
        if (*pszText != '\0')
        {
            return 0;
        }
        ruFormat = 0;
        return 4;
    }
    if (*psz != '\0' || (bNegative && uValue != 0) || uValue >= 0x7FFFFFFFull)
    {
        return 0;
    }
    ruFormat = static_cast<unsigned>(uValue);
    return 4;
}

void CSdpFieldMediaAnnouncement::AddMediaFormat(const char* pszFormat)
{
    QvAssert(pszFormat != nullptr);
    if (pszFormat != nullptr)
    {
        QvCapAppendGrowing(m_vecstrFormats, CString(pszFormat));
    }
}
