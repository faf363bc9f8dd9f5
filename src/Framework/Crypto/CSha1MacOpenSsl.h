// The OpenSSL implementation of HMAC-SHA1: one keyed context, made at construction and released
// at destruction. Keying again with the key it already holds restarts it without reprocessing
// the key, which matters for per-packet authentication (SRTP).
#pragma once

#include <stdint.h>

#include <openssl/types.h>

#include "Framework/Basic/Result.h"

class CBlob;

class CSha1MacOpenSsl
{
public:
    CSha1MacOpenSsl();
    virtual ~CSha1MacOpenSsl();
    CSha1MacOpenSsl(const CSha1MacOpenSsl&) = delete;
    CSha1MacOpenSsl& operator=(const CSha1MacOpenSsl&) = delete;

    // uAlgorithm 0 or 2 (else 0x80000003); a null key gives 0x80000001.
    QvResult Begin(const uint8_t* puKey, unsigned uKeyLen, unsigned uAlgorithm);
    QvResult Update(const uint8_t* puData, unsigned uSize);
    QvResult End(uint8_t* puMac);
    QvResult Begin(const CBlob* pKey, unsigned uAlgorithm);
    QvResult Update(const CBlob* pData);
    QvResult End(CBlob* pMac);

    static const unsigned uMAC_SIZE = 20;

private:
    static const unsigned uCACHED_KEY_MAX = 64;

    EVP_MAC_CTX* m_pCtx;
    bool m_bRunning;
    // The key the context holds, when short enough to remember.
    bool m_bKeyCached;
    unsigned m_uCachedKeyLen;
    uint8_t m_auCachedKey[uCACHED_KEY_MAX];
};
