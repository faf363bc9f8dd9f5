// The subject or issuer alternative names of a certificate: how many there are, the kind of
// each (DNS name, IP address, e-mail address, URI, other) and its text, in certificate order.
#pragma once

#include "Framework/Pki/CCertificateExtension.h"

class CString;

class CAlternateNameOpenSsl : public CCertificateExtension
{
public:
    CAlternateNameOpenSsl() {}
    ~CAlternateNameOpenSsl() override {}

    QvResult GetNameCount(unsigned* puCount) const;
    QvResult GetNameType(unsigned uIndex, CCertificateExtensionOpenSsl::ENameType* peType) const;
    // The text of the name at the index when it is of the reader's kind (0x80000003 otherwise).
    QvResult GetDnsName(unsigned uIndex, CString* pstrName) const;
    QvResult GetIpAddress(unsigned uIndex, CString* pstrAddress) const;
    QvResult GetRfc822Name(unsigned uIndex, CString* pstrName) const;
    QvResult GetUniformResourceIdentifier(unsigned uIndex, CString* pstrUri) const;

    // Same count, and at each index the same kind and, for the four known kinds, the same text.
    bool operator==(const CAlternateNameOpenSsl& rOther) const;
    bool operator!=(const CAlternateNameOpenSsl& rOther) const { return !(*this == rOther); }

private:
    QvResult ReadNameAt(unsigned uIndex, const char* pszOperation, bool bErrorLevel,
                        CCertificateExtensionOpenSsl::ENameType* peType, CString* pstrValue) const;
    QvResult GetNameValue(unsigned uIndex, CCertificateExtensionOpenSsl::ENameType eType, CString* pstrValue) const;
};
