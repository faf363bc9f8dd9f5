// An X.509 certificate held by reference as an OpenSSL X509: its DER and PEM forms, version,
// serial number, validity, names, public key, signature and extensions, signature checks and
// issuer test. Every operation that touches OpenSSL data holds the crypto mutex (CCrypto).
#pragma once

#include <openssl/types.h>

#include "Framework/Pki/CCertificateBase.h"
#include "Framework/Pki/CX509Reference.h"

class CCertificateOpenSsl : public CCertificateBase
{
public:
    CCertificateOpenSsl();
    // Copies share the OpenSSL certificate (and the private key).
    CCertificateOpenSsl(const CCertificateOpenSsl& rOther) = default;
    CCertificateOpenSsl& operator=(const CCertificateOpenSsl& rOther) = default;
    ~CCertificateOpenSsl() override;

    QvResult RestoreDer(const CBlob* pDer) override;
    QvResult RestorePem(const CBlob* pPem) override;
    QvResult StoreDer(CBlob* pDer) const override;
    QvResult StorePem(CBlob* pPem) const override;
    QvResult GetVersion(EVersion* peVersion) const override;
    QvResult GetSerialNumber(CBlob* pSerial) const override;
    QvResult GetNotAfterTime(CTime* pTime) const override;
    QvResult GetNotBeforeTime(CTime* pTime) const override;
    QvResult GetIssuer(CCertificateIssuer* pIssuer) const override;
    QvResult GetSubject(CCertificateSubject* pSubject) const override;
    QvResult GetPublicKey(CPublicKey* pKey) const override;
    QvResult GetSignature(CPublicKeyOpenSsl::EAlgorithm* peAlgorithm, CBlob* pSignature) const override;
    QvResult GetExtension(unsigned uIndex, CCertificateExtension* pExtension) const override;
    QvResult GetExtensionByType(CCertificateExtensionOpenSsl::EType eType,
                                CCertificateExtension* pExtension) const override;
    QvResult GetExtensionCount(unsigned* puCount) const override;
    QvResult VerifySignature(const CPublicKey* pKey) const override;

    // 1 when pIssuer issued this certificate, 2 when not.
    QvResult IsIssuedBy(const CCertificateOpenSsl* pIssuer) const;

    // Takes a reference to the given certificate (null leaves the object empty).
    void SetX509(X509* pX509);
    // The held certificate without an added reference (for handing to OpenSSL), or null.
    X509* GetX509() const { return m_x509.Get(); }

private:
    QvResult CheckReady(const char* pszOperation, bool bArgumentsGiven) const;
    QvResult GetTime(bool bNotAfter, CTime* pTime) const;
    // The attach step shared by the subject and issuer views.
    template <class TView>
    QvResult AttachView(const char* pszOperation, TView* pView) const;

    CX509Reference m_x509;
};
