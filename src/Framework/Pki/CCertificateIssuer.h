// A certificate's issuer name: the class the rest of the system names.
#pragma once

#include "Framework/Pki/CCertificateIssuerOpenSsl.h"

class CCertificateIssuer : public CCertificateIssuerOpenSsl
{
public:
    CCertificateIssuer() {}
    ~CCertificateIssuer() override {}
};
