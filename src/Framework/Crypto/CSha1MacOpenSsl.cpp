#include "Framework/Crypto/CSha1MacOpenSsl.h"

#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "Framework/Cap/CBlob.h"
#include "Framework/Crypto/CryptoBlob.h"
#include "Framework/Crypto/OpenSslAdapter.h"

CSha1MacOpenSsl::CSha1MacOpenSsl()
    : m_pCtx(QvOpenSslHmacSha1New()), m_bRunning(false), m_bKeyCached(false), m_uCachedKeyLen(0), m_auCachedKey{}
{
}

CSha1MacOpenSsl::~CSha1MacOpenSsl()
{
    EVP_MAC_CTX_free(m_pCtx);
    OPENSSL_cleanse(m_auCachedKey, sizeof(m_auCachedKey));
}

QvResult CSha1MacOpenSsl::Begin(const uint8_t* puKey, unsigned uKeyLen, unsigned uAlgorithm)
{
    if (uAlgorithm != 0 && uAlgorithm != 2)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (puKey == nullptr)
    {
        return resFE_FAIL;
    }
    m_bRunning = false;
    if (m_bKeyCached && m_uCachedKeyLen == uKeyLen && CRYPTO_memcmp(m_auCachedKey, puKey, uKeyLen) == 0)
    {
        m_bRunning = QvOpenSslHmacInit(m_pCtx, nullptr, 0);
        return m_bRunning ? resS_OK : resFE_FAIL;
    }
    m_bKeyCached = false;
    if (!QvOpenSslHmacInit(m_pCtx, puKey, uKeyLen))
    {
        return resFE_FAIL;
    }
    if (uKeyLen <= uCACHED_KEY_MAX)
    {
        memcpy(m_auCachedKey, puKey, uKeyLen);
        m_uCachedKeyLen = uKeyLen;
        m_bKeyCached = true;
    }
    m_bRunning = true;
    return resS_OK;
}

QvResult CSha1MacOpenSsl::Update(const uint8_t* puData, unsigned uSize)
{
    if (puData == nullptr)
    {
        return resFE_FAIL;
    }
    if (!m_bRunning)
    {
        return resFE_INVALID_STATE;
    }
    return EVP_MAC_update(m_pCtx, puData, uSize) == 1 ? resS_OK : resFE_FAIL;
}

QvResult CSha1MacOpenSsl::End(uint8_t* puMac)
{
    if (puMac == nullptr)
    {
        return resFE_FAIL;
    }
    if (!m_bRunning)
    {
        return resFE_INVALID_STATE;
    }
    m_bRunning = false;
    size_t uOut = 0;
    if (EVP_MAC_final(m_pCtx, puMac, &uOut, uMAC_SIZE) != 1 || uOut != uMAC_SIZE)
    {
        return resFE_FAIL;
    }
    return resS_OK;
}

QvResult CSha1MacOpenSsl::Begin(const CBlob* pKey, unsigned uAlgorithm)
{
    const uint8_t* puKey = nullptr;
    unsigned uKeyLen = 0;
    if (!QvCryptoBlobBytes(pKey, &puKey, &uKeyLen))
    {
        return resFE_FAIL;
    }
    return Begin(puKey, uKeyLen, uAlgorithm);
}

QvResult CSha1MacOpenSsl::Update(const CBlob* pData)
{
    const uint8_t* puData = nullptr;
    unsigned uSize = 0;
    if (!QvCryptoBlobBytes(pData, &puData, &uSize))
    {
        return resFE_FAIL;
    }
    return Update(puData, uSize);
}

QvResult CSha1MacOpenSsl::End(CBlob* pMac)
{
    if (pMac == nullptr)
    {
        return resFE_FAIL;
    }
    uint8_t auMac[uMAC_SIZE];
    QvResult res = End(auMac);
    if (QV_FAILED(res))
    {
        return res;
    }
    res = pMac->ReserveCapacity(uMAC_SIZE);
    if (QV_FAILED(res))
    {
        return res;
    }
    return QvCryptoBlobSetTail(pMac, 0, auMac, uMAC_SIZE);
}
