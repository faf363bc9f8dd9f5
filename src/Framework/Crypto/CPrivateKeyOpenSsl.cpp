#include "Framework/Crypto/CPrivateKeyOpenSsl.h"

#include <openssl/evp.h>

#include "Framework/Crypto/CCrypto.h"
#include "Framework/Crypto/CryptoTrace.h"

CPrivateKeyOpenSsl::CPrivateKeyOpenSsl() : m_pCrypto(CCrypto::Instance()), m_pKey(nullptr)
{
}

CPrivateKeyOpenSsl::CPrivateKeyOpenSsl(const CPrivateKeyOpenSsl* pOther) : CPrivateKeyOpenSsl()
{
    if (pOther != nullptr)
    {
        *this = *pOther;
    }
}

CPrivateKeyOpenSsl::CPrivateKeyOpenSsl(const CPrivateKeyOpenSsl& rOther) : CPrivateKeyOpenSsl()
{
    *this = rOther;
}

CPrivateKeyOpenSsl& CPrivateKeyOpenSsl::operator=(const CPrivateKeyOpenSsl& rOther)
{
    if (this != &rOther)
    {
        CCryptoLock lock(m_pCrypto);
        if (rOther.m_pKey != nullptr)
        {
            EVP_PKEY_up_ref(rOther.m_pKey);
        }
        EVP_PKEY_free(m_pKey);
        m_pKey = rOther.m_pKey;
    }
    return *this;
}

CPrivateKeyOpenSsl::~CPrivateKeyOpenSsl()
{
    CCryptoLock lock(m_pCrypto);
    EVP_PKEY_free(m_pKey);
    m_pKey = nullptr;
}

QvResult CPrivateKeyOpenSsl::GetKey(EVP_PKEY** ppKey) const
{
    if (ppKey == nullptr)
    {
        QvTrace2(0, &g_stFrameworkCrypto, "CPrivateKeyOpenSsl(%p)::GetKey-Invalid argument.", this);
        return resFE_INVALID_ARGUMENT;
    }
    CCryptoLock lock(m_pCrypto);
    *ppKey = m_pKey;
    if (m_pKey == nullptr)
    {
        QvTrace2(0, &g_stFrameworkCrypto, "CPrivateKeyOpenSsl(%p)::GetKey-Invalid state.", this);
        return resFE_INVALID_STATE;
    }
    return resS_OK;
}

QvResult CPrivateKeyOpenSsl::SetKey(EVP_PKEY* pKey)
{
    if (pKey == nullptr)
    {
        QvTrace2(0, &g_stFrameworkCrypto, "CPrivateKeyOpenSsl(%p)::SetKey-Invalid argument.", this);
        return resFE_INVALID_ARGUMENT;
    }
    CCryptoLock lock(m_pCrypto);
    EVP_PKEY_up_ref(pKey);
    EVP_PKEY_free(m_pKey);
    m_pKey = pKey;
    return resS_OK;
}
