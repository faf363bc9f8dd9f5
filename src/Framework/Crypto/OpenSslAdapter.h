// The one place that bridges the crypto, key and certificate classes to the OpenSSL 3 library.
//
// The classes are written against a small set of operations (digests, AES modes, HMAC-SHA1,
// Diffie-Hellman structures, algorithm loading); this module maps them onto OpenSSL 3's EVP,
// EVP_MAC and provider interfaces, fetches each algorithm once for the life of the process and
// keeps the library's deprecated Diffie-Hellman structure behind plain functions. OpenSSL 3
// locks itself, so no thread callbacks are installed.
#pragma once

#include <openssl/types.h>

// Loads OpenSSL's algorithm tables (ciphers and digests). Safe to call more than once.
void QvOpenSslLoadAlgorithms();
// Frees the calling thread's OpenSSL state.
void QvOpenSslThreadEnd();

// Digests, fetched once. Null only when the library lacks the algorithm.
const EVP_MD* QvOpenSslSha1();
const EVP_MD* QvOpenSslMd5();

// A new HMAC context whose digest is SHA-1 (null on failure); freed with EVP_MAC_CTX_free.
EVP_MAC_CTX* QvOpenSslHmacSha1New();
// Keys the context; a null key restarts it with the key it already holds.
bool QvOpenSslHmacInit(EVP_MAC_CTX* pCtx, const unsigned char* puKey, unsigned uKeyLen);

// AES modes by the cipher's mode numbers (0 CBC, 1 CFB-128, 2 CTR-128, 3 ECB, 4 OFB-128) and a
// key of 16, 24 or 32 bytes; null for anything else.
const EVP_CIPHER* QvOpenSslAes(unsigned uMode, unsigned uKeyBytes);

// One running digest over an EVP context; the hash classes hold one each.
class CQvEvpDigest
{
public:
    CQvEvpDigest();
    ~CQvEvpDigest();
    CQvEvpDigest(const CQvEvpDigest&) = delete;
    CQvEvpDigest& operator=(const CQvEvpDigest&) = delete;

    bool Begin(const EVP_MD* pMd);
    // False before Begin or after End.
    bool Update(const void* pData, unsigned uSize);
    bool End(unsigned char* puDigest);
    // Continues from the other's running state.
    bool CopyFrom(const CQvEvpDigest& rOther);

private:
    EVP_MD_CTX* m_pCtx;
    bool m_bRunning;
};

// Diffie-Hellman parameter sets. QvOpenSslDhNew takes ownership of the numbers (also on
// failure); the public and private values are both given or both null.
DH* QvOpenSslDhNew(BIGNUM* pPrime, BIGNUM* pGenerator, BIGNUM* pPublic, BIGNUM* pPrivate);
void QvOpenSslDhGet0(const DH* pDh, const BIGNUM** ppPrime, const BIGNUM** ppGenerator, const BIGNUM** ppPublic,
                     const BIGNUM** ppPrivate);
void QvOpenSslDhFree(DH* pDh);
// A key object with the same parameters (and key pair when present), for a TLS connection's
// ephemeral Diffie-Hellman set-up; the caller owns the returned reference. Null on failure.
EVP_PKEY* QvOpenSslDhToPkey(const DH* pDh);

// The oldest queued OpenSSL error as text (empty when none), for traces.
const char* QvOpenSslLastErrorText(char* pszBuffer, unsigned uSize);
