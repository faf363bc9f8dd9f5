// A certificate chain: the class the rest of the system names.
#pragma once

#include "Framework/Pki/CCertificateChainOpenSsl.h"

class CCertificateChain : public CCertificateChainOpenSsl
{
public:
    CCertificateChain() {}
    CCertificateChain(const CCertificateChain& rOther) : CCertificateChainOpenSsl(rOther) {}
    CCertificateChain& operator=(const CCertificateChain& rOther)
    {
        CCertificateChainOpenSsl::operator=(rOther);
        return *this;
    }
    ~CCertificateChain() override {}
};
