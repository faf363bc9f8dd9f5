// A view of a certificate's issuer name.
#pragma once

#include "Framework/Pki/CCertificateNameOpenSsl.h"

class CCertificateIssuerOpenSsl : public CCertificateNameOpenSsl
{
public:
    CCertificateIssuerOpenSsl() : CCertificateNameOpenSsl(false) {}
    CCertificateIssuerOpenSsl(const CCertificateIssuerOpenSsl& rOther) : CCertificateNameOpenSsl(rOther) {}
    CCertificateIssuerOpenSsl& operator=(const CCertificateIssuerOpenSsl& rOther)
    {
        CCertificateNameOpenSsl::operator=(rOther);
        return *this;
    }
    ~CCertificateIssuerOpenSsl() override {}

    bool operator==(const CCertificateIssuerOpenSsl& rOther) const { return IsEqual(rOther); }
    bool operator!=(const CCertificateIssuerOpenSsl& rOther) const { return !IsEqual(rOther); }
};
