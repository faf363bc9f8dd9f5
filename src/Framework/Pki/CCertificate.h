// An X.509 certificate: the class the rest of the system names.
#pragma once

#include "Framework/Pki/CCertificateOpenSsl.h"

class CCertificate : public CCertificateOpenSsl
{
public:
    CCertificate() {}
    CCertificate(const CCertificate& rOther) : CCertificateOpenSsl(rOther) {}
    CCertificate& operator=(const CCertificate& rOther)
    {
        CCertificateOpenSsl::operator=(rOther);
        return *this;
    }
    ~CCertificate() override {}
};
