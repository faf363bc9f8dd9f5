#include "Sdp/SdpParser/CSdpFieldAttributeKeyMgmt.h"

#include <new>

#include "Framework/Basic/QvAssert.h"

int CSdpFieldAttributeKeyMgmt::Parse(const char*& rpszStartPosition, int& rResult)
{
    QvAssert(rpszStartPosition != nullptr);
    rResult = 0;
    char szToken[uTOKEN_BUFFER_SIZE];
    int nStatus = GetToken(rpszStartPosition, uTOKEN_BUFFER_SIZE, szToken);
    if (nStatus == 0)
    {
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    m_strProtocolId = szToken;
    if (nStatus == 1)
    {
        nStatus = GetLine(rpszStartPosition, m_strData);
        if (nStatus == 0)
        {
            rResult = resFE_SDP_INVALID;
            return 0;
        }
    }
    if (nStatus != 3 && nStatus != 4)
    {
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    return nStatus;
}

bool CSdpFieldAttributeKeyMgmt::Validate()
{
    m_bIsValid = !m_strProtocolId.IsEmpty() &&
                 (m_strData.IsEmpty() ? (m_eRole == eROLE_0 || m_eRole == eROLE_2) : m_eRole <= eROLE_3);
    return m_bIsValid;
}

void CSdpFieldAttributeKeyMgmt::Reset()
{
    CSdpParser::Reset();
    m_strProtocolId = "";
    m_strData = "";
}

void CSdpFieldAttributeKeyMgmt::Serialize(CBlob& rBlob) const
{
    QvAssert(m_bIsValid);
    if (m_eRole != eROLE_1 && m_eRole != eROLE_3)
    {
        return;
    }
    AppendText(rBlob, "a=");
    AppendText(rBlob, GetAttributeTypeStrFromId(eKEY_MGMT));
    // As for fmtp: a protocol that starts with ":" is set off by a blank so that it reads back whole.
    AppendText(rBlob, m_strProtocolId.CStr()[0] == ':' ? ": " : ":");
    AppendText(rBlob, m_strProtocolId);
    AppendText(rBlob, " ");
    AppendText(rBlob, m_strData);
    AppendText(rBlob, "\r\n");
}

CSdpFieldAttributeKeyMgmt* CSdpFieldAttributeKeyMgmt::GenerateCopy() const
{
    return new (std::nothrow) CSdpFieldAttributeKeyMgmt(*this);
}

CSdpKeyManagementParameter* CSdpFieldAttributeKeyMgmt::GenerateParameter() const
{
    return new (std::nothrow) CSdpKeyManagementParameter(255);
}

bool CSdpFieldAttributeKeyMgmt::operator==(const CSdpFieldAttributeKeyMgmt& rOther) const
{
    return m_strProtocolId == rOther.m_strProtocolId && m_strData == rOther.m_strData;
}
