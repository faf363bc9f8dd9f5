// A typed view of one X.509v3 extension of one certificate: it holds a reference to the
// certificate and the extension's position, and decodes the extension each time it is asked.
// A generic view can be attached to the typed view that matches its type. Every read holds the
// crypto mutex (CCrypto).
#pragma once

#include <stdint.h>

#include <openssl/types.h>

#include "Framework/Basic/Result.h"
#include "Framework/Pki/CX509Reference.h"

typedef struct X509_extension_st X509_EXTENSION;

class CBasicConstraints;
class CCrypto;
class CExtendedKeyUsage;
class CIssuerAlternateName;
class CKeyUsage;
class CNetscapeCertificateType;
class CSubjectAlternateName;

class CCertificateExtensionOpenSsl
{
public:
    // OpenSSL's number of the extension, for the types the system knows; 0 for any other.
    enum EType : uint32_t
    {
        eOTHER = 0,
        eNETSCAPE_CERT_TYPE = 71,
        eSUBJECT_KEY_IDENTIFIER = 82,
        eKEY_USAGE = 83,
        eSUBJECT_ALT_NAME = 85,
        eISSUER_ALT_NAME = 86,
        eBASIC_CONSTRAINTS = 87,
        eCERTIFICATE_POLICIES = 89,
        eAUTHORITY_KEY_IDENTIFIER = 90,
        eEXTENDED_KEY_USAGE = 126
    };

    // The kind of one alternative name.
    enum ENameType : uint32_t
    {
        eDNS_NAME = 0,
        eIP_ADDRESS = 1,
        eRFC822_NAME = 2,  // e-mail address
        eURI = 3,
        eOTHER_NAME = 4
    };

    CCertificateExtensionOpenSsl();
    // Copies view the same extension.
    CCertificateExtensionOpenSsl(const CCertificateExtensionOpenSsl& rOther) = default;
    CCertificateExtensionOpenSsl& operator=(const CCertificateExtensionOpenSsl& rOther) = default;
    virtual ~CCertificateExtensionOpenSsl();

    // Attaches the view to the extension at uIndex of the certificate; 0x80000003 for null.
    QvResult Initialize(X509* pX509, unsigned uIndex);
    QvResult GetType(EType* peType) const;
    // 1 when the extension is marked critical, 2 when not.
    QvResult IsCritical() const;

    // Attach the given view to this extension when its type matches (0x80000001 otherwise).
    QvResult GetSubjectAlternateName(CSubjectAlternateName* pView) const;
    QvResult GetIssuerAlternateName(CIssuerAlternateName* pView) const;
    QvResult GetBasicConstraints(CBasicConstraints* pView) const;
    QvResult GetKeyUsage(CKeyUsage* pView) const;
    QvResult GetExtendedKeyUsage(CExtendedKeyUsage* pView) const;
    QvResult GetNetscapeCertificateType(CNetscapeCertificateType* pView) const;

    // Same type, same content for the typed kinds, same criticality.
    bool operator==(const CCertificateExtensionOpenSsl& rOther) const;
    bool operator!=(const CCertificateExtensionOpenSsl& rOther) const { return !(*this == rOther); }

protected:
    // Under the crypto mutex: the viewed extension, or null when the view is empty or the index
    // is past the certificate's extensions.
    X509_EXTENSION* GetExtensionLocked() const;
    // Under the crypto mutex: OpenSSL's number of the viewed extension's type, 0 when none.
    int GetNidLocked() const;
    // Decodes the viewed extension when it is of the given type (null otherwise); the caller
    // frees the result with the type's free function.
    void* DecodeLocked(int nNid) const;

    CCrypto* m_pCrypto;
    CX509Reference m_x509;
    unsigned m_uIndex;

private:
    template <class TView>
    QvResult Attach(EType eType, const char* pszOperation, TView* pView) const;
};
