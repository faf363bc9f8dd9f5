// Alternative names of a certificate: the class the rest of the system names.
#pragma once

#include "Framework/Pki/CAlternateNameOpenSsl.h"

class CAlternateName : public CAlternateNameOpenSsl
{
public:
    CAlternateName() {}
    ~CAlternateName() override {}
};
