// A public key, filled from a certificate, compared and written as DER. Holds one reference on
// an OpenSSL key; every access holds the crypto mutex (CCrypto).
#pragma once

#include <stdint.h>

#include <openssl/types.h>

#include "Framework/Basic/Result.h"

class CBlob;
class CCrypto;

class CPublicKeyOpenSsl
{
public:
    // The key algorithm a certificate signature uses.
    enum EAlgorithm : uint32_t
    {
        eDSA = 0,
        eRSA = 1
    };

    CPublicKeyOpenSsl();
    // Copies share the key.
    CPublicKeyOpenSsl(const CPublicKeyOpenSsl& rOther);
    CPublicKeyOpenSsl& operator=(const CPublicKeyOpenSsl& rOther);
    virtual ~CPublicKeyOpenSsl();

    // The held key without an added reference; null and 0x80000002 when there is none.
    QvResult GetKey(EVP_PKEY** ppKey) const;
    // Holds its own reference on the key and drops the one held before.
    QvResult SetKey(EVP_PKEY* pKey);
    // OpenSSL's public-key encoding (for RSA the PKCS #1 RSAPublicKey structure).
    QvResult StoreDer(CBlob* pOut) const;
    // Both hold keys of the same type with byte-equal encodings.
    bool operator==(const CPublicKeyOpenSsl& rOther) const;
    bool operator!=(const CPublicKeyOpenSsl& rOther) const { return !(*this == rOther); }

private:
    CCrypto* m_pCrypto;
    EVP_PKEY* m_pKey;
};
