#include "Sdp/SdpParser/CCryptoSessionParam.h"

#include <new>

#include "Framework/Basic/QvAssert.h"

int CCryptoSessionParam::Parse(const char*& rpszStartPosition, int&)
{
    QvAssert(rpszStartPosition != nullptr);
    Reset();
    char szToken[uTOKEN_BUFFER_SIZE];
    int nStatus = GetSubToken(rpszStartPosition, '=', uTOKEN_BUFFER_SIZE, szToken);
    if (nStatus == 0)
    {
        return 0;
    }
    m_strName = szToken;
    if (nStatus == 1)
    {
        nStatus = GetToken(rpszStartPosition, uTOKEN_BUFFER_SIZE, szToken);
        if (nStatus == 0)
        {
            return 0;
        }
        m_strValue = szToken;
    }
    return nStatus;
}

bool CCryptoSessionParam::Validate()
{
    m_bIsValid = !m_strName.IsEmpty();
    return m_bIsValid;
}

void CCryptoSessionParam::Reset()
{
    m_strName = "";
    m_strValue = "";
}

void CCryptoSessionParam::Serialize(CBlob& rBlob) const
{
    AppendText(rBlob, m_strName);
    if (!m_strValue.IsEmpty())
    {
        // The reader takes every "=" after the name as the separator: a value that starts with "="
        // is set off by a blank so that it reads back whole.
        AppendText(rBlob, m_strValue.CStr()[0] == '=' ? "= " : "=");
        AppendText(rBlob, m_strValue);
    }
}

bool CCryptoSessionParam::operator==(const CCryptoSessionParam& rOther) const
{
    return m_strName == rOther.m_strName && m_strValue == rOther.m_strValue;
}

int CCryptoSessionParamList::Parse(const char*& rpszStartPosition, int& rResult)
{
    Reset();
    for (;;)
    {
        RemoveChar(rpszStartPosition, ' ');
        CCryptoSessionParam* pParam = new (std::nothrow) CCryptoSessionParam();
        if (pParam == nullptr)
        {
            rResult = static_cast<int>(resFE_OUT_OF_MEMORY);
            return 0;
        }
        const int nStatus = pParam->Parse(rpszStartPosition, rResult);
        if (nStatus == 0)
        {
            delete pParam;
            return 0;
        }
        Append(pParam);
        if (nStatus != 1 && nStatus != 2)
        {
            return nStatus;
        }
    }
}

bool CCryptoSessionParamList::Validate()
{
    m_bIsValid = true;
    for (unsigned u = 0; u < GetSize(); ++u)
    {
        m_bIsValid = m_vecpParams[u]->Validate() && m_bIsValid;
    }
    return m_bIsValid;
}

void CCryptoSessionParamList::Serialize(CBlob& rBlob, char cSeparator) const
{
    for (unsigned u = 0; u < GetSize(); ++u)
    {
        AppendBytes(rBlob, &cSeparator, 1);
        m_vecpParams[u]->Serialize(rBlob);
    }
}
