// OpenSSL 3 keeps the Diffie-Hellman structure only as a deprecated interface; it is used here
// alone, so the rest of the code base builds without deprecation warnings.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Framework/Crypto/OpenSslAdapter.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <stdio.h>

void QvOpenSslLoadAlgorithms()
{
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                        nullptr);
}

void QvOpenSslThreadEnd()
{
    OPENSSL_thread_stop();
}

// Each algorithm is fetched once (thread-safe static initialisation) and kept for the life of the
// process: an implicit fetch on every digest or cipher start costs a provider lookup.
const EVP_MD* QvOpenSslSha1()
{
    static EVP_MD* s_pMd = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return s_pMd;
}

const EVP_MD* QvOpenSslMd5()
{
    static EVP_MD* s_pMd = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return s_pMd;
}

static EVP_MAC* QvOpenSslHmac()
{
    static EVP_MAC* s_pMac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return s_pMac;
}

EVP_MAC_CTX* QvOpenSslHmacSha1New()
{
    EVP_MAC* pMac = QvOpenSslHmac();
    EVP_MAC_CTX* pCtx = pMac != nullptr ? EVP_MAC_CTX_new(pMac) : nullptr;
    if (pCtx == nullptr)
    {
        return nullptr;
    }
    // The digest is set once here: naming it on every keying would look it up again each time.
    char szDigest[] = "SHA1";
    OSSL_PARAM astParams[2];
    astParams[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, szDigest, 0);
    astParams[1] = OSSL_PARAM_construct_end();
    if (EVP_MAC_CTX_set_params(pCtx, astParams) != 1)
    {
        EVP_MAC_CTX_free(pCtx);
        return nullptr;
    }
    return pCtx;
}

bool QvOpenSslHmacInit(EVP_MAC_CTX* pCtx, const unsigned char* puKey, unsigned uKeyLen)
{
    if (pCtx == nullptr)
    {
        return false;
    }
    if (puKey == nullptr)
    {
        return EVP_MAC_init(pCtx, nullptr, 0, nullptr) == 1;
    }
    // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
    static const unsigned char s_uEmpty = 0;
    return EVP_MAC_init(pCtx, uKeyLen != 0 ? puKey : &s_uEmpty, uKeyLen, nullptr) == 1;
}

CQvEvpDigest::CQvEvpDigest() : m_pCtx(EVP_MD_CTX_new()), m_bRunning(false)
{
}

CQvEvpDigest::~CQvEvpDigest()
{
    EVP_MD_CTX_free(m_pCtx);
}

bool CQvEvpDigest::Begin(const EVP_MD* pMd)
{
    m_bRunning = m_pCtx != nullptr && pMd != nullptr && EVP_DigestInit_ex2(m_pCtx, pMd, nullptr) == 1;
    return m_bRunning;
}

bool CQvEvpDigest::Update(const void* pData, unsigned uSize)
{
    return m_bRunning && EVP_DigestUpdate(m_pCtx, pData, uSize) == 1;
}

bool CQvEvpDigest::End(unsigned char* puDigest)
{
    if (!m_bRunning)
    {
        return false;
    }
    m_bRunning = false;
    return EVP_DigestFinal_ex(m_pCtx, puDigest, nullptr) == 1;
}

bool CQvEvpDigest::CopyFrom(const CQvEvpDigest& rOther)
{
    if (&rOther == this)
    {
        return true;
    }
    if (m_pCtx == nullptr || !rOther.m_bRunning)
    {
        return false;
    }
    m_bRunning = EVP_MD_CTX_copy_ex(m_pCtx, rOther.m_pCtx) == 1;
    return m_bRunning;
}

namespace
{
struct SAesTable
{
    // [mode][key size index: 128, 192, 256]
    EVP_CIPHER* apCipher[5][3];

    SAesTable()
    {
        static const char* const s_apszMode[5] = {"CBC", "CFB", "CTR", "ECB", "OFB"};
        static const unsigned s_auBits[3] = {128, 192, 256};
        for (unsigned uMode = 0; uMode < 5; ++uMode)
        {
            for (unsigned uSize = 0; uSize < 3; ++uSize)
            {
                char szName[32];
                snprintf(szName, sizeof(szName), "AES-%u-%s", s_auBits[uSize], s_apszMode[uMode]);
                apCipher[uMode][uSize] = EVP_CIPHER_fetch(nullptr, szName, nullptr);
            }
        }
    }
};
}  // namespace

const EVP_CIPHER* QvOpenSslAes(unsigned uMode, unsigned uKeyBytes)
{
    static SAesTable s_table;
    if (uMode > 4)
    {
        return nullptr;
    }
    switch (uKeyBytes)
    {
    case 16: return s_table.apCipher[uMode][0];
    case 24: return s_table.apCipher[uMode][1];
    case 32: return s_table.apCipher[uMode][2];
    default: return nullptr;
    }
}

DH* QvOpenSslDhNew(BIGNUM* pPrime, BIGNUM* pGenerator, BIGNUM* pPublic, BIGNUM* pPrivate)
{
    DH* pDh = DH_new();
    if (pDh == nullptr || DH_set0_pqg(pDh, pPrime, nullptr, pGenerator) != 1)
    {
        DH_free(pDh);
        BN_free(pPrime);
        BN_free(pGenerator);
        BN_clear_free(pPublic);
        BN_clear_free(pPrivate);
        return nullptr;
    }
    if (pPublic != nullptr && DH_set0_key(pDh, pPublic, pPrivate) != 1)
    {
        DH_free(pDh);
        BN_clear_free(pPublic);
        BN_clear_free(pPrivate);
        return nullptr;
    }
    return pDh;
}

void QvOpenSslDhGet0(const DH* pDh, const BIGNUM** ppPrime, const BIGNUM** ppGenerator, const BIGNUM** ppPublic,
                     const BIGNUM** ppPrivate)
{
    DH_get0_pqg(pDh, ppPrime, nullptr, ppGenerator);
    DH_get0_key(pDh, ppPublic, ppPrivate);
}

void QvOpenSslDhFree(DH* pDh)
{
    DH_free(pDh);
}

EVP_PKEY* QvOpenSslDhToPkey(const DH* pDh)
{
    if (pDh == nullptr)
    {
        return nullptr;
    }
    EVP_PKEY* pKey = EVP_PKEY_new();
    if (pKey != nullptr && EVP_PKEY_set1_DH(pKey, const_cast<DH*>(pDh)) != 1)
    {
        EVP_PKEY_free(pKey);
        pKey = nullptr;
    }
    return pKey;
}

const char* QvOpenSslLastErrorText(char* pszBuffer, unsigned uSize)
{
    if (pszBuffer == nullptr || uSize == 0)
    {
        return "";
    }
    ERR_error_string_n(ERR_get_error(), pszBuffer, uSize);
    return pszBuffer;
}
