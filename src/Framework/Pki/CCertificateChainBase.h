// An ordered list of certificates in which each certificate after the first issued the one
// before it: the end-entity certificate first, then its issuer, up towards a root. No
// certificate occurs twice. Every read or change holds the crypto mutex (CCrypto), so chains
// and their certificates may be read and copied from any thread.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Pki/CCertificate.h"

class CCrypto;

class CCertificateChainBase
{
public:
    CCertificateChainBase();
    CCertificateChainBase(const CCertificateChainBase& rOther);
    virtual ~CCertificateChainBase();
    // Replaces the certificates by copies of the other's.
    CCertificateChainBase& operator=(const CCertificateChainBase& rOther);

    // Adds the certificate at the end when it issued the last one (or the chain is empty). It is
    // not added again when already present; a self-issued certificate (a root) is added only
    // when bAllowSelfIssued is true. 0x80000003 for null or a certificate that does not continue
    // the chain.
    QvResult Extend(const CCertificate* pCertificate, bool bAllowSelfIssued);
    void Clear();
    // Copies the certificates, in order, into the caller's vector (replacing its contents).
    QvResult GetCertificates(CVector<CCertificate>* pvecCertificates) const;
    unsigned GetSize() const;

    // Same number of certificates, equal at each position.
    bool operator==(const CCertificateChainBase& rOther) const;
    bool operator!=(const CCertificateChainBase& rOther) const { return !(*this == rOther); }

protected:
    CCrypto* m_pCrypto;
    CVector<CCertificate> m_vecCertificates;
};
