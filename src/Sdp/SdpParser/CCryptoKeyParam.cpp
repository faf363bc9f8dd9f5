#include "Sdp/SdpParser/CCryptoKeyParam.h"

#include <string.h>

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"

namespace
{
inline bool IsKeyChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int StatusAfterParam(const char*& rpsz)
{
    CSdpParser::RemoveChar(rpsz, ' ');
    if (CSdpParser::RemoveEol(rpsz))
    {
        return 3;
    }
    return *rpsz == '\0' ? 4 : 1;
}
}  // namespace

CCryptoKeyParam::CCryptoKeyParam() : m_uLifetime(0), m_auMkiValue{}, m_uMkiLength(0)
{
}

int CCryptoKeyParam::Parse(const char*& rpszStartPosition, int& rResult)
{
    QvAssert(rpszStartPosition != nullptr);
    Reset();
    char szToken[uTOKEN_BUFFER_SIZE];
    if (GetSubToken(rpszStartPosition, ':', uTOKEN_BUFFER_SIZE, szToken) != 1)
    {
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    m_strKeyMethod = szToken;
    const char* pszKey = rpszStartPosition;
    while (IsKeyChar(*rpszStartPosition))
    {
        ++rpszStartPosition;
    }
    const unsigned uKeyLength = static_cast<unsigned>(rpszStartPosition - pszKey);
    if (uKeyLength == 0 || uKeyLength > uLONG_LINE_LIMIT)
    {
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    m_strKeyInfo.Insert(0, 1, pszKey, uKeyLength);
    int nStatus = StatusAfterParam(rpszStartPosition);
    if (*rpszStartPosition != '|')
    {
        return nStatus;
    }
    ++rpszStartPosition;
    RemoveChar(rpszStartPosition, ' ');
    if (!IsDigit(*rpszStartPosition))
    {
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    const char* pszFirst = rpszStartPosition;
    while (IsDigit(*rpszStartPosition))
    {
        ++rpszStartPosition;
    }
    if (*rpszStartPosition == '^')
    {
        ++rpszStartPosition;
        while (IsDigit(*rpszStartPosition))
        {
            ++rpszStartPosition;
        }
    }
    const unsigned uFirstLength = static_cast<unsigned>(rpszStartPosition - pszFirst);
    CString strLifetime;
    CString strMki;
    bool bMki = false;
    if (*rpszStartPosition == ':')
    {
        strMki.Insert(0, 1, pszFirst, uFirstLength);
        bMki = true;
    }
    else
    {
        strLifetime.Insert(0, 1, pszFirst, uFirstLength);
        if (*rpszStartPosition == '|')
        {
            ++rpszStartPosition;
            RemoveChar(rpszStartPosition, ' ');
            bMki = true;
        }
    }
    if (bMki)
    {
        const char* pszMki = rpszStartPosition;
        while (IsDigit(*rpszStartPosition) || *rpszStartPosition == ':')
        {
            ++rpszStartPosition;
        }
        strMki.Insert(strMki.GetSize(), 1, pszMki, static_cast<unsigned>(rpszStartPosition - pszMki));
    }
    nStatus = StatusAfterParam(rpszStartPosition);

    if (!strLifetime.IsEmpty() && !ParseLifetime(strLifetime.CStr()))
    {
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    if (bMki && !ParseMki(strMki.CStr()))
    {
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    return nStatus;
}

bool CCryptoKeyParam::ParseLifetime(const char* psz)
{
    if (psz[0] == '2' && psz[1] == '^')
    {
        if (psz[2] == '\0')
        {
            return false;
        }
        unsigned long long uExponent = 0;
        if (!ReadLeadingDecimal(psz + 2, 0xFFFFFFFFFFFFFFFFull, uExponent))
        {
            uExponent = 64;
        }
        m_uLifetime = uExponent >= 64 ? 0 : (1ull << uExponent);
        return true;
    }
    unsigned long long uValue = 0;
    if (!ReadLeadingDecimal(psz, 0xFFFFFFFFFFFFFFFFull, uValue) || uValue == 0)
    {
        return false;
    }
    m_uLifetime = uValue;
    return true;
}

bool CCryptoKeyParam::ParseMki(const char* psz)
{
    const char* pszColon = strchr(psz, ':');
    if (pszColon == nullptr || pszColon == psz)
    {
        return false;
    }
    char szDigits[uTOKEN_BUFFER_SIZE];
    const unsigned uDigits = static_cast<unsigned>(pszColon - psz);
    if (uDigits >= sizeof(szDigits))
    {
        return false;
    }
    memcpy(szDigits, psz, uDigits);
    szDigits[uDigits] = '\0';
    unsigned long long uValue = 0;
    unsigned long long uLength = 0;
    if (!ReadDecimal(szDigits, 0xFFFFFFFFFFFFFFFFull, uValue) && !IsNumeric(szDigits))
    {
        return false;
    }
    if (!ReadDecimal(pszColon + 1, uMAX_MKI_LENGTH, uLength) || uLength == 0)
    {
        return false;
    }
    m_uMkiLength = static_cast<unsigned>(uLength);
    // A value that does not fit in its length is refused rather than stored cut.
    return QV_SUCCEEDED(
        QvStringToByteArrayNumber(szDigits, 10, m_auMkiValue + uMAX_MKI_LENGTH - m_uMkiLength, m_uMkiLength));
}

bool CCryptoKeyParam::Validate()
{
    m_bIsValid = !m_strKeyMethod.IsEmpty() && !m_strKeyInfo.IsEmpty() && m_uMkiLength <= uMAX_MKI_LENGTH;
    return m_bIsValid;
}

void CCryptoKeyParam::Reset()
{
    m_strKeyMethod = "";
    m_strKeyInfo = "";
    m_uLifetime = 0;
    m_uMkiLength = 0;
    memset(m_auMkiValue, 0, sizeof(m_auMkiValue));
}

unsigned CCryptoKeyParam::LogBaseTwo(unsigned long long uValue)
{
    unsigned uLog = 0;
    while (uValue > 1)
    {
        uValue >>= 1;
        ++uLog;
    }
    return uLog;
}

void CCryptoKeyParam::Serialize(CBlob& rBlob) const
{
    AppendText(rBlob, m_strKeyMethod);
    AppendText(rBlob, ":");
    AppendText(rBlob, m_strKeyInfo);
    if (m_uLifetime != 0)
    {
        const unsigned uLog = LogBaseTwo(m_uLifetime);
        if ((m_uLifetime & (m_uLifetime - 1)) == 0 && uLog > 13)
        {
            AppendFormat(rBlob, "|2^%d", static_cast<int>(uLog));
        }
        else
        {
            AppendFormat(rBlob, "|%llu", m_uLifetime);
        }
    }
    if (m_uMkiLength != 0)
    {
        char szDigits[uMAX_MKI_LENGTH * 3 + 1];
        const int n = QvByteArrayNumberToString(m_auMkiValue + uMAX_MKI_LENGTH - m_uMkiLength, m_uMkiLength, szDigits,
                                                sizeof(szDigits), 10);
        szDigits[n >= 0 && n < static_cast<int>(sizeof(szDigits)) ? n : 0] = '\0';
        AppendText(rBlob, "|");
        AppendText(rBlob, szDigits);
        AppendFormat(rBlob, ":%u", m_uMkiLength);
    }
}

bool CCryptoKeyParam::operator==(const CCryptoKeyParam& rOther) const
{
    return m_uLifetime == rOther.m_uLifetime && m_uMkiLength == rOther.m_uMkiLength &&
           memcmp(m_auMkiValue + uMAX_MKI_LENGTH - m_uMkiLength, rOther.m_auMkiValue + uMAX_MKI_LENGTH - m_uMkiLength,
                  m_uMkiLength) == 0 &&
           m_strKeyMethod == rOther.m_strKeyMethod && m_strKeyInfo == rOther.m_strKeyInfo;
}

void CCryptoKeyParam::SetMki(const unsigned char* puValue, unsigned uLength)
{
    QvAssert(uLength <= uMAX_MKI_LENGTH);
    if (uLength > uMAX_MKI_LENGTH)
    {
        return;
    }
    m_uMkiLength = uLength;
    memset(m_auMkiValue, 0, sizeof(m_auMkiValue));
    if (uLength != 0)
    {
        memcpy(m_auMkiValue + uMAX_MKI_LENGTH - uLength, puValue, uLength);
    }
}

void CCryptoKeyParam::GetMkiValue(unsigned char* puValue, unsigned uLength) const
{
    QvAssert(uLength <= uMAX_MKI_LENGTH);
    if (uLength <= uMAX_MKI_LENGTH && uLength != 0)
    {
        memcpy(puValue, m_auMkiValue + uMAX_MKI_LENGTH - uLength, uLength);
    }
}

int CCryptoKeyParamList::Parse(const char*& rpszStartPosition, int& rResult)
{
    Reset();
    int nStatus = 0;
    bool bMore = true;
    while (bMore)
    {
        while (*rpszStartPosition == ' ' || *rpszStartPosition == ';')
        {
            ++rpszStartPosition;
        }
        CCryptoKeyParam* pParam = new (std::nothrow) CCryptoKeyParam();
        if (pParam == nullptr)
        {
            rResult = static_cast<int>(resFE_OUT_OF_MEMORY);
            return 0;
        }
        const int nParamStatus = pParam->Parse(rpszStartPosition, rResult);
        if (nParamStatus == 0 || QV_FAILED(rResult))
        {
            delete pParam;
            break;
        }
        Append(pParam);
        nStatus = nParamStatus;
        bMore = (nStatus == 1 || nStatus == 2) && *rpszStartPosition == ';';
    }
    return m_vecpParams.IsEmpty() ? 0 : nStatus;
}

bool CCryptoKeyParamList::Validate()
{
    m_bIsValid = true;
    for (unsigned u = 0; u < GetSize() && m_bIsValid; ++u)
    {
        m_bIsValid = m_vecpParams[u]->Validate();
    }
    return m_bIsValid;
}

void CCryptoKeyParamList::Serialize(CBlob& rBlob, char cSeparator) const
{
    for (unsigned u = 0; u < GetSize(); ++u)
    {
        if (u != 0)
        {
            AppendBytes(rBlob, &cSeparator, 1);
        }
        m_vecpParams[u]->Serialize(rBlob);
    }
}
