#include "Framework/Crypto/QvDigest.h"

#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "Framework/Crypto/CMd5.h"

QvResult QvCreateMd5A1(const CString& rstrUserName, const CString& rstrRealm, const CString& rstrPassword,
                       CString& rstrA1)
{
    rstrA1 = "";
    return rstrA1.Format(0, "%s:%s:%s", rstrUserName.CStr(), rstrRealm.CStr(), rstrPassword.CStr());
}

QvResult QvCreateAuthA2(const CString& rstrMethod, const CString& rstrRequestUri, CString& rstrA2)
{
    rstrA2 = "";
    return rstrA2.Format(0, "%s:%s", rstrMethod.CStr(), rstrRequestUri.CStr());
}

QvResult QvCalculateMd5Checksum(const uint8_t* puData, unsigned uSize, CString& rstrOut)
{
    if (puData == nullptr)
    {
        return resFE_FAIL;
    }
    CMd5 md5;
    CBlob digest;
    QvResult res = md5.Begin(CHash::eOWN_ALGORITHM);
    if (QV_SUCCEEDED(res))
    {
        res = md5.Update(puData, uSize);
    }
    if (QV_SUCCEEDED(res))
    {
        res = md5.End(&digest);
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    static const char s_szDigits[] = "0123456789abcdef";
    char szHex[33];
    for (unsigned u = 0; u < 16; ++u)
    {
        szHex[2 * u] = s_szDigits[digest[u] >> 4];
        szHex[2 * u + 1] = s_szDigits[digest[u] & 0x0F];
    }
    szHex[32] = '\0';
    return rstrOut.Format(rstrOut.GetSize(), "%s", szHex);
}

QvResult QvGetMd5HashA1(const CString& rstrUserName, const CString& rstrRealm, const CString& rstrPassword,
                        CString& rstrHashA1)
{
    CString strA1;
    QvResult res = QvCreateMd5A1(rstrUserName, rstrRealm, rstrPassword, strA1);
    rstrHashA1 = "";
    if (QV_SUCCEEDED(res))
    {
        res = QvCalculateMd5Checksum(reinterpret_cast<const uint8_t*>(strA1.CStr()), strA1.GetSize(), rstrHashA1);
    }
    return QV_FAILED(res) ? resFE_FAIL : resS_OK;
}

QvResult QvCalculateAuthIntA2(const CString& rstrMethod, const CString& rstrRequestUri, const CBlob* pBody,
                              CString& rstrA2)
{
    rstrA2 = "";
    static const uint8_t s_uNoBytes = 0;
    const uint8_t* puBody = &s_uNoBytes;
    unsigned uBodySize = 0;
    if (pBody != nullptr && pBody->GetSize() != 0)
    {
        puBody = pBody->GetData();
        uBodySize = pBody->GetSize();
    }
    CString strBodyHash;
    QvResult res = QvCalculateMd5Checksum(puBody, uBodySize, strBodyHash);
    if (QV_FAILED(res))
    {
        return res;
    }
    rstrA2.ReserveCapacity(72);
    res = QvCreateAuthA2(rstrMethod, rstrRequestUri, rstrA2);
    if (QV_SUCCEEDED(res))
    {
        res = rstrA2.Format(rstrA2.GetSize(), ":%s", strBodyHash.CStr());
    }
    return res;
}

void RemoveQuotationMarks(CString& rstrText)
{
    if (rstrText.GetSize() < 2 || *rstrText.GetAt(0) != '"')
    {
        return;
    }
    rstrText.Erase(0, 1);
    unsigned uSize = rstrText.GetSize();
    if (uSize != 0 && *rstrText.GetAt(uSize - 1) == '"')
    {
        rstrText.Erase(uSize - 1, 1);
    }
}
