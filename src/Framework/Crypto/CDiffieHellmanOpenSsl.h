// A set of Diffie-Hellman parameters (prime and generator) with an optional key pair, held as
// one OpenSSL structure. Prime and key values go in and out as unsigned big-endian bytes. Every
// access holds the crypto mutex (CCrypto).
#pragma once

#include <stdint.h>

#include <openssl/types.h>

#include "Framework/Basic/Result.h"

class CBlob;

class CDiffieHellmanOpenSsl
{
public:
    CDiffieHellmanOpenSsl();
    CDiffieHellmanOpenSsl(const CDiffieHellmanOpenSsl& rOther);
    virtual ~CDiffieHellmanOpenSsl();
    // Copies the parameters (and key pair when the source has one); an empty source empties.
    CDiffieHellmanOpenSsl& operator=(const CDiffieHellmanOpenSsl& rOther);

    // Replaces the parameters. Both key values are given or neither. On a failure the object
    // holds no parameters (never a half-converted set).
    QvResult SetParameters(const uint8_t* puPrime, unsigned uPrimeLen, unsigned uGenerator, const uint8_t* puPublicKey,
                           unsigned uPublicKeyLen, const uint8_t* puPrivateKey, unsigned uPrivateKeyLen);
    QvResult SetParameters(const CBlob* pPrime, unsigned uGenerator, const CBlob* pPublicKey, const CBlob* pPrivateKey);

    // Each first stores the value's length in puOutSize; a null puOut only asks for that size.
    QvResult GetPrime(unsigned uSize, uint8_t* puOut, unsigned* puOutSize) const;
    // Left-padded with zero bytes to the prime's length.
    QvResult GetPublicKey(unsigned uSize, uint8_t* puOut, unsigned* puOutSize) const;
    QvResult GetPrivateKey(unsigned uSize, uint8_t* puOut, unsigned* puOutSize) const;
    QvResult GetPrime(CBlob* pOut) const;
    QvResult GetPublicKey(CBlob* pOut) const;
    QvResult GetPrivateKey(CBlob* pOut) const;
    QvResult GetGenerator(unsigned* puGenerator) const;

    // For the TLS connection's ephemeral Diffie-Hellman set-up: a key object with the same
    // parameters that the caller owns (EVP_PKEY_free), or null when there are none.
    EVP_PKEY* CreateEvpPkey() const;

private:
    enum EValue
    {
        eVALUE_PRIME,
        eVALUE_PUBLIC,
        eVALUE_PRIVATE
    };

    QvResult GetValue(EValue eValue, unsigned uSize, uint8_t* puOut, unsigned* puOutSize) const;
    QvResult GetValue(EValue eValue, CBlob* pOut) const;
    void FreeLocked();

    DH* m_pDh;
};
