#include "Sdp/SdpParser/CSdpFmtpRedundancy.h"

#include <new>

namespace
{
inline bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}
}  // namespace

int CSdpFmtpRedundancy::Parse(const char*& rpszStartPosition, int& rResult)
{
    rResult = 0;
    Reset();
    const int nStatus = ParseBase(rpszStartPosition, rResult);
    bool bFailed = QV_FAILED(rResult);
    if (!bFailed)
    {
        const CString strValue = StoredValue();
        const char* psz = strValue.CStr();
        bool bMore = true;
        while (bMore)
        {
            if (!m_vecstrEncodings.IsEmpty())
            {
                while (*psz == '/' || IsSpace(*psz))
                {
                    ++psz;
                }
            }
            const char* pszStart = psz;
            while (*psz != '\0' && *psz != '/' && !IsSpace(*psz))
            {
                ++psz;
            }
            if (psz == pszStart)
            {
                bFailed = true;
                break;
            }
            CString strToken;
            strToken.Insert(0, 1, pszStart, static_cast<unsigned>(psz - pszStart));
            QvCapAppendGrowing(m_vecstrEncodings, strToken);
            while (IsSpace(*psz))
            {
                ++psz;
            }
            bMore = *psz == '/';
        }
        if (!bFailed && *psz != '\0')
        {
            rResult = resFE_SDP_INVALID;
            bFailed = true;
        }
    }
    if (bFailed)
    {
        Reset();
    }
    if (m_vecstrEncodings.IsEmpty())
    {
        rResult = resFE_SDP_INVALID;
        StoreValue("");
        return 0;
    }
    return nStatus;
}

bool CSdpFmtpRedundancy::Validate()
{
    m_bIsValid = !GetMediaFormatString().IsEmpty() && !m_vecstrEncodings.IsEmpty();
    return m_bIsValid;
}

void CSdpFmtpRedundancy::Reset()
{
    CSdpFieldAttributeFmtp::Reset();
    m_vecstrEncodings.EraseAll();
}

CSdpFieldAttributeFmtp* CSdpFmtpRedundancy::GenerateCopy() const
{
    return new (std::nothrow) CSdpFmtpRedundancy(*this);
}

const char* CSdpFmtpRedundancy::GetValue() const
{
    CString strValue;
    for (unsigned u = 0; u < m_vecstrEncodings.GetSize(); ++u)
    {
        if (u != 0)
        {
            strValue = strValue + "/";
        }
        strValue = strValue + m_vecstrEncodings[u];
    }
    StoreValue(strValue.CStr());
    return StoredValue().CStr();
}
