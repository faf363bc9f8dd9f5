#include "Framework/Crypto/CDigestOpenSsl.h"

#include <openssl/evp.h>

#include "Framework/Cap/CBlob.h"
#include "Framework/Crypto/CHash.h"
#include "Framework/Crypto/CryptoBlob.h"

CDigestOpenSsl::CDigestOpenSsl(unsigned uAlgorithm, unsigned uDigestSize, QvResult resBadArgument, PFNGetMd pfnGetMd)
    : m_uAlgorithm(uAlgorithm), m_uDigestSize(uDigestSize), m_resBadArgument(resBadArgument), m_pfnGetMd(pfnGetMd)
{
}

CDigestOpenSsl::~CDigestOpenSsl()
{
}

QvResult CDigestOpenSsl::Begin(unsigned uAlgorithm)
{
    if (uAlgorithm != 0 && uAlgorithm != m_uAlgorithm)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return m_digest.Begin(m_pfnGetMd()) ? resS_OK : resFE_FAIL;
}

QvResult CDigestOpenSsl::Update(const uint8_t* puData, unsigned uSize)
{
    if (puData == nullptr)
    {
        return m_resBadArgument;
    }
    return m_digest.Update(puData, uSize) ? resS_OK : resFE_INVALID_STATE;
}

QvResult CDigestOpenSsl::End(uint8_t* puDigest)
{
    if (puDigest == nullptr)
    {
        return m_resBadArgument;
    }
    return m_digest.End(puDigest) ? resS_OK : resFE_INVALID_STATE;
}

QvResult CDigestOpenSsl::Update(const CBlob* pData)
{
    const uint8_t* puData = nullptr;
    unsigned uSize = 0;
    if (!QvCryptoBlobBytes(pData, &puData, &uSize))
    {
        return m_resBadArgument;
    }
    return Update(puData, uSize);
}

QvResult CDigestOpenSsl::End(CBlob* pDigest)
{
    if (pDigest == nullptr)
    {
        return m_resBadArgument;
    }
    uint8_t auDigest[EVP_MAX_MD_SIZE];
    QvResult res = End(auDigest);
    if (QV_FAILED(res))
    {
        return res;
    }
    res = pDigest->ReserveCapacity(m_uDigestSize);
    if (QV_FAILED(res))
    {
        return res;
    }
    return QvCryptoBlobSetTail(pDigest, 0, auDigest, m_uDigestSize);
}

QvResult CDigestOpenSsl::CopyStateFrom(const CHash* pOther)
{
    if (pOther == nullptr)
    {
        return resS_OK;
    }
    const CDigestOpenSsl* pOtherState = dynamic_cast<const CDigestOpenSsl*>(pOther);
    if (pOther->GetAlgorithm() != m_uAlgorithm || pOtherState == nullptr || pOtherState->m_uAlgorithm != m_uAlgorithm)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return m_digest.CopyFrom(pOtherState->m_digest) ? resS_OK : resFE_INVALID_STATE;
}
