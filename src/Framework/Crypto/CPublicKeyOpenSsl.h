// A public key, filled from a certificate, compared and written as DER. Holds one reference on
// an OpenSSL key; every access holds the crypto mutex (CCrypto).
#pragma once

#include <stdint.h>

#include "Framework/Crypto/CEvpKeyOpenSsl.h"

class CBlob;

class CPublicKeyOpenSsl : public CEvpKeyOpenSsl
{
public:
    // The key algorithm a certificate signature uses.
    enum EAlgorithm : uint32_t
    {
        eDSA = 0,
        eRSA = 1
    };

    CPublicKeyOpenSsl() : CEvpKeyOpenSsl("CPublicKeyOpenSsl") {}
    // Copies share the key.
    CPublicKeyOpenSsl(const CPublicKeyOpenSsl& rOther) : CEvpKeyOpenSsl(rOther) {}
    CPublicKeyOpenSsl& operator=(const CPublicKeyOpenSsl& rOther)
    {
        CEvpKeyOpenSsl::operator=(rOther);
        return *this;
    }
    ~CPublicKeyOpenSsl() override {}

    // OpenSSL's public-key encoding (for RSA the PKCS #1 RSAPublicKey structure).
    QvResult StoreDer(CBlob* pOut) const;
    // Both hold keys of the same type with byte-equal encodings.
    bool operator==(const CPublicKeyOpenSsl& rOther) const;
    bool operator!=(const CPublicKeyOpenSsl& rOther) const { return !(*this == rOther); }
};
