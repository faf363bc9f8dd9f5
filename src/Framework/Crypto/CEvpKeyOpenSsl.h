// What the public and private key classes share: one reference on an OpenSSL key, shared by
// copies and taken and dropped under the crypto mutex (CCrypto).
#pragma once

#include <openssl/types.h>

#include "Framework/Basic/Result.h"

class CCrypto;

class CEvpKeyOpenSsl
{
public:
    virtual ~CEvpKeyOpenSsl();

    // The held key without an added reference; null and 0x80000002 when there is none.
    QvResult GetKey(EVP_PKEY** ppKey) const;
    // Holds its own reference on the key and drops the one held before.
    QvResult SetKey(EVP_PKEY* pKey);

protected:
    // pszClass names the class in traces.
    explicit CEvpKeyOpenSsl(const char* pszClass);
    CEvpKeyOpenSsl(const CEvpKeyOpenSsl& rOther);
    CEvpKeyOpenSsl& operator=(const CEvpKeyOpenSsl& rOther);

    CCrypto* m_pCrypto;
    EVP_PKEY* m_pKey;

private:
    // Under the crypto mutex.
    void Hold(EVP_PKEY* pKey);

    const char* m_pszClass;
};
