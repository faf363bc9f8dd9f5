#include "Framework/Crypto/CUuidGeneratorTarvoFw.h"

#include <stdio.h>

#include <openssl/crypto.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "Framework/Crypto/CMd5.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Crypto/CSha1.h"
#include "Framework/Crypto/CryptoTrace.h"
#include "Framework/Kernel/CTimer.h"

std::atomic<uint32_t> CUuidGeneratorTarvoFw::ms_uCounter{0};

namespace
{
QvResult HashWith(CHash& rHash, const CString& rstrText, const char* pszSuffix, unsigned uSuffixLen,
                  const uint8_t* puRandom, CBlob& rDigest)
{
    QvResult res = rHash.Begin(CHash::eOWN_ALGORITHM);
    if (QV_SUCCEEDED(res))
    {
        res = rHash.Update(reinterpret_cast<const uint8_t*>(rstrText.CStr()), rstrText.GetSize());
    }
    if (QV_SUCCEEDED(res))
    {
        res = rHash.Update(reinterpret_cast<const uint8_t*>(pszSuffix), uSuffixLen);
    }
    if (QV_SUCCEEDED(res))
    {
        res = rHash.Update(puRandom, CUuidGeneratorTarvoFw::uRANDOM_BYTES);
    }
    if (QV_SUCCEEDED(res))
    {
        res = rHash.End(&rDigest);
    }
    return res;
}
}  // namespace

void CUuidGeneratorTarvoFw::Generate(CHash::EAlgorithm eAlgorithm, const CString& rstrText, unsigned uMaxLen,
                                     CString& rstrOut) const
{
    QvTrace6(0, &g_stFrameworkCrypto, "CUuidGenerator(%p)::Generate(%i, %p, %u, %p)", this,
             static_cast<int>(eAlgorithm), &rstrText, uMaxLen, &rstrOut);
    CBlob digest;
    Hash(eAlgorithm, rstrText, digest);
    ConvertToHexAscii(digest, rstrOut);
    if (uMaxLen != 0 && uMaxLen < rstrOut.GetSize())
    {
        unsigned uLength = uMaxLen < uMIN_CUT_LENGTH ? uMIN_CUT_LENGTH : uMaxLen;
        if (uLength < rstrOut.GetSize())
        {
            Cut(rstrOut, uLength, rstrOut);
        }
    }
    QvTrace7(0, &g_stFrameworkCrypto, "CUuidGenerator(%p)::GenerateExit()", this);
}

void CUuidGeneratorTarvoFw::Hash(CHash::EAlgorithm eAlgorithm, const CString& rstrText, CBlob& rDigest) const
{
    char szSuffix[24];
    uint32_t uUpTime = static_cast<uint32_t>(CTimer::GetSystemUpTimeMs());
    uint32_t uCounter = ms_uCounter.fetch_add(1) + 1;
    int nSuffixLen = snprintf(szSuffix, sizeof(szSuffix), "%08x:%08x", uUpTime, uCounter);
    rDigest.EraseAll();
    if (eAlgorithm != CHash::eMD5 && eAlgorithm != CHash::eSHA1)
    {
        return;
    }
    uint8_t auRandom[uRANDOM_BYTES];
    if (QV_FAILED(CSecurePrngTarvoFw::Generate(uRANDOM_BYTES, auRandom)))
    {
        QvTrace2(0, &g_stFrameworkCrypto, "CUuidGenerator(%p)::Hash-No secure random bytes.", this);
        return;
    }
    QvResult res;
    if (eAlgorithm == CHash::eSHA1)
    {
        CSha1 sha1;
        res = HashWith(sha1, rstrText, szSuffix, static_cast<unsigned>(nSuffixLen), auRandom, rDigest);
    }
    else
    {
        CMd5 md5;
        res = HashWith(md5, rstrText, szSuffix, static_cast<unsigned>(nSuffixLen), auRandom, rDigest);
    }
    OPENSSL_cleanse(auRandom, sizeof(auRandom));
    if (QV_FAILED(res))
    {
        rDigest.EraseAll();
    }
}

void CUuidGeneratorTarvoFw::ConvertToHexAscii(const CBlob& rDigest, CString& rstrHash) const
{
    static const char s_szDigits[] = "0123456789abcdef";
    const unsigned uSize = rDigest.GetSize();
    // Digests are at most 64 bytes; a longer blob is cut to what a text can hold.
    char szHex[2 * 64 + 1];
    unsigned uBytes = uSize < 64 ? uSize : 64;
    for (unsigned u = 0; u < uBytes; ++u)
    {
        szHex[2 * u] = s_szDigits[rDigest[u] >> 4];
        szHex[2 * u + 1] = s_szDigits[rDigest[u] & 0x0F];
    }
    szHex[2 * uBytes] = '\0';
    rstrHash = szHex;
    QvAssert(rstrHash.GetSize() == 2 * uSize);
}

void CUuidGeneratorTarvoFw::Cut(const CString& rstrData, unsigned uNewLength, CString& rstrOut) const
{
    QvAssert(uNewLength < rstrData.GetSize());
    CString strCut(rstrData);
    if (uNewLength < strCut.GetSize())
    {
        strCut.Resize(uNewLength);
    }
    rstrOut = strCut;
}

QvResult InitializeCUuidGeneratorTarvoFw()
{
    CUuidGeneratorTarvoFw::ms_uCounter = 0;
    return resS_OK;
}

QvResult FinalizeCUuidGeneratorTarvoFw()
{
    return resS_OK;
}
