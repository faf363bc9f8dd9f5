#include "Sdp/SdpParser/CSdpFieldAttributeOther.h"

#include "Framework/Basic/QvAssert.h"

int CSdpFieldAttributeOther::Parse(const char*& rpszStartPosition, int& rResult)
{
    QvAssert(rpszStartPosition != nullptr);
    rResult = 0;
    return ReadLineValue(rpszStartPosition, m_strValue, rResult);
}

int CSdpFieldAttributeOther::ParseIntoList(CVector<CSdpFieldAttributeOther>& rvec, const char* pszName, bool bValue,
                                           int nNameStatus, const char*& rpsz, int& rResult)
{
    return CSdpParser::ParseIntoList(rvec, rResult, [&](CSdpFieldAttributeOther& rOther) {
        rOther.SetName(pszName);
        return bValue ? rOther.Parse(rpsz, rResult) : nNameStatus;
    });
}

bool CSdpFieldAttributeOther::Validate()
{
    m_bIsValid = !m_strName.IsEmpty() && IsToken(m_strName.CStr());
    return m_bIsValid;
}

void CSdpFieldAttributeOther::Reset()
{
    CSdpParser::Reset();
    m_strName = "";
    m_strValue = "";
}

void CSdpFieldAttributeOther::Serialize(CBlob& rBlob) const
{
    QvAssert(m_bIsValid);
    AppendText(rBlob, "a=");
    AppendText(rBlob, m_strName);
    if (!m_strValue.IsEmpty())
    {
        AppendText(rBlob, ":");
        AppendText(rBlob, m_strValue);
    }
    AppendText(rBlob, "\r\n");
}

bool CSdpFieldAttributeOther::operator==(const CSdpFieldAttributeOther& rOther) const
{
    return m_strName == rOther.m_strName && m_strValue == rOther.m_strValue;
}
