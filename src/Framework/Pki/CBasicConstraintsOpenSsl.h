// The basic-constraints extension of a certificate: whether the subject is a certificate
// authority and how long a path may follow it.
#pragma once

#include "Framework/Pki/CCertificateExtension.h"

class CBasicConstraintsOpenSsl : public CCertificateExtension
{
public:
    CBasicConstraintsOpenSsl() {}
    ~CBasicConstraintsOpenSsl() override {}

    // 1 when the constraints mark a certificate authority, 2 when not.
    QvResult IsACertificateAuthority() const;
    // 1 with the value written when a path length is present; 2 with 0 written when absent.
    QvResult GetPathLengthConstraint(unsigned* puLength) const;

    bool operator==(const CBasicConstraintsOpenSsl& rOther) const;
    bool operator!=(const CBasicConstraintsOpenSsl& rOther) const { return !(*this == rOther); }

private:
    QvResult Read(const char* pszOperation, const char* pszWrongType, bool* pbCa, bool* pbHasPath,
                  unsigned* puPath) const;
};
