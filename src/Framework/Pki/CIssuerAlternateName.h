// The issuer-alternative-name extension of a certificate.
#pragma once

#include "Framework/Pki/CAlternateName.h"

class CIssuerAlternateName : public CAlternateName
{
public:
    CIssuerAlternateName() {}
    ~CIssuerAlternateName() override {}
};
