// A private key attached to a certificate and handed to OpenSSL as the key of the endpoint's
// own certificate. Holds one reference on an OpenSSL key; copies share it. Every access holds
// the crypto mutex (CCrypto).
#pragma once

#include <openssl/types.h>

#include "Framework/Basic/Result.h"

class CCrypto;

class CPrivateKeyOpenSsl
{
public:
    CPrivateKeyOpenSsl();
    // Assigns from pOther when it is not null.
    explicit CPrivateKeyOpenSsl(const CPrivateKeyOpenSsl* pOther);
    CPrivateKeyOpenSsl(const CPrivateKeyOpenSsl& rOther);
    CPrivateKeyOpenSsl& operator=(const CPrivateKeyOpenSsl& rOther);
    virtual ~CPrivateKeyOpenSsl();

    // The held key without an added reference; null and 0x80000002 when there is none.
    QvResult GetKey(EVP_PKEY** ppKey) const;
    // Holds its own reference on the key (for the code that loads the endpoint's key).
    QvResult SetKey(EVP_PKEY* pKey);

private:
    CCrypto* m_pCrypto;
    EVP_PKEY* m_pKey;
};
